// The hard-edge question a host asks before it remeshes: which edges a remesh
// with these settings would keep hard. The answer is the method's own: each
// method decides its hard edges as its remesh run would, filling the
// finder's caches on the way.
#pragma once

#include "base/error.hpp"
#include "mesh/guides.hpp"
#include "mesh/tri_mesh.hpp"
#include "run/hard_edge_cache.hpp"
#include "run/settings.hpp"

namespace quorvel {

Result<FoundHardEdges> find_hard_edges(HardEdgeFinder& finder, const Guides& guides,
                                       const Settings& settings);

// A fresh finder for one find.
Result<FoundHardEdges> find_hard_edges_in_arrays(const Settings& settings, const TriMesh& mesh,
                                                 const Guides& guides);

}  // namespace quorvel
