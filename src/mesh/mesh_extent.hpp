// How fine a triangle mesh is beside its extent: the median side length over
// the bounding-box diagonal. Every tolerance of the pipeline is a share of
// that diagonal or of the mesh's own lengths, so a mesh of any units gives
// the same result; but when almost all of a mesh is a speck beside its box
// (one vertex thrown far off, as a corrupt file or a scan gives them), the
// shares of the diagonal swallow its detail. The remesh entry refuses such a
// mesh at once instead of meshing it for minutes. Input: a validated TriMesh.
#pragma once

#include "base/error.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel {

// The box diagonal over the median side may not exceed this. The welding
// tolerance is 1e-9 of the diagonal and other tolerances are coarser, so
// beyond 1e7 they come within a hundredth of the typical side; a surface
// that spans its box at that ratio would need 1e14 triangles.
constexpr double kMostExtentOverSide = 1e7;

// The median length of the triangle sides that are not of zero length
// (each side once per triangle that has it) and the bounding-box diagonal;
// 0 for a median when every side has zero length.
struct MeshExtent {
    double median_side = 0.0;
    double diagonal = 0.0;
};

// Cost: linear in the mesh size.
MeshExtent mesh_extent(const TriMesh& mesh);

// Nothing, or InvalidMesh naming the ratio when the diagonal is more than
// kMostExtentOverSide median sides; a mesh whose sides all have zero length
// is left to the checks that refuse degenerate meshes.
Status check_mesh_extent(const TriMesh& mesh);

}  // namespace quorvel
