#include "driver/remesh.hpp"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "extract/surface_repair.hpp"
#include "support/log_recorder.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {

using test::LogRecorder;

Settings triangles_settings() {
    Settings settings = default_settings();
    settings.method = MethodKind::Triangles;
    settings.size_target = SizeTarget::Quads{200};
    return settings;
}

TEST(RemeshTest, input_is_recorded_before_the_run_and_the_result_after_it) {
    LogRecorder recorder;
    auto output = remesh(triangles_settings(), fixtures::cube(), Guides{}, recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    ASSERT_GE(recorder.events.size(), 3u);
    EXPECT_EQ(recorder.events.front(), "record input/surface");
    EXPECT_EQ(recorder.events.back(), "record result/quads");
    EXPECT_GT(output->mesh.faces.size(), 0u);
}

TEST(RemeshTest, a_failed_run_records_no_result_and_keeps_its_error) {
    LogRecorder recorder;
    recorder.stop_at = "preprocessing";
    auto output = remesh(triangles_settings(), fixtures::cube(), Guides{}, recorder);
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().kind(), ErrorKind::Stopped);
    EXPECT_EQ(recorder.names, std::vector<std::string>{"input/surface"});
}

// The cube's 90-degree edges are found by their angle on hard edges of the
// input: they stay hard edges of a triangles result, not guide edges.
TEST(RemeshTest, a_cubes_edges_come_out_as_hard_edges_of_a_triangles_result) {
    LogRecorder recorder;
    auto output = remesh(triangles_settings(), fixtures::cube(), Guides{}, recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    EXPECT_TRUE(output->guide_edges.empty());
    ASSERT_FALSE(output->hard_edges.empty());
    const auto& p = output->mesh.positions;
    const auto on_side = [](double x) { return std::abs(x) < 1e-9 || std::abs(x - 1.0) < 1e-9; };
    double length = 0.0;
    for (const auto& [a, b] : output->hard_edges) {
        int shared_sides = 0;
        for (int axis = 0; axis < 3; ++axis)
            if (on_side(p[a][axis]) && std::abs(p[a][axis] - p[b][axis]) < 1e-9) ++shared_sides;
        EXPECT_GE(shared_sides, 2) << a << " " << b;
        length += (p[a] - p[b]).norm();
    }
    EXPECT_NEAR(length, 12.0, 1e-6);  // the twelve unit edges, each once
}

// The integer-grid method through the core entry: its stages reach the
// caller in their order between the input and the result, and a closed
// sphere comes back a closed quad mesh of the same Euler characteristic.
TEST(RemeshTest, the_integer_grid_method_turns_a_closed_sphere_into_closed_quads) {
    Settings settings = default_settings();
    settings.method = MethodKind::IntegerGrid;
    settings.size_target = SizeTarget::Quads{300};
    const TriMesh sphere = test::test_mesh("sphere966.off");
    LogRecorder recorder;
    auto output = remesh(settings, sphere, Guides{}, recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    EXPECT_EQ(recorder.stages,
              (std::vector<std::string>{"preprocessing", "cross field", "singularities",
                                        "parametrization", "extraction", "relaxation",
                                        "fitting"}));
    EXPECT_EQ(recorder.events.front(), "record input/surface");
    EXPECT_EQ(recorder.events.back(), "record result/quads");
    EXPECT_EQ(surface_topology(output->mesh), surface_topology(sphere));
    EXPECT_EQ(output->stats.faces, output->stats.quads);
    EXPECT_GT(output->stats.quads, 0u);
}

// The default method on the cube: a whole run gives closed quads, and a stop
// asked at its first stage, inside the layout attempt or in its back half
// ends the run with Stopped, no stage announced after it.
TEST(RemeshTest, the_default_method_meshes_the_cube_and_a_stop_at_any_stage_is_final) {
    Settings settings = default_settings();
    settings.size_target = SizeTarget::Quads{300};
    LogRecorder whole;
    auto output = remesh(settings, fixtures::cube(), Guides{}, whole);
    ASSERT_TRUE(output) << display_error(output.error());
    EXPECT_EQ(output->stats.faces, output->stats.quads);
    EXPECT_EQ(surface_topology(output->mesh), surface_topology(fixtures::cube()));
    EXPECT_EQ(output->report.pieces, 1u);
    EXPECT_FALSE(output->through_fallback);
    ASSERT_FALSE(whole.stages.empty());

    for (const std::string& stage : {whole.stages.front(), std::string("layout"),
                                    std::string("quantization"), std::string("relaxation")}) {
        SCOPED_TRACE(stage);
        LogRecorder recorder;
        recorder.stop_at = stage;
        auto stopped = remesh(settings, fixtures::cube(), Guides{}, recorder);
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().kind(), ErrorKind::Stopped);
        ASSERT_FALSE(recorder.stages.empty());
        EXPECT_EQ(recorder.stages.back(), stage);
        EXPECT_EQ(std::count(recorder.stages.begin(), recorder.stages.end(), stage), 1);
    }
}

TEST(RemeshTest, modes_not_in_this_version_are_refused_before_anything_runs) {
    Settings ngons = triangles_settings();
    ngons.faces = FaceKind::Ngons;
    Settings mirror = triangles_settings();
    mirror.symmetry = SymmetryAxis::X;
    for (const auto& [settings, message] :
         {std::pair{ngons, "n-gon faces are not available in this version"},
          std::pair{mirror, "mirror symmetry is not available in this version"}}) {
        LogRecorder recorder;
        auto output = remesh(settings, fixtures::cube(), Guides{}, recorder);
        ASSERT_FALSE(output);
        EXPECT_EQ(output.error().kind(), ErrorKind::InvalidParameters);
        EXPECT_EQ(output.error().message(), message);
        EXPECT_TRUE(recorder.events.empty());
    }
}

}  // namespace
}  // namespace quorvel
