// Curve imprinting: lays the caller's drawn curves onto the editable work
// mesh as chains of hard edges, so that the cross field can follow them and
// the result keeps edges along them. A curve is not inserted point by
// point: it is resampled onto the input surface, cut into short straight
// segments, and each segment spans a ribbon (the plane through it that
// holds the surface normal). Where a mesh edge crosses a ribbon, a nearby
// vertex is moved onto the crossing or the edge is split there; the
// vertices so placed are sorted along the curve and joined by hard edges,
// through short mesh paths where they are not neighbours.
//
// Input: a manifold DynamicMesh (the pipeline's, after decimation and a
// first split to the base length), the Bvh and unit normals of the cleaned
// input's triangles, and the curves. Curve points need not be finite or
// near the surface: points that are not finite are ignored, the rest are
// projected onto the input. Guarantees: the mesh stays manifold (every move
// is tested, splits keep hard halves hard), every inserted hard pair is an
// edge of the mesh, and the result does not depend on any hash table's
// order. Everything runs on the caller's thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/guides.hpp"
#include "preprocess/dynamic_mesh.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

// What imprinting handed on to the rest of the pipeline.
struct CurveImprint {
    // Every segment of every imprinted curve as (start, end), curve by curve
    // in curve order.
    std::vector<std::array<Vec3, 2>> curve_segments;
    std::vector<std::uint8_t>
        segment_guide_edges;                    // per segment: 1 when its curve makes guide edges
    std::vector<std::uint32_t> segment_curves;  // per segment: index of its curve
    // Links between consecutive placed vertices of a curve that no chain of
    // mesh edges could make, over all curves.
    std::uint64_t curve_gaps = 0;
    // Indices of the curves that gave no segment at all (fewer than two
    // usable points, nothing projected, or no segment with a ribbon), in
    // curve order: nothing of them is on the mesh.
    std::vector<std::uint32_t> skipped_curves;
};

// One curve sample on the input surface.
struct CurveSample {
    Vec3 point = Vec3::Zero();
    Vec3 normal = Vec3::Zero();  // unit normal of the input triangle it lies on
};

// The working form of one straight piece of a curve.
struct CurveSegment {
    Vec3 start = Vec3::Zero();
    Vec3 tangent = Vec3::Zero();  // unit, along the curve
    Vec3 side = Vec3::Zero();     // unit, across the curve in the surface
    Vec3 normal = Vec3::Zero();   // unit surface normal
    double length = 0.0;
};

// The segment from p to q: tangent unit(q - p), normal unit(n_p + n_q),
// side unit(tangent x normal). Absent when the length is not above
// 1e-9 * mean_edge or the side has no length (a segment along its own
// normal has no ribbon).
std::optional<CurveSegment> segment_frame(const CurveSample& p, const CurveSample& q,
                                          double mean_edge);

// segment_frame over every pair of consecutive samples, the absent ones left out.
std::vector<CurveSegment> make_curve_segments(std::span<const CurveSample> samples,
                                              double mean_edge);

// Lays every curve of two or more points onto the mesh, one after another
// on the mesh as the earlier ones left it. `input_normals` holds the unit
// normal of every triangle of `input_bvh`. Moves vertices, splits edges,
// inserts hard pairs and reclassifies the corners of the vertices it
// touched; a vertex in the middle of a chain is never a corner, one where
// three or more hard edges meet stays one. Never fails.
// Cost: about O(curve length / mean edge * vertices per grid cell) plus the
// mean edge over the mesh; no pass over all vertices per curve.
CurveImprint imprint_curves(DynamicMesh& mesh, const Bvh& input_bvh,
                            std::span<const Vec3> input_normals, std::span<const Curve> curves);

}  // namespace quorvel
