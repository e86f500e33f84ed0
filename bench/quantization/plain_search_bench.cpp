// The plain search on real layouts, once by subtree disassembly (what every
// plain search runs) and once pass by pass (the QUORVEL_PASS_SEARCH switch),
// with the targets, folds and request a quantization at 2000 quads gives it.
// Layouts as in quantize_bench, built outside the timed loop.
// Counters: scans and moves of the search, quads, and whether the two
// searches end at the same lengths, scale and lower bounds (1 or 0), the
// scale, and the work record's sound and ran_out flags.
//
// The closing cases run the whole quantization with loop closing and no
// extra draws under either search: the plain searches of the way jobs then
// differ too (the repair is pass by pass in both). Counters as above, of the
// chosen lengths, with the spiral score.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quantization/plain_search.hpp"
#include "quantization/quantizer.hpp"
#include "quantization/real_layouts.hpp"

namespace {

using namespace quorvel;

constexpr std::uint64_t kQuads = 2000;

struct Outcome {
    PlainLengths plain;
    QuantizedLengths work;
};

// What quantize_layout hands its plain search, built once per layout.
struct Problem {
    std::unique_ptr<Quantizer> quantizer = make_quantizer();
    MoveGraph graph;
    std::vector<std::vector<FoldTerm>> fold_lists;
    std::vector<double> targets;

    explicit Problem(const Layout& layout)
        : graph(build_move_graph(layout_arc_junctions(layout))),
          fold_lists(layout.arcs.size()),
          targets(jittered_targets(layout, 0, quantizer->jitter)) {
        for (const Fold& f : collect_folds(layout)) fold_lists[f.arc].push_back({f.t, f.weight});
    }
};

Outcome search_once(const Layout& layout, const Problem& problem, bool pass) {
    QuantizeRequest request{.quads = kQuads, .tolerance = 0.02};
    request.switches.pass_search = pass;
    Outcome out;
    out.work.arcs = layout.arcs.size();
    out.work.sound = true;
    out.plain = plain_search(*problem.quantizer, layout, problem.graph, problem.fold_lists,
                             problem.targets, request, out.work);
    return out;
}

QuantizedLengths closing_once(const Layout& layout, bool pass) {
    const auto quantizer = make_quantizer();
    QuantizeRequest request{.quads = kQuads, .tolerance = 0.02};
    request.switches.extra_draws = 0;
    request.switches.pass_search = pass;
    auto result = quantizer->quantize(layout, request);
    return result ? std::move(*result) : QuantizedLengths{};
}

// Each run's result, for the other search's case to compare with; a case
// whose other has not run computes it, untimed.
template <class T>
const T& remembered(std::map<std::pair<std::string, bool>, T>& seen, const std::string& path, bool pass,
                    const auto& make) {
    auto it = seen.find({path, pass});
    if (it == seen.end()) it = seen.emplace(std::pair{path, pass}, make(pass)).first;
    return it->second;
}

void plain_on(benchmark::State& state, const std::string& path, bool pass) {
    static std::map<std::pair<std::string, bool>, Outcome> seen;
    const Layout* layout = bench::real_layout(path, kQuads);
    if (layout == nullptr) {
        state.SkipWithError("no layout for the mesh");
        return;
    }
    const Problem problem(*layout);
    Outcome last;
    for (auto _ : state) last = search_once(*layout, problem, pass);
    seen.insert_or_assign({path, pass}, last);
    const Outcome& other =
        remembered(seen, path, !pass, [&](bool p) { return search_once(*layout, problem, p); });
    state.counters["arcs"] = double(layout->arcs.size());
    state.counters["scans"] = double(last.work.scanned);
    state.counters["moves"] = double(last.work.moves);
    state.counters["quads"] = double(last.plain.quads);
    state.counters["same_len"] = last.plain.lengths == other.plain.lengths ? 1.0 : 0.0;
    state.counters["same_scale"] = last.plain.scale == other.plain.scale ? 1.0 : 0.0;
    state.counters["same_lower"] = last.plain.lower == other.plain.lower ? 1.0 : 0.0;
    state.counters["scale"] = last.plain.scale;
    state.counters["sound"] = last.work.sound ? 1.0 : 0.0;
    state.counters["ran_out"] = last.work.ran_out ? 1.0 : 0.0;
}

void closing_on(benchmark::State& state, const std::string& path, bool pass) {
    static std::map<std::pair<std::string, bool>, QuantizedLengths> seen;
    const Layout* layout = bench::real_layout(path, kQuads);
    if (layout == nullptr) {
        state.SkipWithError("no layout for the mesh");
        return;
    }
    QuantizedLengths last;
    for (auto _ : state) last = closing_once(*layout, pass);
    seen.insert_or_assign({path, pass}, last);
    const QuantizedLengths& other =
        remembered(seen, path, !pass, [&](bool p) { return closing_once(*layout, p); });
    state.counters["arcs"] = double(layout->arcs.size());
    state.counters["scans"] = double(last.scanned);
    state.counters["moves"] = double(last.moves);
    state.counters["quads"] = double(last.quads);
    state.counters["same_len"] = last.lengths == other.lengths ? 1.0 : 0.0;
    state.counters["same_scale"] = last.scale == other.scale ? 1.0 : 0.0;
    state.counters["spirals"] = last.score.value_or(std::nan(""));
    state.counters["scale"] = last.scale;
    state.counters["sound"] = last.sound ? 1.0 : 0.0;
    state.counters["ran_out"] = last.ran_out ? 1.0 : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    for (const char* name : {"bunny00", "fandisk", "elephant", "couplingdown"}) {
        const std::string path = std::string(QUORVEL_BENCH_DATA) + "/" + name + ".off";
        for (const bool pass : {false, true}) {
            const std::string suffix = pass ? "/pass" : "/subtree";
            benchmark::RegisterBenchmark((std::string("plain_search/") + name + suffix).c_str(),
                                         [path, pass](benchmark::State& s) { plain_on(s, path, pass); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        for (const bool pass : {false, true}) {
            const std::string suffix = pass ? "/pass" : "/subtree";
            benchmark::RegisterBenchmark((std::string("closing/") + name + suffix).c_str(),
                                         [path, pass](benchmark::State& s) { closing_on(s, path, pass); })
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
