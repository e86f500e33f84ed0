/*
 * Turns each face walk of a sorted quad graph into polygons in two passes over small vertex
 * buffers. The outer loops look for a half-edge not yet marked in `used`, follow it round until it
 * closes, and leave its vertices in `walk`. Those are then fed through `stack`, which splits off a
 * loop whenever a vertex comes up again. The neighbour lists must already be in rotational order,
 * since each turn is read from list positions alone.
 */
#include "extract/faces.hpp"

#include <algorithm>

#include "base/error.hpp"

namespace quorvel {

TracedFaces trace_graph_faces(const QuadGraph& graph, std::uint64_t limit) {
    const std::size_t n = graph.neighbours.size();
    QUORVEL_CHECK(graph.positions.size() == n, "a quad graph has one position per vertex");

    // Half-edge (v, k) is number first[v] + k.
    std::vector<std::size_t> first(n + 1, 0);
    for (std::size_t v = 0; v < n; ++v) first[v + 1] = first[v] + graph.neighbours[v].size();
    std::vector<char> used(first[n], 0);

    TracedFaces out;
    out.mesh.positions = graph.positions;
    std::vector<std::uint32_t> walk, stack;
    std::vector<std::uint32_t> stack_position(n, kNone);

    // Cuts off the stack from `from` upwards. Positions are cleared before the resize, while the
    // vertices can still be read. Loops of one or two vertices vanish uncounted: a lone edge a-b
    // walks as a, b and gives no face.
    const auto handle_loop = [&](std::size_t from) {
        const std::uint64_t length = stack.size() - from;
        for (std::size_t p = from; p < stack.size(); ++p) stack_position[stack[p]] = kNone;
        if (length >= 3 && length <= limit)
            out.mesh.faces.emplace_back(stack.begin() + std::ptrdiff_t(from), stack.end());
        else if (length > limit)
            ++out.n_long_loops;
        stack.resize(from);
    };

    for (std::uint32_t i = 0; i < n; ++i) {
        for (std::uint32_t j = 0; j < graph.neighbours[i].size(); ++j) {
            if (used[first[i] + j]) continue;
            walk.clear();
            std::uint32_t v = i, k = j;
            while (true) {
                used[first[v] + k] = 1;
                walk.push_back(v);
                const std::uint32_t u = graph.neighbours[v][k];
                const auto& around = at(graph.neighbours, u);
                const auto slot = std::find(around.begin(), around.end(), v);
                QUORVEL_CHECK(slot != around.end(), "a quad graph's neighbour lists are symmetric");
                const std::size_t l = std::size_t(slot - around.begin());
                // Adding the size first keeps the unsigned index from wrapping: slot 0 of 4 gives
                // 3.
                const std::uint32_t next = std::uint32_t((l + around.size() - 1) % around.size());
                // Compares the half-edge, not just the vertex, because a walk may pass through i
                // several times before it closes.
                if (u == i && next == j) break;
                // A repeat in a list would make the walk miss its start and
                // run forever; stop it as the broken invariant it is.
                QUORVEL_CHECK(!used[first[u] + next], "a quad graph's neighbour lists hold no repeats");
                v = u;
                k = next;
            }
            // The walk a b c d b e emits b c d at the second b, then a b e at the end.
            for (const std::uint32_t x : walk) {
                if (stack_position[x] != kNone) handle_loop(stack_position[x]);
                stack_position[x] = std::uint32_t(stack.size());
                stack.push_back(x);
            }
            handle_loop(0);
        }
    }
    compact_vertices(out.mesh);
    return out;
}

}  // namespace quorvel
