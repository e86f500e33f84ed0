#include "quantization/flow.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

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

    const std::size_t V = 4 * n_arcs + 1;
    g.in_starts.assign(V + 1, 0);
    for (const std::uint32_t v : g.next_nodes) ++g.in_starts[v + 1];
    for (std::size_t v = 0; v < V; ++v) g.in_starts[v + 1] += g.in_starts[v];
    g.previous_nodes.resize(g.next_nodes.size());
    std::vector<std::uint32_t> filled(g.in_starts.begin(), g.in_starts.end() - 1);
    for (std::uint32_t u = 0; u < V; ++u)
        for (std::uint32_t e = g.row_starts[u]; e < g.row_starts[u + 1]; ++e)
            g.previous_nodes[filled[g.next_nodes[e]]++] = u;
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

bool move_lowers_cost(const LengthCosts& costs, std::span<const std::int64_t> lengths,
                      std::span<const std::int64_t> delta, std::span<const std::uint32_t> changed) {
    if (lengths.empty()) return false;
    double sum = -0.0;
    for (const std::uint32_t i : changed)
        sum += length_cost(costs, i, lengths[i] + delta[i]) - length_cost(costs, i, lengths[i]);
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

namespace {

// The buffers of one thread's searches, kept from call to call so that a
// search allocates nothing: the plain search calls the cancelling once per
// step and round, and every call would size them to the graph again.
// What relaxing an edge reads of its target, side by side: its distance and
// the cost of entering it. The parent chains are walked apart from them, so
// that a walk touches eight bytes per node.
struct NodeLabel {
    double dist = 0.0;
    double cost = 0.0;
};

struct NodeLink {
    std::uint32_t parent = 0xffffffffu;
    std::uint32_t stamp = 0;
};

struct FlowScratch {
    std::vector<double> cost;  // the node costs alone, for choosing the node to block
    std::vector<NodeLabel> labels;
    std::vector<NodeLink> links;
    std::vector<std::uint32_t> queue, next, touched, cycle, changed, negative_edges;
    std::vector<std::uint64_t> active, ahead;  // bit sets over the nodes
    std::vector<char> blocked, queued, negative, in_tree, dirty, reach, is_touched;
    std::vector<std::uint32_t> reset, walk, kept, seen;
    std::vector<std::uint32_t> tree_parent, tree_depth, tree_after, tree_before, ring;
    std::vector<std::int64_t> delta;
    // Only grows (all stamps are cleared before it would wrap), so an old
    // stamp is always from an earlier round.
    std::uint32_t stamp_counter = 0;
};

// Not inlined: the caller then holds a plain pointer, where an inlined
// thread-local would be looked up again at every use.
[[gnu::noinline]] FlowScratch* flow_scratch() {
    thread_local FlowScratch scratch;
    return &scratch;
}

template <class T>
void fit(std::vector<T>& v, std::size_t n, T value) {
    v.assign(n, value);
}

// What settling a cycle did: applied its move, blocked a node, or ended
// the call (a refused cycle with no node but the border's).
struct Settled {
    bool go_on = true;
    std::optional<std::uint32_t> blocked;
};

// Proposes the move of `f.cycle` (a step per node, the border node left
// out) to the check and applies it, or blocks the cycle's costliest node;
// `changed_nodes`, when given, receives the nodes whose costs changed.
template <class SetCosts, class Block>
Settled settle_cycle(FlowScratch& f, std::span<std::int64_t> lengths, std::int64_t step,
                  std::uint32_t border, FlowWork& work, const MoveCheck& check,
                  const SetCosts& set_costs, const Block& block,
                  std::vector<std::uint32_t>* changed_nodes) {
    std::vector<std::uint32_t>& cycle = f.cycle;
    std::vector<std::uint32_t>& changed = f.changed;
    std::vector<std::int64_t>& delta = f.delta;
    std::optional<std::uint32_t> first_inner;
    changed.clear();
    for (const std::uint32_t node : cycle) {
        if (node == border) continue;
        if (!first_inner) first_inner = node;
        delta[node / 4] += ((node >> 1) & 1) ? step : -step;
        changed.push_back(node / 4);
    }
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    std::erase_if(changed, [&](std::uint32_t i) { return delta[i] == 0; });
    Settled settled;
    if (check(lengths, delta, changed)) {
        for (const std::uint32_t i : changed) {
            lengths[i] += delta[i];
            set_costs(i);
            if (changed_nodes)
                for (std::uint32_t k = 0; k < 4; ++k) changed_nodes->push_back(4 * i + k);
        }
        ++work.moves;
    } else {
        ++work.rejected;
        if (first_inner) {
            const std::uint32_t b = pick_blocked_node(cycle, *first_inner, border, f.cost);
            block(b);
            if (changed_nodes) changed_nodes->push_back(b);
            settled.blocked = b;
        } else {
            settled.go_on = false;
        }
    }
    for (const std::uint32_t node : cycle)
        if (node != border) delta[node / 4] = 0;
    return settled;
}

// Label correcting by subtree disassembly: the shortest-path tree is kept
// as parent links, depths and a preorder thread, so that when a node's label
// improves, the nodes below it (whose labels are now too high) leave the
// tree and are not scanned until their own labels improve, and an edge that
// improves an ancestor of its own tail closes a negative cycle at once.
template <class SetCosts, class Block>
void subtree_search(const MoveGraph& graph, std::span<std::int64_t> lengths, std::int64_t step,
                    std::uint64_t cycle_limit, FlowWork& work, const MoveCheck& check,
                    std::uint64_t c0, FlowScratch& f, std::uint32_t border,
                    const SetCosts& set_costs, const Block& block) {
    const std::size_t n_arcs = lengths.size();
    const std::size_t V = 4 * n_arcs + 1;
    const std::uint32_t root = static_cast<std::uint32_t>(V);
    std::vector<NodeLabel>& label = f.labels;
    std::vector<std::uint32_t>& parent = f.tree_parent;
    std::vector<std::uint32_t>& depth = f.tree_depth;
    std::vector<std::uint32_t>& after = f.tree_after;
    std::vector<std::uint32_t>& before = f.tree_before;
    std::vector<char>& in_tree = f.in_tree;
    std::vector<std::uint32_t>& ring = f.ring;
    std::vector<char>& queued = f.queued;
    std::vector<std::uint32_t>& cycle = f.cycle;
    std::vector<std::int64_t>& delta = f.delta;
    parent.resize(V + 1);
    depth.resize(V + 1);
    after.resize(V + 1);
    before.resize(V + 1);
    in_tree.resize(V + 1);
    ring.resize(V + 1);
    fit(queued, V, char{0});
    fit(delta, n_arcs, std::int64_t{0});
    const std::size_t words = (V + 63) / 64;
    std::uint64_t since_check = 0;

    // Every node starts as a child of the root at distance 0; the labels
    // and the queue are kept from one cycle to the next, and only the nodes
    // a cycle's change reaches start again.
    for (std::uint32_t v = 0; v < V; ++v) {
        label[v].dist = 0.0;
        parent[v] = root;
        depth[v] = 1;
        after[v] = v + 1;
        before[v] = v == 0 ? root : v - 1;
        in_tree[v] = 1;
    }
    after[V - 1] = root;
    after[root] = 0;
    before[root] = static_cast<std::uint32_t>(V - 1);
    depth[root] = 0;
    in_tree[root] = 1;
    fit(f.dirty, V, char{0});
    fit(f.reach, V, char{0});
    fit(f.is_touched, V, char{0});
    std::vector<std::uint32_t>& touched = f.touched;
    touched.clear();
    std::size_t head = 0, count = 0;
    const auto push = [&](std::uint32_t v) {
        if (queued[v]) return;
        queued[v] = 1;
        std::size_t at = head + count;
        if (at > V) at -= V + 1;
        ring[at] = v;
        ++count;
    };
    // Makes v a child of p, first in p's subtree.
    const auto hang_below = [&](std::uint32_t v, std::uint32_t p) {
        parent[v] = p;
        depth[v] = depth[p] + 1;
        in_tree[v] = 1;
        after[v] = after[p];
        before[after[p]] = v;
        after[p] = v;
        before[v] = p;
    };
    if (work.scanned >= work.budget) return;
    if (work.stop.raised()) {
        work.stopped = true;
        return;
    }
    // At distance 0 only a node with a target of negative cost improves one.
    for (std::size_t w = 0; w < words; ++w)
        for (std::uint64_t bits = f.active[w]; bits != 0; bits &= bits - 1)
            push(static_cast<std::uint32_t>(64 * w + static_cast<unsigned>(__builtin_ctzll(bits))));

    for (;;) {
        std::uint32_t tail = 0, closed = 0, closed_before = 0, closed_next = 0;
        bool found = false;
        while (count > 0) {
            const std::uint32_t u = ring[head];
            head = head == V ? 0 : head + 1;
            --count;
            queued[u] = 0;
            if (!in_tree[u]) continue;
            if (work.scanned >= work.budget) return;
            if ((++since_check & 1023) == 0 && work.stop.raised()) {
                work.stopped = true;
                return;
            }
            ++work.scanned;
            const double D = label[u].dist;
            for (std::uint32_t e = graph.row_starts[u]; e < graph.row_starts[u + 1]; ++e) {
                const std::uint32_t v = graph.next_nodes[e];
                NodeLabel& l = label[v];
                const double through = D + l.cost;
                if (!(through < l.dist - 1e-9)) continue;
                bool closes = v == u;
                std::uint32_t cut_before = 0, cut_next = 0;
                if (in_tree[v]) {
                    std::uint32_t w = after[v];
                    const std::uint32_t d = depth[v];
                    while (depth[w] > d) {
                        closes |= w == u;
                        in_tree[w] = 0;
                        w = after[w];
                    }
                    cut_before = before[v];
                    cut_next = w;
                    after[before[v]] = w;
                    before[w] = before[v];
                    in_tree[v] = 0;
                }
                if (closes) {
                    tail = u;
                    closed = v;
                    closed_before = cut_before;
                    closed_next = cut_next;
                    found = true;
                    break;
                }
                l.dist = through;
                if (!f.is_touched[v]) {
                    f.is_touched[v] = 1;
                    touched.push_back(v);
                }
                hang_below(v, u);
                push(v);
            }
            if (found) break;
        }
        if (!found) return;

        cycle.clear();
        for (std::uint32_t y = tail;; y = parent[y]) {
            cycle.push_back(y);
            if (y == closed) break;
        }
        std::vector<std::uint32_t>& reset = f.reset;
        reset.clear();
        const Settled settled =
            settle_cycle(f, lengths, step, border, work, check, set_costs, block, &reset);
        if (!settled.go_on) return;
        if (work.moves + work.rejected - c0 >= cycle_limit) return;

        if (settled.blocked && *settled.blocked != closed) {
            // A refused cycle changed no length, only the blocked node's
            // cost: the closing node's subtree still holds true path
            // lengths except below that node, so it goes back where it was
            // without the blocked node's own subtree, which starts again.
            const std::uint32_t b = *settled.blocked;
            std::uint32_t prev = closed_before;
            for (std::uint32_t x = closed; x != closed_next;) {
                if (x == b) {
                    const std::uint32_t d = depth[b];
                    x = after[x];
                    while (x != closed_next && depth[x] > d) x = after[x];
                    continue;
                }
                in_tree[x] = 1;
                after[prev] = x;
                before[x] = prev;
                prev = x;
                x = after[x];
            }
            after[prev] = closed_next;
            before[closed_next] = prev;
        } else {
            // The closing node's subtree left the tree without a better
            // label: it starts again with every node whose cost changed and
            // every node whose parent chain runs through one of them.
            reset.push_back(closed);
        }
        {
            std::size_t kept_n = 0;
            for (const std::uint32_t c : reset)
                if (!f.dirty[c]) {
                    f.dirty[c] = 1;
                    reset[kept_n++] = c;
                }
            reset.resize(kept_n);
        }
        std::vector<std::uint32_t>& walk = f.walk;
        std::vector<std::uint32_t>& seen = f.seen;
        std::vector<std::uint32_t>& kept = f.kept;
        kept.clear();
        for (const std::uint32_t v : touched) {
            walk.clear();
            char verdict = 2;
            for (std::uint32_t y = v; y != root; y = parent[y]) {
                if (f.reach[y] != 0) {
                    verdict = f.reach[y];
                    break;
                }
                if (f.dirty[y]) {
                    verdict = 1;
                    break;
                }
                walk.push_back(y);
                f.reach[y] = 3;  // a chain that comes back here closes on itself
            }
            if (verdict == 3) verdict = 1;
            for (const std::uint32_t w : walk) {
                f.reach[w] = verdict;
                seen.push_back(w);
            }
        }
        for (const std::uint32_t v : touched) {
            if (f.dirty[v] || f.reach[v] == 1) {
                if (!f.dirty[v]) reset.push_back(v);
                f.is_touched[v] = 0;
            } else {
                kept.push_back(v);
            }
        }
        for (const std::uint32_t v : seen) f.reach[v] = 0;
        seen.clear();
        std::swap(touched, kept);
        for (const std::uint32_t r : reset) {
            f.dirty[r] = 0;
            if (in_tree[r]) {
                after[before[r]] = after[r];
                before[after[r]] = before[r];
            }
        }
        for (const std::uint32_t r : reset) {
            label[r].dist = 0.0;
            hang_below(r, root);
        }
        push(tail);
        for (const std::uint32_t r : reset) {
            if (f.negative_edges[r] != 0) push(r);
            const double entry = label[r].cost;
            for (std::uint32_t e = graph.in_starts[r]; e < graph.in_starts[r + 1]; ++e) {
                const std::uint32_t x = graph.previous_nodes[e];
                if (label[x].dist + entry < -1e-9) push(x);
            }
        }
        work.scanned += reset.size();
    }
}

}  // namespace

void cancel_negative_cycles(const MoveGraph& graph, std::span<std::int64_t> lengths,
                            const LengthCosts& costs, std::int64_t step,
                            std::uint64_t cycle_limit, FlowWork& work, const MoveCheck& check) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr std::uint32_t kNoParent = 0xffffffffu;
    const std::size_t n_arcs = lengths.size();
    QUORVEL_CHECK(graph.row_starts.size() == 4 * n_arcs + 2, "a move graph of another layout");
    QUORVEL_CHECK(graph.in_starts.size() == 4 * n_arcs + 2, "a move graph without its edges by target");
    const std::uint32_t border = static_cast<std::uint32_t>(4 * n_arcs);
    const std::size_t V = 4 * n_arcs + 1;
    const std::size_t words = (V + 63) / 64;

    FlowScratch& f = *flow_scratch();
    std::vector<double>& cost = f.cost;
    fit(cost, V, 0.0);
    std::vector<NodeLabel>& label = f.labels;
    std::vector<NodeLink>& link = f.links;
    // Stamps are kept: the counter only grows, so old ones are from an earlier round.
    if (link.size() < V) link.resize(V);
    fit(label, V, NodeLabel{});
    fit(f.blocked, V, char{0});
    // A pass from a node whose distance is still 0 improves only targets of
    // negative cost: `negative_edges` counts them per node, and `active`
    // marks the nodes that have any, so that the first pass of a search
    // visits those alone (and the nodes it improves ahead of itself).
    fit(f.negative, V, char{0});
    fit(f.negative_edges, V, 0u);
    fit(f.active, words, std::uint64_t{0});
    const auto set_negative = [&](std::uint32_t v, bool neg) {
        if (f.negative[v] == static_cast<char>(neg)) return;
        f.negative[v] = static_cast<char>(neg);
        for (std::uint32_t e = graph.in_starts[v]; e < graph.in_starts[v + 1]; ++e) {
            const std::uint32_t u = graph.previous_nodes[e];
            std::uint32_t& count = f.negative_edges[u];
            if (neg) {
                if (count++ == 0) f.active[u >> 6] |= std::uint64_t{1} << (u & 63);
            } else if (--count == 0) {
                f.active[u >> 6] &= ~(std::uint64_t{1} << (u & 63));
            }
        }
    };
    const auto set_costs = [&](std::size_t i) {
        const double u = length_cost(costs, i, lengths[i]);
        const double down = length_cost(costs, i, lengths[i] - step) - u;
        const double up = length_cost(costs, i, lengths[i] + step) - u;
        const double c[4] = {down, down, up, up};
        for (int k = 0; k < 4; ++k) {
            const std::uint32_t v = static_cast<std::uint32_t>(4 * i + k);
            cost[v] = f.blocked[v] ? kInf : c[k];
            label[v].cost = cost[v];
            set_negative(v, cost[v] < -1e-9);
        }
    };
    for (std::size_t i = 0; i < n_arcs; ++i) set_costs(i);
    if (cycle_limit == 0) return;
    const std::uint64_t c0 = work.moves + work.rejected;

    const auto block = [&](std::uint32_t b) {
        f.blocked[b] = 1;
        cost[b] = kInf;
        label[b].cost = kInf;
        set_negative(b, false);
    };
    if (work.subtree_search) {
        subtree_search(graph, lengths, step, cycle_limit, work, check, c0, f, border, set_costs,
                       block);
        return;
    }

    std::vector<std::uint32_t>& queue = f.queue;
    std::vector<std::uint32_t>& next = f.next;
    std::vector<std::uint32_t>& touched = f.touched;  // nodes whose distance or parent was set
    std::vector<std::uint32_t>& cycle = f.cycle;
    std::vector<char>& queued = f.queued;
    std::vector<std::uint64_t>& ahead = f.ahead;
    std::vector<std::int64_t>& delta = f.delta;
    for (std::size_t v = 0; v < V; ++v) link[v].parent = kNoParent;
    fit(queued, V, char{0});
    fit(ahead, words, std::uint64_t{0});
    fit(delta, n_arcs, std::int64_t{0});
    touched.clear();
    queue.reserve(V);
    next.reserve(V);

    // Relaxes the edges of u; `first_pass` marks improved nodes ahead of u
    // for the rest of the pass.
    const auto relax = [&](std::uint32_t u, bool first_pass) {
        const double D = label[u].dist;
        for (std::uint32_t e = graph.row_starts[u]; e < graph.row_starts[u + 1]; ++e) {
            const std::uint32_t v = graph.next_nodes[e];
            NodeLabel& l = label[v];
            const double through = D + l.cost;
            if (through < l.dist - 1e-9) {
                std::uint32_t& parent = link[v].parent;
                if (parent == kNoParent) touched.push_back(v);
                l.dist = through;
                parent = u;
                if (!queued[v]) {
                    queued[v] = 1;
                    next.push_back(v);
                }
                if (first_pass && v > u) ahead[v >> 6] |= std::uint64_t{1} << (v & 63);
            }
        }
    };

    for (;;) {
        for (const std::uint32_t v : touched) {
            label[v].dist = 0.0;
            link[v].parent = kNoParent;
        }
        touched.clear();
        std::uint64_t pass = 0;
        std::optional<std::uint32_t> found;
        for (;;) {
            if (work.scanned >= work.budget) return;
            if (work.stop.raised()) {
                work.stopped = true;
                return;
            }
            next.clear();
            if (pass == 0) {
                // Every node is queued, in order; one whose distance is 0
                // and whose targets all cost at least -1e-9 improves none.
                work.scanned += V;
                for (std::size_t w = 0; w < words; ++w) {
                    std::uint64_t left = ~std::uint64_t{0};
                    for (;;) {
                        const std::uint64_t bits = (f.active[w] | ahead[w]) & left;
                        if (bits == 0) break;
                        const unsigned b = static_cast<unsigned>(__builtin_ctzll(bits));
                        left = b == 63 ? 0 : ~std::uint64_t{0} << (b + 1);
                        relax(static_cast<std::uint32_t>(64 * w + b), true);
                    }
                    ahead[w] = 0;
                }
            } else {
                work.scanned += queue.size();
                for (const std::uint32_t u : queue) relax(u, false);
            }
            for (const std::uint32_t v : next) queued[v] = 0;
            if (next.empty()) return;
            if (f.stamp_counter > 0xffffffffu - next.size() - 1) {
                for (NodeLink& l : link) l.stamp = 0;
                f.stamp_counter = 0;
            }
            const std::uint32_t round_first = f.stamp_counter + 1;
            for (const std::uint32_t x : next) {
                const std::uint32_t mine = ++f.stamp_counter;
                for (std::uint32_t y = x; y != kNoParent; y = link[y].parent) {
                    if (link[y].stamp < round_first) {
                        link[y].stamp = mine;
                    } else {
                        if (link[y].stamp == mine) found = y;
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
            y = link[y].parent;
        } while (y != *found);
        if (!settle_cycle(f, lengths, step, border, work, check, set_costs, block, nullptr).go_on)
            return;
        if (work.moves + work.rejected - c0 >= cycle_limit) return;
    }
}

}  // namespace quorvel
