#include "methods/integer_grid.hpp"
#include "methods/integer_grid_pieces.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/surface_repair.hpp"
#include "methods/end_checks.hpp"
#include "relax/smoothing.hpp"
#include "spatial/bvh.hpp"
#include "support/log_recorder.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using test::LogRecorder;

Settings quads_target(std::uint64_t quads) {
    Settings settings = default_settings();
    settings.method = MethodKind::IntegerGrid;
    settings.size_target = SizeTarget::Quads{quads};
    return settings;
}

std::vector<std::string> timing_labels(const RemeshOutput& output) {
    std::vector<std::string> labels;
    for (const Timing& t : output.timings) labels.push_back(t.label);
    return labels;
}

// The events a test looks at: stages and the records of the chain's own quads.
std::vector<std::string> chain_events(const LogRecorder& recorder) {
    std::vector<std::string> events;
    for (const std::string& e : recorder.events)
        if (e.starts_with("stage ") || e.ends_with("/quads")) events.push_back(e);
    return events;
}

// The cube's twelve edges are hard: the result keeps an edge along each,
// every result vertex on one stays on it, and the quads close up as the
// cube does. The stages and timings come in the chain's order.
TEST(IntegerGridTest, a_cube_comes_back_closed_with_its_edges_hard) {
    LogRecorder recorder;
    recorder.wants = true;
    const TriMesh cube = fixtures::cube();
    auto output =
        run_integer_grid(IntegerGridConstants{}, cube, Guides{}, quads_target(300), recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    EXPECT_EQ(surface_topology(output->mesh), surface_topology(cube));
    EXPECT_TRUE(output->notes.empty()) << output->notes.front().text;
    EXPECT_EQ(output->stats, poly_mesh_stats(output->mesh));
    EXPECT_EQ(output->stats.faces, output->stats.quads);
    EXPECT_GT(output->stats.quads, 150u);
    EXPECT_LT(output->stats.quads, 600u);
    EXPECT_FALSE(output->through_fallback);

    ASSERT_FALSE(output->hard_edges.empty());
    const auto& p = output->mesh.positions;
    const auto on_side = [](double x) { return std::abs(x) < 1e-6 || std::abs(x - 1.0) < 1e-6; };
    double length = 0.0;
    for (const auto& [a, b] : output->hard_edges) {
        int shared_sides = 0;
        for (int axis = 0; axis < 3; ++axis)
            if (on_side(p[a][axis]) && std::abs(p[a][axis] - p[b][axis]) < 1e-6) ++shared_sides;
        EXPECT_GE(shared_sides, 2) << a << " " << b;
        length += (p[a] - p[b]).norm();
    }
    EXPECT_NEAR(length, 12.0, 1e-4);

    EXPECT_EQ(chain_events(recorder),
              (std::vector<std::string>{"stage preprocessing", "stage cross field",
                                        "stage singularities", "stage parametrization",
                                        "stage extraction", "record extraction/quads",
                                        "stage relaxation", "record relaxation/quads",
                                        "stage fitting"}));
    EXPECT_EQ(timing_labels(*output),
              (std::vector<std::string>{"preprocess", "cross field", "singularities",
                                        "parametrization", "extraction", "relaxation"}));
}

// Without fitting the quads go from relaxation straight to the result
// edges, and guides of any kind change nothing.
TEST(IntegerGridTest, no_volume_fit_skips_the_fitting_stage_and_guides_are_not_read) {
    Settings settings = quads_target(300);
    settings.volume_fit = 0.0;
    const TriMesh cube = fixtures::cube();
    LogRecorder plain;
    auto without = run_integer_grid(IntegerGridConstants{}, cube, Guides{}, settings, plain);
    ASSERT_TRUE(without) << display_error(without.error());
    EXPECT_EQ(chain_events(plain),
              (std::vector<std::string>{"stage preprocessing", "stage cross field",
                                        "stage singularities", "stage parametrization",
                                        "stage extraction", "record extraction/quads",
                                        "stage relaxation"}));

    GuideLists guides;
    guides.curves.push_back(
        Curve{{Vec3(0.5, 0, 0), Vec3(0.5, 0, 1), Vec3(0.5, 1, 1)}, false, true, false});
    guides.lines.push_back(GuideLine{Vec3(0, 0.3, 0), Vec3(1, 0.3, 0)});
    guides.poles.push_back(Pole{Vec3(0.5, 0.5, 1), 3});
    guides.weights = std::vector<double>(cube.positions.size(), 2.0);
    LogRecorder guided;
    auto with = run_integer_grid(IntegerGridConstants{}, cube, guides.view(), settings, guided);
    ASSERT_TRUE(with) << display_error(with.error());
    EXPECT_EQ(with->mesh.positions, without->mesh.positions);
    EXPECT_EQ(with->mesh.faces, without->mesh.faces);
    EXPECT_EQ(with->hard_edges, without->hard_edges);
    EXPECT_EQ(guided.events, plain.events);
}

TEST(IntegerGridTest, a_stop_ends_the_run_at_the_stage_asked) {
    for (const char* stage : {"parametrization", "extraction", "relaxation", "fitting"}) {
        SCOPED_TRACE(stage);
        LogRecorder recorder;
        recorder.stop_at = stage;
        auto output = run_integer_grid(IntegerGridConstants{}, fixtures::cube(), Guides{},
                                       quads_target(100), recorder);
        ASSERT_FALSE(output);
        EXPECT_EQ(output.error().kind(), ErrorKind::Stopped);
        EXPECT_EQ(recorder.stages.back(), stage);
    }
}

TEST(IntegerGridTest, invalid_settings_and_meshes_are_refused_before_any_stage) {
    Settings invalid = quads_target(100);
    invalid.adaptivity = 2.0;
    const Settings valid = quads_target(100);
    const TriMesh cube = fixtures::cube();
    TriMesh broken = cube;
    broken.triangles.push_back({0, 1, 99});
    const struct {
        const char* what;
        const TriMesh& mesh;
        const Settings& settings;
        ErrorKind kind;
    } cases[] = {
        {"settings", cube, invalid, ErrorKind::InvalidParameters},
        {"mesh", broken, valid, ErrorKind::InvalidMesh},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogRecorder recorder;
        auto output = run_integer_grid(IntegerGridConstants{}, c.mesh, Guides{}, c.settings, recorder);
        ASSERT_FALSE(output);
        EXPECT_EQ(output.error().kind(), c.kind);
        EXPECT_TRUE(recorder.events.empty());
    }
}

bool has_note(const RemeshOutput& output, std::string_view text) {
    for (const NoteCount& note : output.notes)
        if (note.text == text) return true;
    return false;
}

// A closed input comes back closed, manifold, consistently oriented, of its
// Euler characteristic and folded nowhere over the input (unless kept so
// for its lines, and said), or the run fails: a result that differs from
// the input's topology never passes. The smooth
// shapes of one part must keep it; the map still tears the coupling's
// narrow holes and the elephant's thin parts at this size. Several seconds
// a mesh, most of it in the map.
TEST(IntegerGridTest, slow_closed_meshes_keep_their_topology_or_say_so) {
    const struct {
        const char* name;
        bool must_keep;
    } cases[] = {
        {"sphere966.off", true},   {"knot1.off", true},    {"torus_quad.off", true},
        {"fandisk.off", true},     {"double-torus-example.off", true},
        {"couplingdown.off", false}, {"elephant.off", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TriMesh mesh = test::test_mesh(c.name);
        LogRecorder recorder;
        auto output =
            run_integer_grid(IntegerGridConstants{}, mesh, Guides{}, quads_target(1000), recorder);
        // A closed input torn open (or torn into edges of three faces), or
        // given other handles, is refused, never handed back so.
        if (!c.must_keep && !output) {
            const std::string text = display_error(output.error());
            EXPECT_TRUE(text.find("the integer-grid map tore the ") != std::string::npos ||
                        text.find("the integer-grid map gave a result that cannot stand: ") !=
                            std::string::npos)
                << text;
            continue;
        }
        ASSERT_TRUE(output) << display_error(output.error());
        EXPECT_EQ(surface_topology(output->mesh), surface_topology(mesh));
        EXPECT_EQ(folded_faces(output->mesh, build_bvh_for_mesh(mesh)).empty(),
                  !has_note(*output, kResultFolded));
        if (c.must_keep) {
            EXPECT_EQ(output->stats.faces, output->stats.quads);
        }
    }
}

// The run's own check of its quads refuses what a layout attempt's end
// checks refuse, with texts that send a model of several pieces on to a map
// per piece: a torn surface, a part more, a folded quad. As there, a fold
// on a surface with lines stands, said.
TEST(IntegerGridTest, results_the_layout_road_refuses_are_refused) {
    const TriMesh cube = fixtures::cube();
    const PolyMesh quads = fixtures::cube_quads();
    const PolyMesh open_box = fixtures::open_box_quads();
    const PolyMesh two_cubes = fixtures::two_cubes_quads();
    const PolyMesh dented = fixtures::dented_cube_quads();

    const std::string refused = "numerical failure: the integer-grid map gave a result that "
                                "cannot stand: ";
    const struct {
        const char* what;
        PolyMesh result;
        bool has_lines;
        std::optional<std::string> text;
        bool left_folded;
    } cases[] = {
        {"the cube as quads", quads, false, std::nullopt, false},
        {"torn open", open_box, true,
         "numerical failure: the integer-grid map tore the closed surface open (4 border edges)",
         false},
        {"a part more", two_cubes, true, refused + "the result's parts or handles differ from the "
                                                   "input's",
         false},
        {"a dented quad", dented, false, refused + "quads are left folded over the input", false},
        {"a dented quad among lines", dented, true, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const IntegerGridVerdict verdict = judge_integer_grid_result(cube, c.result, c.has_lines);
        ASSERT_EQ(verdict.refused.has_value(), c.text.has_value());
        if (verdict.refused) {
            EXPECT_EQ(display_error(*verdict.refused), *c.text);
        }
        EXPECT_EQ(verdict.left_folded, c.left_folded);
    }
}

TEST(IntegerGridTest, slow_a_closed_sphere_torn_open_is_refused) {
    // At 10000 quads on this sphere the map tears half the surface away.
    const TriMesh mesh = test::test_mesh("sphere966.off");
    LogRecorder recorder;
    auto output =
        run_integer_grid(IntegerGridConstants{}, mesh, Guides{}, quads_target(10000), recorder);
    if (output) {
        EXPECT_EQ(surface_topology(output->mesh).border_edges, 0u);
        return;
    }
    EXPECT_EQ(display_error(output.error()).rfind(
                  "numerical failure: the integer-grid map tore the closed surface open (", 0),
              0u);
}

// A model of two pieces, a tetrahedron and a thin triangle through it: the
// whole model's map loses the triangle (too thin for its grid), so each
// piece is mapped on its own, and the triangle, which its own map cannot
// keep either, is kept by the last resort: nothing of the input is lost.
TEST(IntegerGridTest, slow_a_piece_the_whole_map_loses_is_kept_on_its_own) {
    const TriMesh mesh = test::test_mesh("tetra_intersected_by_triangle.off");
    LogRecorder recorder;
    auto output = remesh_integer_grid(IntegerGridConstants{}, mesh, Guides{}, quads_target(1000),
                                      recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    EXPECT_TRUE(has_note(*output, kPiecesOnOwnMaps));
    EXPECT_EQ(output->report.pieces, 2u);
    EXPECT_EQ(output->report.pieces_failed, 0u);
    EXPECT_FALSE(torn_surface(mesh, output->mesh).has_value());
    EXPECT_GT(output->stats.quads, 500u);
}

// Inputs the cleaning takes apart: two cubes touching at a corner, and a
// cube with a fin standing on one of its edges. The result is judged against
// the cleaned input, whose parts they are, not refused for having them.
TEST(IntegerGridTest, parts_the_cleaning_takes_apart_come_back_as_parts) {
    TriMesh touching = fixtures::cube();
    for (const Vec3& p : fixtures::cube().positions) touching.positions.push_back(p + Vec3(1, 1, 1));
    for (const Tri& t : fixtures::cube().triangles)
        touching.triangles.push_back({t[0] == 0 ? 6 : t[0] + 8, t[1] == 0 ? 6 : t[1] + 8,
                                      t[2] == 0 ? 6 : t[2] + 8});
    TriMesh fin = fixtures::cube();
    fin.positions.push_back(Vec3(0.5, -0.7, -0.7));
    fin.triangles.push_back({0, 1, 8});  // on the cube's edge 0-1, outside it
    struct Case {
        const char* what;
        TriMesh mesh;
        std::uint64_t parts;
        std::uint64_t taken_apart;
    };
    const Case cases[] = {{"cubes touching at a corner", touching, 2, 0},
                          {"a fin on an edge", fin, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NullRecorder recorder;
        auto output = remesh_integer_grid(IntegerGridConstants{}, c.mesh, Guides{},
                                          quads_target(300), recorder);
        ASSERT_TRUE(output) << display_error(output.error());
        EXPECT_EQ(surface_topology(output->mesh).parts, c.parts);
        EXPECT_EQ(output->report.edges_taken_apart, c.taken_apart);
        EXPECT_GT(output->stats.quads, 0u);
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
