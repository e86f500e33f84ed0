/*
 * Puts flat regions, taken out of a mesh before quad remeshing, back as single faces and checks
 * the mesh and its side lists. A prepass comes from `find_flat_regions` or is built by hand, the
 * quads are made or bent to suit a case, and `restore_flat_regions` gets both along with a view of
 * the side lists. Successful results go through `expect_restored`, which compares them with the
 * quads and lists from before the call. A refusal returns no mesh and must leave the lists as they
 * were. The last test checks the border vertex search and the hole search on their own.
 */
#include "ngons/restore.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/flat_region_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using Faces = std::vector<std::vector<std::uint32_t>>;
using Polygon = std::vector<std::uint32_t>;

// The side lists of a quad result, as restoring sees them.
struct Sides {
    std::vector<VertexPair> hard_edges;
    std::vector<Crease> creases;
    // One entry per face, or empty when the mesh carries no groups; restoring keeps an empty list
    // empty.
    std::vector<std::uint32_t> face_groups;
    std::uint64_t merged_faces = 0;
    PolyMeshStats stats;

    // The tests read the outcome from this object after the call, so the view has to refer to
    // these members and must not outlive them.
    RestoreSides view() { return {hard_edges, creases, face_groups, merged_faces, stats}; }
    // Compares all the lists, counter and stats at once, which is how a refusal is shown to have
    // changed nothing.
    bool operator==(const Sides&) const = default;
};

// Keeps the vertex numbering of the triangles, so indices from the reduced mesh stay usable.
PolyMesh faces_of(const TriMesh& mesh) {
    PolyMesh poly{.positions = mesh.positions};
    for (const Tri& t : mesh.triangles) poly.faces.push_back({t[0], t[1], t[2]});
    return poly;
}

// Keeps direction, so (a, b) and (b, a) are different entries. Two faces turned alike run along
// their shared edge in opposite directions, which makes a hit in the same direction a sign of a
// flipped face.
std::set<std::pair<std::uint32_t, std::uint32_t>> directed_sides(const Faces& faces) {
    std::set<std::pair<std::uint32_t, std::uint32_t>> sides;
    for (const auto& f : faces)
        for (std::size_t k = 0; k < f.size(); ++k) sides.emplace(f[k], f[(k + 1) % f.size()]);
    return sides;
}

// What every restored result promises: the quads kept as they were, one face
// per region after them, each turned against the faces it meets, every side
// of a restored face once among the hard edges and as a crease of weight 1,
// creases well formed, stats of the mesh, regions counted.
void expect_restored(const PolyMesh& quads, const Sides& before, const NgonPrepass& prepass,
                     const PolyMesh& result, const Sides& after) {
    // Asserted rather than expected, because the loops below index both face lists by these
    // counts.
    ASSERT_EQ(result.faces.size(), quads.faces.size() + prepass.regions.size());
    for (std::size_t f = 0; f < quads.faces.size(); ++f) EXPECT_EQ(result.faces[f], quads.faces[f]);
    // Old vertices keep their indices; new ones may only be appended behind them, or the quads'
    // corners would point elsewhere.
    for (std::size_t v = 0; v < quads.positions.size(); ++v)
        EXPECT_EQ(result.positions[v], quads.positions[v]);
    const Faces restored(result.faces.begin() + std::ptrdiff_t(quads.faces.size()), result.faces.end());
    const auto quad_sides = directed_sides(quads.faces);
    std::set<EdgeKey> restored_edges;
    for (std::size_t r = 0; r < restored.size(); ++r) {
        const Polygon& p = restored[r];
        // Polygon r is tested in the plane of region r, so this also ties the order of restored
        // faces to the order of regions. Every corner is flagged as held, because all sides of a
        // restored face become hard edges.
        EXPECT_TRUE(polygon_subdivision_ok(prepass.regions[r].plane, result.positions, p,
                                           std::vector<std::uint8_t>(p.size(), 1)))
            << "region " << r;
        for (std::size_t k = 0; k < p.size(); ++k) {
            const std::uint32_t a = p[k], b = p[(k + 1) % p.size()];
            EXPECT_FALSE(quad_sides.contains({a, b})) << a << " " << b;
            // Undirected keys in a set: an edge between two restored faces is met twice but
            // counted once.
            restored_edges.insert(edge_key(a, b));
        }
    }
    EXPECT_EQ(after.merged_faces, before.merged_faces + prepass.regions.size());
    EXPECT_EQ(after.stats, poly_mesh_stats(result));
    EXPECT_EQ(after.stats.non_manifold_edges, 0u);
    // If groups were in use, the list must have grown along with the faces, or a lookup by face
    // index would run off its end.
    EXPECT_EQ(after.face_groups.size(), before.face_groups.empty() ? 0 : result.faces.size());

    // The count is compared as well as the set below: together they rule out an edge appended
    // twice, which the set alone would hide.
    ASSERT_EQ(after.hard_edges.size(), before.hard_edges.size() + restored_edges.size());
    std::set<EdgeKey> hard;
    for (std::size_t i = before.hard_edges.size(); i < after.hard_edges.size(); ++i)
        hard.insert(edge_key(after.hard_edges[i].first, after.hard_edges[i].second));
    EXPECT_EQ(hard, restored_edges);
    std::set<EdgeKey> creased;
    for (std::size_t i = 0; i < after.creases.size(); ++i) {
        const Crease& c = after.creases[i];
        // With a < b and strictly rising keys, the creases are sorted and hold no edge twice, even
        // where a restored side was creased before.
        EXPECT_LT(c.a, c.b);
        if (i > 0) {
            const EdgeKey previous{after.creases[i - 1].a, after.creases[i - 1].b};
            EXPECT_LT(previous, (EdgeKey{c.a, c.b}));
        }
        if (restored_edges.contains({c.a, c.b})) {
            EXPECT_EQ(c.weight, 1.0);
            creased.insert({c.a, c.b});
        }
    }
    EXPECT_EQ(creased, restored_edges);
}

// The extreme case: all triangles belong to regions, so no quads are left and there is nothing to
// snap onto.
TEST(RestoreTest, closed_cube_comes_back_from_its_regions_alone) {
    const TriMesh cube = fixtures::cube();
    const std::optional<NgonPrepass> prepass =
        find_flat_regions(NgonOptions{}, cube, std::nullopt, 30.0);
    ASSERT_TRUE(prepass);
    ASSERT_TRUE(prepass->mesh.triangles.empty());
    Sides sides;
    const std::optional<PolyMesh> result = restore_flat_regions(*prepass, PolyMesh{}, sides.view());
    ASSERT_TRUE(result);
    // Every corner lies only between regions: appended in input order.
    EXPECT_EQ(result->positions, cube.positions);
    ASSERT_EQ(result->faces.size(), 6u);
    // As positions are appended in input order, the new numbering equals the old one and each loop
    // comes through unchanged.
    for (std::size_t r = 0; r < 6; ++r) EXPECT_EQ(result->faces[r], prepass->regions[r].loop);
    expect_restored(PolyMesh{}, Sides{}, *prepass, *result, sides);
    // Six faces of four sides share each edge between two of them, 24 / 2 = 12.
    EXPECT_EQ(sides.hard_edges.size(), 12u);
    EXPECT_EQ(sides.creases.size(), 12u);
    EXPECT_EQ(sides.stats.border_edges, 0u);
    EXPECT_EQ(sides.stats.edges, 12u);
    // The first face that has a side gives its hard edge, in its direction.
    EXPECT_EQ(sides.hard_edges.front(), VertexPair(2, 1));
}

// The raised-top cube's top cut into quads, numbered apart from the input,
// as a quad remesh of the reduced mesh would leave it.
struct RaisedTop {
    // The order of these members matters: each initializer reads the member above it.
    TriMesh input = fixtures::cube_with_raised_top(0.05);
    NgonPrepass prepass = *find_flat_regions(NgonOptions{}, input, std::nullopt, 30.0);
    PolyMesh quads = split_faces_into_quads(faces_of(prepass.mesh));
};

TEST(RestoreTest, regions_snap_onto_the_quads_and_meet_each_other) {
    RaisedTop raised;
    // The four sides and the bottom; the raised top is not flat and stays behind as the part that
    // becomes quads.
    ASSERT_EQ(raised.prepass.regions.size(), 5u);
    Sides sides;
    // Group 9 on the quads makes it visible that restored faces get group 0 and do not take over a
    // neighbour's.
    sides.face_groups.assign(raised.quads.faces.size(), 9);
    // The lists start out filled, so the checks also cover appending to existing entries: the
    // merged count, for instance, must go from 2 to 2 + 5 = 7.
    sides.hard_edges = {{0, 1}};
    sides.creases = {{0, 1, 1.0}};
    sides.merged_faces = 2;
    const Sides before = sides;
    const std::optional<PolyMesh> result =
        restore_flat_regions(raised.prepass, raised.quads, sides.view());
    ASSERT_TRUE(result);
    expect_restored(raised.quads, before, raised.prepass, *result, sides);
    // Closed again; the rim corners are the quads' own, the bottom corners new.
    EXPECT_EQ(sides.stats.border_edges, 0u);
    EXPECT_EQ(result->positions.size(), raised.quads.positions.size() + 4);
    // Sides run along the quads' rim through its edge midpoints: 5 corners;
    // the bottom runs straight between the new corners.
    for (std::size_t f = raised.quads.faces.size(); f < result->faces.size(); ++f)
        EXPECT_EQ(result->faces[f].size(), f == raised.quads.faces.size() ? 4u : 5u);
    for (std::size_t f = raised.quads.faces.size(); f < result->faces.size(); ++f)
        EXPECT_EQ(sides.face_groups[f], 0u);
}

TEST(RestoreTest, refusals_leave_the_side_lists_alone) {
    struct Case {
        std::string what;
        // A null edit marks the one case that must succeed; the loop then applies a small move of
        // its own.
        std::function<void(PolyMesh&)> edit;
    };
    // Looks vertices up by place, so the cases do not depend on how splitting into quads numbers
    // them.
    const auto find = [](const PolyMesh& m, const Vec3& p) {
        for (std::uint32_t v = 0; v < m.positions.size(); ++v)
            if ((m.positions[v] - p).norm() < 1e-12) return v;
        ADD_FAILURE() << "no vertex at " << p.transpose();
        // Recording a failure does not end the lambda, so a value is still needed; it is unsigned
        // to match the type of the other return.
        return 0u;
    };
    // The same 0.001 is allowed at a corner but not at a midpoint: the corner moves along the
    // planes of the sides meeting there, while the midpoint leaves its side's plane.
    const Case cases[] = {
        {"a rim corner beyond the snap distance",
         [&](PolyMesh& m) { m.positions[find(m, Vec3(1, 0, 1))].z() += 0.01; }},
        {"a rim corner just within the snap distance stays", nullptr},
        {"a rim midpoint off the side's plane",
         [&](PolyMesh& m) { m.positions[find(m, Vec3(0.5, 0, 1))].y() -= 0.001; }},
        {"a quad twice makes an edge non-manifold",
         [](PolyMesh& m) { m.faces.push_back(m.faces.front()); }},
        {"no quads at all", [](PolyMesh& m) { m = PolyMesh{}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, since the edits bend its quads.
        RaisedTop raised;
        if (c.edit) {
            c.edit(raised.quads);
        } else {
            // A tenth of the refused move, and straight up, so the snap distance alone is put to
            // the test.
            raised.quads.positions[find(raised.quads, Vec3(1, 0, 1))].z() += 0.001;
        }
        Sides sides;
        sides.hard_edges = {{3, 4}};
        const Sides before = sides;
        const std::optional<PolyMesh> result =
            restore_flat_regions(raised.prepass, raised.quads, sides.view());
        EXPECT_EQ(result.has_value(), c.edit == nullptr);
        if (!result) {
            // Includes the hard edge set beforehand: entries must be neither added nor lost when
            // restoring gives up.
            EXPECT_EQ(sides, before);
        }
    }
}

// A square region [10, 11, 12, 13] over the strip of triangles
// w0 = 0, m = 1, w1 = 2 (along y = 0) and a1 = 3, b1 = 4 below; its bottom
// side borders the quads, the other three sides other regions, so its
// corners 10 and 11 snap onto w0 and w1, and 12 and 13 are new.
struct Strip {
    NgonPrepass prepass;
    PolyMesh quads;

    Strip() {
        FlatRegion region;
        // These ids belong to the input numbering and do not occur among the seven quad positions,
        // so mixing up the two numberings would show.
        region.loop = {10, 11, 12, 13};
        region.points = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)};
        // Entry k belongs to the side from corner k to the next: the side 10 to 11 meets the
        // quads, the others meet regions and run straight between their corners.
        region.neighbours = {kNoRegion, 7, 8, 9};
        region.plane = make_polygon_plane(Vec3::UnitZ(), Vec3(0.5, 0.5, 0));
        prepass.regions.push_back(region);
        // The cases below bracket what this allows: a corner 5e-4 from its border vertex snaps,
        // one 2e-3 away does not.
        prepass.tolerance = 1e-4;
        prepass.max_turn = 0.1 * std::numbers::pi / 180.0;
        quads.positions = {Vec3(0, 0, 0),     Vec3(0.5, 0, 0),       Vec3(1, 0, 0),
                           Vec3(0.25, -0.5, 0), Vec3(0.75, -0.5, 0), Vec3(-0.5, 0.25, 0),
                           Vec3(-0.5, -0.25, 0)};
    }
};

TEST(RestoreTest, outline_along_the_quad_border) {
    // The strip's top is run from 2 to 1 to 0, so the region above must pass it the other way, 0,
    // 1, 2, for the faces to be turned alike.
    const Faces strip{{1, 0, 3}, {1, 3, 4}, {2, 1, 4}};
    const std::vector<std::uint32_t> fan{0, 5, 6};  // pinches w0: a second way into it
    struct Case {
        std::string what;
        Faces faces;
        std::function<void(Strip&)> edit;
        // Empty when restoring has to refuse.
        std::optional<Polygon> polygon;
    };
    // First the border vertices from w0 to w1, then region corners 12 and 13, which are appended
    // behind the seven quad positions as 7 and 8.
    const Polygon along{0, 1, 2, 7, 8};
    // At a pinched start the outline may leave 0 towards 1 or towards 6; the second way runs 0, 6,
    // 5 and back to 0 without meeting 2, so it must be given up whichever comes first. With just
    // the middle triangle left, (0, 0) and (1, 0) are both nearest vertex 1, at 0.5 against 0.56
    // for 3 and 4, and one vertex cannot serve two corners.
    const Case cases[] = {
        {"along the strip", strip, nullptr, along},
        {"pinched start, dead end tried first", {fan, strip[0], strip[1], strip[2]}, nullptr, along},
        {"pinched start, dead end tried last", {strip[0], strip[1], strip[2], fan}, nullptr, along},
        {"a corner snaps from within the snap distance", strip,
         [](Strip& s) { s.quads.positions[2].y() -= 5e-4; }, along},
        {"a corner beyond the snap distance", strip,
         [](Strip& s) { s.quads.positions[2].y() -= 2e-3; }, std::nullopt},
        {"the border leaves the plane", strip,
         [](Strip& s) { s.quads.positions[1].z() += 1e-3; }, std::nullopt},
        {"two corners nearest one border vertex", {strip[1]},
         [](Strip& s) { s.prepass.tolerance = 0.1; }, std::nullopt},
        // A dent turns the outline back at m, so the shape test fails and
        // the smoothing test decides: a slight one passes it with the snapped
        // corners held and with every corner held; a deep one passes only the
        // first and is refused.
        {"a slight dent in the border", strip,
         [](Strip& s) { s.quads.positions[1].y() += 0.02; }, along},
        {"a deep dent in the border", strip,
         [](Strip& s) { s.quads.positions[1].y() += 0.2; }, std::nullopt},
        {"the border has a pinch on the way", {strip[0], strip[1], strip[2], {1, 5, 6}}, nullptr,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Strip strip_case;
        strip_case.quads.faces = c.faces;
        if (c.edit) c.edit(strip_case);
        Sides sides;
        const std::optional<PolyMesh> result =
            restore_flat_regions(strip_case.prepass, strip_case.quads, sides.view());
        ASSERT_EQ(result.has_value(), c.polygon.has_value());
        if (!result) continue;
        EXPECT_EQ(result->faces.back(), *c.polygon);
        EXPECT_EQ(result->positions[7], Vec3(1, 1, 0));
        EXPECT_EQ(result->positions[8], Vec3(0, 1, 0));
        expect_restored(strip_case.quads, Sides{}, strip_case.prepass, *result, sides);
        // Hard edges follow the polygon's own direction and order, including the closing side 8 to
        // 0.
        EXPECT_EQ(sides.hard_edges,
                  (std::vector<VertexPair>{{0, 1}, {1, 2}, {2, 7}, {7, 8}, {8, 0}}));
    }
}

// The walls of the unit box, two quads across each, without top and bottom:
// border loops along the rims at z = 0 and z = 1.
PolyMesh box_walls() {
    PolyMesh m = fixtures::box_quads(Vec3::Zero(), Vec3::Ones(), {2, 2, 2});
    // Drops faces whose corners share one z, that is top and bottom; a wall quad spans two levels
    // and stays. Positions are left alone, so the numbering holds.
    std::erase_if(m.faces, [&](const std::vector<std::uint32_t>& f) {
        bool level = true;
        for (std::uint32_t v : f) level = level && m.positions[v].z() == m.positions[f[0]].z();
        return level;
    });
    return m;
}

// The region's whole outline borders quads, so there is no corner shared with another region to
// start from, and it has to be matched to a border loop in its plane.
TEST(RestoreTest, region_without_junctions_fills_its_hole) {
    const TriMesh open = fixtures::open_cube();
    const std::optional<NgonPrepass> prepass = find_flat_regions(NgonOptions{}, open, std::nullopt, 30.0);
    ASSERT_TRUE(prepass);
    ASSERT_EQ(prepass->regions.size(), 1u);
    struct Case {
        std::string what;
        std::function<void(PolyMesh&)> edit;
        bool restored;
    };
    // The small quad round the centre leaves two loops in the plane that could be the hole, and
    // restoring refuses instead of picking one. The triangle near x = 2.5 is in the plane too, but
    // does not lie round the region's centre.
    const Case cases[] = {
        {"the bottom rim is the hole", nullptr, true},
        {"a second hole in the plane, round the centre",
         [](PolyMesh& m) {
             const auto n = std::uint32_t(m.positions.size());
             for (const Vec3& p : {Vec3(0.4, 0.4, 0), Vec3(0.6, 0.4, 0), Vec3(0.6, 0.6, 0),
                                   Vec3(0.4, 0.6, 0)})
                 m.positions.push_back(p);
             m.faces.push_back({n, n + 1, n + 2, n + 3});
         },
         false},
        {"a second hole in the plane, off the region",
         [](PolyMesh& m) {
             const auto n = std::uint32_t(m.positions.size());
             for (const Vec3& p : {Vec3(2.4, 0.4, 0), Vec3(2.6, 0.4, 0), Vec3(2.6, 0.6, 0)})
                 m.positions.push_back(p);
             m.faces.push_back({n, n + 1, n + 2});
         },
         true},
        {"no hole in the plane",
         [](PolyMesh& m) {
             for (Vec3& p : m.positions)
                 if (p.z() == 0.0) p.z() = 0.01;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PolyMesh walls = box_walls();
        if (c.edit) c.edit(walls);
        Sides sides;
        const std::optional<PolyMesh> result = restore_flat_regions(*prepass, walls, sides.view());
        ASSERT_EQ(result.has_value(), c.restored);
        if (!result) continue;
        expect_restored(walls, Sides{}, *prepass, *result, sides);
        const Polygon& bottom = result->faces.back();
        // Four rim sides of two quad edges each give eight corners; the edge midpoints must be
        // kept, or the face would not join the walls along whole edges.
        EXPECT_EQ(bottom.size(), 8u);
        // Exact equality holds because the corners are the walls' own vertices, not projected
        // copies.
        for (std::uint32_t v : bottom) EXPECT_EQ(result->positions[v].z(), 0.0);
    }
}

TEST(RestoreTest, nearest_border_vertex_and_region_hole) {
    // Vertices 1 and 3 share a place to force ties, and 4 has a NaN coordinate.
    const std::vector<Vec3> positions{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(2, 0, 0),
                                      Vec3(1, 0, 0), Vec3(NAN, 0, 0)};
    // Vertex 2 is left out as it is not on the border: for (5, 0, 0) it would be closest, at 3,
    // yet the answer must be 1, at 4.
    const BorderMap border{{0, {}}, {1, {}}, {3, {}}, {4, {}}};
    struct Case {
        const char* what;
        std::uint32_t start;
        Vec3 point;
        std::uint32_t nearest;
    };
    const Case cases[] = {
        {"nearest", 0, Vec3(0.9, 0, 0), 1},
        {"a tie keeps the earlier vertex", 0, Vec3(1, 1, 0), 1},
        {"the start wins a tie", 3, Vec3(1, 1, 0), 3},
        {"a NaN distance never wins", 4, Vec3(5, 0, 0), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The search begins with `start` as its best, so a NaN distance there must still give way
        // to a real one, while an equal distance must not replace it.
        EXPECT_EQ(nearest_border_vertex(border, c.start, positions, c.point), c.nearest);
    }

    FlatRegion square;
    square.points = {Vec3(0, 0, 0), Vec3(2, 0, 0), Vec3(2, 2, 0), Vec3(0, 2, 0)};
    square.plane = make_polygon_plane(Vec3::UnitZ(), Vec3(1, 1, 0));
    const std::vector<Vec3> hole_points{Vec3(3, 0, 0),   Vec3(4, 0, 0),   Vec3(4, 1, 0),
                                        Vec3(0.5, 0.5, 0), Vec3(1.5, 0.5, 0), Vec3(1, 1.5, 0.5),
                                        Vec3(1, 1.5, 0)};
    const std::vector<std::vector<std::uint32_t>> holes{{0, 1, 2}, {3, 4, 5}, {3, 4, 6}, {4, 6, 3}};
    // Hole 0 is in the plane but beside the square, and hole 1 has a corner 0.5 above it, so the
    // search from 0 stops at 2.
    EXPECT_EQ(find_region_hole(holes, 0, square, hole_points, 1e-3), 2u);
    // The second argument is where the search begins. Hole 3 is hole 2 with its corners rotated,
    // so going on behind a match finds further candidates.
    EXPECT_EQ(find_region_hole(holes, 3, square, hole_points, 1e-3), 3u);
    // A start equal to the number of holes is allowed and simply finds nothing.
    EXPECT_EQ(find_region_hole(holes, 4, square, hole_points, 1e-3), std::nullopt);
    // With a tolerance of 1.0 the corner 0.5 off the plane is accepted, so hole 1 now comes first.
    EXPECT_EQ(find_region_hole(holes, 0, square, hole_points, 1.0), 1u);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
