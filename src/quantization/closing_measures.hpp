// The measures a result of loop closing is judged by, shared by loop closing
// and its way jobs: deviation from the targets and its cap, the quads a
// result may miss by, the fold allowance, and which patches close into a
// sphere.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quantization/quantizer.hpp"
#include "tmesh/layout.hpp"

namespace quorvel {

// Sum over the first min(|L|, |T|) arcs of |L_i - T_i x scale|, over max(|L|, 1).
double mean_deviation(std::span<const std::int64_t> lengths, std::span<const double> targets,
                      double scale);

// max(floor(wanted x tolerance), |wanted - plain quads|), saturating.
std::uint64_t allowed_quads(std::uint64_t wanted, double tolerance, std::uint64_t plain_quads);

// Per patch 1 when its component (patches joined across arcs with a patch on
// both sides) has no open arc and counts patches - arcs + nodes = 2: a
// closed surface without handles, where no strip need spiral.
std::vector<std::uint8_t> sphere_flags(const Layout& layout);

// Most mean deviation a result may have: 1.5 x the plain one, at least the
// plain one + 0.2 with the floor switch; +inf with the cap switched off.
double deviation_cap(double plain_deviation, const QuantizeSwitches& switches);

// Most `integer_deviation` over the folds a result may have: half the norm
// of the fold weights above the plain lengths' own; +inf without the guard.
double fold_allowance(std::span<const Fold> folds, std::span<const std::int64_t> plain_lengths,
                      const QuantizeSwitches& switches);

}  // namespace quorvel
