// Curvature of a triangle surface: per-vertex principal curvatures and
// directions, and a bend value that says how much more the surface curves
// one way than the other. The cross-field stage pulls its crosses towards the
// major direction where the bend is high, and the sizing stage makes quads
// smaller where curvature is high.
//
// The shape operator of each triangle is fitted by least squares to the
// change of the vertex normals along its three edges (the face estimate of
// Rusinkiewicz, "Estimating curvatures and their derivatives on triangle
// meshes", 3DPVT 2004), gathered at the corners as 3 x 3 tensors, averaged
// over rings of neighbours after turning each neighbour's tensor into the
// vertex's normal frame, and split into principal values in the vertex's
// tangent plane. The averaging can be kept from crossing given edges (hard
// edges) by cutting the mesh open along them first.
//
// Input: a mesh whose corners are vertices (validated or built by the core),
// with `vertex_normals` (unit or zero) and `vertex_areas` of that mesh, one
// entry per vertex; a size mismatch is an internal fault. Nothing fails.
// Outward normals give positive curvature on convex parts (1/r on a sphere).
// The averaging rounds and the principal split run on the shared worker pool,
// one item per vertex; results do not depend on the number of workers.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <Eigen/Core>

#include "base/vec3.hpp"
#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel {

// A symmetric 3 x 3 tensor as nine numbers in row order
// (xx, xy, xz, yx, yy, yz, zx, zy, zz).
using CurvatureTensor = std::array<double, 9>;

// One entry per vertex in each list. A vertex with a zero normal has all
// four entries zero.
struct CurvatureField {
    std::vector<double> k_major;  // principal curvature of larger absolute value
    std::vector<double> k_minor;  // the other principal curvature
    std::vector<Vec3> dir_major;  // unit tangent direction of k_major
    std::vector<Vec3> dir_minor;  // n x dir_major, n the vertex normal
};

// Per vertex, the area-weighted mean of the face tensors of its triangles
// (weights: a third of each triangle's area over the vertex's area). Zero
// where the vertex area is 0. Triangles without area or with a zero-length
// first edge add nothing. Each vertex sums its triangles' shares in triangle
// order, so the result does not depend on the number of workers.
std::vector<CurvatureTensor> vertex_curvature_tensors(const TriMesh& mesh,
                                                      std::span<const Vec3> normals,
                                                      std::span<const double> areas);

// `rings` rounds of area-weighted averaging of each vertex with its
// neighbours, each neighbour's tensor turned by the shortest rotation from its
// normal onto the vertex's (no turn for a vertex with a zero normal or a
// neighbour with one). A vertex whose neighbourhood has no area keeps its
// tensor. rings = 0 returns the tensors unchanged. Callers keep rings at or
// below 400. Cost: O(rings * (vertices + neighbour entries)).
std::vector<CurvatureTensor> spread_curvature_tensors(std::span<const CurvatureTensor> tensors,
                                                      const VertexLists& neighbours,
                                                      std::span<const Vec3> normals,
                                                      std::span<const double> areas,
                                                      std::uint64_t rings);

// The tensors of vertex_curvature_tensors spread over `rings` rings, without
// averaging across `edges` (vertex pairs, either orientation): the mesh is cut
// open along them, the tensors are computed and spread on the cut mesh, and
// each vertex gets the area-weighted mean of its cut copies, turned into its
// own normal frame. With no edges (or no triangles) this is the plain spread
// over `neighbours`; otherwise `neighbours` is not used.
std::vector<CurvatureTensor> curvature_tensors(const TriMesh& mesh, std::span<const Vec3> normals,
                                               std::span<const double> areas,
                                               const VertexLists& neighbours,
                                               std::span<const VertexPair> edges,
                                               std::uint64_t rings);

// Principal curvatures and directions of each tensor in the tangent plane of
// its vertex normal.
CurvatureField principal_curvatures(std::span<const CurvatureTensor> tensors,
                                    std::span<const Vec3> normals);

// Per vertex, max(0, |k_major - k_minor| / (|k_major| + |k_minor| + c) - 0.1)
// / 0.9, and 0 where that is NaN: 0 on flat and umbilic vertices, towards 1
// on cylinder- or saddle-like ones whose curvature is large against c.
// `c` >= 0 keeps the values in [0, 1]; a negative c is an internal fault.
std::vector<double> measure_bend(const CurvatureField& field, double c);

// The rotation matrix of the shortest arc taking unit `from` onto unit `to`:
// the identity when they (nearly) agree, a half turn about a fixed
// perpendicular of `from` when they are (nearly) opposite.
Eigen::Matrix3d shortest_arc_rotation(const Vec3& from, const Vec3& to);

// Joins the classes of a and b of a union-find over `parent` (path splitting;
// the smaller root becomes the root of both). An index outside `parent` is an
// internal fault.
void union_corners(std::vector<std::uint32_t>& parent, std::uint32_t a, std::uint32_t b);

}  // namespace quorvel
