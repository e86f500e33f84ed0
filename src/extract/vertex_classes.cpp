/*
 * Keeps a forest of parent links in which a root stands for its class, then reduces a mesh graph
 * to those classes. Joins accept only roots, so a caller looks up both ends with root() and joins
 * only when they differ. After the joins, number_classes() flattens the forest into class_of,
 * which class_neighbours() reads to map edges.
 */
#include "extract/vertex_classes.hpp"

#include <algorithm>

#include "base/error.hpp"
#include "base/vec3.hpp"

namespace quorvel {

VertexClasses::VertexClasses(std::size_t n) : parent_(n), size_(n, 1) {
    // Keeps kNone free as the "no number yet" mark in number_classes().
    QUORVEL_CHECK(n < kNone, "a vertex class set has fewer than 2^32 - 1 vertices");
    for (std::uint32_t v = 0; v < n; ++v) parent_[v] = v;
}

std::uint32_t VertexClasses::root(std::uint32_t v) {
    std::uint32_t x = v;
    QUORVEL_CHECK(x < parent_.size(), "a vertex of the class set");
    // With parents 3 to 2 to 1 to 0, root(3) relinks 3 to 1, steps to 1 and ends at 0.
    while (parent_[x] != x) {
        parent_[x] = parent_[parent_[x]];  // path halving
        x = parent_[x];
    }
    return x;
}

std::uint32_t VertexClasses::size(std::uint32_t root) const {
    QUORVEL_CHECK(root < parent_.size() && parent_[root] == root, "a class is sized at its root");
    return size_[root];
}

void VertexClasses::attach(std::uint32_t attached, std::uint32_t kept) {
    QUORVEL_CHECK(attached < parent_.size() && kept < parent_.size() && attached != kept &&
                      parent_[attached] == attached && parent_[kept] == kept,
                  "classes are joined at two different roots");
    parent_[attached] = kept;
    // The attached root's own count goes stale here, which is why size() accepts roots only.
    size_[kept] += size_[attached];
}

std::pair<std::uint32_t, std::uint32_t> VertexClasses::join_by_size(std::uint32_t first,
                                                                     std::uint32_t second) {
    std::uint32_t kept = first, attached = second;
    if (size(kept) < size(attached)) std::swap(kept, attached);
    attach(attached, kept);
    return {kept, attached};
}

void VertexClasses::join_at_smallest(std::uint32_t a, std::uint32_t b) {
    // Holds only if both roots are already their classes' smallest vertices, so join_by_size()
    // must not be mixed in.
    attach(std::max(a, b), std::min(a, b));
}

ClassNumbering VertexClasses::number_classes() {
    const std::size_t n = parent_.size();
    ClassNumbering out{std::vector<std::uint32_t>(n), 0};
    std::vector<std::uint32_t> number_of_root(n, kNone);
    for (std::uint32_t v = 0; v < n; ++v) {
        // Ascending v meets each class first at its smallest member: classes {0, 3} and {1, 2}
        // give 0, 1, 1, 0.
        std::uint32_t& number = number_of_root[root(v)];
        if (number == kNone) number = static_cast<std::uint32_t>(out.n_classes++);
        out.class_of[v] = number;
    }
    return out;
}

std::vector<std::vector<std::uint32_t>> class_neighbours(
    std::span<const std::pair<std::uint32_t, std::uint32_t>> edges,
    std::span<const std::uint32_t> class_of, std::size_t n_classes) {
    std::vector<std::vector<std::uint32_t>> neighbours(n_classes);
    for (const auto& [a, b] : edges) {
        const std::uint32_t ca = at(class_of, a), cb = at(class_of, b);
        if (ca == cb) continue;
        at(neighbours, ca).push_back(cb);
        at(neighbours, cb).push_back(ca);
    }
    for (auto& list : neighbours) {
        // Several mesh edges may link the same two classes, and unique drops only adjacent
        // repeats, so sorting comes first.
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return neighbours;
}

}  // namespace quorvel
