#include "quantization/loop_closing.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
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

// What one call's loop closing judges its results against, from its
// targets and plain lengths.
struct ClosingSetup {
    ClosingJudge judge;
    bool plain_sound = false;
    std::optional<LengthProjector> projector;  // only over sound plain lengths
};

ClosingSetup closing_setup(const LoopClosingInput& input, std::span<const double> targets,
                           const QuantizeRequest& request, const PlainLengths& plain) {
    const Layout& layout = *input.layout;
    const QuantizeSwitches& sw = request.switches;
    const std::uint64_t wanted = request.quads.value_or(plain.quads);
    const double plain_deviation = mean_deviation(plain.lengths, targets, plain.scale);
    if (sw.debug_tubes) {
        quantizer_debug_line(format("plain lengths: deviation {:.3}\n", plain_deviation));
        quantizer_debug_line(format("plain lengths: {} folds crossed, off them by {:.2}\n", input.folds.size(),
                          integer_deviation(input.folds, plain.lengths)));
    }
    ClosingSetup setup;
    setup.judge = ClosingJudge{.layout = &layout,
                               .graph = input.graph,
                               .targets = targets,
                               .folds = input.folds,
                               .merge_singularities = request.merge_singularities,
                               .plain_score = score_lengths(layout, plain.lengths),
                               .wanted = wanted,
                               .allowed = allowed_quads(wanted, request.tolerance, plain.quads),
                               .deviation_cap = deviation_cap(plain_deviation, sw),
                               .fold_allowance = fold_allowance(input.folds, plain.lengths, sw)};
    setup.plain_sound = std::isfinite(setup.judge.plain_score) &&
                        lattice_checks_clean(layout, plain.lengths, request.merge_singularities);
    std::vector<double> weights(targets.size());
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = 1.0 / (targets[i] + 1.0);
    if (setup.plain_sound)
        setup.projector = build_balance_projector(layout.patches, targets, weights, sw.active_set_floor);
    return setup;
}

// Each way job's share of what the closing work leaves after the scans so
// far; none without closing work. With fewer states left than jobs no job
// runs: `ways` is emptied and `ran_out` set.
std::optional<std::uint64_t> way_job_share(const QuantizeRequest& request, QuantizedLengths& header,
                                           std::span<const WayTurns>& ways) {
    if (!request.closing_work) return std::nullopt;
    const std::uint64_t left =
        *request.closing_work > header.scanned ? *request.closing_work - header.scanned : 0;
    if (!ways.empty() && left < ways.size()) {
        header.ran_out = true;
        ways = {};
    }
    return left / std::max<std::uint64_t>(ways.size(), 1);
}

WayJobContext way_job_context(const LoopClosingInput& input, std::span<const double> targets,
                              const QuantizeRequest& request, const ClosingSetup& setup,
                              std::optional<std::uint64_t> share) {
    return WayJobContext{.quantizer = input.quantizer,
                         .layout = input.layout,
                         .move_graph = input.graph,
                         .folds = input.fold_lists,
                         .targets = targets,
                         .request = &request,
                         .wanted = setup.judge.wanted,
                         .allowed = setup.judge.allowed,
                         .deviation_cap = setup.judge.deviation_cap,
                         .projector = setup.projector ? &*setup.projector : nullptr,
                         .sphere_flags = input.sphere_flags,
                         .job_scans = share};
}

// Adds the outcomes' work to the header and keeps the results that pass
// the acceptance test (its soundness step does not apply to way jobs).
void merge_way_outcomes(std::span<const WayTurns> ways, std::vector<WayOutcome>& outcomes,
                        const ClosingJudge& judge, const QuantizeSwitches& sw,
                        std::span<const Fold> folds, QuantizedLengths& header,
                        std::vector<LengthCandidate>& kept) {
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
                    mean_deviation(c.lengths, judge.targets, c.scale), c.quads,
                    integer_deviation(folds, c.lengths), judge.plain_score));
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
}

// Progress texts that come in order, each once as many jobs have finished
// as the chunk it opens waits for. Sent from the calling thread only.
class DueTexts {
public:
    void add(std::uint64_t after, std::string text) { texts_.emplace_back(after, std::move(text)); }

    Status send(std::uint64_t finished, QuantizationProgress& progress) {
        for (; sent_ < texts_.size() && texts_[sent_].first <= finished; ++sent_)
            if (Status s = progress.stage(texts_[sent_].second); !s) return s;
        return {};
    }

private:
    std::vector<std::pair<std::uint64_t, std::string>> texts_;
    std::size_t sent_ = 0;
};

// Runs job(item, add) for every item, and for every item jobs hand to add,
// as one flat set of pool tasks. The calling thread calls `send_due` between
// its own tasks for the progress texts that fall due; an Error of it calls
// `abandon`, so that the jobs end at their next check, skips the tasks not
// begun and is returned once the rest have ended.
template <class Item, class Job, class Send, class Abandon>
Status run_flat(const std::vector<Item>& items, const Job& job, const Send& send_due,
                const Abandon& abandon) {
    const std::thread::id caller = std::this_thread::get_id();
    std::optional<Error> failed;  // touched by the calling thread alone
    std::atomic<bool> failing{false};
    const auto send = [&] {
        if (std::this_thread::get_id() != caller || failed) return;
        if (Status s = send_due(); !s) {
            failed = s.error();
            failing.store(true, std::memory_order_relaxed);
            abandon();
        }
    };
    isolated_parallel_feed(items, [&](const Item& item, const auto& add) {
        if (!failing.load(std::memory_order_relaxed)) job(item, add);
        send();
    });
    send();
    if (failed) return *failed;
    return {};
}

// What the slow quality and the extra draws read of loop closing.
struct LaterSearch {
    const LoopClosingInput& input;
    const ClosingJudge& judge;
    bool plain_sound = false;
    double best = kInfinity;      // first kept score after the way jobs, else the plain score
    std::uint64_t ways_run = 0;   // way candidates run
    std::uint64_t total = 0;      // of the progress texts
    // The turn search at the map lengths, the same for every draw; made on
    // first need when the call itself had no projector.
    std::optional<std::vector<WayTurns>>* turns = nullptr;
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

// One extra draw as it runs: a whole quantization of the Layout under its
// own seed, cut into its plain search and its way jobs so that the jobs of
// all draws share the pool as one flat set. `cancelled` is the draw's own
// abandon flag: its searches end at their next check once it is raised.
struct DrawRun {
    QuantizeRequest request;
    std::vector<double> targets;
    QuantizedLengths header;
    PlainLengths plain;
    std::optional<ClosingSetup> setup;
    std::span<const WayTurns> ways;
    std::optional<WayJobContext> context;
    std::vector<WayOutcome> outcomes;
    std::atomic<std::size_t> pending{0};  // way jobs still running
    std::atomic<bool> cancelled{false};
    std::atomic<bool> done{false};  // `result` is made
    std::optional<DrawResult> result;
    double cpu0 = 0.0;
};

// A pool task of loop closing: a way job of the call itself, the start of a
// draw (its plain search and set up), or one of a draw's way jobs.
struct ClosingTask {
    enum class Kind : std::uint8_t { Way, DrawStart, DrawWay };
    Kind kind = Kind::Way;
    std::uint64_t index = 0;  // the way job, or the draw: draw number - 1
    std::uint64_t way = 0;    // a draw's way job
};

// The plain search of a draw and what its loop closing judges against;
// false when no way job is left to run.
bool start_draw(const LoopClosingInput& input, std::span<const WayTurns> turns, DrawRun& run) {
    const Layout& layout = *input.layout;
    const QuantizeSwitches& sw = run.request.switches;
    run.cpu0 = process_cpu_seconds();
    run.targets = jittered_targets(layout, sw.jitter_seed, input.quantizer->jitter);
    run.header.arcs = layout.arcs.size();
    run.header.sound = true;
    const Stopwatch plain_clock;
    run.plain = plain_search(*input.quantizer, layout, *input.graph, input.fold_lists, run.targets,
                             run.request, run.header);
    if (sw.debug_tubes)
        quantizer_debug_line(format("plain search {:.1} s, {} arcs, {} patches\n",
                                    plain_clock.elapsed().total_seconds(), layout.arcs.size(),
                                    layout.patches.size()));
    if (run.request.stop_asked()) return false;
    run.setup = closing_setup(input, run.targets, run.request, run.plain);
    if (run.setup->projector) run.ways = turns;
    const std::optional<std::uint64_t> share = way_job_share(run.request, run.header, run.ways);
    run.context = way_job_context(input, run.targets, run.request, *run.setup, share);
    run.outcomes.resize(run.ways.size());
    run.pending.store(run.ways.size());
    return !run.ways.empty();
}

// The draw's candidate list as its own quantization makes it, and from it
// the draw result: none when the chosen lengths hold no turn.
void finish_draw(const LoopClosingInput& input, DrawRun& run) {
    const QuantizeSwitches& sw = run.request.switches;
    if (!run.setup || run.request.stop_asked()) return;
    std::vector<LengthCandidate> kept;
    merge_way_outcomes(run.ways, run.outcomes, run.setup->judge, sw, input.folds, run.header, kept);
    sort_candidates(kept);
    std::vector<LengthCandidate> list =
        keep_best(std::move(kept), {.score = run.setup->judge.plain_score, .lengths = run.plain});
    const LengthCandidate& chosen = list.front();
    if (sw.debug_work) {
        SparedWork& spared = spared_work();
        quantizer_debug_line(format(
            "quantization work: {} moves, {} states scanned, cpu {:.2} s; spared so far: {} quad meshes "
            "built, {} aimed walks judged, {} turns aimed at; {} strips held never closed\n",
            run.header.moves, run.header.scanned, process_cpu_seconds() - run.cpu0,
            spared.quad_meshes_built.load(), spared.aimed_walks_judged.load(),
            spared.turns_aimed_at.load(), spared.strips_held_never_closed.load()));
    }
    if (sw.debug_corridors)
        quantizer_debug_line(format("corridors kept: {} of {} turns held in their corridor, spirals {:.4}\n",
                                    chosen.with_room, chosen.held,
                                    chosen.score.value_or(std::numeric_limits<double>::quiet_NaN())));
    if (chosen.held == 0) return;
    // The lengths go through the u32 list of a quantization's result.
    std::vector<std::int64_t> lengths;
    lengths.reserve(chosen.lengths.lengths.size());
    for (const std::int64_t l : chosen.lengths.lengths)
        lengths.push_back(static_cast<std::uint32_t>(l));
    run.result = DrawResult{.lengths = std::move(lengths),
                            .scale = chosen.lengths.scale,
                            .quads = chosen.lengths.quads,
                            .lower = input.plain->lower,
                            .held = chosen.held};
}

// The draw set whose task last ended on this thread seeing the run's stop,
// by its id; ids are never reused.
std::uint64_t& stop_seen_here() {
    thread_local std::uint64_t id = 0;
    return id;
}

std::uint64_t new_draw_set_id() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// The extra draws of one call: their runs, made before any of them starts,
// and what their tasks read.
struct DrawSet {
    const LoopClosingInput& input;
    std::span<const WayTurns> turns;  // the call's turn search
    std::vector<std::unique_ptr<DrawRun>> runs;
    // Raised by a task that ends seeing the run's stop. The thread that ran
    // it begins no way job of the call itself after it (see `seen_here`), so
    // that a thread that saw the stop in a draw checks no other loop.
    std::atomic<bool> stopped{false};
    const std::uint64_t id = new_draw_set_id();

    bool seen_here() const { return stop_seen_here() == id; }

    DrawSet(const LoopClosingInput& in, std::span<const WayTurns> t, std::uint64_t n,
            std::optional<std::uint64_t> draw_work)
        : input(in), turns(t) {
        const QuantizeRequest& request = *input.request;
        for (std::uint64_t d = 1; d <= n; ++d) {
            auto run = std::make_unique<DrawRun>();
            run->request = draw_request(request, d);
            if (draw_work) run->request.closing_work = *draw_work;
            run->request.abandon = &run->cancelled;
            run->request.stop_loop = "draws";
            runs.push_back(std::move(run));
        }
    }

    // Raises the flags of draws first.. on.
    void cancel_from(std::uint64_t first) {
        for (std::size_t d = first; d < runs.size(); ++d) runs[d]->cancelled.store(true);
    }

    // Draws among the first n whose result is made.
    std::uint64_t done_among(std::uint64_t n) const {
        std::uint64_t count = 0;
        for (std::size_t d = 0; d < n && d < runs.size(); ++d) count += runs[d]->done.load() ? 1 : 0;
        return count;
    }

    void add_starts(std::vector<ClosingTask>& tasks) const {
        for (std::uint64_t d = 0; d < runs.size(); ++d)
            tasks.push_back({.kind = ClosingTask::Kind::DrawStart, .index = d});
    }

    // A draw task; `add` takes the way jobs a start hands on. A cancelled
    // draw's tasks do nothing.
    template <class Add>
    void run_task(const ClosingTask& task, const Add& add) {
        DrawRun& run = *runs[task.index];
        if (run.cancelled.load(std::memory_order_relaxed)) return;
        step(task, run, add);
        if (run.request.stop.stop_requested(run.request.stop_loop)) {
            stopped.store(true, std::memory_order_relaxed);
            stop_seen_here() = id;
        }
    }

    template <class Add>
    void step(const ClosingTask& task, DrawRun& run, const Add& add) {
        if (task.kind == ClosingTask::Kind::DrawStart) {
            if (start_draw(input, turns, run)) {
                for (std::uint64_t w = 0; w < run.ways.size(); ++w)
                    add(ClosingTask{.kind = ClosingTask::Kind::DrawWay, .index = task.index, .way = w});
                return;
            }
        } else {
            run.outcomes[task.way] = quantize_way(*run.context, run.ways[task.way]);
            if (run.pending.fetch_sub(1) != 1) return;
        }
        finish_draw(input, run);
        run.done.store(true);
    }
};

// The texts of the chunks of draws of the pool's width, in order; the first
// is due at once.
DueTexts draw_texts(std::uint64_t n, std::uint64_t ways_run, std::uint64_t total) {
    DueTexts texts;
    const std::uint64_t width = pool_thread_count();
    for (std::uint64_t first = 1; first <= n; first += width)
        texts.add(first - 1, format("quantization {}/{}", saturating_add(ways_run, first + 1), total));
    return texts;
}

// How many draws run, from the work the call has scanned so far.
struct DrawPlan {
    bool worth = false;      // over sound plain lengths that spiral
    std::uint64_t n = 0;     // draws to run
    std::optional<std::uint64_t> work;  // each draw's closing work
};

DrawPlan plan_draws(const LaterSearch& later, std::uint64_t draws, const QuantizedLengths& header) {
    const QuantizeRequest& request = *later.input.request;
    const std::uint64_t closing_budget = later.input.quantizer->closing_budget;
    DrawPlan plan;
    plan.worth = later.plain_sound && later.best > 0.0;
    const std::uint64_t affordable = affordable_draws(request.closing_work, closing_budget, header.scanned);
    plan.n = plan.worth ? std::min(draws, affordable) : 0;
    // The closing work left is shared out among the draws.
    if (request.closing_work && plan.n > 0) {
        const std::uint64_t total_work = std::min(*request.closing_work, closing_budget);
        const std::uint64_t used = header.scanned;
        plan.work = (total_work > used ? total_work - used : 0) / plan.n;
    }
    return plan;
}

// Keeps the results of the first `plan.n` draws that pass the acceptance
// test, soundness included, and writes the slow log's line of the draws.
void keep_draws(const LaterSearch& later, DrawSet* set, std::uint64_t n, const Stopwatch& clock,
                std::vector<LengthCandidate>& kept) {
    const LoopClosingInput& input = later.input;
    const ClosingJudge& judge = later.judge;
    std::optional<double> first_deviation;
    if (!kept.empty())
        first_deviation =
            mean_deviation(kept.front().lengths.lengths, input.targets, kept.front().lengths.scale);
    const double cap = draw_cap(judge.deviation_cap, first_deviation);

    std::uint64_t n_kept = 0;
    for (std::uint64_t d = 0; set && d < n; ++d) {
        std::optional<DrawResult>& draw = set->runs[d]->result;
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

    // A draw comes first when sorting puts one ahead of what led before.
    std::optional<std::vector<std::int64_t>> leader;
    if (!kept.empty()) leader = kept.front().lengths.lengths;
    sort_candidates(kept);
    const bool draw_first = leader && kept.front().lengths.lengths != *leader;
    const double first_score = kept.empty() ? judge.plain_score : kept.front().score.value_or(kInfinity);
    write_slow_log(format("draws {}: {} kept, first {} at {:.5} (engine {:.5}), {:.1} s",
                          call_key(*input.layout), n_kept, draw_first ? "draw" : "engine",
                          first_score, later.best, clock.elapsed().total_seconds()));
}

// Runs the affordable draws and keeps those that pass the acceptance test,
// soundness included. The draws' plain searches and all their way jobs are
// one flat set of pool tasks; the progress texts of the chunks of the
// pool's width come in order as the draws finish. An Error of the progress
// or a stop ends it. Without a held turn in the turn search no draw can
// give a result (each would keep its plain lengths, which hold none): then
// none runs, and the texts come at once.
Status add_extra_draws(const LaterSearch& later, std::uint64_t draws, QuantizedLengths& header,
                       std::vector<LengthCandidate>& kept, QuantizationProgress& progress) {
    const LoopClosingInput& input = later.input;
    const QuantizeRequest& request = *input.request;
    const DrawPlan plan = plan_draws(later, draws, header);
    if (plan.worth && draws > plan.n) header.ran_out = true;
    if (plan.n == 0) return {};

    const Stopwatch clock;
    DueTexts texts = draw_texts(plan.n, later.ways_run, later.total);
    if (Status s = texts.send(0, progress); !s) return s;
    if (later.turns && !*later.turns) {
        std::uint64_t unused = 0;
        *later.turns = search_turns(*input.layout, input.map_lengths, request.switches, unused);
    }
    std::span<const WayTurns> turns;
    if (later.turns && *later.turns) turns = **later.turns;
    if (turns.empty()) {
        if (Status s = texts.send(plan.n, progress); !s) return s;
        keep_draws(later, nullptr, 0, clock, kept);
        return {};
    }

    DrawSet set(input, turns, plan.n, plan.work);
    std::vector<ClosingTask> tasks;
    set.add_starts(tasks);
    const auto job = [&](const ClosingTask& task, const auto& add) { set.run_task(task, add); };
    const auto send_due = [&] { return texts.send(set.done_among(plan.n), progress); };
    const auto abandon = [&] { set.cancel_from(0); };
    if (Status s = run_flat(tasks, job, send_due, abandon); !s) return s;
    if (set.stopped.load() || request.stop_asked()) return Error::stopped();
    keep_draws(later, &set, plan.n, clock, kept);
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

    const ClosingSetup setup = closing_setup(input, input.targets, request, plain);
    const ClosingJudge& judge = setup.judge;

    // The turn search reads only the map lengths: the draws take it from here.
    std::optional<std::vector<WayTurns>> turns;
    if (setup.projector) turns = search_turns(layout, input.map_lengths, sw, header.most_found);
    std::span<const WayTurns> ways;
    if (turns) ways = *turns;

    const std::optional<std::uint64_t> share = way_job_share(request, header, ways);

    const std::uint64_t draws = sw.extra_draws.value_or(12);
    const std::uint64_t total = saturating_add(saturating_add(ways.size(), draws), 1);
    if (Status s = progress.stage(format("quantization 1/{}", total)); !s) return s.error();

    // Without closing work or the slow quality the draws depend on the way
    // jobs only through whether and how many of them run: they start beside
    // the way jobs, and once the way jobs are merged the draws not run are
    // cancelled. The results are those of running them afterwards.
    const bool speculate = !request.closing_work && !request.slow && setup.plain_sound && draws > 0 &&
                           turns && !turns->empty() && ways.size() == turns->size();
    std::optional<DrawSet> speculative;
    if (speculate) speculative.emplace(input, *turns, draws, std::nullopt);

    // One flat set of jobs; the texts of the chunks of the pool's width
    // that they would have formed come as the jobs before them finish.
    std::vector<WayOutcome> outcomes(ways.size());
    std::vector<LengthCandidate> kept;
    DrawPlan plan;
    std::atomic<bool> merged{false};
    const auto merge = [&] {
        merge_way_outcomes(ways, outcomes, judge, sw, input.folds, header, kept);
        sort_candidates(kept);
        if (speculative) {
            const LaterSearch later{.input = input,
                                    .judge = judge,
                                    .plain_sound = setup.plain_sound,
                                    .best = kept.empty() ? judge.plain_score
                                                         : kept.front().score.value_or(kInfinity)};
            plan = plan_draws(later, draws, header);
            speculative->cancel_from(plan.n);
        }
        merged.store(true, std::memory_order_release);
    };
    const Stopwatch draw_clock;
    if (!ways.empty()) {
        std::atomic<bool> abandon{false};
        QuantizeRequest job_request = request;
        job_request.abandon = &abandon;
        const WayJobContext context = way_job_context(input, input.targets, job_request, setup, share);
        DueTexts texts;
        const std::size_t width = pool_thread_count();
        for (std::size_t start = width; start < ways.size(); start += width)
            texts.add(start, format("quantization {}/{}", 1 + start, total));
        std::optional<DueTexts> later_texts;
        std::vector<ClosingTask> tasks;
        for (std::uint64_t i = 0; i < ways.size(); ++i) tasks.push_back({.kind = ClosingTask::Kind::Way, .index = i});
        if (speculative) speculative->add_starts(tasks);
        std::atomic<std::uint64_t> finished{0};
        const auto job = [&](const ClosingTask& task, const auto& add) {
            if (task.kind != ClosingTask::Kind::Way) {
                speculative->run_task(task, add);
                return;
            }
            if (speculative && speculative->seen_here()) return;
            if (!abandon.load(std::memory_order_relaxed)) outcomes[task.index] = quantize_way(context, ways[task.index]);
            if (finished.fetch_add(1) + 1 == ways.size() && speculative) merge();
        };
        const auto send_due = [&]() -> Status {
            if (Status s = texts.send(finished.load(), progress); !s) return s;
            if (!speculative || !merged.load(std::memory_order_acquire)) return {};
            if (!later_texts) later_texts = draw_texts(plan.n, ways.size(), total);
            return later_texts->send(speculative->done_among(plan.n), progress);
        };
        const auto abandon_all = [&] {
            abandon.store(true, std::memory_order_relaxed);
            if (speculative) speculative->cancel_from(0);
        };
        if (Status s = run_flat(tasks, job, send_due, abandon_all); !s) return s.error();
    }
    // A thread that saw the stop in a draw makes no other check.
    if ((speculative && speculative->stopped.load()) || request.stop_asked()) return Error::stopped();
    if (!merged.load()) merge();

    const LaterSearch later{.input = input,
                            .judge = judge,
                            .plain_sound = setup.plain_sound,
                            .best = kept.empty() ? judge.plain_score : kept.front().score.value_or(kInfinity),
                            .ways_run = ways.size(),
                            .total = total,
                            .turns = &turns};
    add_slow_rounds(later, kept);
    if (speculative) {
        if (plan.worth && draws > plan.n) header.ran_out = true;
        if (plan.n > 0) keep_draws(later, &*speculative, plan.n, draw_clock, kept);
    } else if (Status s = add_extra_draws(later, draws, header, kept, progress); !s) {
        return s.error();
    }

    return keep_best(std::move(kept), {.score = judge.plain_score, .lengths = plain});
}

}  // namespace quorvel
