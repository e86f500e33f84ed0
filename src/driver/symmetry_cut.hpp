// The first step of a mirror-symmetric remesh: the check that the input
// matches its mirror image, and the cut of the input along the plane so that
// it has edges lying in the plane. Also the few rules every step shares: the
// axis, the mirror image, and the plane edges as lines.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "mesh/guides.hpp"
#include "mesh/tri_mesh.hpp"
#include "run/settings.hpp"

namespace quorvel {

// The share of the bounding-box diagonal by which the input may differ from
// its mirror image.
inline constexpr double kMirrorTolerance = 0.02;
// Vertices this close to the plane, as a share of the diagonal, are put on it.
inline constexpr double kMirrorSnap = 1e-6;

// "x", "y" or "z".
std::string_view axis_letter(SymmetryAxis axis);

// The coordinate the plane is normal to: 0, 1 or 2.
inline int mirror_axis(SymmetryAxis axis) { return static_cast<int>(axis); }

// The mirror image; 0 - x rather than -x, so a point on the plane is its
// own image bit for bit (no -0 beside a +0).
inline Vec3 mirror_image(Vec3 p, int axis) {
    p[axis] = 0.0 - p[axis];
    return p;
}

// Plane edges, (smaller, larger) pairs, as lines from the smaller to the
// larger end: sorted by (larger, smaller), each once.
std::vector<GuideLine> plane_lines_of(std::vector<EdgeKey> edges,
                                      const std::vector<Vec3>& positions);

// A vertex made by splitting an input edge: it lies at a + t * (b - a).
struct PlaneSplit {
    std::uint32_t a = 0;  // input vertex, the edge's end as first met
    std::uint32_t b = 0;  // input vertex, the other end
    double t = 0.0;       // in (0, 1)

    bool operator==(const PlaneSplit&) const = default;
};

struct CutMesh {
    TriMesh mesh;                           // the input split along the plane
    std::vector<GuideLine> plane_lines;     // one per edge of `mesh` lying in the plane
    std::vector<PlaneSplit> splits;         // vertex nv + i of `mesh` is splits[i]
    std::vector<std::uint32_t> triangle_map;  // input triangle of each triangle of `mesh`
};

// InvalidParameters unless the mesh has vertices on both sides of the plane
// and every sample's mirror image lies within tolerance * diagonal of the
// mesh (a NaN distance passes).
Status check_mirror_symmetry(const TriMesh& mesh, SymmetryAxis axis, double tolerance);

// The largest distance from the mirror image of a sample (every vertex, then
// every triangle's centroid and edge midpoints) to the mesh; +infinity when
// a query finds nothing, NaN distances skipped. Queries run on the pool; the
// largest is taken in sample order, so any worker count gives one answer.
double largest_mirror_distance(const TriMesh& mesh, SymmetryAxis axis);

// Splits every triangle that crosses the plane: vertices within `snap` of
// it are put on it and split nothing; a crossing edge gets one vertex on the
// plane, shared by both its triangles. A crossing triangle with a corner on
// the plane becomes two triangles, one without becomes three. Orientation
// is kept and triangles on both sides stay.
CutMesh cut_at_mirror_plane(const TriMesh& mesh, SymmetryAxis axis, double snap);

// The input's weights followed by one per split vertex, interpolated.
std::vector<double> cut_weights(const CutMesh& cut, std::span<const double> weights);
// The group of every cut triangle's input triangle.
std::vector<std::uint32_t> cut_groups(const CutMesh& cut, std::span<const std::uint32_t> groups);

}  // namespace quorvel
