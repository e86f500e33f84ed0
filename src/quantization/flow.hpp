// Length costs and negative-cycle cancelling. Whole arc lengths change by
// moves that keep every rectangle balanced: a step s is added to some arcs
// and taken from others along a closed walk through the patches. The move
// graph's cycles are exactly these moves; label correcting from all nodes at
// once finds cycles of negative cost, a caller's check accepts or refuses
// each, and the search repeats until none is left, a cycle limit is met or a
// scan budget is spent. Everything is deterministic and single-threaded.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/stop_token.hpp"

namespace quorvel {

// A fold inside an arc: position t (0..1) along it and its weight.
struct FoldTerm {
    double t = 0.0;
    double weight = 0.0;

    bool operator==(const FoldTerm&) const = default;
};

// Read-only view over per-arc lists owned by the caller.
struct LengthCosts {
    std::span<const double> targets;       // wanted real length per arc
    std::span<const double> weights;       // per arc
    std::span<const std::int64_t> lower;   // lengths below are punished hard
    std::span<const double> prices;        // per unit of length; may be shorter
    std::span<const std::vector<FoldTerm>> folds;  // may be shorter
};

// The flags a search looks at before every pass; either one set ends it.
struct StopFlags {
    StopToken run;                           // the run's: the caller asked to stop
    const std::atomic<bool>* own = nullptr;  // the quantization's own: its results are not wanted any more
    const char* loop = "quantization";       // what the run's checks name (the draws name theirs)

    bool raised() const {
        return run.stop_requested(loop) || (own && own->load(std::memory_order_relaxed));
    }
};

struct FlowWork {
    std::uint64_t moves = 0;     // cycles applied
    std::uint64_t rejected = 0;  // cycles turned down
    std::uint64_t scanned = 0;   // node scans: queued nodes per pass
    std::uint64_t budget = 0;    // no pass starts once scanned >= budget
    StopFlags stop;              // no pass starts once raised
    bool stopped = false;        // a pass was not started because of `stop`
    // Label by subtree disassembly, keeping the labels from cycle to cycle
    // (the plain search's): `scanned` then counts node scans and nodes set
    // back, and `stop` is looked at when a call begins and every 1024 scans.
    bool subtree_search = false;
};

struct ArcDirection {
    std::uint32_t arc = 0;
    std::uint8_t direction = 0;

    bool operator==(const ArcDirection&) const = default;
};

using ArcJunctions = std::vector<std::array<std::optional<std::uint32_t>, 2>>;

// Node 4a + 2s + d: arc a changes by -step (s = 0) or +step (s = 1) and the
// walk goes on into the patch on its direction-d side; node 4 x arcs is the
// border node. Junction 4p + k: k = 0 side 0, 1 side 2, 2 side 1, 3 side 3,
// so the opposite side of junction j is j xor 1.
struct MoveGraph {
    ArcJunctions arc_junctions;
    std::vector<std::vector<ArcDirection>> junction_members;
    std::vector<ArcDirection> border_members;
    std::vector<std::uint32_t> row_starts;  // 4 x arcs + 2 entries
    std::vector<std::uint32_t> next_nodes;
    // The same edges by target: the edges into node n come from
    // `previous_nodes`[in_starts[n] .. in_starts[n+1]], once per edge.
    std::vector<std::uint32_t> in_starts;
    std::vector<std::uint32_t> previous_nodes;
};

double length_cost(const LengthCosts& costs, std::size_t arc, std::int64_t length);

MoveGraph build_move_graph(ArcJunctions arc_junctions);

// Accepts or refuses a proposed move: (current lengths, change per arc, the
// arcs whose change is not 0 in ascending order).
using MoveCheck = std::function<bool(std::span<const std::int64_t>, std::span<const std::int64_t>,
                                     std::span<const std::uint32_t>)>;

inline constexpr std::uint64_t kNoCycleLimit = ~std::uint64_t{0};

void cancel_negative_cycles(const MoveGraph& graph, std::span<std::int64_t> lengths,
                            const LengthCosts& costs, std::int64_t step,
                            std::uint64_t cycle_limit, FlowWork& work, const MoveCheck& check);

// The plain search's check: the move lowers the summed cost by more than 1e-9.
bool move_lowers_cost(const LengthCosts& costs, std::span<const std::int64_t> lengths,
                      std::span<const std::int64_t> delta);
// The same sum over `changed` (ascending, every arc whose delta is not 0) alone.
bool move_lowers_cost(const LengthCosts& costs, std::span<const std::int64_t> lengths,
                      std::span<const std::int64_t> delta, std::span<const std::uint32_t> changed);

// The node of a refused cycle to block: its costliest node other than the
// border node, the later one among equal costs; `first` starts the choice.
std::uint32_t pick_blocked_node(std::span<const std::uint32_t> cycle, std::uint32_t first,
                                std::uint32_t border, std::span<const double> node_costs);

}  // namespace quorvel
