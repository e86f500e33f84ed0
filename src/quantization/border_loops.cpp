/*
 * Groups the border arcs of a layout into loops and raises the least lengths of arcs in loops that
 * come out too short or glued in the lattice. The loops are lists of arc indices that share no
 * arc, so each can be treated alone. Both raising functions start from the larger of an arc's
 * present floor and its length, write the result to `lower`, and return true only when some floor
 * really rose.
 */
#include "quantization/border_loops.hpp"

#include <algorithm>
#include <numeric>

#include "base/error.hpp"

namespace quorvel {

namespace {

using u32 = std::uint32_t;

bool is_border_arc(const LayoutArc& arc) {
    return arc.patches[0] == kNone || arc.patches[1] == kNone;
}

// A root is its own parent. Each step also points a node at its grandparent, which shortens later
// searches without changing any root.
u32 find_root(std::vector<u32>& parent, u32 x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

// The smaller index fills the high half, so (7, 3) and (3, 7) give the same key.
std::uint64_t edge_key(std::uint32_t a, std::uint32_t b) {
    return (std::uint64_t{std::min(a, b)} << 32) | std::max(a, b);
}

// The lattice's quad edges, one key per use, sorted.
std::vector<std::uint64_t> quad_edge_uses(const Lattice& lattice) {
    std::vector<std::uint64_t> uses;
    uses.reserve(4 * lattice.quads.size());
    for (const LatticeQuad& q : lattice.quads)
        for (std::size_t k = 0; k < 4; ++k)
            if (q[k] != q[(k + 1) % 4]) uses.push_back(edge_key(q[k], q[(k + 1) % 4]));
    std::sort(uses.begin(), uses.end());
    return uses;
}

// True when some unit step along the loop is not the side of exactly one quad. The lengths must be
// those the lattice was built with, since they index its raw points.
bool is_glued(const Layout& layout, std::span<const std::uint32_t> loop, const Lattice& lattice,
              std::span<const std::int64_t> lengths, std::span<const std::uint64_t> arc_base,
              std::span<const std::uint64_t> uses) {
    for (const u32 a : loop) {
        for (std::int64_t k = 0; k < lengths[a]; ++k) {
            const std::uint64_t r0 = lattice_point_on_arc(lengths, layout, arc_base, a << 1, k);
            const std::uint64_t r1 = lattice_point_on_arc(lengths, layout, arc_base, a << 1, k + 1);
            const u32 p0 = at(lattice.raw_to_point, r0);
            const u32 p1 = at(lattice.raw_to_point, r1);
            // Merged points have no key in `uses`; without this skip they would count as glued.
            if (p0 == p1) continue;
            const auto [lo, hi] = std::equal_range(uses.begin(), uses.end(), edge_key(p0, p1));
            if (hi - lo != 1) return true;
        }
    }
    return false;
}

// The arc of the loop with the most real length per unit above `floor`.
std::size_t most_real_per_unit(std::span<const std::uint32_t> loop, std::span<const double> reals,
                               std::span<const std::int64_t> floor) {
    // Ties go to the first arc of the loop: the floors depend on nothing
    // but the layout and the lengths.
    std::size_t pick = 0;
    double most = -1.0;
    for (std::size_t i = 0; i < loop.size(); ++i) {
        // Dividing by the floor plus one rates each arc as if it already had the next unit, and
        // keeps a floor of 0 from dividing by zero. `floor` is indexed by place in the loop,
        // `reals` by arc.
        const double per_unit = std::max(0.0, reals[loop[i]]) / static_cast<double>(floor[i] + 1);
        if (per_unit > most) {
            most = per_unit;
            pick = i;
        }
    }
    return pick;
}

}  // namespace

// A loop here is a set of border arcs connected through nodes, so two border circles that touch at
// a node form one loop. Loops are ordered by their first arc, and arcs ascend within each.
std::vector<std::vector<std::uint32_t>> border_loops(const Layout& layout) {
    const auto n_nodes = static_cast<u32>(layout.nodes.size());
    std::vector<u32> parent(n_nodes);
    std::iota(parent.begin(), parent.end(), 0u);
    const auto n_arcs = static_cast<u32>(layout.arcs.size());
    for (u32 a = 0; a < n_arcs; ++a) {
        const LayoutArc& arc = layout.arcs[a];
        if (!is_border_arc(arc)) continue;
        QUORVEL_CHECK(arc.nodes[0] < n_nodes && arc.nodes[1] < n_nodes,
                      "a border arc names two nodes of its layout");
        parent[find_root(parent, arc.nodes[0])] = find_root(parent, arc.nodes[1]);
    }
    std::vector<std::vector<u32>> loops;
    // Only entries of root nodes are ever set.
    std::vector<u32> loop_of(n_nodes, kNone);
    for (u32 a = 0; a < n_arcs; ++a) {
        const LayoutArc& arc = layout.arcs[a];
        if (!is_border_arc(arc)) continue;
        const u32 root = find_root(parent, arc.nodes[0]);
        if (loop_of[root] == kNone) {
            loop_of[root] = static_cast<u32>(loops.size());
            loops.emplace_back();
        }
        loops[loop_of[root]].push_back(a);
    }
    return loops;
}

bool raise_border_floors(std::span<const std::vector<std::uint32_t>> loops,
                         std::span<const double> reals, std::span<const std::int64_t> lengths,
                         std::vector<std::int64_t>& lower) {
    bool raised = false;
    for (const std::vector<u32>& loop : loops) {
        std::int64_t sum = 0;
        for (const u32 a : loop) sum += std::max<std::int64_t>(0, lengths[a]);
        if (sum >= kLeastRoundBorder || loop.empty()) continue;
        std::vector<std::int64_t> floor(loop.size());
        std::int64_t floors = 0;
        for (std::size_t i = 0; i < loop.size(); ++i) {
            floor[i] = std::max({lower[loop[i]], lengths[loop[i]], std::int64_t{0}});
            floors += floor[i];
        }
        // Here the floors already demand enough although the lengths fall short, so nothing is
        // raised.
        if (floors >= kLeastRoundBorder) continue;
        // Units are handed out one at a time, each changing the next choice. Four units over
        // floors 0 and 0 with real lengths 3 and 1 go first, first, first (a tie at 1), second,
        // giving 3 and 1.
        for (; floors < kLeastRoundBorder; ++floors)
            ++floor[most_real_per_unit(loop, reals, floor)];
        for (std::size_t i = 0; i < loop.size(); ++i) lower[loop[i]] = floor[i];
        raised = true;
    }
    return raised;
}

bool raise_glued_border_floors(const Layout& layout,
                               std::span<const std::vector<std::uint32_t>> loops,
                               const Lattice& lattice, std::span<const double> reals,
                               std::span<const std::int64_t> lengths,
                               std::vector<std::int64_t>& lower) {
    if (!lattice.sound || loops.empty()) return false;
    const std::vector<std::uint64_t> arc_base = lattice_arc_bases(layout, lengths);
    const std::vector<std::uint64_t> uses = quad_edge_uses(lattice);
    bool raised = false;
    for (const std::vector<u32>& loop : loops) {
        if (!is_glued(layout, loop, lattice, lengths, arc_base, uses)) continue;
        std::vector<std::int64_t> floor(loop.size());
        bool opened = false;
        for (std::size_t i = 0; i < loop.size(); ++i) {
            floor[i] = std::max({lower[loop[i]], lengths[loop[i]], std::int64_t{0}});
            // Arcs of length 0 are opened first. Only a loop without any gets one extra unit
            // instead: floors 0 and 3 become 1 and 3, while 2 and 2 with real lengths 5 and 4
            // become 3 and 2.
            if (floor[i] == 0) {
                floor[i] = 1;
                opened = true;
            }
        }
        if (!opened) ++floor[most_real_per_unit(loop, reals, floor)];
        for (std::size_t i = 0; i < loop.size(); ++i) lower[loop[i]] = floor[i];
        raised = true;
    }
    return raised;
}

}  // namespace quorvel
