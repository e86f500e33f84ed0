// The loop the method benchmarks share: one remesh of a mesh per iteration,
// and the run's stage times shown as counters, so every benchmark reports
// where its time goes the same way.
#pragma once

#include <benchmark/benchmark.h>

#include <span>
#include <string>
#include <utility>

#include "driver/remesh.hpp"

namespace quorvel::bench {

// Remeshes `mesh` once per iteration; the last output, or an empty one
// after the benchmark was skipped with the run's error message.
inline RemeshOutput remesh_each_iteration(benchmark::State& state, const Settings& settings,
                                          const TriMesh& mesh) {
    RemeshOutput last;
    for (auto _ : state) {
        NullRecorder recorder;
        auto output = remesh(settings, mesh, Guides{}, recorder);
        if (!output) {
            state.SkipWithError(output.error().message().c_str());
            return RemeshOutput{};
        }
        last = std::move(*output);
    }
    return last;
}

// One counter per stage, "<label> s", in seconds.
inline void count_stage_times(benchmark::State& state, std::span<const Timing> timings) {
    for (const Timing& t : timings) state.counters[t.label + " s"] = t.elapsed.total_seconds();
}

}  // namespace quorvel::bench
