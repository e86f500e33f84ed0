// Per-patch views that the quantizer's passes share: the 2D frame of every
// rectangle (its boundary from the corner after side 3, with numeric and
// symbolic corner positions), the whole-length grid size of every patch, and
// the arcs of its sides 0 and 1. Sides come from `patch_sides`; side 0 runs
// +x, 1 +y, 2 -x, 3 -y, counter-clockwise from the corner (0, 0).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quantization/length_form.hpp"
#include "tmesh/layout.hpp"

namespace quorvel {

struct FrameElement {
    std::uint32_t half_arc = 0;  // arc << 1 | direction
    std::uint64_t side = 0;

    bool operator==(const FrameElement&) const = default;
};

struct PatchFrame {
    std::vector<FrameElement> elements;  // boundary order from the first side-0 element after side 3
    std::vector<std::array<double, 2>> positions;  // frame point at each element's start
    std::vector<FormPoint> corners;                // the same points as forms
    std::array<std::uint64_t, 4> side_start{};     // index of each side's first element
};

// One frame per patch; none for a patch without sides or without a side-0
// element that follows a side-3 element. `lengths`: one per arc.
std::vector<std::optional<PatchFrame>> patch_frames(const Layout& layout,
                                                    std::span<const double> lengths);

// Per patch the whole-length sums of its side-0 and side-1 elements, (0, 0)
// without sides. Sums are taken in 64 bits and saturate at the i32 range.
std::vector<std::pair<std::int32_t, std::int32_t>> patch_grid_sizes(
    std::span<const std::uint32_t> lengths, const Layout& layout);

// Per patch the arcs of its side-0 and its side-1 elements, in boundary order.
std::vector<std::array<std::vector<std::uint64_t>, 2>> patch_side_arcs(const Layout& layout);

}  // namespace quorvel
