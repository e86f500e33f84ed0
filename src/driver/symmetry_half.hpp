// The second step of a mirror-symmetric remesh: what the inner run meshes
// (the cut's non-negative half, the caller's curves clipped to it), and its
// result's border along the plane put back onto the plane.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "driver/symmetry_cut.hpp"
#include "mesh/guides.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel {

// The part of a cut that the inner run meshes: its triangles on the
// non-negative side (not those lying in the plane), vertices in cut order.
struct CutHalf {
    TriMesh mesh;
    std::vector<GuideLine> plane_lines;          // its edges in the plane, each once
    std::vector<std::uint32_t> vertex_origin;    // cut vertex of each vertex
    std::vector<std::uint32_t> triangle_origin;  // input triangle of each triangle
};

CutHalf half_of_cut(const CutMesh& cut, SymmetryAxis axis);

// The caller's curves cut to their runs on the non-negative side, each run
// ending on the plane where the curve crosses it. A curve that stays on
// that side is kept as it is; runs of a curve that crosses are open curves
// with its flags; a curve with no run is left out.
struct HalfCurves {
    std::vector<Curve> curves;
    std::vector<std::uint32_t> origin;  // the caller's curve of each run
};

HalfCurves clip_curves_to_half(std::span<const Curve> curves, SymmetryAxis axis);

// The inner result's border along the plane put onto it: every vertex of a
// border edge of `inner` whose nearest border edge of the half is one in
// the plane (the first on equal distances) gets axis coordinate 0. A method
// that holds borders loosely leaves them a little off the plane, and they
// would not weld. Returns how far each inner vertex moved (0 for most).
std::vector<double> put_border_on_plane(PolyMesh& inner, const CutHalf& half, SymmetryAxis axis);

}  // namespace quorvel
