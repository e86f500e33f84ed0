/*
 * Checks the functions that turn the results of the run (work surface, sizing, cross field, map,
 * layout, arc lengths) into named drawings and notes for a recorder. A test builds a small surface
 * by hand, calls one or more of these functions with a recorder, and then compares the names in
 * the order they were sent. CopyRecorder also keeps the geometry, colours, labels and text, so
 * these can be compared after the call. A LogRecorder left as constructed must receive nothing,
 * while one with wants set receives the names. The helpers for the triangle and the square fix
 * vertex order and edge direction, and many expected segments depend on both.
 */
#include "run/stage_records.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crossfield/frames.hpp"
#include "support/log_recorder.hpp"
#include "support/mesh_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using test::LogRecorder;

// Keeps a copy of every value, by name, and the names in order.
class CopyRecorder final : public Recorder {
public:
    // Holds its own vectors and strings, so a test can read them after the recording call has
    // returned. Fields that the recorded kind does not use stay empty.
    struct Copy {
        std::uint8_t tag = 0;
        Colour colour{};
        std::vector<std::vector<Vec3>> lines;
        std::vector<Vec3> points;
        std::vector<std::string> labels;
        std::string text;
    };
    // A name recorded twice appears twice here but once in values, so comparing this list also
    // catches a repeated record.
    std::vector<std::string> names;
    std::map<std::string, Copy> values;

    bool enabled() const override { return true; }
    void record(std::string_view name, const RecordValue& value) override {
        names.emplace_back(name);
        Copy copy;
        copy.tag = value.tag();
        // A value that is neither lines, points nor a note keeps only its tag and default colour.
        // Such a record is then checked by its name alone.
        if (const auto* l = std::get_if<RecordValue::Lines>(&value.value)) {
            copy.colour = l->colour;
            copy.lines.assign(l->lines.begin(), l->lines.end());
        } else if (const auto* p = std::get_if<RecordValue::Points>(&value.value)) {
            copy.colour = p->colour;
            copy.points.assign(p->points.begin(), p->points.end());
            // Labels are optional. Points sent without them leave the list empty, which differs
            // from sending one label per point.
            if (p->labels) copy.labels.assign(p->labels->begin(), p->labels->end());
        } else if (const auto* n = std::get_if<RecordValue::Note>(&value.value)) {
            copy.text = n->text;
        }
        // A second record under the same name replaces the first copy.
        values[std::string(name)] = std::move(copy);
    }
    Status stage(std::string_view) override { return {}; }

    // Throws std::out_of_range for a name that was not recorded, which ends the test. Use has()
    // where absence is a possible or expected result.
    const Copy& at(const std::string& name) const { return values.at(name); }
    bool has(const std::string& name) const { return values.count(name) != 0; }
};

// One triangle (0, 0, 0), (1, 0, 0), (0, 1, 0).
WorkSurface one_triangle() {
    TriMesh mesh;
    mesh.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
    mesh.triangles = {{0, 1, 2}};
    return build_work_surface(std::move(mesh), {}, std::nullopt);
}

// A map for one_triangle(), with one uv per corner and one excluded flag per triangle. Since v is
// 0.25 at all three corners, it crosses no whole value and any grid line drawn must come from u.
GridMap map_with_u(double u0, double u1, double u2) {
    GridMap map;
    map.uv = {{u0, 0.25}, {u1, 0.25}, {u2, 0.25}};
    map.excluded = {0};
    return map;
}

// The unit square of fixtures::plane(1): vertices 0 (0, 0), 1 (1, 0),
// 2 (0, 1), 3 (1, 1); triangles {0, 1, 3}, {0, 3, 2}; its border and its
// diagonal as hard edges, the diagonal and the side 1-3 as lines.
WorkSurface square() {
    // Pairs 0-1, 1-3, 3-2 and 2-0 walk round the border, and 0-3 is the diagonal. Tests compare
    // segments exactly, so changing the order of the pairs or of the two ends changes the expected
    // drawings.
    WorkSurface s =
        build_work_surface(fixtures::plane(1), {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {0, 3}}, std::nullopt);
    s.line_edges = {{0, 3}, {1, 3}};
    return s;
}

// The square mapped as it lies: one grid step per unit.
GridMap square_map() {
    GridMap map;
    // Three entries per triangle, in corner order: the first three belong to vertices 0, 1, 3 and
    // the last three to 0, 3, 2. Both copies of vertices 0 and 3 agree, so the map has no seam on
    // the diagonal.
    map.uv = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    map.excluded = {0, 0};
    return map;
}

// The inputs hold hard edges, singular indices and a folded triangle, so the empty list of names
// cannot come from having nothing to draw.
TEST(StageRecordsTest, a_sink_that_records_nothing_gets_no_call) {
    const WorkSurface surface =
        build_work_surface(fixtures::cube(), {{0, 1}, {1, 2}}, std::nullopt);
    LogRecorder recorder;
    record_work_surface(recorder, surface);
    record_sizing(recorder, surface);
    CrossField field;
    field.angle.assign(surface.mesh.triangles.size(), 0.0);
    field.index = {1, -1, 0, 0, 0, 0, 0, 0};
    record_cross_field(recorder, "cross-field", surface, field);
    GridMap map;
    // One uv for each of the three corners of every triangle.
    map.uv.assign(3 * surface.mesh.triangles.size(), MapPoint{0.5, 1.5});
    map.report.folded_with_every_line = {0};
    record_map(recorder, surface, map);
    EXPECT_TRUE(recorder.names.empty());
}

// The names are compared in sending order. The curvature and sizing groups repeat the hard edges
// under their own prefix, so one surface with edges gives three such layers.
TEST(StageRecordsTest, hard_edges_are_recorded_only_when_there_are_some) {
    LogRecorder recorder;
    recorder.wants = true;
    const WorkSurface plain = build_work_surface(fixtures::cube(), {}, std::nullopt);
    record_work_surface(recorder, plain);
    EXPECT_EQ(recorder.names, (std::vector<std::string>{"work/surface", "curvature/bend"}));

    // Without this the second comparison would still see the names of the surface without edges.
    recorder.names.clear();
    const WorkSurface edged = build_work_surface(fixtures::cube(), {{0, 1}, {1, 2}}, 1.0);
    record_work_surface(recorder, edged);
    record_sizing(recorder, edged);
    EXPECT_EQ(recorder.names,
              (std::vector<std::string>{"work/surface", "work/hard-edges", "curvature/bend",
                                        "curvature/hard-edges", "sizing/edge-length",
                                        "sizing/hard-edges"}));
}

TEST(StageRecordsTest, hard_edges_are_segments_between_their_vertices) {
    // The pair names opposite corners of the cube, with the higher index first. The segment must
    // run from vertex 6 at (1, 1, 1) to vertex 0 at the origin, so the ends are neither sorted nor
    // swapped.
    const WorkSurface surface = build_work_surface(fixtures::cube(), {{6, 0}}, std::nullopt);
    std::vector<std::vector<Vec3>> seen;
    record_hard_edges(
        [&](std::string_view name, const RecordValue& value) {
            EXPECT_EQ(name, "layout/hard-edges");
            const auto& lines = std::get<RecordValue::Lines>(value.value);
            EXPECT_EQ(lines.colour, (Colour{255, 140, 40}));
            // Copied inside the callback, because the value is passed by reference for the length
            // of that call.
            seen.assign(lines.lines.begin(), lines.lines.end());
        },
        "layout", surface);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (std::vector<Vec3>{Vec3(1, 1, 1), Vec3(0, 0, 0)}));
}

TEST(StageRecordsTest, a_cross_field_is_drawn_as_two_arms_per_triangle_and_its_singularities) {
    const TriMesh plane = fixtures::plane(2);
    const WorkSurface surface = build_work_surface(plane, {}, std::nullopt);
    auto frames = build_work_frames(plane);
    ASSERT_TRUE(frames);
    const double a = 0.3;
    // One angle for each of the 8 triangles of plane(2), which gives the 16 arms expected below.
    CrossField field = build_cross_field(plane, *frames, std::vector<double>(8, a));

    CopyRecorder plain;
    record_cross_field(plain, "cross-field", surface, field);
    // No valence layer is sent, because the built field has no singular vertex.
    EXPECT_EQ(plain.names, (std::vector<std::string>{"cross-field/surface", "cross-field/crosses"}));
    const auto& crosses = plain.at("cross-field/crosses");
    EXPECT_EQ(crosses.colour, (Colour{210, 210, 210}));
    ASSERT_EQ(crosses.lines.size(), 16u);
    // Triangle 0 is (0, 0), (1, 0), (1, 1): arms of 0.1 x its perimeter
    // through its centroid, the first at angle a from its first edge.
    const Vec3 c(2.0 / 3.0, 1.0 / 3.0, 0.0);
    // Triangle 0 has sides 1, 1 and the square root of 2, so h is about 0.341. Each arm reaches h
    // to both sides of the centroid and is 2h long in all.
    const double h = 0.1 * (2.0 + std::sqrt(2.0));
    const Vec3 d1 = h * Vec3(std::cos(a), std::sin(a), 0.0);
    // The first arm turned by a quarter turn in the plane.
    const Vec3 d2 = h * Vec3(-std::sin(a), std::cos(a), 0.0);
    ASSERT_EQ(crosses.lines[0].size(), 2u);
    EXPECT_LT((crosses.lines[0][0] - (c - d1)).norm(), 1e-12);
    EXPECT_LT((crosses.lines[0][1] - (c + d1)).norm(), 1e-12);
    EXPECT_LT((crosses.lines[1][0] - (c - d2)).norm(), 1e-12);
    EXPECT_LT((crosses.lines[1][1] - (c + d2)).norm(), 1e-12);

    // Indices by hand: the points come in vertex order, by kind.
    field.index.assign(9, 0);
    // Index 1 goes to valence-3, index -1 to valence-5 and index 2 to valence-other. Vertices 1, 3
    // and 7 lie on the border of the 3 by 3 grid, so the layers follow the index given and not the
    // position of the vertex.
    field.index[4] = 1;
    field.index[1] = -1;
    field.index[7] = -1;
    field.index[3] = 2;
    CopyRecorder marked;
    // The name passed in becomes the prefix of each layer, so the same field can be recorded under
    // several stages.
    record_cross_field(marked, "singularities", surface, field);
    EXPECT_EQ(marked.names,
              (std::vector<std::string>{"singularities/surface", "singularities/crosses",
                                        "singularities/valence-3", "singularities/valence-5",
                                        "singularities/valence-other"}));
    EXPECT_EQ(marked.at("singularities/valence-3").points, (std::vector<Vec3>{plane.positions[4]}));
    EXPECT_EQ(marked.at("singularities/valence-5").points,
              (std::vector<Vec3>{plane.positions[1], plane.positions[7]}));
    EXPECT_EQ(marked.at("singularities/valence-5").colour, (Colour{255, 80, 60}));
    EXPECT_EQ(marked.at("singularities/valence-other").points,
              (std::vector<Vec3>{plane.positions[3]}));
}

TEST(StageRecordsTest, crosses_are_left_out_when_the_frames_cannot_be_built) {
    // Two triangles that run their shared edge the same way.
    TriMesh mesh;
    mesh.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(1, 1, 0)};
    // Both triangles run from vertex 1 to vertex 2. Neighbours with the same orientation would run
    // their shared edge in opposite directions, so no frames can be built here.
    mesh.triangles = {{0, 1, 2}, {1, 2, 3}};
    const WorkSurface surface = build_work_surface(mesh, {}, std::nullopt);
    CrossField field;
    // There is one angle per triangle, so the crosses are missing because of the frames and not
    // for lack of angles. The surface and the singular vertex 1 need no frames and are still
    // recorded.
    field.angle = {0.0, 0.0};
    field.index = {0, 1, 0, 0};
    CopyRecorder recorder;
    record_cross_field(recorder, "cross-field", surface, field);
    EXPECT_EQ(recorder.names,
              (std::vector<std::string>{"cross-field/surface", "cross-field/valence-3"}));
}

// u = 1 through corners valued 0.5, 1.5, 1.0 crosses the first edge
// halfway and leaves through the third corner; an edge along a grid line
// (1.0, 1.0, 2.0) draws nothing.
TEST(StageRecordsTest, u_lines_are_the_whole_values_crossing_each_triangle) {
    const double big = 9007199254740992.0;  // 2^53: adding 1 no longer moves on
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The u values at the three corners and the segments they must give. An empty list means that
    // the layer is not recorded at all.
    struct Case {
        std::array<double, 3> u;
        std::vector<std::vector<Vec3>> lines;
    };
    // For (0, 2, 0), u = 0 runs along the edge from the third corner to the first and draws
    // nothing, u = 2 touches just the second corner, and u = 1 crosses the first and second edges
    // halfway, at (0.5, 0) and (0.5, 0.5). A triangle over the limit on grid lines draws none of
    // them, and one corner that is not finite has the same effect.
    const std::vector<Case> cases{
        {{0.2, 0.4, 0.6}, {}},
        {{0.5, 1.5, 1.0}, {{Vec3(0.5, 0, 0), Vec3(0, 1, 0)}}},
        {{1.0, 1.0, 2.0}, {}},
        {{0.0, 2.0, 0.0}, {{Vec3(0.5, 0, 0), Vec3(0.5, 0.5, 0)}}},
        {{-0.5, 60.0, 0.5}, {}},  // spans more than 50 grid lines
        {{0.5, nan, 1.5}, {}},
        {{0.5, std::numeric_limits<double>::infinity(), 1.5}, {}},
        // 2^53 + 1 and + 3 round to their even neighbours: only u = 2^53 + 2
        // finds two points (the second corner and a crossing on the third edge).
        {{big, big + 2.0, big + 4.0}, {{Vec3(1, 0, 0), Vec3(0, 0.5, 0)}}},
    };
    const WorkSurface surface = one_triangle();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.u[0] << " " << c.u[1] << " " << c.u[2]);
        CopyRecorder recorder;
        record_map(recorder, surface, map_with_u(c.u[0], c.u[1], c.u[2]));
        EXPECT_FALSE(recorder.has("map/v-lines"));  // v = 0.25 throughout
        // The continue matters, since at() would throw for the layer that is absent.
        if (c.lines.empty()) {
            EXPECT_FALSE(recorder.has("map/u-lines"));
            continue;
        }
        ASSERT_TRUE(recorder.has("map/u-lines"));
        const auto& u = recorder.at("map/u-lines");
        EXPECT_EQ(u.colour, (Colour{255, 170, 70}));
        ASSERT_EQ(u.lines.size(), c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            // Checked before the two ends are indexed. The ends are compared in order, with a
            // small tolerance because crossings are interpolated.
            ASSERT_EQ(u.lines[i].size(), 2u);
            for (int k = 0; k < 2; ++k)
                EXPECT_LT((u.lines[i][k] - c.lines[i][k]).norm(), 1e-12) << i << " " << k;
        }
    }
}

TEST(StageRecordsTest, a_clean_map_records_its_summary_only) {
    WorkSurface surface = square();
    surface.line_edges.clear();
    // The square without its diagonal. Kept as a hard edge, the diagonal would run across the grid
    // and add records for walls off the grid.
    surface.hard_edges = {{0, 1}, {1, 3}, {3, 2}, {2, 0}};
    GridMap map = square_map();
    // Three different numbers, so a swapped count would show in the note. They reach the text
    // only: the map itself has no turned triangle, so no fold layer appears in spite of them.
    map.report.folded_at_first_solve = 3;
    map.report.folded_at_end = 1;
    map.report.stiffening_rounds = 7;
    CopyRecorder recorder;
    record_map(recorder, surface, map);
    // Grid lines along the square's sides are not drawn.
    EXPECT_EQ(recorder.names, (std::vector<std::string>{"map/surface", "map/creases-and-borders",
                                                        "notes/map"}));
    EXPECT_EQ(recorder.at("notes/map").text,
              "3 triangles folded at the first solve, 1 at the end after 7 stiffening rounds; 0 "
              "folded with every line on a grid line; 0 of 0 guide edges let go");
    EXPECT_EQ(recorder.at("map/creases-and-borders").lines.size(), 4u);
}

TEST(StageRecordsTest, hard_edges_are_sorted_by_the_lines_and_walls_off_the_grid_noted) {
    const WorkSurface surface = square();
    GridMap map = square_map();
    // Splits the five hard edges into three layers: the sides 0-1, 3-2 and 2-0 are no lines, 0-3
    // is a line that was kept, and 1-3 is a line that was let go.
    map.report.let_go_lines = {{1, 3}};
    CopyRecorder recorder;
    record_map(recorder, surface, map);
    // The first argument is the start of the segment, so calls must give the ends as square()
    // lists them.
    const auto segment = [&](std::uint32_t a, std::uint32_t b) {
        return std::vector<Vec3>{surface.mesh.positions[a], surface.mesh.positions[b]};
    };
    EXPECT_EQ(recorder.at("map/creases-and-borders").lines,
              (std::vector<std::vector<Vec3>>{segment(0, 1), segment(3, 2), segment(2, 0)}));
    EXPECT_EQ(recorder.at("map/lines-kept").lines, (std::vector<std::vector<Vec3>>{segment(0, 3)}));
    EXPECT_EQ(recorder.at("map/lines-kept").colour, (Colour{90, 230, 110}));
    EXPECT_EQ(recorder.at("map/lines-let-go").lines, (std::vector<std::vector<Vec3>>{segment(1, 3)}));
    EXPECT_EQ(recorder.at("notes/map").text,
              "0 triangles folded at the first solve, 0 at the end after 0 stiffening rounds; 0 "
              "folded with every line on a grid line; 1 of 2 guide edges let go");
    // The diagonal runs across the grid; the side let go is no wall.
    EXPECT_EQ(recorder.at("map/off-the-grid").lines, (std::vector<std::vector<Vec3>>{segment(0, 3)}));
    EXPECT_EQ(recorder.at("notes/map off the grid").text,
              "1 edges that are walls of the layout are off the grid lines of the map: 1 of guide "
              "lines, 0 of creases and borders");
    // These two notes are left out when no triangle is turned over or listed as folded, rather
    // than written with zero counts.
    EXPECT_FALSE(recorder.has("notes/map turned"));
    EXPECT_FALSE(recorder.has("notes/map folds"));
}

TEST(StageRecordsTest, folds_are_outlined_and_noted) {
    const WorkSurface surface = square();
    GridMap map = square_map();
    // The second triangle mirrored in the map: turned over.
    map.uv[3] = {0, 0};
    map.uv[4] = {1, 1};
    // Vertex 2 moves from (0, 1) to (1, 0). With the other corners at (0, 0) and (1, 1), twice the
    // signed area goes from 1 to -1.
    map.uv[5] = {1, 0};
    // Both triangles are set aside but only the second is turned over, so the note must tell the
    // two counts apart: 1 among the 2.
    map.excluded = {1, 1};
    map.report.folded_with_every_line = {1};
    // Adds the last clause of the map note, about creases and borders.
    map.report.without_lines = true;
    CopyRecorder recorder;
    record_map(recorder, surface, map);
    // The corners in the triangle's own order 0, 3, 2, with the first repeated to close the
    // outline. Both fold layers draw the same one.
    const std::vector<Vec3> outline{surface.mesh.positions[0], surface.mesh.positions[3],
                                    surface.mesh.positions[2], surface.mesh.positions[0]};
    EXPECT_EQ(recorder.at("map/folded-or-flat").lines, (std::vector<std::vector<Vec3>>{outline}));
    EXPECT_EQ(recorder.at("map/folded-with-every-line").lines,
              (std::vector<std::vector<Vec3>>{outline}));
    EXPECT_EQ(recorder.at("map/folded-with-every-line").colour, (Colour{255, 0, 255}));
    EXPECT_EQ(recorder.at("notes/map").text,
              "0 triangles folded at the first solve, 0 at the end after 0 stiffening rounds; 1 "
              "folded with every line on a grid line; 0 of 2 guide edges let go; creases and "
              "borders off the grid lines too");
    EXPECT_EQ(recorder.at("notes/map turned").text,
              "1 triangles are turned over in the map as the layout counts them, 1 of them among "
              "the 2 the map had set aside");
    // Every corner of the square meets or turns its lines; the folded
    // triangle has all three sides on them.
    EXPECT_EQ(recorder.at("notes/map folds").text,
              "of the 1 triangles folded with every line on a grid line, 1 are within two edges "
              "of a place where lines turn by more than 30 degrees, meet or end (4 such places), "
              "1 within two edges of a line at all; 0 span from one line to another a triangle "
              "away (three corners on lines, at most one side along one), 1 have two sides along "
              "lines");
}

TEST(StageRecordsTest, a_layout_is_drawn_as_wall_layers_and_nodes_by_kind) {
    const WorkSurface surface = square();
    Layout layout;
    // The flags choose the layer. With neither set a wall is a cut, with feature alone a hard
    // edge, and with border it goes to the borders even when feature is set too, as the side below
    // shows.
    const auto wall = [](std::vector<Vec3> points, std::uint8_t feature, std::uint8_t border) {
        Wall w;
        w.points = std::move(points);
        w.feature = feature;
        w.border = border;
        return w;
    };
    const std::vector<Vec3> cut{Vec3(0.5, 0, 0), Vec3(0.5, 1, 0)};
    const std::vector<Vec3> side{Vec3(0, 0, 0), Vec3(1, 0, 0)};
    const std::vector<Vec3> line{Vec3(0, 0, 0), Vec3(1, 1, 0)};
    layout.walls = {wall(cut, 0, 0), wall(side, 1, 1), wall(line, 1, 0), wall({Vec3(0, 0, 0)}, 0, 0)};
    LayoutNode corner;
    corner.kind = NodeKind::Corner;
    corner.at = Vec3(1, 0, 0);
    LayoutNode junction;
    // The kind is left at its default, which is drawn as a junction.
    junction.at = Vec3(0.5, 0, 0);
    // Two nodes at the same place are both drawn; points are not merged.
    layout.nodes = {corner, junction, junction};

    LogRecorder quiet;
    record_layout(quiet, surface, layout);
    EXPECT_TRUE(quiet.names.empty());

    CopyRecorder recorder;
    record_layout(recorder, surface, layout);
    EXPECT_EQ(recorder.names,
              (std::vector<std::string>{"layout/surface", "layout/cuts", "layout/borders",
                                        "layout/hard-edges", "layout/corners", "layout/junctions"}));
    // A wall of one point is drawn in no layer.
    EXPECT_EQ(recorder.at("layout/cuts").lines, (std::vector<std::vector<Vec3>>{cut}));
    EXPECT_EQ(recorder.at("layout/cuts").colour, (Colour{255, 225, 80}));
    EXPECT_EQ(recorder.at("layout/borders").lines, (std::vector<std::vector<Vec3>>{side}));
    EXPECT_EQ(recorder.at("layout/borders").colour, (Colour{80, 220, 255}));
    EXPECT_EQ(recorder.at("layout/hard-edges").lines, (std::vector<std::vector<Vec3>>{line}));
    EXPECT_EQ(recorder.at("layout/corners").points, (std::vector<Vec3>{Vec3(1, 0, 0)}));
    EXPECT_EQ(recorder.at("layout/corners").colour, (Colour{120, 230, 120}));
    EXPECT_EQ(recorder.at("layout/junctions").points.size(), 2u);
    EXPECT_EQ(recorder.at("layout/junctions").colour, (Colour{245, 245, 245}));
}

TEST(StageRecordsTest, quantization_labels_each_arc_with_its_whole_length) {
    const WorkSurface surface = square();
    Layout layout;
    Wall cut;
    cut.points = {Vec3(0.5, 0, 0), Vec3(0.5, 1, 0)};
    layout.walls = {cut};
    // Nodes at (0, 0), (2, 0) and (2, 4), so the two arcs have the midpoints (1, 0) and (2, 2),
    // where the labels are expected.
    for (const Vec3& p : {Vec3(0, 0, 0), Vec3(2, 0, 0), Vec3(2, 4, 0)}) {
        LayoutNode n;
        n.at = p;
        layout.nodes.push_back(n);
    }
    LayoutArc a, b;
    a.nodes = {0, 1};
    b.nodes = {1, 2};
    layout.arcs = {a, b};
    // 4000000000 is above 2147483647, the largest signed 32-bit value, so a label written through
    // a signed int would come out wrong.
    const std::vector<std::uint32_t> lengths{3, 4000000000u};

    LogRecorder quiet;
    record_quantization(quiet, surface, layout, lengths);
    EXPECT_TRUE(quiet.names.empty());

    struct Case {
        const char* what;
        std::vector<std::uint32_t> lengths;
        bool labelled;
    };
    // If the count of lengths differs from the count of arcs, the whole label layer is dropped.
    // With one length for two arcs, not even the first arc is labelled.
    const Case cases[] = {
        {"one length per arc", lengths, true},
        {"a length short", {3}, false},
        {"no lengths", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CopyRecorder recorder;
        record_quantization(recorder, surface, layout, c.lengths);
        // The surface and the cuts do not depend on the lengths and are expected in each case.
        std::vector<std::string> names{"quantization/surface", "quantization/cuts"};
        if (c.labelled) names.push_back("quantization/lengths");
        EXPECT_EQ(recorder.names, names);
        if (!c.labelled) continue;
        const CopyRecorder::Copy& l = recorder.at("quantization/lengths");
        EXPECT_EQ(l.points, (std::vector<Vec3>{Vec3(1, 0, 0), Vec3(2, 2, 0)}));
        EXPECT_EQ(l.labels, (std::vector<std::string>{"3", "4000000000"}));
        EXPECT_EQ(l.colour, (Colour{255, 225, 80}));
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
