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
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/flat_hash_map.hpp"
#include "mesh/guides.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"
#include "run/recorder.hpp"
#include "run/remesh_output.hpp"
#include "run/settings.hpp"

namespace quorvel {

// The share of the bounding-box diagonal by which the input may differ from
// its mirror image.
inline constexpr double kMirrorTolerance = 0.02;
// Vertices this close to the plane, as a share of the diagonal, are put on it.
inline constexpr double kMirrorSnap = 1e-6;

// "x", "y" or "z".
std::string_view axis_letter(SymmetryAxis axis);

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

using EdgeSet = FlatHashMap<EdgeKey, char, ArrayHash<std::uint32_t, 2>>;

// A kept edge split by a vertex off the plane: from `a` through `mid` to `b`.
struct PlaneEdgeSplit {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint32_t mid = 0;

    bool operator==(const PlaneEdgeSplit&) const = default;
};

// The part of an inner result kept on the non-negative side.
struct MirrorHalf {
    PolyMesh mesh;
    std::vector<std::uint32_t> vertex_map;    // per inner vertex: its kept index, or kNone
    std::vector<std::uint32_t> face_sources;  // per kept face: the inner face it is
    std::vector<double> moves;                // per kept vertex: distance moved onto the plane
    std::vector<PlaneEdgeSplit> splits;       // edges split off the plane, in edge order
};

struct MirrorWeld {
    PolyMesh mesh;                           // the welded symmetric mesh
    std::vector<std::uint32_t> vertex_map;   // per inner vertex: its kept index, or kNone
    std::vector<std::uint32_t> mirror_map;   // per kept vertex: its image (itself on the seam)
    std::vector<std::uint32_t> face_map;     // per welded face: the inner face it comes from
    std::vector<double> moves;               // per kept vertex: distance moved onto the plane
    EdgeSet edges;                           // undirected edges of `mesh`, (smaller, larger)
    FlatHashMap<EdgeKey, std::uint32_t, ArrayHash<std::uint32_t, 2>> split_mids;  // kept edge -> mid
};

// The symmetric remesh of a validated mesh: the check (tolerance 0.02), the
// cut, then the inner `remesh` with symmetry absent. It meshes the cut's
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

// The inner result's border along the plane put onto it: every vertex of a
// border edge of `inner` whose nearest border edge of the half is one in
// the plane (the first on equal distances) gets axis coordinate 0. A method
// that holds borders loosely leaves them a little off the plane, and they
// would not weld. Returns how far each inner vertex moved (0 for most).
std::vector<double> put_border_on_plane(PolyMesh& inner, const CutHalf& half, SymmetryAxis axis);

// Where the vertex splitting a plane edge from a to b goes, strictly on the
// non-negative side; nothing leaves it to the rule below.
using PlaneEdgeLift = std::function<std::optional<Vec3>(const Vec3& a, const Vec3& b)>;

// Faces whose corners' mean axis coordinate is >= 0, renumbered; kept
// vertices shared with a dropped face or on the negative side are put on
// the plane. An edge of two faces with both ends on the seam (see
// `weld_mirror_halves`) would be its own image and carry four faces, and a
// face of such edges alone would lie in the plane, go, and pinch the border
// loops it joins; so each such edge is split by a vertex off the plane:
// where `lift` says, else above the edge's middle by a quarter of its
// length, at most half the height of its faces' lowest corner off the
// plane. A triangle becomes a fan round its first new vertex; a quad split
// on one side becomes a quad and a triangle, on two opposite sides two
// quads; a larger face takes the new corners. Faces added follow the
// others. Then faces lying in the plane are dropped, and vertices only they
// used are not kept.
MirrorHalf keep_mirror_half(const PolyMesh& mesh, SymmetryAxis axis, double snap,
                            const PlaneEdgeLift& lift = {});

// The half and its image, joined at the seam vertices (on an edge of one
// face and within `snap` of the plane). Image faces follow the half's faces
// in their order, corners reversed so both halves face the same way.
MirrorWeld weld_mirror_halves(MirrorHalf half, SymmetryAxis axis, double snap);

MirrorWeld mirror_and_weld(const PolyMesh& inner, SymmetryAxis axis, double snap,
                           const PlaneEdgeLift& lift = {});

// Inner vertex pairs mapped onto the welded mesh: each pair that is a kept
// edge, then its image, every undirected edge once over the whole list (an
// edge in the plane is its own image). A split edge gives its two halves,
// then their images. Pairs through a dropped vertex go.
std::vector<VertexPair> mirror_edge_pairs(const MirrorWeld& weld,
                                          std::span<const VertexPair> pairs);
// The same rule, the curve index carried along.
std::vector<CurveEdge> mirror_curve_edges(const MirrorWeld& weld,
                                          std::span<const CurveEdge> edges);
// The same rule, the weight carried along; the pairs come out in the order
// of the rule, not yet in the (a < b, sorted) form of a result's creases.
std::vector<Crease> mirror_creases(const MirrorWeld& weld, std::span<const Crease> creases);

}  // namespace quorvel
