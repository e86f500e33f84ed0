// The cross field of a work mesh in discrete form: one cross angle per
// triangle (in the triangle's frame, reduced to [-pi/4, pi/4]), one matching
// per half-edge (how many quarter turns the transported cross differs from
// the cross across, reduced to {-1, 0, 1, 2}) and one singularity index per
// vertex (quarter turns; +1 becomes a valence-3 pole, -1 a valence-5 pole).
// Made by the cross-field stage, replaced by the singularity stages, read by
// the parametrization and the layout.
//
// The matching is meant against the connection transport + shift of the
// Frames it was built with; the index counts the transport only, so a shift
// imposes indices. Border vertices always have index 0. On a closed mesh the
// indices add up to 4 times the Euler characteristic.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "crossfield/frames.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel {

struct CrossField {
    std::vector<double> angle;           // per triangle, radians
    std::vector<std::int32_t> matching;  // per half-edge, in {-1, 0, 1, 2}; 0 at a border
    std::vector<std::int8_t> index;      // per vertex, quarter turns; 0 at a border
};

// Reduces every angle by whole quarter turns (k = round(angle / (pi/2)),
// half away from zero), then takes each interior half-edge's quarter turns
// v either from the reduced angles and the connection (no jumps) or from
// the jumps, which refer to the unreduced angles: v = k[t] + jumps[h] - k[g].
// The index of an interior vertex is round((defect + sum of v pi/2 +
// transport over its outgoing half-edges) / (pi/2)), kept in 8 bits.
// `angles` has one entry per triangle; `jumps` is empty or has one per
// half-edge (other lengths are internal faults). Nothing fails. O(mesh).
CrossField build_cross_field(const TriMesh& mesh, const Frames& frames, std::vector<double> angles,
                             std::span<const std::int32_t> jumps = {});

}  // namespace quorvel
