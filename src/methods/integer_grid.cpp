#include "methods/integer_grid.hpp"

#include "mesh/guides.hpp"
#include "run/size_target.hpp"

namespace quorvel {

Result<FoundHardEdges> integer_grid_hard_edges(const IntegerGridConstants& constants,
                                               HardEdgeFinder& finder, const Settings& settings) {
    if (auto valid = validate_settings(settings); !valid) return valid.error();
    if (auto valid = validate_mesh(finder.mesh); !valid) return valid.error();
    auto reach = cached_size_analysis(
        finder.whole, finder.mesh, settings,
        TriangleBudget{constants.per_quad, constants.least, constants.most}, Guides{});
    if (!reach) return reach.error();
    return whole_mesh_hard_edges(finder,
                                 HardEdgeRule{settings.crease_angle, *reach, settings.edge_angle});
}

}  // namespace quorvel
