// Atlas packing: places the UV charts of a result side by side in one square
// atlas, turned by quarter turns where that helps, with at least one unit of
// margin between charts. Positions are counted in atlas units, a quarter of a
// grid cell, so a chart cell covers 4 x 4 units. Five candidate widths are
// packed at once on threads of their own (shelf-free first fit, scanning rows
// top down) and the packing with the smallest square wins; every packing is
// deterministic, so the answer does not depend on which thread ran it.
// Input: charts whose cells lie inside their own box. Output: one placement
// per chart, no two footprints overlapping, all inside side x side units.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace quorvel {

using GridCell = std::array<std::int64_t, 2>;  // (x, y) of a grid cell or point

// One chart of the atlas pass: its box in grid cells and its cells relative
// to (min_x, min_y), so 0 <= x < width() and 0 <= y < height().
struct UvChart {
    std::int64_t min_x = 0;
    std::int64_t min_y = 0;
    std::int64_t max_x = 0;
    std::int64_t max_y = 0;
    std::vector<GridCell> cells;  // in increasing face order

    std::uint64_t width() const { return static_cast<std::uint64_t>(max_x - min_x + 1); }
    std::uint64_t height() const { return static_cast<std::uint64_t>(max_y - min_y + 1); }
};

struct ChartPlacement {
    std::uint64_t x = 0;     // column of the left edge of the turned chart, units
    std::uint64_t y = 0;     // row of its top edge, units (row 0 at the top)
    std::uint64_t turn = 0;  // quarter turns, 0 to 3, counter-clockwise with v up

    bool operator==(const ChartPlacement&) const = default;
};

struct AtlasPacking {
    std::vector<ChartPlacement> placements;  // one per chart, by chart number
    std::uint64_t side = 0;                  // the atlas is side x side units

    bool operator==(const AtlasPacking&) const = default;
};

// The chart's cells turned by `turn` quarter turns, in the cells' order:
// (x, y) goes to (x, y), (H-1-y, x), (W-1-x, H-1-y) or (y, W-1-x).
std::vector<GridCell> turn_cells(const UvChart& chart, std::uint64_t turn);

// One packing of every chart, in `order` (chart numbers), into an atlas `w`
// units wide (w >= 4 and at least 4 x the narrower side of every chart).
// Charts of 8 cells or more try all four turns; smaller ones try turn 0 and,
// only when that is too wide, turns 1 to 3.
AtlasPacking pack_charts(const std::vector<UvChart>& charts,
                         const std::vector<std::uint32_t>& order, std::uint64_t w);

// Starts `work` on a thread of its own, or throws std::system_error when the
// system cannot give one; the packing then runs on the calling thread.
using PackingThreadStart = std::function<std::jthread(std::function<void()> work)>;

inline std::jthread start_packing_thread(std::function<void()> work) {
    return std::jthread(std::move(work));
}

// Packs the charts for the five candidate widths (1.05, 1.2, 1.35, 1.5 and
// 1.7 times the cell area, never narrower than the widest chart's narrower
// side) and keeps the smallest side, the earlier width on a tie.
AtlasPacking pack_atlas(const std::vector<UvChart>& charts,
                        const PackingThreadStart& start = start_packing_thread);

// The candidate widths in units, in the order they are tried.
std::array<std::uint64_t, 5> candidate_widths(const std::vector<UvChart>& charts);

}  // namespace quorvel
