// Wall tracing: the skeleton of a layout. Walls are the border and the held
// lines of the work surface, cut into pieces between wall nodes; wall nodes
// stand where walls turn, meet or end (counted in quarter turns of the map
// round each wall vertex). Traces start along the grid lines from every
// singular vertex off the walls, into every sector of a wall node wider than
// a quarter turn, and from every seed vertex, and run until they stop
// (trace fronts). Nothing here fails: trouble shows in the counters; the
// run's stop ends the tracing early, marked in the result.
#pragma once

#include <cstdint>
#include <span>

#include "base/stop_token.hpp"
#include "tmesh/surface_walker.hpp"
#include "tmesh/trace_fronts.hpp"

namespace quorvel {

struct WallTracingInput {
    std::span<const std::uint8_t> singular;  // per vertex: singular in the cross field
    std::span<const std::uint8_t> walls;     // per half-edge: border or held-line edge
    double limit = 0.0;                      // trace limit, map length
    std::span<const std::uint8_t> held;      // per half-edge: wall on a held drawn curve
    std::span<const std::uint32_t> seeds;    // vertices that start traces in every direction
    bool debug_lost = false;                 // report lost traces and overlaps on stderr
    StopToken stop;  // the run's stop: ends the tracing early, marked `stopped`
};

TracedWalls trace_walls(const SurfaceWalker& walker, const WallTracingInput& input);

}  // namespace quorvel
