#include "uv/atlas_packing.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/error.hpp"
#include "base/flat_hash_map.hpp"

namespace quorvel {

namespace {

constexpr std::uint64_t kUnit = 4;  // atlas units per grid cell
constexpr std::array<double, 5> kWidthFactors = {1.05, 1.2, 1.35, 1.5, 1.7};

// A row with this many free units or fewer cannot hold a chart's top cell row.
constexpr std::uint64_t kFullRow = 3;

// Charts with fewer cells try turn 0 first and turn only when it does not fit.
constexpr std::size_t kTurnedFrom = 8;

struct CellsHash {
    std::size_t operator()(const std::vector<GridCell>& cells) const {
        std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ cells.size();
        for (const GridCell& c : cells)
            h = mix_bits(h ^ mix_bits(static_cast<std::uint64_t>(c[0]) * 0x100000001b3ULL +
                                      static_cast<std::uint64_t>(c[1])));
        return static_cast<std::size_t>(h);
    }
};

struct Position {
    std::uint64_t x = 0;
    std::uint64_t row = 0;
};

// The occupancy of one packing: rows of w bytes (1 taken), appended on
// demand; a row past the last one is free.
class Occupancy {
public:
    explicit Occupancy(std::uint64_t w) : w_(w) {}

    std::uint64_t rows() const { return free_.size(); }
    std::uint64_t free_in(std::uint64_t row) const { return free_[row]; }

    // Whether the cells fit with the chart's left edge at x and top at row;
    // when they do not, `next` gets the smallest x worth trying after it:
    // at every position before it the clashing cell covers a taken unit. `hint` is the cell that clashed last, tested first, as
    // it tends to clash again one position on. Neither changes the answer.
    bool fits(const std::vector<GridCell>& cells, std::uint64_t x, std::uint64_t row,
              std::size_t& hint, std::uint64_t& next) const {
        if (hint >= cells.size()) hint = 0;
        if (clash(cells[hint], x, row, next)) return false;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i == hint || !clash(cells[i], x, row, next)) continue;
            hint = i;
            return false;
        }
        return true;
    }

    // Takes each cell's 4 x 4 footprint with one unit of margin around it,
    // clipped at the top, left and right edges.
    void mark(const std::vector<GridCell>& cells, std::uint64_t x, std::uint64_t row) {
        for (const GridCell& cell : cells) {
            const std::uint64_t left = x + kUnit * static_cast<std::uint64_t>(cell[0]);
            const std::uint64_t top = row + kUnit * static_cast<std::uint64_t>(cell[1]);
            if (rows() < top + kUnit + 1) {
                bytes_.resize((top + kUnit + 1) * w_, 0);
                free_.resize(top + kUnit + 1, w_);
            }
            const std::uint64_t c0 = left == 0 ? 0 : left - 1;
            const std::uint64_t c1 = std::min(left + kUnit, w_ - 1);
            for (std::uint64_t r = top == 0 ? 0 : top - 1; r <= top + kUnit; ++r) {
                std::uint8_t* line = bytes_.data() + r * w_;
                for (std::uint64_t c = c0; c <= c1; ++c) {
                    if (line[c] != 0) continue;
                    line[c] = 1;
                    --free_[r];
                }
            }
        }
    }

private:
    bool window_free(std::uint64_t r, std::uint64_t left) const {
        std::uint32_t four;
        std::memcpy(&four, bytes_.data() + r * w_ + left, sizeof four);
        return four == 0;
    }

    // The last taken unit of the window of four at `left` in row r.
    std::uint64_t last_taken(std::uint64_t r, std::uint64_t left) const {
        const std::uint8_t* line = bytes_.data() + r * w_;
        std::uint64_t c = left + kUnit - 1;
        while (line[c] == 0) --c;
        return c;
    }

    bool clash(const GridCell& cell, std::uint64_t x, std::uint64_t row, std::uint64_t& next) const {
        const std::uint64_t cx = kUnit * static_cast<std::uint64_t>(cell[0]);
        const std::uint64_t top = row + kUnit * static_cast<std::uint64_t>(cell[1]);
        const std::uint64_t bottom = std::min(top + kUnit, rows());
        std::uint64_t left = x + cx;
        // Past taken units of the footprint's rows until a window of four
        // free in all of them, or past the rows' end.
        for (bool moved = true; moved && left + kUnit <= w_;) {
            moved = false;
            for (std::uint64_t r = top; r < bottom && left + kUnit <= w_; ++r)
                while (left + kUnit <= w_ && !window_free(r, left)) {
                    left = last_taken(r, left) + 1;
                    moved = true;
                }
        }
        if (left == x + cx) return false;
        next = left - cx;
        return true;
    }

    std::uint64_t w_;
    std::vector<std::uint8_t> bytes_;  // rows() x w_, row after row
    std::vector<std::uint64_t> free_;  // free units per row
};

// The packing order: more cells first, then the smaller chart number.
std::vector<std::uint32_t> packing_order(const std::vector<UvChart>& charts) {
    std::vector<std::uint32_t> order(charts.size());
    for (std::size_t c = 0; c < charts.size(); ++c) order[c] = static_cast<std::uint32_t>(c);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const std::size_t na = charts[a].cells.size(), nb = charts[b].cells.size();
        return na != nb ? na > nb : a < b;
    });
    return order;
}

// One packing per candidate width, each in its slot; a thread's fault is
// kept and raised again on the calling thread once every thread is joined.
struct PackingSlot {
    AtlasPacking packing;
    std::exception_ptr fault;
};

// Joins the packing threads in width order and hands back their packings in
// that order.
std::vector<AtlasPacking> join_atlas_packings(std::vector<std::jthread>& threads,
                                              std::vector<PackingSlot>& slots) {
    for (std::jthread& thread : threads)
        if (thread.joinable()) thread.join();
    std::vector<AtlasPacking> packings;
    packings.reserve(slots.size());
    for (PackingSlot& slot : slots) {
        if (slot.fault) std::rethrow_exception(slot.fault);
        packings.push_back(std::move(slot.packing));
    }
    return packings;
}

}  // namespace

std::vector<GridCell> turn_cells(const UvChart& chart, std::uint64_t turn) {
    const std::int64_t w = chart.max_x - chart.min_x + 1;
    const std::int64_t h = chart.max_y - chart.min_y + 1;
    std::vector<GridCell> out;
    out.reserve(chart.cells.size());
    for (const auto& [x, y] : chart.cells) {
        switch (turn % 4) {
            case 0: out.push_back({x, y}); break;
            case 1: out.push_back({h - 1 - y, x}); break;
            case 2: out.push_back({w - 1 - x, h - 1 - y}); break;
            default: out.push_back({y, w - 1 - x}); break;
        }
    }
    return out;
}

AtlasPacking pack_charts(const std::vector<UvChart>& charts,
                         const std::vector<std::uint32_t>& order, std::uint64_t w) {
    AtlasPacking packing;
    packing.placements.assign(charts.size(), ChartPlacement{});
    Occupancy rows(w);
    std::uint64_t first_open = 0;
    // Where each shape last fitted: occupancy only grows, so no earlier
    // position can take it again.
    std::unordered_map<std::vector<GridCell>, Position, CellsHash> memo;

    for (const std::uint32_t c : order) {
        const UvChart& chart = at(charts, c);
        std::optional<Position> best;
        std::uint64_t best_turn = 0;
        std::vector<GridCell> best_cells;

        const auto try_turn = [&](std::uint64_t turn) {
            const std::uint64_t cells_wide = turn % 2 == 0 ? chart.width() : chart.height();
            if (kUnit * cells_wide > w) return;
            std::vector<GridCell> cells = turn_cells(chart, turn);
            const auto known = memo.find(cells);
            const Position resume = known == memo.end() ? Position{} : known->second;
            const std::uint64_t start = std::max(first_open, resume.row);
            if (best && start > best->row) return;
            const std::uint64_t last_x = w - kUnit * cells_wide;
            std::size_t hint = 0;
            for (std::uint64_t r = start; !best || r <= best->row; ++r) {
                if (r < rows.rows() && rows.free_in(r) <= kFullRow) continue;
                std::uint64_t next = 0;
                for (std::uint64_t x = r == resume.row ? resume.x : 0; x <= last_x;
                     x = std::max(x + 1, next)) {
                    if (!rows.fits(cells, x, r, hint, next)) continue;
                    const Position found{x, r};
                    memo[cells] = found;
                    if (!best || std::pair(r, x) < std::pair(best->row, best->x)) {
                        best = found;
                        best_turn = turn;
                        best_cells = std::move(cells);
                    }
                    return;
                }
            }
        };

        if (chart.cells.size() >= kTurnedFrom) {
            for (std::uint64_t turn = 0; turn < 4; ++turn) try_turn(turn);
        } else {
            try_turn(0);
            // Turn 0 is too wide only in an atlas narrower than 28 units; the
            // width floor lets the chart in turned by a quarter.
            for (std::uint64_t turn = 1; turn < 4 && !best; ++turn) try_turn(turn);
        }
        QUORVEL_CHECK(best.has_value(), "every chart fits some turn of an atlas at its width floor");

        packing.placements[c] = {best->x, best->row, best_turn};
        rows.mark(best_cells, best->x, best->row);
        while (first_open < rows.rows() && rows.free_in(first_open) <= kFullRow) ++first_open;
    }
    packing.side = std::max({std::uint64_t{4}, w, rows.rows() == 0 ? 0 : rows.rows() - 1});
    return packing;
}

std::array<std::uint64_t, 5> candidate_widths(const std::vector<UvChart>& charts) {
    std::uint64_t cells = 0;
    std::uint64_t floor = 4;
    for (const UvChart& chart : charts) {
        cells += chart.cells.size();
        floor = std::max(floor, kUnit * std::min(chart.width(), chart.height()));
    }
    const double area = 16.0 * static_cast<double>(cells);
    std::array<std::uint64_t, 5> widths{};
    for (std::size_t i = 0; i < widths.size(); ++i)
        widths[i] = std::max(
            floor, static_cast<std::uint64_t>(std::ceil(std::sqrt(area * kWidthFactors[i]))));
    return widths;
}

AtlasPacking pack_atlas(const std::vector<UvChart>& charts, const PackingThreadStart& start) {
    const std::vector<std::uint32_t> order = packing_order(charts);
    const std::array<std::uint64_t, 5> widths = candidate_widths(charts);

    std::vector<PackingSlot> slots(widths.size());
    std::vector<std::jthread> threads;
    threads.reserve(widths.size());
    for (std::size_t i = 0; i < widths.size(); ++i) {
        const auto work = [&charts, &order, &slot = slots[i], w = widths[i]]() noexcept {
            try {
                slot.packing = pack_charts(charts, order, w);
            } catch (...) {
                slot.fault = std::current_exception();
            }
        };
        try {
            threads.push_back(start(work));
        } catch (const std::system_error&) {
            // No thread to be had: the same packing, on this thread.
            work();
            threads.emplace_back();
        }
    }
    const std::vector<AtlasPacking> packings = join_atlas_packings(threads, slots);

    QUORVEL_CHECK(!packings.empty(), "there are widths to try");
    std::size_t best = 0;
    for (std::size_t i = 1; i < packings.size(); ++i)
        if (packings[i].side < packings[best].side) best = i;
    return packings[best];
}

}  // namespace quorvel
