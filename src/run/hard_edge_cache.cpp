/*
 * Answers repeated size and hard-edge queries on one mesh from stored results. Size answers are
 * found by a key of raw bits and computed only on a miss; the hard-edge analysis is prepared once,
 * and each rule then selects from it. Errors are returned without being stored. Neither function
 * locks the finder's guard, so that is left to the caller.
 */
#include "run/hard_edge_cache.hpp"

#include <bit>

#include "run/recorder.hpp"

namespace quorvel {

namespace {

constexpr std::size_t kMostSizeAnswers = 16;

// Comparing bits lets a NaN match itself; 0.0 and -0.0 get different keys, which costs only a
// repeated analysis.
std::uint64_t bits_of(double value) { return std::bit_cast<std::uint64_t>(value); }

std::array<std::uint64_t, 16> size_key(const Settings& settings, const TriangleBudget& budget,
                                       const Guides& guides) {
    std::uint64_t kind = 0, first = 0, second = 0;
    if (const auto* quads = settings.size_target.quads()) {
        first = quads->count;
    } else if (const auto* length = settings.size_target.edge_length()) {
        kind = 1;
        first = bits_of(length->length);
    } else {
        const auto* range = settings.size_target.range();
        kind = 2;
        first = bits_of(range->largest);
        second = bits_of(range->smallest);
    }
    // The flag tells an absent angle from an angle of 0.0, whose bits are also 0.
    const auto flag = [](const std::optional<double>& v) { return v ? std::uint64_t{1} : 0; };
    const auto value = [](const std::optional<double>& v) { return v ? bits_of(*v) : 0; };
    // Weights enter only as present or absent, and the mesh not at all, so one cache must serve
    // one mesh and one set of weights.
    return {kind,
            first,
            second,
            flag(settings.crease_angle),
            value(settings.crease_angle),
            flag(settings.edge_angle),
            value(settings.edge_angle),
            bits_of(settings.adaptivity),
            bits_of(settings.quads_around),
            bits_of(settings.quads_a_turn),
            settings.most_quads,
            bits_of(settings.density_contrast),
            bits_of(budget.per_quad),
            budget.least,
            budget.most,
            guides.weights ? std::uint64_t{1} : 0};
}

}  // namespace

Result<double> cached_size_analysis(PieceCache& cache, const TriMesh& mesh,
                                    const Settings& settings, const TriangleBudget& budget,
                                    const Guides& guides) {
    const auto key = size_key(settings, budget, guides);
    for (const SizeAnswer& answer : cache.size_memos)
        if (answer.key == key) return answer.edge_length;
    NullRecorder recorder;
    auto analysis = analyse_size_target(mesh, settings, budget, &guides, recorder,
                                        cache.size_memo);
    if (!analysis) return analysis.error();
    // The oldest answer goes by insertion, not by last use: a hit does not move it back.
    if (cache.size_memos.size() >= kMostSizeAnswers)
        cache.size_memos.erase(cache.size_memos.begin());
    cache.size_memos.push_back({key, analysis->edge_length});
    return analysis->edge_length;
}

Result<FoundHardEdges> whole_mesh_hard_edges(HardEdgeFinder& finder, const HardEdgeRule& rule) {
    if (!finder.whole.analysis) {
        auto analysis = prepare_hard_edge_analysis(finder.mesh);
        if (!analysis) return analysis.error();
        finder.whole.analysis = std::move(*analysis);
    }
    return select_hard_edges(*finder.whole.analysis, rule);
}

}  // namespace quorvel
