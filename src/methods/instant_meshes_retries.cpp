#include "methods/instant_meshes_retries.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorvel {

namespace {

// A result spaced alike throughout may miss the quads asked for by this
// share before it is meshed once more at an edge length scaled by the miss.
constexpr double kCountSlack = 0.1;

// Tries at most for such a result: the first at the edge length scaled by
// the miss, the others halving the step between tries on either side.
constexpr int kCountTries = 4;

// Whether `again`, meshed once more for the count, may stand for `chosen`:
// as sound, of the input's kind, and no folded face the mending leaves, or
// no more of them than the chosen, whose mending leaves some too.
bool may_replace(const CountRetry& run, const Attempt& again, const Attempt& chosen) {
    if (!run.is_sound(again)) return false;
    if (again.folded.empty() || mends_every_fold(again, run.inputs.surface)) return true;
    return again.folded.size() <= chosen.folded.size() &&
           !mends_every_fold(chosen, run.inputs.surface);
}

// The rest coarser by at most the count foresees for the quads asked: the
// least factor in [1, kMostCoarser] whose share of `rest` is at most
// `wanted`, kMostCoarser when none is.
double coarser_for(const CoarserRest& rest, double wanted) {
    double low = 1.0, high = kMostCoarser;
    if (rest.share_at(high) >= wanted) return high;
    for (int i = 0; i < 40; ++i) {
        const double mid = 0.5 * (low + high);
        (rest.share_at(mid) > wanted ? low : high) = mid;
    }
    return high;
}

}  // namespace

// A sound result at the density asked for, spaced alike throughout, whose
// count misses the quads asked for by more than kCountSlack (a lattice
// that fits a flat side a whole number of times, rounded off at each):
// meshed again with the edge length scaled by the miss, and that kept
// (appended, `chosen` moved to it) when it is as sound and nearer the
// count. It reports the edge length asked for: the density is that asked
// for. Only a stop ends it with an error.
Status retry_for_count(CountRetry& run, std::size_t& chosen) {
    std::vector<Attempt>& attempts = run.attempts;
    if (!(run.inputs.params.size_target.quads() && chosen < attempts.size() &&
          run.first_k == run.asked && run.is_sound(attempts[chosen]) &&
          !attempts[chosen].refined_locally &&
          attempts[chosen].output.report.target_edge_length == run.first_k))
        return {};
    const double asked_quads = run.asked_quads;
    const double faces = double(attempts[chosen].output.mesh.faces.size());
    const double miss = faces / asked_quads;
    // A lattice that then fits once more or less at every side misses
    // the other way: the next tries halve the step between the nearest
    // tries on either side of the count (in the logarithm of the edge
    // length), since the counts a lattice gives jump.
    double step = std::sqrt(miss);
    double more_step = faces > asked_quads ? 1.0 : NAN;   // a try of too many faces
    double fewer_step = faces > asked_quads ? NAN : 1.0;  // a try of too few
    double best_miss = std::abs(faces - asked_quads);
    const std::vector<double> no_girths(run.inputs.clean.positions.size(), INFINITY);
    for (int retry = 0; retry < kCountTries && std::abs(miss - 1.0) > kCountSlack; ++retry) {
        const double k_again = run.first_k * step;
        auto again = mesh_at_edge_length(run.inputs, no_girths, k_again, {}, run.stopwatch);
        if (!again && again.error().kind() == ErrorKind::Stopped) return again.error();
        if (!again) break;
        merge_timings(run.timings, again->output.timings);
        const double got = double(again->output.mesh.faces.size());
        (got > asked_quads ? more_step : fewer_step) = step;
        if (run.is_sound(*again) && again->folded.size() <= attempts[chosen].folded.size() &&
            std::abs(got - asked_quads) < best_miss) {
            best_miss = std::abs(got - asked_quads);
            again->output.report.target_edge_length = run.asked;
            attempts.push_back(std::move(*again));
            chosen = attempts.size() - 1;
        }
        // Without a try on either side there is nothing to halve.
        if (std::isnan(more_step) || std::isnan(fewer_step) ||
            best_miss <= kCountSlack * asked_quads)
            break;
        step = std::sqrt(more_step * fewer_step);
    }
    return {};
}

// A sound result at the density asked for, finer round thin parts, that
// has more than kCountSlack over the quads asked: the edge length was
// taken from the whole area, and the finer parts cost more. Meshed again
// with the spacing kept where it was finer and the rest coarser, by as
// much as the spacing foresees for the count (at most kMostCoarser,
// foreseen from the last sound try), and that kept (appended, `chosen`
// moved to it) when it may replace the chosen and is nearer the count.
// After a try that may not, the next is at most half way (in the
// logarithm) between the last that may and the coarsest that may not: a
// coarser rest moves the field all over, and where thin parts only just
// kept, it may cut one. Only a stop ends it with an error.
Status retry_with_coarser_rest(CountRetry& run, std::size_t& chosen) {
    std::vector<Attempt>& attempts = run.attempts;
    if (!(run.inputs.params.size_target.quads() && chosen < attempts.size() &&
          run.first_k == run.asked && attempts[chosen].refined_locally &&
          attempts[chosen].output.report.target_edge_length == run.first_k &&
          run.is_sound(attempts[chosen])))
        return {};
    const double asked_quads = run.asked_quads;
    const auto miss = [&](double faces) { return std::abs(faces - asked_quads); };
    double best_faces = double(attempts[chosen].output.mesh.faces.size());
    if (!(best_faces > (1.0 + kCountSlack) * asked_quads)) return {};
    const std::size_t from = chosen;
    auto rest = CoarserRest::sample(run.inputs, attempts[from].girths, run.first_k,
                                    attempts[from].zones);
    if (!rest) return {};
    // The last try that may replace the chosen (at first the chosen) and
    // the coarsest that may not.
    double sound_coarser = 1.0, sound_faces = best_faces, unsound = INFINITY;
    for (int retry = 0; retry < kCountTries; ++retry) {
        double coarser =
            coarser_for(*rest, asked_quads / sound_faces * rest->share_at(sound_coarser));
        coarser = std::min(coarser, std::sqrt(sound_coarser * unsound));
        if (!(coarser > 1.01 * sound_coarser)) break;
        auto again = mesh_at_edge_length(run.inputs, attempts[from].girths, run.first_k,
                                         attempts[from].zones, run.stopwatch, coarser);
        if (!again && again.error().kind() == ErrorKind::Stopped) return again.error();
        if (!again) break;
        merge_timings(run.timings, again->output.timings);
        const double got = double(again->output.mesh.faces.size());
        if (!may_replace(run, *again, attempts[from])) {
            unsound = coarser;
            continue;
        }
        sound_coarser = coarser;
        sound_faces = got;
        if (miss(got) < miss(best_faces)) {
            best_faces = got;
            attempts.push_back(std::move(*again));
            chosen = attempts.size() - 1;
        }
        if (miss(best_faces) <= kCountSlack * asked_quads || got < asked_quads) break;
    }
    return {};
}

}  // namespace quorvel
