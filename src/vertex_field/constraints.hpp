// Feature-edge wishes of the instant-meshes fields, per vertex of one
// hierarchy level: a vertex on a straight run of feature edges wants its
// orientation along the run and a lattice line through it; a vertex where
// runs end, branch or bend sharply (a corner) wants a lattice point on it.
// Built once on the finest level from the feature edges and carried to each
// coarser level by restriction. Also home of closest_rosy_pair, the rule that
// compares two 4-fold directions, which both field solves use.
// Assumes unit normals and feature edges naming existing vertices (anything
// else is an internal fault); never fails. Results depend only on the inputs
// and the order of the edge list.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "base/vec3.hpp"
#include "vertex_field/triple.hpp"

namespace quorvel {

struct FieldConstraints {
    std::vector<Vec3> direction_targets;  // unit tangent direction, zero = none
    std::vector<double> direction_weights;  // 0 = no direction wish; 1 on the finest level
    std::vector<Vec3> position_targets;  // point a lattice point should reach
    std::vector<double> position_weights;  // 0 = no position wish; 1 on the finest level

    std::size_t size() const { return position_weights.size(); }
};

// The representatives of two 4-fold directions that are closest to parallel.
struct RosyPair {
    Vec3 a = Vec3::Zero();  // chosen representative of the first direction
    Vec3 b = Vec3::Zero();  // chosen representative of the second direction
    int ka = 0;             // 1 when `a` is na x qa, 0 when it is qa
    int kb = 0;             // 1 when `b` is nb x qb, 0 when it is qb
    double sign = 1.0;      // -1 when a . b is negative or -0, NaN when NaN, else +1
};

// RosyPair on plain triples, for the inner loops of the field passes.
struct RosyChoice {
    Triple a, b;
    int ka, kb;
    double sign;
};

// closest_rosy_pair on plain triples (the same numbers).
[[gnu::always_inline]] inline RosyChoice choose_rosy_pair(const Triple& qa, const Triple& na,
                                                          const Triple& qb, const Triple& nb) {
    const Triple ra = cross(na, qa);
    const Triple rb = cross(nb, qb);
    const double value[4] = {std::abs(dot(qa, qb)), std::abs(dot(qa, rb)), std::abs(dot(ra, qb)),
                             std::abs(dot(ra, rb))};
    // Picked without branches: which pair wins is data no predictor can guess.
    int best = 0;
    double best_value = std::isnan(value[0]) ? -INFINITY : value[0];
#pragma GCC unroll 3
    for (int k = 1; k < 4; ++k) {
        const bool take = value[k] > best_value;
        const int mask = -int(take);
        best = (k & mask) | (best & ~mask);
        best_value = take ? value[k] : best_value;
    }
    RosyChoice c;
    c.ka = best >> 1;
    c.kb = best & 1;
    const auto pick = [](bool second, const Triple& first_choice, const Triple& second_choice) {
        return Triple{second ? second_choice.x : first_choice.x, second ? second_choice.y : first_choice.y,
                      second ? second_choice.z : first_choice.z};
    };
    c.a = pick(c.ka, qa, ra);
    c.b = pick(c.kb, qb, rb);
    const double d = dot(c.a, c.b);
    c.sign = std::isnan(d) ? d : std::copysign(1.0, d);
    return c;
}

// Of (qa, qb), (qa, rb), (ra, qb), (ra, rb) with r = n x q, the pair whose
// dot product is largest in magnitude; earlier pairs win ties and NaN never
// wins (a NaN first pair counts as minus infinity).
inline RosyPair closest_rosy_pair(const Vec3& qa, const Vec3& na, const Vec3& qb,
                                  const Vec3& nb) {
    const RosyChoice c = choose_rosy_pair(load(qa), load(na), load(qb), load(nb));
    return {store(c.a), store(c.b), c.ka, c.kb, c.sign};
}

// n vertices without wishes: zero targets and zero weights.
FieldConstraints new_field_constraints(std::size_t n);

// Every vertex of a feature edge gets its own position as target (weight 1);
// one with exactly two feature neighbours f, s whose unit segment directions
// make a dot product above 0.7 also gets the unit tangent component of
// p[s] - p[f] as direction target (weight 1). Edge ends are taken in list
// order. Cost: O(vertices + edges).
FieldConstraints build_field_constraints(std::span<const Vec3> positions,
                                         std::span<const Vec3> normals,
                                         std::span<const VertexPair> feature_edges);

// The wishes of a coarse level from those of its children (the second child
// kNone when there is one): directions combined through closest_rosy_pair
// and projected into the coarse tangent plane, position targets averaged by
// weight and moved onto the coarse tangent plane; combined weights are the
// mean of the two.
FieldConstraints restrict_field_constraints(const FieldConstraints& fine,
                                            std::span<const std::array<std::uint32_t, 2>> children,
                                            std::span<const Vec3> fine_normals,
                                            std::span<const Vec3> coarse_positions,
                                            std::span<const Vec3> coarse_normals);

}  // namespace quorvel
