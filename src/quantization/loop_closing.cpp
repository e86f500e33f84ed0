#include "quantization/loop_closing.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <string>
#include <utility>

#include "base/clock.hpp"
#include "base/format.hpp"
#include "base/numeric.hpp"
#include "base/parallel.hpp"
#include "base/slow_log.hpp"
#include "quantization/experiment_files.hpp"
#include "quantization/lattice.hpp"
#include "quantization/lattice_check.hpp"
#include "quantization/length_projection.hpp"
#include "quantization/rings.hpp"
#include "quantization/strips.hpp"

namespace quorvel {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A list of reals as "[0.2, 0.5, 0.8]", each item with at least one decimal.
std::string real_list_text(std::span<const double> values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ", ";
        std::string item = number_text(values[i]);
        if (std::isfinite(values[i]) && item.find('.') == std::string::npos) item += ".0";
        text += item;
    }
    return text + "]";
}

// The shift form with its coefficients rounded, sign kept: a strip and its
// reverse get different keys, unlike the turn key.
TurnKey rounded_shift(const LengthForm& shift) {
    TurnKey key;
    key.terms.reserve(shift.size());
    for (const FormTerm& t : shift) key.terms.emplace_back(t.arc, round_to_i64(t.coefficient));
    return key;
}

double rectangle_area(const Layout& layout) {
    double area = 0.0;
    for (const Patch& p : layout.patches)
        if (p.kind == 1) area += p.side_lengths[0] * p.side_lengths[1];
    return area;
}

Vec3 turn_position(const Layout& layout, const Turn& turn) {
    if (turn.patch >= layout.patches.size()) return Vec3::Zero();
    const Patch& patch = layout.patches[turn.patch];
    if (patch.boundary.empty()) return Vec3::Zero();
    const std::uint32_t node = layout.arcs.at(patch.boundary.front() >> 1).nodes[0];
    return node < layout.nodes.size() ? layout.nodes[node].at : Vec3::Zero();
}

// What the slow quality and the extra draws read of loop closing.
struct LaterSearch {
    const LoopClosingInput& input;
    const ClosingJudge& judge;
    bool plain_sound = false;
    double best = kInfinity;      // first kept score after the way jobs, else the plain score
    std::uint64_t ways_run = 0;   // way candidates run
    std::uint64_t total = 0;      // of the progress texts
};

// Asks the ring search for three rounds from the best candidate so far and
// keeps those that pass the acceptance test, soundness included. Only posed
// with an engine that does not decline, over sound plain lengths that spiral.
void add_slow_rounds(const LaterSearch& later, std::vector<LengthCandidate>& kept) {
    const LoopClosingInput& input = later.input;
    const QuantizeRequest& request = *input.request;
    const QuantizeSwitches& sw = request.switches;
    const ClosingJudge& judge = later.judge;
    if (!request.slow) return;
    const SlowBudget& budget = *request.slow;
    const bool posed =
        later.plain_sound && later.best > 0.0 && budget.engine && !budget.engine->declines(later.best);
    if (!posed) {
        if (sw.debug_work)
            quantizer_debug_line(format("slow quality: not posed, the engine's lengths spiral {:.4}, sound {}\n",
                                        later.best, later.plain_sound));
        return;
    }

    const Stopwatch clock;
    const double cpu = process_cpu_seconds();
    const PlainLengths start = kept.empty() ? *input.plain : kept.front().lengths;
    const std::array<RingRound, 3> rounds =
        solve_rings(*input.layout, input.targets, start, judge.wanted, judge.deviation_cap, judge.allowed,
                    budget, request.merge_singularities, sw.debug_tubes);
    const std::string key = call_key(*input.layout);
    std::uint64_t n_kept = 0;
    for (std::size_t r = 0; r < rounds.size(); ++r) {
        const RingRound& round = rounds[r];
        const std::uint64_t quads = count_quads(input.layout->patches, round.lengths);
        const double score = score_lengths(*input.layout, round.lengths);
        write_slow_log(format("round {} {}: spirals {:.5} (engine {:.5}, plain {:.5}), {} rings closed, same as start {}",
                              key, r, score, later.best, judge.plain_score, round.closed,
                              round.lengths == start.lengths));
        const JudgedLengths judged{.lengths = round.lengths, .scale = start.scale, .quads = quads, .score = score};
        if (judge_closing_result(judge, judged, true, kept) != ClosingVerdict::Kept) continue;
        ++n_kept;
        kept.push_back({.score = score,
                        .lengths = {round.lengths, start.scale, quads, round.lower},
                        .held = std::max<std::uint64_t>(round.closed, 1),
                        .from_selector = true});
    }
    sort_candidates(kept);
    const bool selector_first = !kept.empty() && kept.front().from_selector;
    const double first_score = kept.empty() ? judge.plain_score : kept.front().score.value_or(kInfinity);
    const double seconds = clock.elapsed().total_seconds();
    const double cpu_seconds = process_cpu_seconds() - cpu;
    write_slow_log(format("piece {}: {} kept, first {} at {:.5}, {:.1} s, cpu {:.1} s", key, n_kept,
                          selector_first ? "selector" : "engine", first_score, seconds, cpu_seconds));
    if (sw.debug_work)
        quantizer_debug_line(format("slow quality: {} rounds by {}, {} lengths kept, {:.1} s, cpu {:.1} s; the first is {}\n",
                                    rounds.size(), budget.engine->name(), n_kept, seconds, cpu_seconds,
                                    selector_first ? "the selector's" : "the engine's"));
}

// Runs the affordable draws in chunks of the pool's width and keeps those
// that pass the acceptance test, soundness included. Only an Error of the
// progress ends it.
Status add_extra_draws(const LaterSearch& later, std::uint64_t draws, QuantizedLengths& header,
                       std::vector<LengthCandidate>& kept, QuantizationProgress& progress) {
    const LoopClosingInput& input = later.input;
    const QuantizeRequest& request = *input.request;
    const ClosingJudge& judge = later.judge;
    const std::uint64_t affordable =
        affordable_draws(request.closing_work, input.quantizer->closing_budget, header.scanned);
    const bool worth = later.plain_sound && later.best > 0.0;
    if (worth && draws > affordable) header.ran_out = true;
    const std::uint64_t n = std::min(draws, affordable);
    if (!worth || n == 0) return {};

    const Stopwatch clock;
    std::optional<double> first_deviation;
    if (!kept.empty())
        first_deviation =
            mean_deviation(kept.front().lengths.lengths, input.targets, kept.front().lengths.scale);
    const double cap = draw_cap(judge.deviation_cap, first_deviation);
    std::uint64_t n_kept = 0;
    const std::uint64_t width = pool_thread_count();
    for (std::uint64_t first = 1; first <= n; first += width) {
        if (Status s = progress.stage(
                format("quantization {}/{}", saturating_add(later.ways_run, first + 1), later.total));
            !s)
            return s;
        const std::uint64_t count = std::min(width, n - first + 1);
        // Each draw is a whole quantization whose own way jobs go to this
        // pool; isolation keeps a waiting draw from taking up another one.
        std::vector<std::optional<DrawResult>> chunk =
            isolated_parallel_map(count, [&](std::size_t i) {
                return run_extra_draw(*input.quantizer, *input.layout, request, input.plain->lower,
                                      first + i);
            });
        for (std::optional<DrawResult>& draw : chunk) {
            if (!draw) continue;
            if (mean_deviation(draw->lengths, input.targets, draw->scale) > cap) continue;
            const double score = score_lengths(*input.layout, draw->lengths);
            const JudgedLengths judged{
                .lengths = draw->lengths, .scale = draw->scale, .quads = draw->quads, .score = score};
            if (judge_closing_result(judge, judged, true, kept) != ClosingVerdict::Kept) continue;
            ++n_kept;
            kept.push_back({.score = score,
                            .lengths = {std::move(draw->lengths), draw->scale, draw->quads,
                                        std::move(draw->lower)},
                            .held = draw->held});
        }
    }

    // A draw comes first when sorting puts one ahead of what led before.
    std::optional<std::vector<std::int64_t>> leader;
    if (!kept.empty()) leader = kept.front().lengths.lengths;
    sort_candidates(kept);
    const bool draw_first = leader && kept.front().lengths.lengths != *leader;
    const double first_score = kept.empty() ? judge.plain_score : kept.front().score.value_or(kInfinity);
    write_slow_log(format("draws {}: {} kept, first {} at {:.5} (engine {:.5}), {:.1} s",
                          call_key(*input.layout), n_kept, draw_first ? "draw" : "engine",
                          first_score, later.best, clock.elapsed().total_seconds()));
    return {};
}

}  // namespace

QuantizeRequest draw_request(const QuantizeRequest& request, std::uint64_t d) {
    QuantizeRequest copy = request;
    copy.switches.jitter_seed += d;  // wraps
    copy.switches.extra_draws = 0;
    copy.switches.export_turns.reset();
    copy.slow.reset();
    return copy;
}

std::optional<DrawResult> run_extra_draw(const Quantizer& quantizer, const Layout& layout,
                                         const QuantizeRequest& request,
                                         std::span<const std::int64_t> plain_lower, std::uint64_t d) {
    Result<QuantizedLengths> drawn = quantizer.quantize(layout, draw_request(request, d));
    if (!drawn || drawn->turns_held == 0) return std::nullopt;
    return DrawResult{.lengths = {drawn->lengths.begin(), drawn->lengths.end()},
                      .scale = drawn->scale,
                      .quads = drawn->quads,
                      .lower = {plain_lower.begin(), plain_lower.end()},
                      .held = drawn->turns_held};
}

std::uint64_t affordable_draws(std::optional<std::uint64_t> closing_work, std::uint64_t closing_budget,
                               std::uint64_t used) {
    const std::uint64_t total = closing_work ? std::min(*closing_work, closing_budget) : closing_budget;
    return (total > used ? total - used : 0) / std::max<std::uint64_t>(used, 1);
}

double draw_cap(double deviation_cap, std::optional<double> first_kept_deviation) {
    return first_kept_deviation ? std::fmin(deviation_cap, *first_kept_deviation) : deviation_cap;
}

void sort_candidates(std::vector<LengthCandidate>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const LengthCandidate& a, const LengthCandidate& b) {
                         if (!a.score || !b.score) return !a.score && b.score.has_value();
                         return *a.score < *b.score;
                     });
}

double mean_deviation(std::span<const std::int64_t> lengths, std::span<const double> targets,
                      double scale) {
    double sum = 0.0;
    const std::size_t n = std::min(lengths.size(), targets.size());
    for (std::size_t i = 0; i < n; ++i)
        sum += std::abs(static_cast<double>(lengths[i]) - targets[i] * scale);
    return sum / static_cast<double>(std::max<std::size_t>(lengths.size(), 1));
}

std::uint64_t allowed_quads(std::uint64_t wanted, double tolerance, std::uint64_t plain_quads) {
    const std::uint64_t share = saturating_u64(static_cast<double>(wanted) * tolerance);
    const std::uint64_t miss = wanted > plain_quads ? wanted - plain_quads : plain_quads - wanted;
    return std::max(share, miss);
}

std::vector<std::uint8_t> sphere_flags(const Layout& layout) {
    const std::size_t n = layout.patches.size();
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
        flags[p] = !open[r] && count[r] == 2 ? 1 : 0;
    }
    return flags;
}

double deviation_cap(double plain_deviation, const QuantizeSwitches& switches) {
    if (!switches.deviation_cap) return kInfinity;
    const double cap = 1.5 * plain_deviation;
    const double floor = plain_deviation + 0.2;
    if (!switches.deviation_floor || std::isnan(floor)) return cap;
    return std::max(cap, floor);
}

double fold_allowance(std::span<const Fold> folds, std::span<const std::int64_t> plain_lengths,
                      const QuantizeSwitches& switches) {
    if (!switches.fold_guard) return kInfinity;
    if (folds.empty()) return 1e-9;
    double squares = 0.0;
    for (const Fold& f : folds) squares += f.weight * f.weight;
    return 0.5 * std::sqrt(squares) + integer_deviation(folds, plain_lengths) + 1e-9;
}

bool lattice_checks_clean(const Layout& layout, std::span<const std::int64_t> lengths,
                          bool merge_singularities) {
    const LatticeCheck check = check_lattice(build_lattice(layout, lengths), layout, merge_singularities);
    return check.reopen.empty() && check.unexplained == 0;
}

ClosingVerdict judge_closing_result(const ClosingJudge& judge, const JudgedLengths& result,
                                    bool check_soundness, std::span<const LengthCandidate> kept) {
    // Written as negations so that a NaN fails every comparison.
    if (!(result.score < judge.plain_score - 1e-9)) return ClosingVerdict::NotBetter;
    if (check_soundness &&
        !(sides_balanced(*judge.graph, result.lengths) &&
          lattice_checks_clean(*judge.layout, result.lengths, judge.merge_singularities)))
        return ClosingVerdict::Unsound;
    const std::uint64_t miss =
        result.quads > judge.wanted ? result.quads - judge.wanted : judge.wanted - result.quads;
    if (miss > judge.allowed) return ClosingVerdict::QuadsOff;
    if (!(mean_deviation(result.lengths, judge.targets, result.scale) <= judge.deviation_cap))
        return ClosingVerdict::TooDeviated;
    if (!(integer_deviation(judge.folds, result.lengths) <= judge.fold_allowance))
        return ClosingVerdict::OffFolds;
    for (const LengthCandidate& c : kept)
        if (std::ranges::equal(c.lengths.lengths, result.lengths)) return ClosingVerdict::AlreadyKept;
    return ClosingVerdict::Kept;
}

std::vector<WayTurns> search_turns(const Layout& layout, std::span<const double> map_lengths,
                                   const QuantizeSwitches& switches, std::uint64_t& most_found) {
    const double root_area = std::max(1.0, std::sqrt(rectangle_area(layout)));
    std::vector<std::uint64_t> asked;
    for (std::uint64_t k = 0; k < search_ways().size(); ++k)
        if (!switches.close_ways || std::ranges::find(*switches.close_ways, k) != switches.close_ways->end())
            asked.push_back(k);
    // The walks of the ways are independent: walk them side by side, then
    // judge their strips way by way, in order.
    struct Walked {
        std::vector<Strip> strips;
        double seconds = 0.0;
    };
    std::vector<Walked> walked = isolated_parallel_map(asked.size(), [&](std::size_t i) {
        const Stopwatch clock;
        const Way& way = search_ways()[asked[i]];
        Walked w;
        w.strips = walk_strips(layout, map_lengths, scaled_offset_stations(way.offsets),
                               way.longest * root_area, false, false);
        w.seconds = clock.elapsed().total_seconds();
        return w;
    });

    std::vector<WayTurns> ways;
    std::vector<std::vector<TurnKey>> signatures;  // of the ways kept: their held turns' shifts
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const std::uint64_t k = asked[i];
        const Stopwatch clock;
        const Way& way = search_ways()[k];
        const double limit = way.longest * root_area;
        std::vector<Strip>& strips = walked[i].strips;
        WayTurns turns{.offsets = way.offsets, .way = k, .most_lean = way.most_lean, .longest = way.longest};
        TurnKeySet shifts_met;  // rounded shifts, sign kept
        TurnKeySet keys_held;   // turn keys
        std::vector<TurnKey> signature;
        for (Strip& strip : strips) {
            const double shift = form_value(strip.shift, map_lengths);
            const bool too_long = strip.around > limit;
            const bool leans = std::abs(shift) > strip.around * way.most_lean;
            if (switches.debug_turns) {
                const Vec3 at = turn_position(layout, strip);
                quantizer_debug_line(format("turn: round {:7.1} shift {:+7.2} lean {:.3} at ({:+.3}, {:+.3}, {:+.3}){}\n",
                                  strip.around, shift, std::abs(shift) / strip.around, at.x(), at.y(),
                                  at.z(), too_long ? " too long" : leans ? " leans too much" : ""));
            }
            if (too_long || leans) continue;
            TurnKey key = rounded_shift(strip.shift);
            if (shifts_met.contains(key)) continue;
            shifts_met.insert(key);
            strip.conditions.clear();  // a turn is a strip without conditions
            if (std::abs(shift) > 0.05 && keys_held.insert(turn_key(strip.shift)).second) {
                turns.held.push_back(strip);
                signature.push_back(std::move(key));
            }
            turns.found.push_back(std::move(strip));
        }
        if (switches.debug_tubes)
            quantizer_debug_line(format("turns from {} leaning up to {}, {} long: {} found, {} held, {:.1} s\n",
                              real_list_text(way.offsets), way.most_lean, way.longest,
                              turns.found.size(), turns.held.size(),
                              walked[i].seconds + clock.elapsed().total_seconds()));
        if (turns.held.empty()) continue;
        // Ways that would hold the same turns would search the same problem.
        if (std::ranges::find(signatures, signature) != signatures.end()) continue;
        signatures.push_back(std::move(signature));
        most_found = std::max<std::uint64_t>(most_found, turns.found.size());
        ways.push_back(std::move(turns));
    }
    return ways;
}

std::vector<LengthCandidate> keep_best(std::vector<LengthCandidate> kept, LengthCandidate plain) {
    if (kept.size() > 3) kept.resize(3);
    kept.push_back(std::move(plain));
    return kept;
}

Result<std::vector<LengthCandidate>> close_loops(const LoopClosingInput& input,
                                                 QuantizedLengths& header,
                                                 QuantizationProgress& progress) {
    const Layout& layout = *input.layout;
    const QuantizeRequest& request = *input.request;
    const QuantizeSwitches& sw = request.switches;
    const PlainLengths& plain = *input.plain;

    const std::uint64_t wanted = request.quads.value_or(plain.quads);
    const double plain_deviation = mean_deviation(plain.lengths, input.targets, plain.scale);
    if (sw.debug_tubes) {
        quantizer_debug_line(format("plain lengths: deviation {:.3}\n", plain_deviation));
        quantizer_debug_line(format("plain lengths: {} folds crossed, off them by {:.2}\n", input.folds.size(),
                          integer_deviation(input.folds, plain.lengths)));
    }
    const ClosingJudge judge{.layout = &layout,
                             .graph = input.graph,
                             .targets = input.targets,
                             .folds = input.folds,
                             .merge_singularities = request.merge_singularities,
                             .plain_score = score_lengths(layout, plain.lengths),
                             .wanted = wanted,
                             .allowed = allowed_quads(wanted, request.tolerance, plain.quads),
                             .deviation_cap = deviation_cap(plain_deviation, sw),
                             .fold_allowance = fold_allowance(input.folds, plain.lengths, sw)};
    const bool plain_sound = std::isfinite(judge.plain_score) &&
                             lattice_checks_clean(layout, plain.lengths, request.merge_singularities);
    std::vector<double> weights(input.targets.size());
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = 1.0 / (input.targets[i] + 1.0);
    std::optional<LengthProjector> projector;
    if (plain_sound)
        projector = build_balance_projector(layout.patches, input.targets, weights, sw.active_set_floor);

    std::vector<WayTurns> ways;
    if (projector) ways = search_turns(layout, input.map_lengths, sw, header.most_found);

    // Each way job may scan an equal share of what the closing work leaves.
    Quantizer way_quantizer = *input.quantizer;
    if (request.closing_work) {
        const std::uint64_t left =
            *request.closing_work > header.scanned ? *request.closing_work - header.scanned : 0;
        const std::uint64_t share = left / std::max<std::uint64_t>(ways.size(), 1);
        if (!ways.empty() && left < ways.size()) {
            header.ran_out = true;
            ways.clear();
        }
        way_quantizer.scan_budget = std::min(way_quantizer.scan_budget, share);
    }

    const std::uint64_t draws = sw.extra_draws.value_or(12);
    const std::uint64_t total = saturating_add(saturating_add(ways.size(), draws), 1);
    if (Status s = progress.stage(format("quantization 1/{}", total)); !s) return s.error();

    std::vector<WayOutcome> outcomes;
    outcomes.reserve(ways.size());
    if (!ways.empty()) {
        const WayJobContext context{.quantizer = &way_quantizer,
                                    .layout = &layout,
                                    .move_graph = input.graph,
                                    .folds = input.fold_lists,
                                    .targets = input.targets,
                                    .request = &request,
                                    .wanted = judge.wanted,
                                    .allowed = judge.allowed,
                                    .deviation_cap = judge.deviation_cap,
                                    .projector = &*projector,
                                    .sphere_flags = input.sphere_flags};
        // One chunk of the pool's width at a time; each chunk is isolated so
        // that a thread waiting for it never takes up an unrelated job.
        const std::size_t width = pool_thread_count();
        for (std::size_t start = 0; start < ways.size(); start += width) {
            if (start > 0)
                if (Status s = progress.stage(format("quantization {}/{}", 1 + start, total)); !s)
                    return s.error();
            const std::size_t count = std::min(width, ways.size() - start);
            std::vector<WayOutcome> chunk = isolated_parallel_map(
                count, [&](std::size_t i) { return quantize_way(context, ways[start + i]); });
            for (WayOutcome& o : chunk) outcomes.push_back(std::move(o));
        }
    }

    std::vector<LengthCandidate> kept;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        WayOutcome& outcome = outcomes[i];
        const WayTurns& way = ways[i];
        header.moves = saturating_add(header.moves, outcome.moves);
        header.scanned = saturating_add(header.scanned, outcome.scanned);
        header.ran_out = header.ran_out || outcome.ran_out;
        for (std::size_t r = 0; r < outcome.candidates.size(); ++r) {
            WayCandidate& c = outcome.candidates[r];
            if (sw.debug_tubes)
                quantizer_debug_line(format(
                    "closing from {} leaning up to {}, {} long, round {}: spirals {:.3} deviation {:.3} "
                    "quads {} off folds {:.2} (plain {:.3})\n",
                    real_list_text(way.offsets), way.most_lean, way.longest, r, c.score,
                    mean_deviation(c.lengths, input.targets, c.scale), c.quads,
                    integer_deviation(input.folds, c.lengths), judge.plain_score));
            const JudgedLengths judged{.lengths = c.lengths, .scale = c.scale, .quads = c.quads, .score = c.score};
            if (judge_closing_result(judge, judged, false, kept) != ClosingVerdict::Kept) continue;
            kept.push_back({.score = c.score,
                            .way = way.way,
                            .round = r,
                            .lengths = {std::move(c.lengths), c.scale, c.quads, std::move(c.lower)},
                            .held = c.held,
                            .with_room = c.with_room});
        }
    }
    sort_candidates(kept);

    const LaterSearch later{.input = input,
                            .judge = judge,
                            .plain_sound = plain_sound,
                            .best = kept.empty() ? judge.plain_score : kept.front().score.value_or(kInfinity),
                            .ways_run = ways.size(),
                            .total = total};
    add_slow_rounds(later, kept);
    if (Status s = add_extra_draws(later, draws, header, kept, progress); !s) return s.error();

    return keep_best(std::move(kept), {.score = judge.plain_score, .lengths = plain});
}

}  // namespace quorvel
