/*
 * Gathers candidate arc lengths that may replace the plain ones. close_loops searches for turns,
 * quantizes each way as a job in one flat set, merges the outcomes into a sorted list, lets ring
 * rounds and draws add to it, and passes it to keep_best together with the plain lengths. Draws
 * may run beside the way jobs; the last way job then does the merge and settles how many draws
 * count. Later steps read the front of the list as the best so far, so merging and sorting must
 * come before them.
 */
#include "quantization/loop_closing.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "base/clock.hpp"
#include "base/format.hpp"
#include "base/numeric.hpp"
#include "base/parallel.hpp"
#include "base/slow_log.hpp"
#include "quantization/experiment_files.hpp"
#include "quantization/flat_tasks.hpp"
#include "quantization/rings.hpp"

namespace quorvel {

namespace {

// Read as the score of a front candidate that carries none.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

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
    // The order matters: the engine pointer is tested before declines is called on it. A best
    // score of 0, or one that is not a number, also leaves the search unposed.
    const bool posed = later.plain_sound && later.best > 0.0 && budget.engine &&
                       !budget.engine->declines(later.best);
    if (!posed) {
        if (sw.debug_work)
            quantizer_debug_line(
                format("slow quality: not posed, the engine's lengths spiral {:.4}, sound {}\n",
                       later.best, later.plain_sound));
        return;
    }

    const Stopwatch clock;
    const double cpu = process_cpu_seconds();
    // A copy, not a reference: kept grows in the loop below and may move its elements, while start
    // is still read for the comparison and the scale.
    const PlainLengths start = kept.empty() ? *input.plain : kept.front().lengths;
    const std::array<RingRound, 3> rounds =
        solve_rings(*input.layout, input.targets, start, judge.wanted, judge.deviation_cap,
                    judge.allowed, budget, request.merge_singularities, sw.debug_tubes);
    const std::string key = call_key(*input.layout);
    std::uint64_t n_kept = 0;
    for (std::size_t r = 0; r < rounds.size(); ++r) {
        const RingRound& round = rounds[r];
        const std::uint64_t quads = count_quads(input.layout->patches, round.lengths);
        const double score = score_lengths(*input.layout, round.lengths);
        write_slow_log(
            format("round {} {}: spirals {:.5} (engine {:.5}, plain {:.5}), {} rings closed, same "
                   "as start {}",
                   key, r, score, later.best, judge.plain_score, round.closed,
                   round.lengths == start.lengths));
        const JudgedLengths judged{
            .lengths = round.lengths, .scale = start.scale, .quads = quads, .score = score};
        // The judge is given kept with the rounds already accepted, so the order of the rounds can
        // matter.
        if (judge_closing_result(judge, judged, true, kept) != ClosingVerdict::Kept) continue;
        ++n_kept;
        // held is at least 1, even for a round that closed no ring. The scale is that of the
        // start.
        kept.push_back({.score = score,
                        .lengths = {round.lengths, start.scale, quads, round.lower},
                        .held = std::max<std::uint64_t>(round.closed, 1),
                        .from_selector = true});
    }
    // New candidates were put at the end, and the front is read as the best right after this.
    sort_candidates(kept);
    const bool selector_first = !kept.empty() && kept.front().from_selector;
    const double first_score =
        kept.empty() ? judge.plain_score : kept.front().score.value_or(kInfinity);
    const double seconds = clock.elapsed().total_seconds();
    const double cpu_seconds = process_cpu_seconds() - cpu;
    write_slow_log(format("piece {}: {} kept, first {} at {:.5}, {:.1} s, cpu {:.1} s", key, n_kept,
                          selector_first ? "selector" : "engine", first_score, seconds,
                          cpu_seconds));
    if (sw.debug_work)
        quantizer_debug_line(
            format("slow quality: {} rounds by {}, {} lengths kept, {:.1} s, cpu {:.1} s; the "
                   "first is {}\n",
                   rounds.size(), budget.engine->name(), n_kept, seconds, cpu_seconds,
                   selector_first ? "the selector's" : "the engine's"));
}

}  // namespace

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
    // Without a projector no turns are searched and ways stays empty; the slow rounds and the
    // draws can still follow.
    if (setup.projector) turns = search_turns(layout, input.map_lengths, sw, header.most_found);
    std::span<const WayTurns> ways;
    // A view into turns, which therefore must not be changed or reset while the jobs run.
    if (turns) ways = *turns;

    const std::optional<std::uint64_t> share = way_job_share(request, header, ways);

    const std::uint64_t draws = sw.extra_draws.value_or(12);
    // 5 ways and 12 draws give 18, the one extra being the step announced next as 1/18. The sums
    // saturate, so a huge number of extra draws cannot wrap round to a small total.
    const std::uint64_t total = saturating_add(saturating_add(ways.size(), draws), 1);
    if (Status s = progress.stage(format("quantization 1/{}", total)); !s) return s.error();

    // Without closing work or the slow quality the draws depend on the way
    // jobs only through whether and how many of them run: they start beside
    // the way jobs, and once the way jobs are merged the draws not run are
    // cancelled. The results are those of running them afterwards.
    const bool speculate = !request.closing_work && !request.slow && setup.plain_sound &&
                           draws > 0 && turns && !turns->empty() && ways.size() == turns->size();
    std::optional<DrawSet> speculative;
    if (speculate) speculative.emplace(input, *turns, draws, std::nullopt);

    // One flat set of jobs; the texts of the chunks of the pool's width
    // that they would have formed come as the jobs before them finish.
    std::vector<WayOutcome> outcomes(ways.size());
    std::vector<LengthCandidate> kept;
    DrawPlan plan;
    std::atomic<bool> merged{false};
    // Runs once, either in the last way job or after the pool. It must see all outcomes, because
    // the plan for the draws depends on the best score among them.
    const auto merge = [&] {
        merge_way_outcomes(ways, outcomes, judge, sw, input.folds, header, kept);
        sort_candidates(kept);
        if (speculative) {
            const LaterSearch later{
                .input = input,
                .judge = judge,
                .plain_sound = setup.plain_sound,
                .best = kept.empty() ? judge.plain_score : kept.front().score.value_or(kInfinity)};
            plan = plan_draws(later, draws, header);
            // With 12 draws started and a plan of 4, draws 4 to 11 are cancelled and 0 to 3 go on.
            speculative->cancel_from(plan.n);
        }
        // Stored last: whoever reads true with acquire also sees the finished plan.
        merged.store(true, std::memory_order_release);
    };
    const Stopwatch draw_clock;
    if (!ways.empty()) {
        std::atomic<bool> abandon{false};
        // The jobs get a copy of the request, so that the abandon flag can be set in it without
        // touching the caller's. Flag and copy live until run_flat has returned.
        QuantizeRequest job_request = request;
        job_request.abandon = &abandon;
        const WayJobContext context =
            way_job_context(input, input.targets, job_request, setup, share, plain);
        DueTexts texts;
        const std::size_t width = pool_thread_count();
        // With a pool of 8 and 20 ways, texts fall due after 8 and 16 finished jobs and read 9 and
        // 17 of the total.
        for (std::size_t start = width; start < ways.size(); start += width)
            texts.add(start, format("quantization {}/{}", 1 + start, total));
        std::optional<DueTexts> later_texts;
        std::vector<ClosingTask> tasks;
        for (std::uint64_t i = 0; i < ways.size(); ++i)
            tasks.push_back({.kind = ClosingTask::Kind::Way, .index = i});
        if (speculative) speculative->add_starts(tasks);
        std::atomic<std::uint64_t> finished{0};
        const auto job = [&](const ClosingTask& task, const auto& add) {
            if (task.kind != ClosingTask::Kind::Way) {
                speculative->run_task(task, add);
                return;
            }
            // finished is not raised on this path, so the merge cannot start with this way's
            // outcome missing.
            if (speculative && speculative->seen_here()) return;
            if (!abandon.load(std::memory_order_relaxed))
                outcomes[task.index] = quantize_way(context, ways[task.index]);
            // fetch_add gives the count before this job, so exactly one job sees the last one: of
            // 5 ways, the job that gets 4 merges. Abandoned ways are counted too, with their slots
            // left as they were made.
            if (finished.fetch_add(1) + 1 == ways.size() && speculative) merge();
        };
        const auto send_due = [&]() -> Status {
            if (Status s = texts.send(finished.load(), progress); !s) return s;
            // plan may be read only after this acquire; until then another thread may still be
            // writing it.
            if (!speculative || !merged.load(std::memory_order_acquire)) return {};
            if (!later_texts) later_texts = draw_texts(plan.n, ways.size(), total);
            return later_texts->send(speculative->done_among(plan.n), progress);
        };
        // Ways and draws stop by different means, so both have to be told.
        const auto abandon_all = [&] {
            abandon.store(true, std::memory_order_relaxed);
            if (speculative) speculative->cancel_from(0);
        };
        if (Status s = run_flat(tasks, job, send_due, abandon_all); !s) return s.error();
    }
    // A thread that saw the stop in a draw makes no other check.
    if ((speculative && speculative->stopped.load()) || request.stop_asked())
        return Error::stopped();
    // Reached without a merge when no draws ran beside the ways, or when there were no ways at
    // all. No job is running any more.
    if (!merged.load()) merge();

    // best is taken by value here, before the slow rounds: what they add to kept does not change
    // the score the draws are given.
    const LaterSearch later{
        .input = input,
        .judge = judge,
        .plain_sound = setup.plain_sound,
        .best = kept.empty() ? judge.plain_score : kept.front().score.value_or(kInfinity),
        .ways_run = ways.size(),
        .total = total,
        .turns = &turns};
    add_slow_rounds(later, kept);
    if (speculative) {
        // Draws that were worth running but cut from the plan are reported to the caller through
        // the header.
        if (plan.worth && draws > plan.n) header.ran_out = true;
        if (plan.n > 0) keep_draws(later, &*speculative, plan.n, draw_clock, kept);
    } else if (Status s = add_extra_draws(later, draws, header, kept, progress); !s) {
        return s.error();
    }

    // The plain lengths compete with their own score, so there is a result to choose from even
    // when kept is empty.
    return keep_best(std::move(kept), {.score = judge.plain_score, .lengths = plain});
}

}  // namespace quorvel
