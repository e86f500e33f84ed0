// Quadric error decimation (Garland and Heckbert, "Surface simplification
// using quadric error metrics", 1997): brings an editable mesh down to a
// number of live triangles by edge collapses in the order of least quadric
// error, so that isotropic remeshing starts near its budget from a mesh that
// still follows the input's shape and hard edges.
//
// Input: a DynamicMesh, usually fresh from build_dynamic_mesh. Guarantees:
// every collapse passed `can_collapse`; vertices on hard edges keep their
// positions, two different hard chains are never joined, and planes through
// hard edges weigh 1000 times the triangle area. Deterministic: the first
// candidates are costed on the worker pool, the collapses run on the
// caller's thread and pop by cost, then removed index, then survivor index,
// whatever the number of workers. Stops early, above the target, when no
// candidate is left.
// Cost: about E log V for E edges and V vertices (candidates wait in groups
// by removed vertex, stale ones found by stamps; the groups are ranked).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/vec3.hpp"
#include "preprocess/dynamic_mesh.hpp"

namespace quorvel {

// The symmetric 4x4 matrix [A g; g^T k] of a weighted sum of squared
// distances to planes, in the order xx, xy, xz, yy, yz, zz, xw, yw, zw, ww.
struct Quadric {
    std::array<double, 10> values{};

    // The plane m.x + d = 0 (m unit) with weight w.
    void add_plane(const Vec3& m, double d, double w);
    Quadric& operator+=(const Quadric& other);
    // x^T A x + 2 g.x + k.
    double error(const Vec3& x) const;
};

struct CollapseCandidate {
    double cost = 0.0;                  // quadric error at `position`, >= 0
    Vec3 position = Vec3::Zero();       // where the survivor goes
    std::uint32_t removed_stamp = 0;    // stamps of both ends when this was made
    std::uint32_t survivor_stamp = 0;
    std::uint32_t removed = kNone;
    std::uint32_t survivor = kNone;
};

// Per vertex: the area-weighted planes of its live triangles, plus, when the
// mesh has hard edges, the planes through each hard side at right angles to
// its triangle, weighted 1000 times the area. Degenerate triangles add nothing.
std::vector<Quadric> initial_quadrics(const DynamicMesh& mesh);

// The candidate for the edge (b, c), or none when b and c lie on two
// different hard chains. A free end is removed into an end on a hard edge
// at that end's position; along a hard edge the end without a corner flag
// goes; otherwise b is removed into c at the best of the minimiser, P_b,
// P_c and the midpoint.
std::optional<CollapseCandidate> collapse_cost(const DynamicMesh& mesh,
                                               std::span<const Quadric> quadrics,
                                               std::span<const std::uint32_t> stamps,
                                               std::uint32_t b, std::uint32_t c);

// Collapses until at most `target` live triangles remain or nothing more
// can be collapsed; a mesh already at or below the target is untouched.
void decimate_to_count(DynamicMesh& mesh, std::uint64_t target);

// The decimations of one mesh to several targets, as decimate_to_count on
// a copy of it would make each of them: the collapses on the way down to
// the lowest target asked so far are kept, so a target on the way is the
// start mesh with the first of them made again, without tests or heap, and
// a lower one goes on from where the last call stopped.
class DecimationSequence {
public:
    explicit DecimationSequence(DynamicMesh start);
    // The start as `make_start` gives it (the same mesh on every call). The
    // first decimation takes that mesh over instead of a copy of it; a
    // later target on the way down makes it again.
    explicit DecimationSequence(std::function<DynamicMesh()> make_start);
    ~DecimationSequence();
    DecimationSequence(const DecimationSequence&) = delete;
    DecimationSequence& operator=(const DecimationSequence&) = delete;

    // decimate_to_count(copy of the start, target).
    DynamicMesh at(std::uint64_t target);

private:
    struct Collapse {
        std::uint32_t v;
        std::uint32_t t;
        Vec3 position;
        std::uint64_t left;  // live triangles after it
    };
    struct State;

    // A copy of the start, or the start itself when the decimation no
    // longer needs it.
    DynamicMesh start_copy() const;
    DynamicMesh take_start();

    std::function<DynamicMesh()> make_start_;  // empty: start_ is always held
    std::optional<DynamicMesh> start_;         // until the first decimation takes it
    std::uint64_t start_triangles_ = 0;
    std::vector<Collapse> log_;
    std::unique_ptr<State> state_;  // made on the first target below the start
};

}  // namespace quorvel
