/*
 * Makes one attempt at a quad mesh through a patch layout: the front half, the layout and its map,
 * whole lengths, grids of quads, relaxation, then checks on the result. run_layout_attempt drives
 * the steps, and small functions such as judge_layout and lengths_usable decide whether what a
 * step gave may go on. A result that cannot stand comes back as an AttemptOutcome holding
 * AttemptLinesLetGo or AttemptFailed, while an Error from a step ends the attempt at once. One
 * RemeshOutput gathers notes, report and timings on the way and is moved into the outcomes that
 * carry it.
 */
#include "methods/layout_attempt.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "base/format.hpp"
#include "base/numeric.hpp"
#include "extract/surface_repair.hpp"
#include "meshing/meshing_stage.hpp"
#include "methods/back_half.hpp"
#include "methods/end_checks.hpp"
#include "methods/integer_grid.hpp"
#include "metrics/turned_faces.hpp"
#include "relax/squaring.hpp"
#include "run/size_target.hpp"
#include "run/stage_records.hpp"
#include "spatial/bvh.hpp"
#include "tmesh/layout_stage.hpp"

namespace quorvel {

namespace {

// too_many_rectangles needs both of its bounds passed: 1200 patches for 900 wanted quads are too
// many, but 1000 patches are not, however few quads are wanted.
constexpr std::uint64_t kManyPatches = 1000;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The smaller end goes first, so (7, 3) and (3, 7) give the same key and an edge is found
// whichever way round it was stored.
std::uint64_t undirected_key(std::uint32_t a, std::uint32_t b) {
    return exact_edge_key({std::min(a, b), std::max(a, b)});
}

ExactEdgeSet undirected_set(std::span<const VertexPair> edges) {
    ExactEdgeSet set;
    for (const VertexPair& e : edges) set.insert(undirected_key(e.first, e.second));
    return set;
}

// std::unique drops only equal neighbours, hence the sort before it: 5, 2, 5 becomes 2, 5.
void sort_unique(std::vector<std::uint32_t>& list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

// One mesh of whole lengths, relaxed on the input.
struct Relaxed {
    PolyMesh mesh;
    // Holds edges and line targets found for the mesh beside it, so the two are replaced together
    // when another candidate wins.
    BackHalf back;
};

// Binds what stays the same while several sets of lengths are meshed on one layout. Apart from the
// edge length it holds references only, so it must not outlive the front half, the layout or the
// tree it was given.
class AttemptRun {
public:
    AttemptRun(const QuadLayoutConstants& method, const TriMesh& mesh, const Bvh& tree,
               const Settings& settings, const WorkSurface& surface, const Layout& layout,
               const GridMap& map, double edge_length, Recorder& recorder)
            : method_(method),
              mesh_(mesh),
              tree_(tree),
              settings_(settings),
              surface_(surface),
              layout_(layout),
              map_(map),
              h_(edge_length),
              recorder_(recorder) {}

    // The grids of the lengths, then the back half over them.
    Result<Relaxed> relax(GridQuads grid) const {
        Relaxed out{std::move(grid.mesh), {}};
        SquaringParams params = method_.relax_params;
        params.stop = recorder_.stop_token();
        // The parameters are captured by value, stop token included, so the operation does not
        // lean on this function's locals.
        const RelaxOperation squaring = [params](PolyMesh& m, const Bvh& input_tree,
                                                 const LineTargets* targets) {
            square_up_quads(m, input_tree, targets, params);
        };
        // The back half works on out.mesh in place; the laid and line vertices of the grid are
        // handed over as held vertices.
        auto back = run_back_half(
            out.mesh, mesh_, surface_,
            BackHalfRequest{.held_vertices = MarkedVertices{std::move(grid.laid_vertices),
                                                            std::move(grid.line_vertices)},
                            .edge_length = h_,
                            .volume_fit = settings_.volume_fit,
                            .fitter = settings_.fitter,
                            .input_tree = &tree_},
            squaring, recorder_);
        if (!back) return back.error();
        out.back = std::move(*back);
        return out;
    }

    Result<Relaxed> mesh_and_relax(const QuantizedLengths& lengths) const {
        auto grid = mesh_layout_grids(surface_, layout_, map_, lengths);
        if (!grid) return grid.error();
        return relax(std::move(*grid));
    }

    // Meshes the alternatives of loop-closing lengths while the best mesh
    // still folds, keeping the one that folds least.
    Status compare_loops(const QuantizedLengths& lengths, Relaxed& best_mesh) const {
        const Bvh& tree = tree_;
        // A missing score counts as infinity, so a candidate with a finite score wins a tie in
        // folds, and one without a score cannot.
        FoldScore best{count_turned_over_faces(mesh_, tree, best_mesh.mesh),
                       lengths.score.value_or(kInfinity)};
        for (const QuantizedLengths& other : lengths.alternatives) {
            // The first mesh without folds ends the search, even if a later alternative has a
            // lower score: meshing and relaxing another one is only worth its cost while folds
            // remain.
            if (best.folds == 0) break;
            if (!lengths_usable(other)) continue;
            auto candidate = mesh_and_relax(other);
            if (!candidate) return candidate.error();
            const FoldScore score{count_turned_over_faces(mesh_, tree, candidate->mesh),
                                  other.score.value_or(kInfinity)};
            if (!replaces_best(best, score)) continue;
            // The note gives the folds of the mesh being given up, so it has to be written before
            // best is overwritten.
            record_note(recorder_, "notes/loops",
                        format(other.turns_held != 0 ? kOtherLoopsClosed : kLoopsLeft, best.folds));
            best_mesh = std::move(*candidate);
            best = score;
        }
        return {};
    }

private:
    const QuadLayoutConstants& method_;
    const TriMesh& mesh_;
    const Bvh& tree_;  // over mesh_, as build_bvh_for_mesh gives it
    const Settings& settings_;
    const WorkSurface& surface_;
    const Layout& layout_;
    const GridMap& map_;
    const double h_;
    Recorder& recorder_;
};

}  // namespace

// Splits seconds into whole seconds and nanoseconds: 2.25 gives 2 and 250000000. Zero, negative
// values and NaN all fail the first test and give an empty duration; infinity and anything from
// 2^64 up give the largest one.
Duration saturating_duration(double seconds) {
    if (!(seconds > 0.0)) return {};
    constexpr double kPastLast = 18446744073709551616.0;  // 2^64
    const double whole = std::floor(seconds);
    // Casting a double of 2^64 or more to a 64-bit integer is undefined, so this test must come
    // before the cast below.
    if (whole >= kPastLast) return {std::numeric_limits<std::uint64_t>::max(), 999'999'999};
    Duration d{static_cast<std::uint64_t>(whole), 0};
    const double ns = std::round((seconds - whole) * 1e9);
    // With 1.9999999999 the fraction rounds to 1000000000 nanoseconds, which is no valid
    // remainder, so the result becomes 2 seconds and 0 nanoseconds.
    if (ns >= 1e9) {
        // The fraction rounded up to a whole second.
        if (d.seconds == std::numeric_limits<std::uint64_t>::max()) return {d.seconds, 999'999'999};
        ++d.seconds;
    } else {
        d.nanoseconds = static_cast<std::uint32_t>(ns);
    }
    return d;
}

SlowBudget slow_budget(const Settings& settings) {
    SlowBudget budget;
    // A limit of zero or less leaves the budget's own default work limit standing, whereas the
    // time limit below is overwritten in either case.
    if (settings.slow_work_limit > 0.0) budget.work_limit = settings.slow_work_limit;
    budget.time_limit = saturating_duration(settings.slow_time_limit);
    budget.engine = settings.slow_engine;
    return budget;
}

// Works out what the map's let-go lines cost: how many of them are among the surface's angle
// edges, and which curves lost an edge. Both comparisons ignore the direction of an edge.
LetGo layout_let_go(const WorkSurface& surface, const MapReport& map) {
    LetGo let_go;
    const ExactEdgeSet confirmed = undirected_set(surface.angle_edges);
    for (const VertexPair& e : map.let_go_lines)
        if (confirmed.contains(undirected_key(e.first, e.second))) ++let_go.hard_edges;
    const ExactEdgeSet gone = undirected_set(map.let_go_lines);
    // One lost edge is enough to list its curve, and a curve that lost several is pushed several
    // times, which is why the list is made unique afterwards.
    for (const CurveEdge& e : surface.curve_edges)
        if (gone.contains(undirected_key(e.a, e.b))) let_go.curves.push_back(e.curve);
    sort_unique(let_go.curves);
    return let_go;
}

std::optional<std::string_view> let_go_note(const WorkSurface& surface, const MapReport& map) {
    if (!map.lines_let_go) return std::nullopt;
    // Only the counts are compared: 12 let go of 12 line edges gives the note for the whole, 5 of
    // 12 the note for a part.
    return map.let_go_lines.size() == surface.line_edges.size() ? kLetGoWhole : kLetGoPart;
}

// Mode 0 accepts every loss, modes 1 and 2 refuse only the loss of a curve not marked may_let_go,
// and the remaining modes refuse as soon as a hard edge or any line of the map was let go.
bool lines_let_go_refused(LineMode line_mode, std::span<const std::uint32_t> curves_let_go,
                          std::span<const Curve> curves, std::uint64_t hard_edges_let_go,
                          bool map_let_go) {
    switch (line_mode) {
        case 0:
            return false;
        case 1:
        case 2:
            return std::any_of(curves_let_go.begin(), curves_let_go.end(), [&](std::uint32_t i) {
                // The bound is tested first, so an index beyond the given curves is passed over
                // instead of being read.
                return i < curves.size() && !curves[i].may_let_go;
            });
        default:
            return hard_edges_let_go != 0 || map_let_go;
    }
}

bool too_many_rectangles(const Layout& layout, double quads) {
    const std::size_t patches = layout.patches.size();
    return static_cast<double>(patches) > quads && patches > kManyPatches;
}

// Gives the first check that fails, or nothing when the layout may be quantized. The order
// matters: the count of rectangles comes last, so kTooManyRectangles as the reason means that the
// checks before it passed. The too_many flag is set beside the other reasons as well.
std::optional<AttemptFailed> judge_layout(const Layout& layout, double quads) {
    const bool too_many = too_many_rectangles(layout, quads);
    const auto fail = [&](std::string_view reason) {
        return std::optional<AttemptFailed>{AttemptFailed{reason, too_many}};
    };
    if (layout.patches.empty() || layout.unreached_triangles != 0) return fail(kNothingToCut);
    if (layout.turned_over != 0) return fail(kMapFoldsOver);
    if (layout.off_grid_wall_edges != 0) return fail(kOffGrid);
    if (layout.traces_without_end != 0 || layout.overlaps != 0) return fail(kTraceLost);
    // Written so that a NaN mismatch fails.
    if (layout.rectangle_count != layout.patch_count || layout.layout_euler != layout.mesh_euler ||
        !(std::abs(layout.area_mismatch) < 1e-6) || !(layout.side_mismatch < 1e-4))
        return fail(kNotRectangles);
    if (too_many) return fail(kTooManyRectangles);
    return std::nullopt;
}

// Testing the flag alone would not do, since a folded or torn layout can carry it too; the reason
// shows that the number of patches was the only objection.
bool quantizes_despite(const AttemptFailed& failed, bool has_borders) {
    return has_borders && failed.too_many_rectangles && failed.reason == kTooManyRectangles;
}

// Asked of the quantizer's main answer and of its alternatives alike, before any of them is
// meshed.
bool lengths_usable(const QuantizedLengths& lengths) {
    return lengths.sides_equal && lengths.sound && lengths.quads != 0;
}

// The experiment switches are copied over, while pass_search and the debug switches are looked up
// in the environment at the time of the call.
QuantizeSwitches quantize_switches(const ExperimentSwitches& switches) {
    return {.export_turns = switches.export_turns,
            .lengths = switches.lengths,
            .aimed = switches.aimed,
            .cut_rounds = switches.cut_rounds,
            .aimed_repair = switches.aimed_repair,
            .corridors = switches.corridors,
            .active_set = switches.active_set,
            .deviation_cap = switches.deviation_cap,
            .deviation_floor = switches.deviation_floor,
            .fold_guard = switches.fold_guard,
            .jitter_seed = switches.jitter_seed,
            .extra_draws = switches.extra_draws,
            .active_set_floor = switches.active_set_floor,
            .close_ways = switches.close_ways,
            .pass_search = env_present("QUORVEL_PASS_SEARCH"),
            .debug_tubes = env_present("QUORVEL_DEBUG_TUBES"),
            .debug_work = env_present("QUORVEL_DEBUG_WORK"),
            .debug_turns = env_present("QUORVEL_DEBUG_TURNS"),
            .debug_corridors = env_present("QUORVEL_DEBUG_CORRIDORS"),
            .debug_repair = env_present("QUORVEL_DEBUG_REPAIR")};
}

// Settings of zero for closing_work leave the request's default in place, and the slow budget is
// filled only for slow quality. The stop token is not set here; the caller adds it.
QuantizeRequest quantize_request(const QuadLayoutConstants& method, const Settings& settings,
                                 double quads, QuantizeSwitches switches) {
    QuantizeRequest request;
    // A wanted count that rounds to 0 still asks for one quad.
    request.quads = std::max<std::uint64_t>(1, round_to_u64(quads));
    request.switches = std::move(switches);
    if (settings.closing_work != 0) request.closing_work = settings.closing_work;
    if (settings.quality == Quality::Slow) request.slow = slow_budget(settings);
    request.tolerance = method.quantize_tolerance;
    request.close_loops = settings.close_loops;
    request.merge_singularities = settings.merge_singularities;
    return request;
}

// Outside modes 1 and 2, a broken hard edge fails the attempt if acute corners were turned.
// Otherwise the break is counted as a loss of at least one: 0 let go becomes 1 with a note, while
// 3 stays 3 without one, as a loss is already on the count.
BrokenEdgeAnswer answer_broken_hard_edge(LineMode line_mode, std::uint64_t acute_corners_turned,
                                         std::uint64_t hard_edges_let_go) {
    if (line_mode != 1 && line_mode != 2 && acute_corners_turned != 0)
        return {.fails = true, .note = kBrokenRoundAcute, .hard_edges_let_go = hard_edges_let_go};
    BrokenEdgeAnswer answer{.hard_edges_let_go = std::max<std::uint64_t>(hard_edges_let_go, 1)};
    if (hard_edges_let_go == 0) answer.note = kHardEdgeBroken;
    return answer;
}

// Folds decide first and a lower score breaks a tie. Against 2 folds at score 5, a candidate with
// 1 fold at 9 wins, as does 2 folds at 4; an equal one does not, so the earlier mesh stays.
bool replaces_best(const FoldScore& best, const FoldScore& candidate) {
    return candidate.folds < best.folds ||
           (candidate.folds == best.folds && best.score > candidate.score);
}

Result<AttemptOutcome> run_layout_attempt(const QuadLayoutConstants& method, const TriMesh& mesh,
                                          const Guides& guides, const Settings& settings,
                                          std::uint64_t budget, bool cross_lines,
                                          AcuteMode acute_mode, LineMode line_mode,
                                          Recorder& recorder) {
    Stopwatch stopwatch;
    RemeshOutput output;
    // The caller's budget takes the place of the method's least triangle count, so attempts can
    // differ in the size of their work mesh.
    auto front = run_front_half(
        mesh, settings, TriangleBudget{method.per_quad, budget, method.most}, &guides, cross_lines,
        method.length_factor, acute_mode, output, stopwatch, recorder);
    if (!front) return front.error();
    const WorkSurface& surface = front->work_surface;
    const double h = front->edge_length;

    if (auto stage = recorder.stage("layout"); !stage) return stage.error();
    auto built = build_layout(LayoutStage{.max_rounds = 40,
                                          .trace_factor = 20.0,
                                          .debug_lost = env_present("QUORVEL_DEBUG_LOST"),
                                          .stop = recorder.stop_token()},
                              surface, front->cross_field, h);
    if (!built) return built.error();
    const Layout& layout = built->layout;
    const GridMap& map = built->map;

    // This must come before the refusal below, because AttemptLinesLetGo hands over the output
    // with its let-go curves and the hard edge count.
    LetGo let_go = layout_let_go(surface, map.report);
    std::uint64_t k = let_go.hard_edges;
    output.curves_let_go = std::move(let_go.curves);
    if (const auto note = let_go_note(surface, map.report)) {
        // Notes gathered up to here are dropped, and the let-go note becomes the first of the
        // list.
        output.notes.clear();
        count_note(output.notes, *note);
    }
    output.report.map_folds = layout.turned_over;
    output.report.guides_let_go = map.report.lines_let_go ? 1 : 0;
    record_timing(stopwatch, output, "layout");
    record_map(recorder, surface, map);
    record_layout(recorder, surface, layout);

    // Asked before the layout is judged, so a refused loss of lines is reported as such even when
    // the layout would fail too.
    if (lines_let_go_refused(line_mode, output.curves_let_go, guides.curves, k,
                             map.report.lines_let_go))
        return AttemptOutcome{AttemptLinesLetGo{std::move(output), k}};
    const bool has_borders = surface_topology(surface.mesh).border_edges > 0;
    bool many_round_holes = false;
    if (auto failed = judge_layout(layout, front->quads)) {
        // A surface with borders whose only trouble is the number of patches goes on to
        // quantization. The flag is kept so that later failures still say there were too many
        // rectangles.
        many_round_holes = quantizes_despite(*failed, has_borders);
        if (!many_round_holes) {
            // The test for an empty list keeps a surface without lines from counting as one that
            // let every line go, since 0 equals 0.
            failed->every_line_let_go = map.report.lines_let_go && !surface.line_edges.empty() &&
                                        map.report.let_go_lines.size() == surface.line_edges.size();
            failed->borders_off_grid =
                (map.report.without_lines && has_borders) || map.report.border_corners;
            return AttemptOutcome{*failed};
        }
    }

    if (auto stage = recorder.stage("quantization"); !stage) return stage.error();
    auto switches = read_experiment_switches();
    if (!switches) return switches.error();
    QuantizeRequest request =
        quantize_request(method, settings, front->quads, quantize_switches(*switches));
    request.stop = recorder.stop_token();
    // The lambda ends the life of the quantizer and its progress object as soon as the lengths are
    // there, before the next stage.
    Result<QuantizedLengths> lengths = [&]() -> Result<QuantizedLengths> {
        const std::unique_ptr<Quantizer> quantizer = make_quantizer();
        AttemptProgress progress(recorder);
        return quantizer->quantize_layout(layout, request, progress);
    }();
    if (!lengths) return lengths.error();
    if (lengths->ran_out && request.close_loops) count_note(output.notes, kClosingRanOutNote);
    record_timing(stopwatch, output, "quantization");
    record_quantization(recorder, surface, layout, lengths->lengths);
    if (!lengths_usable(*lengths)) {
        // With too many patches let through above, unusable lengths are put down to that cause and
        // not to kNoSoundLengths.
        if (many_round_holes) return AttemptOutcome{AttemptFailed{kTooManyRectangles, true}};
        AttemptFailed failed{kNoSoundLengths, false};
        failed.borders_off_grid = map.report.border_corners;
        return AttemptOutcome{failed};
    }

    if (auto stage = recorder.stage("meshing"); !stage) return stage.error();
    auto grid = mesh_layout_grids(surface, layout, map, *lengths);
    if (!grid) return grid.error();
    record_timing(stopwatch, output, "meshing");
    recorder.record("meshing/quads", RecordValue::PolyMesh{grid->mesh});
    // The input's tree, for the relaxation and the checks after it.
    std::optional<Bvh> own_tree;
    // The front half's tree is used again if it made one. Otherwise own_tree holds a new one,
    // declared outside this statement because the reference is used until the end of the function.
    const Bvh& tree =
        front->input_tree ? *front->input_tree : own_tree.emplace(build_bvh_for_mesh(mesh));
    const AttemptRun run(method, mesh, tree, settings, surface, layout, map, h, recorder);
    auto relaxed = run.relax(std::move(*grid));
    if (!relaxed) return relaxed.error();
    record_timing(stopwatch, output, "relaxation");

    // Lengths that close loops of strips may fold quads over where the
    // plain ones do not; the quantizer keeps the others to fall back on.
    if (lengths->turns_held != 0) {
        if (auto compared = run.compare_loops(*lengths, *relaxed); !compared)
            return compared.error();
        record_timing(stopwatch, output, "folds");
    }
    // These are taken only after compare_loops, which may have replaced the whole of relaxed. The
    // targets point into relaxed, so it must stay in place while they are used.
    PolyMesh& quads = relaxed->mesh;
    ResultEdges edges = std::move(relaxed->back.edges);
    const LineTargets* targets =
        relaxed->back.line_targets ? &*relaxed->back.line_targets : nullptr;
    if (relaxed->back.n_unsettled_faces > 0) {
        count_note(output.notes, kFoldedAfterFitting, relaxed->back.n_unsettled_faces);
        record_note(recorder, "notes/fitting", kFoldedAfterFitting);
    }

    // The result edges were found on the quads as they were before the repair, so they are looked
    // up afresh when repair_folds returns true.
    if (!surface.curve_segments.empty() && repair_folds(quads, mesh, tree, targets))
        edges = find_result_edges(quads, mesh, surface, tree, targets);
    // Folds the mending could not lift, or a handle or part the quads lost,
    // send the piece on to the next rung. On a surface with lines a fold
    // alone does not: the later rungs would trade every line for it.
    if (const auto refused = refused_result(mesh, tree, quads)) {
        // Any refusal other than a fold gives up the quads; the outcome carries the reason alone.
        if (*refused != kResultFolded)
            return AttemptOutcome{AttemptFailed{*refused, many_round_holes}};
        if (surface.line_edges.empty()) {
            AttemptFailed failed{*refused, many_round_holes};
            store_result_edges(std::move(edges), output);
            count_note(output.notes, kResultFolded);
            output.mesh = std::move(quads);
            update_stats(output);
            output.is_folded_stand_in = true;
            failed.folded = std::move(output);
            return AttemptOutcome{std::move(failed)};
        }
        // Kept for its lines, but said: the piece run tries other work
        // meshes for a result without the fold.
        count_note(output.notes, kResultFolded);
    }

    // Despite the name, a true answer leads to the handling of a broken hard edge.
    if (check_hard_edges_kept(quads, surface, h)) {
        const BrokenEdgeAnswer broken =
            answer_broken_hard_edge(line_mode, output.report.acute_corners_turned, k);
        if (broken.note) record_note(recorder, "notes/lines", *broken.note);
        if (broken.fails)
            return AttemptOutcome{AttemptFailed{kBrokenRoundAcute, many_round_holes}};
        k = broken.hard_edges_let_go;
    }
    store_result_edges(std::move(edges), output);

    std::vector<std::uint32_t> missed = check_curves_kept(quads, surface, h);
    if (!missed.empty()) {
        // One note is added however many curves were missed; their indices join the let-go list,
        // which may name some of them already and so is made unique again.
        count_note(output.notes, kCurveMissed, 1);
        output.curves_let_go.insert(output.curves_let_go.end(), missed.begin(), missed.end());
        sort_unique(output.curves_let_go);
    }

    // The folds have to be counted before the next line moves the quads away, and the stats are
    // updated once the mesh is in the output.
    output.report.turned_over = count_folds_near_lines(quads, mesh, surface.curve_segments, h);
    output.mesh = std::move(quads);
    update_stats(output);
    return AttemptOutcome{AttemptDone{std::move(output), k}};
}

}  // namespace quorvel
