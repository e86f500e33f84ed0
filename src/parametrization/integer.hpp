// The integer-grid map: a seamless map in which every singular vertex sits on
// a grid point, every seam shifts by whole numbers and every held line lies
// on a grid line, so that the grid lines close up into quads. Greedy
// rounding: solve without whole-number conditions, then fix the quantities
// batch by batch to their nearest whole numbers, each batch checked by a
// conditioned solve; a last stiffening solve gives the map. The map is solved
// at twice the edge length and doubled, so halves become odd numbers.
#pragma once

#include <cstdint>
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

}  // namespace quorvel
