// The seamless map of a work surface and the parametrizer interface. The
// seamless map holds every line on a grid line; when the map folds it lets
// lines go step by step (in growing regions round the folded triangles, then
// down to the locked curves, then by groups), then on a surface with borders
// holds the borders alone with their corners chosen loop by loop
// (choose_border_kinds), and at last solves without line conditions, which
// always gives a map. Held lines found off the grid are reported as let go.
// The input surface is never changed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/flat_hash_map.hpp"
#include "crossfield/cross_field.hpp"
#include "mesh/topology.hpp"
#include "parametrization/grid_map.hpp"
#include "parametrization/solve.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvel {

enum class ParametrizerKind : std::uint8_t { Seamless = 0, Integer = 1 };

class Parametrizer {
public:
    virtual ~Parametrizer() = default;
    virtual ParametrizerKind kind() const = 0;
    virtual Result<GridMap> parametrize(const WorkSurface& surface, const CrossField& field,
                                        const MapRequest& request) const = 0;
};

class SeamlessParametrizer final : public Parametrizer {
public:
    MapParameters parameters;

    ParametrizerKind kind() const override { return ParametrizerKind::Seamless; }
    Result<GridMap> parametrize(const WorkSurface& surface, const CrossField& field,
                                const MapRequest& request) const override;
};

// A map, or the faults of a map that stayed folded.
using SeamlessOutcome = std::variant<GridMap, JacobianFaults>;

// One solve with every line of the surface held.
Result<SeamlessOutcome> solve_seamless_map(const MapParameters& parameters,
                                           const WorkSurface& surface, const CrossField& field,
                                           std::uint64_t max_rounds, double edge_length);

// One solve with or without the line conditions; a folded answer carries no
// faults, and without lines the answer is always a map.
Result<SeamlessOutcome> resolve_seamless_map(const MapParameters& parameters,
                                             const WorkSurface& surface, const CrossField& field,
                                             std::uint64_t max_rounds, bool with_lines,
                                             double edge_length);

// The report a map solve starts from: the cut's edge and map vertex counts,
// everything else 0 or empty.
MapReport fresh_map_report(const CutGraph& cut);

// The map of a solved problem: its cut (moved out of the problem), the
// corner map, the faces without weight in the energy, and the report.
GridMap make_grid_map(MapProblem& problem, std::vector<MapPoint> uv, MapReport report);

Result<GridMap> parametrize_seamless(const MapParameters& parameters, const WorkSurface& surface,
                                     const CrossField& field, const MapRequest& request);

}  // namespace quorvel
