// Level 0 of a field hierarchy built from a triangle mesh the way the
// instant-meshes run builds it: mesh adjacency, vertex normals and areas, and
// the constraints of the given feature edges.
#pragma once

#include <vector>

#include "mesh/topology.hpp"
#include "mesh/vertex_geometry.hpp"
#include "vertex_field/constraints.hpp"
#include "vertex_field/hierarchy.hpp"

namespace quorvel::test {

inline HierarchyLevel level_from_mesh(const TriMesh& mesh,
                                      const std::vector<VertexPair>& features = {}) {
    const Topology topology = build_topology(mesh);
    std::vector<Vec3> normals = vertex_normals(mesh);
    FieldConstraints constraints = build_field_constraints(mesh.positions, normals, features);
    return new_hierarchy_level(mesh.positions, std::move(normals), vertex_areas(mesh),
                               build_adjacency(topology.neighbours), std::move(constraints));
}

inline std::vector<HierarchyLevel> hierarchy_from_mesh(const TriMesh& mesh,
                                                       const std::vector<VertexPair>& features = {}) {
    return build_hierarchy(level_from_mesh(mesh, features));
}

}  // namespace quorvel::test
