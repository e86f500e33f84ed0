/*
 * Carries each draw through its stages, decides how many draws run, and picks the results that
 * join the candidates. start_draw fills a DrawRun with jittered targets, plain lengths and limits;
 * the way jobs then fill its outcomes on the pool, and finish_draw turns them into a result once
 * the last one ends. add_extra_draws drives this: it plans from the work already scanned, runs all
 * tasks as one flat set, and afterwards hands the results to keep_draws on a single thread.
 * run_extra_draw reaches a result of the same kind through a whole call of the quantizer.
 */
#include "quantization/loop_closing_draws.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "base/format.hpp"
#include "base/numeric.hpp"
#include "base/parallel.hpp"
#include "base/slow_log.hpp"
#include "quantization/experiment_files.hpp"
#include "quantization/strips.hpp"

namespace quorvel {

namespace {

// Printed in the slow log's line when the leading candidate has no score.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace

// False covers two cases that finish_draw tells apart: after a stop the setup is still empty,
// while without ways it is set but has nothing to merge. The caller must then call finish_draw
// itself, because no way job will.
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
    // Without a projector the ways stay empty. That happens when the plain lengths of this seed
    // are not sound, and the draw then ends without a way job.
    if (run.setup->projector) run.ways = turns;
    // This can empty run.ways when the work left is too small, so it must come before anything is
    // sized by the number of ways.
    const std::optional<std::uint64_t> share = way_job_share(run.request, run.header, run.ways);
    // The context keeps pointers to the run's request, projector and plain lengths. The DrawRun
    // must therefore stay at its address, with these fields untouched, until its last way job
    // ends.
    run.context = way_job_context(input, run.targets, run.request, *run.setup, share, run.plain);
    run.outcomes.resize(run.ways.size());
    // Set before any way job is handed to the pool: the job that lowers it from 1 finishes the
    // draw. With 4 ways that is whichever job ends fourth.
    run.pending.store(run.ways.size());
    return !run.ways.empty();
}

// Runs once per draw, on the thread that ended its last task, so it reads the outcomes without a
// lock.
void finish_draw(const LoopClosingInput& input, DrawRun& run) {
    const QuantizeSwitches& sw = run.request.switches;
    if (!run.setup || run.request.stop_asked()) return;
    std::vector<LengthCandidate> kept;
    // The draw is judged here against its own jittered targets and its own plain score. keep_draws
    // judges the result again under the limits of the call.
    merge_way_outcomes(run.ways, run.outcomes, run.setup->judge, sw, input.folds, run.header, kept);
    sort_candidates(kept);
    // The plain lengths are appended even when nothing was kept, so front() below has an element
    // in every case.
    std::vector<LengthCandidate> list =
        keep_best(std::move(kept), {.score = run.setup->judge.plain_score, .lengths = run.plain});
    const LengthCandidate& chosen = list.front();
    if (sw.debug_work) {
        SparedWork& spared = spared_work();
        quantizer_debug_line(
            format("quantization work: {} moves, {} states scanned, cpu {:.2} s; spared so far: {} "
                   "quad meshes "
                   "built, {} aimed walks judged, {} turns aimed at; {} strips held never closed\n",
                   run.header.moves, run.header.scanned, process_cpu_seconds() - run.cpu0,
                   spared.quad_meshes_built.load(), spared.aimed_walks_judged.load(),
                   spared.turns_aimed_at.load(), spared.strips_held_never_closed.load()));
    }
    if (sw.debug_corridors)
        quantizer_debug_line(
            format("corridors kept: {} of {} turns held in their corridor, spirals {:.4}\n",
                   chosen.with_room, chosen.held,
                   chosen.score.value_or(std::numeric_limits<double>::quiet_NaN())));
    if (chosen.held == 0) return;
    // The lengths go through the u32 list of a quantization's result.
    std::vector<std::int64_t> lengths;
    lengths.reserve(chosen.lengths.lengths.size());
    for (const std::int64_t l : chosen.lengths.lengths)
        lengths.push_back(static_cast<std::uint32_t>(l));
    // The lower bounds are those of the call's plain lengths, not of the draw's own plain search,
    // just as run_extra_draw takes them from its caller.
    run.result = DrawResult{.lengths = std::move(lengths),
                            .scale = chosen.lengths.scale,
                            .quads = chosen.lengths.quads,
                            .lower = input.plain->lower,
                            .held = chosen.held};
}

// A chunk's text is due once all draws before the chunk are done. With 10 draws, a width of 4, and
// 3 ways run, the texts fall due at 0, 4 and 8 finished draws and show the numbers 5, 9 and 13.
DueTexts draw_texts(std::uint64_t n, std::uint64_t ways_run, std::uint64_t total) {
    DueTexts texts;
    const std::uint64_t width = pool_thread_count();
    for (std::uint64_t first = 1; first <= n; first += width)
        texts.add(first - 1,
                  format("quantization {}/{}", saturating_add(ways_run, first + 1), total));
    return texts;
}

// With closing work 1000, a budget of 5000 and 200 states scanned, 800 are left and 4 draws are
// affordable. If 6 are asked for, 4 run with 200 each; if 2 are asked for, both run with 400 each.
DrawPlan plan_draws(const LaterSearch& later, std::uint64_t draws, const QuantizedLengths& header) {
    const QuantizeRequest& request = *later.input.request;
    const std::uint64_t closing_budget = later.input.quantizer->closing_budget;
    DrawPlan plan;
    // A best score of 0 leaves nothing to improve, and a NaN fails the comparison too, so neither
    // starts a draw.
    plan.worth = later.plain_sound && later.best > 0.0;
    const std::uint64_t affordable =
        affordable_draws(request.closing_work, closing_budget, header.scanned);
    plan.n = plan.worth ? std::min(draws, affordable) : 0;
    // The closing work left is shared out among the draws.
    if (request.closing_work && plan.n > 0) {
        // The same total as in affordable_draws. The division rounds down, so the shares together
        // never exceed what is left. Without closing work the share stays empty and the draws run
        // without one.
        const std::uint64_t total_work = std::min(*request.closing_work, closing_budget);
        const std::uint64_t used = header.scanned;
        plan.work = (total_work > used ? total_work - used : 0) / plan.n;
    }
    return plan;
}

// The set is null when no draw could run; the list is still sorted and the log line still written.
void keep_draws(const LaterSearch& later, DrawSet* set, std::uint64_t n, const Stopwatch& clock,
                std::vector<LengthCandidate>& kept) {
    const LoopClosingInput& input = later.input;
    const ClosingJudge& judge = later.judge;
    std::optional<double> first_deviation;
    // Expects the kept candidates best first. The cap is fixed before the loop, so a draw kept
    // below does not tighten it for later ones.
    if (!kept.empty())
        first_deviation =
            mean_deviation(kept.front().lengths.lengths, input.targets, kept.front().lengths.scale);
    const double cap = draw_cap(judge.deviation_cap, first_deviation);

    std::uint64_t n_kept = 0;
    // Goes by draw number, not by finishing order, so that the duplicates dropped and the order of
    // ties do not depend on timing.
    for (std::uint64_t d = 0; set && d < n; ++d) {
        std::optional<DrawResult>& draw = set->runs[d]->result;
        if (!draw) continue;
        // A NaN deviation passes this comparison but is refused by the judge below.
        if (mean_deviation(draw->lengths, input.targets, draw->scale) > cap) continue;
        const double score = score_lengths(*input.layout, draw->lengths);
        const JudgedLengths judged{
            .lengths = draw->lengths, .scale = draw->scale, .quads = draw->quads, .score = score};
        // The list of kept candidates grows during the loop, so a draw that repeats the lengths of
        // an earlier one is refused too.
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
    // The sort is stable: a draw whose score only equals the leader's stays behind it.
    sort_candidates(kept);
    const bool draw_first = leader && kept.front().lengths.lengths != *leader;
    const double first_score =
        kept.empty() ? judge.plain_score : kept.front().score.value_or(kInfinity);
    write_slow_log(format("draws {}: {} kept, first {} at {:.5} (engine {:.5}), {:.1} s",
                          call_key(*input.layout), n_kept, draw_first ? "draw" : "engine",
                          first_score, later.best, clock.elapsed().total_seconds()));
}

Status add_extra_draws(const LaterSearch& later, std::uint64_t draws, QuantizedLengths& header,
                       std::vector<LengthCandidate>& kept, QuantizationProgress& progress) {
    const LoopClosingInput& input = later.input;
    const QuantizeRequest& request = *input.request;
    const DrawPlan plan = plan_draws(later, draws, header);
    // Set only when the budget cut the draws down, not when they were not worth running.
    if (plan.worth && draws > plan.n) header.ran_out = true;
    if (plan.n == 0) return {};

    const Stopwatch clock;
    DueTexts texts = draw_texts(plan.n, later.ways_run, later.total);
    // Sends the first text before the turn search below, which may still have to run.
    if (Status s = texts.send(0, progress); !s) return s;
    // The slot is shared with the caller: the search runs here only if it has not been filled yet.
    // Its count goes to a throwaway variable, so the header's most_found stays as it was.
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
    // With every flag raised, queued tasks return at once and running searches end at their next
    // check.
    const auto abandon = [&] { set.cancel_from(0); };
    if (Status s = run_flat(tasks, job, send_due, abandon); !s) return s;
    // A stopped draw has no result. Keeping the others would make the list depend on when the stop
    // came, so the kept candidates are left untouched.
    if (set.stopped.load() || request.stop_asked()) return Error::stopped();
    keep_draws(later, &set, plan.n, clock, kept);
    return {};
}

QuantizeRequest draw_request(const QuantizeRequest& request, std::uint64_t d) {
    QuantizeRequest copy = request;
    copy.switches.jitter_seed += d;  // wraps
    copy.switches.extra_draws = 0;
    copy.switches.export_turns.reset();
    copy.slow.reset();
    return copy;
}

// Draw numbers start at 1, since 0 would repeat the seed of the call itself.
std::optional<DrawResult> run_extra_draw(const Quantizer& quantizer, const Layout& layout,
                                         const QuantizeRequest& request,
                                         std::span<const std::int64_t> plain_lower,
                                         std::uint64_t d) {
    Result<QuantizedLengths> drawn = quantizer.quantize(layout, draw_request(request, d));
    if (!drawn || drawn->turns_held == 0) return std::nullopt;
    return DrawResult{.lengths = {drawn->lengths.begin(), drawn->lengths.end()},
                      .scale = drawn->scale,
                      .quads = drawn->quads,
                      .lower = {plain_lower.begin(), plain_lower.end()},
                      .held = drawn->turns_held};
}

// With a total of 1000 and 300 used, 700 are left and 2 draws fit. Work beyond the total gives 0.
// With nothing used the divisor is 1, so the answer is the whole total and the caller's own number
// of draws is what limits it.
std::uint64_t affordable_draws(std::optional<std::uint64_t> closing_work,
                               std::uint64_t closing_budget, std::uint64_t used) {
    const std::uint64_t total =
        closing_work ? std::min(*closing_work, closing_budget) : closing_budget;
    return (total > used ? total - used : 0) / std::max<std::uint64_t>(used, 1);
}

double draw_cap(double deviation_cap, std::optional<double> first_kept_deviation) {
    // std::min would not do here, since its answer with a NaN depends on the order of the
    // arguments.
    return first_kept_deviation ? std::fmin(deviation_cap, *first_kept_deviation) : deviation_cap;
}

}  // namespace quorvel
