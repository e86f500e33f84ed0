/*
 * Records where grid lines cross the four sides of a patch, and finds the wall point at a given
 * distance along a side. build_patch_grid stores the start of each arc on its side; side_point
 * searches those starts, converts the distance to a wall position and passes it to
 * point_along_wall, which searches the wall's segments in the same way. Missing data gives an
 * empty result.
 */
#include "meshing/patch_grids.hpp"

#include <algorithm>

#include "base/error.hpp"
#include "tmesh/surface_walker.hpp"

namespace quorvel {

namespace {

// The last index whose start is at or before x, 0 when none is: a binary
// search that stays at the first entry for positions before every start or
// ones that compare false (NaN).
template <class StartOf>
std::size_t last_start_at_or_before(std::size_t count, double x, StartOf start_of) {
    // count must be at least 1, as entry 0 is read, and the starts must ascend. Of equal starts
    // the last wins: 0, 2, 2, 5 with x = 2 gives index 2.
    std::size_t size = count, base = 0;
    while (size > 1) {
        const std::size_t half = size / 2;
        const std::size_t mid = base + half;
        if (x >= start_of(mid)) base = mid;
        size -= half;
    }
    if (x >= start_of(base) || base == 0) return base;
    return base - 1;
}

}  // namespace

std::optional<PatchGrid> build_patch_grid(const Layout& layout,
                                          std::span<const std::uint32_t> lengths,
                                          std::size_t patch) {
    const Patch& p = at(layout.patches, patch);
    const std::optional<std::vector<std::uint8_t>> sides = patch_sides(p);
    if (!sides || sides->empty()) return std::nullopt;
    const std::size_t count = sides->size();
    // Side 0 may wrap around the end of the boundary list, so the walk starts where side 3 turns
    // into side 0: sides 0, 1, 2, 3, 0 start at index 4.
    std::size_t first = count;
    for (std::size_t i = 0; i < count; ++i)
        if ((*sides)[i] == 0 && (*sides)[(i + count - 1) % count] == 3) {
            first = i;
            break;
        }
    if (first == count) return std::nullopt;

    PatchGrid grid;
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t i = (first + j) % count;
        const std::uint32_t e = at(p.boundary, i);
        const std::uint8_t s = (*sides)[i];
        QUORVEL_CHECK(s <= 3, "a rectangle has four sides");
        const std::uint32_t n = at(lengths, e >> 1);
        const double L = at(layout.arcs, e >> 1).length;
        const double start = grid.lengths[s];
        std::vector<double>& lines = grid.lines[s];
        if (lines.empty()) lines.push_back(0.0);
        // An arc with n = 2 and L = 3 that starts at 4 adds lines at 5.5 and 7. With n = 0 it adds
        // none, but still lengthens the side.
        for (std::uint32_t k = 1; k <= n; ++k) lines.push_back(double(k) * L / double(n) + start);
        grid.arcs[s].push_back({e, start});
        grid.lengths[s] += L;
    }
    if (grid.lines[0].size() != grid.lines[2].size() || grid.lines[1].size() != grid.lines[3].size())
        return std::nullopt;
    return grid;
}

std::optional<WallPoint> point_along_wall(const Wall& wall, double x) {
    const std::vector<TraceSegment>& segments = wall.segments;
    if (segments.empty()) return std::nullopt;
    const TraceSegment& s = segments[last_start_at_or_before(
        segments.size(), x, [&](std::size_t i) { return segments[i].length_before; })];
    QUORVEL_CHECK(s.length >= 0.0, "a wall segment has a length of at least 0");
    // Positions outside the segment are clamped to its ends: with length_before 5 and length 3, x
    // = 6.5 gives 1.5 and x = 9 gives 3.
    const double t = std::min(s.length, std::max(0.0, x - s.length_before));
    const MapPoint step = code_direction(s.code);
    return WallPoint{{s.start[0] + t * step[0], s.start[1] + t * step[1]}, s.owner, s.code};
}

std::optional<WallPoint> side_point(const PatchGrid& grid, const Layout& layout, std::size_t s,
                                    double x) {
    const std::vector<SideArc>& arcs = at(grid.arcs, s);
    if (arcs.empty()) return std::nullopt;
    const SideArc& side_arc =
        arcs[last_start_at_or_before(arcs.size(), x, [&](std::size_t i) { return arcs[i].start; })];
    const std::uint32_t backwards = side_arc.element & 1;
    const LayoutArc& arc = at(layout.arcs, side_arc.element >> 1);
    QUORVEL_CHECK(arc.length >= 0.0, "an arc has a map length of at least 0");
    // A backwards arc is measured from the end of its span: with span 2 to 6 and start 10, x = 11
    // gives wall position 5.
    const double offset = std::min(arc.length, std::max(0.0, x - side_arc.start));
    const double along = backwards ? arc.span[1] - offset : arc.span[0] + offset;
    const std::optional<WallPoint> on_wall = point_along_wall(at(layout.walls, arc.trace), along);
    if (!on_wall) return std::nullopt;
    // For example, wall code 3 on a backwards arc becomes (2 + 3 + 1) % 4 = 2.
    WallPoint out = *on_wall;
    // The side runs with the wall, or against it; turned a quarter turn.
    out.code = static_cast<std::uint8_t>((2 * backwards + on_wall->code + 1) % 4);
    return out;
}

}  // namespace quorvel
