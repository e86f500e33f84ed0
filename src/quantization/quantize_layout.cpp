// The quantization driver: request checks, jittered targets, the plain
// search, the candidate list and the chosen lengths with their summary.
#include <cmath>
#include <limits>
#include <utility>

#include "base/clock.hpp"
#include "base/flat_hash_map.hpp"
#include "base/format.hpp"
#include "quantization/call_export.hpp"
#include "quantization/experiment_files.hpp"
#include "quantization/loop_closing.hpp"
#include "quantization/plain_search.hpp"
#include "quantization/quantizer.hpp"

namespace quorvel {

// With jitter 0.01 the factor lies in [0.995, 1.005), so a map length of 4 at u = 0 becomes 3.98.
// A jitter of 0 returns the map lengths unchanged.
std::vector<double> jittered_targets(const Layout& layout, std::uint64_t seed, double jitter) {
    // The product wraps, which is harmless for a seed. Neighbouring seeds start 1000003 apart, so
    // their number ranges overlap only in a layout with more than 1000003 arcs.
    const std::uint64_t s = seed * 1000003u + 0x9e3779b97f4a7c15ULL;
    std::vector<double> targets(layout.arcs.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // The shift leaves 53 bits, which a double holds exactly, so u can reach 0 but not 1.
        const double u = static_cast<double>(mix_bits(s + i) >> 11) * 0x1.0p-53;
        targets[i] = ((u - 0.5) * jitter + 1.0) * layout.arcs[i].length;
    }
    return targets;
}

Result<QuantizedLengths> Quantizer::quantize(const Layout& layout,
                                             const QuantizeRequest& request) const {
    QuantizationProgress quiet;
    return quantize_layout(layout, request, quiet);
}

// One running record, `header`, gathers the work of the plain search and of loop closing, and
// every summary starts from a copy of it. The order of `candidates` carries meaning: the front is
// the chosen result and the rest become alternatives. Errors return before any summary is built.
Result<QuantizedLengths> Quantizer::quantize_layout(const Layout& layout,
                                                    const QuantizeRequest& request,
                                                    QuantizationProgress& progress) const {
    // One patch of kind 0 refuses the whole layout, before any graph or target is built from it.
    for (const Patch& patch : layout.patches)
        if (patch.kind == 0) return Error::invalid_mesh("the T-mesh is not a partition into rectangles");
    // A request without a quad target passes, but a target of 0 would make the summary divide by
    // zero. NaN and infinite tolerances fail the finiteness test; 0 is accepted.
    if ((request.quads && *request.quads == 0) || !std::isfinite(request.tolerance) ||
        request.tolerance < 0.0)
        return Error::invalid_parameters("quantization needs a positive number of quads and tolerance");
    const QuantizeSwitches& sw = request.switches;
    const double cpu0 = process_cpu_seconds();

    const MoveGraph graph = build_move_graph(layout_arc_junctions(layout));
    const std::vector<Fold> folds = collect_folds(layout);
    std::vector<std::vector<FoldTerm>> fold_lists(layout.arcs.size());
    // Regrouped by arc, because the plain search takes its folds per arc while loop closing wants
    // the flat list as well.
    for (const Fold& f : folds) fold_lists[f.arc].push_back({f.t, f.weight});
    // The unjittered lengths are kept beside the targets: the searches aim at the jittered ones,
    // but the summary measures deviations from these.
    std::vector<double> map_lengths(layout.arcs.size());
    for (std::size_t i = 0; i < map_lengths.size(); ++i) map_lengths[i] = layout.arcs[i].length;
    const std::vector<double> targets = jittered_targets(layout, sw.jitter_seed, jitter);
    const std::vector<std::uint8_t> spheres = sphere_flags(layout);

    QuantizedLengths header;
    header.arcs = layout.arcs.size();
    // Has to start true, since the plain search only ever clears it.
    header.sound = true;

    const Stopwatch plain_clock;
    const PlainLengths plain =
        plain_search(*this, layout, graph, fold_lists, targets, request, header);
    if (sw.debug_tubes)
        quantizer_debug_line(format("plain search {:.1} s, {} arcs, {} patches\n",
                          plain_clock.elapsed().total_seconds(), layout.arcs.size(),
                          layout.patches.size()));
    // A stopped plain search still hands back lengths, so the flag is asked here before they can
    // be taken for a finished result.
    if (request.stop_asked()) return Error::stopped();

    std::vector<LengthCandidate> candidates;
    if (auto imposed = read_call_lengths(sw, layout)) {
        // Imposed lengths are chosen whatever their score; the plain ones follow.
        PlainLengths lengths{.lengths = std::move(imposed->lengths),
                             .scale = imposed->scale.value_or(plain.scale),
                             .quads = 0,
                             .lower = plain.lower};
        // The imposed lengths come without a count, so the 0 set above is replaced before the
        // candidate is stored.
        lengths.quads = count_quads(layout.patches, lengths.lengths);
        const double score = score_lengths(layout, lengths.lengths);
        // The score is taken before the lengths are moved into the candidate. `held = 1` makes the
        // summary report one turn held.
        candidates.push_back({.score = score, .lengths = std::move(lengths), .held = 1});
        candidates.push_back({.score = score_lengths(layout, plain.lengths), .lengths = plain});
    } else if (!request.close_loops) {
        candidates.push_back({.lengths = plain});
    } else {
        // The views and pointers handed over refer to locals of this function, which outlive the
        // call.
        auto closed = close_loops({.quantizer = this,
                                   .layout = &layout,
                                   .graph = &graph,
                                   .fold_lists = fold_lists,
                                   .folds = folds,
                                   .map_lengths = map_lengths,
                                   .targets = targets,
                                   .request = &request,
                                   .sphere_flags = spheres,
                                   .plain = &plain},
                                  header, progress);
        if (!closed) return closed.error();
        candidates = std::move(*closed);
    }

    // The moves and scans printed are those of this run, while the spared counts are totals of the
    // process so far.
    if (sw.debug_work) {
        SparedWork& spared = spared_work();
        const std::string so_far = format(
            "spared so far: {} quad meshes built, {} aimed walks judged, {} turns aimed at; {} "
            "strips held never closed",
            spared.quad_meshes_built.load(), spared.aimed_walks_judged.load(),
            spared.turns_aimed_at.load(), spared.strips_held_never_closed.load());
        quantizer_debug_line(format("quantization work: {} moves, {} states scanned, cpu {:.2} s; {}\n",
                          header.moves, header.scanned, process_cpu_seconds() - cpu0, so_far));
    }
    // Relies on the candidate order: front is exported as chosen, back as plain. With a single
    // candidate both are the same lengths.
    if (sw.export_turns && !candidates.empty())
        export_call(*sw.export_turns, CallExport{.layout = layout,
                                                 .request = request,
                                                 .chosen = candidates.front(),
                                                 .plain = candidates.back(),
                                                 .targets = targets,
                                                 .map_lengths = map_lengths,
                                                 .folds = folds});
    if (sw.debug_corridors) {
        const LengthCandidate& c = candidates.front();
        quantizer_debug_line(format("corridors kept: {} of {} turns held in their corridor, spirals {:.4}\n",
                          c.with_room, c.held,
                          c.score.value_or(std::numeric_limits<double>::quiet_NaN())));
    }

    // Copying the header for each candidate keeps one candidate's score and turn counts out of the
    // next summary. The work counts are the same in all of them.
    const auto summary = [&](const LengthCandidate& c) {
        QuantizedLengths h = header;
        h.score = c.score;
        h.turns_held = c.held;
        h.turns_with_room = c.with_room;
        h.from_selector = c.from_selector;
        return summarize_quantization(layout, graph, map_lengths, request, c.lengths.scale,
                                      c.lengths.lengths, c.lengths.quads, c.lengths.lower, h);
    };
    // Summaries are made last, when the header has received all the work of the searches.
    QuantizedLengths result = summary(candidates.front());
    for (std::size_t i = 1; i < candidates.size(); ++i)
        result.alternatives.push_back(summary(candidates[i]));
    return result;
}

}  // namespace quorvel
