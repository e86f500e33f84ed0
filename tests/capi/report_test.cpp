/*
 * Compares the whole report text with an expected string for three kinds of size target. The
 * settings choose the opening lines and whether merged faces are named, the output supplies the
 * counters, and the seconds come in as an argument. Any change in the order, spelling or number
 * format of a line makes the comparison fail.
 */
#include "report.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvel::capi {
namespace {
namespace QUORVEL_UNITY_ID {

// The middle part of the report, the same in each case. Counters the test leaves unset must still
// be printed, as 0.
const char* kCounters =
    "vertices = 0\nfaces = 0\nquads = 0\nirregular_vertices = 0\npieces = 3\n"
    "pieces_through_fallback = 0\npieces_failed = 0\npieces_skipped = 0\npieces_boxed = 0\n"
    "pieces_through_last_resort = 0\npieces_as_own_triangles = 0\nthin_pieces = 0\n"
    "quads_for_thin_pieces = 0\n"
    "guide_edges = 0\nsharp_curve_edges = 0\n"
    "faces_across_groups = 0\nwelded_vertices = 0\nedges_taken_apart = 0\nguide_gaps = 0\n"
    "guides_let_go = 0\ntip_edges_let_go = 0\nturned_over = 0\nquads_wanted = 2000\n"
    "below_smallest = 0.25\nlargest_edge = NaN\nsmallest_edge = inf\noff_the_plane = 0\n"
    "crossing_faces = 0\npoles = 0\npoles_imposed = 0\nclosing_ran_out = 0\nfolded_pieces = 0\n"
    "topology_differs = 0\n";

TEST(ReportTest, size_line_counters_seconds_and_merged_faces) {
    RemeshOutput output;
    output.report.pieces = 3;
    output.report.quads_wanted = 2000.0;
    output.report.below_smallest = 0.25;
    // NaN and infinity have fixed spellings in the report, "NaN" and "inf".
    output.report.largest_edge = std::nan("");
    output.report.smallest_edge = INFINITY;
    // Set for all the cases but expected only in the n-gon one, so the line must depend on the
    // face kind and not on the count.
    output.report.merged_faces = 17;
    const std::string counters = kCounters;

    struct Case {
        const char* what;
        SizeTarget target;
        FaceKind faces;
        double seconds;
        std::string expected;
    };
    // Seconds are rounded to three places, 1.23456 to 1.235, while sizes drop a needless fraction,
    // 2.0 to "2".
    const Case cases[] = {
        {"default quads", SizeTarget{}, FaceKind::Quads, 1.23456,
         "quads_asked = 2000\n" + counters + "seconds = 1.235\n"},
        {"edge length", SizeTarget::EdgeLength{0.5}, FaceKind::Quads, 0.0,
         "edge_length_asked = 0.5\n" + counters + "seconds = 0.000\n"},
        {"range, largest first, n-gons", SizeTarget::Range{2.0, 0.25}, FaceKind::Ngons, 12.0,
         "largest_asked = 2\nsmallest_asked = 0.25\n" + counters +
             "seconds = 12.000\nmerged_faces = 17\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings settings = default_settings();
        settings.size_target = c.target;
        settings.faces = c.faces;
        EXPECT_EQ(remesh_report_text(settings, output, c.seconds), c.expected);
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel::capi
