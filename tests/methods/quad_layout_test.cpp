#include "methods/quad_layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string_view>
#include <vector>

#include "extract/surface_repair.hpp"
#include "methods/pieces.hpp"
#include "metrics/turned_faces.hpp"
#include "relax/smoothing.hpp"
#include "spatial/bvh.hpp"
#include "support/bored_block.hpp"
#include "support/log_recorder.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// n faces round vertex 0 at `centre`, in the plane z = centre.z: quads
// (corner 0, two ring points, the next spoke) or triangles. An open fan
// leaves the last face out, so the first and last spokes are border edges.
PolyMesh fan(std::uint32_t n, bool quads, bool closed, const Vec3& centre) {
    const std::uint32_t ring = quads ? 2 * n : n;
    PolyMesh m;
    m.positions.push_back(centre);
    for (std::uint32_t k = 0; k < ring; ++k) {
        const double a = 2.0 * std::numbers::pi * k / ring;
        m.positions.push_back(centre + Vec3(std::cos(a), std::sin(a), 0.0));
    }
    const auto spoke = [ring](std::uint32_t k) { return k % ring + 1; };
    for (std::uint32_t f = 0; f < (closed ? n : n - 1); ++f) {
        if (quads)
            m.faces.push_back({0, spoke(2 * f), spoke(2 * f + 1), spoke(2 * f + 2)});
        else
            m.faces.push_back({0, spoke(f), spoke(f + 1)});
    }
    return m;
}

Guides with_weights_and_groups(const std::optional<std::vector<double>>& weights,
                               const std::optional<std::vector<std::uint32_t>>& groups) {
    Guides guides;
    if (weights) guides.weights = std::span<const double>(*weights);
    if (groups) guides.groups = std::span<const std::uint32_t>(*groups);
    return guides;
}

// The counts are checked before any work mesh is built, weights first, and
// only after the settings and the mesh passed their own checks.
TEST(QuadLayoutTest, painted_weights_and_face_groups_must_number_the_input) {
    const TriMesh tetra = fixtures::tetrahedron();  // 4 vertices, 4 triangles
    Settings bad_settings = default_settings();
    bad_settings.adaptivity = 2.0;
    const struct {
        const char* what;
        std::optional<std::vector<double>> weights;
        std::optional<std::vector<std::uint32_t>> groups;
        bool valid_settings = true;
        const char* message;
    } cases[] = {
        {"weights", std::vector<double>(3, 1.0), std::nullopt, true,
         "3 weights painted for 4 vertices"},
        {"too many weights", std::vector<double>(5, 1.0), std::nullopt, true,
         "5 weights painted for 4 vertices"},
        {"groups", std::nullopt, std::vector<std::uint32_t>(3, 0), true,
         "3 groups for 4 triangles"},
        {"both", std::vector<double>(3, 1.0), std::vector<std::uint32_t>(3, 0), true,
         "3 weights painted for 4 vertices"},
        {"settings first", std::vector<double>(3, 1.0), std::nullopt, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Guides guides = with_weights_and_groups(c.weights, c.groups);
        test::LogRecorder recorder;
        auto answer = run_quad_layout(QuadLayoutConstants{}, tetra, guides,
                                      c.valid_settings ? default_settings() : bad_settings,
                                      recorder);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind(), ErrorKind::InvalidParameters);
        if (c.message)
            EXPECT_EQ(answer.error().message(), c.message);
        else
            EXPECT_EQ(answer.error().message().find("painted"), std::string::npos);
        EXPECT_TRUE(recorder.events.empty());
    }
}

// Which fans give a record: interior vertices of a valence other than 4,
// counted up to 255 so that 256 edges do not read as a regular vertex.
TEST(QuadLayoutTest, pole_records_take_irregular_interior_vertices_with_a_saturated_valence) {
    const TriMesh plane = fixtures::plane(4);
    const Bvh tree = build_bvh_for_mesh(plane);
    const struct {
        const char* what;
        std::uint32_t faces;
        bool quads;
        bool closed;
        std::optional<std::uint8_t> valence;  // of the one record, or no record
    } cases[] = {
        {"three quads", 3, true, true, 3},
        {"four quads", 4, true, true, std::nullopt},
        {"five quads", 5, true, true, 5},
        {"open fan of three edges", 3, true, false, std::nullopt},
        {"open fan of five edges", 5, true, false, std::nullopt},
        {"255 triangles", 255, false, true, 255},
        {"256 triangles", 256, false, true, 255},
        {"260 triangles", 260, false, true, 255},
        {"300 quads", 300, true, true, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PolyMesh result = fan(c.faces, c.quads, c.closed, Vec3(2.3, 1.6, 0.5));
        const auto poles = pole_records(result, plane, tree, {}, 1.0);
        if (!c.valence) {
            EXPECT_TRUE(poles.empty());
            continue;
        }
        ASSERT_EQ(poles.size(), 1u);  // the ring vertices all lie on the border
        EXPECT_EQ(poles[0].valence, *c.valence);
        EXPECT_EQ(poles[0].point, Vec3(2.3, 1.6, 0.0));
        EXPECT_FALSE(poles[0].imposed);
    }
}

// A valence-3 vertex at p answers the nearest valence-3 guide pole within
// the radius; poles of another valence never count, however near.
TEST(QuadLayoutTest, a_pole_record_answers_the_nearest_guide_pole_of_its_valence) {
    const Vec3 p(2.5, 1.5, 0.5);  // exact in binary, so the distances below are exact
    const PolyMesh result = fan(3, true, true, p);
    const TriMesh plane = fixtures::plane(4);
    const Bvh tree = build_bvh_for_mesh(plane);
    const Vec3 x = Vec3::UnitX();
    const double radius = 2.0;  // two target edge lengths of 1
    const struct {
        const char* what;
        std::vector<Pole> poles;
        std::optional<std::uint32_t> imposed;
    } cases[] = {
        {"valence 5 nearer", {{p + 0.5 * x, 5}, {p + 1.5 * x, 3}}, 1},
        {"only valence 5", {{p + 0.5 * x, 5}}, std::nullopt},
        {"at the radius", {{p + radius * x, 3}}, 0},
        {"past the radius", {{p + (radius + 1e-9) * x, 3}}, std::nullopt},
        {"nearest, not first", {{p + 1.5 * x, 3}, {p - 0.5 * x, 3}}, 1},
        {"first of equally near", {{p + x, 3}, {p - x, 3}}, 0},
        {"no guide poles", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto poles = pole_records(result, plane, tree, c.poles, radius);
        ASSERT_EQ(poles.size(), 1u);
        EXPECT_EQ(poles[0].imposed, c.imposed);
    }
}

// The record locates the vertex on the input: the nearest point, and
// barycentrics that sum to 1 and give that point back on the named triangle.
TEST(QuadLayoutTest, a_pole_record_gives_its_nearest_point_in_barycentrics_of_an_input_triangle) {
    const TriMesh cube = fixtures::cube();
    const Bvh tree = build_bvh_for_mesh(cube);
    for (const Vec3& p : {Vec3(0.3, 0.6, 1.4), Vec3(0.8, -0.5, 0.35), Vec3(1.2, 0.55, 0.7)}) {
        SCOPED_TRACE(testing::Message() << p.transpose());
        const auto poles = pole_records(fan(5, true, true, p), cube, tree, {}, 1.0);
        ASSERT_EQ(poles.size(), 1u);
        const ResultPole& pole = poles[0];
        ASSERT_LT(pole.triangle, cube.triangles.size());
        const Tri& tri = cube.triangles[pole.triangle];
        Vec3 back = Vec3::Zero();
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) {
            back += pole.barycentric[k] * cube.positions[tri[k]];
            sum += pole.barycentric[k];
            EXPECT_GE(pole.barycentric[k], -1e-12);  // inside the triangle
        }
        EXPECT_NEAR(sum, 1.0, 1e-12);
        EXPECT_LT((back - pole.point).norm(), 1e-12);
        // The nearest point of the cube is the point straight below p.
        const Vec3 expected = p.cwiseMax(Vec3::Zero()).cwiseMin(Vec3::Ones());
        EXPECT_LT((pole.point - expected).norm(), 1e-12);
    }
}

// The work mesh: the 2 x 2 plane, group 7 left of x = 1 and 9 right of it.
// Each case is a one-face result.
TEST(QuadLayoutTest, a_face_takes_the_group_at_its_centroid_and_counts_once_across_groups) {
    const TriMesh work = fixtures::plane(2);
    std::vector<std::uint32_t> groups;
    for (std::uint32_t t = 0; t < work.triangles.size(); ++t)
        groups.push_back((t / 2) % 2 == 0 ? 7 : 9);
    const Bvh tree = build_bvh_for_mesh(work);
    const struct {
        const char* what;
        std::vector<Vec3> corners;
        std::uint32_t group;
        std::uint64_t across;
    } cases[] = {
        {"inside the left group", {{0.1, 0.1, 0}, {0.8, 0.1, 0}, {0.8, 0.9, 0}, {0.1, 0.9, 0}},
         7, 0},
        {"corners on the border", {{1.0, 0.2, 0}, {1.9, 0.2, 0}, {1.9, 0.8, 0}, {1.0, 0.8, 0}},
         9, 0},
        {"two corners across, centroid right",
         {{0.5, 1.1, 0}, {1.9, 1.1, 0}, {1.9, 1.9, 0}, {0.5, 1.9, 0}}, 9, 1},
        {"one corner across, centroid left",
         {{0.1, 0.1, 0}, {1.5, 0.1, 0}, {0.6, 0.9, 0}, {0.1, 0.9, 0}}, 7, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PolyMesh result{c.corners, {{0, 1, 2, 3}}};
        const ResultFaceGroups answer = assign_face_groups(result, work, groups, tree);
        EXPECT_EQ(answer.face_groups, std::vector<std::uint32_t>{c.group});
        EXPECT_EQ(answer.faces_across_groups, c.across);
    }
    // Together the faces keep their order and their counts add up.
    PolyMesh all;
    for (const auto& c : cases) {
        const auto base = static_cast<std::uint32_t>(all.positions.size());
        all.positions.insert(all.positions.end(), c.corners.begin(), c.corners.end());
        all.faces.push_back({base, base + 1, base + 2, base + 3});
    }
    const ResultFaceGroups answer = assign_face_groups(all, work, groups, tree);
    EXPECT_EQ(answer.face_groups, (std::vector<std::uint32_t>{7, 9, 9, 7}));
    EXPECT_EQ(answer.faces_across_groups, 2u);
}

// The whole method on a sphere given as loose triangles behind one collapsed
// triangle: the work mesh welds them and drops the collapsed one, so its
// triangles are numbered one below the input's. Poles must still name input
// triangles, the report carries the work mesh's counters, and every face has
// a group. Needs the pieces driver.
TEST(QuadLayoutTest, a_run_locates_poles_on_input_triangles_and_groups_every_face) {
    const TriMesh sphere = test::test_mesh("sphere966.off");
    TriMesh input = fixtures::triangle_soup(sphere);
    input.triangles.insert(input.triangles.begin(), Tri{0, 0, 1});
    const std::optional<WorkMesh> work = build_work_mesh(input);
    ASSERT_TRUE(work);
    ASSERT_GT(work->welded_vertices, 0u);
    std::vector<std::uint32_t> groups;
    for (const Tri& t : input.triangles) groups.push_back(input.positions[t[0]].z() > 0 ? 1 : 2);
    const Guides guides{.groups = std::span<const std::uint32_t>(groups)};
    Settings settings = default_settings();
    settings.size_target = SizeTarget::Quads{300};
    test::LogRecorder recorder;
    // A small work mesh is enough for what is checked here, and quick.
    const QuadLayoutConstants constants{.least = 3000};
    auto output = run_quad_layout(constants, input, guides, settings, recorder);
    ASSERT_TRUE(output) << display_error(output.error());

    EXPECT_GT(output->stats.quads, 0u);
    EXPECT_EQ(output->report.welded_vertices, work->welded_vertices);
    EXPECT_EQ(output->report.edges_taken_apart, work->edges_taken_apart);
    ASSERT_EQ(output->face_groups.size(), output->stats.faces);
    for (std::uint32_t g : output->face_groups) EXPECT_TRUE(g == 1 || g == 2);
    EXPECT_LT(output->report.faces_across_groups, output->stats.faces);
    ASSERT_FALSE(output->poles.empty());  // a sphere has irregular vertices
    for (const ResultPole& pole : output->poles) {
        ASSERT_LT(pole.triangle, input.triangles.size());
        EXPECT_NE(pole.triangle, 0u);  // the collapsed one is in no work mesh
        const Tri& tri = input.triangles[pole.triangle];
        Vec3 back = Vec3::Zero();
        for (int k = 0; k < 3; ++k) back += pole.barycentric[k] * input.positions[tri[k]];
        EXPECT_LT((back - pole.point).norm(), 1e-9);
    }
}

// A block of many through-bores at fewer quads than its singularities make
// rectangles: no grid of that count fits the layout, and the integer-grid
// map tore such blocks open after minutes of rounding. The run gives up the
// ladder at once and keeps the block through the last resort, closed, of
// its genus, with no face folded, near the count.
void expect_bored_block_kept(const TriMesh& block, std::uint64_t quads) {
    Settings settings = default_settings();
    settings.size_target = SizeTarget::Quads{quads};
    test::LogRecorder recorder;
    auto output = run_quad_layout(QuadLayoutConstants{}, block, Guides{}, settings, recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    EXPECT_EQ(output->report.pieces_through_last_resort, 1u);
    EXPECT_FALSE(output->through_fallback);
    // The integer-grid chain was never started.
    EXPECT_EQ(std::count(recorder.stages.begin(), recorder.stages.end(), "parametrization"), 0);
    EXPECT_NE(std::find(recorder.stages.begin(), recorder.stages.end(), kLastResortStage),
              recorder.stages.end());

    const SurfaceTopology before = surface_topology(block);
    const SurfaceTopology after = surface_topology(output->mesh);
    EXPECT_EQ(after.parts, 1u);
    EXPECT_EQ(after.euler, before.euler);
    EXPECT_EQ(after.border_edges, 0u);
    EXPECT_EQ(after.non_manifold_edges, 0u);
    EXPECT_EQ(after.misoriented_edges, 0u);
    const Bvh tree = build_bvh_for_mesh(block);
    EXPECT_EQ(count_turned_over_faces(block, tree, output->mesh), 0u);
    // Near the count asked, not the instant-meshes chain's several times it.
    EXPECT_TRUE(is_near_asked_size(output->mesh, double(quads))) << output->mesh.faces.size();
}

TEST(QuadLayoutTest, a_block_of_many_bores_ends_through_the_last_resort_with_its_genus) {
    const TriMesh block = fixtures::bored_block(6, 6);
    ASSERT_EQ(surface_topology(block).euler, 2 - 2 * 36);
    expect_bored_block_kept(block, 500);
}

// The size of the block that ran for minutes: 144 bores at 2000 quads.
TEST(QuadLayoutTest, slow_a_block_of_144_bores_ends_through_the_last_resort_with_its_genus) {
    expect_bored_block_kept(fixtures::bored_block(12, 12), 2000);
}

// Organic closed shapes, thin limbs and a narrow strap over a shaft, are
// where quads folded over and handles closed: the default method keeps
// the shape's parts and handles, leaves no border, and folds no face.
struct OrganicCase {
    const char* file;
    std::uint64_t quads;
};

void expect_organic_shape_kept(const OrganicCase& c) {
    SCOPED_TRACE(c.file);
    const TriMesh input = test::test_mesh(c.file);
    Settings settings = default_settings();
    settings.size_target = SizeTarget::Quads{c.quads};
    NullRecorder recorder;
    auto output = run_quad_layout(QuadLayoutConstants{}, input, Guides{}, settings, recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    const SurfaceTopology before = surface_topology(input);
    const SurfaceTopology after = surface_topology(output->mesh);
    EXPECT_EQ(after.parts, before.parts);
    EXPECT_EQ(after.euler, before.euler);
    EXPECT_EQ(after.border_edges, 0u);
    EXPECT_EQ(after.non_manifold_edges, 0u);
    EXPECT_EQ(after.misoriented_edges, 0u);
    EXPECT_EQ(folded_faces(output->mesh, build_bvh_for_mesh(input)), std::vector<std::uint32_t>{});
    // Quads near the count asked, not the last resort's triangles.
    EXPECT_EQ(output->report.pieces_through_last_resort, 0u);
    EXPECT_EQ(output->stats.quads, output->stats.faces);
}

TEST(QuadLayoutTest, organic_shapes_keep_their_handles_with_no_face_folded) {
    // A bone whose strap runs close over its shaft (a handle), from
    // scripts/fold_shapes.py bone out.off 0.2 0.25 2 0.15.
    expect_organic_shape_kept({"strap_bone.off", 1000});
}

TEST(QuadLayoutTest, slow_organic_shapes_keep_their_handles_with_no_face_folded) {
    // fold_creature.off: a body with thin legs, horns and a tail (fold_shapes.py
    // creature out.off 0.2 0.2, from before the script shared its tetrahedra
    // split, which cuts a few cells the other way). Its coarse limbs give the
    // surface hard edges found by their angle, so the first result at 3000
    // quads was kept with a quad folded at the tail's tip. knob_bone.off is
    // one bone of fixtures::thin_bone_set (in floats): at its share of 2000
    // quads its shaft is two quads round, and every work mesh kept two quads
    // folded beside a knob for the sake of its hard edges, until a run
    // without them made a clean strip.
    const OrganicCase cases[] = {{"strap_bone.off", 2000},
                                 {"thin_bone.off", 2000},
                                 {"fold_creature.off", 3000},
                                 {"knob_bone.off", 104}};
    for (const OrganicCase& c : cases) expect_organic_shape_kept(c);
}

// A scanned femur of genus 2 whose two handles are narrower than an edge.
// Every neighbour of a vertex of index +3 there was singular, so a unit
// stayed and no whole lengths made quads round it (2000 quads); at 3000
// the map folded at one triangle of a handle on the first work mesh. Both
// came back as the bone's own triangles; now as quads near the count.
TEST(QuadLayoutTest, slow_a_bone_with_handles_narrower_than_an_edge_keeps_them_in_quads) {
    const TriMesh input = test::test_mesh("femur.off");
    ASSERT_EQ(surface_topology(input).euler, -2);
    for (const std::uint64_t quads : {2000u, 3000u}) {
        SCOPED_TRACE(quads);
        Settings settings = default_settings();
        settings.size_target = SizeTarget::Quads{quads};
        NullRecorder recorder;
        auto output = run_quad_layout(QuadLayoutConstants{}, input, Guides{}, settings, recorder);
        ASSERT_TRUE(output) << display_error(output.error());
        const SurfaceTopology after = surface_topology(output->mesh);
        EXPECT_EQ(after.parts, 1u);
        EXPECT_EQ(after.euler, -2);
        EXPECT_EQ(after.border_edges, 0u);
        EXPECT_EQ(after.non_manifold_edges, 0u);
        EXPECT_EQ(after.misoriented_edges, 0u);
        EXPECT_EQ(folded_faces(output->mesh, build_bvh_for_mesh(input)),
                  std::vector<std::uint32_t>{});
        EXPECT_EQ(output->report.pieces_through_last_resort, 0u);
        EXPECT_EQ(output->stats.quads, output->stats.faces);
        EXPECT_TRUE(is_near_asked_size(output->mesh, double(quads))) << output->stats.quads;
    }
}

// A sink that wants recorded values runs the pieces on the calling thread
// and has every stage build its records; none of that may change the
// result (three pieces: worker threads against the calling thread).
TEST(QuadLayoutTest, a_recording_sink_does_not_change_the_result) {
    struct Case {
        const char* what;
        TriMesh input;
        std::uint64_t quads;
    };
    const Case cases[] = {
        {"three pieces", test::test_mesh("blobby_3cc.off"), 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings settings = default_settings();
        settings.size_target = SizeTarget::Quads{c.quads};
        NullRecorder quiet;
        auto plain = run_quad_layout(QuadLayoutConstants{}, c.input, Guides{}, settings, quiet);
        test::LogRecorder recording;
        recording.wants = true;
        auto recorded =
            run_quad_layout(QuadLayoutConstants{}, c.input, Guides{}, settings, recording);
        ASSERT_TRUE(plain) << display_error(plain.error());
        ASSERT_TRUE(recorded) << display_error(recorded.error());
        EXPECT_FALSE(recording.names.empty());
        EXPECT_EQ(recorded->mesh.faces, plain->mesh.faces);
        EXPECT_EQ(recorded->mesh.positions, plain->mesh.positions);
        EXPECT_EQ(recorded->report.pieces_through_last_resort,
                  plain->report.pieces_through_last_resort);
    }
}

// A model with a hundred small holes. Its borders are held loop by loop,
// so the integer-grid chain (which tore it open after a minute of
// rounding) is never started: the layout must give quads round every hole.
// At 1000 quads it has some 1500 rectangles, which whole lengths of 0
// collapse, and its holes take eight passes of raised floors to open; the
// ears of its borders turn a quarter at their tips, so no trace runs along
// a border into it.
TEST(QuadLayoutTest, slow_a_model_of_many_holes_keeps_them_in_quads) {
    const TriMesh input = test::test_mesh("elephant-with-holes.off");
    const SurfaceTopology before = surface_topology(input);
    for (const std::uint64_t quads : {1000u, 2000u}) {
        SCOPED_TRACE(quads);
        Settings settings = default_settings();
        settings.size_target = SizeTarget::Quads{quads};
        test::LogRecorder recorder;
        auto output = run_quad_layout(QuadLayoutConstants{}, input, Guides{}, settings, recorder);
        ASSERT_TRUE(output) << display_error(output.error());
        EXPECT_EQ(output->report.pieces_through_last_resort, 0u);
        EXPECT_EQ(std::count(recorder.stages.begin(), recorder.stages.end(), "parametrization"),
                  0);
        const SurfaceTopology after = surface_topology(output->mesh);
        EXPECT_EQ(after.border_loops, before.border_loops);
        EXPECT_EQ(after.non_manifold_edges, 0u);
        EXPECT_EQ(after.misoriented_edges, 0u);
        EXPECT_EQ(after.euler, before.euler);
        EXPECT_EQ(output->stats.quads, output->stats.faces);
        EXPECT_TRUE(is_near_asked_size(output->mesh, double(quads))) << output->mesh.faces.size();
    }
}

// Open surfaces with small holes (the triangles round a few vertices
// taken out) at counts where a hole is two or three quads round at the
// asked size: the lengths must still go four round every hole, so the
// lattice keeps it open and the default method gives quads with the
// input's parts, holes and Euler characteristic, never the last resort.
struct HoledCase {
    const char* file;
    std::uint64_t quads;
};

void expect_holes_kept_in_quads(const HoledCase& c) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.quads));
    const TriMesh input = test::test_mesh(c.file);
    Settings settings = default_settings();
    settings.size_target = SizeTarget::Quads{c.quads};
    NullRecorder recorder;
    auto output = run_quad_layout(QuadLayoutConstants{}, input, Guides{}, settings, recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    const SurfaceTopology before = surface_topology(input);
    const SurfaceTopology after = surface_topology(output->mesh);
    EXPECT_EQ(after.parts, before.parts);
    EXPECT_EQ(after.border_loops, before.border_loops);
    EXPECT_EQ(after.euler, before.euler);
    EXPECT_EQ(after.non_manifold_edges, 0u);
    EXPECT_EQ(after.misoriented_edges, 0u);
    EXPECT_GE(after.border_edges, 4 * after.border_loops);
    EXPECT_EQ(output->report.pieces_through_last_resort, 0u);
    EXPECT_EQ(output->report.pieces_through_fallback, 0u);
    EXPECT_EQ(output->stats.quads, output->stats.faces);
    EXPECT_TRUE(is_near_asked_size(output->mesh, double(c.quads))) << output->mesh.faces.size();
}

TEST(QuadLayoutTest, small_holes_get_quads_round_them) {
    const HoledCase cases[] = {{"sphere966_hole1.off", 300}, {"sphere966_holes3.off", 200}};
    for (const HoledCase& c : cases) expect_holes_kept_in_quads(c);
}

TEST(QuadLayoutTest, slow_small_holes_get_quads_round_them) {
    // cow_holes10.off: cow.off with the triangles round ten vertices taken
    // out; at 500 quads one way job's lengths shut a hole without an arc
    // for the check to reopen. elephant_holes8.off: elephant.off with the
    // triangles round eight vertices taken out; at 200 quads its first work
    // meshes left quads folded, and the last resort kept them.
    const HoledCase cases[] = {{"sphere966_hole1.off", 200},
                               {"sphere966_holes3.off", 300},
                               {"cow_holes10.off", 500},
                               {"elephant_holes8.off", 200}};
    for (const HoledCase& c : cases) expect_holes_kept_in_quads(c);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
