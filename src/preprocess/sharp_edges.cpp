/*
 * Finds the mesh edges along which the surface bends at a given length scale, not just between two
 * triangles. A cheap test of neighbouring normals picks candidates; each is then measured by
 * flooding a patch round its midpoint and comparing the summed area vectors of its two sides. The
 * edges that pass are joined into groups where their ends lie close, and groups of too small an
 * extent are dropped. The patch, joining and extent distances scale with the caller's length, and
 * passing edges stay in ascending half-edge order.
 */
#include "preprocess/sharp_edges.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "base/angles.hpp"
#include "base/error.hpp"
#include "base/flat_hash_map.hpp"
#include "base/numeric.hpp"
#include "base/parallel.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i64 = std::int64_t;
using Cell = std::array<i64, 3>;

void check_topology(const TriMesh& mesh, const Topology& topology) {
    // Half-edge h is side h % 3 of triangle h / 3, so half-edge 7 belongs to triangle 2; with a
    // topology of another size these divisions could point past the mesh.
    QUORVEL_CHECK(topology.opposite.size() == 3 * mesh.triangles.size(),
                  "a topology has one entry per half-edge of its mesh");
}

Vec3 centroid(const TriMesh& mesh, u32 t) {
    const Tri& tri = at(mesh.triangles, t);
    return (at(mesh.positions, tri[0]) + at(mesh.positions, tri[1]) + at(mesh.positions, tri[2])) /
           3.0;
}

// Distance from q to the nearest point of triangle t.
double distance_to_triangle(const TriMesh& mesh, u32 t, const Vec3& q) {
    const Tri& tri = at(mesh.triangles, t);
    const Vec3 p = closest_point_on_triangle(q, at(mesh.positions, tri[0]),
                                             at(mesh.positions, tri[1]),
                                             at(mesh.positions, tri[2]));
    return (p - q).norm();
}

// Angle in degrees between two sums of area vectors; absent when either has
// no usable length.
std::optional<double> angle_between_sums(const Vec3& a, const Vec3& b) {
    // A zero sum gives an infinite reciprocal and an infinite one gives zero, so testing the
    // reciprocals catches both, and NaN as well.
    const double ra = 1.0 / a.norm(), rb = 1.0 / b.norm();
    if (!(std::isfinite(ra) && ra > 0.0) || !(std::isfinite(rb) && rb > 0.0)) return std::nullopt;
    const double c = std::clamp((a * ra).dot(b * rb), -1.0, 1.0);  // NaN stays NaN
    return std::acos(c) * kDegreesPerRadian;
}

std::vector<u64> dihedral_candidates(const TriMesh& mesh, const Topology& topology,
                                     double angle_deg) {
    check_topology(mesh, topology);
    const std::vector<Vec3> normals = triangle_normals(mesh, 0, u32(mesh.triangles.size()));
    const double c = std::cos(angle_deg * kRadiansPerDegree);
    std::vector<u64> candidates;
    const u64 n_half = topology.opposite.size();
    for (u64 h = 0; h < n_half; ++h) {
        const u32 o = topology.opposite[h];
        // Skips borders and takes an edge shared by two triangles once, from its lower half-edge,
        // so the list ascends.
        if (o == kNone || h >= o) continue;
        const Vec3& a = at(normals, h / 3);
        const Vec3& b = at(normals, o / 3);
        // A zero normal has dot product 0 with its neighbour and would pass as a right-angled bend
        // at an angle such as 30 degrees.
        if (a == Vec3::Zero() || b == Vec3::Zero()) continue;
        // A larger angle means a smaller cosine: for 30 degrees c is about 0.866, so a
        // right-angled fold with dot product 0 passes and a flat pair with 1 does not.
        if (c > a.dot(b)) candidates.push_back(h);
    }
    return candidates;
}

// Saturating (floor(x / g), ...) of a position.
Cell cell_of(const Vec3& p, double g) {
    return {saturating_i64(std::floor(p.x() / g)), saturating_i64(std::floor(p.y() / g)),
            saturating_i64(std::floor(p.z() / g))};
}

// c + d for d in {-1, 0, 1}, absent past the i64 range (a saturated cell has
// no neighbour beyond the limit).
std::optional<i64> step(i64 c, int d) {
    if (d > 0 && c == std::numeric_limits<i64>::max()) return std::nullopt;
    if (d < 0 && c == std::numeric_limits<i64>::min()) return std::nullopt;
    return c + d;
}

// Union-find whose roots are the smallest member.
struct Groups {
    std::vector<u32> parent;

    explicit Groups(u32 n) : parent(n) {
        for (u32 i = 0; i < n; ++i) parent[i] = i;
    }
    u32 find(u32 x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];  // path halving
            x = parent[x];
        }
        return x;
    }
    void unite(u32 a, u32 b) {
        const u32 ra = find(a), rb = find(b);
        if (ra == rb) return;
        // Hanging the larger root under the smaller makes the root of a group independent of the
        // order of the unions. After unite(5, 2) and unite(5, 1), find(5) gives 1.
        if (ra < rb) parent[rb] = ra;
        else parent[ra] = rb;
    }
};

// The kept passing edges, given the candidates of the mesh.
std::vector<PassingEdge> keep_large_groups(const SharpEdgeParams& params, const TriMesh& mesh,
                                           const Topology& topology, double length,
                                           const std::vector<u64>& candidates) {
    if (!(std::isfinite(length) && length > 0.0)) return {};

    // Each candidate is measured on its own and the results stay in candidate order, so the serial
    // loop below collects them in the same order whatever the threads do.
    const auto angles = parallel_map(candidates.size(), [&](std::size_t i) {
        return sharp_edge_angle(params, mesh, topology, candidates[i], length);
    });
    std::vector<PassingEdge> passing;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!angles[i]) continue;
        const u32 h = u32(candidates[i]);
        passing.push_back({half_edge_origin(mesh, h), half_edge_target(mesh, h), *angles[i]});
    }
    if (passing.empty()) return passing;
    QUORVEL_CHECK(passing.size() < kNone / 2, "passing edges are numbered in u32");
    const u32 n = u32(passing.size());

    // Grid of edge ends: cell -> run of (edge number, position), in edge order
    // with each edge's start before its end.
    const double g = params.join_distance * length;
    std::vector<Cell> end_cells(2 * std::size_t(n));
    std::vector<u32> end_list(2 * std::size_t(n));
    std::vector<u32> list_sizes;
    FlatHashMap<Cell, u32, ArrayHash<i64, 3>> lists(2 * std::size_t(n));
    // End k belongs to edge k / 2, the start when k is even: edge 3 has ends 6 and 7. This pass
    // numbers the occupied cells as they first appear and counts their ends.
    for (u32 k = 0; k < 2 * n; ++k) {
        const PassingEdge& e = passing[k / 2];
        end_cells[k] = cell_of(at(mesh.positions, k % 2 == 0 ? e.start : e.end), g);
        const auto [list, is_new] = lists.try_emplace(end_cells[k], u32(list_sizes.size()));
        if (is_new) list_sizes.push_back(0);
        end_list[k] = list;
        ++list_sizes[list];
    }
    // Running totals turn the counts into run starts: counts 2, 1, 3 give 0, 2, 3, 6, the last
    // being the end of the final run.
    std::vector<u32> list_first(list_sizes.size() + 1, 0);
    for (std::size_t l = 0; l < list_sizes.size(); ++l)
        list_first[l + 1] = list_first[l] + list_sizes[l];
    std::vector<u32> fill(list_first.begin(), list_first.end() - 1);
    std::vector<u32> entries(2 * std::size_t(n));  // end numbers k: edge k / 2
    for (u32 k = 0; k < 2 * n; ++k) entries[fill[end_list[k]]++] = k;

    auto end_position = [&](u32 k) -> const Vec3& {
        const PassingEdge& e = passing[k / 2];
        return at(mesh.positions, k % 2 == 0 ? e.start : e.end);
    };

    Groups groups(n);
    // Cells have side g, so two ends within g of each other lie in the same or adjoining cells and
    // 27 cells suffice. An end also meets itself and each pair is met twice, which changes
    // nothing.
    for (u32 k = 0; k < 2 * n; ++k) {
        const Vec3& p = end_position(k);
        const Cell& c = end_cells[k];
        for (int dx = -1; dx <= 1; ++dx) {
            const auto x = step(c[0], dx);
            if (!x) continue;
            for (int dy = -1; dy <= 1; ++dy) {
                const auto y = step(c[1], dy);
                if (!y) continue;
                for (int dz = -1; dz <= 1; ++dz) {
                    const auto z = step(c[2], dz);
                    if (!z) continue;
                    const u32* list = lists.find(Cell{*x, *y, *z});
                    if (!list) continue;
                    for (u32 i = list_first[*list]; i < list_first[*list + 1]; ++i) {
                        const u32 other = entries[i];
                        if ((p - end_position(other)).norm() <= g) groups.unite(k / 2, other / 2);
                    }
                }
            }
        }
    }

    // Boxes per group root.
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::vector<Vec3> lo(n, Vec3::Constant(inf)), hi(n, Vec3::Constant(-inf));
    std::vector<char> boxed(n, 0);
    for (u32 k = 0; k < 2 * n; ++k) {
        const u32 root = groups.find(k / 2);
        const Vec3& p = end_position(k);
        for (int a = 0; a < 3; ++a) {
            if (p[a] < lo[root][a]) lo[root][a] = p[a];
            if (p[a] > hi[root][a]) hi[root][a] = p[a];
        }
        boxed[root] = 1;
    }

    const double least_extent = params.group_extent * length;
    std::vector<PassingEdge> kept;
    for (u32 i = 0; i < n; ++i) {
        const u32 root = groups.find(i);
        QUORVEL_CHECK(boxed[root], "every group root has a box");
        // The extent is the diagonal of the box, not the summed edge length: with a least extent
        // of 1, a zigzag inside a box of 0.3 by 0.4 has 0.5 and is dropped however many edges it
        // has.
        if ((hi[root] - lo[root]).norm() >= least_extent) kept.push_back(passing[i]);
    }
    return kept;
}

}  // namespace

std::vector<std::uint64_t> edges_by_dihedral_angle(const TriMesh& mesh, const Topology& topology,
                                                   double angle_deg) {
    return dihedral_candidates(mesh, topology, angle_deg);
}

// Measures the bend across the edge of half-edge h over a patch round its midpoint. Absent for a
// border, for an edge or side without a usable direction, and for a bend that is too small or too
// spread out; otherwise the angle of the whole patch in degrees.
std::optional<double> sharp_edge_angle(const SharpEdgeParams& params, const TriMesh& mesh,
                                       const Topology& topology, std::uint64_t h, double length) {
    check_topology(mesh, topology);
    const u32 o = at(topology.opposite, h);
    if (o == kNone) return std::nullopt;
    const u32 t1 = u32(h / 3), t2 = o / 3;

    const Vec3& a = at(mesh.positions, half_edge_origin(mesh, u32(h)));
    const Vec3& b = at(mesh.positions, half_edge_target(mesh, u32(h)));
    const Vec3 mid = (a + b) / 2.0;
    const double s = 1.0 / (b - a).norm();
    if (!(std::isfinite(s) && s > 0.0)) return std::nullopt;
    const Vec3 e = (b - a) * s;

    const Vec3 n1 = unit_or_zero(triangle_area_vector(mesh, t1));
    const Vec3 n2 = unit_or_zero(triangle_area_vector(mesh, t2));

    const auto d1 = centroid_direction_in_plane(mesh, mid, e, t1);
    const auto d2 = centroid_direction_in_plane(mesh, mid, e, t2);
    if (!d1 || !d2) return std::nullopt;
    // Points from t2's side to t1's, so a negative product with it means t2's side. Two triangles
    // folded onto each other give equal directions and no way to tell the sides apart.
    const Vec3 d = *d1 - *d2;
    const double su = 1.0 / d.norm();
    if (!(std::isfinite(su) && su > 0.0)) return std::nullopt;
    const Vec3 side_dir = d * su;

    const double whole_radius = params.patch_radius * length;
    const double near_radius = 0.25 * params.patch_radius * length;
    const double middle_radius = 0.5 * params.patch_radius * length;

    FlatHashMap<u64, char, U64Hash> visited(16);
    visited.try_emplace(t1, 1);
    visited.try_emplace(t2, 1);
    std::vector<u32> stack{t1, t2};
    // Sums of area vectors per side (0: t1's, 1: t2's), whole and near patch.
    Vec3 whole_sum[2] = {Vec3::Zero(), Vec3::Zero()};
    Vec3 near_sum[2] = {Vec3::Zero(), Vec3::Zero()};
    Vec3 middle_sum[2] = {Vec3::Zero(), Vec3::Zero()};
    while (!stack.empty()) {
        const u32 m = stack.back();
        stack.pop_back();
        // The two triangles at the edge keep their own sides wherever their centroids fall; the
        // others go by the centroid, with a tie going to t1's side.
        const int side = m == t1 ? 0
                         : m == t2 ? 1
                                   : ((centroid(mesh, m) - mid).dot(side_dir) < 0.0 ? 1 : 0);

        const Vec3 q = triangle_area_vector(mesh, m);
        whole_sum[side] += q;
        // Distance 0 puts both triangles of the edge in the near and middle sums in spite of
        // rounding.
        const double from_mid = m == t1 || m == t2 ? 0.0 : distance_to_triangle(mesh, m, mid);
        if (from_mid <= near_radius) near_sum[side] += q;
        if (from_mid <= middle_radius) middle_sum[side] += q;

        for (u32 i = 0; i < 3; ++i) {
            const u32 across = at(topology.opposite, 3 * u64(m) + i);
            if (across == kNone) continue;
            const u32 k = across / 3;
            if (visited.find(k)) continue;
            const Vec3 ak = triangle_area_vector(mesh, k);
            // On a thin plate this stops the flood at the back face, whose area vectors would
            // cancel those of the front.
            if (n1.dot(ak) <= 0.0 && n2.dot(ak) <= 0.0) continue;  // faces away from both sides
            // A triangle out of reach stays unmarked: another neighbour may test it again.
            if (distance_to_triangle(mesh, k, mid) <= whole_radius) {
                visited.try_emplace(k, 1);
                stack.push_back(k);
            }
        }
    }

    const auto whole_angle = angle_between_sums(whole_sum[0], whole_sum[1]);
    const auto near_angle = angle_between_sums(near_sum[0], near_sum[1]);
    if (!whole_angle || !near_angle) return std::nullopt;
    if (!(*whole_angle > params.angle)) return std::nullopt;
    // A crisp edge makes most of its turn close by, a round bend spreads it out. With a share of
    // 0.75 and a whole angle of 90 degrees, the near angle has to reach 67.5.
    if (*near_angle >= params.near_ratio * *whole_angle) return *whole_angle;
    // A chamfer narrower than half the patch puts half its turn on each of
    // its two edges, and both would fail the share: it is one bend at this
    // scale when each edge bends past the angle on its own and the bend
    // lies within half the patch, where the rows are near enough to be
    // thinned to one.
    if (!params.chamfers_as_bends || !(*near_angle > params.angle)) return std::nullopt;
    // For a 90 degree turn over a chamfer, the near angle may be 45 and the middle angle 90: at a
    // share of 0.75 the near patch fails and the middle one passes.
    const auto middle_angle = angle_between_sums(middle_sum[0], middle_sum[1]);
    if (middle_angle && *middle_angle >= params.near_ratio * *whole_angle) return *whole_angle;
    return std::nullopt;
}

std::vector<PassingEdge> group_sharp_edges(const SharpEdgeParams& params, const TriMesh& mesh,
                                           const Topology& topology, double length) {
    return keep_large_groups(params, mesh, topology, length,
                             dihedral_candidates(mesh, topology, params.angle));
}

SharpEdges detect_sharp_edges(const SharpEdgeParams& params, const TriMesh& mesh,
                              const Topology& topology, double length) {
    // The candidates depend on the mesh and the angle alone: one pass serves
    // both the grouping and the list of those left out.
    const std::vector<u64> candidates = dihedral_candidates(mesh, topology, params.angle);
    SharpEdges result;
    std::set<EdgeKey> kept_keys;
    for (const PassingEdge& e : keep_large_groups(params, mesh, topology, length, candidates)) {
        result.kept.emplace_back(e.start, e.end);
        kept_keys.insert(e.start < e.end ? EdgeKey{e.start, e.end} : EdgeKey{e.end, e.start});
    }
    // Takes in the candidates that failed the patch test as well as those dropped with a small
    // group; with an unusable length nothing is kept and every candidate counts as left out.
    result.left_out = edge_pairs_except(mesh, candidates, kept_keys);
    return result;
}

}  // namespace quorvel
