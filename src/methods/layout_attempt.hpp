// One try of the default method on one connected piece: the front half, a
// layout of rectangular patches on a seamless map, whole lengths for its
// arcs, a grid per patch, the back half on the input, then the end checks.
// The attempt never retries: what goes wrong geometrically comes back as an
// AttemptOutcome that the retry ladder reads to choose its next, more
// relaxed try. Only real errors (a stop request, invalid parameters, a
// numerical failure inside a stage) leave the attempt as an Error.
//
// The flag triple (cross_lines, acute_mode, line_mode) is what the ladder
// varies between tries. Runs on the thread of its piece; the stages use the
// shared pool inside. Keeps nothing between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "mesh/guides.hpp"
#include "mesh/tri_mesh.hpp"
#include "methods/front_half.hpp"
#include "methods/quad_layout_constants.hpp"
#include "parametrization/grid_map.hpp"
#include "preprocess/work_surface.hpp"
#include "quantization/quantizer.hpp"
#include "quantization/slow_engine.hpp"
#include "run/env.hpp"
#include "run/recorder.hpp"
#include "run/remesh_output.hpp"
#include "run/settings.hpp"

namespace quorvel {

// Failure texts of an attempt, in the order they are tested.
inline constexpr std::string_view kNothingToCut =
    "nothing to cut the surface from (no singularity, border or hard edge)";
inline constexpr std::string_view kMapFoldsOver = "the map folds over";
inline constexpr std::string_view kOffGrid = "a border or hard edge is off the grid lines of the map";
inline constexpr std::string_view kTraceLost = "a trace got lost";
inline constexpr std::string_view kNotRectangles = "the layout is not made of rectangles";
inline constexpr std::string_view kTooManyRectangles =
    "the layout has more rectangles than quads asked for";
inline constexpr std::string_view kNoSoundLengths = "no sound whole lengths for the layout";
inline constexpr std::string_view kBrokenRoundAcute =
    "a hard edge is broken round an acute corner held";

// Notes of an attempt.
inline constexpr std::string_view kLetGoWhole = "the map folds over with them, whole";
inline constexpr std::string_view kLetGoPart = "the map folds over near part of them";
inline constexpr std::string_view kHardEdgeBroken = "a hard edge is broken";
inline constexpr std::string_view kCurveMissed = "a curve came out with no edge along it";
inline constexpr std::string_view kOtherLoopsClosed =
    "other loops closed: the first ones folded {} quads over";
inline constexpr std::string_view kLoopsLeft =
    "loops left as they were: closing them folded {} quads over";

// Which edges the layout may let go of without ending the attempt.
//   0: no line test; a hard edge broken near a held acute corner fails.
//   1, 2: a let-go curve must carry may_let_go; no such failure.
//   3: nothing may be let go; the failure as for 0.
using LineMode = std::uint8_t;

struct AttemptDone {
    RemeshOutput output;
    std::uint64_t hard_edges_let_go = 0;  // let-go map edges that are angle (confirmed) edges
};

// The layout let go of held edges the line mode does not allow; the output
// as far as it was filled, without a mesh.
struct AttemptLinesLetGo {
    RemeshOutput output;
    std::uint64_t hard_edges_let_go = 0;
};

struct AttemptFailed {
    std::string_view reason;  // one of the failure texts above
    bool too_many_rectangles = false;  // > 1000 patches and more patches than quads
    // The map had let go of every line edge (hard edges found by their angle
    // among them) when the layout failed: those edges took no part in it.
    bool every_line_let_go = false;
    // The piece has borders and the map, solved without any line condition,
    // left them off its grid lines and still failed, or held them only with
    // their corners chosen loop by loop (then also when no sound whole
    // lengths were found for the layout): the integer-grid map, which lays
    // every border edge on its nearest grid direction, tears there after its
    // whole rounding (a model with a hundred small holes kept a quarter of
    // them), so the ladder gives up before it.
    bool borders_off_grid = false;
    // A result refused for its folds alone, finished and noted as kept
    // folded: no sound result of any road may come, and a few folded quads
    // near the count serve a user better than none.
    std::optional<RemeshOutput> folded;
};

using AttemptOutcome = std::variant<AttemptDone, AttemptLinesLetGo, AttemptFailed>;

// SlowBudget comes from quantization/slow_engine.hpp, through the quantizer.
SlowBudget slow_budget(const Settings& settings);

// `seconds` as whole seconds and nanoseconds, rounded to the nearest
// nanosecond; negative and NaN give zero, and a count past the largest u64
// seconds gives the largest duration rather than wrapping.
Duration saturating_duration(double seconds);

// ---- The attempt's judgements, apart so they can be tried on made-up records.

// What the layout let go of: the let-go map edges that are angle (confirmed)
// edges of the surface, and the curves whose imprinted edges were let go,
// ascending without repeats. Edges match in either orientation.
struct LetGo {
    std::uint64_t hard_edges = 0;
    std::vector<std::uint32_t> curves;
};
LetGo layout_let_go(const WorkSurface& surface, const MapReport& map);

// The one note that replaces the output's notes when the map's lines-let-go
// flag is set: whole when it let go of every line edge, else in part; none
// without the flag.
std::optional<std::string_view> let_go_note(const WorkSurface& surface, const MapReport& map);

// True when the line mode does not allow what the layout let go of; the
// attempt then ends with LinesLetGo. A curve index beyond `curves` allows.
bool lines_let_go_refused(LineMode line_mode, std::span<const std::uint32_t> curves_let_go,
                          std::span<const Curve> curves, std::uint64_t hard_edges_let_go,
                          bool map_let_go);

// More than 1000 patches and more patches than `quads`.
bool too_many_rectangles(const Layout& layout, double quads);

// The first failure of the layout, in the order of the texts above, each
// carrying too_many_rectangles; none for a layout the attempt goes on with.
std::optional<AttemptFailed> judge_layout(const Layout& layout, double quads);

// Whether the attempt quantizes a layout that `failed` judged: only when
// too many rectangles is all that is wrong with it and the surface has
// borders. Every hole starts traces that run across the surface, so a
// surface riddled with small holes has more rectangles than quads at any
// small count; whole lengths of 0 collapse the rectangles between the
// holes, while the last resort's roads close them. A failure after such a
// layout still carries too_many_rectangles.
bool quantizes_despite(const AttemptFailed& failed, bool has_borders);

// Lengths a grid can be made of: sides equal, sound and some quads.
bool lengths_usable(const QuantizedLengths& lengths);

// The quantizer's switches: the experiment switches as read, and the
// quantizer's debug switches from the environment.
QuantizeSwitches quantize_switches(const ExperimentSwitches& switches);

// The request for `quads` (the front half's count): at least 1, rounded half
// away from zero, saturating.
QuantizeRequest quantize_request(const QuadLayoutConstants& method, const Settings& settings,
                                 double quads, QuantizeSwitches switches);

// What a hard edge found broken in the result does: modes 1 and 2 never
// fail; the others fail when acute corners were turned (held). Otherwise
// the attempt goes on with at least one hard edge let go, noting the break
// when none was let go before.
struct BrokenEdgeAnswer {
    bool fails = false;
    std::optional<std::string_view> note;  // recorded under "notes/lines"
    std::uint64_t hard_edges_let_go = 0;
};
BrokenEdgeAnswer answer_broken_hard_edge(LineMode line_mode, std::uint64_t acute_corners_turned,
                                         std::uint64_t hard_edges_let_go);

// Whether a mesh of other lengths replaces the best so far: fewer folded
// quads, or as many and a lower score.
struct FoldScore {
    std::uint64_t folds = 0;
    double score = 0.0;  // +infinity when the lengths have none
};
bool replaces_best(const FoldScore& best, const FoldScore& candidate);

// The quantizer's progress: both calls announce the text as a stage of the
// attempt's recorder, so a stop request ends the quantization.
class AttemptProgress final : public QuantizationProgress {
public:
    explicit AttemptProgress(Recorder& recorder) : recorder_(recorder) {}
    Status stage_note(std::string_view text) override { return recorder_.stage(text); }
    Status stage(std::string_view text) override { return recorder_.stage(text); }

private:
    Recorder& recorder_;
};

// `budget` is the piece's work-mesh triangle budget; it stands for the
// method's `least`. Stages: the front half's, "layout", "quantization" (and
// the quantizer's own), "meshing", then the back half's. Timings: the front
// half's, "layout", "quantization", "meshing", "relaxation" and "folds",
// the last when the lengths held turns (closed loops of strips) and the
// quantizer's other candidates were meshed to find the one that folds least.
// Notes in the output: the let-go note, faces left folded after fitting, a
// curve with no edge along it; the others go to recording sinks only.
Result<AttemptOutcome> run_layout_attempt(const QuadLayoutConstants& method, const TriMesh& mesh,
                                          const Guides& guides, const Settings& settings,
                                          std::uint64_t budget, bool cross_lines,
                                          AcuteMode acute_mode, LineMode line_mode,
                                          Recorder& recorder);

}  // namespace quorvel
