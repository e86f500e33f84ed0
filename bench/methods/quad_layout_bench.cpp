// The default quad-layout method through the core entry on the bunny scan,
// the fandisk part, the elephant and the coupling part (bores, chamfers) at
// 2000, 5000 and 10000 quads, the other settings at their defaults. The
// argument is the number of workers allowed, both for the pool and for piece
// threads (QUORVEL_THREADS). The "no_draws" cases run the same without the
// twelve extra draws of the loop closing (QUORVEL_EXTRA_DRAWS=0), to show what
// the draws cost. The counters are the CPU seconds of all threads, the
// last iteration's stage times, its quad count, the pieces that went
// through the integer-grid chain, the longest time between two stage
// announcements (a host can ask to stop only when a stage is announced, so
// that is how long it may wait to be asked), and the longest time on the
// calling thread between two reads of the stop flag or stage announcements
// (how long a stop, once asked, can take to end the call).
//
// The worst-case ladder: the elephant with holes, whose layouts fold, with a
// locked curve drawn across it, so its piece goes through every rung,
// variant and rerun; counters: the attempts made (stages "layout") and the
// pieces through the fallback.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "driver/remesh.hpp"
#include "methods/meshes.hpp"

namespace {

using namespace quorvel;

// Times the stage announcements of a run and the stop checks made on the
// calling thread; wants no recorded values and never stops the run. Checks
// on pool threads are left out: a pool thread's time between two checks
// includes the time it waited for work.
class StageClock final : public Recorder, public StopCheckHook {
public:
    using Clock = std::chrono::steady_clock;
    Clock::time_point last_stage = Clock::now();
    double longest_gap = 0.0;
    // Only the calling thread writes these, so they need no lock.
    mutable Clock::time_point last_check = last_stage;
    mutable double longest_check_gap = 0.0;
    mutable std::string last_where = "start";
    mutable std::string longest_check_span;  // "<check> -> <check>" around it
    std::uint64_t layouts = 0;

    bool enabled() const override { return false; }
    void record(std::string_view, const RecordValue&) override {}
    Status stage(std::string_view name) override {
        const Clock::time_point now = Clock::now();
        longest_gap = std::max(longest_gap, seconds(now - last_stage));
        last_stage = now;
        checked(now, name.empty() ? "end" : name);
        if (name == "layout" || name.ends_with(": layout")) ++layouts;
        return {};
    }
    StopToken stop_token() const override { return StopToken(never_, this); }
    void before_check(std::string_view where, const std::atomic<bool>&) const override {
        if (std::this_thread::get_id() == caller_) checked(Clock::now(), where);
    }
    void saw_stop(std::string_view) const override {}

    // The gaps from the last stage and check to the end of the run.
    void finish() { static_cast<void>(stage("")); }

private:
    static double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
    void checked(Clock::time_point now, std::string_view where) const {
        if (seconds(now - last_check) > longest_check_gap) {
            longest_check_gap = seconds(now - last_check);
            longest_check_span = last_where + " -> " + std::string(where);
        }
        last_check = now;
        last_where = where;
    }

    std::atomic<bool> never_{false};
    std::thread::id caller_ = std::this_thread::get_id();
};

void quad_layout_method(benchmark::State& state, const char* name, std::uint64_t quads,
                        bool draws = true) {
    const auto workers = static_cast<std::size_t>(state.range(0));
    const tbb::global_control pool(tbb::global_control::max_allowed_parallelism, workers);
    setenv("QUORVEL_THREADS", std::to_string(workers).c_str(), 1);
    if (!draws) setenv("QUORVEL_EXTRA_DRAWS", "0", 1);
    Settings settings = default_settings();
    if (!parse_settings(settings, "quads = " + std::to_string(quads) + "\n"))
        state.SkipWithError("settings");
    const TriMesh& mesh = bench::method_mesh(name);
    RemeshOutput last;
    double longest_gap = 0.0;
    double longest_check_gap = 0.0;
    std::string longest_check_span;
    const double cpu0 = process_cpu_seconds();
    for (auto _ : state) {
        StageClock recorder;
        auto output = remesh(settings, mesh, Guides{}, recorder);
        recorder.finish();
        if (!output) {
            state.SkipWithError(output.error().message().c_str());
            break;
        }
        longest_gap = recorder.longest_gap;
        longest_check_gap = recorder.longest_check_gap;
        longest_check_span = recorder.longest_check_span;
        last = std::move(*output);
    }
    unsetenv("QUORVEL_THREADS");
    unsetenv("QUORVEL_EXTRA_DRAWS");
    state.counters["cpu s"] = (process_cpu_seconds() - cpu0) / static_cast<double>(state.iterations());
    state.counters["longest between stages s"] = longest_gap;
    state.counters["longest between stop checks s"] = longest_check_gap;
    state.SetLabel(longest_check_span);
    for (const Timing& t : last.timings) state.counters[t.label + " s"] = t.elapsed.total_seconds();
    state.counters["quads"] = static_cast<double>(last.stats.quads);
    state.counters["through fallback"] = static_cast<double>(last.report.pieces_through_fallback);
    state.counters["threads"] = static_cast<double>(workers);
}
BENCHMARK_CAPTURE(quad_layout_method, bunny00_2000, "bunny00", 2000)
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(quad_layout_method, fandisk_2000, "fandisk", 2000)
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// The sizes users ask for most, on a scan, a CAD part, an organic model and
// a part with bores and chamfers, with 8 workers.
BENCHMARK_CAPTURE(quad_layout_method, bunny00_5000, "bunny00", 5000)
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(quad_layout_method, bunny00_10000, "bunny00", 10000)
    ->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(quad_layout_method, fandisk_5000, "fandisk", 5000)
    ->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(quad_layout_method, fandisk_10000, "fandisk", 10000)
    ->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(quad_layout_method, elephant_2000, "elephant", 2000)
    ->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(quad_layout_method, elephant_5000, "elephant", 5000)
    ->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(quad_layout_method, elephant_10000, "elephant", 10000)
    ->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(quad_layout_method, couplingdown_2000, "couplingdown", 2000)
    ->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(quad_layout_method, elephant_2000_no_draws, "elephant", 2000, false)
    ->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(quad_layout_method, couplingdown_2000_no_draws, "couplingdown", 2000, false)
    ->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(quad_layout_method, couplingdown_5000, "couplingdown", 5000)
    ->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(quad_layout_method, couplingdown_10000, "couplingdown", 10000)
    ->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A curve of eight vertices of the mesh nearest to points along the middle
// of its bounding box's longest axis.
Curve locked_curve_across(const TriMesh& mesh) {
    Vec3 lo = mesh.positions.front(), hi = lo;
    for (const Vec3& p : mesh.positions) {
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
    }
    Eigen::Index axis = 0;
    (hi - lo).maxCoeff(&axis);
    Curve curve;
    for (int k = 1; k <= 8; ++k) {
        Vec3 aim = 0.5 * (lo + hi);
        aim[axis] = lo[axis] + (hi[axis] - lo[axis]) * k / 9.0;
        const auto nearest = std::min_element(
            mesh.positions.begin(), mesh.positions.end(),
            [&](const Vec3& a, const Vec3& b) { return (a - aim).squaredNorm() < (b - aim).squaredNorm(); });
        curve.points.push_back(*nearest);
    }
    return curve;  // may_let_go clear: locked
}

void worst_case_ladder(benchmark::State& state) {
    Settings settings = default_settings();
    settings.size_target = SizeTarget::Quads{2000};
    const TriMesh& mesh = bench::method_mesh("elephant-with-holes");
    const std::vector<Curve> curves{locked_curve_across(mesh)};
    const Guides guides{.curves = curves};
    std::uint64_t layouts = 0;
    std::uint64_t fallback = 0;
    bool failed = false;
    for (auto _ : state) {
        StageClock recorder;
        auto output = remesh(settings, mesh, guides, recorder);
        layouts = recorder.layouts;
        failed = !output;
        if (output) fallback = output->report.pieces_through_fallback;
    }
    state.counters["attempts"] = static_cast<double>(layouts);
    state.counters["through fallback"] = static_cast<double>(fallback);
    state.counters["failed"] = failed ? 1.0 : 0.0;
}
BENCHMARK(worst_case_ladder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
