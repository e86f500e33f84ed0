#include "parametrization/cut.hpp"

#include <cstddef>

#include "parametrization/triangle_walk.hpp"

namespace quorvel {
namespace {

// Path halving: every step points a node at its grandparent.
std::uint32_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t c) {
    while (parent[c] != c) {
        parent[c] = parent[parent[c]];
        c = parent[c];
    }
    return c;
}

// The smaller root wins, so a class's root is always its smallest corner and
// the numbering below follows the smallest corners.
void unite(std::vector<std::uint32_t>& parent, std::uint32_t a, std::uint32_t b) {
    const std::uint32_t ra = find_root(parent, a);
    const std::uint32_t rb = find_root(parent, b);
    if (ra == rb) return;
    if (ra < rb)
        parent[rb] = ra;
    else
        parent[ra] = rb;
}

}  // namespace

CutGraph cut_surface(const TriMesh& mesh, const Topology& topology, const CrossField& field) {
    const std::size_t n_triangles = mesh.triangles.size();
    const std::size_t n_half_edges = 3 * n_triangles;
    const std::size_t n_vertices = mesh.positions.size();
    const std::vector<std::uint32_t>& opposite = topology.opposite;

    CutGraph graph;
    graph.cut.assign(n_half_edges, 0);
    graph.rotation.assign(n_triangles, 0);
    graph.transition.assign(n_half_edges, 0);

    // Breadth-first spanning forest; each piece is rooted at its lowest triangle.
    std::vector<std::uint8_t> in_tree(n_half_edges, 0);
    walk_triangle_pieces(
        opposite, n_triangles, [](std::uint32_t) {},
        [&](std::uint32_t t, std::uint32_t h, std::uint32_t o) {
            in_tree[h] = 1;
            in_tree[o] = 1;
            graph.rotation[o / 3] = graph.rotation[t] - at(field.matching, h);
        });

    // Every interior edge the forest does not cross is cut.
    for (std::size_t h = 0; h < n_half_edges; ++h)
        graph.cut[h] = (opposite[h] != kNone && !in_tree[h]) ? 1 : 0;

    // Singular and border vertices keep their cut edges; the cut half-edges
    // leaving each vertex are listed in ascending order (compressed rows).
    std::vector<std::uint8_t> kept(n_vertices, 0);
    for (std::size_t v = 0; v < n_vertices; ++v) kept[v] = at(field.index, v) != 0 ? 1 : 0;
    std::vector<std::uint32_t> degree(n_vertices, 0);
    for (std::uint32_t h = 0; h < n_half_edges; ++h) {
        const std::uint32_t a = half_edge_origin(mesh, h);
        if (opposite[h] == kNone) {
            at(kept, a) = 1;
            at(kept, half_edge_target(mesh, h)) = 1;
        } else if (graph.cut[h]) {
            ++at(degree, a);
        }
    }
    std::vector<std::uint32_t> offsets(n_vertices + 1, 0);
    for (std::size_t v = 0; v < n_vertices; ++v) offsets[v + 1] = offsets[v] + degree[v];
    std::vector<std::uint32_t> leaving(offsets[n_vertices]);
    {
        std::vector<std::uint32_t> fill(offsets.begin(), offsets.end() - 1);
        for (std::uint32_t h = 0; h < n_half_edges; ++h)
            if (opposite[h] != kNone && graph.cut[h])
                leaving[fill[half_edge_origin(mesh, h)]++] = h;
    }

    // Prune dangling branches from their ordinary interior ends.
    std::vector<std::uint32_t> stack;
    for (std::uint32_t v = 0; v < n_vertices; ++v)
        if (degree[v] == 1 && !kept[v]) stack.push_back(v);
    while (!stack.empty()) {
        const std::uint32_t v = stack.back();
        stack.pop_back();
        std::uint32_t h = kNone;
        for (std::uint32_t i = offsets[v]; i < offsets[v + 1]; ++i)
            if (graph.cut[leaving[i]]) {
                h = leaving[i];
                break;
            }
        if (h == kNone) continue;  // freed already from the other end
        graph.cut[h] = 0;
        graph.cut[opposite[h]] = 0;
        const std::uint32_t w = half_edge_origin(mesh, next_corner(h));
        --degree[v];
        --degree[w];
        if (degree[w] == 1 && !kept[w]) stack.push_back(w);
    }

    // Map vertices: corners joined round a vertex across uncut edges.
    std::vector<std::uint32_t> parent(n_half_edges);
    for (std::uint32_t c = 0; c < n_half_edges; ++c) parent[c] = c;
    for (std::uint32_t h = 0; h < n_half_edges; ++h) {
        const std::uint32_t o = opposite[h];
        if (o == kNone || graph.cut[h]) continue;
        unite(parent, h, next_corner(o));
        unite(parent, next_corner(h), o);
    }
    std::vector<std::uint32_t> number(n_half_edges, kNone);
    graph.map_vertex.assign(n_half_edges, 0);
    std::uint32_t count = 0;
    for (std::uint32_t c = 0; c < n_half_edges; ++c) {
        const std::uint32_t r = find_root(parent, c);
        if (number[r] == kNone) number[r] = count++;
        graph.map_vertex[c] = number[r];
    }
    graph.map_vertex_count = count;

    for (std::uint32_t h = 0; h < n_half_edges; ++h) {
        if (!graph.cut[h]) continue;
        const std::uint32_t o = opposite[h];
        graph.transition[h] = static_cast<std::uint8_t>(
            (field.matching[h] - graph.rotation[h / 3] + graph.rotation[o / 3]) & 3);
    }
    return graph;
}

}  // namespace quorvel
