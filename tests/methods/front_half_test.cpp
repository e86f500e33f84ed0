/*
 * Runs run_front_half on closed sample meshes and compares what it returns, what it writes into
 * the RemeshOutput and which stages it announces to a LogRecorder. The basic path is
 * preprocessing, cross field and singularities; a range target puts an analysis in front, and
 * guides add sizing and, for a coarse work mesh, refinement before the cross field. The sum of the
 * field's indices serves as a check that holds wherever the singularities end up, as it depends
 * only on the surface's topology. The closing tests call snap_poles and count_singularities
 * directly on small hand-made data.
 */
#include "methods/front_half.hpp"

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_recorder.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using test::LogRecorder;

Settings quads_target(std::uint64_t quads) {
    Settings settings = default_settings();
    settings.size_target = SizeTarget::Quads{quads};
    return settings;
}

// The output sits beside the result rather than inside it, so a test can still read the timings
// and report when half holds an error.
struct Run {
    Result<FrontHalf> half;
    RemeshOutput output;
};

Run run(const TriMesh& mesh, const Settings& settings, const TriangleBudget& budget,
        LogRecorder& recorder, const Guides* guides = nullptr,
        AcuteMode acute_mode = AcuteMode::Held) {
    // Result needs a value before the call; this one is overwritten by whatever run_front_half
    // returns.
    Run r{Error::stopped(), {}};
    Stopwatch stopwatch;
    r.half = run_front_half(mesh, settings, budget, guides, true, 0.0, acute_mode, r.output,
                            stopwatch, recorder);
    return r;
}

std::vector<std::string> timing_labels(const RemeshOutput& output) {
    std::vector<std::string> labels;
    for (const Timing& t : output.timings) labels.push_back(t.label);
    return labels;
}

// The 64-bit start value sets the type of the running sum, so negative indices add up correctly.
std::int64_t index_sum(const CrossField& field) {
    return std::accumulate(field.index.begin(), field.index.end(), std::int64_t{0});
}

TEST(FrontHalfTest, without_guides_the_steps_run_in_order_and_leave_the_sizes_uniform) {
    LogRecorder recorder;
    recorder.wants = true;
    const TriMesh sphere = test::test_mesh("sphere966.off");
    auto [half, output] = run(sphere, quads_target(200), {10.0, 500, 4000}, recorder);
    ASSERT_TRUE(half) << display_error(half.error());
    EXPECT_EQ(recorder.stages,
              (std::vector<std::string>{"preprocessing", "cross field", "singularities"}));
    EXPECT_EQ(timing_labels(output),
              (std::vector<std::string>{"preprocess", "cross field", "singularities"}));
    // Without guides there is no sizing stage, so nothing may have moved a scale away from one.
    for (const double s : half->work_surface.size_scale) EXPECT_EQ(s, 1.0);
    EXPECT_TRUE(half->work_surface.poles.empty());
    EXPECT_EQ(output.report.poles_imposed, 0u);
    EXPECT_EQ(half->quads, 200.0);
    // Each of the 200 quads gets an equal share of the area, and the edge length is the side of a
    // square of that share. The area is that of the input mesh, not of the work surface.
    EXPECT_DOUBLE_EQ(half->edge_length, std::sqrt(total_area(sphere) / 200.0));
    EXPECT_EQ(output.report.target_edge_length, half->edge_length);
    EXPECT_EQ(output.report.work_vertices, half->work_surface.mesh.positions.size());
    EXPECT_EQ(output.report.largest_edge, 0.0);  // only a range sets the range fields
    EXPECT_EQ(output.report.quads_wanted, 0.0);
    EXPECT_TRUE(output.notes.empty()) << output.notes.front().text;

    const SingularityCounts counts = count_singularities(half->cross_field);
    // A positive index stands for a valence-three singularity and a negative one for valence five,
    // so the two report fields must not be swapped.
    EXPECT_EQ(output.report.valence_three_singularities, counts.plus);
    EXPECT_EQ(output.report.valence_five_singularities, counts.minus);
    EXPECT_GT(counts.plus, 0u);

    // The records follow their stages: the work surface after preprocessing,
    // each cross field after its step.
    std::vector<std::string> events;
    // Records with these words in their names are left out, so the list below does not depend on
    // which kinds of singularity or hard edge turn up.
    for (const std::string& e : recorder.events)
        if (e.find("valence") == std::string::npos && e.find("hard-edges") == std::string::npos)
            events.push_back(e);
    EXPECT_EQ(events, (std::vector<std::string>{
                          "stage preprocessing", "record work/surface", "record curvature/bend",
                          "stage cross field", "record cross-field/surface",
                          "record cross-field/crosses", "stage singularities",
                          "record singularities/surface", "record singularities/crosses"}));
}

TEST(FrontHalfTest, a_range_target_is_analysed_first_and_reported) {
    LogRecorder recorder;
    const TriMesh sphere = test::test_mesh("sphere966.off");
    Settings settings = default_settings();
    // The larger edge comes first and the smaller second, as the two report checks below confirm.
    settings.size_target = SizeTarget::Range{0.3, 0.1};
    auto [half, output] = run(sphere, settings, {10.0, 500, 4000}, recorder);
    ASSERT_TRUE(half) << display_error(half.error());
    EXPECT_EQ(recorder.stages, (std::vector<std::string>{"analysis", "preprocessing",
                                                         "cross field", "singularities"}));
    EXPECT_EQ(timing_labels(output), (std::vector<std::string>{"analysis", "preprocess",
                                                               "cross field", "singularities"}));
    EXPECT_GT(output.report.quads_wanted, 1.0);
    EXPECT_EQ(output.report.largest_edge, 0.3);
    EXPECT_EQ(output.report.smallest_edge, 0.1);
    EXPECT_EQ(output.report.target_edge_length, half->edge_length);
}

// Guides with two poles: sized, refined only when the budget's cap leaves
// the work mesh coarser than the target edge (2000 quads on 600 triangles),
// and the poles placed.
TEST(FrontHalfTest, with_guides_the_surface_is_sized_refined_where_needed_and_given_poles) {
    const TriMesh sphere = test::test_mesh("sphere966.off");
    // The first pole is scaled 1% away from the origin, so it does not sit exactly on an input
    // vertex and has to be snapped; the second starts on one.
    const std::vector<Pole> poles{{sphere.positions[0] * 1.01, 3}, {sphere.positions[400], 5}};
    Guides guides;
    guides.poles = poles;
    struct Case {
        std::uint64_t quads;
        TriangleBudget budget;
        bool refined;
    };
    // In the first case a cap of 4000 triangles allows up to ten per wanted quad; in the second,
    // 600 triangles for 2000 quads leave only 0.3 each, which is too coarse for the target edge.
    for (const Case& c :
         {Case{400, {10.0, 500, 4000}, false}, Case{2000, {10.0, 300, 600}, true}}) {
        SCOPED_TRACE(c.budget.most);
        LogRecorder recorder;
        auto [half, output] = run(sphere, quads_target(c.quads), c.budget, recorder, &guides);
        ASSERT_TRUE(half) << display_error(half.error());
        std::vector<std::string> stages{"preprocessing", "sizing"};
        std::vector<std::string> timings{"preprocess", "sizing"};
        // Refinement has to come between sizing and the cross field, so its entries are added
        // before the loop appends the last two stages.
        if (c.refined) {
            stages.push_back("refinement");
            timings.push_back("refinement");
        }
        for (const char* s : {"cross field", "singularities"}) {
            stages.push_back(s);
            timings.push_back(s);
        }
        EXPECT_EQ(recorder.stages, stages);
        EXPECT_EQ(timing_labels(output), timings);
        const WorkSurface& work = half->work_surface;
        EXPECT_EQ(work.size_scale.size(), work.mesh.positions.size());
        EXPECT_EQ(output.report.work_vertices, work.mesh.positions.size());
        if (c.refined) {
            // The cap does not bind the refined mesh: refinement goes past it to reach the target
            // edge.
            EXPECT_GT(work.mesh.triangles.size(), c.budget.most);
        }

        // Must hold before the poles are indexed below, hence an assertion that ends the test.
        ASSERT_EQ(work.poles.size(), 2u);
        EXPECT_EQ(output.report.poles_imposed, 2u);
        // The turns are four minus the valence: 4 - 3 = 1 for the first pole and 4 - 5 = -1 for
        // the second.
        EXPECT_EQ(work.poles[0].turns, 1);
        EXPECT_EQ(work.poles[1].turns, -1);
        // The imposed poles stay where they were put.
        EXPECT_EQ(half->cross_field.index.at(work.poles[0].vertex), 1);
        EXPECT_EQ(half->cross_field.index.at(work.poles[1].vertex), -1);
        // A sphere needs 4 * 2 = 8. The two imposed poles cancel out, so the remaining
        // singularities still have to make up the full 8.
        EXPECT_EQ(index_sum(half->cross_field), 8);
    }
}

TEST(FrontHalfTest, the_returned_cross_field_sums_to_four_times_the_euler_characteristic) {
    struct Case {
        const char* mesh;
        std::int64_t euler;
        std::uint64_t quads;
    };
    // The sphere must sum to 4 * 2 = 8 and the double torus to 4 * -2 = -8, so both signs of the
    // total are covered.
    for (const Case& c : {Case{"sphere966.off", 2, 300}, Case{"double-torus-example.off", -2, 600}}) {
        SCOPED_TRACE(c.mesh);
        LogRecorder recorder;
        auto [half, output] =
            run(test::test_mesh(c.mesh), quads_target(c.quads), {10.0, 500, 6000}, recorder);
        ASSERT_TRUE(half) << display_error(half.error());
        const WorkSurface& work = half->work_surface;
        const auto v = static_cast<std::int64_t>(work.mesh.positions.size());
        const auto f = static_cast<std::int64_t>(work.mesh.triangles.size());
        ASSERT_EQ(v - f / 2, c.euler);  // a closed triangle mesh: E = 3F / 2
        EXPECT_EQ(index_sum(half->cross_field), 4 * c.euler);
        const SingularityCounts counts = count_singularities(half->cross_field);
        // The counts are cast to signed first, because for the double torus the difference is -8
        // and would wrap around in an unsigned type. It equals the index sum only while no index
        // lies outside -1 to 1, which the check on `other` settles.
        EXPECT_EQ(static_cast<std::int64_t>(counts.plus) - static_cast<std::int64_t>(counts.minus),
                  4 * c.euler);
        EXPECT_EQ(counts.other, 0u);
    }
}

TEST(FrontHalfTest, no_singularity_reach_skips_the_stage_but_keeps_its_timing_and_record) {
    LogRecorder recorder;
    recorder.wants = true;
    Settings settings = quads_target(200);
    // A reach of zero turns the singularity stage off; the field from the cross field step is then
    // the final one, yet a timing and the records still appear under the singularities name.
    settings.singularity_reach = 0.0;
    auto [half, output] =
        run(test::test_mesh("sphere966.off"), settings, {10.0, 500, 4000}, recorder);
    ASSERT_TRUE(half) << display_error(half.error());
    EXPECT_EQ(recorder.stages, (std::vector<std::string>{"preprocessing", "cross field"}));
    EXPECT_EQ(timing_labels(output),
              (std::vector<std::string>{"preprocess", "cross field", "singularities"}));
    std::vector<std::string> placed;
    // rfind with position 0 can match only at the start, so this keeps the names that begin with
    // the prefix.
    for (const std::string& name : recorder.names)
        if (name.rfind("singularities/", 0) == 0) placed.push_back(name);
    // The sphere's field has valence-3 singularities only.
    EXPECT_EQ(placed, (std::vector<std::string>{"singularities/surface", "singularities/crosses",
                                                "singularities/valence-3"}));
    EXPECT_EQ(index_sum(half->cross_field), 8);
}

TEST(FrontHalfTest, a_stop_at_a_stage_ends_the_run_with_what_was_done_kept) {
    LogRecorder recorder;
    // Preprocessing has finished by the time this stage is announced, so its timing and the work
    // vertex count must survive in the output although no FrontHalf is returned.
    recorder.stop_at = "cross field";
    auto [half, output] =
        run(test::test_mesh("sphere966.off"), quads_target(200), {10.0, 500, 4000}, recorder);
    ASSERT_FALSE(half);
    EXPECT_EQ(half.error(), Error::stopped());
    EXPECT_EQ(timing_labels(output), (std::vector<std::string>{"preprocess"}));
    EXPECT_GT(output.report.work_vertices, 0u);
}

TEST(FrontHalfTest, bad_input_is_refused_before_any_stage) {
    LogRecorder recorder;
    // A quad count of zero would make the edge length a division by zero; it has to come back as
    // an error, with no stage announced.
    Settings settings = quads_target(0);
    auto [half, output] = run(test::test_mesh("sphere966.off"), settings, {}, recorder);
    ASSERT_FALSE(half);
    EXPECT_EQ(display_error(half.error()), display_error(Error::invalid_parameters(
                                               "target quad count is zero")));
    EXPECT_TRUE(recorder.stages.empty());
}

// A 4 x 4 grid: vertex (i, j) at (i, j, 0); the border is its outer ring.
TEST(SnapPolesTest, poles_land_on_their_nearest_free_interior_vertex) {
    const WorkSurface grid = build_work_surface(fixtures::plane(4), {}, std::nullopt);
    const auto vertex = [](std::uint32_t i, std::uint32_t j) { return fixtures::grid_vertex(4, i, j); };
    const std::vector<Pole> poles{
        {Vec3(1.1, 2.0, 0.2), 3},  // placed on (1, 2)
        {Vec3(0.1, 2.0, 0.0), 5},  // nearest is (0, 2), a border vertex
        {Vec3(1.0, 2.1, 0.0), 5},  // (1, 2) is taken
        {Vec3(3.0, 1.0, 0.9), 5},  // on (3, 1), 0.9 away
        {Vec3(2.0, 2.0, 1.5), 3},  // (2, 2) is 1.5 away, beyond the reach
        {Vec3(2.4, 2.0, 0.0), 3},  // (2, 2); the first of equal distances would be it too
    };
    // Poles are taken in order with a reach of 1.0, and one whose nearest vertex is taken is
    // dropped, not passed on: (1.0, 2.1) is only 0.9 from the free vertex (1, 3), yet nothing
    // lands there. The pole dropped for distance does not occupy (2, 2), so the last one can still
    // have it. Survivors keep their input order.
    const std::vector<SurfacePole> placed = snap_poles(grid, poles, 1.0);
    EXPECT_EQ(placed, (std::vector<SurfacePole>{
                          {vertex(1, 2), 1}, {vertex(3, 1), -1}, {vertex(2, 2), 1}}));

    // Equal distances: the lower vertex number wins.
    const std::vector<Pole> between{{Vec3(1.5, 1.0, 0.0), 3}};
    // (1, 1) and (2, 1) are both 0.5 away, so only the tie rule decides.
    EXPECT_EQ(snap_poles(grid, between, 1.0),
              (std::vector<SurfacePole>{{vertex(1, 1), 1}}));
    // A surface without vertices offers no place, however large the reach, and must give an empty
    // list instead of failing.
    EXPECT_TRUE(snap_poles(WorkSurface{}, poles, 10.0).empty());
}

TEST(CountSingularitiesTest, count_singularities_sorts_indices_by_kind) {
    CrossField field;
    // Three entries are 1 and two are -1; the 2 and the -3 count as other, and the two zeros are
    // regular vertices that appear in no count.
    field.index = {0, 1, -1, 1, 2, -3, 0, -1, 1};
    const SingularityCounts counts = count_singularities(field);
    EXPECT_EQ(counts.plus, 3u);
    EXPECT_EQ(counts.minus, 2u);
    EXPECT_EQ(counts.other, 2u);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
