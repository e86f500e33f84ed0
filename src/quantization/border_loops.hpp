// Border loops of a layout and the floors that keep each one open. A hole
// whose border arcs come out with fewer than four whole lengths in all
// closes in the lattice (two edges between the same two points, or one
// point) or keeps a border of three, so the lengths must give every loop
// four at least: the quads then go round the hole, however small it is
// beside the asked size. Input: a layout whose border arcs name their
// nodes; the floors only ever rise, and only on loops that fall short.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quantization/lattice.hpp"
#include "tmesh/layout.hpp"

namespace quorvel {

// Whole lengths a border loop must have at least.
constexpr std::int64_t kLeastRoundBorder = 4;

// The border arcs of the layout, one list per loop (arcs joined at shared
// nodes), each list ascending, loops in the order of their first arc.
std::vector<std::vector<std::uint32_t>> border_loops(const Layout& layout);

// Raises `lower` on the arcs of every loop whose lengths sum below
// kLeastRoundBorder, so that lengths at the floors give it that many: each
// arc keeps at least its length and floor, and the missing units go one by
// one to the arc with the most real length per unit. Answers whether a
// floor rose. Arc indices must lie within all three lists.
bool raise_border_floors(std::span<const std::vector<std::uint32_t>> loops,
                         std::span<const double> reals, std::span<const std::int64_t> lengths,
                         std::vector<std::int64_t>& lower);

// Whole lengths can also shut a hole with every loop long enough: patches
// squeezed flat beside it leave a border edge of the lattice in no quad, or
// glue it to another one. For every loop with a lattice edge that not
// exactly one quad uses, raises the floors of its arcs to 1 at
// least, or, when they all are, adds one to the arc with the most real
// length per unit. Answers whether a floor rose. `lattice` is built from
// `layout` and `lengths`.
bool raise_glued_border_floors(const Layout& layout,
                               std::span<const std::vector<std::uint32_t>> loops,
                               const Lattice& lattice, std::span<const double> reals,
                               std::span<const std::int64_t> lengths,
                               std::vector<std::int64_t>& lower);

}  // namespace quorvel
