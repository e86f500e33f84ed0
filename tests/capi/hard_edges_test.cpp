/*
 * Compares the hard edges that the C interface hands out with those of the core, and checks that
 * failures arrive as handles with a readable text. A find result is a handle that is asked for its
 * counts, copied into caller buffers and then freed; a finder is a second kind of handle that can
 * be asked repeatedly for one mesh. The lists are flat index arrays, two entries per edge. The
 * tests go from handles built by hand, through contained faults, to real meshes.
 */
#include "hard_edges_handle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <variant>
#include <vector>

#include "support/c_arrays.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel::capi {
namespace {
namespace QUORVEL_UNITY_ID {

using Pairs = std::vector<std::uint32_t>;

// Both lists hold two indices per edge, and the defaulted equality also compares their order, so
// two results match only if they list the same edges in the same sequence and direction.
struct Edges {
    Pairs kept;
    Pairs left_out;
    bool operator==(const Edges&) const = default;
};

// Copies a handle's lists out and frees it.
Edges take(HardEdgesHandle* h) {
    // An ASSERT can't be used here, because it returns without a value and take returns one. The
    // test goes on after a failed handle.
    EXPECT_EQ(quorvel_hard_edges_ok(h), 1) << quorvel_hard_edges_error(h);
    // The counts are in edges, so each buffer needs twice as many entries: 3 kept edges fill 6.
    Edges e{Pairs(2 * quorvel_hard_edges_kept_count(h)),
            Pairs(2 * quorvel_hard_edges_left_out_count(h))};
    quorvel_hard_edges_copy_kept(h, e.kept.data());
    quorvel_hard_edges_copy_left_out(h, e.left_out.data());
    // The handle is gone after this; callers use only the copied lists.
    quorvel_hard_edges_free(h);
    return e;
}

Pairs flat(const std::vector<VertexPair>& pairs) {
    Pairs out;
    for (const auto& [a, b] : pairs) out.insert(out.end(), {a, b});
    return out;
}

TEST(HardEdgesTest, handle_keeps_the_core_lists_in_order) {
    FoundHardEdges found;
    // The pairs are unsorted and {4, 1} runs downward, so a handle that sorted or reordered its
    // edges would fail the comparison below.
    found.kept = {{4, 1}, {0, 2}, {2, 3}};
    found.left_out = {{7, 5}};
    const std::unique_ptr<HardEdgesHandle> handle = hard_edges_handle(found);
    const HardEdgesHandle* h = handle.get();
    EXPECT_EQ(quorvel_hard_edges_ok(h), 1);
    EXPECT_STREQ(quorvel_hard_edges_error(h), "");
    ASSERT_EQ(quorvel_hard_edges_kept_count(h), 3u);
    ASSERT_EQ(quorvel_hard_edges_left_out_count(h), 1u);
    Pairs kept(6), left_out(2);
    quorvel_hard_edges_copy_kept(h, kept.data());
    quorvel_hard_edges_copy_left_out(h, left_out.data());
    EXPECT_EQ(kept, (Pairs{4, 1, 0, 2, 2, 3}));
    EXPECT_EQ(left_out, (Pairs{7, 5}));
}

TEST(HardEdgesTest, failed_handles_always_explain_themselves) {
    struct Case {
        const char* what;
        // A view carries its own length. Built from the literal alone, the NUL case would end
        // after "bad" and test nothing special.
        std::string_view given;
        const char* find_error;
        const char* finder_error;
    };
    const Case cases[] = {
        {"plain text", "no mesh", "no mesh", "no mesh"},
        {"empty text", "", "quorvel failed unexpectedly while finding the hard edges",
         "quorvel failed unexpectedly while reading the mesh"},
        {"text with a NUL", std::string_view("bad\0text", 8),
         "quorvel failed unexpectedly while finding the hard edges",
         "quorvel failed unexpectedly while reading the mesh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A string in place of a FoundHardEdges makes the failed handle. An empty text, or one
        // that a C string would cut at its NUL, gives way to the stock sentence, so a failed
        // handle has a full explanation.
        const auto edges = hard_edges_handle(std::string(c.given));
        EXPECT_EQ(quorvel_hard_edges_ok(edges.get()), 0);
        EXPECT_STREQ(quorvel_hard_edges_error(edges.get()), c.find_error);
        const auto finder = failed_finder(c.given);
        EXPECT_EQ(quorvel_hard_edge_finder_ok(finder.get()), 0);
        EXPECT_STREQ(quorvel_hard_edge_finder_error(finder.get()), c.finder_error);
    }

    // The unary plus turns each lambda into a plain function pointer, which gives the list one
    // element type. The thrown int shows that exceptions not derived from std::exception are
    // contained too.
    const auto faults = {+[] { internal_fault("a patch with a grid is a rectangle"); },
                         +[] { throw std::runtime_error("index 9 of 3"); }, +[] { throw 42; }};
    for (void (*fault)() : faults) {
        FinderHandle* finder = contained_finder([&]() -> std::unique_ptr<FinderHandle> {
            fault();
            return std::make_unique<FinderHandle>();
        });
        ASSERT_NE(finder, nullptr);
        EXPECT_STREQ(quorvel_hard_edge_finder_error(finder),
                     "quorvel failed unexpectedly while reading the mesh");
        // The finder's fault text is what every find on it answers.
        HardEdgesHandle* repeated = quorvel_hard_edge_finder_find(finder, nullptr, nullptr, nullptr);
        EXPECT_STREQ(quorvel_hard_edges_error(repeated),
                     "quorvel failed unexpectedly while reading the mesh");
        // The find returned a handle of its own, which has to be freed apart from the finder.
        quorvel_hard_edges_free(repeated);
        quorvel_hard_edge_finder_free(finder);

        HardEdgesHandle* edges = contained_hard_edges([&]() -> ReadResult<FoundHardEdges> {
            fault();
            return FoundHardEdges{.kept = {{0, 1}}};
        });
        ASSERT_NE(edges, nullptr);
        EXPECT_EQ(quorvel_hard_edges_ok(edges), 0);
        EXPECT_STREQ(quorvel_hard_edges_error(edges),
                     "quorvel failed unexpectedly while finding the hard edges");
        // A failed handle reports no edges, so a caller that sizes its buffers from the counts
        // allocates nothing.
        EXPECT_EQ(quorvel_hard_edges_kept_count(edges), 0u);
        quorvel_hard_edges_free(edges);
    }
}

// The one-shot, a finder asked twice and the core itself give the same
// lists for the same mesh, weights, preset and settings, with and without
// painted weights.
TEST(HardEdgesTest, one_shot_finder_and_core_agree) {
    struct Case {
        const char* what;
        TriMesh mesh;
        const char* preset;
        const char* settings;
    };
    const Case cases[] = {
        {"cube, triangles method", fixtures::cube(), nullptr, "method = triangles\ncrease_angle = 40"},
        {"fandisk, default method", test::test_mesh("fandisk.off"), nullptr, "crease_angle = 40"},
        {"fandisk, preset", test::test_mesh("fandisk.off"), "hard-surface", "method = triangles"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::CArrays arrays = test::CArrays::of(c.mesh);
        std::vector<float> weights(arrays.nv());
        // Uneven weights, 1 on every third vertex and 0.25 elsewhere, so that the painted run
        // differs from one with a single weight everywhere.
        for (std::size_t v = 0; v < weights.size(); ++v) weights[v] = v % 3 == 0 ? 1.0f : 0.25f;
        const auto settings = read_preset_and_settings(c.preset, c.settings);
        ASSERT_TRUE(std::holds_alternative<Settings>(settings));

        // The finder is made once and serves both weightings, two finds each. Agreement with the
        // one-shot thus also shows that an earlier find leaves nothing behind that changes a later
        // one.
        FinderHandle* finder = quorvel_hard_edge_finder(arrays.positions.data(), arrays.nv(),
                                                        arrays.triangles.data(), arrays.nt(),
                                                        nullptr, 0);
        ASSERT_EQ(quorvel_hard_edge_finder_ok(finder), 1);
        const std::array<const float*, 2> weightings = {nullptr, weights.data()};
        for (const float* painted : weightings) {
            SCOPED_TRACE(painted ? "painted" : "no weights");
            const Edges once = take(quorvel_hard_edges(arrays.positions.data(), arrays.nv(),
                                                       arrays.triangles.data(), arrays.nt(),
                                                       nullptr, 0, painted, c.preset, c.settings));
            const Edges first = take(quorvel_hard_edge_finder_find(finder, painted, c.preset,
                                                                   c.settings));
            const Edges second = take(quorvel_hard_edge_finder_find(finder, painted, c.preset,
                                                                    c.settings));
            // Without this, results that are all empty would agree with each other and pass.
            EXPECT_FALSE(once.kept.empty());
            EXPECT_EQ(once, first);
            EXPECT_EQ(first, second);

            GuideLists guides;
            // Unpainted leaves the weights unset, which matches the null pointer given to the C
            // calls.
            if (painted) guides.weights.emplace(weights.begin(), weights.end());
            // The core starts from the arrays that the C calls read, not from c.mesh, so that both
            // see the same coordinates and the lists can be compared exactly.
            auto core = find_hard_edges_in_arrays(std::get<Settings>(settings), arrays.widened(),
                                                  guides.view());
            ASSERT_TRUE(core) << core.error().message();
            EXPECT_EQ(once.kept, flat(core->kept));
            EXPECT_EQ(once.left_out, flat(core->left_out));
        }
        quorvel_hard_edge_finder_free(finder);
    }
}

// Past 40 degrees a cube keeps exactly its 12 edges: the pairs whose ends
// differ in one coordinate; the face diagonals are flat.
TEST(HardEdgesTest, a_cube_keeps_its_twelve_edges) {
    const TriMesh cube = fixtures::cube();
    const test::CArrays arrays = test::CArrays::of(cube);
    const Edges found = take(quorvel_hard_edges(arrays.positions.data(), arrays.nv(),
                                                arrays.triangles.data(), arrays.nt(), nullptr, 0,
                                                nullptr, nullptr,
                                                "method = triangles\ncrease_angle = 40"));
    ASSERT_EQ(found.kept.size(), 24u);
    std::vector<VertexPair> edges;
    for (std::size_t i = 0; i < found.kept.size(); i += 2) {
        // A cube edge of length 1 differs in one coordinate and sums to 1, while a face diagonal
        // differs in two and sums to 2.
        const Vec3 d = cube.positions[found.kept[i]] - cube.positions[found.kept[i + 1]];
        EXPECT_DOUBLE_EQ(d.cwiseAbs().sum(), 1.0);
        // The smaller index goes first, so an edge listed as (4, 1) and again as (1, 4) becomes
        // two equal pairs.
        edges.push_back(std::minmax(found.kept[i], found.kept[i + 1]));
    }
    std::sort(edges.begin(), edges.end());
    // Sorting has put equal pairs side by side, so finding none means 12 different edges.
    EXPECT_EQ(std::adjacent_find(edges.begin(), edges.end()), edges.end());
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel::capi
