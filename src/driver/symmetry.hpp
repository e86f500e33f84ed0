// Mirror symmetry across the plane through the origin normal to one axis
// (x = 0, y = 0 or z = 0). The input must already match its mirror image
// within a tolerance. It is split along the plane so that it has edges lying
// in the plane; its non-negative half is remeshed once without symmetry,
// for half the quads, its border along the plane held as a border; then the
// result's border along the plane is put onto it, an inner edge that would
// be its own image is split off the plane, and the result is mirrored and
// welded to its image. So a symmetric run costs about half a plain run plus
// the check. The result is exactly symmetric (an image position is the kept
// one with the axis coordinate negated, bit for bit), and its side lists
// are mirrored with it.
//
// Instant meshes holds no border (it caps one its field does not follow), so
// for it the whole split input is remeshed with the plane edges as lines,
// and the weld keeps the result's half on the non-negative side, its ragged
// seam snapped onto the plane. The check's nearest-point queries run on the
// pool; everything else here is sequential and linear in the mesh size.
//
// The steps live apart: symmetry_cut (the check and the cut), symmetry_half
// (what the inner run meshes), symmetry_seam (the kept half and its seam
// rules) and symmetry_weld (the weld and the side lists).
#pragma once

#include "base/error.hpp"
#include "driver/symmetry_cut.hpp"
#include "driver/symmetry_half.hpp"
#include "driver/symmetry_seam.hpp"
#include "driver/symmetry_weld.hpp"
#include "mesh/guides.hpp"
#include "mesh/tri_mesh.hpp"
#include "run/recorder.hpp"
#include "run/remesh_output.hpp"
#include "run/settings.hpp"

namespace quorvel {

// The symmetric remesh of a validated mesh: the check (tolerance 0.02), the
// cut, then a plain run of the method (`plain_run`). It meshes the cut's
// half for half the quad count (and half `most_quads`), with the caller's
// curves clipped to the half and the caller's lines and poles on its side;
// for instant meshes it meshes the whole cut with the caller's guides and
// the plane edges added to the lines and given as mirror lines. Then the
// half's border is put onto the plane and the result welded. Curve and pole
// indices of the output (and of a LockedCurves error) are the caller's. The
// side lists and face groups are mapped onto the welded mesh, creases
// normalised, the poles on the kept side moved onto the input triangles
// their triangles come from and followed by their images (which answer no
// caller's pole), and `off_the_plane` counts the kept vertices moved onto
// the plane from farther than 0.6 * diagonal / sqrt(faces). The other
// fields of the inner output pass unchanged, but for `quads_wanted`, which
// a half's run reports doubled, for the whole. Errors of the check and of the
// inner run come back as they are.
Result<RemeshOutput> remesh_symmetric(const Settings& settings, const TriMesh& mesh,
                                      const Guides& guides, SymmetryAxis axis, Recorder& recorder);

}  // namespace quorvel
