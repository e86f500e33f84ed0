// The plain search: whole lengths for all arcs without strip or turn
// conditions. It scales the real lengths so the quad count nears the wanted
// count (multiplicatively until the count is bracketed, then by bisection),
// pulls the whole lengths towards the scaled ones by negative-cycle
// cancelling with halving steps, and holds apart (lower bound 1) every arc
// the lattice check names, round after round. When the lengths it chose
// leave a border loop with fewer than four lengths, or shut a hole, it
// raises the floors there and searches again from them. It never fails: a
// spent budget or an unsound lattice show in the work record's flags.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quantization/flow.hpp"
#include "quantization/quantizer.hpp"
#include "tmesh/layout.hpp"

namespace quorvel {

struct PlainLengths {
    std::vector<std::int64_t> lengths;  // per arc, the best found
    double scale = 1.0;                 // reals x scale = targets
    std::uint64_t quads = 0;
    std::vector<std::int64_t> lower;    // lower bounds at the end: 1 for arcs held apart

    bool operator==(const PlainLengths&) const = default;
};

// The scales last seen below and at or above the wanted count.
struct ScaleBracket {
    double low = 0.0;
    double high = 0.0;
    bool has_low = false;
    bool has_high = false;
};

// The scale of the next round: multiplicative (sqrt(wanted / quads), or
// doubling at 0 quads) until the count is bracketed, then the midpoint.
double next_scale(ScaleBracket& bracket, double scale, std::uint64_t quads, std::uint64_t wanted);

// `work` is the caller's running record: the search adds its moves and
// scans, only ever clears `sound`, and sets `ran_out` when its budget is
// spent. `start`, when given, is the warm start.
PlainLengths plain_search(const Quantizer& quantizer, const Layout& layout, const MoveGraph& graph,
                          std::span<const std::vector<FoldTerm>> folds,
                          std::span<const double> reals, const QuantizeRequest& request,
                          QuantizedLengths& work, const PlainLengths* start = nullptr);

}  // namespace quorvel
