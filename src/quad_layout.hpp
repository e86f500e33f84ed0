// The default "quad-layout" method's whole-model operations. Its hard-edge
// query answers, piece by piece, which edges a remesh with these settings
// would keep hard, sizing the pieces exactly as the remesh would, and keeps
// the expensive steps (work mesh, pieces, analyses, size answers) in the
// finder so that repeated queries with other settings are fast.
#pragma once

#include "config.hpp"
#include "error.hpp"
#include "guides.hpp"
#include "hard_edge_finder.hpp"
#include "methods.hpp"

namespace quorvel {

Result<FoundHardEdges> quad_layout_hard_edges(const QuadLayoutMethod& method,
                                              HardEdgeFinder& finder, const Guides& guides,
                                              const Settings& settings);

}  // namespace quorvel
