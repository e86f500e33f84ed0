/*
 * Turns each patch's labelled boundary into three views: a walk round the rectangle with
 * positions, two grid sizes, and two arc lists. The three functions are independent and keep no
 * state. Each returns one entry per patch in layout order, so a patch without sides still takes
 * its slot.
 */
#include "quantization/patch_frames.hpp"

#include <algorithm>
#include <limits>

#include "base/error.hpp"

namespace quorvel {

std::vector<std::optional<PatchFrame>> patch_frames(const Layout& layout,
                                                    std::span<const double> lengths) {
    std::vector<std::optional<PatchFrame>> out(layout.patches.size());
    for (std::size_t p = 0; p < layout.patches.size(); ++p) {
        const Patch& patch = layout.patches[p];
        const auto sides = patch_sides(patch);
        if (!sides || sides->empty()) continue;
        const std::size_t n_labels = sides->size();
        const std::size_t n = patch.boundary.size();
        std::optional<std::size_t> start;
        for (std::size_t i = 0; i < n && i < n_labels; ++i) {
            // Adding n_labels before subtracting 1 keeps the unsigned index from wrapping below
            // zero. With labels 0 0 1 2 3, i = 0 looks back at the last label, 3, and starts
            // there; with 3 0 0 1 2 the start is 1.
            if ((*sides)[i] == 0 && (*sides)[(i + n_labels - 1) % n_labels] == 3) {
                start = i;
                break;
            }
        }
        if (!start) continue;
        PatchFrame f;
        std::array<double, 2> pos{0.0, 0.0};
        FormPoint corner;
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t w = (*start + j) % n;
            const std::uint32_t e = patch.boundary[w];
            const std::uint64_t side = at(*sides, w) & 3;
            // The index counts from the frame's start, not from the patch's boundary. A side with
            // no element keeps 0.
            if (f.elements.empty() || f.elements.back().side != side) f.side_start[side] = j;
            f.elements.push_back({e, side});
            // Stored before the step is added, so it is the element's start. Sides of lengths 3,
            // 2, 3, 2 give (0,0), (3,0), (3,2), (0,2).
            f.positions.push_back(pos);
            f.corners.push_back(corner);
            const double len = at(lengths, e >> 1);
            const double sign = side < 2 ? 1.0 : -1.0;
            LengthForm& axis = (side % 2 == 0) ? corner.x : corner.y;
            pos[side % 2] += sign * len;
            axis.push_back({e >> 1, sign});
            axis = normalize_form(std::move(axis));
        }
        out[p] = std::move(f);
    }
    return out;
}

std::vector<std::pair<std::int32_t, std::int32_t>> patch_grid_sizes(
    std::span<const std::uint32_t> lengths, const Layout& layout) {
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    out.reserve(layout.patches.size());
    constexpr std::int64_t kMost = std::numeric_limits<std::int32_t>::max();
    for (const Patch& patch : layout.patches) {
        const auto sides = patch_sides(patch);
        std::int64_t sum[2] = {0, 0};
        if (sides) {
            const std::size_t n = std::min(patch.boundary.size(), sides->size());
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint8_t s = (*sides)[i];
                if (s > 1) continue;
                // Clamping at every step keeps the narrowing casts below lossless: 2147483647 plus
                // 5 stays 2147483647.
                sum[s] = std::min(kMost, sum[s] + at(lengths, patch.boundary[i] >> 1));
            }
        }
        out.emplace_back(static_cast<std::int32_t>(sum[0]), static_cast<std::int32_t>(sum[1]));
    }
    return out;
}

// The shift by one drops the direction bit, so an arc met twice on these sides is listed twice.
std::vector<std::array<std::vector<std::uint64_t>, 2>> patch_side_arcs(const Layout& layout) {
    std::vector<std::array<std::vector<std::uint64_t>, 2>> out(layout.patches.size());
    for (std::size_t p = 0; p < layout.patches.size(); ++p) {
        const Patch& patch = layout.patches[p];
        const auto sides = patch_sides(patch);
        if (!sides) continue;
        const std::size_t n = std::min(patch.boundary.size(), sides->size());
        for (std::size_t i = 0; i < n; ++i)
            if ((*sides)[i] <= 1) out[p][(*sides)[i]].push_back(patch.boundary[i] >> 1);
    }
    return out;
}

}  // namespace quorvel
