// Inputs shared by the benchmarks: the bunny loaded once from bench/data, and
// its border edges, which the work-surface pipeline passes as hard edges.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "../tests/support/off_reader.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel::bench {

inline const TriMesh& bunny() {
    static const TriMesh mesh = test::read_off(std::string(QUORVEL_BENCH_DATA) + "/bunny00.off");
    return mesh;
}

// Sides that only one triangle has, each once.
inline std::vector<VertexPair> border_edges(const TriMesh& mesh) {
    std::vector<EdgeKey> sides;
    for (const Tri& t : mesh.triangles)
        for (int k = 0; k < 3; ++k) sides.push_back(edge_key(t[k], t[(k + 1) % 3]));
    std::sort(sides.begin(), sides.end());
    std::vector<VertexPair> border;
    for (std::size_t i = 0; i < sides.size();) {
        std::size_t j = i;
        while (j < sides.size() && sides[j] == sides[i]) ++j;
        if (j - i == 1) border.emplace_back(sides[i][0], sides[i][1]);
        i = j;
    }
    return border;
}

}  // namespace quorvel::bench
