// T-mesh construction: turns a seamless map of the work surface into the
// layout of rectangular patches. Walls are the border and the held lines the
// map kept; traces start at singular vertices, wall nodes and one seed per
// piece that has neither; every finished trace is cut into arcs at its stop
// events, arcs are ordered round each node by their keys, and the faces of
// the arc graph become patches. Nothing fails on bad geometry: every
// problem is a counter of the layout, which the layout stage judges. The
// only error is Stopped, when the run's stop ends the tracing.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "base/stop_token.hpp"
#include "crossfield/cross_field.hpp"
#include "parametrization/grid_map.hpp"
#include "preprocess/work_surface.hpp"
#include "tmesh/layout.hpp"

namespace quorvel {

// Per triangle: reached by a breadth-first flood across the opposite table
// from every triangle with a marked corner vertex.
std::vector<std::uint8_t> flood_marked_triangles(std::span<const std::uint32_t> opposite,
                                                 std::span<const Tri> triangles,
                                                 std::span<const std::uint8_t> marked);

// `limit` is the trace limit in map units; `debug_lost` reports lost traces
// and overlaps on stderr. Cost: linear in the mesh plus the trace steps.
Result<Layout> build_tmesh(const WorkSurface& surface, const CrossField& field,
                           const GridMap& map, double limit, bool debug_lost = false,
                           StopToken stop = {});

}  // namespace quorvel
