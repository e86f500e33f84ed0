#include "methods/triangles_chains.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "base/vec3.hpp"

namespace quorvel {

namespace {

// A removed chain vertex lies within this share of the new side's length
// off it: a rim of sixteen sides may become one of eight.
constexpr double kChainShare = 0.125;
// The new side is at most this many times the mean length of the removed
// vertex's other edges (the triangles' size there).
constexpr double kChainChord = 1.0;
// The chain turns by less than this (as a dot product of its directions)
// at the ends of a new side, as at a vertex that is no corner.
constexpr double kChainTurnDot = 0.7;
// A triangle moved by a merge turns its normal by at most about 45 degrees.
constexpr double kMergedNormalDot = 0.7;
constexpr int kPasses = 3;

// Mean length of v's edges that are not hard; 0 when it has none.
double free_edge_length(const DynamicMesh& mesh, std::uint32_t v) {
    double sum = 0.0;
    int count = 0;
    for (const std::uint32_t w : one_ring(mesh, v)) {
        if (is_hard_edge(mesh, v, w)) continue;
        sum += (mesh.positions[v] - mesh.positions[w]).norm();
        ++count;
    }
    return count > 0 ? sum / count : 0.0;
}

double star_least_angle(const DynamicMesh& mesh, std::uint32_t v) {
    double least = 4.0;
    for (const std::uint32_t s : mesh.vertex_triangles[v]) {
        const Tri& t = mesh.triangles[s];
        least = std::min(least, smallest_angle_of_triangle(mesh, t[0], t[1], t[2]));
    }
    return least;
}

// The least corner of v's triangles that do not hold t once v sits on t;
// nothing when one of them would degenerate or turn by about 45 degrees.
std::optional<double> merged_least_angle(const DynamicMesh& mesh, std::uint32_t v,
                                         std::uint32_t t) {
    const Vec3& p = mesh.positions[t];
    double least = 4.0;
    for (const std::uint32_t s : mesh.vertex_triangles[v]) {
        const Tri& tri = mesh.triangles[s];
        if (tri[0] == t || tri[1] == t || tri[2] == t) continue;
        std::array<Vec3, 3> moved;
        for (int k = 0; k < 3; ++k) moved[k] = tri[k] == v ? p : mesh.positions[tri[k]];
        const Vec3 before = (mesh.positions[tri[1]] - mesh.positions[tri[0]])
                                .cross(mesh.positions[tri[2]] - mesh.positions[tri[0]]);
        const Vec3 after = (moved[1] - moved[0]).cross(moved[2] - moved[0]);
        if (!has_unit_reciprocal(after.norm())) return std::nullopt;
        if (has_unit_reciprocal(before.norm()) &&
            !(unit_or_zero(before).dot(unit_or_zero(after)) > kMergedNormalDot))
            return std::nullopt;
        least = std::min(least, smallest_angle_of_points(moved[0], moved[1], moved[2]));
    }
    return least;
}

// Whether v has a triangle with the corners a and b.
bool has_triangle(const DynamicMesh& mesh, std::uint32_t v, std::uint32_t a, std::uint32_t b) {
    return std::any_of(mesh.vertex_triangles[v].begin(), mesh.vertex_triangles[v].end(),
                       [&](std::uint32_t s) {
                           const Tri& t = mesh.triangles[s];
                           const auto holds = [&](std::uint32_t x) {
                               return t[0] == x || t[1] == x || t[2] == x;
                           };
                           return holds(a) && holds(b);
                       });
}

// Whether a triangle of v would have two hard sides once v sits on t (the
// side from t to `far` hard then): it would stand across the chain, over
// a hole's mouth or a wall's edge.
bool makes_two_hard_sides(const DynamicMesh& mesh, std::uint32_t v, std::uint32_t t) {
    for (const std::uint32_t s : mesh.vertex_triangles[v]) {
        Tri tri = mesh.triangles[s];
        if (tri[0] == t || tri[1] == t || tri[2] == t) continue;
        int hard = 0;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = tri[k], b = tri[(k + 1) % 3];
            const bool was_hard = is_hard_edge(mesh, a, b);
            const bool becomes_hard = (a == v && is_hard_edge(mesh, t, b)) ||
                                      (b == v && is_hard_edge(mesh, a, t));
            if (was_hard || becomes_hard) ++hard;
        }
        if (hard >= 2) return true;
    }
    return false;
}

// Whether the chain through `end` still turns less than a corner once its
// side to `gone` runs to `far` instead. A corner may turn as it likes.
bool keeps_turn(const DynamicMesh& mesh, std::uint32_t end, std::uint32_t gone,
                std::uint32_t far) {
    if (mesh.corner_flags[end] != 0) return true;
    const std::vector<std::uint32_t> hard = hard_neighbours(mesh, end);
    if (hard.size() != 2) return true;  // an end or a junction: a corner already
    const std::uint32_t other = hard[0] == gone ? hard[1] : hard[0];
    const Vec3 in = unit_or_zero(mesh.positions[end] - mesh.positions[other]);
    const Vec3 out = unit_or_zero(mesh.positions[far] - mesh.positions[end]);
    return in.dot(out) >= kChainTurnDot;
}

// Whether v's two chain sides belong to the same lists.
bool same_lists(std::span<const CarriedEdges> lists, std::uint32_t v, std::uint32_t a,
                std::uint32_t b) {
    return std::all_of(lists.begin(), lists.end(), [&](const CarriedEdges& list) {
        return list.holds(v, a) == list.holds(v, b);
    });
}

// The lists after v merges into t: its two sides leave them, the side
// from t to `far` joins those they were in.
void carry(std::span<CarriedEdges> lists, std::uint32_t v, std::uint32_t t, std::uint32_t far) {
    for (CarriedEdges& list : lists) {
        if (!list.holds(v, t)) continue;
        *list.members.find(edge_key(v, t)) = 0;
        *list.members.find(edge_key(v, far)) = 0;
        list.members.try_emplace(edge_key(t, far), 0).first = 1;
        list.made.emplace_back(t, far);
    }
}

}  // namespace

std::uint64_t thin_short_chains(DynamicMesh& mesh, std::span<const char> kept,
                                std::span<CarriedEdges> lists) {
    if (mesh.hard_edges.empty()) return 0;
    std::uint64_t merged = 0;
    const std::uint32_t n = static_cast<std::uint32_t>(mesh.positions.size());
    for (int pass = 0; pass < kPasses; ++pass) {
        std::uint64_t made = 0;
        for (std::uint32_t v = 0; v < n; ++v) {
            if (mesh.vertex_triangles[v].empty() || mesh.corner_flags[v] != 0) continue;
            if (v < kept.size() && kept[v]) continue;
            const std::vector<std::uint32_t> hard = hard_neighbours(mesh, v);
            if (hard.size() != 2 || !same_lists(lists, v, hard[0], hard[1])) continue;
            const double size = free_edge_length(mesh, v);
            if (!(size > 0.0)) continue;
            const double chord = (mesh.positions[hard[0]] - mesh.positions[hard[1]]).norm();
            // A triangle on both chain sides stands across the chain (over
            // a hole's mouth): merging v takes it away, whatever the sizes.
            const bool lid = has_triangle(mesh, v, hard[0], hard[1]);
            if (!lid && !(chord <= kChainChord * size)) continue;
            const double before = lid ? 0.0 : star_least_angle(mesh, v);
            std::uint32_t best = kNone;
            double best_angle = before;
            for (int k = 0; k < 2; ++k) {
                const std::uint32_t t = hard[k], far = hard[1 - k];
                // A lid goes even where the chain then turns as at a corner;
                // its ends become corners then.
                if (!lid && (!keeps_turn(mesh, t, v, far) || !keeps_turn(mesh, far, v, t)))
                    continue;
                if (makes_two_hard_sides(mesh, v, t)) continue;
                const std::optional<double> after = merged_least_angle(mesh, v, t);
                if (!after || !(*after > best_angle)) continue;
                if (!can_collapse(mesh, v, t, mesh.positions[t], false, kChainShare * kChainShare))
                    continue;
                best = t;
                best_angle = *after;
            }
            if (best == kNone) continue;
            const std::uint32_t far = best == hard[0] ? hard[1] : hard[0];
            carry(lists, v, best, far);
            collapse_edge(mesh, v, best, mesh.positions[best]);
            if (lid) {
                classify_corner(mesh, best);
                classify_corner(mesh, far);
            }
            ++made;
        }
        merged += made;
        if (made == 0) break;
    }
    return merged;
}

}  // namespace quorvel
