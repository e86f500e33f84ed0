#include "extract/vertex_classes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/error.hpp"
#include "base/vec3.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using List = std::vector<std::uint32_t>;
using Pair = std::pair<std::uint32_t, std::uint32_t>;

// The smallest member of v's class, found by brute force over the roots.
std::uint32_t smallest_member(VertexClasses& classes, std::uint32_t v, std::uint32_t n) {
    const std::uint32_t r = classes.root(v);
    for (std::uint32_t u = 0; u < n; ++u)
        if (classes.root(u) == r) return u;
    return kNone;
}

TEST(VertexClassesTest, join_by_size_keeps_the_larger_class_and_the_first_on_ties) {
    struct Case {
        const char* what;
        std::vector<Pair> before;  // joins made first, by size
        Pair join;                 // vertices whose roots are joined
        Pair expected;             // (kept, attached)
        std::uint32_t size;        // of the kept class after the join
    };
    const Case cases[] = {
        {"singletons: the first keeps its root", {}, {0, 1}, {0, 1}, 2},
        {"singletons, higher first", {}, {3, 1}, {3, 1}, 2},
        {"larger second class wins", {{2, 3}}, {0, 3}, {2, 0}, 3},
        {"larger first class wins", {{4, 1}}, {1, 0}, {4, 0}, 3},
        {"equal pairs: the first", {{0, 1}, {5, 4}}, {4, 1}, {5, 0}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VertexClasses classes(6);
        for (const auto& [a, b] : c.before) classes.join_by_size(classes.root(a), classes.root(b));
        const Pair got =
            classes.join_by_size(classes.root(c.join.first), classes.root(c.join.second));
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(classes.size(got.first), c.size);
        EXPECT_EQ(classes.root(c.join.first), got.first);
        EXPECT_EQ(classes.root(c.join.second), got.first);
    }
}

TEST(VertexClassesTest, join_at_smallest_roots_every_class_at_its_smallest_vertex) {
    // A chain built from the top down is as deep as it is long: every
    // vertex must still find vertex 0, and a second walk (after halving)
    // the same.
    constexpr std::uint32_t n = 40;
    VertexClasses chain(n);
    for (std::uint32_t v = n - 1; v > 0; --v) chain.join_at_smallest(v, chain.root(v - 1));
    for (int walk = 0; walk < 2; ++walk)
        for (std::uint32_t v = 0; v < n; ++v) EXPECT_EQ(chain.root(v), 0u) << v;
    EXPECT_EQ(chain.size(0), n);

    // Joins in any argument order, between classes of any size.
    VertexClasses mixed(8);
    const Pair joins[] = {{6, 7}, {5, 3}, {7, 2}, {4, 6}, {3, 2}};
    for (const auto& [a, b] : joins) mixed.join_at_smallest(mixed.root(a), mixed.root(b));
    for (std::uint32_t v = 0; v < 8; ++v)
        EXPECT_EQ(mixed.root(v), smallest_member(mixed, v, 8)) << v;
    EXPECT_EQ(mixed.root(7), 2u);
    EXPECT_EQ(mixed.size(2), 6u);
}

TEST(VertexClassesTest, classes_are_numbered_by_their_smallest_member_under_either_rule) {
    // {0}, {1, 4}, {2}, {3, 5}: by size the roots are 4 and 5, at smallest
    // 1 and 3; the numbering is the same.
    VertexClasses by_size(6), at_smallest(6);
    for (const Pair& p : {Pair{4, 1}, Pair{5, 3}}) {
        by_size.join_by_size(p.first, p.second);
        at_smallest.join_at_smallest(p.first, p.second);
    }
    EXPECT_EQ(by_size.root(1), 4u);
    for (VertexClasses* classes : {&by_size, &at_smallest}) {
        const ClassNumbering numbering = classes->number_classes();
        EXPECT_EQ(numbering.n_classes, 4u);
        EXPECT_EQ(numbering.class_of, (List{0, 1, 2, 3, 1, 3}));
    }
    EXPECT_EQ(VertexClasses(0).number_classes().n_classes, 0u);
}

TEST(VertexClassesTest, class_neighbours_drop_inner_edges_and_repeats) {
    // Classes 0 = {0, 1}, 1 = {2}, 2 = {3, 4}, 3 = {5}.
    const List class_of = {0, 0, 1, 2, 2, 3};
    const std::vector<Pair> edges = {{1, 0}, {4, 2}, {3, 2}, {0, 5}, {2, 1}, {3, 4}, {5, 3}};
    const auto lists = class_neighbours(edges, class_of, 4);
    ASSERT_EQ(lists.size(), 4u);
    EXPECT_EQ(lists[0], (List{1, 3}));
    EXPECT_EQ(lists[1], (List{0, 2}));
    EXPECT_EQ(lists[2], (List{1, 3}));
    EXPECT_EQ(lists[3], (List{0, 2}));
}

TEST(VertexClassesTest, broken_arguments_are_internal_faults) {
    VertexClasses classes(4);
    classes.join_by_size(0, 1);
    EXPECT_THROW(classes.root(4), InternalFault);
    EXPECT_THROW(classes.size(1), InternalFault);                 // not a root
    EXPECT_THROW(classes.join_by_size(0, 0), InternalFault);      // one class
    EXPECT_THROW(classes.join_at_smallest(1, 2), InternalFault);  // 1 is not a root
    const List class_of = {0, 0};
    EXPECT_THROW(class_neighbours(std::vector<Pair>{{0, 2}}, class_of, 1), InternalFault);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
