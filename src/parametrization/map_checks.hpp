// Read-only checks of a map: the triangles it turns over, and the line
// edges it does not lay along a grid direction.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/vec3.hpp"
#include "parametrization/grid_map.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvel {

// Triangles whose signed map area is below -1e-9 times the mean absolute
// map area, ascending.
std::vector<std::uint64_t> turned_over_triangles(const GridMap& map);

// The given edges (either orientation) that some triangle beside them maps
// off a grid direction, in the given order, repeats kept.
std::vector<VertexPair> lines_off_grid(const GridMap& map, const WorkSurface& surface,
                                       std::span<const VertexPair> edges);

}  // namespace quorvel
