// The lattice: the quad grid that whole arc lengths make of a Layout. Every
// node becomes a grid point, an arc of whole length L gets L - 1 points
// between its ends, and every rectangle whose opposite sides have equal point
// counts is filled with a regular grid. Zero-length arcs and squeezed patches
// join raw points into one lattice point; the joins are kept, with the arc
// held responsible, so that the check can name the lengths to change.
//
// Raw points are numbered nodes first, then the interior points of the arcs
// in arc order, then the interior points of the gridded patches in patch
// order. Counts are taken in 64 bits before anything is built: lengths that
// would make more than kMostLatticePoints raw points give an empty lattice
// with `sound` cleared, which the check and the scores treat as unusable.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tmesh/layout.hpp"

namespace quorvel {

// Raw points one lattice may hold; far above any quad count the quantizer
// aims at, and low enough that the lattice's lists stay a few GB at most.
inline constexpr std::uint64_t kMostLatticePoints = std::uint64_t{1} << 26;

enum class PointKind : std::uint32_t { Node = 0, Arc = 1, Patch = 2 };

struct PointSource {
    PointKind kind = PointKind::Node;
    std::uint32_t index = 0;   // node, arc or patch (patches counted over all patches)
    std::uint32_t first = 0;   // arc: position 1..L-1 from the start node; patch: column i
    std::uint32_t second = 0;  // patch: row j

    bool operator==(const PointSource&) const = default;
};

struct LatticeJoin {
    std::uint32_t a = 0;  // raw points made one
    std::uint32_t b = 0;
    std::uint64_t arc = 0;  // the arc held responsible
    double key = 0.0;       // its weight: the arc's or the collapsed side's map length

    bool operator==(const LatticeJoin&) const = default;
};

using LatticeQuad = std::array<std::uint32_t, 4>;

struct Lattice {
    std::vector<PointSource> points;       // per lattice point: source of its smallest raw point
    std::vector<LatticeQuad> quads;        // corners (i,j), (i+1,j), (i+1,j+1), (i,j+1)
    std::vector<std::uint32_t> node_points;  // per Layout node: its lattice point
    std::vector<PointSource> raw_sources;  // per raw point
    std::vector<std::uint32_t> raw_to_point;
    std::vector<std::uint32_t> check_raw_to_point;  // same values, for the check
    std::vector<LatticeJoin> joins;        // in the order building found them
    std::vector<std::uint64_t> pinched_arcs;  // patches squeezed between two feature sides
    bool sound = true;  // false: the lengths make too many points; everything else is empty
};

// `lengths`: one whole length per arc, none negative (a negative one counts
// as 0 here; the costs keep the searches away from them).
Lattice build_lattice(const Layout& layout, std::span<const std::int64_t> lengths);

// First raw point of every arc's interior; 64-bit, the sum can pass 2^32.
std::vector<std::uint64_t> lattice_arc_bases(const Layout& layout,
                                             std::span<const std::int64_t> lengths);

// Raw point at whole position k along boundary element (arc << 1 | direction);
// direction 1 walks the arc from its end node.
std::uint64_t lattice_point_on_arc(std::span<const std::int64_t> lengths, const Layout& layout,
                                   std::span<const std::uint64_t> arc_base,
                                   std::uint32_t element, std::int64_t k);

// V + F - E of the quads, E counting distinct undirected edges (a degenerate
// edge of one point included); points in no quad count in V.
std::int64_t lattice_euler_characteristic(const Lattice& lattice);

}  // namespace quorvel
