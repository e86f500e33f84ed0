// The collapse both graph extractors make: mesh vertices that land on one
// lattice point are joined into classes (union-find with path halving), each
// class becomes one graph vertex, and the edges between vertices become
// edges between their classes. The caller picks which root survives a
// join, since the position field joins by class size and the grid map by
// smallest vertex; either way the classes are numbered in the order of
// their smallest member, so the numbering does not depend on the rule.
// Vertex indices out of range are an internal fault.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace quorvel {

struct ClassNumbering {
    std::vector<std::uint32_t> class_of;  // per vertex, its class number
    std::size_t n_classes = 0;
};

class VertexClasses {
public:
    // n vertices, each a class of its own.
    explicit VertexClasses(std::size_t n);

    // The root of v's class; halves the path it walks.
    std::uint32_t root(std::uint32_t v);

    // Vertices in the class rooted at `root` (which must be a root).
    std::uint32_t size(std::uint32_t root) const;

    // Joins two different roots: the larger class keeps its root, and on
    // equal sizes `first` does. Returns (kept, attached).
    std::pair<std::uint32_t, std::uint32_t> join_by_size(std::uint32_t first, std::uint32_t second);

    // Joins two different roots under the smaller of the two, so that every
    // class stays rooted at its smallest vertex.
    void join_at_smallest(std::uint32_t a, std::uint32_t b);

    // The classes counted from 0 in the order of their smallest member.
    ClassNumbering number_classes();

private:
    void attach(std::uint32_t attached, std::uint32_t kept);

    std::vector<std::uint32_t> parent_;
    std::vector<std::uint32_t> size_;
};

// The neighbour lists of the classes: an edge (a, b) joins class_of[a] and
// class_of[b] unless they are one class; each list ascending, no repeats.
std::vector<std::vector<std::uint32_t>> class_neighbours(
    std::span<const std::pair<std::uint32_t, std::uint32_t>> edges,
    std::span<const std::uint32_t> class_of, std::size_t n_classes);

}  // namespace quorvel
