// Hard edges of an input thinned to what a work mesh of a given edge length
// can hold, so that features finer than the work edges leave no slivers.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "mesh/guides.hpp"
#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel {

// `hard` as collect_hard_edges found it on `mesh`; `reach` the run's target
// edge length (nothing is thinned without a finite, positive one). Borders
// and edges on `lines` always stay.
std::vector<VertexPair> thin_hard_edges(const TriMesh& mesh, std::vector<VertexPair> hard,
                                        std::span<const GuideLine> lines,
                                        std::optional<double> reach);

// The same with the mesh's topology (build_topology) and triangle normals
// (triangle_normals over all triangles) already at hand.
std::vector<VertexPair> thin_hard_edges(const TriMesh& mesh, const Topology& topology,
                                        std::span<const Vec3> normals, std::vector<VertexPair> hard,
                                        std::span<const GuideLine> lines,
                                        std::optional<double> reach);

}  // namespace quorvel
