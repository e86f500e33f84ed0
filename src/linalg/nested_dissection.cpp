#include "linalg/nested_dissection.hpp"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <queue>
#include <utility>

#include "base/error.hpp"
#include "base/parallel.hpp"
#include "base/random.hpp"

namespace quorvel {
namespace {

// Pieces of at most this many vertices are ordered by minimum degree.
constexpr int kLeafSize = 200;
// Coarsening stops at this many vertices, or when a level shrinks the graph
// by less than a tenth.
constexpr int kCoarsest = 100;
constexpr double kLeastShrink = 0.9;
// No side of a separator holds more than this share of the two sides.
constexpr double kMostSide = 0.6;
// Tries of the first separator on the coarsest graph, each from its own start.
constexpr int kInitialTries = 4;
// Pieces of this many vertices and more take the best of a few separators,
// each found from draws of its own: one alone is often a tenth heavier.
constexpr int kManyTriesFrom = 1000;
constexpr std::size_t kSeparatorTries = 3;
// Rounds of refinement a level, each ending where it stops improving.
constexpr int kRefineRounds = 8;
// The draws of one ordering: a fixed seed, so one graph gives one order.
constexpr std::uint64_t kSeed = 7103;

constexpr signed char kSideA = 0;
constexpr signed char kSideB = 1;
constexpr signed char kSeparator = 2;

// A weighted graph in compressed rows: vertex weights count the vertices a
// coarse vertex stands for, edge weights the edges between them.
struct Graph {
    int n = 0;
    std::vector<int> xadj{0};
    std::vector<int> adjncy;
    std::vector<int> ewgt;
    std::vector<int> vwgt;

    int degree(int v) const { return xadj[std::size_t(v) + 1] - xadj[std::size_t(v)]; }
};

std::int64_t total_weight(const Graph& g) {
    std::int64_t w = 0;
    for (int x : g.vwgt) w += x;
    return w;
}

// The subgraph on `vertices` (ids of `g`), renumbered in their order. `local`
// is -1 for every vertex on entry and is left so.
Graph subgraph(const Graph& g, const std::vector<int>& vertices, std::vector<int>& local) {
    Graph sub;
    sub.n = int(vertices.size());
    for (int i = 0; i < sub.n; ++i) local[std::size_t(vertices[std::size_t(i)])] = i;
    sub.xadj.reserve(vertices.size() + 1);
    sub.vwgt.reserve(vertices.size());
    for (int v : vertices) {
        for (int k = g.xadj[std::size_t(v)]; k < g.xadj[std::size_t(v) + 1]; ++k) {
            const int u = local[std::size_t(g.adjncy[std::size_t(k)])];
            if (u < 0) continue;
            sub.adjncy.push_back(u);
            sub.ewgt.push_back(g.ewgt[std::size_t(k)]);
        }
        sub.xadj.push_back(int(sub.adjncy.size()));
        sub.vwgt.push_back(g.vwgt[std::size_t(v)]);
    }
    for (int v : vertices) local[std::size_t(v)] = -1;
    return sub;
}

// The connected components, each a list of vertices in ascending order,
// ordered by their smallest vertex.
std::vector<std::vector<int>> components(const Graph& g) {
    std::vector<int> component(std::size_t(g.n), -1);
    std::vector<std::vector<int>> out;
    std::vector<int> queue;
    for (int s = 0; s < g.n; ++s) {
        if (component[std::size_t(s)] >= 0) continue;
        const int c = int(out.size());
        out.emplace_back();
        queue.assign(1, s);
        component[std::size_t(s)] = c;
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const int v = queue[head];
            for (int k = g.xadj[std::size_t(v)]; k < g.xadj[std::size_t(v) + 1]; ++k) {
                const int u = g.adjncy[std::size_t(k)];
                if (component[std::size_t(u)] < 0) {
                    component[std::size_t(u)] = c;
                    queue.push_back(u);
                }
            }
        }
        out.back() = queue;
        std::sort(out.back().begin(), out.back().end());
    }
    return out;
}

// ---------------------------------------------------------------- coarsening

// Heavy-edge matching in a shuffled order: every vertex is merged with the
// unmatched neighbour it shares the heaviest edge with, unless the pair
// would outweigh `most_weight`. `cmap` receives each vertex's coarse vertex.
Graph coarsen(const Graph& g, SplitMix64& rng, std::vector<int>& cmap) {
    const std::int64_t most_weight =
        std::max<std::int64_t>(2, (3 * total_weight(g)) / (2 * kCoarsest));
    std::vector<int> match(std::size_t(g.n), -1);
    for (const std::uint32_t vv : random_permutation(std::uint32_t(g.n), rng)) {
        const int v = int(vv);
        if (match[std::size_t(v)] >= 0) continue;
        int best = -1;
        int best_weight = -1;
        for (int k = g.xadj[std::size_t(v)]; k < g.xadj[std::size_t(v) + 1]; ++k) {
            const int u = g.adjncy[std::size_t(k)];
            if (match[std::size_t(u)] >= 0 || g.ewgt[std::size_t(k)] <= best_weight) continue;
            if (std::int64_t(g.vwgt[std::size_t(v)]) + g.vwgt[std::size_t(u)] > most_weight) continue;
            best = u;
            best_weight = g.ewgt[std::size_t(k)];
        }
        if (best >= 0) {
            match[std::size_t(v)] = best;
            match[std::size_t(best)] = v;
        } else {
            match[std::size_t(v)] = v;
        }
    }

    cmap.assign(std::size_t(g.n), -1);
    int cn = 0;
    for (int v = 0; v < g.n; ++v) {
        if (cmap[std::size_t(v)] >= 0) continue;
        cmap[std::size_t(v)] = cmap[std::size_t(match[std::size_t(v)])] = cn++;
    }
    Graph coarse;
    coarse.n = cn;
    coarse.xadj.reserve(std::size_t(cn) + 1);
    coarse.vwgt.reserve(std::size_t(cn));
    std::vector<int> slot(std::size_t(cn), -1);  // where a neighbour stands in the row being built
    int c = 0;
    for (int v = 0; v < g.n; ++v) {
        if (cmap[std::size_t(v)] != c) continue;  // the second of a pair
        const int row_start = int(coarse.adjncy.size());
        const int pair[2] = {v, match[std::size_t(v)]};
        const int members = pair[1] == v ? 1 : 2;
        int weight = 0;
        for (int m = 0; m < members; ++m) {
            const int w = pair[m];
            weight += g.vwgt[std::size_t(w)];
            for (int k = g.xadj[std::size_t(w)]; k < g.xadj[std::size_t(w) + 1]; ++k) {
                const int cu = cmap[std::size_t(g.adjncy[std::size_t(k)])];
                if (cu == c) continue;
                if (slot[std::size_t(cu)] < 0) {
                    slot[std::size_t(cu)] = int(coarse.adjncy.size());
                    coarse.adjncy.push_back(cu);
                    coarse.ewgt.push_back(g.ewgt[std::size_t(k)]);
                } else {
                    coarse.ewgt[std::size_t(slot[std::size_t(cu)])] += g.ewgt[std::size_t(k)];
                }
            }
        }
        for (std::size_t k = std::size_t(row_start); k < coarse.adjncy.size(); ++k)
            slot[std::size_t(coarse.adjncy[k])] = -1;
        coarse.xadj.push_back(int(coarse.adjncy.size()));
        coarse.vwgt.push_back(weight);
        ++c;
    }
    return coarse;
}

// ---------------------------------------------------------------- separators

struct Split {
    std::vector<signed char> where;  // kSideA, kSideB or kSeparator per vertex
    std::int64_t weight[3] = {0, 0, 0};
};

void weigh(const Graph& g, Split& s) {
    s.weight[0] = s.weight[1] = s.weight[2] = 0;
    for (int v = 0; v < g.n; ++v) s.weight[s.where[std::size_t(v)]] += g.vwgt[std::size_t(v)];
}

bool balanced(const std::int64_t weight[3]) {
    return double(std::max(weight[0], weight[1])) <= kMostSide * double(weight[0] + weight[1]);
}

// Better: balanced before unbalanced, then the lighter separator, then the
// more even sides.
bool better(const std::int64_t a[3], const std::int64_t b[3]) {
    const bool ba = balanced(a), bb = balanced(b);
    if (ba != bb) return ba;
    if (a[2] != b[2]) return a[2] < b[2];
    const auto spread = [](const std::int64_t w[3]) { return w[0] > w[1] ? w[0] - w[1] : w[1] - w[0]; };
    return spread(a) < spread(b);
}

// The weight a separator vertex gains the separator by moving to `side`: its
// own, less the neighbours on the other side that it pulls in.
std::int64_t move_gain(const Graph& g, const Split& s, int v, int side) {
    std::int64_t gain = g.vwgt[std::size_t(v)];
    for (int k = g.xadj[std::size_t(v)]; k < g.xadj[std::size_t(v) + 1]; ++k) {
        const int u = g.adjncy[std::size_t(k)];
        if (s.where[std::size_t(u)] == 1 - side) gain -= g.vwgt[std::size_t(u)];
    }
    return gain;
}

// One round of Fiduccia–Mattheyses moves of separator vertices into a side
// (pulling that vertex's neighbours on the other side into the separator),
// each vertex moved at most once, kept up to the best state met. Returns
// whether the split got better.
bool refine_round(const Graph& g, Split& s) {
    using Entry = std::pair<std::int64_t, int>;  // gain, then -vertex for the smaller id first
    std::priority_queue<Entry> queue[2];
    std::vector<char> locked(std::size_t(g.n), 0);
    const auto offer = [&](int v) {
        for (int side = 0; side < 2; ++side) queue[side].push({move_gain(g, s, v, side), -v});
    };
    for (int v = 0; v < g.n; ++v)
        if (s.where[std::size_t(v)] == kSeparator) offer(v);

    struct Move {
        int vertex;
        int side;
        std::size_t pulled_from;  // first entry of its pulled vertices
    };
    std::vector<Move> moves;
    std::vector<int> pulled;
    std::int64_t best[3] = {s.weight[0], s.weight[1], s.weight[2]};
    std::size_t best_moves = 0;
    const std::size_t patience = std::size_t(std::clamp(g.n / 100, 15, 100));
    std::size_t since_best = 0;

    // The best valid move to `side`, stale entries dropped; -1 when none.
    const auto top = [&](int side) -> std::pair<int, std::int64_t> {
        while (!queue[side].empty()) {
            const auto [gain, minus_v] = queue[side].top();
            const int v = -minus_v;
            if (s.where[std::size_t(v)] != kSeparator || locked[std::size_t(v)]) {
                queue[side].pop();
                continue;
            }
            const std::int64_t now = move_gain(g, s, v, side);
            if (now != gain) {
                queue[side].pop();
                queue[side].push({now, minus_v});
                continue;
            }
            return {v, gain};
        }
        return {-1, 0};
    };

    while (true) {
        const auto [va, ga] = top(kSideA);
        const auto [vb, gb] = top(kSideB);
        // Toward the side with the larger gain; the lighter side when the
        // move would leave the sides out of balance.
        int side = -1;
        const auto fits = [&](int v, int to) {
            std::int64_t w[3] = {s.weight[0], s.weight[1], s.weight[2]};
            w[to] += g.vwgt[std::size_t(v)];
            w[2] -= g.vwgt[std::size_t(v)];
            return balanced(w) || w[to] <= s.weight[1 - to];
        };
        const bool a_ok = va >= 0 && fits(va, kSideA);
        const bool b_ok = vb >= 0 && fits(vb, kSideB);
        if (a_ok && b_ok)
            side = ga > gb || (ga == gb && s.weight[0] <= s.weight[1]) ? kSideA : kSideB;
        else if (a_ok)
            side = kSideA;
        else if (b_ok)
            side = kSideB;
        if (side < 0) break;
        const int v = side == kSideA ? va : vb;

        moves.push_back({v, side, pulled.size()});
        locked[std::size_t(v)] = 1;
        s.where[std::size_t(v)] = static_cast<signed char>(side);
        s.weight[kSeparator] -= g.vwgt[std::size_t(v)];
        s.weight[side] += g.vwgt[std::size_t(v)];
        const std::size_t first_pulled = pulled.size();
        for (int k = g.xadj[std::size_t(v)]; k < g.xadj[std::size_t(v) + 1]; ++k) {
            const int u = g.adjncy[std::size_t(k)];
            if (s.where[std::size_t(u)] != 1 - side) continue;
            s.where[std::size_t(u)] = kSeparator;
            s.weight[1 - side] -= g.vwgt[std::size_t(u)];
            s.weight[kSeparator] += g.vwgt[std::size_t(u)];
            pulled.push_back(u);
        }
        // Gains change round the moved vertex and round every pulled one.
        for (int k = g.xadj[std::size_t(v)]; k < g.xadj[std::size_t(v) + 1]; ++k) {
            const int u = g.adjncy[std::size_t(k)];
            if (s.where[std::size_t(u)] == kSeparator && !locked[std::size_t(u)]) offer(u);
        }
        for (std::size_t p = first_pulled; p < pulled.size(); ++p) {
            const int u = pulled[p];
            for (int k = g.xadj[std::size_t(u)]; k < g.xadj[std::size_t(u) + 1]; ++k) {
                const int w = g.adjncy[std::size_t(k)];
                if (s.where[std::size_t(w)] == kSeparator && !locked[std::size_t(w)]) offer(w);
            }
        }

        if (better(s.weight, best)) {
            std::copy(s.weight, s.weight + 3, best);
            best_moves = moves.size();
            since_best = 0;
        } else if (++since_best > patience) {
            break;
        }
    }

    const bool improved = best_moves > 0;
    while (moves.size() > best_moves) {
        const Move m = moves.back();
        moves.pop_back();
        for (std::size_t p = m.pulled_from; p < pulled.size(); ++p)
            s.where[std::size_t(pulled[p])] = static_cast<signed char>(1 - m.side);
        pulled.resize(m.pulled_from);
        s.where[std::size_t(m.vertex)] = kSeparator;
    }
    weigh(g, s);
    return improved;
}

void refine(const Graph& g, Split& s) {
    for (int round = 0; round < kRefineRounds; ++round)
        if (!refine_round(g, s)) break;
}

// Breadth-first distances from `start`; the last vertex reached is returned.
int farthest(const Graph& g, int start, std::vector<int>& order) {
    std::vector<char> seen(std::size_t(g.n), 0);
    order.assign(1, start);
    seen[std::size_t(start)] = 1;
    for (std::size_t head = 0; head < order.size(); ++head) {
        const int v = order[head];
        for (int k = g.xadj[std::size_t(v)]; k < g.xadj[std::size_t(v) + 1]; ++k) {
            const int u = g.adjncy[std::size_t(k)];
            if (!seen[std::size_t(u)]) {
                seen[std::size_t(u)] = 1;
                order.push_back(u);
            }
        }
    }
    return order.back();
}

// A region grown breadth first from `start` is side A, its border the
// separator: of the prefixes of the breadth-first order whose sides stay in
// balance, the one with the lightest border.
Split grown_split(const Graph& g, int start) {
    std::vector<int> order;
    farthest(g, start, order);
    const std::int64_t total = total_weight(g);
    std::vector<int> outside(std::size_t(g.n), 0);  // neighbours not yet in A, for vertices of A
    std::vector<char> in_a(std::size_t(g.n), 0);
    std::int64_t grown = 0, border = 0;
    std::int64_t best_border = -1;
    std::size_t best_prefix = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const int v = order[i];
        in_a[std::size_t(v)] = 1;
        grown += g.vwgt[std::size_t(v)];
        int out = 0;
        for (int k = g.xadj[std::size_t(v)]; k < g.xadj[std::size_t(v) + 1]; ++k) {
            const int u = g.adjncy[std::size_t(k)];
            if (!in_a[std::size_t(u)]) {
                ++out;
            } else if (--outside[std::size_t(u)] == 0) {
                border -= g.vwgt[std::size_t(u)];
            }
        }
        outside[std::size_t(v)] = out;
        if (out > 0) border += g.vwgt[std::size_t(v)];
        std::int64_t w[3] = {grown - border, total - grown, border};
        if (!balanced(w)) {
            if (grown - border > total - grown) break;
            continue;
        }
        if (best_border < 0 || border < best_border) {
            best_border = border;
            best_prefix = i + 1;
        }
    }
    if (best_border < 0) {
        // No balanced prefix: half the weight.
        grown = 0;
        best_prefix = 0;
        while (best_prefix < order.size() && grown < total / 2)
            grown += g.vwgt[std::size_t(order[best_prefix++])];
    }
    Split s;
    s.where.assign(std::size_t(g.n), kSideB);
    for (std::size_t i = 0; i < best_prefix; ++i) s.where[std::size_t(order[i])] = kSideA;
    for (std::size_t i = 0; i < best_prefix; ++i) {
        const int v = order[i];
        for (int k = g.xadj[std::size_t(v)]; k < g.xadj[std::size_t(v) + 1]; ++k)
            if (s.where[std::size_t(g.adjncy[std::size_t(k)])] == kSideB) {
                s.where[std::size_t(v)] = kSeparator;
                break;
            }
    }
    weigh(g, s);
    return s;
}

// A vertex separator of a connected graph: coarsened by matchings, split on
// the coarsest graph from a few starts, then carried back level by level and
// refined on each.
Split separate(const Graph& g, SplitMix64& rng) {
    std::vector<Graph> levels;
    std::vector<std::vector<int>> maps;
    const Graph* finest = &g;
    while (true) {
        const Graph& last = levels.empty() ? *finest : levels.back();
        if (last.n <= kCoarsest) break;
        std::vector<int> cmap;
        Graph coarse = coarsen(last, rng, cmap);
        const bool stalled = double(coarse.n) > kLeastShrink * double(last.n);
        levels.push_back(std::move(coarse));
        maps.push_back(std::move(cmap));
        if (stalled) break;
    }
    const Graph& coarsest = levels.empty() ? g : levels.back();

    // The first start is a far end of the graph (a far end of a far end of
    // vertex 0); the others are drawn.
    Split split;
    for (int t = 0; t < kInitialTries; ++t) {
        int start = 0;
        if (t == 0) {
            std::vector<int> order;
            start = farthest(coarsest, farthest(coarsest, 0, order), order);
        } else {
            start = int(next_u64(rng) % std::uint64_t(coarsest.n));
        }
        Split tried = grown_split(coarsest, start);
        refine(coarsest, tried);
        if (t == 0 || better(tried.weight, split.weight)) split = std::move(tried);
    }

    for (std::size_t l = levels.size(); l-- > 0;) {
        const Graph& fine = l == 0 ? g : levels[l - 1];
        const std::vector<int>& cmap = maps[l];
        Split projected;
        projected.where.resize(std::size_t(fine.n));
        for (int v = 0; v < fine.n; ++v)
            projected.where[std::size_t(v)] = split.where[std::size_t(cmap[std::size_t(v)])];
        weigh(fine, projected);
        refine(fine, projected);
        split = std::move(projected);
    }
    return split;
}

// ---------------------------------------------------------------- orders

// Minimum degree on a small graph; order[k] is the vertex at position k.
std::vector<int> minimum_degree_order(const Graph& g) {
    std::vector<Eigen::Triplet<double, int>> entries;
    entries.reserve(g.adjncy.size() + std::size_t(g.n));
    for (int v = 0; v < g.n; ++v) {
        entries.emplace_back(v, v, 1.0);
        for (int k = g.xadj[std::size_t(v)]; k < g.xadj[std::size_t(v) + 1]; ++k)
            entries.emplace_back(g.adjncy[std::size_t(k)], v, 1.0);
    }
    Eigen::SparseMatrix<double, Eigen::ColMajor, int> matrix(g.n, g.n);
    matrix.setFromTriplets(entries.begin(), entries.end());
    Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int> pinv;
    Eigen::AMDOrdering<int>()(matrix, pinv);
    return std::vector<int>(pinv.indices().data(), pinv.indices().data() + g.n);
}

// One piece of the graph to order: its own graph, the ids of its vertices in
// the whole graph, where its order begins, and the seed of its draws (made
// from its parent's, so the draws do not depend on which task runs first).
struct Task {
    Graph g;
    std::vector<int> ids;
    std::size_t first = 0;
    std::uint64_t seed = 0;
};
using TaskPtr = std::shared_ptr<const Task>;

std::uint64_t child_seed(std::uint64_t seed, std::uint64_t child) {
    SplitMix64 rng{seed ^ (child * 0xD1B54A32D192ED03ull)};
    return next_u64(rng);
}

// The piece of `parent` on `vertices` (its own numbering), ordered from `first`.
TaskPtr child_task(const Task& parent, const std::vector<int>& vertices, std::size_t first,
                   std::uint64_t child, std::vector<int>& local) {
    auto task = std::make_shared<Task>();
    task->g = subgraph(parent.g, vertices, local);
    task->ids.reserve(vertices.size());
    for (int v : vertices) task->ids.push_back(parent.ids[std::size_t(v)]);
    task->first = first;
    task->seed = child_seed(parent.seed, child);
    return task;
}

// The best of a few separators, each from draws of its own; ties keep the
// earlier try, so the choice does not depend on the order they finish in.
Split best_separator(const Graph& g, std::uint64_t seed) {
    const std::size_t tries = g.n >= kManyTriesFrom ? kSeparatorTries : 1;
    std::vector<Split> splits = isolated_parallel_map(tries, [&](std::size_t t) {
        SplitMix64 rng{child_seed(seed, 1000 + t)};
        return separate(g, rng);
    });
    std::size_t best = 0;
    for (std::size_t t = 1; t < splits.size(); ++t)
        if (better(splits[t].weight, splits[best].weight)) best = t;
    return std::move(splits[best]);
}

// Orders one piece, writing its positions of `order`, and hands the pieces
// it splits into to `add`.
template <class Add>
void dissect(const Task& task, std::vector<int>& order, const Add& add) {
    const Graph& g = task.g;
    const auto place = [&](const std::vector<int>& local_order) {
        for (std::size_t k = 0; k < local_order.size(); ++k)
            order[task.first + k] = task.ids[std::size_t(local_order[k])];
    };
    if (g.n <= kLeafSize) {
        place(minimum_degree_order(g));
        return;
    }
    std::vector<int> local(std::size_t(g.n), -1);
    const std::vector<std::vector<int>> parts = components(g);
    if (parts.size() > 1) {
        std::size_t first = task.first;
        for (std::size_t c = 0; c < parts.size(); ++c) {
            add(child_task(task, parts[c], first, c, local));
            first += parts[c].size();
        }
        return;
    }
    const Split split = best_separator(g, task.seed);
    std::vector<int> side[2];
    std::vector<int> separator;
    for (int v = 0; v < g.n; ++v) {
        const signed char w = split.where[std::size_t(v)];
        if (w == kSeparator) separator.push_back(v);
        else side[w].push_back(v);
    }
    if (side[0].empty() || side[1].empty()) {
        // Nothing to split off (a graph of dense rows): one piece.
        place(minimum_degree_order(g));
        return;
    }
    // The two sides first, the separator last.
    std::size_t at = task.first + side[0].size() + side[1].size();
    for (int v : separator) order[at++] = task.ids[std::size_t(v)];
    add(child_task(task, side[0], task.first, 0, local));
    add(child_task(task, side[1], task.first + side[0].size(), 1, local));
}

std::vector<int> nested_dissection(Graph whole) {
    auto all = std::make_shared<Task>();
    all->ids.resize(std::size_t(whole.n));
    for (int v = 0; v < whole.n; ++v) all->ids[std::size_t(v)] = v;
    all->g = std::move(whole);
    all->seed = kSeed;
    std::vector<int> order(all->ids.size(), -1);
    isolated_parallel_feed(std::vector<TaskPtr>{std::move(all)},
                           [&](const TaskPtr& task, const auto& add) { dissect(*task, order, add); });
    return order;
}

}  // namespace

std::optional<std::vector<int>> nested_dissection_order(std::span<const int> xadj,
                                                        std::span<const int> adjncy) {
    QUORVEL_CHECK(!xadj.empty() && std::size_t(xadj.back()) == adjncy.size(),
                  "the graph's offsets end at its neighbour count");
    try {
        Graph g;
        g.n = int(xadj.size() - 1);
        g.xadj.assign(xadj.begin(), xadj.end());
        g.adjncy.assign(adjncy.begin(), adjncy.end());
        g.ewgt.assign(adjncy.size(), 1);
        g.vwgt.assign(std::size_t(g.n), 1);
        return nested_dissection(std::move(g));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace quorvel
