#include "preprocess/face_groups.hpp"

#include <algorithm>

#include "base/vec3.hpp"

namespace quorvel {

std::vector<GuideLine> group_border_lines(const TriMesh& mesh,
                                          std::span<const std::uint32_t> groups) {
    const std::size_t n = std::min(mesh.triangles.size(), groups.size());
    struct Use {
        VertexPair edge;
        std::uint32_t group;
    };
    std::vector<Use> uses;
    uses.reserve(3 * n);
    for (std::size_t t = 0; t < n; ++t) {
        const Tri& tri = mesh.triangles[t];
        for (const auto& [a, b] : {VertexPair{tri[0], tri[1]}, VertexPair{tri[1], tri[2]},
                                   VertexPair{tri[0], tri[2]}})
            uses.push_back({std::minmax(a, b), groups[t]});
    }
    // Sorting by edge gathers the uses of each edge; the order of the lines
    // then comes from the sort, never from a table.
    std::sort(uses.begin(), uses.end(), [](const Use& x, const Use& y) {
        return x.edge < y.edge;
    });
    std::vector<GuideLine> lines;
    for (std::size_t i = 0; i < uses.size();) {
        std::size_t j = i + 1;
        while (j < uses.size() && uses[j].edge == uses[i].edge) ++j;
        if (j - i == 2) {
            // Two uses in either order: their groups differ or not.
            const bool differ = uses[i].group != uses[i + 1].group;
            if (differ)
                lines.push_back({at(mesh.positions, uses[i].edge.first),
                                 at(mesh.positions, uses[i].edge.second)});
        }
        i = j;
    }
    return lines;
}

}  // namespace quorvel
