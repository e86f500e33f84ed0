/*
 * Counts the face sides on each undirected edge by sorting packed keys and measuring the runs of
 * equal ones, then derives a mesh's statistics from that table. Lookups in the table are binary
 * searches, so they rely on the ascending order that the sort leaves. Compaction stands apart: it
 * rewrites corners and positions in place and needs no edge counts.
 */
#include "mesh/poly_mesh.hpp"

#include <algorithm>

#include "base/error.hpp"
#include "base/parallel.hpp"

namespace quorvel {

EdgeUseMap::const_iterator EdgeUseMap::find(const EdgeKey& key) const {
    // The search stops at the first key not below the one sought, which may be a larger key, hence
    // the equality test.
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const value_type& e, const EdgeKey& k) { return e.first < k; });
    return it != entries_.end() && it->first == key ? it : entries_.end();
}

std::uint32_t EdgeUseMap::at(const EdgeKey& key) const {
    const auto it = find(key);
    QUORVEL_CHECK(it != end(), "an edge looked up is an edge of the mesh");
    return it->second;
}

EdgeUseMap edge_use_counts(const PolyMesh& mesh) {
    // Each side as one 64-bit key (smaller vertex high) sorts like the pair.
    std::vector<std::uint64_t> sides;
    std::size_t total = 0;
    for (const auto& face : mesh.faces) total += face.size();
    sides.reserve(total);
    for (const auto& face : mesh.faces) {
        const std::size_t n = face.size();
        for (std::size_t k = 0; k < n; ++k) {
            const EdgeKey e = edge_key(face[k], face[(k + 1) % n]);
            // Corners 7 and 2 give the edge (2, 7) and the key 2 * 2^32 + 7, whichever way the
            // side runs.
            sides.push_back(std::uint64_t{e[0]} << 32 | e[1]);
        }
    }
    // Equal keys are equal values, so the pool's sort gives the same array.
    parallel_sort(sides.begin(), sides.end(), std::less<std::uint64_t>{});
    std::vector<EdgeUseMap::value_type> entries;
    for (std::size_t i = 0; i < sides.size();) {
        std::size_t j = i + 1;
        while (j < sides.size() && sides[j] == sides[i]) ++j;
        entries.emplace_back(EdgeKey{static_cast<std::uint32_t>(sides[i] >> 32),
                                     static_cast<std::uint32_t>(sides[i])},
                             static_cast<std::uint32_t>(j - i));
        i = j;
    }
    return EdgeUseMap(std::move(entries));
}

PolyMeshStats poly_mesh_stats(const PolyMesh& mesh) {
    const EdgeUseMap uses = edge_use_counts(mesh);
    const std::size_t nv = mesh.positions.size();
    std::vector<std::uint64_t> degree(nv, 0);
    std::vector<char> border(nv, 0);
    PolyMeshStats s;
    for (const auto& [key, count] : uses) {
        // Degree counts distinct edges, not face sides: an edge shared by two faces adds one at
        // each end.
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
        // A vertex on an edge of three or more sides still counts as interior unless it also has a
        // border edge.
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
            // Being a reference, it records the new number in the table for later uses of the
            // vertex: corners 5, 2, 5 become 0, 1, 0.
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
