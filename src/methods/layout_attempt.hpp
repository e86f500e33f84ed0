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
#include <string_view>
#include <variant>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "mesh/guides.hpp"
#include "mesh/tri_mesh.hpp"
#include "methods/front_half.hpp"
#include "methods/quad_layout.hpp"
#include "quantization/quantizer.hpp"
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
};

using AttemptOutcome = std::variant<AttemptDone, AttemptLinesLetGo, AttemptFailed>;

// The slow quantization search's limits, from the settings.
struct SlowBudget {
    std::optional<double> work_limit;  // slow_work_limit when above 0
    Duration time_limit;               // slow_time_limit seconds, saturating
    std::shared_ptr<const SlowEngine> engine;  // shared with the settings
};

SlowBudget slow_budget(const Settings& settings);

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
// method's `least`. Stages: the front half's, "layout", "quantization",
// "meshing", then the back half's. Timings: the front half's, "layout",
// "quantization", "meshing", "relaxation" and "folds" (when loops were
// compared).
Result<AttemptOutcome> run_layout_attempt(const QuadLayoutConstants& method, const TriMesh& mesh,
                                          const Guides& guides, const Settings& settings,
                                          std::uint64_t budget, bool cross_lines,
                                          AcuteMode acute_mode, LineMode line_mode,
                                          Recorder& recorder);

}  // namespace quorvel
