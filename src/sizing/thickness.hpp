// Thickness of a solid, measured by rays shot inwards from its surface:
// per vertex how deep the solid is below it, how wide its cross-section is
// at half that depth, and the girth of an elliptic cross-section with those
// two diameters. Thin parts (fingers, handles, cables) need a least number
// of quads around them whatever their curvature says: the sizing stage turns
// these measures into sizes, and the remesh driver asks for one girth of a
// whole piece to find pieces that are thin all along.
//
// Assumes a mesh that passed validate_mesh (or was built by the core), closed
// and consistently oriented with outward normals: only triangles met from
// behind, from inside the solid, count as hits, so a ray that leaves through
// an open border finds nothing. Normals are given one per vertex, unit or
// zero (`vertex_normals`). Nothing fails: a missing normal, a ray that finds
// nothing within the reach or a cross-section that does not close gives
// +infinity. The per-vertex loops run on the shared worker pool and store by
// vertex index, so results do not depend on the number of workers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/tri_mesh.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

struct VertexLists;  // mesh/topology.hpp

// One entry per vertex in each list.
struct ThicknessMeasures {
    // Depth of the solid below the vertex: the median of seven ray hits,
    // then the median over the vertex and its neighbours; +infinity where
    // nothing was hit.
    std::vector<double> thickness;
    // Shortest chord through the point at half that depth, over four
    // directions of the tangent plane; +infinity where no chord closes.
    std::vector<double> width;
    // (thickness + width) * pi / 2: the perimeter of an ellipse with those
    // diameters; +infinity with either.
    std::vector<double> circumference;
};

// The width and girth of the cross-section below one vertex.
struct TangentWidth {
    double width = 0.0;
    double circumference = 0.0;
};

// All three measures of every vertex, rays reaching at most `reach` (a
// reach that is not a positive number finds nothing). `normals` has one
// entry per vertex; a size mismatch is an internal fault.
// Cost: at most 15 ray casts per vertex, each bounded by the reach; parallel.
ThicknessMeasures measure_thickness(const TriMesh& mesh, std::span<const Vec3> normals,
                                    double reach);

// The median of seven rays from just inside the vertex (`tolerance` along
// the inward normal): one along the inward normal and six on a 20-degree
// cone around it. +infinity for a normal of squared length below 0.5, and
// when four or more rays miss.
double thickness_at_vertex(const Bvh& bvh, std::span<const Vec3> positions,
                           std::span<const Vec3> normals, double tolerance, double reach,
                           std::uint32_t vertex);

// The median of the vertex's value together with those of its neighbours
// (a one-ring filter against single stray hits). Medians sort in the IEEE
// total order, so +infinity and NaN sort last, and take the upper middle
// entry of an even count.
double ring_median_thickness(std::span<const double> thickness, const VertexLists& neighbours,
                             std::uint32_t vertex);

// Width and girth below the vertex from its (filtered) thickness: chords
// along four tangent directions through the point at half depth.
TangentWidth tangent_width(std::span<const double> thickness, std::span<const Vec3> positions,
                           std::span<const Vec3> normals, const Bvh& bvh, double reach,
                           std::uint32_t vertex);

// The girth of a closed tube-like piece: the area-weighted median thickness
// of at most about 2000 sampled vertices, widened into an ellipse by the
// piece's volume-to-area ratio. +infinity, before any ray is cast, for a
// piece with too much surface for its box, an open piece, no area, or a
// reach too short for the girth; afterwards for a cross-section too flat to
// count as a tube. Cost: linear in the mesh plus 7 rays per sample.
double thickness_all_along(const TriMesh& mesh, double reach);

}  // namespace quorvel
