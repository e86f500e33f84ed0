// The n-gon prepass: flat regions of the input triangle mesh, bounded by
// feature edges (a cube's faces, the flat cap of a cylinder), that come back
// as one polygon each after the rest has been quad-remeshed. Regions grow
// across edges where the faces bend by less than the feature angle; a region
// is kept when it touches neither the mesh border nor a non-manifold or
// mis-oriented edge, is flat within the tolerance, faces one way, carries
// one face group, has one outline loop that passes `polygon_shape_ok`, and
// is not an island inside a single other region.
//
// Assumes a mesh whose corners index its positions and, when given, one face
// group per triangle (anything else is an internal fault). The mesh is only
// read; the answer does not depend on hash-table order. No threads.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/tri_mesh.hpp"
#include "ngons/polygon.hpp"

namespace quorvel {

// The fixed options of the n-gon steps; no setting changes them.
struct NgonOptions {
    double tolerance = 1e-4;     // flatness, as a share of the bounding-box diagonal
    double crease_limit = 0.999;  // coplanar merging only: cosine a merge may bend by
    double max_turn = 0.1;       // degrees an outline may turn backwards at a corner
};

// A `neighbours` entry for an outline edge whose other side stays in the
// reduced mesh.
inline constexpr std::uint64_t kNoRegion = std::numeric_limits<std::uint64_t>::max();

struct FlatRegion {
    std::vector<std::uint32_t> loop;  // input vertices of the outline, counter-clockwise
                                      // about plane.normal
    std::vector<Vec3> points;         // input positions of `loop`, in order
    std::vector<std::uint64_t> neighbours;  // per outline edge loop[k] -> loop[k + 1]: the
                                            // kept region across it, or kNoRegion
    PolygonPlane plane;               // unit area-weighted normal; centre the mean corner
                                      // of the region's triangles
    std::uint32_t group = 0;          // face group of all its triangles; 0 without groups
};

struct NgonPrepass {
    TriMesh mesh;                              // the input triangles in no kept region
    std::vector<std::uint32_t> vertex_map;     // input vertex of every reduced vertex
    std::vector<std::uint32_t> triangle_map;   // input triangle of every reduced triangle, a
                                               // corner-for-corner copy: barycentric weights on
                                               // one are the same point on the other
    std::vector<FlatRegion> regions;           // at least one, in order of their seeds
    double tolerance = 0.0;                    // absolute: diagonal * options.tolerance
    double max_turn = 0.0;                     // options.max_turn in radians
};

// The kept flat regions and the mesh without them; none when no region is
// kept. `feature_angle` is in degrees: an edge across which the face normals
// meet at more than it (cosine below cos(feature_angle)) bounds a region.
// No kept region touches the border of the input, so every outline edge has
// a triangle on its other side. Cost: linear in the mesh size.
std::optional<NgonPrepass> find_flat_regions(const NgonOptions& options, const TriMesh& mesh,
                                             std::optional<std::span<const std::uint32_t>> groups,
                                             double feature_angle);

}  // namespace quorvel
