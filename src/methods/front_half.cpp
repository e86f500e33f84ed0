/*
 * Turns a mesh and its settings into a work surface and a direction field, a chain in which each
 * step reads what the one before left. The size analysis gives the edge length that scales the
 * later reaches and the triangle budget; the surface built from them is replaced as a whole when
 * the guides' sizes call for it, so values tied to its vertices are made after that. The field is
 * solved on the surface kept, then passed through placement and locks, each handing back a new
 * field. Errors return at once, while shortfalls of a solve become notes and the run goes on.
 */
#include "methods/front_half.hpp"

#include <cmath>
#include <compare>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "base/flat_hash_map.hpp"
#include "base/format.hpp"
#include "crossfield/make_solver.hpp"
#include "mesh/poly_mesh.hpp"
#include "preprocess/prepared_input.hpp"
#include "preprocess/preprocessor.hpp"
#include "run/env.hpp"
#include "run/stage_records.hpp"
#include "singularity/locks.hpp"
#include "singularity/placer.hpp"
#include "sizing/sizing.hpp"

namespace quorvel {

namespace {

// Notes of the direction-field solves that stopped short of their
// threshold: the field stands as far as it got, so the run says so.
constexpr std::string_view kCrossFieldUnconverged = "a cross-field solve did not converge";
constexpr std::string_view kPlacementUnconverged =
    "a direction-field solve of the singularity placement did not converge";
constexpr std::string_view kLocksUnconverged =
    "a direction-field solve of the acute-corner locks did not converge";

// A count of zero writes no note, so callers pass the solver's count unchecked.
void note_unconverged(RemeshOutput& output, std::string_view text, std::uint64_t count) {
    if (count > 0) count_note(output.notes, text, count);
}

// Gathers what both preparations share. The caller adds `reuse` afterwards, and the refinement
// works on a copy with its sizing added. Without guides the curves and lines keep the request's
// defaults.
PreprocessRequest preprocess_request(const Settings& settings, const Guides* guides,
                                     double edge_length, std::uint64_t triangles,
                                     double length_factor, AcuteMode acute_mode) {
    PreprocessRequest request;
    request.crease_angle = settings.crease_angle;
    request.reach = edge_length;
    request.edge_angle = settings.edge_angle;
    if (guides) {
        request.curves = guides->curves;
        request.lines = guides->lines;
    }
    request.triangles = triangles;
    // The factor counts target edges: 3 at an edge length of 0.5 gives a radius of 1.5, and 0
    // gives a radius of 0.
    request.lock_radius = length_factor * edge_length;
    request.curves_let_go = acute_mode == AcuteMode::CurvesLetGo;
    return request;
}

// Sizes the surface with the guides' sizing, refines it where the sizes
// call for finer triangles, and snaps the guides' poles onto it.
Status size_and_refine(const TriMesh& mesh, const Settings& settings, const Guides& guides,
                       const SizeTargetAnalysis& analysis, const PreprocessRequest& request,
                       WorkSurface& work, RemeshOutput& output, Stopwatch& stopwatch,
                       Recorder& recorder) {
    // Asked before any work, so a refusal here leaves the surface as the first preparation built
    // it.
    if (auto stage = recorder.stage("sizing"); !stage) return stage.error();
    const CurvatureSizer sizer;
    const SizingRequest sizing =
        run_sizing_request(analysis.kind, analysis.largest, analysis.smallest,
                           analysis.edge_length, settings, mesh, &guides);
    auto field = size_work_surface(sizer, work, sizing);
    if (!field) return field.error();
    work.size_scale = std::move(*field);
    record_timing(stopwatch, output, "sizing");

    const std::vector<double> absolute = scale_values(work.size_scale, analysis.edge_length);
    const std::optional<SizeLookup> lookup =
        build_size_lookup(work, absolute, request.triangles, 2 * request.triangles);
    // Without a lookup the first surface stands with the sizes just computed, and no refinement
    // stage or timing appears.
    if (lookup) {
        if (auto stage = recorder.stage("refinement"); !stage) return stage.error();
        PreprocessRequest sized = request;
        // The request holds a pointer to the lookup, so `sized` must not outlive it; both stay
        // within this function.
        sized.sizing = &*lookup;
        // Prepares the input mesh again rather than splitting the first work surface, which served
        // here to find the sizes.
        auto refined = make_preprocessor(PreprocessKind::IsotropicRemesh)->prepare(mesh, sized);
        if (!refined) return refined.error();
        work = std::move(*refined);
        count_work_surface(work, output);
        record_work_surface(recorder, work);
        // The new surface has vertices of its own, so the sizes of the old one do not fit it and
        // are computed afresh from the same sizing request.
        auto again = size_work_surface(sizer, work, sizing);
        if (!again) return again.error();
        work.size_scale = std::move(*again);
        record_timing(stopwatch, output, "refinement");
    }
    record_sizing(recorder, work);

    // A pole is stored as a vertex number of the work surface, so snapping has to wait until a
    // refinement can no longer replace that surface.
    work.poles = snap_poles(work, guides.poles, 2.0 * analysis.edge_length);
    // Added to the counter, unlike the surface counters, which are overwritten.
    output.report.poles_imposed += work.poles.size();
    return {};
}

}  // namespace

// Assigns its counters instead of adding to them: after a refinement the second call replaces the
// figures of the first surface.
void count_work_surface(const WorkSurface& work, RemeshOutput& output) {
    auto& report = output.report;
    report.work_vertices = work.mesh.positions.size();
    const auto [poor, degenerate] = count_poor_triangles(work.mesh);
    report.work_poor_triangles = poor;
    report.work_degenerate_triangles = degenerate;
    report.work_hard_edges = work.hard_edges.size();
    // A curve that could not be laid onto the surface at all is a gap in
    // the guides too: counted there so the caller sees it was not kept.
    report.guide_gaps = work.curve_gaps + work.skipped_curves.size();
    report.tip_edges_let_go = work.tip_edges_let_go;
}

void note_skipped_curves(const WorkSurface& work, RemeshOutput& output) {
    if (!work.skipped_curves.empty())
        count_note(output.notes, "a drawn curve could not be laid onto the surface",
                   work.skipped_curves.size());
}

// Counts the triangles at each edge to mark border vertices, then searches all vertices for each
// pole. The cost is poles times vertices.
std::vector<SurfacePole> snap_poles(const WorkSurface& surface, std::span<const Pole> poles,
                                    double reach) {
    std::vector<SurfacePole> placed;
    const auto& positions = surface.mesh.positions;
    if (positions.empty()) return placed;
    using EdgeUses = FlatHashMap<EdgeKey, std::uint32_t, ArrayHash<std::uint32_t, 2>>;
    // Room for the edges of a closed surface, where two triangles share each edge: 12 triangles
    // have 36 sides and so 18 edges. Borders make more.
    EdgeUses uses(3 * surface.mesh.triangles.size() / 2);
    for (const Tri& t : surface.mesh.triangles)
        for (const EdgeKey key : {edge_key(t[0], t[1]), edge_key(t[1], t[2]), edge_key(t[2], t[0])})
            ++uses.try_emplace(key, 0).first;
    // An edge with a single triangle is a border and marks both its ends. Edges with three or more
    // triangles do not count as borders.
    std::vector<std::uint8_t> border(positions.size(), 0);
    for (const Tri& t : surface.mesh.triangles)
        for (const EdgeKey key : {edge_key(t[0], t[1]), edge_key(t[1], t[2]), edge_key(t[2], t[0])})
            if (*uses.find(key) == 1) border[key[0]] = border[key[1]] = 1;

    for (const Pole& pole : poles) {
        std::uint32_t nearest = 0;
        double best = std::numeric_limits<double>::quiet_NaN();
        for (std::uint32_t v = 0; v < positions.size(); ++v) {
            const double d = (positions[v] - pole.position).squaredNorm();
            // The first vertex replaces the NaN start value. After it only a strictly smaller
            // distance wins, which keeps the lowest vertex number on ties.
            if (v == 0 || std::strong_order(d, best) < 0) {
                nearest = v;
                best = d;
            }
        }
        // `best` is squared, hence the root: 1.44 is a distance of 1.2 and fails a reach of 1. The
        // negated test also turns away a NaN distance. A pole nearest to a border vertex is
        // dropped, not moved to the next vertex inside.
        if (!(std::sqrt(best) <= reach) || border[nearest]) continue;
        bool taken = false;
        for (const SurfacePole& p : placed) taken = taken || p.vertex == nearest;
        if (taken) continue;
        // Subtracted as signed numbers, so valence 3 gives +1 and valence 5 gives -1, the signs
        // count_singularities sorts by.
        placed.push_back({nearest, static_cast<std::int8_t>(4 - static_cast<int>(pole.valence))});
    }
    return placed;
}

SingularityCounts count_singularities(const CrossField& field) {
    SingularityCounts counts;
    for (const std::int8_t k : field.index) {
        if (k == 1) ++counts.plus;
        else if (k == -1) ++counts.minus;
        else if (k != 0) ++counts.other;
    }
    return counts;
}

Result<FrontHalf> run_front_half(const TriMesh& mesh, const Settings& settings,
                                 const TriangleBudget& budget, const Guides* guides,
                                 bool cross_lines, double length_factor, AcuteMode acute_mode,
                                 RemeshOutput& output, Stopwatch& stopwatch, Recorder& recorder) {
    if (auto valid = validate_settings(settings); !valid) return valid.error();
    if (auto valid = validate_mesh(mesh); !valid) return valid.error();
    auto& report = output.report;

    SizeMemo memo;
    auto analysis = analyse_size_target(mesh, settings, budget, guides, recorder, memo);
    if (!analysis) return analysis.error();
    // When the analysis did not run, these report fields and the timing stay untouched, but its
    // edge length and quad count are still used below.
    if (analysis->ran) {
        report.largest_edge = analysis->report_largest;
        report.smallest_edge = analysis->report_smallest;
        report.quads_wanted = analysis->quads_wanted;
        report.below_smallest = analysis->below_smallest;
        record_timing(stopwatch, output, "analysis");
    }
    const double edge_length = analysis->edge_length;
    report.target_edge_length = edge_length;

    if (auto stage = recorder.stage("preprocessing"); !stage) return stage.error();
    const std::uint64_t triangles = work_triangle_budget(budget, analysis->quads);
    // The refinement prepares the same input again: it shares the cleaning.
    PreparedInput prepared;
    PreprocessRequest request =
        preprocess_request(settings, guides, edge_length, triangles, length_factor, acute_mode);
    // The request points at `prepared`, and its copy for the refinement does too, so `prepared`
    // has to live until the tree is taken from it at the end.
    request.reuse = &prepared;
    auto surface = build_isotropic_work_surface(IsotropicPreprocessor{}, mesh, request);
    if (!surface) return surface.error();
    WorkSurface work = std::move(*surface);
    count_work_surface(work, output);
    record_timing(stopwatch, output, "preprocess");
    record_work_surface(recorder, work);

    if (guides) {
        if (auto sized = size_and_refine(mesh, settings, *guides, *analysis, request, work,
                                         output, stopwatch, recorder);
            !sized)
            return sized.error();
    }
    // Of the surface kept: a refinement lays the curves in again.
    note_skipped_curves(work, output);

    const DiagnosticSwitches switches = read_diagnostic_switches();
    if (auto stage = recorder.stage("cross field"); !stage) return stage.error();
    CrossFieldInput input;
    input.alignment = settings.alignment;
    input.seed = settings.seed;
    input.trace = switches.trace;
    input.stop = recorder.stop_token();
    auto solved = make_cross_field_solver(CrossFieldSolverKind::Power)->solve(work, input);
    if (!solved) return solved.error();
    note_unconverged(output, kCrossFieldUnconverged, solved->n_unconverged_solves);
    CrossField field = std::move(solved->field);
    record_timing(stopwatch, output, "cross field");
    record_cross_field(recorder, "cross-field", work, field);

    // With a reach of 0 the solved field goes on unchanged. The reach is given in target edges:
    // 0.5 at an edge length of 2 becomes 1.
    if (settings.singularity_reach > 0.0) {
        if (auto stage = recorder.stage("singularities"); !stage) return stage.error();
        PlacementParams params;
        params.reach = settings.singularity_reach * edge_length;
        params.alignment = settings.alignment;
        params.tolerance = settings.singularity_tolerance;
        params.cross_lines = cross_lines;
        params.debug_index = switches.debug_index;
        params.debug_index_patch = switches.debug_index_patch;
        auto placed =
            make_singularity_placer(PlacerKind::AngleField)->place(work, field, params);
        if (!placed) return placed.error();
        note_unconverged(output, kPlacementUnconverged, placed->unconverged_solves);
        field = std::move(placed->field);
    }

    // Locks work on the field as placement left it, and run even when placement was skipped.
    // CurvesLetGo has already acted through the preprocessing request, so it needs nothing here.
    if (acute_mode == AcuteMode::Held) {
        auto locked = lock_acute_corners(work, field, settings.alignment);
        if (!locked) return locked.error();
        note_unconverged(output, kLocksUnconverged, locked->unconverged_solves);
        field = std::move(locked->field);
        // The text is built only for an enabled recorder and when some corner got no turn; the
        // report counters below are added either way.
        if (locked->without_turn != 0 && recorder.enabled()) {
            const std::string text =
                format("acute corners of curves drawn: {} with no quarter turn, {} given one",
                       locked->without_turn, locked->given_turn);
            recorder.record("notes/lines", RecordValue::Note{text});
        }
        report.acute_corners_unturned += locked->without_turn;
        report.acute_corners_turned += locked->given_turn;
    }

    // Counted after the locks, so the report describes the field that is handed on.
    const SingularityCounts counts = count_singularities(field);
    report.valence_three_singularities = counts.plus;
    report.valence_five_singularities = counts.minus;
    // One timing covers both placement and locks.
    record_timing(stopwatch, output, "singularities");
    record_cross_field(recorder, "singularities", work, field);

    // The surface and field are moved out, so the recording above has to come first.
    return FrontHalf{std::move(work), std::move(field), edge_length, analysis->quads,
                     prepared.shared_tree_of(mesh)};
}

}  // namespace quorvel
