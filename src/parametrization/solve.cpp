#include "parametrization/solve.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "base/format.hpp"

namespace quorvel {
namespace {

constexpr double kSmallestNormal = std::numeric_limits<double>::min();  // 2^-1022

// Twice the signed area of a plane triangle.
double doubled_area(const MapPoint& a, const MapPoint& b, const MapPoint& c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
}

// Faces that take part in the energy: a weight and a counter-clockwise target.
// Written so that NaN areas are left out as well.
bool in_energy(const MapProblem& problem, std::size_t f) {
    const auto& t = problem.targets[f];
    return problem.frames.area[f] > 0.0 && doubled_area(t[0], t[1], t[2]) / 2.0 > 0.0;
}

bool same_bits(std::span<const double> a, std::span<const double> b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Normal equations of sum w (|grad u - (1, 0)|^2 + |grad v - (0, 1)|^2),
// gradients taken in the target plane, written to the front of the cache's
// entries. `Entries` receives every entry in order: `Append` pushes it,
// `Refill` writes its value over the one at the same place.
template <class Entries>
double energy_into(const MapProblem& problem, std::span<const double> weights,
                   std::vector<double>& rhs, Entries& entries) {
    const std::size_t n_triangles = problem.targets.size();
    const std::vector<std::uint32_t>& map_vertex = problem.cut.map_vertex;
    rhs.assign(problem.unknown_count, 0.0);
    double diagonal_sum = 0.0;
    for (std::size_t f = 0; f < n_triangles; ++f) {
        if (!in_energy(problem, f)) continue;
        const auto& t = problem.targets[f];
        const double two_a = doubled_area(t[0], t[1], t[2]);
        const double w = problem.frames.area[f] * weights[f];
        const double g[3][2] = {
            {(t[1][1] - t[2][1]) / two_a, (t[2][0] - t[1][0]) / two_a},
            {(t[2][1] - t[0][1]) / two_a, (t[0][0] - t[2][0]) / two_a},
            {(t[0][1] - t[1][1]) / two_a, (t[1][0] - t[0][0]) / two_a},
        };
        std::uint64_t vertex[3];
        for (int k = 0; k < 3; ++k) vertex[k] = map_vertex[3 * f + k];
        for (int k = 0; k < 3; ++k) {
            const std::uint64_t ik = 2 * vertex[k];
            rhs[ik] += w * g[k][0];
            rhs[ik + 1] += w * g[k][1];
            for (int j = 0; j < 3; ++j) {
                const double value = w * (g[k][0] * g[j][0] + g[k][1] * g[j][1]);
                if (value != 0.0) {
                    const std::uint64_t ij = 2 * vertex[j];
                    entries.add({ik, ij, value});
                    entries.add({ik + 1, ij + 1, value});
                }
                if (j == k) diagonal_sum += 2.0 * value;
            }
        }
    }
    return diagonal_sum;
}

struct Append {
    LargeVector<SparseEntry>& entries;
    void add(const SparseEntry& e) { entries.push_back(e); }
};

// New values for the kept positions; `same` turns false at the first entry
// that is not where the last build put it (a value that became exactly 0,
// or stopped being 0), and the build must then start afresh.
struct Refill {
    std::span<SparseEntry> entries;
    std::size_t at = 0;
    bool same = true;
    void add(const SparseEntry& e) {
        if (!same) return;
        if (at >= entries.size() || entries[at].row != e.row || entries[at].column != e.column) {
            same = false;
            return;
        }
        entries[at++].value = e.value;
    }
};

// The energy for new weights. Between stiffening rounds only the weights
// change, so the positions normally stay and only the values are written.
// `room`: entries the caller adds after the energy, reserved with it so
// that the first build is not moved again.
void build_energy(const MapProblem& problem, std::span<const double> weights,
                  MapEnergyCache& cache, std::size_t room) {
    LargeVector<SparseEntry>& entries = cache.entries;
    bool refilled = false;
    if (cache.built) {
        entries.resize(cache.energy_entries);
        Refill refill{entries};
        const double diagonal_sum = energy_into(problem, weights, cache.rhs, refill);
        if (refill.same && refill.at == cache.energy_entries) {
            cache.diagonal_sum = diagonal_sum;
            refilled = true;
        }
    }
    if (!refilled) {
        entries.clear();
        entries.reserve(18 * problem.targets.size() + room);
        Append append{entries};
        cache.diagonal_sum = energy_into(problem, weights, cache.rhs, append);
        cache.energy_entries = entries.size();
    }
    cache.weights.assign(weights.begin(), weights.end());
    cache.built = true;
}

}  // namespace

MapSystem map_normal_equations(MapProblem& problem, std::span<const double> weights,
                               std::span<const MapCondition> conditions,
                               const MapParameters& parameters) {
    QUORVEL_CHECK(weights.size() == problem.targets.size(), "one weight per triangle");
    const std::uint64_t n = problem.unknown_count;
    MapEnergyCache& cache = problem.energy_cache;
    // The energy changes only with the weights; the rounding trials of the
    // integer map keep theirs and differ only in their conditions.
    std::size_t condition_entries = 0;
    for (const MapCondition& c : conditions) condition_entries += c.terms.size() * c.terms.size();
    if (cache.built && same_bits(weights, cache.weights)) cache.entries.resize(cache.energy_entries);
    else build_energy(problem, weights, cache, condition_entries + n);
    LargeVector<SparseEntry>& triplets = cache.entries;
    // Room to spare: each rounding trial has a few more conditions than the
    // last, and an exact reserve would move every entry each time.
    const std::size_t wanted = cache.energy_entries + condition_entries + n;
    if (wanted > triplets.capacity()) triplets.reserve(std::max(wanted, triplets.capacity() * 3 / 2));
    const double p =
        std::max(cache.diagonal_sum / static_cast<double>(std::max<std::uint64_t>(n, 1)),
                 kSmallestNormal) *
        parameters.penalty_factor;
    for (const MapCondition& c : conditions)
        for (const MapTerm& ti : c.terms)
            for (const MapTerm& tj : c.terms) {
                const double value = tj.coefficient * (ti.coefficient * p);
                if (value != 0.0) triplets.push_back({ti.unknown, tj.unknown, value});
            }
    // Unknowns that no face reaches would leave the matrix singular.
    const double e = 1e-12 * p;
    if (e != 0.0)
        for (std::uint64_t i = 0; i < n; ++i) triplets.push_back({i, i, e});
    return MapSystem{n, triplets, cache.rhs, p};
}

Result<SolveOutcome> solve_with_conditions(MapProblem& problem, std::span<const double> weights,
                                           std::span<const MapCondition> conditions,
                                           const MapParameters& parameters) {
    if (auto go_on = parameters.stop.check("map solve"); !go_on) return std::move(go_on).error();
    const MapSystem system = map_normal_equations(problem, weights, conditions, parameters);
    const std::uint64_t n = system.dimension;
    const std::span<const double> rhs = system.rhs;
    const double p = system.penalty;

    auto factor = factorize_sparse_cached(n, system.entries, problem.solve_cache,
                                          SparseOrdering::Fewest, parameters.stop);
    if (!factor) return std::move(factor).error();

    const auto not_met = [&](double mismatch) {
        return Error::numerical(format("conditions not met after {} iterations (mismatch {:.3e})",
                                       parameters.iterations, mismatch));
    };
    if (parameters.iterations == 0) return not_met(std::numeric_limits<double>::infinity());

    // Multiplier iterations: only the right side changes, the factor stays.
    std::vector<double> lambda(conditions.size(), 0.0);
    std::vector<double> right(n);
    double reference = std::numeric_limits<double>::infinity();
    std::uint64_t stuck = 0, count = 0;
    while (true) {
        if (auto go_on = parameters.stop.check("map solve"); !go_on) return std::move(go_on).error();
        std::copy(rhs.begin(), rhs.end(), right.begin());
        for (std::size_t c = 0; c < conditions.size(); ++c) {
            const double scale = conditions[c].target * p - lambda[c];
            for (const MapTerm& t : conditions[c].terms) right[t.unknown] += scale * t.coefficient;
        }
        std::vector<double> x = solve_factored(*factor, right);
        double mismatch = 0.0;
        for (std::size_t c = 0; c < conditions.size(); ++c) {
            double sum = -0.0;
            for (const MapTerm& t : conditions[c].terms) sum += t.coefficient * x[t.unknown];
            const double r = sum - conditions[c].target;
            // A NaN residual is no condition met: it counts as the largest
            // mismatch, so NaN unknowns never pass as a solution.
            if (std::isnan(r)) mismatch = std::numeric_limits<double>::infinity();
            else if (std::abs(r) > mismatch) mismatch = std::abs(r);
            lambda[c] += p * r;
        }
        if (mismatch <= parameters.tolerance) return SolveOutcome{std::move(x), mismatch};
        ++count;
        const double half = reference * 0.5;
        stuck = mismatch < half ? 0 : stuck + 1;
        if (stuck >= parameters.stuck_rounds)
            return Error::numerical(format(
                "conditions cannot all be met (mismatch stuck at {:.3e} after {} iterations)",
                mismatch, count));
        if (mismatch < half) reference = mismatch;
        if (count == parameters.iterations) return not_met(mismatch);
    }
}

std::vector<MapPoint> corner_map(const CutGraph& cut, std::span<const double> solution) {
    std::vector<MapPoint> uv(cut.map_vertex.size());
    for (std::size_t c = 0; c < uv.size(); ++c) {
        const std::uint64_t m = cut.map_vertex[c];
        uv[c] = {at(solution, 2 * m), at(solution, 2 * m + 1)};
    }
    return uv;
}

JacobianFaults map_jacobian_faults(const MapProblem& problem, std::span<const MapPoint> uv) {
    const std::size_t n_triangles = problem.targets.size();
    QUORVEL_CHECK(uv.size() == 3 * n_triangles, "one map point per corner");
    JacobianFaults out;
    std::vector<std::uint8_t> bad(n_triangles, 0);
    double distortion_sum = 0.0, area_sum = 0.0, map_area_sum = 0.0;
    for (std::size_t f = 0; f < n_triangles; ++f) {
        const MapPoint& m0 = uv[3 * f];
        const MapPoint& m1 = uv[3 * f + 1];
        const MapPoint& m2 = uv[3 * f + 2];
        map_area_sum += std::abs(doubled_area(m0, m1, m2)) / 2.0;
        if (!in_energy(problem, f)) continue;
        const auto& t = problem.targets[f];
        const double area = problem.frames.area[f];
        const double e1[2] = {t[1][0] - t[0][0], t[1][1] - t[0][1]};
        const double e2[2] = {t[2][0] - t[0][0], t[2][1] - t[0][1]};
        const double o = e1[0] * e2[1] - e1[1] * e2[0];
        const double du1[2] = {m1[0] - m0[0], m1[1] - m0[1]};
        const double du2[2] = {m2[0] - m0[0], m2[1] - m0[1]};
        // Columns d/dx and d/dy of the Jacobian, each a (u, v) pair.
        const double u_x = (e2[1] * du1[0] - e1[1] * du2[0]) / o;
        const double v_x = (e2[1] * du1[1] - e1[1] * du2[1]) / o;
        const double u_y = (e1[0] * du2[0] - e2[0] * du1[0]) / o;
        const double v_y = (e1[0] * du2[1] - e2[0] * du1[1]) / o;
        const double det = u_x * v_y - u_y * v_x;
        if (det <= 0.001) bad[f] = 1;
        distortion_sum += area * std::sqrt((u_x - 1.0) * (u_x - 1.0) + u_y * u_y + v_x * v_x +
                                           (v_y - 1.0) * (v_y - 1.0));
        area_sum += area;
        if (det > 0.001) {
            const double k = u_x * u_x + u_y * u_y + v_x * v_x + v_y * v_y;
            const double m = std::sqrt(std::max(k * k - 4.0 * det * det, 0.0));
            const double s_min = std::max((k - m) / 2.0, 0.0);
            if (s_min > 0.0) {
                const double ratio = std::sqrt((k + m) / 2.0) / std::sqrt(s_min);
                if (ratio > out.worst_anisotropy) out.worst_anisotropy = ratio;
            }
        }
    }
    // Faces outside the energy are judged only by whether they turn over.
    if (n_triangles > 0) {
        const double limit = -1e-9 * map_area_sum / static_cast<double>(n_triangles);
        for (std::size_t f = 0; f < n_triangles; ++f) {
            if (in_energy(problem, f)) continue;
            if (doubled_area(uv[3 * f], uv[3 * f + 1], uv[3 * f + 2]) / 2.0 < limit) bad[f] = 1;
        }
    }
    for (std::size_t f = 0; f < n_triangles; ++f)
        if (bad[f]) out.faces.push_back(f);
    out.mean_distortion = distortion_sum / std::max(area_sum, kSmallestNormal);
    return out;
}

Result<StiffenedMap> stiffen_map(MapProblem& problem, std::span<const MapCondition> conditions,
                                 std::vector<double>& weights, const MapParameters& parameters,
                                 std::uint64_t max_rounds, MapReport& report,
                                 std::optional<SolveOutcome> first_round) {
    const std::vector<std::uint32_t>& neighbour = problem.frames.neighbour;
    struct Kept {
        std::vector<MapPoint> uv;
        std::uint64_t bad = 0;
        MapReport report;
    };
    std::optional<Kept> kept;
    std::optional<SolveOutcome> last;
    for (std::uint64_t r = 0;; ++r) {
        if (r == 0 && first_round) {
            last = std::move(first_round);
        } else {
            auto outcome = solve_with_conditions(problem, weights, conditions, parameters);
            if (!outcome) return std::move(outcome).error();
            last = std::move(*outcome);
        }
        std::vector<MapPoint> uv = corner_map(problem.cut, last->solution);
        const JacobianFaults faults = map_jacobian_faults(problem, uv);
        const std::uint64_t b = faults.faces.size();

        if (r == 0) report.folded_before_stiffening = b;
        report.folded_at_end = b;
        report.mean_distortion = faults.mean_distortion;
        report.worst_anisotropy = faults.worst_anisotropy;
        report.condition_mismatch = last->mismatch;
        report.stiffening_rounds = r;
        // A later round with as many bad faces never replaces an earlier one.
        if (!kept || b < kept->bad) kept = Kept{std::move(uv), b, report};

        if (b == 0) break;
        double heaviest = 0.0;
        for (const std::uint64_t f : faults.faces)
            if (weights[f] > heaviest) heaviest = weights[f];
        if (heaviest >= 1e6) break;
        for (const std::uint64_t f : faults.faces) {
            weights[f] *= 4.0;
            for (std::uint64_t k = 0; k < 3; ++k) {
                const std::uint32_t g = neighbour[3 * f + k];
                if (g != kNone) weights[g] *= 2.0;
            }
        }
        // The weights moved on: the last outcome no longer answers them.
        last.reset();
        if (r == max_rounds) break;
    }
    QUORVEL_CHECK(kept.has_value(), "at least one round ran");
    report = std::move(kept->report);
    return StiffenedMap{std::move(kept->uv), std::move(last)};
}

Result<std::vector<MapPoint>> solve_with_stiffening(MapProblem& problem,
                                                    std::span<const MapCondition> conditions,
                                                    std::vector<double>& weights,
                                                    const MapParameters& parameters,
                                                    std::uint64_t max_rounds, MapReport& report) {
    auto stiffened = stiffen_map(problem, conditions, weights, parameters, max_rounds, report, {});
    if (!stiffened) return std::move(stiffened).error();
    return std::move(stiffened->uv);
}

}  // namespace quorvel
