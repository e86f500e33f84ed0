// The "integer-grid" method: an integer-grid map of the work surface whose
// grid lines become the quads. Its chain is not in this build yet; its
// constants and its hard-edge query are.
#pragma once

#include <cstdint>

#include "base/error.hpp"
#include "run/hard_edge_cache.hpp"
#include "run/settings.hpp"

namespace quorvel {

// The method's fixed constants.
struct IntegerGridConstants {
    double per_quad = 10.0;              // work-mesh triangles per wanted quad
    std::uint64_t least = 20000;         // fewest work-mesh triangles
    std::uint64_t most = 120000;         // most work-mesh triangles
    std::uint64_t stiffening_rounds = 40;
    std::uint64_t relax_rounds = 2;
};

// The hard edges an integer-grid run keeps: the rule reaches as far as the
// whole model's target edge length, sized without painted weights.
Result<FoundHardEdges> integer_grid_hard_edges(const IntegerGridConstants& constants,
                                               HardEdgeFinder& finder, const Settings& settings);

}  // namespace quorvel
