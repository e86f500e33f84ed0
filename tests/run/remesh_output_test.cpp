/*
 * Tests how a run's output becomes an ordered report, and how notes and timings from separate
 * parts are combined. The report draws on the mesh statistics that update_stats() fills in, on the
 * lengths of the output's lists, and on the counters and notes gathered during the run. Notes and
 * timings merge alike: equal labels add up in place and new labels go to the end.
 */
#include "run/remesh_output.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// Compared with the report index by index, so a new key belongs at the position where it is
// reported, here and in the expected texts further down.
constexpr const char* kReportKeys[] = {
    "vertices",        "faces",           "quads",         "irregular_vertices",
    "pieces",          "pieces_through_fallback",          "pieces_failed",
    "pieces_skipped",  "pieces_boxed",    "pieces_through_last_resort", "pieces_as_own_triangles",
    "thin_pieces",     "quads_for_thin_pieces",
    "guide_edges",     "sharp_curve_edges", "faces_across_groups", "welded_vertices",
    "edges_taken_apart", "guide_gaps",    "guides_let_go", "tip_edges_let_go",
    "turned_over",     "quads_wanted",    "below_smallest", "largest_edge",
    "smallest_edge",   "off_the_plane",   "crossing_faces", "poles",
    "poles_imposed",   "closing_ran_out", "folded_pieces", "topology_differs",
};

// A 2 x 1 strip of quads beside a triangle: 7 vertices, 3 faces, 2 quads.
PolyMesh strip_with_triangle() {
    // Vertices 2i and 2i + 1 lie at (i, 0) and (i, 1), and vertex 6 at (3, 0). All three faces run
    // counter-clockwise seen from +z, so the shared edges 2-3 and 4-5 are walked in opposite
    // directions by their two faces.
    PolyMesh mesh;
    for (int i = 0; i < 3; ++i) {
        mesh.positions.push_back(Vec3(i, 0, 0));
        mesh.positions.push_back(Vec3(i, 1, 0));
    }
    mesh.positions.push_back(Vec3(3, 0, 0));
    mesh.faces = {{0, 2, 3, 1}, {2, 4, 5, 3}, {4, 6, 5}};
    return mesh;
}

TEST(RemeshOutputTest, empty_output_reports_zero_for_every_key_in_order) {
    const std::vector<ReportEntry> entries = report_entries(RemeshOutput{});
    // A wrong length must end the test here, because the loop indexes kReportKeys by the number of
    // entries.
    ASSERT_EQ(entries.size(), std::size(kReportKeys));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(kReportKeys[i]);
        EXPECT_EQ(entries[i].key, kReportKeys[i]);
        // These four are expected as doubles and the other keys as 64-bit counts, hence the two
        // forms of zero.
        const bool is_size = entries[i].key == "quads_wanted" || entries[i].key == "below_smallest" ||
                             entries[i].key == "largest_edge" || entries[i].key == "smallest_edge";
        if (is_size) EXPECT_EQ(entries[i].value, ReportValue(0.0));
        else EXPECT_EQ(entries[i].value, ReportValue(std::uint64_t{0}));
    }
}

TEST(RemeshOutputTest, report_reads_stats_lists_and_counters) {
    RemeshOutput out;
    out.mesh = strip_with_triangle();
    // Has to follow the mesh assignment: the 7 vertices, 3 faces and 2 quads in the report come
    // from here, and nothing below sets them by hand.
    update_stats(out);
    out.guide_edges = {{0, 2}, {2, 4}};
    out.sharp_curve_edges = {{1, 3}};
    out.poles = {ResultPole{}, ResultPole{}, ResultPole{}};
    RemeshReport& r = out.report;
    // The counters all get different values, so a key that reads the wrong field prints a wrong
    // number.
    r.pieces = 5;
    r.pieces_through_fallback = 6;
    r.pieces_failed = 7;
    r.pieces_skipped = 8;
    r.pieces_boxed = 9;
    r.pieces_through_last_resort = 29;
    r.pieces_as_own_triangles = 27;
    r.thin_pieces = 10;
    r.quads_for_thin_pieces = 11;
    r.faces_across_groups = 14;
    r.welded_vertices = 15;
    r.edges_taken_apart = 16;
    r.guide_gaps = 17;
    r.guides_let_go = 18;
    r.tip_edges_let_go = 19;
    r.turned_over = 20;
    r.quads_wanted = 21.5;
    r.below_smallest = 0.25;
    r.largest_edge = 23.0;
    r.smallest_edge = std::numeric_limits<double>::quiet_NaN();
    r.off_the_plane = 25;
    r.crossing_faces = 26;
    r.poles_imposed = 28;
    r.merged_faces = 99;         // printed apart, after the seconds
    r.target_edge_length = 0.1;  // kept, never printed
    r.map_folds = 98;
    // Three notes have report keys of their own. "another note" is counted between them to show
    // that a note without a key adds no entry.
    count_note(out.notes, kClosingRanOutNote, 2);
    count_note(out.notes, "another note", 5);
    count_note(out.notes, kResultFoldedNote, 3);
    count_note(out.notes, kTopologyDiffersNote, 4);

    const std::vector<ReportEntry> entries = report_entries(out);
    ASSERT_EQ(entries.size(), std::size(kReportKeys));
    std::vector<std::string> texts;
    for (const ReportEntry& e : entries)
        texts.push_back(std::string(e.key) + " = " + report_value_text(e.value));
    const std::vector<std::string> expected = {
        "vertices = 7", "faces = 3", "quads = 2", "irregular_vertices = 0",
        "pieces = 5", "pieces_through_fallback = 6", "pieces_failed = 7", "pieces_skipped = 8",
        "pieces_boxed = 9", "pieces_through_last_resort = 29", "pieces_as_own_triangles = 27",
        "thin_pieces = 10",
        "quads_for_thin_pieces = 11", "guide_edges = 2",
        "sharp_curve_edges = 1", "faces_across_groups = 14", "welded_vertices = 15",
        "edges_taken_apart = 16", "guide_gaps = 17", "guides_let_go = 18", "tip_edges_let_go = 19",
        "turned_over = 20", "quads_wanted = 21.5", "below_smallest = 0.25", "largest_edge = 23",
        "smallest_edge = NaN", "off_the_plane = 25", "crossing_faces = 26", "poles = 3",
        "poles_imposed = 28", "closing_ran_out = 2", "folded_pieces = 3",
        "topology_differs = 4",
    };
    EXPECT_EQ(texts, expected);
}

TEST(RemeshOutputTest, report_values_are_written_as_whole_or_shortest_numbers) {
    struct Case {
        ReportValue value;
        const char* text;
    };
    // The largest 64-bit count must print exactly; passing it through a double would round it up
    // to 18446744073709551616.
    const Case cases[] = {
        {std::uint64_t{0}, "0"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {2000.0, "2000"},
        {0.05, "0.05"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const Case& c : cases) EXPECT_EQ(report_value_text(c.value), c.text);
}

TEST(RemeshOutputTest, notes_merge_by_exact_text_in_first_met_order) {
    std::vector<NoteCount> notes;
    count_note(notes, "lines let go");
    count_note(notes, "map folded", 2);
    count_note(notes, "lines let go");
    // Texts are not trimmed, so the trailing space makes a separate note. "map folded" goes from 2
    // to 5 without changing its place.
    merge_notes(notes, {{"lines let go ", 1}, {"map folded", 3}, {"new", 4}});
    const std::vector<NoteCount> expected = {
        {"lines let go", 2}, {"map folded", 5}, {"lines let go ", 1}, {"new", 4}};
    EXPECT_EQ(notes, expected);
}

TEST(RemeshOutputTest, timings_merge_by_label_and_overflow_is_a_fault) {
    // Durations are seconds and nanoseconds: 1.5 s plus 0.6 s must carry into {2, 100'000'000}.
    // The incoming labels come in another order, so matching by position would fail.
    std::vector<Timing> run = {{"preprocess", {1, 500'000'000}}, {"layout", {2, 0}}};
    merge_timings(run, {{"layout", {0, 700'000'000}}, {"preprocess", {0, 600'000'000}},
                        {"folds", {0, 1}}});
    const std::vector<Timing> expected = {
        {"preprocess", {2, 100'000'000}}, {"layout", {2, 700'000'000}}, {"folds", {0, 1}}};
    EXPECT_EQ(run, expected);

    // The seconds are already at their maximum; adding one must throw rather than wrap round to
    // zero.
    std::vector<Timing> full = {{"meshing", {std::numeric_limits<std::uint64_t>::max(), 0}}};
    EXPECT_THROW(merge_timings(full, {{"meshing", {1, 0}}}), InternalFault);
}

TEST(RemeshOutputTest, record_timing_pushes_steps_in_finishing_order) {
    // Started before the step stopwatch and read after the last step. The steps fit inside it as
    // long as each counts from the end of the one before; cumulative times would count the early
    // steps again.
    const Stopwatch whole;
    Stopwatch stopwatch;
    RemeshOutput out;
    for (const char* label : {"preprocess", "sizing", "cross field"})
        record_timing(stopwatch, out, label);
    ASSERT_EQ(out.timings.size(), 3u);
    EXPECT_EQ(out.timings[0].label, "preprocess");
    EXPECT_EQ(out.timings[2].label, "cross field");
    Duration sum;
    for (const Timing& t : out.timings) sum = add_durations(sum, t.elapsed);
    EXPECT_LE(sum.total_seconds(), whole.elapsed().total_seconds());
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
