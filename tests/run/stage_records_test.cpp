#include "run/stage_records.hpp"

#include <gtest/gtest.h>

#include "support/log_recorder.hpp"
#include "support/mesh_fixtures.hpp"

namespace quorvel {
namespace {

using test::LogRecorder;

TEST(StageRecordsTest, a_sink_that_records_nothing_gets_no_call) {
    const WorkSurface surface =
        build_work_surface(fixtures::cube(), {{0, 1}, {1, 2}}, std::nullopt);
    LogRecorder recorder;
    record_work_surface(recorder, surface);
    record_sizing(recorder, surface);
    EXPECT_TRUE(recorder.names.empty());
}

TEST(StageRecordsTest, hard_edges_are_recorded_only_when_there_are_some) {
    LogRecorder recorder;
    recorder.wants = true;
    const WorkSurface plain = build_work_surface(fixtures::cube(), {}, std::nullopt);
    record_work_surface(recorder, plain);
    EXPECT_EQ(recorder.names, (std::vector<std::string>{"work/surface", "curvature/bend"}));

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
    const WorkSurface surface = build_work_surface(fixtures::cube(), {{6, 0}}, std::nullopt);
    std::vector<std::vector<Vec3>> seen;
    record_hard_edges(
        [&](std::string_view name, const RecordValue& value) {
            EXPECT_EQ(name, "layout/hard-edges");
            const auto& lines = std::get<RecordValue::Lines>(value.value);
            EXPECT_EQ(lines.colour, (Colour{255, 140, 40}));
            seen.assign(lines.lines.begin(), lines.lines.end());
        },
        "layout", surface);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (std::vector<Vec3>{Vec3(1, 1, 1), Vec3(0, 0, 0)}));
}

}  // namespace
}  // namespace quorvel
