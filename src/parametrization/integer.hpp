// The integer-grid map: a seamless map in which every singular vertex sits on
// a grid point, every seam shifts by whole numbers and every held line lies
// on a grid line, so that the grid lines close up into quads. Greedy
// rounding: solve without whole-number conditions, then fix the quantities
// batch by batch to their nearest whole numbers, each batch checked by a
// conditioned solve; a last stiffening solve gives the map. The map is solved
// at twice the edge length and doubled, so halves become odd numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "crossfield/cross_field.hpp"
#include "parametrization/grid_map.hpp"
#include "parametrization/problem.hpp"
#include "parametrization/seamless.hpp"
#include "parametrization/solve.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvel {

class IntegerParametrizer final : public Parametrizer {
public:
    MapParameters parameters;

    ParametrizerKind kind() const override { return ParametrizerKind::Integer; }
    Result<GridMap> parametrize(const WorkSurface& surface, const CrossField& field,
                                const MapRequest& request) const override;
};

// Retries once without the lines when a map with them fails numerically and
// the surface has hard edges; the map then reports `without_lines`.
Result<GridMap> parametrize_integer(const MapParameters& parameters, const WorkSurface& surface,
                                    const CrossField& field, const MapRequest& request);

Result<GridMap> round_integer_map(const MapParameters& parameters, const WorkSurface& surface,
                                  const CrossField& field, std::uint64_t max_rounds,
                                  bool hold_lines, double edge_length);

// Singular map vertices (u and v), then the u and v shift of every seam arc
// that touches no singular vertex.
std::vector<MapRow> integer_quantities(const MapProblem& problem, const CrossField& field);

// The greedy rounding on its own, for any solve: each batch of open
// quantities, fixed to their nearest whole numbers, is tried by `trial` with
// the conditions so far followed by the batch's. A Numerical failure halves
// the batch's new quantities; once a batch of the whole ones and one new one
// fails, that new one is tried alone; when it fails too the rounding gives
// up, which only succeeds when every open quantity sits at a half.
struct RoundingOutcome {
    std::vector<MapCondition> conditions;  // the given ones, then the kept whole-number ones
    std::vector<double> solution;          // of the last kept trial
    std::uint64_t rounded_quantities = 0;
};

using RoundingTrial = std::function<Result<std::vector<double>>(std::span<const MapCondition>)>;

Result<RoundingOutcome> round_quantities(std::vector<MapCondition> conditions,
                                         std::vector<MapRow> quantities,
                                         std::vector<double> solution,
                                         const MapParameters& parameters,
                                         const RoundingTrial& trial);

}  // namespace quorvel
