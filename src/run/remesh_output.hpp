// The outcome of a successful remesh run, piece or layout attempt: the
// result mesh, the side lists that the C interface hands to the caller, the
// notes met, the stage timings and the run's counters. Runs fill it in
// stages; the pieces driver joins several into one. A default-constructed
// output is the empty outcome: empty mesh and lists, every counter 0, zero
// stats, not through the fallback.
//
// The report text is written by the C interface; `report_entries` gives the
// printed counters in report order. Seven of them are not stored twice but
// read from where they live: vertices, faces, quads and irregular_vertices
// from `stats`, guide_edges, sharp_curve_edges and poles from the lengths of
// their lists, so the report always agrees with the result it describes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/vec3.hpp"
#include "mesh/poly_mesh.hpp"
#include "meshing/creases.hpp"
#include "preprocess/curve_edge.hpp"

namespace quorvel {

// A fixed text met a number of times; compared by exact text.
struct NoteCount {
    std::string text;
    std::uint64_t count = 0;

    bool operator==(const NoteCount&) const = default;
};

// One finished step of a run: the time since the previous step (or since
// the run began).
struct Timing {
    std::string label;  // a fixed step name: "preprocess", "cross field", ...
    Duration elapsed;

    bool operator==(const Timing&) const = default;
};

// One irregular interior vertex of a result, located on the input.
struct ResultPole {
    std::uint32_t triangle = 0;                        // input triangle holding `point`
    std::array<double, 3> barycentric{1.0, 0.0, 0.0};  // of `point` in `triangle`, summing to 1
    Vec3 point = Vec3::Zero();                         // nearest point of the input
    std::uint8_t valence = 0;                          // distinct edges at the vertex
    std::optional<std::uint32_t> imposed;              // index into Guides poles answered, if any

    bool operator==(const ResultPole&) const = default;
};

// The run counters that are stored; see `report_entries` for the printed
// ones that are read from the stats and the lists. u64 unless marked.
struct RemeshReport {
    std::uint64_t pieces = 0;                      // connected pieces of the work mesh covered
    std::uint64_t pieces_through_fallback = 0;     // pieces meshed by the integer-grid chain
    std::uint64_t pieces_failed = 0;               // failed pieces that left no geometry
    std::uint64_t pieces_skipped = 0;              // pieces the plan leaves out
    std::uint64_t pieces_boxed = 0;                // failed pieces standing as their bounding box
    std::uint64_t pieces_through_last_resort = 0;  // failed pieces kept by a last resort
    std::uint64_t pieces_as_own_triangles = 0;     // of those, kept as their own triangles
    std::uint64_t thin_pieces = 0;                 // pieces too thin for their share of quads
    std::uint64_t quads_for_thin_pieces = 0;       // quads thin pieces get beyond their share
    std::uint64_t faces_across_groups = 0;         // result faces across a face-group border
    std::uint64_t welded_vertices = 0;             // welded when the work mesh was built
    std::uint64_t edges_taken_apart = 0;           // non-manifold edges taken apart then
    std::uint64_t guide_gaps = 0;                  // the work surface's counter
    std::uint64_t guides_let_go = 0;     // per piece 1 when the layout let lines go; summed
    std::uint64_t tip_edges_let_go = 0;  // the work surface's counter
    std::uint64_t turned_over = 0;       // faces turned over near the line segments
    double quads_wanted = 0.0;           // quad count a size range asks for
    double below_smallest = 0.0;         // area share whose size falls below the smallest
    double largest_edge = 0.0;           // largest quad size of the range, scaled
    double smallest_edge = 0.0;          // smallest quad size of the range, scaled
    std::uint64_t off_the_plane = 0;     // vertices moved far onto the mirror plane
    std::uint64_t crossing_faces = 0;    // result triangles crossing another one
    std::uint64_t poles_imposed = 0;     // caller's poles placed on the work surface
    std::uint64_t merged_faces = 0;      // faces made by merging; printed in n-gon mode only

    // Kept but not printed.
    double target_edge_length = 0.0;  // of the size analysis
    std::uint64_t work_vertices = 0;  // after the last preprocessing
    std::uint64_t work_poor_triangles = 0;
    std::uint64_t work_degenerate_triangles = 0;
    std::uint64_t work_hard_edges = 0;
    std::uint64_t valence_three_singularities = 0;  // cross-field index +1
    std::uint64_t valence_five_singularities = 0;   // cross-field index -1
    std::uint64_t acute_corners_turned = 0;
    std::uint64_t acute_corners_unturned = 0;
    std::uint64_t untraced_loops = 0;  // graph loops left without a face
    std::uint64_t map_folds = 0;       // turned-over triangles of the map or layout

    bool operator==(const RemeshReport&) const = default;
};

struct RemeshOutput {
    PolyMesh mesh;                            // quads, n-gons, or triangles
    std::vector<NoteCount> fallback_reasons;  // why pieces went to the integer-grid chain
    std::vector<NoteCount> notes;             // notes met, each text once
    std::vector<VertexPair> hard_edges;
    std::vector<VertexPair> guide_edges;        // along angle edges; not hard edges
    std::vector<VertexPair> sharp_curve_edges;  // along sharp curves; also in hard_edges
    std::vector<CurveEdge> curve_edges;
    std::vector<ResultPole> poles;
    std::vector<std::uint32_t> curves_let_go;  // sorted curve indices
    std::vector<Crease> creases;
    std::vector<std::uint32_t> face_groups;  // one per face, or empty
    std::vector<Timing> timings;             // in the order the steps finished
    RemeshReport report;
    PolyMeshStats stats;            // of `mesh`
    bool through_fallback = false;  // the result came from the integer-grid chain
    // A layout result refused for its folds alone, handed on in place of an
    // error: the last resort keeps it unless a road of its own does better.
    bool is_folded_stand_in = false;
};

// The note of a layout attempt whose loop closing ran out of work; the
// report counts it as `closing_ran_out`.
inline constexpr std::string_view kClosingRanOutNote =
    "loop closing ran out of work and kept the best lengths found";

// The note of a piece whose quads are kept folded over the input for the
// sake of its lines; the report counts it as `folded_pieces`.
inline constexpr std::string_view kResultFoldedNote = "quads are left folded over the input";

// The note of a result whose parts, border loops or Euler characteristic
// differ from its input's: an instant-meshes result, and any piece's result
// whichever road made it; the report counts it as `topology_differs`.
inline constexpr std::string_view kTopologyDiffersNote =
    "the result's topology differs from the input's";

// A printed counter: whole numbers as u64, the four size measures as f64.
using ReportValue = std::variant<std::uint64_t, double>;

struct ReportEntry {
    std::string_view key;
    ReportValue value;

    bool operator==(const ReportEntry&) const = default;
};

// The printed counters in report order, vertices to topology_differs (the
// last three the counts of their notes, read from `notes`).
// `merged_faces` is not among them: in n-gon mode it follows the seconds
// line that the writer adds.
std::vector<ReportEntry> report_entries(const RemeshOutput& output);

// A whole number in decimal; an f64 in its shortest round-trip text.
std::string report_value_text(const ReportValue& value);

// Adds `count` to the entry of `text`, or appends a new entry.
void count_note(std::vector<NoteCount>& notes, std::string_view text, std::uint64_t count = 1);
// Every entry of `from` counted into `into`, in order.
void merge_notes(std::vector<NoteCount>& into, const std::vector<NoteCount>& from);

// Every timing of `from` added to the entry of the same label in `into`, or
// appended; an overflow of a sum is an internal fault.
void merge_timings(std::vector<Timing>& into, const std::vector<Timing>& from);

// Pushes the Timing {label, time since the stopwatch instant} and restarts
// the stopwatch, so the run's timings add up to its time.
void record_timing(Stopwatch& stopwatch, RemeshOutput& output, std::string_view label);

// `stats` := poly_mesh_stats(mesh): the call for whoever last changed `mesh`.
void update_stats(RemeshOutput& output);

}  // namespace quorvel
