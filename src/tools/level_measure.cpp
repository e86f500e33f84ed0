/*
 * Turns the distances between a source mesh and a placed level into statistics, verdicts per cage
 * face, one piece of advice and a text report. measure_and_advise drives the work: it clears the
 * old results, takes either the plain measure or the one split by cage face, has the cage faces
 * judged, and derives the advice last. The verdicts count vertex statuses, so the placement must
 * have filled result.status beforehand. level_report stands apart and reads a finished
 * LevelResult.
 */
#include "tools/level_measure.hpp"

#include <algorithm>
#include <array>

#include "base/error.hpp"
#include "base/format.hpp"
#include "base/numeric.hpp"

namespace quorvel {

std::vector<double> sorted_level_distances(const TriMesh& source, const PolyMesh& level,
                                           std::uint64_t samples, std::uint64_t seed) {
    const std::vector<SampleDistance> pairs = sample_distances_to_cage(source, level, samples, seed);
    std::vector<double> distances(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) distances[i] = pairs[i].distance;
    // A plain < is no valid sort order once a NaN is among the distances; a total order gives
    // every value a definite place.
    sort_total_order(distances);
    return distances;
}

LevelStats measure_level(const TriMesh& source, const PolyMesh& level, std::uint64_t samples,
                         std::uint64_t seed) {
    const std::vector<double> sorted = sorted_level_distances(source, level, samples, seed);
    return level_distance_stats(source.positions, level, samples, sorted);
}

// With target 0.5, stall 0.25 and 1.0 measured below, a face at 0.9 has stalled, since 0.9 > 0.75.
// It becomes Denser if overall is 0.8, but AboveTarget if overall is 1.0, because then it is no
// worse than the level as a whole.
CageVerdict cage_face_verdict(double missing, std::optional<double> below, std::uint64_t stuck,
                              std::uint64_t corners, double overall,
                              const LevelSettings& settings) {
    if (missing <= settings.target) return CageVerdict::OnTarget;
    const bool stalled = below && missing > (1.0 - settings.stall) * *below;
    // Multiplying instead of dividing keeps a cage face without corners harmless: it compares 0 >
    // 0 and is not stuck. With stuck 0.25 and 8 corners, 3 stuck corners are enough and 2 are not.
    const bool stuck_face =
        static_cast<double>(stuck) > settings.stuck * static_cast<double>(corners);
    // NaN fails both comparisons, so it is never OnTarget and never Denser.
    return (stalled || stuck_face) && missing > overall ? CageVerdict::Denser
                                                        : CageVerdict::AboveTarget;
}

std::vector<CageVerdict> judge_cage_faces(std::span<const std::vector<std::uint32_t>> faces,
                                          std::span<const LevelStatus> status,
                                          const CageAssignment& cage,
                                          std::span<const double> missing, double overall,
                                          const LevelSettings& settings) {
    std::vector<std::uint64_t> corners(cage.cage_faces, 0);
    std::vector<std::uint64_t> stuck(cage.cage_faces, 0);
    const std::size_t counted = std::min(faces.size(), cage.cage_of_face.size());
    for (std::size_t f = 0; f < counted; ++f) {
        const std::uint32_t k = cage.cage_of_face[f];
        // Counted per face corner, so a vertex shared by four level faces adds four times, once
        // for the cage face of each.
        for (const std::uint32_t v : faces[f]) {
            ++at(corners, k);
            const LevelStatus s = at(status, v);
            if (s == LevelStatus::NotFound || s == LevelStatus::PutBack) ++stuck[k];
        }
    }
    std::vector<CageVerdict> verdicts(cage.cage_faces);
    for (std::uint64_t k = 0; k < cage.cage_faces; ++k) {
        // An empty `below` becomes nullopt, which switches the stall test off and leaves the stuck
        // share to decide.
        const std::optional<double> below =
            cage.below.empty() ? std::nullopt : std::optional<double>(at(cage.below, k));
        verdicts[k] =
            cage_face_verdict(at(missing, k), below, stuck[k], corners[k], overall, settings);
    }
    return verdicts;
}

// {OnTarget, Denser} gives true, {Denser, AboveTarget} gives false. With no verdicts, or with
// OnTarget throughout, the flag stays false.
bool all_flagged_want_denser(std::span<const CageVerdict> verdicts) {
    bool denser = false;
    for (const CageVerdict v : verdicts) {
        if (v == CageVerdict::AboveTarget) return false;
        denser = denser || v == CageVerdict::Denser;
    }
    return denser;
}

// The comparison is strict, unlike the one in cage_face_verdict: a missing_p99 equal to the target
// is not Done, while a cage face equal to it is OnTarget.
LevelAdvice advise_level(double target, double missing_p99, const LevelCageResult* cage) {
    // A NaN missing_p99 (no sample point) is never below the target.
    if (target > missing_p99) return LevelAdvice::Done;
    if (cage && all_flagged_want_denser(cage->verdicts)) return LevelAdvice::Denser;
    return LevelAdvice::More;
}

void measure_and_advise(const TriMesh& source, const PolyMesh& placed,
                        const LevelSettings& settings, const CageAssignment* cage,
                        LevelResult& result) {
    // Cleared before the early return, so a reused result holds no stale measure, cage or advice
    // when samples is 0.
    result.measure.reset();
    result.cage.reset();
    result.advice = LevelAdvice::None;
    if (settings.samples == 0) return;
    if (!cage) {
        result.measure = measure_level(source, placed, settings.samples, settings.seed);
    } else {
        LevelCageMeasures m = measure_level_cage(source, placed, settings.samples, settings.seed,
                                                 cage->cage_of_face, cage->cage_faces);
        LevelCageResult c;
        c.verdicts = judge_cage_faces(placed.faces, result.status, *cage, m.missing_per_cage_face,
                                      m.stats.missing_p99, settings);
        // Moved out after the judging, which reads the same vector through a span.
        c.missing = std::move(m.missing_per_cage_face);
        result.measure = m.stats;
        result.cage = std::move(c);
    }
    // Both branches above have set the measure, so it can be dereferenced here.
    result.advice = advise_level(settings.target, result.measure->missing_p99,
                                 result.cage ? &*result.cage : nullptr);
}

std::string level_report(const LevelResult& result) {
    // Indexed by the numeric value of LevelStatus, as is counts below; a new status needs a word
    // at its own position and a larger size in both arrays.
    constexpr std::array<const char*, 6> kStatusWords = {"moved",     "on_line",  "reached",
                                                         "not_found", "put_back", "held"};
    std::array<std::uint64_t, 6> counts{};
    for (const LevelStatus s : result.status) ++at(counts, static_cast<std::size_t>(s));

    std::string text = format("vertices = {}\n", result.positions.size());
    for (std::size_t i = 0; i < kStatusWords.size(); ++i)
        text += format("{} = {}\n", kStatusWords[i], counts[i]);
    if (const auto& m = result.measure) {
        text += format("missing_p99 = {}\n", m->missing_p99);
        text += format("missing_p50 = {}\n", m->missing_p50);
        text += format("missing_p999 = {}\n", m->missing_p999);
        text += format("stretched = {}\n", m->stretched);
        text += format("longest_over_median = {}\n", m->longest_over_median);
    }
    if (result.advice != LevelAdvice::None) {
        const char* word = result.advice == LevelAdvice::Done   ? "done"
                           : result.advice == LevelAdvice::More ? "more"
                                                                : "denser";
        text += format("advice = {}\n", word);
    }
    // above_target_faces takes in the Denser faces too: of 10 verdicts with 6 OnTarget and 3
    // Denser, it reports 4 and denser_faces reports 3.
    if (const auto& c = result.cage) {
        const auto denser = std::count(c->verdicts.begin(), c->verdicts.end(), CageVerdict::Denser);
        const auto on = std::count(c->verdicts.begin(), c->verdicts.end(), CageVerdict::OnTarget);
        text += format("denser_faces = {}\n", static_cast<std::uint64_t>(denser));
        text += format("above_target_faces = {}\n",
                       static_cast<std::uint64_t>(c->verdicts.size()) - static_cast<std::uint64_t>(on));
    }
    text += format("seconds = {:.3}\n", result.seconds);
    return text;
}

}  // namespace quorvel
