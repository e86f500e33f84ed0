// Connected pieces of a triangle mesh and the vertex renumbering that mesh
// rebuilders share.

#include <algorithm>
#include <numeric>
#include <vector>

#include "base/numeric.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel {
namespace {

using u32 = std::uint32_t;

// `map` is the old-to-new table, with kNone for a vertex not yet copied. The first request appends
// the position and records its index; later ones return that index, so shared corners stay shared.
u32 map_vertex(std::vector<u32>& map, u32 old_vertex, const TriMesh& from,
               std::vector<Vec3>& positions, bool& is_new) {
    u32& slot = at(map, old_vertex);
    is_new = slot == kNone;
    if (is_new) {
        // kNone marks an empty slot, so no real index may reach it.
        QUORVEL_CHECK(positions.size() < kNone, "a rebuilt mesh numbers its vertices in u32");
        slot = u32(positions.size());
        positions.push_back(at(from.positions, old_vertex));
    }
    return slot;
}

// Path halving: every entry visited on the way up points at its grandparent.
u32 find_root(std::vector<u32>& parent, u32 v) {
    while (parent[v] != v) {
        parent[v] = parent[parent[v]];
        v = parent[v];
    }
    return v;
}

}  // namespace

std::uint32_t remap_vertex(std::vector<std::uint32_t>& map, std::uint32_t old_vertex,
                           const TriMesh& from, TriMesh& to) {
    bool is_new = false;
    return map_vertex(map, old_vertex, from, to.positions, is_new);
}

std::uint32_t remap_vertex(std::vector<std::uint32_t>& map, std::uint32_t old_vertex,
                           const TriMesh& from, MeshPiece& to) {
    bool is_new = false;
    const u32 v = map_vertex(map, old_vertex, from, to.mesh.positions, is_new);
    // Pushing only for a new vertex keeps vertex_origin index for index with the piece's
    // positions.
    if (is_new) to.vertex_origin.push_back(old_vertex);
    return v;
}

namespace {

// Vertices joined by triangles share a root.
std::vector<u32> joined_vertices(const TriMesh& mesh) {
    const std::size_t n = mesh.positions.size();
    // Must come before the joining, because find_root indexes `parent` without a bounds check.
    for (const Tri& t : mesh.triangles)
        QUORVEL_CHECK(t[0] < n && t[1] < n && t[2] < n, "triangle corners are vertices");
    std::vector<u32> parent(n);
    std::iota(parent.begin(), parent.end(), u32{0});
    for (const Tri& t : mesh.triangles) {
        const u32 r = find_root(parent, t[0]);
        // r is still a root after this line: either another root is hung below it, or the corner
        // already had root r and r is set to itself.
        parent[find_root(parent, t[1])] = r;
        parent[find_root(parent, t[2])] = r;
    }
    return parent;
}

}  // namespace

// Vertices that no triangle uses are not counted, and a mesh without triangles gives true.
bool has_fewer_than_two_pieces(const TriMesh& mesh) {
    std::vector<u32> parent = joined_vertices(mesh);
    if (mesh.triangles.empty()) return true;
    const u32 first = find_root(parent, mesh.triangles.front()[0]);
    for (const Tri& t : mesh.triangles)
        if (find_root(parent, t[0]) != first) return false;
    return true;
}

std::vector<u32> piece_roots(const TriMesh& mesh) {
    std::vector<u32> parent = joined_vertices(mesh);
    // Flattens the forest, so two vertices are in one piece exactly when their entries are equal.
    // An unused vertex keeps its own index.
    for (u32 v = 0; v < parent.size(); ++v) parent[v] = find_root(parent, v);
    return parent;
}

std::vector<MeshPiece> split_into_pieces(const TriMesh& mesh) {
    const std::size_t n = mesh.positions.size();
    std::vector<u32> parent = joined_vertices(mesh);

    std::vector<MeshPiece> pieces;
    std::vector<u32> piece_of_root(n, kNone);
    // One table serves all pieces because a vertex belongs to a single piece. With triangles
    // (0,1,2), (5,6,7), (2,1,3), vertex 5 becomes 0 in the second piece and vertex 3 becomes 3 in
    // the first.
    std::vector<u32> map(n, kNone);
    for (const Tri& t : mesh.triangles) {
        const u32 root = find_root(parent, t[0]);
        if (piece_of_root[root] == kNone) {
            piece_of_root[root] = u32(pieces.size());
            pieces.emplace_back();
        }
        // Taken after emplace_back, which may move the pieces in memory.
        MeshPiece& piece = pieces[piece_of_root[root]];
        // Braces evaluate left to right, so new vertices are numbered in corner order.
        const Tri renumbered{remap_vertex(map, t[0], mesh, piece),
                             remap_vertex(map, t[1], mesh, piece),
                             remap_vertex(map, t[2], mesh, piece)};
        piece.mesh.triangles.push_back(renumbered);
    }

    std::vector<double> area(pieces.size(), 0.0);
    for (std::size_t i = 0; i < pieces.size(); ++i) area[i] = total_area(pieces[i].mesh);
    std::vector<u32> order(pieces.size());
    std::iota(order.begin(), order.end(), u32{0});
    // Swapped arguments put the largest area first, and ties keep the order of their first
    // triangles: areas 1, 4, 4 give order 1, 2, 0.
    std::stable_sort(order.begin(), order.end(),
                     [&](u32 a, u32 b) { return total_order_less(area[b], area[a]); });
    std::vector<MeshPiece> sorted;
    sorted.reserve(pieces.size());
    for (const u32 i : order) sorted.push_back(std::move(pieces[i]));
    return sorted;
}

}  // namespace quorvel
