/*
 * Keeps the account of a remesh run, its notes, timings and mesh statistics, and flattens it into
 * one list of named values. Merging joins entries with the same text or label and appends new
 * ones, so the accounts of several parts can be folded into one. The report reads the stored
 * statistics rather than the mesh, so update_stats has to run after the last change to the mesh
 * and before report_entries.
 */
#include "run/remesh_output.hpp"

#include <limits>

#include "base/error.hpp"
#include "base/format.hpp"

namespace quorvel {

namespace {

// Gives 0 for a text that was never noted, so its row still appears in the report. The whole text
// has to match.
std::uint64_t note_count(const std::vector<NoteCount>& notes, std::string_view text) {
    for (const NoteCount& note : notes)
        if (note.text == text) return note.count;
    return 0;
}

}  // namespace

std::vector<ReportEntry> report_entries(const RemeshOutput& output) {
    const RemeshReport& r = output.report;
    const PolyMeshStats& s = output.stats;
    // Gives the sizes the exact whole-number type of a report value, also on platforms where
    // size_t is a different type.
    const auto count = [](std::size_t n) { return static_cast<std::uint64_t>(n); };
    return {
        {"vertices", s.vertices},
        {"faces", s.faces},
        {"quads", s.quads},
        {"irregular_vertices", s.irregular_vertices},
        {"pieces", r.pieces},
        {"pieces_through_fallback", r.pieces_through_fallback},
        {"pieces_failed", r.pieces_failed},
        {"pieces_skipped", r.pieces_skipped},
        {"pieces_boxed", r.pieces_boxed},
        {"pieces_through_last_resort", r.pieces_through_last_resort},
        {"pieces_as_own_triangles", r.pieces_as_own_triangles},
        {"thin_pieces", r.thin_pieces},
        {"quads_for_thin_pieces", r.quads_for_thin_pieces},
        {"guide_edges", count(output.guide_edges.size())},
        {"sharp_curve_edges", count(output.sharp_curve_edges.size())},
        {"faces_across_groups", r.faces_across_groups},
        {"welded_vertices", r.welded_vertices},
        {"edges_taken_apart", r.edges_taken_apart},
        {"guide_gaps", r.guide_gaps},
        {"guides_let_go", r.guides_let_go},
        {"tip_edges_let_go", r.tip_edges_let_go},
        {"turned_over", r.turned_over},
        {"quads_wanted", r.quads_wanted},
        {"below_smallest", r.below_smallest},
        {"largest_edge", r.largest_edge},
        {"smallest_edge", r.smallest_edge},
        {"off_the_plane", r.off_the_plane},
        {"crossing_faces", r.crossing_faces},
        {"poles", count(output.poles.size())},
        {"poles_imposed", r.poles_imposed},
        {"closing_ran_out", note_count(output.notes, kClosingRanOutNote)},
        {"folded_pieces", note_count(output.notes, kResultFoldedNote)},
        {"topology_differs", note_count(output.notes, kTopologyDiffersNote)},
    };
}

std::string report_value_text(const ReportValue& value) {
    // Whole numbers are printed directly, without passing through double, so large counts keep all
    // their digits.
    if (const auto* whole = std::get_if<std::uint64_t>(&value)) return std::to_string(*whole);
    return number_text(std::get<double>(value));
}

void count_note(std::vector<NoteCount>& notes, std::string_view text, std::uint64_t count) {
    for (NoteCount& note : notes) {
        if (note.text == text) {
            // Tested before the addition, since an unsigned sum would wrap silently. With a stored
            // count 2 below the maximum, adding 2 passes and adding 3 fails.
            QUORVEL_CHECK(note.count <= std::numeric_limits<std::uint64_t>::max() - count,
                          "a note count fits in 64 bits");
            note.count += count;
            return;
        }
    }
    notes.push_back({std::string(text), count});
}

void merge_notes(std::vector<NoteCount>& into, const std::vector<NoteCount>& from) {
    for (const NoteCount& note : from) count_note(into, note.text, note.count);
}

void merge_timings(std::vector<Timing>& into, const std::vector<Timing>& from) {
    for (const Timing& timing : from) {
        bool merged = false;
        for (Timing& mine : into) {
            if (mine.label == timing.label) {
                mine.elapsed = add_durations(mine.elapsed, timing.elapsed);
                merged = true;
                break;
            }
        }
        // A label appended here is found by later entries of the same source list, so duplicates
        // within that list are joined too.
        if (!merged) into.push_back(timing);
    }
}

// Appends without looking for an earlier entry, so a label timed twice stays as two entries until
// merge_timings folds them into another list.
void record_timing(Stopwatch& stopwatch, RemeshOutput& output, std::string_view label) {
    output.timings.push_back({std::string(label), stopwatch.lap()});
}

void update_stats(RemeshOutput& output) { output.stats = poly_mesh_stats(output.mesh); }

}  // namespace quorvel
