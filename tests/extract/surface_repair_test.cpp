#include "extract/surface_repair.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "relax/line_targets.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// Whether every edge has exactly one side each way: a closed, oriented,
// edge-manifold surface.
bool every_edge_once_each_way(const PolyMesh& mesh) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> sides;
    for (const auto& face : mesh.faces)
        for (std::size_t k = 0; k < face.size(); ++k) ++sides[{face[k], face[(k + 1) % face.size()]}];
    for (const auto& [side, count] : sides) {
        if (count != 1) return false;
        const auto back = sides.find({side.second, side.first});
        if (back == sides.end() || back->second != 1) return false;
    }
    return true;
}

// The box [0, 4]^3 in 4 x 4 x 4 quads per side, with the faces of the
// listed numbers taken out.
PolyMesh box_without(const std::set<std::size_t>& gone) {
    const PolyMesh box = fixtures::box_quads({0, 0, 0}, {4, 4, 4}, {4, 4, 4});
    PolyMesh out;
    out.positions = box.positions;
    for (std::size_t f = 0; f < box.faces.size(); ++f)
        if (!gone.contains(f)) out.faces.push_back(box.faces[f]);
    return out;
}

TEST(SurfaceRepairTest, topology_counts_follow_from_the_shape) {
    PolyMesh two_boxes = fixtures::box_quads({0, 0, 0}, {1, 1, 1}, {1, 1, 1});
    const PolyMesh other = fixtures::box_quads({3, 0, 0}, {4, 1, 1}, {1, 1, 1});
    const auto base = static_cast<std::uint32_t>(two_boxes.positions.size());
    two_boxes.positions.insert(two_boxes.positions.end(), other.positions.begin(), other.positions.end());
    for (auto face : other.faces) {
        for (auto& v : face) v += base;
        two_boxes.faces.push_back(face);
    }
    // A square with two triangles on its edge (0, 1), one of them running
    // the same way as the square.
    PolyMesh fin;
    fin.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0, 1}, {0.5, -1, 0}};
    fin.faces = {{0, 1, 2, 3}, {1, 0, 5}, {0, 1, 4}};
    // A vertex no face uses is no part of the surface.
    PolyMesh stray;
    stray.positions = {{0, 0, 0}, {5, 5, 5}, {1, 0, 0}, {0, 1, 0}};
    stray.faces = {{3, 0, 2}};
    const struct {
        const char* what;
        SurfaceTopology topology;
        SurfaceTopology expected;
    } cases[] = {
        {"cube", surface_topology(fixtures::cube()), {1, 2, 0, 0, 0, 0}},
        {"open cube", surface_topology(fixtures::open_cube()), {1, 1, 4, 1, 0, 0}},
        {"genus 2", surface_topology(fixtures::holed_plate(2, 1)), {1, -2, 0, 0, 0, 0}},
        {"genus 3", surface_topology(fixtures::holed_plate(3, 2)), {1, -4, 0, 0, 0, 0}},
        {"dumbbell", surface_topology(fixtures::dumbbell(0.25, 12, 40)), {1, 2, 0, 0, 0, 0}},
        {"two boxes", surface_topology(two_boxes), {2, 4, 0, 0, 0, 0}},
        {"fin", surface_topology(fin), {1, 1, 7, 1, 1, 1}},
        {"stray vertex", surface_topology(stray), {1, 1, 3, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.topology, c.expected);
    }
    // A face repeated the same way makes its four edges misoriented.
    PolyMesh twice = fixtures::quad_grid(1);
    twice.faces.push_back(twice.faces[0]);
    EXPECT_EQ(surface_topology(twice).misoriented_edges, 4u);
    EXPECT_TRUE(same_topology(surface_topology(fixtures::cube()),
                              surface_topology(fixtures::box_quads({0, 0, 0}, {1, 1, 1}, {3, 3, 3}))));
    EXPECT_FALSE(same_topology(surface_topology(fixtures::cube()), surface_topology(fixtures::open_cube())));
}

TEST(SurfaceRepairTest, holes_are_filled_into_a_closed_oriented_surface) {
    // Face numbers of the box: side 0 (x = 0) holds faces 0 .. 15 as a
    // 4 x 4 grid, face 4 i + j at cell (i, j).
    const struct {
        const char* what;
        std::set<std::size_t> gone;
    } cases[] = {
        {"one face", {5}},
        {"a 2 x 2 block", {5, 6, 9, 10}},
        {"a 3 x 3 block", {0, 1, 2, 4, 5, 6, 8, 9, 10}},
        {"a whole side", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"two holes touching at a corner", {0, 5}},
        {"a long strip", {0, 4, 8, 12, 13, 14, 15}},
        {"holes on two sides", {5, 21}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PolyMesh mesh = box_without(c.gone);
        EXPECT_EQ(drop_conflicting_faces(mesh), 0u);
        EXPECT_GE(fill_holes(mesh, {}), 1u);
        split_pinched_vertices(mesh);
        EXPECT_TRUE(every_edge_once_each_way(mesh));
        const SurfaceTopology t = surface_topology(mesh);
        EXPECT_EQ(t.parts, 1u);
        EXPECT_EQ(t.euler, 2);
        for (const auto& face : mesh.faces) {
            EXPECT_GE(face.size(), 3u);
            EXPECT_LE(face.size(), 4u);
        }
    }
}

TEST(SurfaceRepairTest, a_border_of_the_input_stays_open) {
    // The box without its top side (z = 4: faces 80 .. 95) and with one
    // face out of side 0: the top rim lies on the input's border lines, the
    // other hole does not.
    std::set<std::size_t> gone{5};
    for (std::size_t f = 80; f < 96; ++f) gone.insert(f);
    PolyMesh mesh = box_without(gone);
    std::vector<Vec3> rim{{0, 0, 4}, {4, 0, 4}, {4, 4, 4}, {0, 4, 4}};
    const std::vector<VertexPair> edges{{0, 1}, {1, 2}, {2, 3}, {3, 0}};
    const Bvh borders = build_bvh(line_segment_items(edges, rim));
    EXPECT_EQ(fill_holes(mesh, {.borders = &borders, .border_distance = 0.5}), 1u);
    const SurfaceTopology t = surface_topology(mesh);
    EXPECT_EQ(t.border_loops, 1u);
    EXPECT_EQ(t.border_edges, 16u);
    EXPECT_EQ(t.euler, 1);
}

TEST(SurfaceRepairTest, conflicting_faces_are_dropped_and_pinches_split) {
    // A quad grid with one face repeated the same way, one with a repeated
    // corner and a third face on a shared edge: only the grid stays.
    PolyMesh mesh = fixtures::quad_grid(2);
    const std::size_t n_grid = mesh.faces.size();
    mesh.faces.push_back(mesh.faces[1]);
    mesh.faces.push_back({0, 1, 0, 3});
    mesh.positions.push_back({0.5, 0.5, 1});
    const auto top = static_cast<std::uint32_t>(mesh.positions.size() - 1);
    mesh.faces.push_back({1, 4, top});
    mesh.faces.push_back({4, 1, top});
    EXPECT_EQ(drop_conflicting_faces(mesh), 4u);
    EXPECT_EQ(mesh.faces.size(), n_grid);
    EXPECT_EQ(surface_topology(mesh).non_manifold_edges, 0u);
    EXPECT_EQ(surface_topology(mesh).misoriented_edges, 0u);

    // Two boxes sharing one corner, and two squares sharing one corner:
    // the shared vertex becomes one per fan.
    PolyMesh boxes = fixtures::box_quads({0, 0, 0}, {1, 1, 1}, {1, 1, 1});
    const PolyMesh other = fixtures::box_quads({1, 1, 1}, {2, 2, 2}, {1, 1, 1});
    const auto base = static_cast<std::uint32_t>(boxes.positions.size());
    const auto shared = static_cast<std::uint32_t>(
        std::find(boxes.positions.begin(), boxes.positions.end(), Vec3(1, 1, 1)) - boxes.positions.begin());
    ASSERT_LT(shared, base);
    boxes.positions.insert(boxes.positions.end(), other.positions.begin(), other.positions.end());
    for (auto face : other.faces) {
        for (auto& v : face) v = other.positions[v] == Vec3(1, 1, 1) ? shared : v + base;
        boxes.faces.push_back(face);
    }
    PolyMesh squares;
    squares.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}};
    squares.faces = {{0, 1, 2, 3}, {2, 4, 5, 6}};
    const struct {
        const char* what;
        PolyMesh mesh;
        std::uint64_t parts;
    } cases[] = {{"boxes", boxes, 2}, {"squares", squares, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PolyMesh split = c.mesh;
        EXPECT_EQ(surface_topology(split).parts, 1u);
        EXPECT_EQ(split_pinched_vertices(split), 1u);
        EXPECT_EQ(surface_topology(split).parts, c.parts);
        EXPECT_EQ(split.positions.size(), c.mesh.positions.size() + 1);
        EXPECT_EQ(split_pinched_vertices(split), 0u);
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
