// Patch grids: each rectangle of a quantized Layout described as the grid
// the meshing stage fills. The patch boundary is cut into its four sides,
// each side the ordered list of its arcs, with the map-length position of
// every grid line along it (from the arcs' whole lengths) and its map
// length. Two lookups turn such a position into a place in the map: one
// along a wall, one along a side. Everything here is in map units; no 3D
// position is computed. Reads the Layout and the lengths only; indices the
// Layout gives (arcs, walls, side numbers) out of their tables, or negative
// map lengths, are internal faults.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "parametrization/problem.hpp"
#include "tmesh/layout.hpp"

namespace quorvel {

// One arc of a side.
struct SideArc {
    // Boundary element, arc << 1 | direction; direction 1 runs against the arc.
    std::uint32_t element = 0;
    double start = 0.0;  // map length of the side before this arc

    bool operator==(const SideArc&) const = default;
};

struct PatchGrid {
    std::array<std::vector<SideArc>, 4> arcs;  // per side, in boundary order
    // Per side the grid-line positions from the side's start: 0, then per
    // arc of whole length n and map length L the n positions start + k L / n.
    std::array<std::vector<double>, 4> lines;
    std::array<double, 4> lengths{0.0, 0.0, 0.0, 0.0};  // map length of each side
};

// A place found along a wall or a side.
struct WallPoint {
    MapPoint point{0.0, 0.0};  // in the chart of `triangle`
    std::uint32_t triangle = 0;
    std::uint8_t code = 0;  // 0 +u, 1 +v, 2 -u, 3 -v

    bool operator==(const WallPoint&) const = default;
};

// Nothing when the patch has no sides, no side 0 that follows side 3, or
// opposite sides with different grid-line counts. `lengths`: one per arc.
std::optional<PatchGrid> build_patch_grid(const Layout& layout,
                                          std::span<const std::uint32_t> lengths,
                                          std::size_t patch);

// The point at map length x along the wall, held to the wall's segments
// (before the first: its start; past the last: its end). Nothing for a wall
// without segments.
std::optional<WallPoint> point_along_wall(const Wall& wall, double x);

// The point at map length x along side s (held to the side as above), with
// the side's running direction turned a quarter turn counterclockwise: on
// side 0, the direction into the patch. Nothing when the side has no arc or
// its wall has no segments.
std::optional<WallPoint> side_point(const PatchGrid& grid, const Layout& layout, std::size_t s,
                                    double x);

}  // namespace quorvel
