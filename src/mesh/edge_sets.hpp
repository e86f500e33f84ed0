// Sets of undirected mesh edges, keyed by (smaller, larger) vertex: the
// membership tests that sort a run's edge lists against the work surface's.
// Only looked up, never iterated, so no result depends on the table's order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/flat_hash_map.hpp"
#include "base/vec3.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel {

// Edge keys to a value: 1 for plain membership, a count or an index otherwise.
using EdgeKeyMap = FlatHashMap<EdgeKey, std::uint32_t, ArrayHash<std::uint32_t, 2>>;

// Every pair as an undirected key, in either orientation.
inline EdgeKeyMap edge_set(std::span<const VertexPair> pairs) {
    EdgeKeyMap set(pairs.size());
    for (const auto& [a, b] : pairs) set.try_emplace(edge_key(a, b), 1);
    return set;
}

inline bool contains(const EdgeKeyMap& set, const EdgeKey& key) {
    return set.find(key) != nullptr;
}

// The triangle sides whose edge no other side shares, as (from, to) of the
// side, in triangle and then corner order.
inline std::vector<VertexPair> single_sides(const TriMesh& mesh) {
    EdgeKeyMap uses(3 * mesh.triangles.size() / 2);
    for (const Tri& t : mesh.triangles)
        for (int k = 0; k < 3; ++k) ++uses.try_emplace(edge_key(t[k], t[(k + 1) % 3]), 0).first;
    std::vector<VertexPair> pairs;
    for (const Tri& t : mesh.triangles)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t* count = uses.find(edge_key(t[k], t[(k + 1) % 3]));
            if (count && *count == 1) pairs.emplace_back(t[k], t[(k + 1) % 3]);
        }
    return pairs;
}

}  // namespace quorvel
