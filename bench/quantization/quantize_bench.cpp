// The whole quantization of a real layout at 1, 2 and 8 workers: the plain
// search alone, loop closing without extra draws, and loop closing with the
// usual twelve draws (each a whole quantization under another jitter seed): the bunny as a 20k-triangle work surface (isotropic
// preprocessing and the power cross field) laid out at the edge length of
// 2000 quads, as the quad-layout attempt does, outside the timed loop.
// Counters: states scanned, CPU seconds of all threads, way jobs run, turns
// found by the busiest way, and the spiral score of the chosen and of the
// plain lengths. A run whose
// lengths, score or alternatives differ from the first run of the same
// setting at another worker count stops with an error.
//
// QUANTIZE_BENCH_MESHES, a list of OFF files separated by ':', adds those
// meshes (for measuring loop closing on surfaces with handles and tubes).
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "quantization/quantizer.hpp"
#include "quantization/real_layouts.hpp"

namespace {

using namespace quorvel;

constexpr std::uint64_t kQuads = 2000;

const Layout* layout_of(const std::string& path) { return bench::real_layout(path, kQuads); }

// Keeps the first "quantization 1/{}" total: way jobs + draws + 1.
class FirstTotal : public QuantizationProgress {
public:
    std::uint64_t total = 0;
    Status stage(std::string_view text) override {
        if (total == 0 && text.starts_with("quantization 1/"))
            total = std::strtoull(std::string(text.substr(15)).c_str(), nullptr, 10);
        return {};
    }
};

enum class Mode { Plain, Closing, Draws };

void quantize_on(benchmark::State& state, const std::string& path, Mode mode) {
    static std::map<std::pair<std::string, Mode>, QuantizedLengths> first;
    const Layout* built = layout_of(path);
    if (built == nullptr) {
        state.SkipWithError("no layout for the mesh");
        return;
    }
    const Layout& layout = *built;
    const std::size_t workers = static_cast<std::size_t>(state.range(0));
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
    const auto quantizer = make_quantizer();
    QuantizeRequest request{.quads = kQuads, .tolerance = 0.02, .close_loops = mode != Mode::Plain};
    const std::uint64_t draws = mode == Mode::Draws ? 12 : 0;
    request.switches.extra_draws = draws;
    std::optional<QuantizedLengths> last;
    std::uint64_t total = 0;
    const double cpu0 = process_cpu_seconds();
    for (auto _ : state) {
        FirstTotal progress;
        auto result = quantizer->quantize_layout(layout, request, progress);
        if (!result) {
            state.SkipWithError("quantization failed");
            return;
        }
        total = progress.total;
        last = std::move(*result);
    }
    const auto [seen, inserted] = first.try_emplace({path, mode}, *last);
    if (!inserted && !(seen->second == *last)) {
        state.SkipWithError("the result depends on the worker count");
        return;
    }
    // CPU seconds of all threads per run: the work, whatever the load.
    state.counters["cpu_s"] = (process_cpu_seconds() - cpu0) / double(state.iterations());
    state.counters["threads"] = double(workers);
    state.counters["arcs"] = double(layout.arcs.size());
    state.counters["patches"] = double(layout.patches.size());
    state.counters["scanned"] = double(last->scanned);
    state.counters["way_jobs"] = total > draws ? double(total - draws - 1) : 0.0;
    state.counters["most_found"] = double(last->most_found);
    state.counters["held"] = double(last->turns_held);
    state.counters["ran_out"] = last->ran_out ? 1.0 : 0.0;
    state.counters["spirals"] = last->score.value_or(std::nan(""));
    state.counters["plain_spirals"] =
        last->alternatives.empty() ? last->score.value_or(std::nan("")) : last->alternatives.back().score.value_or(std::nan(""));
    state.counters["quads"] = double(last->quads);
}

void register_mesh(const std::string& name, const std::string& path) {
    const std::pair<Mode, const char*> modes[] = {
        {Mode::Plain, "/plain"}, {Mode::Closing, "/closing"}, {Mode::Draws, "/draws"}};
    for (const auto& [mode, suffix] : modes)
        benchmark::RegisterBenchmark((std::string("quantize/") + name + suffix).c_str(),
                                     [path, mode](benchmark::State& s) { quantize_on(s, path, mode); })
            ->Arg(1)
            ->Arg(2)
            ->Arg(8)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
    register_mesh("bunny00", std::string(QUORVEL_BENCH_DATA) + "/bunny00.off");
    if (const char* list = std::getenv("QUANTIZE_BENCH_MESHES")) {
        std::string rest = list;
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            const std::string path = rest.substr(0, colon);
            rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
            if (path.empty()) continue;
            const std::size_t slash = path.find_last_of('/');
            std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
            if (name.ends_with(".off")) name.resize(name.size() - 4);
            register_mesh(name, path);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
