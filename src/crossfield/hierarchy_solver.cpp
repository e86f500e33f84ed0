/*
 * Smooths one direction per vertex over a coarsened hierarchy, then merges the three corner
 * directions of each triangle into one angle. The frames serve twice: their topology gives the
 * vertex adjacency, and their tangents and bitangents give the axes the angles are measured in.
 * The seed enters through a generator made afresh for each call, so no random state is carried
 * between calls.
 */
#include "crossfield/hierarchy_solver.hpp"

#include <cmath>

#include "base/random.hpp"
#include "crossfield/cross_field.hpp"
#include "vertex_field/constraints.hpp"
#include "vertex_field/hierarchy.hpp"
#include "vertex_field/orientation.hpp"

namespace quorvel {

Result<CrossFieldOutcome> HierarchyCrossFieldSolver::solve(const WorkSurface& surface,
                                                           const CrossFieldInput& input) const {
    auto field = solve_hierarchy_field(*this, surface, input);
    if (!field) return field.error();
    CrossFieldOutcome outcome;
    outcome.field = std::move(*field);
    return outcome;
}

Result<CrossField> solve_hierarchy_field(const HierarchyCrossFieldSolver& self,
                                         const WorkSurface& surface, const CrossFieldInput& input) {
    // Plain frames with zero shift, so size scales and poles do not bend this field.
    auto frames = build_work_frames(surface.mesh);
    if (!frames) return frames.error();
    FieldConstraints constraints = build_field_constraints(
        surface.mesh.positions, surface.vertex_normals, surface.hard_edges);
    // Level 0 has to keep the mesh's vertex numbering, because its orientations and normals are
    // read back below by triangle corner.
    HierarchyLevel level0 = new_hierarchy_level(
        surface.mesh.positions, surface.vertex_normals, surface.vertex_areas,
        build_adjacency(frames->topology.neighbours), std::move(constraints));
    std::vector<HierarchyLevel> levels = build_hierarchy(std::move(level0));
    SplitMix64 rng{input.seed};
    solve_orientation_field(levels, self.sweeps, rng);
    std::vector<double> angles = face_angles_from_directions(
        surface.mesh, levels[0].orientation, levels[0].normals, *frames);
    return build_cross_field(surface.mesh, *frames, std::move(angles));
}

std::vector<double> face_angles_from_directions(const TriMesh& mesh,
                                                std::span<const Vec3> directions,
                                                std::span<const Vec3> normals,
                                                const Frames& frames) {
    std::vector<double> angles(mesh.triangles.size(), 0.0);
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        const Tri& tri = mesh.triangles[t];
        const Vec3& d0 = at(directions, tri[0]);
        const Vec3& n0 = at(normals, tri[0]);
        // Corners 1 and 2 are both matched to corner 0, not to the running sum. About one common
        // normal, directions at 0, 92 and 178 degrees enter as 0, 2 and -2 and average to 0;
        // unmatched, the first and last would nearly cancel.
        Vec3 s = d0;
        for (int k = 1; k < 3; ++k) {
            // The member of corner k's cross that matches corner 0's, with
            // its sign, whichever member of corner 0's cross was chosen.
            const RosyPair pair = closest_rosy_pair(d0, n0, at(directions, tri[k]),
                                                    at(normals, tri[k]));
            s += pair.sign * pair.b;
        }
        if ((s.x() == 0.0 && s.y() == 0.0 && s.z() == 0.0) || at(frames.area, t) == 0.0) continue;
        // The part of the sum along the triangle normal drops out here, and atan2 ignores length,
        // so the sum needs no normalising.
        angles[t] = std::atan2(s.dot(at(frames.bitangent, t)), s.dot(at(frames.tangent, t)));
    }
    return angles;
}

}  // namespace quorvel
