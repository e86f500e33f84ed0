#include "methods/triangles_chains.hpp"

#include <set>

#include <gtest/gtest.h>

#include "preprocess/dynamic_mesh.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// A straight hard chain of nine vertices a quarter apart along the x axis,
// between two fans of triangles about four times as large: two apexes above
// it and two below.
struct FanStrip {
    TriMesh mesh;
    std::vector<VertexPair> chain;
};

FanStrip fan_strip() {
    FanStrip strip;
    for (std::uint32_t i = 0; i <= 8; ++i) strip.mesh.positions.emplace_back(0.25 * i, 0.0, 0.0);
    const std::uint32_t t0 = 9, t1 = 10, b0 = 11, b1 = 12;
    strip.mesh.positions.emplace_back(0.5, 1.0, 0.0);
    strip.mesh.positions.emplace_back(1.5, 1.0, 0.0);
    strip.mesh.positions.emplace_back(0.5, -1.0, 0.0);
    strip.mesh.positions.emplace_back(1.5, -1.0, 0.0);
    for (std::uint32_t i = 0; i < 8; ++i) {
        strip.mesh.triangles.push_back({i, i + 1, i < 4 ? t0 : t1});
        strip.mesh.triangles.push_back({i + 1, i, i < 4 ? b0 : b1});
        strip.chain.emplace_back(i, i + 1);
    }
    strip.mesh.triangles.push_back({4, t1, t0});
    strip.mesh.triangles.push_back({b0, b1, 4});
    return strip;
}

// The live hard edges as undirected keys.
std::set<EdgeKey> live_hard_edges(const DynamicMesh& mesh) {
    std::set<EdgeKey> edges;
    for (const Tri& t : mesh.triangles) {
        if (t[0] == kNone) continue;
        for (int k = 0; k < 3; ++k)
            if (is_hard_edge(mesh, t[k], t[(k + 1) % 3])) edges.insert(edge_key(t[k], t[(k + 1) % 3]));
    }
    return edges;
}

// The chain loses vertices until its sides come near the triangles' size,
// and still runs from end to end along hard edges; the ends and a kept
// vertex stay; a list holding the chain holds the new sides, and no more.
TEST(TrianglesChainsTest, a_chain_finer_than_its_triangles_is_thinned_and_its_lists_carried) {
    const FanStrip strip = fan_strip();
    DynamicMesh mesh = build_dynamic_mesh(strip.mesh, strip.chain);
    std::vector<char> kept(mesh.positions.size(), 0);
    kept[6] = 1;
    std::vector<CarriedEdges> lists(2);
    lists[0].members = edge_set(strip.chain);
    const std::uint64_t merged = thin_short_chains(mesh, kept, lists);
    EXPECT_GE(merged, 3u);

    const std::set<EdgeKey> hard = live_hard_edges(mesh);
    // The chain from 0 to 8, walked along hard edges, passes 6.
    std::uint32_t at_vertex = 0, previous = kNone;
    bool passed_kept = false;
    std::size_t steps = 0;
    while (at_vertex != 8 && steps < 20) {
        std::uint32_t next = kNone;
        for (const std::uint32_t w : hard_neighbours(mesh, at_vertex))
            if (w != previous) next = w;
        ASSERT_NE(next, kNone);
        EXPECT_LE((mesh.positions[next] - mesh.positions[at_vertex]).norm(), 1.25);
        previous = at_vertex;
        at_vertex = next;
        passed_kept = passed_kept || at_vertex == 6;
        ++steps;
    }
    EXPECT_EQ(at_vertex, 8u);
    EXPECT_TRUE(passed_kept);
    EXPECT_EQ(steps, hard.size());
    EXPECT_EQ(steps + merged, 8u);

    // The carried list holds exactly the live chain; the empty one stays empty.
    std::size_t members = 0;
    for (const EdgeKey& e : hard) {
        const std::uint32_t* value = lists[0].members.find(e);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*value, 1u);
    }
    for (const VertexPair& e : strip.chain) {
        const std::uint32_t* value = lists[0].members.find(edge_key(e.first, e.second));
        members += value != nullptr && *value != 0 ? 1 : 0;
    }
    for (const VertexPair& e : lists[0].made) {
        const std::uint32_t* value = lists[0].members.find(edge_key(e.first, e.second));
        members += value != nullptr && *value != 0 ? 1 : 0;
    }
    EXPECT_EQ(members, hard.size());
    EXPECT_TRUE(lists[1].made.empty());
    EXPECT_EQ(mesh.triangle_count, 18u - 2u * merged);
}

// Sides as long as the triangles beside them, or a chain whose two sides
// at a vertex are in different lists, are left as they are.
TEST(TrianglesChainsTest, chains_as_coarse_as_their_triangles_or_split_between_lists_stay) {
    FanStrip strip = fan_strip();
    for (Vec3& p : strip.mesh.positions) p.y() *= 0.2;  // triangles a fifth as tall
    {
        DynamicMesh mesh = build_dynamic_mesh(strip.mesh, strip.chain);
        std::vector<CarriedEdges> lists(1);
        lists[0].members = edge_set(strip.chain);
        EXPECT_EQ(thin_short_chains(mesh, {}, lists), 0u);
    }
    const FanStrip tall = fan_strip();
    DynamicMesh mesh = build_dynamic_mesh(tall.mesh, tall.chain);
    std::vector<CarriedEdges> lists(1);
    // Every other side in the list: no vertex has both its sides in it.
    std::vector<VertexPair> alternate;
    for (std::size_t i = 0; i < tall.chain.size(); i += 2) alternate.push_back(tall.chain[i]);
    lists[0].members = edge_set(alternate);
    EXPECT_EQ(thin_short_chains(mesh, {}, lists), 0u);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
