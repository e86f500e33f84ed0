/*
 * Builds the rows by counting sort: count the corners at each vertex, sum the counts into row
 * starts, then place each face.
 */
#include "relax/vertex_faces.hpp"

#include "base/error.hpp"

namespace quorvel {

VertexLists vertex_face_lists(const PolyMesh& mesh) {
    const std::size_t n = mesh.positions.size();
    VertexLists lists;
    lists.offsets.assign(n + 1, 0);
    for (const std::vector<std::uint32_t>& face : mesh.faces)
        for (const std::uint32_t v : face) ++at(lists.offsets, std::size_t(v) + 1);
    for (std::size_t v = 0; v < n; ++v) lists.offsets[v + 1] += lists.offsets[v];
    lists.items.resize(lists.offsets[n]);
    // Next free slot of each row, advanced while placing so that offsets keeps the row starts.
    std::vector<std::uint32_t> fill(lists.offsets.begin(), lists.offsets.end() - 1);
    // Faces in ascending order, so every row comes out ascending.
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f)
        for (const std::uint32_t v : mesh.faces[f]) lists.items[fill[v]++] = f;
    return lists;
}

}  // namespace quorvel
