/*
 * Turns a triangle mesh with a (u, v) per corner into a graph of lattice points. A round count is
 * worked out per triangle, and the map is split round by round, the count list being rewritten in
 * step with the triangles. Corners are then rounded to whole numbers: mesh edges whose ends round
 * alike merge their vertices into one class, and edges one unit long become candidate graph edges.
 * Classes must be final before they are numbered, since positions, normals and neighbours are
 * filled in by class number.
 */
#include "extract/grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/error.hpp"
#include "base/flat_hash_map.hpp"
#include "base/numeric.hpp"
#include "extract/vertex_classes.hpp"

namespace quorvel {
namespace {

// The map refined alongside the mesh: one map point per triangle corner.
struct RefinedMap {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    std::vector<Tri> triangles;
    std::vector<MapPoint> corners;  // corner 3t + k
};

MapPoint midpoint(const MapPoint& a, const MapPoint& b) {
    return {0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1])};
}

// One 1-to-4 round over the triangles whose need reaches `round`; the others
// are kept as they are, in place. Children inherit their parent's need.
RefinedMap refine_once(const RefinedMap& in, std::vector<std::uint8_t>& need, int round) {
    RefinedMap out;
    out.positions = in.positions;
    out.normals = in.normals;
    std::size_t split = 0;
    for (const std::uint8_t k : need) split += k >= round ? 1 : 0;
    const std::size_t n_out = in.triangles.size() + 3 * split;
    out.triangles.reserve(n_out);
    out.corners.reserve(3 * n_out);
    std::vector<std::uint8_t> out_need;
    out_need.reserve(n_out);
    FlatHashMap<std::uint64_t, std::uint32_t, U64Hash> midpoints(3 * split / 2);
    const auto midpoint_vertex = [&](std::uint32_t a, std::uint32_t b) {
        // The smaller index goes in the high half, so sides 7-3 and 3-7 give one key and both
        // triangles at an edge get the same midpoint vertex.
        const std::uint64_t key = a < b ? (std::uint64_t(a) << 32 | b) : (std::uint64_t(b) << 32 | a);
        const auto [vertex, is_new] =
            midpoints.try_emplace(key, static_cast<std::uint32_t>(out.positions.size()));
        if (is_new) {
            QUORVEL_CHECK(out.positions.size() < kNone, "a refined map has fewer than 2^32 vertices");
            out.positions.push_back(0.5 * (out.positions[a] + out.positions[b]));
            out.normals.push_back(unit_or_zero(out.normals[a] + out.normals[b]));
        }
        return vertex;
    };
    for (std::size_t t = 0; t < in.triangles.size(); ++t) {
        const Tri& tri = in.triangles[t];
        const MapPoint* uv = &in.corners[3 * t];
        const auto add = [&](Tri corners, MapPoint a, MapPoint b, MapPoint c) {
            out.triangles.push_back(corners);
            out.corners.insert(out.corners.end(), {a, b, c});
            out_need.push_back(need[t]);
        };
        if (need[t] < round) {
            add(tri, uv[0], uv[1], uv[2]);
            continue;
        }
        const std::uint32_t mab = midpoint_vertex(tri[0], tri[1]);
        const std::uint32_t mbc = midpoint_vertex(tri[1], tri[2]);
        const std::uint32_t mca = midpoint_vertex(tri[2], tri[0]);
        // Map midpoints are taken per triangle and not shared through the table: across a seam the
        // two triangles have one midpoint vertex but different (u, v) there.
        const MapPoint uab = midpoint(uv[0], uv[1]), ubc = midpoint(uv[1], uv[2]),
                       uca = midpoint(uv[2], uv[0]);
        add({tri[0], mab, mca}, uv[0], uab, uca);
        add({mab, tri[1], mbc}, uab, uv[1], ubc);
        add({mca, mbc, tri[2]}, uca, ubc, uv[2]);
        add({mab, mbc, mca}, uab, ubc, uca);
    }
    // Replaced only now, because the loop above reads need[t] by the old triangle numbers; the
    // next round reads it by the new ones.
    need = std::move(out_need);
    return out;
}

// How many rounds each triangle is refined. Each triangle needs the rounds
// its own longest edge calls for; the map is refined as a whole as often as
// that keeps it within four times the size of refining each triangle only as
// far as it needs, and only the triangles that need more go further. A map of
// even triangles is so refined whole; one stretched triangle does not
// multiply the whole map by 256.
std::vector<std::uint8_t> refinement_needs(const RefinedMap& map) {
    const std::size_t n = map.triangles.size();
    std::vector<std::uint8_t> need(n, 0);
    int most = 0;
    for (std::size_t t = 0; t < n; ++t) {
        double longest = 0.0;
        for (int k = 0; k < 3; ++k) {
            const MapPoint& a = map.corners[3 * t + k];
            const MapPoint& b = map.corners[3 * t + (k + 1) % 3];
            const double length = std::hypot(b[0] - a[0], b[1] - a[1]);
            // Edges with an infinite or not-a-number length are passed over, so a triangle with no
            // finite edge keeps 0.0 and asks for no rounds.
            if (std::isfinite(length) && length > longest) longest = length;
        }
        need[t] = static_cast<std::uint8_t>(grid_refinement_rounds(longest));
        most = std::max<int>(most, need[t]);
    }
    const auto size_at = [&](int whole) {
        double size = 0.0;
        for (const std::uint8_t k : need) size += std::ldexp(1.0, 2 * std::max<int>(k, whole));
        return size;
    };
    const double least = size_at(0);
    // Example: 1000 triangles with need 0 and one with need 4 give least = 1000 + 256 = 1256, so
    // the limit is 5024. Whole rounds 4, 3 and 2 give 256256, 64256 and 16256; one round gives
    // 4256 and is chosen.
    int whole = most;
    while (whole > 0 && size_at(whole) > 4.0 * least) --whole;
    for (std::uint8_t& k : need) k = static_cast<std::uint8_t>(std::max<int>(k, whole));
    return need;
}

using Lattice = std::array<std::int64_t, 2>;

Lattice lattice_point(const MapPoint& p) { return {round_to_i64(p[0]), round_to_i64(p[1])}; }

// |a - b| without overflow, for saturated coordinates far apart.
unsigned __int128 distance_1d(std::int64_t a, std::int64_t b) {
    const __int128 d = __int128(a) - __int128(b);
    return static_cast<unsigned __int128>(d < 0 ? -d : d);
}

double cross2(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

}  // namespace

int grid_refinement_rounds(double longest_edge) {
    // A round halves an edge: length 1.0 gives log2(2.5) = 1.32, so 2 rounds and pieces of 0.25.
    // Length 0 gives minus infinity, which clamps to 0; an edge over 6.4 stops at 4 rounds with
    // pieces still over 0.4.
    const double rounds = std::ceil(std::log2(longest_edge / 0.4));
    if (std::isnan(rounds)) return 0;
    return static_cast<int>(std::min(4.0, std::max(0.0, rounds)));
}

QuadGraph extract_grid_graph(const TriMesh& mesh, std::span<const Vec3> vertex_normals,
                             std::span<const MapPoint> corner_map) {
    QUORVEL_CHECK(vertex_normals.size() == mesh.positions.size(),
                  "a work mesh has one vertex normal per vertex");
    QUORVEL_CHECK(corner_map.size() == 3 * mesh.triangles.size(),
                  "a grid map has one map point per triangle corner");
    for (const Tri& tri : mesh.triangles)
        for (const std::uint32_t v : tri)
            QUORVEL_CHECK(v < mesh.positions.size(), "a work-mesh triangle names existing vertices");

    RefinedMap map{mesh.positions, {vertex_normals.begin(), vertex_normals.end()}, mesh.triangles,
                   {corner_map.begin(), corner_map.end()}};

    std::vector<std::uint8_t> need = refinement_needs(map);
    const int rounds = need.empty() ? 0 : *std::max_element(need.begin(), need.end());
    for (int round = 1; round <= rounds; ++round) map = refine_once(map, need, round);

    const std::size_t n = map.positions.size();
    VertexClasses classes(n);
    std::vector<Lattice> rounded(map.corners.size());
    for (std::size_t c = 0; c < map.corners.size(); ++c) rounded[c] = lattice_point(map.corners[c]);

    std::vector<std::pair<std::uint32_t, std::uint32_t>> candidates;
    for (std::size_t t = 0; t < map.triangles.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            const int l = (k + 1) % 3;
            const Lattice& qa = rounded[3 * t + k];
            const Lattice& qb = rounded[3 * t + l];
            const unsigned __int128 du = distance_1d(qa[0], qb[0]), dv = distance_1d(qa[1], qb[1]);
            const std::uint32_t a = map.triangles[t][k], b = map.triangles[t][l];
            // Both ends round to one lattice point, as (1.9, 3.1) and (2.3, 2.8) do to (2, 3).
            // Merging goes along mesh edges alone, so two sheets that cover the same lattice point
            // stay separate vertices unless a chain of such edges links them.
            if (du == 0 && dv == 0) {
                const std::uint32_t ra = classes.root(a), rb = classes.root(b);
                if (ra != rb) classes.join_at_smallest(ra, rb);
            } else if (du + dv == 1) {
                // One unit along one axis and none along the other; diagonals and longer jumps are
                // left out. Mesh vertices are stored, since later triangles may still merge
                // classes.
                candidates.emplace_back(a, b);
            }
        }
    }

    const ClassNumbering numbering = classes.number_classes();
    const std::vector<std::uint32_t>& graph_of = numbering.class_of;
    const std::size_t n_graph = numbering.n_classes;
    QuadGraph graph;
    graph.positions.assign(n_graph, Vec3::Zero());
    graph.normals.assign(n_graph, Vec3::Zero());
    graph.samples.assign(n_graph, 0);
    for (std::uint32_t m = 0; m < n; ++m) {
        const std::uint32_t g = graph_of[m];
        graph.normals[g] += map.normals[m];
        graph.samples[g] += 1;
    }

    std::vector<Vec3> weighted(n_graph, Vec3::Zero());
    std::vector<double> weight_sum(n_graph, 0.0);
    std::vector<char> exact(n_graph, 0);
    for (std::size_t t = 0; t < map.triangles.size(); ++t) {
        const Tri& tri = map.triangles[t];
        const MapPoint* uv = &map.corners[3 * t];
        const double e1x = uv[1][0] - uv[0][0], e1y = uv[1][1] - uv[0][1];
        const double e2x = uv[2][0] - uv[0][0], e2y = uv[2][1] - uv[0][1];
        const double det = cross2(e1x, e1y, e2x, e2y);
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t g = graph_of[tri[k]];
            const Lattice& q = rounded[3 * t + k];
            const double qu = double(q[0]), qv = double(q[1]);
            const double du = uv[k][0] - qu, dv = uv[k][1] - qv;
            // The weight falls with distance from the lattice point: 1 on it, exp(-1) = 0.37 at a
            // third of a unit, exp(-2.25) = 0.11 at half a unit.
            const double w = std::exp(-9.0 * (du * du + dv * dv));
            // A not-a-number map point would poison the whole sum; it gives
            // no evidence instead.
            if (!std::isnan(w)) {
                weighted[g] += w * map.positions[tri[k]];
                weight_sum[g] += w;
            }
            // The first triangle found to contain the lattice point settles the class. The negated
            // comparison also turns away a not-a-number area, which a plain `< 1e-300` would let
            // through.
            if (exact[g] || !(std::abs(det) >= 1e-300)) continue;
            const double rx = qu - uv[0][0], ry = qv - uv[0][1];
            // Barycentric coordinates of the lattice point. For corners (1.8, 2.9), (2.3, 2.9),
            // (1.8, 3.3) and point (2, 3): det = 0.2, b1 = 0.08 / 0.2 = 0.4, b2 = 0.05 / 0.2 =
            // 0.25, b0 = 0.35. Dividing by the signed area makes this hold for mirrored triangles
            // too.
            const double b1 = cross2(rx, ry, e2x, e2y) / det;
            const double b2 = cross2(e1x, e1y, rx, ry) / det;
            const double b0 = 1.0 - b1 - b2;
            // The slack keeps a point on a shared edge from being missed by both triangles through
            // rounding.
            if (b0 >= -1e-9 && b1 >= -1e-9 && b2 >= -1e-9) {
                graph.positions[g] = b0 * map.positions[tri[0]] + b1 * map.positions[tri[1]] +
                                     b2 * map.positions[tri[2]];
                exact[g] = 1;
            }
        }
    }
    for (std::size_t g = 0; g < n_graph; ++g) {
        // The weighted mean stands in where no triangle contained the point; with no weight at all
        // the position stays at zero instead of dividing by zero.
        if (!exact[g] && weight_sum[g] > 0.0) graph.positions[g] = weighted[g] / weight_sum[g];
        graph.normals[g] = unit_or_zero(graph.normals[g]);
    }

    graph.neighbours = class_neighbours(candidates, graph_of, n_graph);
    return graph;
}

}  // namespace quorvel
