#include "mesh/poly_mesh.hpp"

#include "base/error.hpp"

namespace quorvel {

EdgeUseMap edge_use_counts(const PolyMesh& mesh) {
    EdgeUseMap uses;
    for (const auto& face : mesh.faces) {
        const std::size_t n = face.size();
        for (std::size_t k = 0; k < n; ++k) ++uses[edge_key(face[k], face[(k + 1) % n])];
    }
    return uses;
}

PolyMeshStats poly_mesh_stats(const PolyMesh& mesh) {
    const EdgeUseMap uses = edge_use_counts(mesh);
    const std::size_t nv = mesh.positions.size();
    std::vector<std::uint64_t> degree(nv, 0);
    std::vector<char> border(nv, 0);
    PolyMeshStats s;
    for (const auto& [key, count] : uses) {
        ++at(degree, key[0]);
        ++at(degree, key[1]);
        if (count == 1) {
            ++s.border_edges;
            border[key[0]] = 1;
            border[key[1]] = 1;
        } else if (count != 2) {
            ++s.non_manifold_edges;
        }
    }
    for (const auto& face : mesh.faces) {
        if (face.size() == 3) ++s.triangles;
        else if (face.size() == 4) ++s.quads;
        else ++s.other_faces;
    }
    for (std::size_t v = 0; v < nv; ++v) {
        if (degree[v] == 0 || border[v]) continue;
        ++s.valences[degree[v]];
        if (degree[v] != 4) ++s.irregular_vertices;
    }
    s.vertices = nv;
    s.edges = uses.size();
    s.faces = mesh.faces.size();
    return s;
}

void compact_vertices(PolyMesh& mesh) {
    std::vector<std::uint32_t> renumber(mesh.positions.size(), kNone);
    std::vector<Vec3> positions;
    for (auto& face : mesh.faces) {
        for (std::uint32_t& corner : face) {
            std::uint32_t& number = at(renumber, corner);
            if (number == kNone) {
                number = static_cast<std::uint32_t>(positions.size());
                positions.push_back(mesh.positions[corner]);
            }
            corner = number;
        }
    }
    mesh.positions = std::move(positions);
}

}  // namespace quorvel
