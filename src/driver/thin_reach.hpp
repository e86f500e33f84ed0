// Whether the quads asked for can reach along every closed piece. A closed
// piece whose area, spread over its bounding-box diagonal, is narrower on
// average than one edge of the asked size cannot be covered by quads of
// that size even in a single row: a vertex thrown far off (a spike, as a
// corrupt file or a scan gives them) makes such a needle, and the quad
// methods would fill their work mesh to its limit along it and run for
// minutes. Asked at enough quads for that row, such a needle is still
// thinner than half an edge and, at a few hundred times the model's size,
// too long to go round (at least four quads round, or the quads asked
// round a thin part) with a quarter of the piece's quads or with those its
// own area holds, whichever are more: quads that follow it are far under
// the asked size, and the methods lose it or tear, after seconds or
// minutes. Thin sheets (ribbons) hold those quads in their own area. Tubes
// that the thickness sees (a thin part all along, which the pieces driver
// gives the quads its girth needs) are left alone, and so are thin parts
// no longer than a few times the side of a square of the piece's area
// (limbs, bones, fins). Input: a validated TriMesh; pieces are taken
// after welding.
#pragma once

#include "base/error.hpp"
#include "mesh/tri_mesh.hpp"
#include "run/settings.hpp"

namespace quorvel {

// Nothing, or InvalidMesh naming the piece's reach and its area in quads of
// the asked size. Only the quad methods are checked: the triangles method
// meshes a needle along its length. A size target that fails its own
// checks passes here (each method words that refusal). Cost: linear in the
// mesh size, plus ray casts from at most 2000 vertices and 4000 points of
// a narrow piece.
Status check_thin_reach(const TriMesh& mesh, const Settings& settings);

}  // namespace quorvel
