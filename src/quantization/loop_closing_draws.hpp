// The extra draws of loop closing: whole quantizations of the same Layout
// under other jitter seeds, as many as the closing budget affords, whose
// results are kept when they pass the acceptance test, soundness included.
// Each draw is cut into its plain search and its way jobs, so that the jobs
// of all draws (and, when the draws do not depend on them, the way jobs of
// the call itself) share the pool as one flat set of tasks (flat_tasks).
// Guarantees: what is kept does not depend on the number of workers.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "quantization/flat_tasks.hpp"
#include "quantization/loop_closing_judge.hpp"
#include "quantization/quantizer.hpp"
#include "quantization/ways.hpp"
#include "tmesh/layout.hpp"

namespace quorvel {

// The lengths of one extra draw: a whole quantization of the same Layout
// under another jitter seed, with the turns its chosen lengths hold.
struct DrawResult {
    std::vector<std::int64_t> lengths;
    double scale = 1.0;
    std::uint64_t quads = 0;
    std::vector<std::int64_t> lower;  // the plain lower bounds of the drawing call
    std::uint64_t held = 0;

    bool operator==(const DrawResult&) const = default;
};

// The request of draw d: the jitter seed moved on by d (wrapping), and no
// draws, experiment files or slow quality of its own, so draws never nest.
QuantizeRequest draw_request(const QuantizeRequest& request, std::uint64_t d);

// Draw d (from 1) through `quantize_layout` with a progress that does
// nothing; none when that fails or its chosen lengths hold no turn, since
// the plain lengths of another seed are no better than our own.
std::optional<DrawResult> run_extra_draw(const Quantizer& quantizer, const Layout& layout,
                                         const QuantizeRequest& request,
                                         std::span<const std::int64_t> plain_lower,
                                         std::uint64_t d);

// Draws the closing work leaves room for when `used` states are scanned
// already: each draw is taken to cost about as much again. The total is
// the closing budget, or the request's closing work when that is smaller.
std::uint64_t affordable_draws(std::optional<std::uint64_t> closing_work,
                               std::uint64_t closing_budget, std::uint64_t used);

// Most mean deviation a draw may have: no more than the first kept
// candidate's, within the deviation cap; a NaN on one side yields the other.
double draw_cap(double deviation_cap, std::optional<double> first_kept_deviation);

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
bool start_draw(const LoopClosingInput& input, std::span<const WayTurns> turns, DrawRun& run);

// The draw's candidate list as its own quantization makes it, and from it
// the draw result: none when the chosen lengths hold no turn.
void finish_draw(const LoopClosingInput& input, DrawRun& run);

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

    // Whether this thread ended a task of these draws seeing the run's stop.
    bool seen_here() const {
        if (!stopped.load(std::memory_order_relaxed)) return false;
        const std::lock_guard lock(seen_mutex_);
        return std::find(seen_by_.begin(), seen_by_.end(), std::this_thread::get_id()) !=
               seen_by_.end();
    }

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
        for (std::size_t d = 0; d < n && d < runs.size(); ++d)
            count += runs[d]->done.load() ? 1 : 0;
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
            const std::lock_guard lock(seen_mutex_);
            seen_by_.push_back(std::this_thread::get_id());
        }
    }

    template <class Add>
    void step(const ClosingTask& task, DrawRun& run, const Add& add) {
        if (task.kind == ClosingTask::Kind::DrawStart) {
            if (start_draw(input, turns, run)) {
                for (std::uint64_t w = 0; w < run.ways.size(); ++w)
                    add(ClosingTask{
                        .kind = ClosingTask::Kind::DrawWay, .index = task.index, .way = w});
                return;
            }
        } else {
            run.outcomes[task.way] = quantize_way(*run.context, run.ways[task.way]);
            if (run.pending.fetch_sub(1) != 1) return;
        }
        finish_draw(input, run);
        run.done.store(true);
    }

private:
    mutable std::mutex seen_mutex_;
    std::vector<std::thread::id> seen_by_;  // the threads that saw the stop
};

// The texts of the chunks of draws of the pool's width, in order; the first
// is due at once.
DueTexts draw_texts(std::uint64_t n, std::uint64_t ways_run, std::uint64_t total);

// How many draws run, from the work the call has scanned so far.
struct DrawPlan {
    bool worth = false;                 // over sound plain lengths that spiral
    std::uint64_t n = 0;                // draws to run
    std::optional<std::uint64_t> work;  // each draw's closing work
};

DrawPlan plan_draws(const LaterSearch& later, std::uint64_t draws, const QuantizedLengths& header);

// Keeps the results of the first `plan.n` draws that pass the acceptance
// test, soundness included, and writes the slow log's line of the draws.
void keep_draws(const LaterSearch& later, DrawSet* set, std::uint64_t n, const Stopwatch& clock,
                std::vector<LengthCandidate>& kept);

// Runs the affordable draws and keeps those that pass the acceptance test,
// soundness included. The draws' plain searches and all their way jobs are
// one flat set of pool tasks; the progress texts of the chunks of the
// pool's width come in order as the draws finish. An Error of the progress
// or a stop ends it. Without a held turn in the turn search no draw can
// give a result (each would keep its plain lengths, which hold none): then
// none runs, and the texts come at once.
Status add_extra_draws(const LaterSearch& later, std::uint64_t draws, QuantizedLengths& header,
                       std::vector<LengthCandidate>& kept, QuantizationProgress& progress);

}  // namespace quorvel
