#include "driver/remesh.hpp"

#include <gtest/gtest.h>

#include "support/log_recorder.hpp"
#include "support/mesh_fixtures.hpp"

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
