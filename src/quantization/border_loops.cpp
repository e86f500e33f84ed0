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

u32 find_root(std::vector<u32>& parent, u32 x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

}  // namespace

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
        if (floors >= kLeastRoundBorder) continue;
        for (; floors < kLeastRoundBorder; ++floors) {
            // Ties go to the first arc of the loop: the floors depend on
            // nothing but the layout and the lengths.
            std::size_t pick = 0;
            double most = -1.0;
            for (std::size_t i = 0; i < loop.size(); ++i) {
                const double per_unit =
                    std::max(0.0, reals[loop[i]]) / static_cast<double>(floor[i] + 1);
                if (per_unit > most) {
                    most = per_unit;
                    pick = i;
                }
            }
            ++floor[pick];
        }
        for (std::size_t i = 0; i < loop.size(); ++i) lower[loop[i]] = floor[i];
        raised = true;
    }
    return raised;
}

}  // namespace quorvel
