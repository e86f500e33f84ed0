/*
 * Splits undirected edges into vertex paths so that every distinct edge lies on exactly one path.
 * chain_guide_edges builds an Adjacency, which gives a vertex's neighbours, and a UsedEdges, which
 * marks the edges already walked. It then starts walks from the vertices whose neighbour count is
 * not 2, and afterwards from the others, for edges that no earlier walk reached. Both structures
 * look keys up by binary search, so their lists must stay sorted.
 */
#include "guide_chain.hpp"

#include <algorithm>

#include "base/error.hpp"

namespace quorvel::capi {

namespace {

// Neighbour lists in compressed rows over the vertices that have an edge,
// numbered in ascending vertex order, so that no table order can leak out.
struct Adjacency {
    std::vector<std::uint32_t> vertices;  // ascending
    // Row r covers neighbours[first[r]] up to, but not including, neighbours[first[r + 1]].
    std::vector<std::uint32_t> first;     // row starts, one past the end at the back
    std::vector<std::uint32_t> neighbours;

    std::uint32_t row(std::uint32_t v) const {
        const auto it = std::lower_bound(vertices.begin(), vertices.end(), v);
        QUORVEL_CHECK(it != vertices.end() && *it == v, "a guide vertex has a neighbour list");
        return static_cast<std::uint32_t>(it - vertices.begin());
    }
    std::span<const std::uint32_t> of_row(std::uint32_t r) const {
        return std::span(neighbours).subspan(first[r], first[r + 1] - first[r]);
    }
};

// Counts each row's entries, sums the counts into row starts, then fills the rows. Edges (5, 2)
// and (2, 9) give vertices 2, 5, 9, degrees 2, 1, 1, row starts 0, 2, 3, 4 and neighbours 5, 9, 2,
// 2.
Adjacency build_adjacency(std::span<const std::array<std::uint32_t, 2>> edges) {
    Adjacency adj;
    adj.vertices.reserve(2 * edges.size());
    for (const auto& e : edges) {
        adj.vertices.push_back(e[0]);
        adj.vertices.push_back(e[1]);
    }
    std::sort(adj.vertices.begin(), adj.vertices.end());
    adj.vertices.erase(std::unique(adj.vertices.begin(), adj.vertices.end()), adj.vertices.end());
    std::vector<std::uint32_t> degree(adj.vertices.size(), 0);
    for (const auto& e : edges) {
        ++degree[adj.row(e[0])];
        ++degree[adj.row(e[1])];
    }
    adj.first.assign(adj.vertices.size() + 1, 0);
    for (std::size_t r = 0; r < degree.size(); ++r) adj.first[r + 1] = adj.first[r] + degree[r];
    adj.neighbours.resize(adj.first.back());
    // The next free slot of each row, kept apart because `first` must still hold the row starts
    // afterwards.
    std::vector<std::uint32_t> fill(adj.first.begin(), adj.first.end() - 1);
    // Input order within each list: b after a's earlier entries, then a after b's.
    for (const auto& e : edges) {
        adj.neighbours[fill[adj.row(e[0])]++] = e[1];
        adj.neighbours[fill[adj.row(e[1])]++] = e[0];
    }
    return adj;
}

// Used undirected edges, as a sorted list of distinct keys with flags.
struct UsedEdges {
    std::vector<std::array<std::uint32_t, 2>> keys;
    std::vector<char> used;

    // The smaller vertex goes first, so (5, 2) and (2, 5) share one flag. An edge given twice is
    // therefore walked once, although it adds two neighbour entries at both of its ends.
    explicit UsedEdges(std::span<const std::array<std::uint32_t, 2>> edges) {
        for (const auto& e : edges) keys.push_back({std::min(e[0], e[1]), std::max(e[0], e[1])});
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        used.assign(keys.size(), 0);
    }
    // The reference stays valid during a walk because `used` is not resized after construction.
    char& flag(std::uint32_t a, std::uint32_t b) {
        const std::array<std::uint32_t, 2> key{std::min(a, b), std::max(a, b)};
        const auto it = std::lower_bound(keys.begin(), keys.end(), key);
        QUORVEL_CHECK(it != keys.end() && *it == key, "a guide path follows guide edges");
        return used[static_cast<std::size_t>(it - keys.begin())];
    }
};

}  // namespace

std::vector<GuidePath> chain_guide_edges(std::span<const std::array<std::uint32_t, 2>> edges) {
    const Adjacency adj = build_adjacency(edges);
    UsedEdges used(edges);
    std::vector<GuidePath> paths;
    const auto degree = [&](std::uint32_t v) { return adj.of_row(adj.row(v)).size(); };

    for (const bool loops : {false, true}) {
        for (std::uint32_t r = 0; r < adj.vertices.size(); ++r) {
            const std::uint32_t s = adj.vertices[r];
            // The first pass skips vertices with two neighbour entries, the second takes only
            // those. Starting inside an open chain would cut it in two, so chains must be used up
            // from their ends first.
            if ((adj.of_row(r).size() == 2) != loops) continue;
            std::vector<std::uint32_t> starts(adj.of_row(r).begin(), adj.of_row(r).end());
            // Rows keep input order; sorting a copy makes the order of the paths independent of
            // it.
            std::sort(starts.begin(), starts.end());
            for (const std::uint32_t n : starts) {
                char& first_edge = used.flag(s, n);
                if (first_edge) continue;
                first_edge = 1;
                GuidePath path{{s}, false};
                std::uint32_t previous = s;
                std::uint32_t current = n;
                while (true) {
                    path.vertices.push_back(current);
                    // The walk ends back at its start, or at an end or junction, where no single
                    // way on exists.
                    if (current == s || degree(current) != 2) break;
                    bool moved = false;
                    for (const std::uint32_t x : adj.of_row(adj.row(current))) {
                        if (x == previous) continue;
                        char& flag = used.flag(current, x);
                        if (flag) continue;
                        flag = 1;
                        previous = current;
                        current = x;
                        moved = true;
                        break;
                    }
                    // Reached when both neighbour entries of `current` are `previous`, as with an
                    // edge given twice at the end of a chain.
                    if (!moved) break;
                }
                // The start is dropped from the back because `closed` already implies the last
                // step. Edges 1-2, 2-3, 3-1 are walked as 1, 2, 3, 1 and stored as 1, 2, 3.
                if (path.vertices.size() > 2 && path.vertices.back() == s) {
                    path.vertices.pop_back();
                    path.closed = true;
                }
                paths.push_back(std::move(path));
            }
        }
    }
    return paths;
}

}  // namespace quorvel::capi
