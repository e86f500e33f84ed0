/*
 * Turns feature edges into per-vertex wishes on the finest mesh, and condenses the wishes of one
 * level onto the next coarser one. Both steps start from new_field_constraints, where no vertex
 * wishes anything, and write a target together with its weight, so the entries they leave alone
 * read as no wish. Direction and position wishes are decided separately: a vertex may have the
 * second without the first.
 */
#include "vertex_field/constraints.hpp"

#include "base/error.hpp"
#include "base/parallel.hpp"

namespace quorvel {

FieldConstraints new_field_constraints(std::size_t n) {
    FieldConstraints c;
    c.direction_targets.assign(n, Vec3::Zero());
    c.direction_weights.assign(n, 0.0);
    c.position_targets.assign(n, Vec3::Zero());
    c.position_weights.assign(n, 0.0);
    return c;
}

FieldConstraints build_field_constraints(std::span<const Vec3> positions,
                                         std::span<const Vec3> normals,
                                         std::span<const VertexPair> feature_edges) {
    const std::size_t n = positions.size();
    FieldConstraints c = new_field_constraints(n);
    // Only the first two feature neighbours and their count matter, so flat
    // per-vertex slots stand in for a list per vertex.
    std::vector<std::uint32_t> count(n, 0);
    std::vector<std::array<std::uint32_t, 2>> first_two(n, {kNone, kNone});
    const auto add = [&](std::uint32_t v, std::uint32_t neighbour) {
        std::uint32_t& k = at(count, v);
        if (k < 2) first_two[v][k] = neighbour;
        if (k < 3) ++k;  // 3 stands for "three or more"
    };
    for (const auto& [a, b] : feature_edges) {
        // Entered from both ends, so list order decides which neighbour comes first and hence the
        // sign of the direction. An edge listed twice fills both slots with one neighbour; the
        // difference is then zero and no direction results.
        add(a, b);
        add(b, a);
    }
    for (std::uint32_t v = 0; v < n; ++v) {
        if (count[v] == 0) continue;
        c.position_targets[v] = positions[v];
        c.position_weights[v] = 1.0;
        if (count[v] != 2) continue;
        const Vec3& pf = at(positions, first_two[v][0]);
        const Vec3& ps = at(positions, first_two[v][1]);
        const Vec3& nv = at(normals, v);
        const Vec3 d = ps - pf;
        const Vec3 t = unit_or_zero(d - nv * nv.dot(d));
        const Vec3 e1 = unit_or_zero(positions[v] - pf);
        const Vec3 e2 = unit_or_zero(ps - positions[v]);
        // 0.7 is the cosine of about 45.6 degrees: a 30-degree bend gives 0.87 and counts as
        // straight, a 60-degree bend gives 0.5 and keeps the position wish only.
        if (e1.dot(e2) > 0.7 && t != Vec3::Zero()) {
            c.direction_targets[v] = t;
            c.direction_weights[v] = 1.0;
        }
    }
    return c;
}

FieldConstraints restrict_field_constraints(const FieldConstraints& fine,
                                            std::span<const std::array<std::uint32_t, 2>> children,
                                            std::span<const Vec3> fine_normals,
                                            std::span<const Vec3> coarse_positions,
                                            std::span<const Vec3> coarse_normals) {
    const std::size_t n = children.size();
    QUORVEL_CHECK(coarse_positions.size() == n && coarse_normals.size() == n,
                  "a coarse level has one position and one normal per vertex");
    FieldConstraints out = new_field_constraints(n);
    const auto& wd = fine.direction_weights;
    const auto& wp = fine.position_weights;
    const auto& D = fine.direction_targets;
    const auto& T = fine.position_targets;
    // Each coarse vertex from its own children only, so in parallel.
    parallel_for(n, 512, [&](std::size_t b) {
        const std::uint32_t c = children[b][0];
        const std::uint32_t j = children[b][1];
        const bool has_j = j != kNone;
        const Vec3& nb = coarse_normals[b];

        Vec3 target;
        double weight;
        if (!has_j || at(wd, j) <= 0.0) {
            target = at(D, c) * at(wd, c);
            weight = wd[c];
        } else if (at(wd, c) > 0.0) {
            // Directions that are equal up to quarter turns must be aligned before they are added;
            // without pair.sign, x and -x would cancel to zero instead of giving x.
            const RosyPair pair = closest_rosy_pair(D[c], at(fine_normals, c), D[j],
                                                    at(fine_normals, j));
            target = wd[c] * pair.a + pair.sign * wd[j] * pair.b;
            weight = (wd[c] + wd[j]) * 0.5;
        } else {
            target = D[j];
            weight = wd[j];
        }
        target = unit_or_zero(target - nb * nb.dot(target));
        // A direction along the coarse normal projects to zero; the weight then stays zero too, so
        // no weight is left without a target.
        if (weight > 0.0 && target != Vec3::Zero()) {
            out.direction_targets[b] = target;
            out.direction_weights[b] = weight;
        }

        Vec3 tp = at(T, c);
        double w = at(wp, c);
        if (has_j && at(wp, j) > 0.0) {
            if (w > 0.0) {
                tp = (T[c] * wp[c] + T[j] * wp[j]) / (wp[c] + wp[j]);
                // Two weights of 1 average to 1 again, and a child without a wish does not dilute
                // the other's.
                w = (wp[c] + wp[j]) * 0.5;
            } else {
                tp = T[j];
                w = wp[j];
            }
        }
        if (w > 0.0) {
            // Removes the offset from the coarse position along nb, which puts the target on the
            // plane through that position.
            out.position_targets[b] = tp - nb * (tp - coarse_positions[b]).dot(nb);
            out.position_weights[b] = w;
        }
    });
    return out;
}

}  // namespace quorvel
