#include "methods/piece_run.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "base/clock.hpp"
#include "base/format.hpp"
#include "base/numeric.hpp"
#include "extract/surface_repair.hpp"
#include "methods/end_checks.hpp"
#include "methods/instant_meshes_attempt.hpp"

namespace quorvel {

namespace {

constexpr std::string_view kLineNotes = "notes/lines";
constexpr std::string_view kFallbackNotes = "notes/fallback";
constexpr std::string_view kLineMustBeHeld = "the map lets go of a line that must be held";
constexpr std::string_view kNoMeshWithIt = "no mesh could be made with it";
constexpr std::string_view kFoldsWithIt = "the map folds over with it";
constexpr std::string_view kOtherRuns = "other runs and work";

// Line modes of the ladder (see LineMode).
constexpr LineMode kNoLineTest = 0;
constexpr LineMode kLockedFirst = 1;
constexpr LineMode kLockedReruns = 2;
constexpr LineMode kNothingLetGo = 3;

// The work-mesh sizes tried when a result still lets lines go or turns
// quads over, each a factor of the piece's own budget.
constexpr std::array<double, 3> kBudgetFactors{1.15, 0.87, 1.32};

bool has_note(const std::vector<NoteCount>& notes, std::string_view text) {
    return std::any_of(notes.begin(), notes.end(),
                       [text](const NoteCount& note) { return note.text == text; });
}

// The notes that say why a piece's lines went: the attempt's notes of what
// the layout let go and of a curve left without an edge, and the ladder's
// own. The others (loop closing ran out, faces left folded, a solve that
// did not converge, ...) say how the result came out; met first, they
// would hide the cause from a LockedCurves error.
constexpr std::array<std::string_view, 5> kLineNotesForLockedCurves{
    kLetGoWhole, kLetGoPart, kCurveMissed, kHardEdgeLetGo, kFoldsWithThem};

// The reason of a LockedCurves error for the best result: the first of its
// notes on lines, or the map's folds when it has none.
std::string locked_curves_reason(const Result<RemeshOutput>& best) {
    if (!best) return std::string(kNoMeshWithIt);
    for (const NoteCount& note : best->notes)
        if (std::find(kLineNotesForLockedCurves.begin(), kLineNotesForLockedCurves.end(),
                      note.text) != kLineNotesForLockedCurves.end())
            return note.text;
    return std::string(kFoldsWithIt);
}

// The ladder's own texts stand once in a list, whatever the attempt wrote.
void add_note_once(std::vector<NoteCount>& notes, std::string_view text) {
    if (!has_note(notes, text)) notes.push_back({std::string(text), 1});
}

// A rung's note reaches only recording sinks; the pattern is filled only
// for a sink that wants it.
template <class... Args>
void note(Recorder& recorder, std::string_view pattern, const Args&... args) {
    if (!recorder.enabled()) return;
    if constexpr (sizeof...(Args) == 0) {
        recorder.record(kLineNotes, RecordValue::Note{pattern});
    } else {
        const std::string text = format(pattern, args...);
        recorder.record(kLineNotes, RecordValue::Note{text});
    }
}

bool is_kind(const Error& error, ErrorKind kind) { return error.kind() == kind; }

// The output an outcome carries: Done and LinesLetGo have one.
const RemeshOutput* output_of(const AttemptOutcome& outcome) {
    if (const auto* done = std::get_if<AttemptDone>(&outcome)) return &done->output;
    if (const auto* lines = std::get_if<AttemptLinesLetGo>(&outcome)) return &lines->output;
    return nullptr;
}

std::uint64_t hard_edges_let_go(const AttemptOutcome& outcome) {
    if (const auto* done = std::get_if<AttemptDone>(&outcome)) return done->hard_edges_let_go;
    if (const auto* lines = std::get_if<AttemptLinesLetGo>(&outcome))
        return lines->hard_edges_let_go;
    return 0;
}

bool is_lines_let_go(const AttemptOutcome& outcome) {
    return std::holds_alternative<AttemptLinesLetGo>(outcome);
}

// A mesh was made, but some held edge or guide went.
bool is_let_go(const AttemptOutcome& outcome) {
    const auto* done = std::get_if<AttemptDone>(&outcome);
    return done != nullptr &&
           (done->hard_edges_let_go != 0 || done->output.report.guides_let_go != 0);
}

bool is_clean(const AttemptOutcome& outcome) {
    return std::holds_alternative<AttemptDone>(outcome) && !is_let_go(outcome);
}

bool is_clean(const Result<AttemptOutcome>& outcome) { return outcome && is_clean(*outcome); }

// Failed for a reason a more relaxed try may mend: too many rectangles
// ends the ladder at once instead.
bool is_failed_within(const AttemptOutcome& outcome) {
    const auto* failed = std::get_if<AttemptFailed>(&outcome);
    return failed != nullptr && !failed->too_many_rectangles;
}

// The replace rule: a clean result, or the news that the layout has too
// many rectangles, which sends the piece to its last resort.
bool replaces(const AttemptOutcome& outcome) {
    if (const auto* failed = std::get_if<AttemptFailed>(&outcome))
        return failed->too_many_rectangles;
    return is_clean(outcome);
}

bool has_unturned_or_let_go(const AttemptOutcome& outcome) {
    const RemeshOutput* output = output_of(outcome);
    return output != nullptr &&
           (output->report.acute_corners_unturned != 0 || hard_edges_let_go(outcome) != 0);
}

// The lines that also stand along the mirror plane, compared exactly.
std::vector<GuideLine> held_lines(const Guides& guides) {
    std::vector<GuideLine> held;
    for (const GuideLine& line : guides.lines) {
        if (std::find(guides.mirror_lines.begin(), guides.mirror_lines.end(), line) !=
            guides.mirror_lines.end())
            held.push_back(line);
    }
    return held;
}

// The guides of a line rung: no curves, only `lines`, the rest unchanged.
Guides line_rung_guides(const Guides& guides, std::span<const GuideLine> lines) {
    return Guides{.curves = {},
                  .lines = lines,
                  .mirror_lines = guides.mirror_lines,
                  .poles = guides.poles,
                  .weights = guides.weights,
                  .groups = guides.groups};
}

// The settings without the hard edges found by their angle; the copy shares
// the slow engine.
Settings without_edge_angle(const Settings& settings) {
    Settings copy = settings;
    copy.edge_angle.reset();
    return copy;
}

std::vector<std::uint32_t> every_curve(const Guides& guides) {
    std::vector<std::uint32_t> all(guides.curves.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint32_t>(i);
    return all;
}

// A line rung made the mesh by giving up the guides: say why, and that
// every curve went with them.
void mark_line_rung_result(RemeshOutput& output, const Guides& guides, std::string_view reason) {
    output.notes = {NoteCount{std::string(reason), 1}};
    output.report.guides_let_go = 1;
    output.curves_let_go = every_curve(guides);
}

// What one ladder holds for all its rungs.
struct Ladder {
    const PieceStages& stages;
    const QuadLayoutConstants& method;
    const TriMesh& mesh;
    const Guides& guides;
    const Settings& settings;
    std::uint64_t budget;
    Recorder& recorder;

    Result<AttemptOutcome> attempt(bool cross_lines, AcuteMode acute_mode, LineMode line_mode,
                                   const Guides& rung_guides, const Settings& rung_settings) const {
        return stages.attempt(method, mesh, rung_guides, rung_settings, budget, cross_lines,
                              acute_mode, line_mode, recorder);
    }

    Result<AttemptOutcome> attempt(bool cross_lines, AcuteMode acute_mode,
                                   LineMode line_mode) const {
        return attempt(cross_lines, acute_mode, line_mode, guides, settings);
    }

    Result<RemeshOutput> fallback(std::string_view reason) const {
        if (recorder.enabled()) {
            const std::string text = format("meshed by the integer-grid chain instead: {}", reason);
            recorder.record(kFallbackNotes, RecordValue::Note{text});
        }
        const IntegerGridConstants constants{.per_quad = 10.0,
                                             .least = budget,
                                             .most = 120000,
                                             .stiffening_rounds = 40,
                                             .relax_rounds = 2};
        auto output = stages.fallback(constants, mesh, guides, settings, recorder);
        if (!output) return output;
        output->through_fallback = true;
        output->fallback_reasons = {NoteCount{std::string(reason), 1}};
        return output;
    }

    // The rungs that give up drawn curves and lines, after a first attempt
    // that failed for `reason`, then the fallback.
    Result<RemeshOutput> line_rungs(const AttemptFailed& failed) const {
        const std::string reason(failed.reason);
        // Fewer quads than the layout's rectangles: a grid on the same
        // singularities must collapse some of them, and the integer-grid map
        // tears there after a long rounding. The piece goes to the last
        // resort of its driver at once.
        if (failed.too_many_rectangles) return Error::numerical(reason);
        // A map that could not fold flat even with the borders off its grid
        // lines leaves the integer-grid map, which holds them on grid lines,
        // nothing to succeed with: the last resort at once, not after it.
        const auto fallback_or_give_up = [&]() -> Result<RemeshOutput> {
            if (failed.borders_off_grid) return Error::numerical(reason);
            return fallback(reason);
        };

        const bool has_guides = !guides.curves.empty() || !guides.lines.empty();
        const bool has_edge_angle = settings.edge_angle.has_value();
        const std::vector<GuideLine> held = held_lines(guides);
        const Guides held_only = line_rung_guides(guides, held);
        const Guides no_lines = line_rung_guides(guides, {});
        const Settings no_angle = without_edge_angle(settings);

        // A line rung ends the ladder when it made a mesh or met an error.
        const auto ends_ladder = [](const Result<AttemptOutcome>& outcome) {
            return !outcome || std::holds_alternative<AttemptDone>(*outcome);
        };
        const auto answer = [&](Result<AttemptOutcome> outcome,
                                bool note_hard_edges) -> Result<RemeshOutput> {
            if (!outcome) return std::move(outcome).error();
            RemeshOutput& output = std::get<AttemptDone>(*outcome).output;
            mark_line_rung_result(output, guides, reason);
            if (note_hard_edges) add_note_once(output.notes, kHardEdgeLetGo);
            return std::move(output);
        };

        const bool some_line_not_held = held.size() < guides.lines.size();
        if (!held.empty() && (!guides.curves.empty() || some_line_not_held || has_edge_angle)) {
            note(recorder, "done again with its held lines only: {}", reason);
            auto outcome = attempt(true, AcuteMode::Held, kNoLineTest, held_only, no_angle);
            if (ends_ladder(outcome)) return answer(std::move(outcome), false);
        }

        bool hard_edges_rung_failed = false;
        if (has_guides && has_edge_angle) {
            note(recorder, "done again without its lines, with its hard edges: {}", reason);
            auto outcome = attempt(true, AcuteMode::Held, kNoLineTest, held_only, settings);
            if (ends_ladder(outcome)) return answer(std::move(outcome), false);
            hard_edges_rung_failed = true;
        }

        if (!has_guides && !has_edge_angle) return fallback_or_give_up();
        // Without guides the last rung differs from the first try only in the
        // hard edges found by their angle; a map that let go of all of them
        // and still failed fails the same way without them.
        if (!has_guides && failed.every_line_let_go) return fallback_or_give_up();
        note(recorder, "done again without its lines: {}", reason);
        auto outcome = attempt(true, AcuteMode::Held, kNoLineTest, no_lines, no_angle);
        if (ends_ladder(outcome)) return answer(std::move(outcome), hard_edges_rung_failed);
        return fallback_or_give_up();
    }
};

// A stop is final wherever it is met: a rung whose error the ladder would
// release must still not swallow one, since no later stage may follow to
// meet the sink's answer again.
bool is_stop(const Result<AttemptOutcome>& outcome) {
    return !outcome && is_kind(outcome.error(), ErrorKind::Stopped);
}

// `a` less `b`, or zero when `b` is the longer.
Duration duration_beyond(const Duration& a, const Duration& b) {
    if (a.seconds < b.seconds || (a.seconds == b.seconds && a.nanoseconds <= b.nanoseconds))
        return Duration{};
    Duration rest{a.seconds - b.seconds, 0};
    if (a.nanoseconds >= b.nanoseconds) {
        rest.nanoseconds = a.nanoseconds - b.nanoseconds;
    } else {
        rest.seconds -= 1;
        rest.nanoseconds = 1'000'000'000u - (b.nanoseconds - a.nanoseconds);
    }
    return rest;
}

// A piece result that still lets lines go or turns quads over is worth
// another work mesh; a Numerical error is too, since it says only that no
// mesh came under that line mode.
bool wants_rerun(const Result<RemeshOutput>& best) {
    // Too many rectangles stays so on every work mesh: the quads asked decide it.
    if (!best)
        return is_kind(best.error(), ErrorKind::Numerical) &&
               best.error().message() != kTooManyRectangles;
    const RemeshOutput& output = *best;
    if (!output.through_fallback && !has_note(output.notes, kHardEdgeLetGo) &&
        output.report.turned_over == 0 && output.report.guides_let_go == 0 &&
        !has_note(output.notes, kResultFolded))
        return false;
    return !has_note(output.fallback_reasons, kTooManyRectangles);
}

// A result kept folded for the sake of the surface's own lines; a stand-in
// for a piece without lines goes to the last resort instead.
bool is_left_folded(const Result<RemeshOutput>& result) {
    return result && has_note(result->notes, kResultFolded) && !result->is_folded_stand_in;
}

// A piece that made no mesh at all: the trace or map trouble behind it
// (a trace that runs along a border, a fold at a small hole) often comes
// from where the work mesh's vertices fell, and the piece would otherwise
// go to its driver's last resort. So does a piece with holes whose quads
// were left folded: the last resort's roads close small holes, so it would
// keep the folds (the elephant with eight small holes at 200 quads folds
// on its first two work meshes, not on the third).
bool is_worth_other_mesh(const Result<RemeshOutput>& best, bool has_borders) {
    if (!best) return wants_rerun(best);
    return has_borders && best->is_folded_stand_in;
}

// 8 for the fallback's mesh down to 0 for a result that kept everything;
// 10 for an error. A result kept with quads folded over the input (for its
// lines) ranks below one that let a hard edge go: a fold is a broken mesh.
int piece_rank(const Result<RemeshOutput>& result) {
    if (!result) return 10;
    if (result->through_fallback) return 8;
    if (has_note(result->notes, kResultFolded)) return 7;
    if (has_note(result->notes, kHardEdgeLetGo)) return 6;
    if (result->report.guides_let_go != 0) return 4;
    if (result->report.turned_over != 0) return 2;
    return 0;
}

// The area-weighted mean distance from the input's triangles to the
// result: a run that lets hard edges go rounds a part's real corners off.
double mean_distance_from_input(const TriMesh& input, const PolyMesh& result) {
    const std::vector<double> distances = input_distances(input, result);
    double area = 0.0, sum = 0.0;
    for (std::uint32_t t = 0; t < input.triangles.size(); ++t) {
        const double a = triangle_area_vector(input, t).norm();
        area += a;
        sum += a * distances[t];
    }
    return area > 0.0 ? sum / area : 0.0;
}

std::size_t n_curve_edges(const Result<RemeshOutput>& result) {
    return result ? result->curve_edges.size() : 0;
}

}  // namespace

PieceStages layout_piece_stages() { return PieceStages{run_layout_attempt, run_integer_grid}; }

Result<RemeshOutput> run_layout_ladder(const PieceStages& stages,
                                       const QuadLayoutConstants& method, const TriMesh& mesh,
                                       const Guides& guides, const Settings& settings,
                                       std::uint64_t budget, LineMode line_mode,
                                       Recorder& recorder) {
    const Ladder ladder{stages, method, mesh, guides, settings, budget, recorder};
    const bool has_guides = !guides.curves.empty() || !guides.lines.empty();
    const bool can_move_singularities = settings.singularity_reach > 0.0;

    // 1. A numerical failure with guides may come from holding acute
    // corners: try without, then with the curves let go round them.
    Result<AttemptOutcome> first = ladder.attempt(true, AcuteMode::Held, line_mode);
    if (!first && is_kind(first.error(), ErrorKind::Numerical) && has_guides) {
        note(recorder, "done again without its acute corners held: {}", first.error().message());
        first = ladder.attempt(true, AcuteMode::NotHeld, line_mode);
        if (!first && is_kind(first.error(), ErrorKind::Numerical)) {
            note(recorder, "done again with its curves let go round acute corners: {}",
                 first.error().message());
            first = ladder.attempt(true, AcuteMode::CurvesLetGo, line_mode);
        }
    }
    if (!first) return std::move(first).error();
    AttemptOutcome result = std::move(first).value();

    // 2. Relaxed tries that replace the result only when they do better.
    if (line_mode != kLockedReruns && has_guides) {
        const RemeshOutput* output = output_of(result);
        if ((is_let_go(result) || is_lines_let_go(result)) && output != nullptr &&
            output->report.acute_corners_turned != 0) {
            note(recorder, "done again without its acute corners held: the map let go");
            auto tried = ladder.attempt(true, AcuteMode::NotHeld, kNothingLetGo);
            if (is_stop(tried)) return std::move(tried).error();
            if (tried && replaces(*tried)) result = std::move(tried).value();
        }
        if ((is_let_go(result) || is_failed_within(result) || is_lines_let_go(result)) &&
            can_move_singularities) {
            note(recorder, "done again with no singularities cancelled across its lines");
            auto tried = ladder.attempt(false, AcuteMode::Held, kNothingLetGo);
            if (!tried) {
                if (!is_kind(tried.error(), ErrorKind::Numerical)) return std::move(tried).error();
            } else if (replaces(*tried)) {
                result = std::move(tried).value();
            }
        }
        if (is_failed_within(result) ||
            ((is_lines_let_go(result) || is_let_go(result)) && has_unturned_or_let_go(result))) {
            note(recorder, "done again with its curves let go round acute corners");
            auto tried = ladder.attempt(true, AcuteMode::CurvesLetGo, kNothingLetGo);
            if (is_stop(tried)) return std::move(tried).error();
            if (is_clean(tried)) {
                result = std::move(tried).value();
            } else if (can_move_singularities) {
                auto again = ladder.attempt(false, AcuteMode::CurvesLetGo, kNothingLetGo);
                if (is_stop(again)) return std::move(again).error();
                if (is_clean(again)) result = std::move(again).value();
            }
        }
    }

    // 3. By the result.
    if (is_lines_let_go(result)) return Error::numerical(std::string(kLineMustBeHeld));
    if (auto* done = std::get_if<AttemptDone>(&result)) {
        if (done->hard_edges_let_go == 0) return std::move(done->output);
        const std::vector<GuideLine> held = held_lines(guides);
        if (line_mode == kNoLineTest &&
            (!guides.curves.empty() || held.size() < guides.lines.size())) {
            note(recorder, "done again without its lines: letting go of them took hard edges "
                           "with them");
            auto tried = ladder.attempt(true, AcuteMode::Held, kNoLineTest,
                                        line_rung_guides(guides, held), settings);
            if (!tried) return std::move(tried).error();
            auto* again = std::get_if<AttemptDone>(&*tried);
            if (again != nullptr && again->hard_edges_let_go == 0) {
                again->output.notes = {NoteCount{std::string(kFoldsWithThem), 1}};
                again->output.report.guides_let_go = 1;
                again->output.curves_let_go = every_curve(guides);
                return std::move(again->output);
            }
        }
        if (has_guides) add_note_once(done->output.notes, kHardEdgeLetGo);
        return std::move(done->output);
    }
    auto& failed = std::get<AttemptFailed>(result);
    if (line_mode != kNoLineTest) return Error::numerical(std::string(failed.reason));

    // 4 and 5. Give up the curves and lines, then the integer-grid chain.
    // Where neither makes a mesh, a first result refused for its folds
    // alone stands in for the error: the piece's last resort keeps it
    // unless a road of its own gives quads near the count.
    std::optional<RemeshOutput> stand_in = std::move(failed.folded);
    auto answer = ladder.line_rungs(failed);
    if (!answer && is_kind(answer.error(), ErrorKind::Numerical) && stand_in)
        return std::move(*stand_in);
    return answer;
}

std::vector<std::uint32_t> locked_curves(const Guides& guides) {
    std::vector<std::uint32_t> locked;
    for (std::size_t i = 0; i < guides.curves.size(); ++i)
        if (guides.curves[i].is_locked()) locked.push_back(static_cast<std::uint32_t>(i));
    return locked;
}

std::vector<std::uint32_t> locked_curves_let_go(std::span<const std::uint32_t> locked,
                                                const Result<RemeshOutput>& result) {
    if (!result) {
        if (is_kind(result.error(), ErrorKind::Numerical))
            return std::vector<std::uint32_t>(locked.begin(), locked.end());
        return {};
    }
    const RemeshOutput& output = *result;
    const bool whole = output.through_fallback || has_note(output.notes, kFoldsWithThem) ||
                       has_note(output.notes, kCurveWithNoEdge);
    std::vector<std::uint32_t> let_go;
    for (const std::uint32_t curve : locked) {
        if (whole || std::find(output.curves_let_go.begin(), output.curves_let_go.end(), curve) !=
                         output.curves_let_go.end())
            let_go.push_back(curve);
    }
    return let_go;
}

bool better_piece_result(std::span<const std::uint32_t> locked,
                         const Result<RemeshOutput>& candidate, const Result<RemeshOutput>& best) {
    const std::size_t a = locked_curves_let_go(locked, candidate).size();
    const std::size_t c = locked_curves_let_go(locked, best).size();
    if (a != c) return a < c;
    if (!best) return candidate.has_value();
    const int candidate_rank = piece_rank(candidate);
    const int best_rank = piece_rank(best);
    if (candidate_rank != best_rank) return candidate_rank < best_rank;
    return n_curve_edges(candidate) > n_curve_edges(best);
}

Result<RemeshOutput> run_piece(const PieceStages& stages, const QuadLayoutConstants& method,
                               const TriMesh& mesh, const Guides& guides,
                               const Settings& settings, std::uint64_t budget,
                               Recorder& recorder) {
    const Stopwatch stopwatch;
    const std::vector<std::uint32_t> locked = locked_curves(guides);

    // A curve without an edge along it counts as a guide let go in every run.
    const auto ladder_with = [&](const QuadLayoutConstants& run_method,
                                 const Settings& run_settings, const Guides& run_guides,
                                 std::uint64_t run_budget, LineMode line_mode) {
        auto output = run_layout_ladder(stages, run_method, mesh, run_guides, run_settings,
                                        run_budget, line_mode, recorder);
        if (output && has_note(output->notes, kCurveWithNoEdge))
            output->report.guides_let_go = std::max<std::uint64_t>(output->report.guides_let_go, 1);
        return output;
    };
    const auto ladder = [&](const QuadLayoutConstants& run_method, const Settings& run_settings,
                            std::uint64_t run_budget, LineMode line_mode) {
        return ladder_with(run_method, run_settings, guides, run_budget, line_mode);
    };

    Result<RemeshOutput> best =
        ladder(method, settings, budget, locked.empty() ? kNoLineTest : kLockedFirst);
    // Any error but a Numerical one would go through every step below
    // unchanged; a stop in particular ends the piece here.
    if (!best && !is_kind(best.error(), ErrorKind::Numerical)) return best;
    const bool has_borders = surface_topology(mesh).border_edges > 0;

    // A result kept with a fold for the sake of the surface's own lines is
    // worth the same reruns on other work meshes, under the first run's
    // line mode when the piece has no guides.
    if (!guides.lines.empty() || !locked.empty() || is_left_folded(best) ||
        is_worth_other_mesh(best, has_borders)) {
        struct Variant {
            double let_go_within;  // quads round a locked curve where angle edges go
            const Settings* settings;
        };
        const Settings no_angle = without_edge_angle(settings);
        std::vector<Variant> variants{{0.0, &settings}};
        if (!locked.empty() && settings.edge_angle.has_value()) {
            variants.push_back({2.0, &settings});
            variants.push_back({0.0, &no_angle});
        }
        const bool has_guides = !guides.lines.empty() || !locked.empty();
        const LineMode rerun_mode =
            !has_guides ? kNoLineTest : (locked.empty() ? kNothingLetGo : kLockedReruns);

        // Keeps `tried` when it beats the best so far; an error other than a
        // Numerical one ends the piece.
        const auto weigh = [&](Result<RemeshOutput> tried) -> bool {
            if (!tried && !is_kind(tried.error(), ErrorKind::Numerical)) {
                best = std::move(tried);
                return false;
            }
            if (better_piece_result(locked, tried, best)) best = std::move(tried);
            return true;
        };

        for (std::size_t i = 0; i < variants.size(); ++i) {
            const Variant& variant = variants[i];
            QuadLayoutConstants variant_method = method;
            variant_method.length_factor = variant.let_go_within;
            if (i > 0) {
                if (locked_curves_let_go(locked, best).empty()) break;
                if (variant.settings->edge_angle.has_value())
                    note(recorder,
                         "done again with the hard edges found by their angle let go within {} "
                         "quads of a locked curve",
                         variant.let_go_within);
                else
                    note(recorder,
                         "done again without the hard edges found by their angle: they give way "
                         "to a locked curve");
                if (!weigh(ladder(variant_method, *variant.settings, budget, rerun_mode)))
                    return best;
            }
            for (const double factor : kBudgetFactors) {
                // Without guides only a fold, or no mesh at all, is worth
                // another work mesh.
                if (has_guides ? !wants_rerun(best)
                               : !(is_left_folded(best) ||
                                   is_worth_other_mesh(best, has_borders)))
                    break;
                note(recorder,
                     "done again on another work mesh, of {} times the triangles: lines were let "
                     "go, or quads turned over",
                     factor);
                // Every factor scales the method's and the piece's own values.
                QuadLayoutConstants scaled = variant_method;
                scaled.per_quad = method.per_quad * factor;
                scaled.most = saturating_u64(static_cast<double>(method.most) * factor);
                const std::uint64_t scaled_budget =
                    saturating_u64(static_cast<double>(budget) * factor);
                const LineMode mode = !has_guides ? kNoLineTest
                                      : locked_curves_let_go(locked, best).empty()
                                          ? kNothingLetGo
                                          : rerun_mode;
                if (!weigh(ladder(scaled, *variant.settings, scaled_budget, mode))) return best;
            }
        }
    }

    // Every work mesh kept a fold for the sake of the lines. A result that
    // lets the lines go ranks above it (a fold is a broken mesh), so the
    // piece gets one run without them, as the ladder's last line rung.
    if (locked.empty() && (!guides.lines.empty() || settings.edge_angle.has_value()) &&
        is_left_folded(best)) {
        note(recorder, "done again without its lines: {}", kResultFolded);
        Result<RemeshOutput> tried =
            ladder_with(method, without_edge_angle(settings), line_rung_guides(guides, {}), budget,
                        kNoLineTest);
        if (!tried && !is_kind(tried.error(), ErrorKind::Numerical)) return tried;
        // A fold without the lines (a stand-in for the last resort) is no
        // better, and neither is a mesh that lies farther from the input:
        // there the lines were a part's real edges, and the one folded quad
        // costs the user less than every edge rounded off.
        if (tried && !has_note(tried->notes, kResultFolded)) {
            if (mean_distance_from_input(mesh, tried->mesh) <=
                mean_distance_from_input(mesh, best->mesh)) {
                mark_line_rung_result(*tried, guides, kFoldsWithThem);
                if (better_piece_result(locked, tried, best)) best = std::move(tried);
            }
        }
    }

    if (const auto missed = locked_curves_let_go(locked, best); !missed.empty())
        return Error::locked_curves(std::vector<std::uint64_t>(missed.begin(), missed.end()),
                                    locked_curves_reason(best));
    if (!best) return best;

    RemeshOutput& output = *best;
    Duration accounted;
    for (const Timing& timing : output.timings)
        accounted = add_durations(accounted, timing.elapsed);
    output.timings.push_back({std::string(kOtherRuns), duration_beyond(stopwatch.elapsed(),
                                                                        accounted)});

    if (output.report.tip_edges_let_go != 0) {
        note(recorder, "{} edges of lines let go round acute tips", output.report.tip_edges_let_go);
        output.report.guides_let_go = std::max<std::uint64_t>(output.report.guides_let_go, 1);
        add_note_once(output.notes, kTipsLetGo);
    }
    return best;
}

}  // namespace quorvel
