/*
 * Measures how far a mesh is from its own mirror image, then splits the triangles that change side
 * of the plane. The check mirrors sample points and finds their distance to the surface through a
 * tree. The cut first gives each vertex a side value, which decides every later split, and keeps
 * the input's vertex numbers so that new vertices simply follow them. The split list and triangle
 * map it returns let the weight and group functions carry input attributes over.
 */
#include "driver/symmetry_cut.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/flat_hash_map.hpp"
#include "base/format.hpp"
#include "base/parallel.hpp"
#include "mesh/poly_mesh.hpp"
#include "preprocess/work_surface.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {
namespace {

using u32 = std::uint32_t;

// The side value of a cut: 0 on the plane (within snap), the coordinate
// elsewhere; NaN stays NaN and so crosses nothing.
double side_value(double coordinate, double snap) {
    return std::abs(coordinate) > snap || std::isnan(coordinate) ? coordinate : 0.0;
}

// One stop on a triangle's outline, a corner or a split vertex. Split vertices carry exactly 0, so
// one test finds them and corners on the plane alike.
struct RingItem {
    u32 vertex = 0;
    double value = 0.0;
};

}  // namespace

std::string_view axis_letter(SymmetryAxis axis) { return symmetry_axis_name(axis); }

std::vector<GuideLine> plane_lines_of(std::vector<EdgeKey> edges,
                                      const std::vector<Vec3>& positions) {
    // Equal edges must be neighbours for the unique call below; sorting also makes the line order
    // independent of the triangle order.
    std::sort(edges.begin(), edges.end(), [](const EdgeKey& a, const EdgeKey& b) {
        return std::pair{a[1], a[0]} < std::pair{b[1], b[0]};
    });
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<GuideLine> lines;
    lines.reserve(edges.size());
    for (const EdgeKey& e : edges) lines.push_back({at(positions, e[0]), at(positions, e[1])});
    return lines;
}

double largest_mirror_distance(const TriMesh& mesh, SymmetryAxis axis) {
    const int k = mirror_axis(axis);
    const Bvh tree = build_bvh_for_mesh(mesh);
    const std::size_t nv = mesh.positions.size();
    const std::size_t n_samples = nv + 4 * mesh.triangles.size();
    // One running index covers the vertices, then four samples per triangle. With 8 vertices,
    // index 13 is 5 past them: triangle 5 / 4 = 1, case 5 % 4 = 1, the midpoint of its first edge.
    const auto sample = [&](std::size_t i) -> Vec3 {
        if (i < nv) return mesh.positions[i];
        const std::size_t t = (i - nv) / 4;
        const Tri& tri = mesh.triangles[t];
        const Vec3& p0 = at(mesh.positions, tri[0]);
        const Vec3& p1 = at(mesh.positions, tri[1]);
        const Vec3& p2 = at(mesh.positions, tri[2]);
        switch ((i - nv) % 4) {
            case 0: return (p0 + p1 + p2) / 3.0;
            case 1: return 0.5 * (p0 + p1);
            case 2: return 0.5 * (p1 + p2);
            default: return 0.5 * (p0 + p2);
        }
    };
    // Distances collected by index; a miss stands as +infinity, which then
    // holds the largest there as the rule asks.
    std::vector<double> distances(n_samples);
    parallel_for(n_samples, 256, [&](std::size_t i) {
        const NearestHit hit = nearest_point(tree, mirror_image(sample(i), k));
        distances[i] = hit.found ? std::sqrt(hit.squared_distance)
                                 : std::numeric_limits<double>::infinity();
    });
    double largest = 0.0;
    for (const double d : distances)
        if (!std::isnan(d)) largest = std::max(largest, d);
    return largest;
}

Status check_mirror_symmetry(const TriMesh& mesh, SymmetryAxis axis, double tolerance) {
    const int k = mirror_axis(axis);
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (const Vec3& p : mesh.positions) {
        if (std::isnan(p[k])) continue;
        lo = std::min(lo, p[k]);
        hi = std::max(hi, p[k]);
    }
    // Strict on both sides: a model reaching from 0 to 1 only touches the plane and is refused. If
    // every coordinate is NaN the bounds stay infinite and fail here too.
    if (mesh.positions.empty() || !(lo < 0.0 && 0.0 < hi))
        return Error::invalid_parameters(format(
            "symmetry across {}: the model is not on both sides of the plane through its origin",
            axis_letter(axis)));
    const double diagonal = bounding_box_diagonal(mesh);
    const double d = largest_mirror_distance(mesh, axis);
    if (d > tolerance * diagonal)
        return Error::invalid_parameters(
            format("symmetry across {}: the model is not the same on both sides of the plane "
                   "through its origin (a point is {:.2} % of its size away from the mirror "
                   "image, {:.2} % allowed)",
                   axis_letter(axis), d * 100.0 / diagonal, tolerance * 100.0));
    return {};
}

CutMesh cut_at_mirror_plane(const TriMesh& mesh, SymmetryAxis axis, double snap) {
    const int k = mirror_axis(axis);
    CutMesh cut;
    cut.mesh.positions = mesh.positions;
    // Sides are settled once per vertex, so triangles sharing one agree on it. Snapped coordinates
    // become exactly 0 because later steps compare with 0, not with a tolerance.
    std::vector<double> side(mesh.positions.size());
    for (std::size_t v = 0; v < side.size(); ++v) {
        side[v] = side_value(mesh.positions[v][k], snap);
        if (side[v] == 0.0) cut.mesh.positions[v][k] = 0.0;
    }

    FlatHashMap<EdgeKey, u32, ArrayHash<u32, 2>> split_of(mesh.triangles.size());
    const auto split_vertex = [&](u32 a, u32 b) {
        // The key ignores direction, so the neighbour walking the edge from b to a finds this
        // vertex. A second one would open a crack along the plane.
        const auto [entry, is_new] =
            split_of.try_emplace(edge_key(a, b), static_cast<u32>(cut.mesh.positions.size()));
        if (is_new) {
            QUORVEL_CHECK(cut.mesh.positions.size() < kNone, "cut vertex ids fit in u32");
            // The ends have opposite signs, so the divisor is not 0. For sides 3 and -1, t = 3 / 4
            // = 0.75 and 3 + 0.75 * (-4) = 0; rounding can miss that, hence the assignment below.
            const double t = side[a] / (side[a] - side[b]);
            const Vec3& pa = mesh.positions[a];
            Vec3 p = pa + t * (mesh.positions[b] - pa);
            p[k] = 0.0;
            cut.mesh.positions.push_back(p);
            cut.splits.push_back({a, b, t});
        }
        return entry;
    };
    const auto on_plane = [&](u32 v) { return side[v] == 0.0; };

    std::vector<EdgeKey> plane_edges;
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        const Tri& tri = mesh.triangles[t];
        for (const u32 v : tri) at(side, v);  // a corner outside the mesh is a fault here
        RingItem ring[5];
        int n = 0;
        for (int c = 0; c < 3; ++c) {
            const u32 a = tri[c], b = tri[(c + 1) % 3];
            ring[n++] = {a, side[a]};
            if ((side[a] > 0.0 && side[b] < 0.0) || (side[a] < 0.0 && side[b] > 0.0))
                ring[n++] = {split_vertex(a, b), 0.0};
        }
        int zeros[2] = {-1, -1};
        int n_zeros = 0;
        for (int i = 0; i < n; ++i) {
            if (ring[i].value != 0.0) continue;
            if (n_zeros < 2) zeros[n_zeros] = i;
            ++n_zeros;
        }

        if (n == 3 || n_zeros != 2) {
            // Unsplit (a NaN corner splits one edge without a second zero:
            // such a triangle is left whole rather than cut wrongly).
            cut.mesh.triangles.push_back(tri);
            cut.triangle_map.push_back(static_cast<u32>(t));
            if (n != 3) continue;
            for (int c = 0; c < 3; ++c) {
                const u32 a = tri[c], b = tri[(c + 1) % 3];
                if (a < b && on_plane(a) && on_plane(b)) plane_edges.push_back({a, b});
            }
            continue;
        }
        // Two polygons between the zeros, z1 to z2 and z2 round to z1, each
        // fanned from its first item.
        for (const auto& [from, to] : {std::pair{zeros[0], zeros[1]}, std::pair{zeros[1], zeros[0]}}) {
            u32 polygon[5];
            int m = 0;
            // Corners at 2, -1, -1 give a ring of five with zeros at 1 and 4. Walking 1 to 4
            // yields four vertices, so two triangles; walking 4 round to 1 yields three, so one.
            // Ring order keeps the orientation.
            for (int i = from;; i = (i + 1) % n) {
                polygon[m++] = ring[i].vertex;
                if (i == to) break;
            }
            for (int j = 1; j + 1 < m; ++j) {
                cut.mesh.triangles.push_back({polygon[0], polygon[j], polygon[j + 1]});
                cut.triangle_map.push_back(static_cast<u32>(t));
            }
        }
        plane_edges.push_back(edge_key(ring[zeros[0]].vertex, ring[zeros[1]].vertex));
    }

    cut.plane_lines = plane_lines_of(std::move(plane_edges), cut.mesh.positions);
    return cut;
}

std::vector<double> cut_weights(const CutMesh& cut, std::span<const double> weights) {
    // Needs one weight per input vertex: the split weights appended below then land on the numbers
    // the cut gave its new vertices.
    std::vector<double> out(weights.begin(), weights.end());
    out.reserve(weights.size() + cut.splits.size());
    // With t = 0.75 and weights 1 at a and 5 at b, the result is 0.75 * 5 + 0.25 * 1 = 4.
    for (const PlaneSplit& s : cut.splits)
        out.push_back(s.t * at(weights, s.b) + (1.0 - s.t) * at(weights, s.a));
    return out;
}

std::vector<std::uint32_t> cut_groups(const CutMesh& cut, std::span<const std::uint32_t> groups) {
    std::vector<std::uint32_t> out;
    out.reserve(cut.triangle_map.size());
    for (const u32 t : cut.triangle_map) out.push_back(at(groups, t));
    return out;
}

}  // namespace quorvel
