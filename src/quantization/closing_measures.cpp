/*
 * Computes the numbers that loop closing compares its results with, as pure functions of lengths,
 * targets, folds, switches and the layout. The limits are taken relative to the plain lengths:
 * their deviation, quad count and fold deviation each widen what a result may have. A limit that
 * is switched off becomes +inf, so a comparison needs no special case. The sphere test stands
 * apart and reads nothing but the layout's connections.
 */
#include "quantization/closing_measures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "base/numeric.hpp"
#include "base/vec3.hpp"

namespace quorvel {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace

// The divisor is the number of lengths even when fewer targets exist. Lengths 2 and 3 against
// targets 1.5 and 4 at scale 0.5 miss by 1.25 and 1, which gives 1.125. Empty lengths give 0.
double mean_deviation(std::span<const std::int64_t> lengths, std::span<const double> targets,
                      double scale) {
    double sum = 0.0;
    const std::size_t n = std::min(lengths.size(), targets.size());
    for (std::size_t i = 0; i < n; ++i)
        sum += std::abs(static_cast<double>(lengths[i]) - targets[i] * scale);
    return sum / static_cast<double>(std::max<std::size_t>(lengths.size(), 1));
}

// Taking the larger of the two keeps the plain result itself within the allowance. With 100
// wanted, tolerance 0.25 and 60 plain quads, the share is 25 and the miss 40, so 40 is allowed.
// The miss is subtracted larger minus smaller because unsigned values would wrap.
std::uint64_t allowed_quads(std::uint64_t wanted, double tolerance, std::uint64_t plain_quads) {
    const std::uint64_t share = saturating_u64(static_cast<double>(wanted) * tolerance);
    const std::uint64_t miss = wanted > plain_quads ? wanted - plain_quads : plain_quads - wanted;
    return std::max(share, miss);
}

std::vector<std::uint8_t> sphere_flags(const Layout& layout) {
    const std::size_t n = layout.patches.size();
    // An index beyond the patches is folded into kNone, so the passes below treat it like a side
    // without a patch.
    const auto patch_of = [n](std::uint32_t p) { return p < n ? p : kNone; };
    std::vector<std::uint32_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0u);
    const auto root = [&parent](std::uint32_t p) {
        while (parent[p] != p) {
            parent[p] = parent[parent[p]];
            p = parent[p];
        }
        return p;
    };
    // Components must be fully joined before anything is counted, since the counts below are kept
    // at the final roots.
    for (const LayoutArc& arc : layout.arcs) {
        const std::uint32_t first = patch_of(arc.patches[0]), second = patch_of(arc.patches[1]);
        if (first == kNone || second == kNone) continue;
        const std::uint32_t a = root(first), b = root(second);
        if (a != b) parent[a] = b;
    }
    // Per component root: patches - arcs + nodes, and whether an arc opens it.
    std::vector<std::int64_t> count(n, 0);
    std::vector<std::uint8_t> open(n, 0);
    for (std::uint32_t p = 0; p < n; ++p) ++count[root(p)];
    std::vector<std::uint8_t> node_seen(layout.nodes.size(), 0);
    for (const LayoutArc& arc : layout.arcs) {
        const std::uint32_t first = patch_of(arc.patches[0]), second = patch_of(arc.patches[1]);
        if (first == kNone && second == kNone) continue;
        const std::uint32_t r = root(first != kNone ? first : second);
        --count[r];
        // node_seen spans all components, so a node adds one the first time an arc reaches it,
        // however many arcs meet there.
        for (const std::uint32_t node : arc.nodes) {
            if (node >= node_seen.size() || node_seen[node]) continue;
            node_seen[node] = 1;
            ++count[r];
        }
        if (first == kNone || second == kNone || arc.border) open[r] = 1;
    }
    std::vector<std::uint8_t> flags(n, 0);
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t r = root(p);
        // A cube has 6 patches, 12 arcs and 8 nodes: 6 - 12 + 8 = 2, so its patches are flagged. A
        // closed torus counts 0 and is not.
        flags[p] = !open[r] && count[r] == 2 ? 1 : 0;
    }
    return flags;
}

double deviation_cap(double plain_deviation, const QuantizeSwitches& switches) {
    if (!switches.deviation_cap) return kInfinity;
    const double cap = 1.5 * plain_deviation;
    // The floor wins below a plain deviation of 0.4: 0.1 gives a cap of 0.15 but a floor of 0.3.
    // At 1.0 the cap of 1.5 wins.
    const double floor = plain_deviation + 0.2;
    if (!switches.deviation_floor || std::isnan(floor)) return cap;
    return std::max(cap, floor);
}

// Weights 3 and 4 have norm 5, so a result may lie 2.5 above the plain lengths' own fold
// deviation. The 1e-9 is slack for rounding, and is all that remains when there are no folds.
double fold_allowance(std::span<const Fold> folds, std::span<const std::int64_t> plain_lengths,
                      const QuantizeSwitches& switches) {
    if (!switches.fold_guard) return kInfinity;
    if (folds.empty()) return 1e-9;
    double squares = 0.0;
    for (const Fold& f : folds) squares += f.weight * f.weight;
    return 0.5 * std::sqrt(squares) + integer_deviation(folds, plain_lengths) + 1e-9;
}

}  // namespace quorvel
