// The alternative cross-field solver: the orientation field of the vertex
// hierarchy (smoothed coarse to fine, leaning towards hard-edge directions)
// turned into one cross angle per triangle. Cheaper than the power solver
// and seeded, so the same seed gives the same field.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/vec3.hpp"
#include "crossfield/frames.hpp"
#include "crossfield/solver.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel {

class HierarchyCrossFieldSolver final : public CrossFieldSolver {
public:
    std::uint64_t sweeps = 6;  // smoothing sweeps per hierarchy level

    CrossFieldSolverKind kind() const override { return CrossFieldSolverKind::Hierarchy; }
    // Fails only where the frames cannot be built; runs no linear solve.
    Result<CrossFieldOutcome> solve(const WorkSurface& surface,
                                    const CrossFieldInput& input) const override;
};

Result<CrossField> solve_hierarchy_field(const HierarchyCrossFieldSolver& self,
                                         const WorkSurface& surface, const CrossFieldInput& input);

// Per triangle, the angle in its frame of the cross of its corner
// directions (unit tangents with their unit normals); not reduced. 0 for a
// triangle without area or whose matched directions cancel.
std::vector<double> face_angles_from_directions(const TriMesh& mesh,
                                                std::span<const Vec3> directions,
                                                std::span<const Vec3> normals,
                                                const Frames& frames);

}  // namespace quorvel
