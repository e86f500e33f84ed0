#include "preprocess/isotropic_finish.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "base/angles.hpp"
#include "base/numeric.hpp"
#include "base/parallel.hpp"
#include "preprocess/triangle_edits.hpp"

namespace quorvel {

namespace {

// Triangles with a corner below this are mended by `improve_angles`.
constexpr double kPoorAngle = 30.0 * kPi / 180.0;
const double kPoorNearCosine = std::cos(kPoorAngle) - 1e-6;
constexpr int kImproveSweeps = 6;
constexpr int kFlipPasses = 4;
// A flip may move the surface by at most this share of the new diagonal.
constexpr double kFlipDeviation = 0.05;
// A moved triangle may turn its normal by at most about 45 degrees.
constexpr double kMovedNormalDot = 0.7;
// A needle's shortest side is under this share of the next one.
constexpr double kNeedleSides = 0.5;
// A cap's widest corner is above this.
constexpr double kCapAngle = 100.0 * kPi / 180.0;
// A collapse of the finishing pass leaves no ring edge above this many
// times the local size.
constexpr double kFinishLongFactor = 1.6;

double least_angle(const Vec3& a, const Vec3& b, const Vec3& c) {
    return smallest_angle_of_points(a, b, c);
}

double least_angle(const DynamicMesh& mesh, const Tri& tri) {
    return smallest_angle_of_triangle(mesh, tri[0], tri[1], tri[2]);
}

// The least corner of v's triangles that hold neither `skip_a` nor
// `skip_b`, with v placed at p; -1 when such a triangle would degenerate
// or turn its normal by more than about 45 degrees.
double moved_star_angle(const DynamicMesh& mesh, std::uint32_t v, const Vec3& p,
                        std::uint32_t skip_a = kNone, std::uint32_t skip_b = kNone,
                        bool skip_both = false) {
    double least = kPi;
    for (const std::uint32_t s : mesh.vertex_triangles[v]) {
        const Tri& tri = mesh.triangles[s];
        const bool has_a = skip_a != kNone && triangle_has(tri, skip_a);
        const bool has_b = skip_b != kNone && triangle_has(tri, skip_b);
        if (skip_both ? (has_a && has_b) : (has_a || has_b)) continue;
        std::array<Vec3, 3> moved;
        for (int k = 0; k < 3; ++k) moved[k] = tri[k] == v ? p : mesh.positions[tri[k]];
        const Vec3 before = (mesh.positions[tri[1]] - mesh.positions[tri[0]])
                                .cross(mesh.positions[tri[2]] - mesh.positions[tri[0]]);
        const Vec3 after = (moved[1] - moved[0]).cross(moved[2] - moved[0]);
        if (!has_unit_reciprocal(after.norm())) return -1.0;
        if (has_unit_reciprocal(before.norm()) &&
            !(unit_or_zero(before).dot(unit_or_zero(after)) > kMovedNormalDot))
            return -1.0;
        least = std::min(least, least_angle(moved[0], moved[1], moved[2]));
    }
    return least;
}

double star_angle(const DynamicMesh& mesh, std::uint32_t v) {
    double least = kPi;
    for (const std::uint32_t s : mesh.vertex_triangles[v])
        least = std::min(least, least_angle(mesh, mesh.triangles[s]));
    return least;
}

// The live slots with a corner under the poor angle, in slot order.
std::vector<std::uint32_t> poor_triangles(const DynamicMesh& mesh) {
    const std::vector<char> poor = parallel_map(mesh.triangles.size(), [&](std::size_t s) {
        const Tri& tri = mesh.triangles[s];
        return char(is_live(tri) && has_corner_below(mesh, tri, kPoorAngle, kPoorNearCosine));
    });
    std::vector<std::uint32_t> slots;
    for (std::size_t s = 0; s < poor.size(); ++s)
        if (poor[s]) slots.push_back(static_cast<std::uint32_t>(s));
    return slots;
}

// How far apart the old and the new diagonal of a flip pass each other:
// Flips on the sides of poor triangles that raise the pair's least corner,
// in passes until one flips nothing.
std::uint64_t flip_poor_sides(DynamicMesh& mesh) {
    std::uint64_t flips = 0;
    for (int pass = 0; pass < kFlipPasses; ++pass) {
        std::vector<EdgeKey> sides;
        for (const std::uint32_t s : poor_triangles(mesh)) {
            const Tri& tri = mesh.triangles[s];
            for (int k = 0; k < 3; ++k) sides.push_back(edge_key(tri[k], tri[(k + 1) % 3]));
        }
        std::sort(sides.begin(), sides.end());
        sides.erase(std::unique(sides.begin(), sides.end()), sides.end());
        std::uint64_t made = 0;
        for (const auto& [a, b] : sides) {
            const std::optional<FlipCandidate> fc = flip_candidate(mesh, a, b);
            if (!fc) continue;
            const Vec3& pc = mesh.positions[fc->first_opposite];
            const Vec3& pe = mesh.positions[fc->second_opposite];
            if (!flip_stays_near(mesh.positions[a], mesh.positions[b], pc, pe, kFlipDeviation))
                continue;
            if (!flip_improves_angles(mesh, a, b)) continue;
            flip_edge(mesh, a, b);
            ++made;
        }
        flips += made;
        if (made == 0) break;
    }
    return flips;
}

// Merges v, a vertex off every hard edge, into t at t's position when that
// raises the least corner round both and keeps t's new edges within the
// finishing limit.
bool collapse_if_better(DynamicMesh& mesh, std::span<const double> sizes, std::uint32_t v,
                        std::uint32_t t) {
    if (!mesh.hard_edges.empty() && !hard_neighbours(mesh, v).empty()) return false;
    const Vec3 pt = mesh.positions[t];
    for (const std::uint32_t s : mesh.vertex_triangles[v])
        for (const std::uint32_t d : mesh.triangles[s]) {
            if (d == v || d == t) continue;
            const double limit = kFinishLongFactor * edge_size(sizes[d], sizes[t]);
            if (!((mesh.positions[d] - pt).norm() <= limit)) return false;
        }
    const double before = std::min(star_angle(mesh, v), star_angle(mesh, t));
    const double after = moved_star_angle(mesh, v, pt, t);
    if (!(after > before)) return false;
    if (!can_collapse(mesh, v, t, pt, false)) return false;
    collapse_edge(mesh, v, t, pt);
    return true;
}

// The other triangle on (l, h) than the one holding g, as its third
// corner; kNone at a border or a non-manifold side.
std::uint32_t other_opposite(const DynamicMesh& mesh, std::uint32_t l, std::uint32_t h,
                             std::uint32_t g) {
    std::uint32_t found = kNone;
    int count = 0;
    for (const std::uint32_t s : mesh.vertex_triangles[l]) {
        const Tri& tri = mesh.triangles[s];
        if (!triangle_has(tri, h)) continue;
        ++count;
        for (const std::uint32_t c : tri)
            if (c != l && c != h && c != g) found = c;
    }
    return count == 2 ? found : kNone;
}

// Removes the cap (l, h, g), g its wide corner: splits (l, h) at the foot
// of g and merges g into the new vertex, when that raises the least corner
// round them. Only between free vertices: no hard edge is split or moved.
bool remove_cap(DynamicMesh& mesh, std::vector<double>& sizes, std::uint32_t l, std::uint32_t h,
                std::uint32_t g) {
    if (is_hard_edge(mesh, l, h)) return false;
    if (mesh.corner_flags[g] != 0 ||
        (!mesh.hard_edges.empty() && !hard_neighbours(mesh, g).empty()))
        return false;
    const Vec3 pl = mesh.positions[l];
    const Vec3 side = mesh.positions[h] - pl;
    const double e = side.squaredNorm();
    if (!(e > 0.0)) return false;
    const double s = std::clamp((mesh.positions[g] - pl).dot(side) / e, 0.0, 1.0);
    if (s <= 0.05 || s >= 0.95) return false;  // a needle, not a cap
    const Vec3 foot = pl + s * side;
    const std::uint32_t o = other_opposite(mesh, l, h, g);
    double before = star_angle(mesh, g);
    double after = moved_star_angle(mesh, g, foot, l, h, true);
    if (o != kNone) {
        const Vec3& po = mesh.positions[o];
        before = std::min(before, least_angle(pl, mesh.positions[h], po));
        after =
            std::min({after, least_angle(pl, foot, po), least_angle(foot, mesh.positions[h], po)});
    }
    if (!(after > before)) return false;
    const double size = edge_size(sizes[l], sizes[h]);
    const std::uint32_t n = split_edge(mesh, l, h, foot);
    sizes.push_back(size);
    if (can_collapse(mesh, g, n, foot, false)) {
        collapse_edge(mesh, g, n, foot);
        return true;
    }
    collapse_edge(mesh, n, l, pl);
    return false;
}

// Needles lose their short side, caps their wide corner, each only where
// the least corner round them grows.
std::uint64_t mend_needles_and_caps(DynamicMesh& mesh, std::vector<double>& sizes) {
    std::vector<Tri> poor;
    for (const std::uint32_t s : poor_triangles(mesh)) poor.push_back(mesh.triangles[s]);
    std::uint64_t mended = 0;
    for (const Tri& tri : poor) {
        if (!triangle_alive(mesh, tri[0], tri[1], tri[2])) continue;
        if (!(least_angle(mesh, tri) < kPoorAngle)) continue;
        const std::array<Side, 3> sides = sides_by_length(mesh, tri);
        const Side& shortest = sides[0];
        const Side& longest = sides[2];
        if (shortest.length < kNeedleSides * sides[1].length) {
            if (collapse_if_better(mesh, sizes, shortest.next, shortest.previous) ||
                collapse_if_better(mesh, sizes, shortest.previous, shortest.next)) {
                ++mended;
                continue;
            }
        }
        const Vec3& pg = mesh.positions[longest.corner];
        if (angle_between(pg, mesh.positions[longest.next], mesh.positions[longest.previous]) >
                kCapAngle &&
            remove_cap(mesh, sizes, longest.next, longest.previous, longest.corner))
            ++mended;
    }
    return mended;
}

// The corners of poor triangles move towards their relaxation targets
// (the whole way, else half of it) where that raises their least corner.
std::uint64_t relax_poor_corners(DynamicMesh& mesh, const ProjectionTarget& target, double length) {
    std::vector<std::uint32_t> corners;
    for (const std::uint32_t s : poor_triangles(mesh))
        for (const std::uint32_t c : mesh.triangles[s]) corners.push_back(c);
    std::sort(corners.begin(), corners.end());
    corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
    const std::vector<std::optional<Vec3>> targets = parallel_map(
        corners.size(),
        [&](std::size_t i) { return relax_vertex(mesh, {}, target, length, corners[i]); });
    std::uint64_t moved = 0;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        if (!targets[i]) continue;
        const std::uint32_t v = corners[i];
        const Vec3 pv = mesh.positions[v];
        const double before = star_angle(mesh, v);
        const bool on_chain = !mesh.hard_edges.empty() && !hard_neighbours(mesh, v).empty();
        Vec3 best = pv;
        double best_angle = before;
        for (const double step : {1.0, 0.5}) {
            // A chain vertex's target lies on its segments; a step short
            // of it may not.
            if (step != 1.0 && on_chain) break;
            const Vec3 q = pv + step * (*targets[i] - pv);
            const double after = moved_star_angle(mesh, v, q);
            if (after > best_angle) {
                best = q;
                best_angle = after;
            }
        }
        if (best_angle > before && move_keeps_triangles(mesh, v, best, kNone)) {
            mesh.positions[v] = best;
            ++moved;
        }
    }
    return moved;
}

}  // namespace

std::uint64_t improve_angles(DynamicMesh& mesh, const ProjectionTarget& target,
                             std::span<const double> sizes, double length) {
    QUORVEL_CHECK(sizes.size() == mesh.positions.size(), "there is one size per vertex");
    std::vector<double> own(sizes.begin(), sizes.end());
    std::uint64_t total = 0;
    for (int sweep = 0; sweep < kImproveSweeps; ++sweep) {
        std::uint64_t changed = flip_poor_sides(mesh);
        changed += mend_needles_and_caps(mesh, own);
        changed += relax_poor_corners(mesh, target, length);
        total += changed;
        if (changed == 0) break;
    }
    return total;
}

}  // namespace quorvel
