// Solves of a map problem. `solve_with_conditions` minimises the map energy
// (each face's map should be its target triangle moved without rotation,
// weighted by area and a per-face weight) while meeting linear conditions
// exactly: a penalty term and multiplier iterations on a single numeric
// factorisation. `map_jacobian_faults` finds the faces the map folds,
// flattens or squeezes. `solve_with_stiffening` repeats the solve with the
// weights of bad faces and their neighbours raised, and keeps the map with
// the fewest bad faces.
//
// Failures are Numerical: "conditions cannot all be met (mismatch stuck at
// {:.3e} after {} iterations)", "conditions not met after {} iterations
// (mismatch {:.3e})" and the sparse factorisation's texts.
// Everything runs on the caller's thread. The symbolic analysis stays in the
// problem's solve cache, so stiffening rounds (same pattern) analyse once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "base/stop_token.hpp"
#include "parametrization/grid_map.hpp"
#include "parametrization/problem.hpp"

namespace quorvel {

struct MapParameters {
    double penalty_factor = 1e4;      // penalty = mean energy diagonal x this
    double tolerance = 1e-9;          // largest condition mismatch accepted
    std::uint64_t iterations = 400;   // multiplier iterations at most
    std::uint64_t stuck_rounds = 12;  // iterations without halving the mismatch before giving up
    // Integer-grid rounding only: the share of open quantities fixed in one
    // batch, and the distance to a whole number under which one is a candidate.
    double rounding_fraction = 0.25;
    double rounding_distance = 0.2;
    // The run's stop, read before each factorisation (every stiffening round
    // and rounding trial), inside it between its dense blocks, and before
    // each multiplier iteration: answers Stopped.
    StopToken stop;
};

struct SolveOutcome {
    std::vector<double> solution;  // u and v of every map vertex
    double mismatch = 0.0;         // largest |terms . solution - target|, 0 without conditions
};

struct JacobianFaults {
    std::vector<std::uint64_t> faces;  // bad triangles, ascending
    double mean_distortion = 0.0;
    double worst_anisotropy = 1.0;
};

// The normal equations a conditioned solve factorises: the energy (kept
// from the last call while the weights are bitwise the same), the
// conditions' penalty and the regularisation. The spans point into the
// problem's energy cache and hold until its next solve.
struct MapSystem {
    std::uint64_t dimension = 0;
    std::span<const SparseEntry> entries;
    std::span<const double> rhs;
    double penalty = 0.0;
};

MapSystem map_normal_equations(MapProblem& problem, std::span<const double> weights,
                               std::span<const MapCondition> conditions,
                               const MapParameters& parameters);

// `weights` has one entry per triangle.
Result<SolveOutcome> solve_with_conditions(MapProblem& problem, std::span<const double> weights,
                                           std::span<const MapCondition> conditions,
                                           const MapParameters& parameters);

// Corner c gets (x[2m], x[2m + 1]), m its map vertex.
std::vector<MapPoint> corner_map(const CutGraph& cut, std::span<const double> solution);

// `uv` is a per-corner map of the problem.
JacobianFaults map_jacobian_faults(const MapProblem& problem, std::span<const MapPoint> uv);

// At most max_rounds + 1 solves. Writes folded_before_stiffening (round 0),
// folded_at_end, stiffening_rounds, condition_mismatch, mean_distortion and
// worst_anisotropy into `report`, then puts back the kept round's report.
// The weights stay as last stiffened.
Result<std::vector<MapPoint>> solve_with_stiffening(MapProblem& problem,
                                                    std::span<const MapCondition> conditions,
                                                    std::vector<double>& weights,
                                                    const MapParameters& parameters,
                                                    std::uint64_t max_rounds, MapReport& report);

// solve_with_stiffening with two shortcuts for callers that solve the same
// system again: round 0 takes `first_round` (the outcome of
// solve_with_conditions for these weights and conditions) instead of
// solving, and `last` hands back the last round's outcome when the weights
// are still those it was solved with (the rounds stopped without bad faces
// or at heavy ones), so that the caller's next solve need not repeat it.
struct StiffenedMap {
    std::vector<MapPoint> uv;
    std::optional<SolveOutcome> last;
};

Result<StiffenedMap> stiffen_map(MapProblem& problem, std::span<const MapCondition> conditions,
                                 std::vector<double>& weights, const MapParameters& parameters,
                                 std::uint64_t max_rounds, MapReport& report,
                                 std::optional<SolveOutcome> first_round);

}  // namespace quorvel
