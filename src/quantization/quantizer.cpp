/*
 * Measures whole arc lengths against a layout and condenses the measures into the record a caller
 * receives. Most measures read a patch as a boundary of arc directions with a side number for each
 * entry, and opposite sides meet as neighbouring junction codes, which the balance test depends
 * on. The spiral score and the summary each build a lattice from the lengths, so they cost far
 * more than the sums. Shared state is limited to a constant table of search variants and a set of
 * process-wide counters.
 */
#include "quantization/quantizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/numeric.hpp"
#include "mesh/poly_mesh.hpp"
#include "metrics/quad_scores.hpp"
#include "quantization/lattice.hpp"
#include "quantization/lattice_check.hpp"
#include "quantization/patch_frames.hpp"

namespace quorvel {

std::unique_ptr<Quantizer> make_quantizer() { return std::make_unique<Quantizer>(); }

const std::array<Way, 8>& search_ways() {
    static const std::array<Way, 8> ways = [] {
        std::array<Way, 8> w;
        for (std::size_t k = 0; k < 8; ++k) {
            w[k].offsets = (k & 1) ? std::vector<double>{0.2, 0.5, 0.8} : std::vector<double>{0.5};
            w[k].most_lean = (k & 2) ? 0.12 : 0.05;
            w[k].longest = (k & 4) ? 6.0 : 2.0;
        }
        return w;
    }();
    return ways;
}

namespace {

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    // Dividing first finds the overflow before it happens, and the test for 0 keeps the division
    // defined.
    if (a != 0 && b > ~std::uint64_t{0} / a) return ~std::uint64_t{0};
    return a * b;
}

}  // namespace

void quantizer_debug_line(std::string_view line) {
    // Writes exactly the bytes of the view, so no terminating zero is needed and the caller
    // supplies the newline.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Side 0 with lengths 2 and 3 and side 1 with length 4 give 5 x 4 = 20 quads. Sides 2 and 3 are
// not read, so the result describes a real grid only when opposite sides balance.
std::uint64_t count_quads(std::span<const Patch> patches, std::span<const std::int64_t> lengths) {
    std::uint64_t total = 0;
    for (const Patch& patch : patches) {
        const auto sides = patch_sides(patch);
        if (!sides) continue;
        std::uint64_t sum[2] = {0, 0};
        const std::size_t n = std::min(patch.boundary.size(), sides->size());
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t s = (*sides)[i];
            if (s > 1) continue;
            // A boundary entry holds the arc in its upper bits and the direction in bit 0.
            const std::int64_t len = at(lengths, patch.boundary[i] >> 1);
            sum[s] = saturating_add(sum[s], len > 0 ? static_cast<std::uint64_t>(len) : 0);
        }
        total = saturating_add(total, saturating_mul(sum[0], sum[1]));
    }
    return total;
}

ArcJunctions layout_arc_junctions(const Layout& layout) {
    // Opposite sides get neighbouring codes: 0 and 2 become 0 and 1, 1 and 3 become 2 and 3.
    // `sides_balanced` pairs junctions that way, so this table and its step of two must change
    // together. Side 2 of patch 3 is junction 4 x 3 + 1 = 13.
    static constexpr std::uint32_t kCode[4] = {0, 2, 1, 3};
    ArcJunctions table(layout.arcs.size());
    for (std::size_t p = 0; p < layout.patches.size(); ++p) {
        const Patch& patch = layout.patches[p];
        const auto sides = patch_sides(patch);
        if (!sides) continue;
        const std::size_t n = std::min(patch.boundary.size(), sides->size());
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t e = patch.boundary[i];
            at(table, e >> 1)[e & 1] = static_cast<std::uint32_t>(4 * p + kCode[(*sides)[i] & 3]);
        }
    }
    return table;
}

bool sides_balanced(const MoveGraph& graph, std::span<const std::int64_t> lengths) {
    const auto sum = [&](const std::vector<ArcDirection>& members) {
        std::uint64_t s = 0;  // wrapping: only equality is asked
        for (const ArcDirection& m : members) s += static_cast<std::uint64_t>(at(lengths, m.arc));
        return s;
    };
    // Compares each even junction with the odd one after it, which are opposite sides of one
    // patch. An empty graph counts as balanced.
    for (std::size_t j = 0; j + 1 < graph.junction_members.size(); j += 2)
        if (sum(graph.junction_members[j]) != sum(graph.junction_members[j + 1])) return false;
    return true;
}

double score_lengths(const Layout& layout, std::span<const std::int64_t> lengths) {
    constexpr double kUnusable = std::numeric_limits<double>::infinity();
    const Lattice lattice = build_lattice(layout, lengths);
    if (!lattice.sound) return kUnusable;
    PolyMesh mesh;
    // All points sit at the origin, so the score can only reflect how the quads share points, not
    // any geometry.
    mesh.positions.assign(lattice.points.size(), Vec3::Zero());
    mesh.faces.reserve(lattice.quads.size());
    for (const LatticeQuad& q : lattice.quads) mesh.faces.push_back({q[0], q[1], q[2], q[3]});
    const QuadConnectivity connectivity = quad_mesh_connectivity(mesh);
    if (connectivity.doubled_sides > 0) return kUnusable;
    for (const EdgeUse& e : connectivity.edge_list)
        if (e.count > 2) return kUnusable;
    return quad_mesh_quality(connectivity, mesh);
}

// A fold at t = 0.25 on an arc of length 5 lands at 1.25, which is 0.25 from a whole position;
// with weight 0.5 it adds 0.125. Folds that land on whole positions add nothing.
double integer_deviation(std::span<const Fold> folds, std::span<const std::int64_t> lengths) {
    double sum = -0.0;
    for (const Fold& f : folds) {
        const double x = static_cast<double>(at(lengths, f.arc)) * f.t;
        sum += std::abs(x - std::round(x)) * f.weight;
    }
    return sum;
}

std::vector<Fold> collect_folds(const Layout& layout) {
    std::vector<Fold> folds;
    for (std::size_t a = 0; a < layout.arcs.size(); ++a) {
        const LayoutArc& arc = layout.arcs[a];
        const double start = arc.span[0];
        const double end = arc.span[1];
        const double extent = end - start;
        // Skips arcs without extent, which would divide by zero below. A NaN extent gets past this
        // test but yields no folds, because the strict comparisons with its ends fail.
        if (!(extent > 0.0) && !std::isnan(extent)) continue;
        for (const SharpTurn& turn : at(layout.walls, arc.trace).sharp_turns) {
            if (!(turn.at > start && turn.at < end)) continue;
            // An angle of 50 weighs 0.5 and 70 or more weighs 1. At 30 or less the weight is 0,
            // yet the fold is still listed.
            folds.push_back({a, (turn.at - start) / extent,
                             std::clamp((turn.angle - 30.0) / 40.0, 0.0, 1.0)});
        }
    }
    return folds;
}

// Recomputes balance, soundness and deviations from the lengths themselves, but takes `quads` and
// the work counts as given. `alternatives` stays empty for the caller to fill.
QuantizedLengths summarize_quantization(const Layout& layout, const MoveGraph& graph,
                                        std::span<const double> map_lengths,
                                        const QuantizeRequest& request, double scale,
                                        std::span<const std::int64_t> lengths, std::uint64_t quads,
                                        std::span<const std::int64_t> lower,
                                        const QuantizedLengths& header) {
    QuantizedLengths out;
    if (request.quads) {
        const double target = static_cast<double>(*request.quads);
        out.quad_error = std::abs(static_cast<double>(quads) - target) / target;
    }
    out.quads = quads;
    out.scale = scale;
    out.sides_equal = sides_balanced(graph, lengths);

    const Lattice lattice = build_lattice(layout, lengths);
    const LatticeCheck check = check_lattice(lattice, layout, request.merge_singularities);
    // Lengths beyond u32 would reach meshing as other lengths than the ones checked.
    const bool all_fit = std::all_of(lengths.begin(), lengths.end(), fits_u32);
    // The header can only take soundness away: a run marked unsound stays so even if this lattice
    // passes.
    out.sound = header.sound && all_fit && lattice_is_sound(lattice, layout, check);

    out.zero_arcs = static_cast<std::uint64_t>(std::count(lengths.begin(), lengths.end(), 0));
    for (std::size_t i = 0; i < std::min(lower.size(), lengths.size()); ++i)
        if (lower[i] > 0 && lengths[i] == lower[i]) ++out.arcs_at_lower;

    const std::size_t n = std::min(lengths.size(), map_lengths.size());
    double sum = 0.0;
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = std::abs(static_cast<double>(lengths[i]) - map_lengths[i] * scale);
        sum += d;
        if (d > largest) largest = d;
    }
    // Divides by at least 1, so an empty layout gives 0 and not NaN.
    out.mean_deviation = sum / static_cast<double>(std::max<std::size_t>(lengths.size(), 1));
    out.largest_deviation = largest;

    out.lengths.reserve(lengths.size());
    // The cast wraps: 2^32 + 3 would arrive as 3. Such lengths have already cleared `sound` above.
    for (const std::int64_t l : lengths) out.lengths.push_back(static_cast<std::uint32_t>(l));
    // Needs `out.lengths` filled first, as the grid sizes are read from the narrowed lengths.
    for (const auto& [w, h] : patch_grid_sizes(out.lengths, layout))
        if (w == 0 || h == 0) ++out.flat_patches;

    out.score = header.score;
    out.arcs = header.arcs;
    out.moves = header.moves;
    out.scanned = header.scanned;
    out.most_found = header.most_found;
    out.turns_held = header.turns_held;
    out.turns_with_room = header.turns_with_room;
    out.ran_out = header.ran_out;
    out.from_selector = header.from_selector;
    return out;
}

SparedWork& spared_work() {
    // Process-wide on purpose: jobs of every concurrent quantization add to it.
    static SparedWork work;
    return work;
}

}  // namespace quorvel
