#include "methods/instant_meshes_holes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <tuple>

#include "base/parallel.hpp"
#include "extract/vertex_classes.hpp"
#include "relax/polygon_normals.hpp"

namespace quorvel {

namespace {

// A face over a hole of the input is taken out only when the hole is at
// least this share of the face's reach (its farthest corner from its
// centre): the rim of a smaller hole crowds the face's corners onto a
// speck, and their faces fold.
constexpr double kLeastHoleOfFace = 0.35;

}  // namespace

InputBorders input_borders(const TriMesh& mesh, const Topology& topology) {
    InputBorders borders;
    borders.edges = feature_edges(mesh, topology, std::nullopt, true);
    VertexClasses loops(mesh.positions.size());
    for (const auto& [a, b] : borders.edges) {
        const std::uint32_t ra = loops.root(a), rb = loops.root(b);
        if (ra != rb) loops.join_at_smallest(ra, rb);
    }
    std::vector<double> length(mesh.positions.size(), -1.0);
    for (const auto& [a, b] : borders.edges) {
        double& l = length[loops.root(a)];
        l = std::max(l, 0.0) + (mesh.positions[a] - mesh.positions[b]).norm();
    }
    std::vector<std::uint32_t> loop_of_root(mesh.positions.size(), kNone);
    for (std::uint32_t v = 0; v < length.size(); ++v) {
        if (length[v] < 0.0) continue;
        loop_of_root[v] = static_cast<std::uint32_t>(borders.loop_lengths.size());
        borders.loop_lengths.push_back(length[v]);
    }
    for (const auto& [a, b] : borders.edges)
        borders.loop_of_edge.push_back(loop_of_root[loops.root(a)]);
    return borders;
}

std::vector<HoleMark> input_holes(const TriMesh& mesh, const InputBorders& borders,
                                  const Bvh& surface) {
    const std::size_t n_loops = borders.loop_lengths.size();
    // Each vertex of a loop starts one of its edges and ends another:
    // counting both ends weighs every vertex twice.
    std::vector<Vec3> sum(n_loops, Vec3::Zero());
    std::vector<std::uint32_t> count(n_loops, 0);
    for (std::size_t e = 0; e < borders.edges.size(); ++e) {
        const std::uint32_t loop = borders.loop_of_edge[e];
        sum[loop] +=
            mesh.positions[borders.edges[e].first] + mesh.positions[borders.edges[e].second];
        count[loop] += 2;
    }
    std::vector<Vec3> centre(n_loops, Vec3::Zero());
    for (std::size_t l = 0; l < n_loops; ++l)
        if (count[l] > 0) centre[l] = sum[l] / double(count[l]);
    std::vector<double> nearest(n_loops, INFINITY);
    for (std::size_t e = 0; e < borders.edges.size(); ++e) {
        const std::uint32_t loop = borders.loop_of_edge[e];
        for (const std::uint32_t v : {borders.edges[e].first, borders.edges[e].second})
            nearest[loop] = std::min(nearest[loop], (mesh.positions[v] - centre[loop]).norm());
    }
    std::vector<HoleMark> holes;
    for (std::size_t l = 0; l < n_loops; ++l) {
        if (count[l] == 0 || !(nearest[l] > 0.0)) continue;
        const NearestHit hit = nearest_point(surface, centre[l]);
        if (hit.found && std::sqrt(hit.squared_distance) > 0.25 * nearest[l])
            holes.push_back({centre[l], nearest[l], std::uint32_t(l)});
    }
    return holes;
}

std::size_t remove_faces_over_holes(PolyMesh& mesh, const std::vector<HoleMark>& holes,
                                    double reach) {
    std::vector<CornerTriple> items;
    for (const HoleMark& h : holes) items.push_back({h.centre, h.centre, h.centre});
    if (items.empty() || mesh.faces.empty()) return 0;
    const Bvh centres = build_bvh(items);
    // The holes by their centres, to name the centres the tree finds.
    const auto before = [](const Vec3& a, const Vec3& b) {
        return std::tie(a.x(), a.y(), a.z()) < std::tie(b.x(), b.y(), b.z());
    };
    std::vector<std::uint32_t> order(items.size());
    for (std::uint32_t h = 0; h < order.size(); ++h) order[h] = h;
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return before(items[a][0], items[b][0]); });
    // Per face, the hole whose centre lies inside it; kNone for none, and
    // for a face over two (taking it would merge them).
    const std::vector<std::uint32_t> over = parallel_map(mesh.faces.size(), [&](std::size_t f) {
        const std::vector<std::uint32_t>& face = mesh.faces[f];
        std::uint32_t found = kNone;
        if (face.size() < 3) return found;
        const Vec3 n = unit_or_zero(polygon_area_vector(mesh.positions, face));
        if (n == Vec3::Zero()) return found;
        Vec3 centre = Vec3::Zero();
        double extent = 0.0;
        for (const std::uint32_t v : face) centre += mesh.positions[v];
        centre /= double(face.size());
        for (const std::uint32_t v : face)
            extent = std::max(extent, (mesh.positions[v] - centre).norm());
        const Vec3 u = unit_or_zero(n.unitOrthogonal());
        const Vec3 w = n.cross(u);
        for (const Vec3& c : corners_within(centres, centre, extent, 16)) {
            const std::uint32_t h = *std::lower_bound(
                order.begin(), order.end(), c,
                [&](std::uint32_t g, const Vec3& q) { return before(items[g][0], q); });
            const Vec3 d = c - centre;
            if (std::abs(d.dot(n)) > reach) continue;
            if (holes[h].radius < kLeastHoleOfFace * extent) continue;
            // Winding of the outline round the centre, in the face's plane.
            double turn = 0.0;
            for (std::size_t i = 0; i < face.size(); ++i) {
                const Vec3 a = mesh.positions[face[i]] - c;
                const Vec3 b = mesh.positions[face[(i + 1) % face.size()]] - c;
                turn += std::atan2(a.dot(u) * b.dot(w) - a.dot(w) * b.dot(u),
                                   a.dot(u) * b.dot(u) + a.dot(w) * b.dot(w));
            }
            if (std::abs(turn) > std::numbers::pi) {
                if (found != kNone) return kNone;
                found = h;
            }
        }
        return found;
    });
    // Every side of every face, sorted, to find the faces across a side.
    std::vector<std::array<std::uint32_t, 3>> sides;  // (low end, high end, face)
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
        const std::vector<std::uint32_t>& face = mesh.faces[f];
        for (std::size_t i = 0; i < face.size(); ++i) {
            const std::uint32_t a = face[i], b = face[(i + 1) % face.size()];
            sides.push_back({std::min(a, b), std::max(a, b), f});
        }
    }
    std::sort(sides.begin(), sides.end());
    const auto across = [&](std::uint32_t f, std::uint32_t a, std::uint32_t b) {
        const std::array<std::uint32_t, 3> low{std::min(a, b), std::max(a, b), 0};
        std::vector<std::uint32_t> out;
        for (auto it = std::lower_bound(sides.begin(), sides.end(), low);
             it != sides.end() && (*it)[0] == low[0] && (*it)[1] == low[1]; ++it)
            if ((*it)[2] != f) out.push_back((*it)[2]);
        return out;
    };
    const auto neighbours = [&](std::uint32_t f) {
        std::vector<std::uint32_t> out;
        const std::vector<std::uint32_t>& face = mesh.faces[f];
        for (std::size_t i = 0; i < face.size(); ++i)
            for (const std::uint32_t g : across(f, face[i], face[(i + 1) % face.size()]))
                if (!mesh.faces[g].empty() && std::find(out.begin(), out.end(), g) == out.end())
                    out.push_back(g);
        return out;
    };
    // Whether the faces round f still reach each other across sides
    // without f: else taking it cuts a part off (a band between holes). A
    // search past kReachedFaces faces counts as reaching: f is then no
    // narrow band's only link.
    constexpr std::size_t kReachedFaces = 4096;
    std::vector<std::uint32_t> seen_at(mesh.faces.size(), kNone);
    const auto still_joined = [&](std::uint32_t f) {
        const std::vector<std::uint32_t> round = neighbours(f);
        if (round.size() < 2) return true;
        std::size_t missing = round.size() - 1;
        std::vector<std::uint32_t> queue{round[0]};
        seen_at[round[0]] = f;
        seen_at[f] = f;
        for (std::size_t next = 0; next < queue.size() && missing > 0; ++next) {
            if (queue.size() > kReachedFaces) return true;
            for (const std::uint32_t g : neighbours(queue[next])) {
                if (seen_at[g] == f) continue;
                seen_at[g] = f;
                queue.push_back(g);
                if (std::find(round.begin(), round.end(), g) != round.end()) --missing;
            }
        }
        return missing == 0;
    };
    // A hole goes with one face, and faces that touch are not both taken:
    // two openings side by side are one, which no input hole is. Nor is a
    // face whose going cuts a part off.
    std::vector<char> hole_taken(items.size(), 0), vertex_taken(mesh.positions.size(), 0);
    std::size_t removed = 0;
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
        if (over[f] == kNone || hole_taken[over[f]]) continue;
        std::vector<std::uint32_t>& face = mesh.faces[f];
        if (std::any_of(face.begin(), face.end(),
                        [&](std::uint32_t v) { return vertex_taken[v] != 0; }))
            continue;
        if (!still_joined(f)) continue;
        hole_taken[over[f]] = 1;
        for (const std::uint32_t v : face) vertex_taken[v] = 1;
        face.clear();
        ++removed;
    }
    if (removed > 0)
        std::erase_if(mesh.faces,
                      [](const std::vector<std::uint32_t>& face) { return face.empty(); });
    return removed;
}

std::vector<char> loops_kept(const InputBorders& borders, const Bvh& segments,
                             const PolyMesh& result, double reach) {
    std::vector<char> kept(borders.loop_lengths.size(), 0);
    std::vector<char> on_result_border(result.positions.size(), 0);
    for (const auto& [edge, uses] : edge_use_counts(result))
        if (uses == 1) on_result_border[edge[0]] = on_result_border[edge[1]] = 1;
    for (std::size_t v = 0; v < result.positions.size(); ++v) {
        if (!on_result_border[v]) continue;
        const NearestHit hit = nearest_point_within(segments, result.positions[v], reach);
        if (hit.found) kept[borders.loop_of_edge[hit.triangle]] = 1;
    }
    return kept;
}

}  // namespace quorvel
