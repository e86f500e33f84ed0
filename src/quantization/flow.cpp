#include "quantization/flow.hpp"

#include <cmath>
#include <limits>

#include "base/error.hpp"
#include "base/numeric.hpp"

namespace quorvel {

double length_cost(const LengthCosts& costs, std::size_t arc, std::int64_t length) {
    if (length < 0) return std::numeric_limits<double>::infinity();
    const double f = static_cast<double>(length);
    const double d = f - costs.targets[arc];
    const std::int64_t lower = costs.lower[arc];
    const double under = lower > length ? static_cast<double>(lower - length) : 0.0;
    double fold = 0.0;
    if (arc < costs.folds.size() && !costs.folds[arc].empty()) {
        double sum = -0.0;
        for (const FoldTerm& t : costs.folds[arc]) {
            const double x = t.t * f;
            const double off = x - std::round(x);
            sum += t.weight * off * off;
        }
        fold = 4.0 * sum;
    }
    double cost = 1e7 * under * under + (d * d + fold) * costs.weights[arc];
    if (arc < costs.prices.size()) cost += f * costs.prices[arc];
    return cost;
}

MoveGraph build_move_graph(ArcJunctions arc_junctions) {
    MoveGraph g;
    g.arc_junctions = std::move(arc_junctions);
    const std::size_t n_arcs = g.arc_junctions.size();
    std::size_t n_junctions = 0;
    for (const auto& pair : g.arc_junctions)
        for (const auto& j : pair)
            if (j) n_junctions = std::max<std::size_t>(n_junctions, *j + 1);
    n_junctions += n_junctions & 1;
    g.junction_members.resize(n_junctions);
    for (std::uint32_t a = 0; a < n_arcs; ++a)
        for (std::uint8_t d = 0; d < 2; ++d) {
            if (const auto& j = g.arc_junctions[a][d])
                g.junction_members[*j].push_back({a, d});
            else
                g.border_members.push_back({a, d});
        }
    const std::uint32_t border = static_cast<std::uint32_t>(4 * n_arcs);
    g.row_starts.reserve(4 * n_arcs + 2);
    for (std::size_t n = 0; n < 4 * n_arcs; ++n) {
        g.row_starts.push_back(static_cast<std::uint32_t>(g.next_nodes.size()));
        const std::uint32_t a = static_cast<std::uint32_t>(n / 4);
        const std::uint32_t d = n % 2;
        const std::uint32_t s = (n / 2) % 2;
        const auto& j = g.arc_junctions[a][d];
        if (!j) {
            g.next_nodes.push_back(border);
            continue;
        }
        for (const ArcDirection& m : g.junction_members[*j ^ 1u])
            if (m.arc != a || m.direction != d) g.next_nodes.push_back(4 * m.arc + 2 * s + (1 - m.direction));
        for (const ArcDirection& m : g.junction_members[*j])
            if (m.arc != a || m.direction != d)
                g.next_nodes.push_back(4 * m.arc + 2 * (1 - s) + (1 - m.direction));
    }
    g.row_starts.push_back(static_cast<std::uint32_t>(g.next_nodes.size()));
    for (const ArcDirection& m : g.border_members) {
        g.next_nodes.push_back(4 * m.arc + (1 - m.direction));
        g.next_nodes.push_back(4 * m.arc + 2 + (1 - m.direction));
    }
    g.row_starts.push_back(static_cast<std::uint32_t>(g.next_nodes.size()));
    return g;
}

bool move_lowers_cost(const LengthCosts& costs, std::span<const std::int64_t> lengths,
                      std::span<const std::int64_t> delta) {
    if (lengths.empty()) return false;
    double sum = -0.0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        if (delta[i] == 0) continue;
        sum += length_cost(costs, i, lengths[i] + delta[i]) - length_cost(costs, i, lengths[i]);
    }
    return sum < -1e-9;
}

std::uint32_t pick_blocked_node(std::span<const std::uint32_t> cycle, std::uint32_t first,
                                std::uint32_t border, std::span<const double> node_costs) {
    std::uint32_t choice = first;
    for (const std::uint32_t node : cycle) {
        if (node == border) continue;
        if (!total_order_less(node_costs[node], node_costs[choice])) choice = node;
    }
    return choice;
}

void cancel_negative_cycles(const MoveGraph& graph, std::span<std::int64_t> lengths,
                            const LengthCosts& costs, std::int64_t step,
                            std::uint64_t cycle_limit, FlowWork& work, const MoveCheck& check) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr std::uint32_t kNoParent = 0xffffffffu;
    const std::size_t n_arcs = lengths.size();
    QUORVEL_CHECK(graph.row_starts.size() == 4 * n_arcs + 2, "a move graph of another layout");
    const std::uint32_t border = static_cast<std::uint32_t>(4 * n_arcs);
    const std::size_t V = 4 * n_arcs + 1;

    std::vector<double> cost(V, 0.0);
    std::vector<char> blocked(V, 0);
    const auto set_costs = [&](std::size_t i) {
        const double u = length_cost(costs, i, lengths[i]);
        const double down = length_cost(costs, i, lengths[i] - step) - u;
        const double up = length_cost(costs, i, lengths[i] + step) - u;
        const double c[4] = {down, down, up, up};
        for (int k = 0; k < 4; ++k) cost[4 * i + k] = blocked[4 * i + k] ? kInf : c[k];
    };
    for (std::size_t i = 0; i < n_arcs; ++i) set_costs(i);
    if (cycle_limit == 0) return;
    const std::uint64_t c0 = work.moves + work.rejected;

    std::vector<double> dist(V);
    std::vector<std::uint32_t> parent(V);
    std::vector<std::uint32_t> queue, next;
    std::vector<char> queued(V, 0);
    std::vector<std::uint64_t> stamp(V, 0);
    std::uint64_t stamp_counter = 0;
    std::vector<std::int64_t> delta(n_arcs, 0);
    std::vector<std::uint32_t> cycle;
    queue.reserve(V);
    next.reserve(V);

    for (;;) {
        std::fill(dist.begin(), dist.end(), 0.0);
        std::fill(parent.begin(), parent.end(), kNoParent);
        queue.clear();
        for (std::uint32_t v = 0; v < V; ++v) queue.push_back(v);
        std::uint64_t pass = 0;
        std::optional<std::uint32_t> found;
        for (;;) {
            if (work.scanned >= work.budget) return;
            work.scanned += queue.size();
            next.clear();
            for (const std::uint32_t u : queue) {
                const double D = dist[u];
                for (std::uint32_t e = graph.row_starts[u]; e < graph.row_starts[u + 1]; ++e) {
                    const std::uint32_t v = graph.next_nodes[e];
                    const double through = D + cost[v];
                    if (through < dist[v] - 1e-9) {
                        dist[v] = through;
                        parent[v] = u;
                        if (!queued[v]) {
                            queued[v] = 1;
                            next.push_back(v);
                        }
                    }
                }
            }
            for (const std::uint32_t v : next) queued[v] = 0;
            if (next.empty()) return;
            const std::uint64_t round_first = stamp_counter + 1;
            for (const std::uint32_t x : next) {
                const std::uint64_t mine = ++stamp_counter;
                for (std::uint32_t y = x; y != kNoParent; y = parent[y]) {
                    if (stamp[y] < round_first) {
                        stamp[y] = mine;
                    } else {
                        if (stamp[y] == mine) found = y;
                        break;
                    }
                }
                if (found) break;
            }
            if (found) break;
            std::swap(queue, next);
            if (pass == V) return;
            ++pass;
        }

        cycle.clear();
        std::uint32_t y = *found;
        do {
            cycle.push_back(y);
            y = parent[y];
        } while (y != *found);
        std::optional<std::uint32_t> first_inner;
        for (const std::uint32_t node : cycle) {
            if (node == border) continue;
            if (!first_inner) first_inner = node;
            delta[node / 4] += ((node >> 1) & 1) ? step : -step;
        }
        if (check(lengths, delta)) {
            for (std::size_t i = 0; i < n_arcs; ++i) {
                if (delta[i] == 0) continue;
                lengths[i] += delta[i];
                set_costs(i);
            }
            ++work.moves;
        } else {
            ++work.rejected;
            if (!first_inner) return;
            const std::uint32_t b = pick_blocked_node(cycle, *first_inner, border, cost);
            blocked[b] = 1;
            cost[b] = kInf;
        }
        for (const std::uint32_t node : cycle)
            if (node != border) delta[node / 4] = 0;
        if (work.moves + work.rejected - c0 >= cycle_limit) return;
    }
}

}  // namespace quorvel
