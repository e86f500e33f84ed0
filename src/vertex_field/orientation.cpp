/*
 * Smooths a field of unit tangent directions over a vertex hierarchy and finds the triangles it
 * turns around. The solve gives the levels random tangents, then a shared coarse-to-fine loop
 * alternates the smoothing pass with prolongation into the next finer level. Smoothing writes in
 * place, one colour at a time, so it relies on linked vertices having different colours. The
 * singularity search only reads a field.
 */
#include "vertex_field/orientation.hpp"

#include <cmath>

#include "base/angles.hpp"
#include "base/error.hpp"
#include "base/parallel.hpp"
#include "vertex_field/constraints.hpp"
#include "vertex_field/triple.hpp"

namespace quorvel {
namespace {

void check_order(const HierarchyLevel& level, std::span<const std::uint32_t> order) {
    for (const std::uint32_t c : order)
        QUORVEL_CHECK(c < level.colouring.size(), "a sweep order names colours of its level");
}

// One vertex's update: the running mean of its neighbours' closest
// representatives, then the lean towards its target. Reads the neighbours
// and writes the vertex only.
void update_orientation(HierarchyLevel& level, std::uint32_t i) {
    const Vec3* normals = level.normals.data();
    const HierarchyLink* links = level.links.data();
    Vec3* orientation = level.orientation.data();
    Triple q = load(orientation[i]);
    const Triple n = load(normals[i]);
    double sum = 0.0;
    for (std::uint32_t k = level.offsets[i]; k < level.offsets[i + 1]; ++k) {
        const std::uint32_t j = links[k].neighbour;
        const double w = links[k].weight;
        const RosyChoice pair = choose_rosy_pair(q, n, load(orientation[j]), load(normals[j]));
        // sum is the weight already merged into q. With weights 1 and 3 the first link gives 0 * a
        // plus 1 * signed b, so the old q only helps choose the representative; the second gives 1
        // * a plus 3 * signed b. As q is made unit after each link, the result depends on link
        // order.
        Triple v = sum * pair.a + (w * pair.sign) * pair.b;
        // The neighbour's vector lies in another tangent plane, so the normal part has to go
        // before the length is taken.
        v = v - dot(n, v) * n;
        const double length = norm(v);
        if (has_unit_reciprocal(length)) q = v / length;
        sum += w;
    }
    const double wd = level.constraints.direction_weights[i];
    // False for NaN as well as zero. A weight of 1 cancels the neighbours' mean, which then only
    // chooses the target's representative.
    if (wd > 0.0) {
        const RosyChoice pair =
            choose_rosy_pair(q, n, load(level.constraints.direction_targets[i]), n);
        Triple v = (1.0 - wd) * pair.a + (wd * pair.sign) * pair.b;
        v = v - dot(n, v) * n;
        const double length = norm(v);
        if (has_unit_reciprocal(length)) q = v / length;
    }
    orientation[i] = store(q);
}

void check_children(const HierarchyLevel& coarse, const HierarchyLevel& fine) {
    QUORVEL_CHECK(coarse.children.size() == coarse.size(), "a coarse level lists its children");
    for (const auto& pair : coarse.children) {
        QUORVEL_CHECK(pair[0] < fine.size(), "a child is a vertex of the finer level");
        // Only the second slot may be kNone, for a parent with a single child.
        QUORVEL_CHECK(pair[1] == kNone || pair[1] < fine.size(),
                      "a child is a vertex of the finer level");
    }
}

}  // namespace

void solve_orientation_field(std::vector<HierarchyLevel>& levels, std::uint64_t sweeps,
                             SplitMix64& rng) {
    for (HierarchyLevel& level : levels) {
        const std::size_t n = std::min(level.orientation.size(), level.normals.size());
        for (std::size_t i = 0; i < n; ++i) {
            // Draws follow vertex order on one thread; a parallel loop would tie the field to
            // scheduling.
            const double theta = kTwoPi * next_f64(rng);
            const auto [u, v] = tangent_basis(level.normals[i]);
            level.orientation[i] = std::cos(theta) * u + std::sin(theta) * v;
        }
    }
    // A finer level's random tangent survives prolongation where the parent's vector has no usable
    // projection.
    solve_orientation_coarse_to_fine(levels, rng, sweeps);
}

void smooth_orientation(HierarchyLevel& level, std::uint64_t sweeps,
                        std::span<const std::uint32_t> order) {
    if (sweeps == 0 || order.empty()) return;
    check_hierarchy_level(level);
    check_order(level, order);
    for (std::uint64_t pass = 0; pass < sweeps; ++pass) {
        for (const std::uint32_t c : order) {
            const std::span<const std::uint32_t> members = level.colouring.colour(c);
            parallel_for(members.size(), kSweepGrain,
                         [&](std::size_t k) { update_orientation(level, members[k]); });
        }
    }
}

void prolong_orientation(const HierarchyLevel& coarse, HierarchyLevel& fine) {
    check_children(coarse, fine);
    QUORVEL_CHECK(fine.orientation.size() == fine.size() && fine.normals.size() == fine.size(),
                  "every per-vertex list of a hierarchy level has one entry per vertex");
    for (std::size_t i = 0; i < coarse.size(); ++i) {
        const Vec3& q = at(coarse.orientation, i);
        for (const std::uint32_t c : coarse.children[i]) {
            if (c == kNone) continue;
            const Vec3& n = fine.normals[c];
            // With n = (0, 0, 1) and q = (0.6, 0, 0.8), v is (0.6, 0, 0) and the child gets (1, 0,
            // 0). A q parallel to n leaves no length to divide by.
            const Vec3 v = q - n * n.dot(q);
            const double length = v.norm();
            if (has_unit_reciprocal(length)) fine.orientation[c] = v / length;
        }
    }
}

std::vector<SingularTriangle> orientation_singularities(std::span<const Tri> triangles,
                                                        std::span<const Vec3> normals,
                                                        std::span<const Vec3> orientation) {
    // The turn of each triangle on the pool, then the singular ones in order.
    const std::vector<std::int8_t> turns = parallel_map(triangles.size(), [&](std::size_t t) {
        int index = 0;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = triangles[t][k], b = triangles[t][(k + 1) % 3];
            const RosyPair pair = closest_rosy_pair(at(orientation, a), at(normals, a),
                                                    at(orientation, b), at(normals, b));
            // Each edge adds its mismatch in quarter turns, an opposed pair counting two more. The
            // edges must run the same way round, since reversing one changes the sign of its
            // difference.
            index += pair.kb - pair.ka + (pair.a.dot(pair.b) < 0.0 ? 2 : 0);
        }
        // The sum can be negative: take the remainder in 0 .. 3.
        return static_cast<std::int8_t>(((index % 4) + 4) % 4);
    });
    std::vector<SingularTriangle> out;
    for (std::uint32_t t = 0; t < turns.size(); ++t) {
        if (turns[t] == 1) out.push_back({t, 1});
        // Three quarter turns equal minus one modulo 4: an edge sum of -1 becomes 3 and is
        // reported as -1. Remainders 0 and 2 give no entry.
        if (turns[t] == 3) out.push_back({t, -1});
    }
    return out;
}

}  // namespace quorvel
