// The default "quad-layout" method's whole-model operations. Its hard-edge
// query answers, piece by piece, which edges a remesh with these settings
// would keep hard, sizing the pieces exactly as the remesh would, and keeps
// the expensive steps (work mesh, pieces, analyses, size answers) in the
// finder so that repeated queries with other settings are fast.
#pragma once

#include <cstdint>

#include "base/error.hpp"
#include "mesh/guides.hpp"
#include "relax/squaring_params.hpp"
#include "run/hard_edge_cache.hpp"
#include "run/settings.hpp"

namespace quorvel {

// The method's fixed constants.
struct QuadLayoutConstants {
    double per_quad = 10.0;        // work-mesh triangles per wanted quad
    std::uint64_t least = 20000;   // fewest work-mesh triangles; the base of every piece's budget
    std::uint64_t most = 120000;   // most work-mesh triangles
    double quantize_tolerance = 0.02;
    SquaringParams relax_params;
    // Within this many target edge lengths of a locked curve the angle edges
    // are let go; 0 lets none go.
    double length_factor = 0.0;
};

Result<FoundHardEdges> quad_layout_hard_edges(const QuadLayoutConstants& constants,
                                              HardEdgeFinder& finder, const Guides& guides,
                                              const Settings& settings);

}  // namespace quorvel
