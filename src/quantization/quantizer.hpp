// The quantizer: one whole length per arc of a Layout, so that opposite sides
// of every rectangle sum to the same count, the quad count meets the target
// and the lattice of the lengths is a sound quad mesh. The quad-layout
// attempt makes one Quantizer per attempt, fills a QuantizeRequest from its
// settings and switches (stages never read them themselves) and calls
// `quantize_layout`; meshing reads `lengths`, `sides_equal` and `sound`.
//
// This header also holds the measures that the driver and the searches
// share: quad count, side balance, the spiral score, fold deviation.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "quantization/flow.hpp"
#include "quantization/slow_engine.hpp"
#include "tmesh/layout.hpp"

namespace quorvel {

// The experiment and diagnostic switches the quantizer reads, filled by the
// attempt from the run's environment switches.
struct QuantizeSwitches {
    std::optional<std::string> export_turns;  // directory for the problem files
    std::optional<std::string> lengths;       // directory of imposed lengths
    std::optional<std::string> aimed;         // directory of aimed lengths
    bool cut_rounds = true;
    bool aimed_repair = true;
    bool corridors = false;
    bool active_set = true;
    bool deviation_cap = true;
    bool deviation_floor = true;
    bool fold_guard = true;
    std::uint64_t jitter_seed = 0;             // seeds the jitter of the targets
    std::optional<std::uint64_t> extra_draws;  // absent: the usual 12
    double active_set_floor = 0.0;             // a share in [0, 1]
    std::optional<std::vector<std::uint64_t>> close_ways;  // ways 0..7 to keep
    // QUORVEL_PASS_SEARCH: plain searches relabel pass by pass from 0 after
    // every cycle, as the repair does, to compare with the subtree search.
    bool pass_search = false;
    // Diagnostic lines on standard error, one whole line each.
    bool debug_tubes = false;
    bool debug_work = false;
    bool debug_turns = false;
    bool debug_corridors = false;
    bool debug_repair = false;

    bool operator==(const QuantizeSwitches&) const = default;
};

struct QuantizeRequest {
    std::optional<std::uint64_t> quads;  // target quad count; 0 is refused
    QuantizeSwitches switches;
    std::optional<std::uint64_t> closing_work;  // scan work of loop closing; absent = no limit of its own
    std::optional<SlowBudget> slow;  // only for the slow quality: its engine and limits
    double tolerance = 0.0;  // share of the target the count may miss; finite, >= 0
    bool close_loops = true;
    bool merge_singularities = false;  // handed to the lattice check
    // The run's stop flag, set once the caller asked to stop: every plain
    // search, repair and draw ends at its next check, and the quantization
    // ends with "stopped on request". May be null.
    StopToken stop;
    const char* stop_loop = "quantization";  // the loop the run's checks name; "draws" in a draw
    // Loop closing's own flag for the jobs it runs: set, their results are
    // not wanted any more (a progress answer ended the call). May be null.
    const std::atomic<bool>* abandon = nullptr;

    StopFlags stop_flags() const { return {stop, abandon, stop_loop}; }
    bool stop_asked() const { return stop_flags().raised(); }
};

// Progress and cancellation: an Error from `stage` ends the quantization
// with that Error.
class QuantizationProgress {
public:
    virtual ~QuantizationProgress() = default;
    virtual Status stage_note(std::string_view text) { return {}; }
    virtual Status stage(std::string_view text) { return {}; }
};

struct QuantizedLengths {
    std::optional<double> quad_error;  // |quads - target| / target
    std::optional<double> score;       // spiral share; absent when loop closing did not run
    std::uint64_t arcs = 0;
    std::uint64_t quads = 0;
    double scale = 1.0;  // whole length ~ map length x scale
    std::uint64_t zero_arcs = 0;
    std::uint64_t flat_patches = 0;  // side-0 or side-1 sum 0, or no sides
    std::uint64_t arcs_at_lower = 0;  // at a lower bound above 0
    double mean_deviation = 0.0;
    double largest_deviation = 0.0;
    std::uint64_t moves = 0;
    std::uint64_t scanned = 0;
    std::uint64_t most_found = 0;
    std::uint64_t turns_held = 0;  // non-zero exactly when the chosen lengths held turns
    std::uint64_t turns_with_room = 0;
    bool sides_equal = false;
    bool sound = false;  // also false for a length outside [0, 2^32)
    bool ran_out = false;
    bool from_selector = false;
    std::vector<std::uint32_t> lengths;  // per arc
    std::vector<QuantizedLengths> alternatives;  // other kept candidates, plain last

    bool operator==(const QuantizedLengths&) const = default;
};

class Quantizer {
public:
    std::uint64_t scale_rounds = 24;           // scale rounds of a plain search with a target
    std::uint64_t separation_rounds = 200;     // per scale round
    std::uint64_t scan_budget = 1000000000;    // states one plain search may scan
    std::uint64_t closing_budget = 16000000000;  // scan work of loop closing
    double jitter = 0.01;                      // relative jitter of the targets
    // A plain search whose count stays 0 stops doubling the scale once the
    // largest target would pass this: 2^26, no lattice holds a longer arc.
    double most_target = 67108864.0;

    virtual ~Quantizer() = default;
    virtual void quantizer_kind() const {}
    // quantize_layout with a progress that does nothing.
    virtual Result<QuantizedLengths> quantize(const Layout& layout, const QuantizeRequest& request) const;
    virtual Result<QuantizedLengths> quantize_layout(const Layout& layout,
                                                     const QuantizeRequest& request,
                                                     QuantizationProgress& progress) const;
};

std::unique_ptr<Quantizer> make_quantizer();

// Per arc ((u - 0.5) x jitter + 1) x map length, u uniform in [0, 1) from
// the seed and the arc index alone (the SplitMix64 output mix).
std::vector<double> jittered_targets(const Layout& layout, std::uint64_t seed, double jitter);

// A sharp turn of a moving trace strictly inside an arc.
struct Fold {
    std::uint64_t arc = 0;
    double t = 0.0;       // fraction of the arc's span
    double weight = 0.0;  // clamp((angle - 30) / 40, 0, 1)

    bool operator==(const Fold&) const = default;
};

struct Way {
    std::vector<double> offsets;
    double most_lean = 0.0;
    double longest = 0.0;
};

// The eight search variants of loop closing: bit 0 three offsets, bit 1 the
// larger lean, bit 2 the longer walks.
const std::array<Way, 8>& search_ways();

// Sum over patches with sides of (side-0 sum) x (side-1 sum). Negative
// lengths count 0 and the sums saturate, so the count never wraps.
std::uint64_t count_quads(std::span<const Patch> patches, std::span<const std::int64_t> lengths);

// Per arc direction the junction 4p + code of the patch side it lies on
// (sides 0, 2, 1, 3 get codes 0, 1, 2, 3), from `patch_sides`.
ArcJunctions layout_arc_junctions(const Layout& layout);

bool sides_balanced(const MoveGraph& graph, std::span<const std::int64_t> lengths);

// Spiral share of the lattice as a quad mesh; +infinity when it is not one
// (an edge of more than two quads, two quads running an edge the same way,
// or too many points).
double score_lengths(const Layout& layout, std::span<const std::int64_t> lengths);

double integer_deviation(std::span<const Fold> folds, std::span<const std::int64_t> lengths);

std::vector<Fold> collect_folds(const Layout& layout);

// Whether a whole length survives the trip through the u32 `lengths`.
inline bool fits_u32(std::int64_t length) { return length >= 0 && length <= 0xffffffffLL; }

QuantizedLengths summarize_quantization(const Layout& layout, const MoveGraph& graph,
                                        std::span<const double> map_lengths,
                                        const QuantizeRequest& request, double scale,
                                        std::span<const std::int64_t> lengths, std::uint64_t quads,
                                        std::span<const std::int64_t> lower,
                                        const QuantizedLengths& header);

// One diagnostic line of the quantizer's debug switches on standard error,
// in one write so that lines of concurrent jobs do not mix.
void quantizer_debug_line(std::string_view line);

// Work the repair and ring searches spared, over the whole process; raised
// by their jobs, printed under the work switch, never reset.
struct SparedWork {
    std::atomic<std::uint64_t> quad_meshes_built{0};
    std::atomic<std::uint64_t> aimed_walks_judged{0};
    std::atomic<std::uint64_t> turns_aimed_at{0};
    std::atomic<std::uint64_t> strips_held_never_closed{0};
    // Plain searches that ended at a check of the stop flags; not printed.
    std::atomic<std::uint64_t> searches_stopped{0};
};
SparedWork& spared_work();

}  // namespace quorvel
