#include "uv/atlas_packing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <set>
#include <system_error>
#include <vector>

#include "base/random.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// A chart of the given cells, its box tight round them and its cells taken
// relative to the box's low corner.
UvChart chart_of(std::vector<GridCell> cells) {
    UvChart chart;
    chart.min_x = chart.max_x = cells.at(0)[0];
    chart.min_y = chart.max_y = cells.at(0)[1];
    for (const GridCell& c : cells) {
        chart.min_x = std::min(chart.min_x, c[0]);
        chart.min_y = std::min(chart.min_y, c[1]);
        chart.max_x = std::max(chart.max_x, c[0]);
        chart.max_y = std::max(chart.max_y, c[1]);
    }
    for (GridCell& c : cells) c = {c[0] - chart.min_x, c[1] - chart.min_y};
    chart.cells = std::move(cells);
    return chart;
}

UvChart strip(std::int64_t n) {
    std::vector<GridCell> cells;
    for (std::int64_t x = 0; x < n; ++x) cells.push_back({x, 0});
    return chart_of(cells);
}

// Charts shaped at random: a few cells scattered in a box of up to 12 x 12,
// with the box's two far corners always used so the box is tight.
std::vector<UvChart> random_charts(std::uint64_t seed, std::size_t n) {
    SplitMix64 rng{seed};
    std::vector<UvChart> charts;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t w = 1 + std::int64_t(next_u64(rng) % 12);
        const std::int64_t h = 1 + std::int64_t(next_u64(rng) % 12);
        std::set<GridCell> cells = {{0, 0}, {w - 1, h - 1}};
        const std::uint64_t extra = next_u64(rng) % std::uint64_t(w * h);
        for (std::uint64_t k = 0; k < extra; ++k)
            cells.insert({std::int64_t(next_u64(rng) % w), std::int64_t(next_u64(rng) % h)});
        std::vector<GridCell> list(cells.begin(), cells.end());
        std::shuffle(list.begin(), list.end(), std::mt19937_64(seed + i));
        charts.push_back(chart_of(list));
    }
    return charts;
}

std::vector<std::uint32_t> identity_order(std::size_t n) {
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = std::uint32_t(i);
    return order;
}

// First fit without any shortcut: every row from the top, every column,
// every cell, for each turn tried; the rows as plain byte lists.
AtlasPacking plain_first_fit(const std::vector<UvChart>& charts,
                             const std::vector<std::uint32_t>& order, std::uint64_t w) {
    AtlasPacking packing;
    packing.placements.resize(charts.size());
    std::vector<std::vector<char>> rows;
    const auto taken = [&](std::uint64_t r, std::uint64_t c) { return r < rows.size() && rows[r][c]; };
    for (const std::uint32_t c : order) {
        const UvChart& chart = charts[c];
        bool found = false;
        ChartPlacement best;
        const auto try_turn = [&](std::uint64_t turn) {
            const std::uint64_t wide = turn % 2 == 0 ? chart.width() : chart.height();
            if (4 * wide > w) return;
            const std::vector<GridCell> cells = turn_cells(chart, turn);
            for (std::uint64_t r = 0;; ++r)
                for (std::uint64_t x = 0; x + 4 * wide <= w; ++x) {
                    bool fits = true;
                    for (const GridCell& cell : cells)
                        for (std::uint64_t dy = 0; dy < 4 && fits; ++dy)
                            for (std::uint64_t dx = 0; dx < 4 && fits; ++dx)
                                fits = !taken(r + 4 * cell[1] + dy, x + 4 * cell[0] + dx);
                    if (!fits) continue;
                    if (!found || std::pair(r, x) < std::pair(best.y, best.x)) best = {x, r, turn};
                    found = true;
                    return;
                }
        };
        try_turn(0);
        if (chart.cells.size() >= 8) {
            for (std::uint64_t turn = 1; turn < 4; ++turn) try_turn(turn);
        } else {
            for (std::uint64_t turn = 1; turn < 4 && !found; ++turn) try_turn(turn);
        }
        packing.placements[c] = best;
        for (const GridCell& cell : turn_cells(chart, best.turn)) {
            const std::uint64_t top = best.y + 4 * cell[1], left = best.x + 4 * cell[0];
            while (rows.size() < top + 5) rows.emplace_back(w, 0);
            for (std::uint64_t r = top == 0 ? 0 : top - 1; r <= top + 4; ++r)
                for (std::uint64_t x = left == 0 ? 0 : left - 1; x <= std::min(left + 4, w - 1); ++x)
                    rows[r][x] = 1;
        }
    }
    packing.side = std::max<std::uint64_t>({4, w, rows.empty() ? 0 : rows.size() - 1});
    return packing;
}

// Paints every chart's footprints into a side x side raster of units and
// checks that each lies inside the atlas and that units of two different
// charts never touch, not even at a corner (the one-unit margin).
void expect_apart_and_inside(const std::vector<UvChart>& charts, const AtlasPacking& packing) {
    ASSERT_EQ(packing.placements.size(), charts.size());
    const std::uint64_t side = packing.side;
    std::vector<int> owner(side * side, -1);
    for (std::size_t c = 0; c < charts.size(); ++c) {
        const ChartPlacement& p = packing.placements[c];
        ASSERT_LT(p.turn, 4u);
        for (const GridCell& cell : turn_cells(charts[c], p.turn)) {
            const std::uint64_t x0 = p.x + 4 * std::uint64_t(cell[0]);
            const std::uint64_t y0 = p.y + 4 * std::uint64_t(cell[1]);
            ASSERT_LE(x0 + 4, side) << "chart " << c;
            ASSERT_LE(y0 + 4, side) << "chart " << c;
            for (std::uint64_t y = y0; y < y0 + 4; ++y)
                for (std::uint64_t x = x0; x < x0 + 4; ++x) {
                    ASSERT_EQ(owner[y * side + x], -1) << "chart " << c << " overlaps at " << x << "," << y;
                    owner[y * side + x] = int(c);
                }
        }
    }
    for (std::uint64_t y = 0; y < side; ++y)
        for (std::uint64_t x = 0; x < side; ++x) {
            const int here = owner[y * side + x];
            if (here < 0) continue;
            for (std::uint64_t ny = (y == 0 ? 0 : y - 1); ny <= std::min(y + 1, side - 1); ++ny)
                for (std::uint64_t nx = (x == 0 ? 0 : x - 1); nx <= std::min(x + 1, side - 1); ++nx) {
                    const int there = owner[ny * side + nx];
                    ASSERT_TRUE(there < 0 || there == here)
                        << "charts " << here << " and " << there << " touch at " << x << "," << y;
                }
        }
}

TEST(AtlasPackingTest, turn_cells_rotates_without_mirroring) {
    // An L of three cells in a 2 x 2 box.
    const UvChart l = chart_of({{0, 0}, {1, 0}, {0, 1}});
    EXPECT_EQ(turn_cells(l, 0), (std::vector<GridCell>{{0, 0}, {1, 0}, {0, 1}}));
    EXPECT_EQ(turn_cells(l, 1), (std::vector<GridCell>{{1, 0}, {1, 1}, {0, 0}}));
    EXPECT_EQ(turn_cells(l, 2), (std::vector<GridCell>{{1, 1}, {0, 1}, {1, 0}}));
    EXPECT_EQ(turn_cells(l, 3), (std::vector<GridCell>{{0, 1}, {0, 0}, {1, 1}}));
    // A 3 x 1 strip stands up as a column under turns 1 and 3.
    EXPECT_EQ(turn_cells(strip(3), 1), (std::vector<GridCell>{{0, 0}, {0, 1}, {0, 2}}));
    EXPECT_EQ(turn_cells(strip(3), 3), (std::vector<GridCell>{{0, 2}, {0, 1}, {0, 0}}));
}

// The small cases worked out by hand: the five widths, where each packing
// puts the charts and the side each packing reaches.
TEST(AtlasPackingTest, small_atlases_have_their_widths_sides_and_places) {
    struct Case {
        const char* what;
        std::vector<UvChart> charts;
        std::array<std::uint64_t, 5> widths;
        std::vector<ChartPlacement> placements;  // the same in every packing
        std::array<std::uint64_t, 5> sides;
    };
    const UvChart one = chart_of({{0, 0}});
    const Case cases[] = {
        {"no charts", {}, {4, 4, 4, 4, 4}, {}, {4, 4, 4, 4, 4}},
        {"one cell", {one}, {5, 5, 5, 5, 6}, {{0, 0, 0}}, {5, 5, 5, 5, 6}},
        {"two cells", {one, one}, {6, 7, 7, 7, 8}, {{0, 0, 0}, {0, 5, 0}}, {9, 9, 9, 9, 9}},
        // Turns 0 and 2 are too wide; turn 1 stands the strip up at (0, 0)
        // and turn 3, fitting there too, does not beat it.
        {"strip of eight", {strip(8)}, {12, 13, 14, 14, 15}, {{0, 0, 1}}, {32, 32, 32, 32, 32}},
        // Too few cells to be tried turned, and too wide unturned for every
        // width: it must still go in, turned by a quarter.
        {"strip of seven", {strip(7)}, {11, 12, 13, 13, 14}, {{0, 0, 1}}, {28, 28, 28, 28, 28}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(candidate_widths(c.charts), c.widths);
        const std::vector<std::uint32_t> order = identity_order(c.charts.size());
        for (std::size_t i = 0; i < 5; ++i) {
            SCOPED_TRACE(c.widths[i]);
            const AtlasPacking packing = pack_charts(c.charts, order, c.widths[i]);
            EXPECT_EQ(packing.placements, c.placements);
            EXPECT_EQ(packing.side, c.sides[i]);
            expect_apart_and_inside(c.charts, packing);
        }
        // The smallest side wins, the earlier width on a tie.
        const AtlasPacking best = pack_atlas(c.charts);
        EXPECT_EQ(best.side, *std::min_element(c.sides.begin(), c.sides.end()));
        EXPECT_EQ(best, pack_charts(c.charts, order, c.widths[0]));
    }
}

TEST(AtlasPackingTest, larger_charts_go_first_and_equal_ones_by_number) {
    // Chart 1 has the most cells and takes the top left corner; charts 0
    // and 2 follow in number order, so 0 comes first along the row below.
    const UvChart one = chart_of({{0, 0}});
    const std::vector<UvChart> charts = {one, strip(2), one};
    const AtlasPacking packing = pack_atlas(charts);
    expect_apart_and_inside(charts, packing);
    const auto& p = packing.placements;
    EXPECT_EQ(p[1].x, 0u);
    EXPECT_EQ(p[1].y, 0u);
    EXPECT_LT(std::pair(p[0].y, p[0].x), std::pair(p[2].y, p[2].x));
    EXPECT_GT(p[0].y, 0u);
}

TEST(AtlasPackingTest, random_charts_stay_apart_inside_the_smallest_side) {
    for (const std::uint64_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        const std::vector<UvChart> charts = random_charts(seed, 40 + 20 * seed);
        const AtlasPacking best = pack_atlas(charts);
        expect_apart_and_inside(charts, best);
        // Every width's packing is sound, and the chosen one is the first
        // of the smallest side.
        std::vector<std::uint32_t> order = identity_order(charts.size());
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return charts[a].cells.size() > charts[b].cells.size();
        });
        std::vector<AtlasPacking> each;
        for (const std::uint64_t w : candidate_widths(charts)) {
            each.push_back(pack_charts(charts, order, w));
            expect_apart_and_inside(charts, each.back());
            EXPECT_GE(each.back().side, w);
        }
        const auto smallest = std::min_element(each.begin(), each.end(),
            [](const AtlasPacking& a, const AtlasPacking& b) { return a.side < b.side; });
        EXPECT_EQ(best, *smallest);
    }
}

// The first open row, the shape memo and the skips past taken units only
// save work: every chart lands where a plain first fit puts it. Many
// copies of a few shapes make the memo matter.
TEST(AtlasPackingTest, shortcuts_find_the_positions_of_a_plain_first_fit) {
    for (const std::uint64_t seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(seed);
        std::vector<UvChart> charts = random_charts(seed, 30);
        const std::vector<UvChart> few = random_charts(seed + 100, 4);
        for (int copy = 0; copy < 20; ++copy) charts.push_back(few[copy % few.size()]);
        std::vector<std::uint32_t> order = identity_order(charts.size());
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return charts[a].cells.size() > charts[b].cells.size();
        });
        for (const std::uint64_t w : candidate_widths(charts))
            EXPECT_EQ(pack_charts(charts, order, w), plain_first_fit(charts, order, w)) << "width " << w;
    }
}

// When the system gives no thread, the width is packed on the calling
// thread: the answer is the same whichever threads fail to start.
TEST(AtlasPackingTest, widths_without_a_thread_pack_on_the_caller) {
    const std::vector<UvChart> charts = random_charts(7, 60);
    const AtlasPacking threaded = pack_atlas(charts);
    struct Case {
        const char* what;
        std::vector<bool> refused;  // per width, in order
    };
    const Case cases[] = {
        {"none refused", {false, false, false, false, false}},
        {"some refused", {false, true, false, true, true}},
        {"all refused", {true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t asked = 0;
        const PackingThreadStart start = [&](std::function<void()> work) {
            if (c.refused.at(asked++))
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::jthread(std::move(work));
        };
        EXPECT_EQ(pack_atlas(charts, start), threaded);
        EXPECT_EQ(asked, 5u);
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
