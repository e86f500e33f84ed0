// Acute-corner locks: where two consecutive hard edges meet at an interior
// vertex and exactly one of them is a plain line edge (a drawn curve's line
// edge that is not an angle edge), the sector of triangles between them, if
// no wider than a half turn, must see the cross field turn by a quarter
// turn, or the layout cannot follow the curve into the corner. Sectors the
// field crosses without a quarter turn are counted, and one interior edge
// per such sector (the one nearest its middle whose far vertex touches no
// hard edge) gets a forced quarter turn; the whole angle field is then
// re-solved once with those jumps held.
// Input: a WorkSurface with its hard, line and angle edge lists and the
// CrossField of its frames. Border vertices and vertices of more than 64
// outgoing half-edges are skipped. Sequential; O(mesh) plus one solve.
#pragma once

#include <cstdint>

#include "base/error.hpp"
#include "base/vec3.hpp"
#include "crossfield/cross_field.hpp"
#include "crossfield/frames.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvel {

struct LockedCrossField {
    CrossField field;                // changed, or a copy of the input
    std::uint64_t without_turn = 0;  // sectors found without a quarter turn
    std::uint64_t given_turn = 0;    // of those, sectors given one; <= without_turn
    std::uint64_t unconverged_solves = 0;  // solves of the re-solve that stopped short
};

// How many quarter turns the direction from `centre` to vertex v lies from
// the cross field's reference direction in triangle t, rounded half away
// from zero (NaN gives 0).
std::int32_t quarter_turn_at(const Frames& frames, const WorkSurface& surface, const Vec3& centre,
                             const CrossField& field, std::uint32_t t, std::uint32_t v);

// Errors of prepare_frames are passed on; nothing else fails. Without curve
// segments or hard edges the field comes back unchanged with counts 0.
Result<LockedCrossField> lock_acute_corners(const WorkSurface& surface, const CrossField& field,
                                            double alignment);

}  // namespace quorvel
