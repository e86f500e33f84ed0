/*
 * Tests whether a built lattice is a proper quad mesh and names the arcs whose lengths to change
 * where it is not. check_lattice runs its tests in a fixed order over a shared Checker, which lets
 * each lattice point be blamed once, so earlier tests with a precise cause win over later general
 * ones. The singular nodes are gathered first into two maps; the group test then adjusts the
 * wanted valences that the fan test reads. Blame comes from the joins that made a point: either
 * its heaviest join, or the heaviest on a path between two raw points that should have stayed
 * apart.
 */
#include "quantization/lattice_check.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <span>
#include <utility>

#include "base/error.hpp"
#include "base/numeric.hpp"

namespace quorvel {

namespace {

// The joins whose first raw point lies in each lattice point, in join order.
struct PointJoins {
    // The joins of point p are joins[start[p]] up to, not including, joins[start[p + 1]].
    std::vector<std::uint32_t> start;  // V + 1 entries
    std::vector<std::uint32_t> joins;

    explicit PointJoins(const Lattice& lattice) : start(lattice.points.size() + 1, 0) {
        // Counting one slot to the right lets the running sum below turn counts into start
        // positions. A join's two raw points share a lattice point, so looking at `a` alone is
        // enough.
        for (const LatticeJoin& j : lattice.joins) ++start[at(lattice.check_raw_to_point, j.a) + 1];
        for (std::size_t p = 0; p + 1 < start.size(); ++p) start[p + 1] += start[p];
        joins.resize(lattice.joins.size());
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        // Filling in index order keeps join order within each point, and the path search depends
        // on that order for its choice among equal paths.
        for (std::size_t i = 0; i < lattice.joins.size(); ++i)
            joins[fill[lattice.check_raw_to_point[lattice.joins[i].a]]++] = static_cast<std::uint32_t>(i);
    }
    // The view points into this object's own list and must not outlive it.
    std::span<const std::uint32_t> of(std::uint32_t p) const {
        return {joins.data() + start[p], start[p + 1] - start[p]};
    }
};

// The arc of the join with the greatest key, the smaller arc number on a tie; empty when the point
// was made without joins.
std::optional<std::uint64_t> heaviest_join(const Lattice& lattice, std::span<const std::uint32_t> joins) {
    std::optional<std::uint64_t> best;
    double best_key = 0.0;
    for (const std::uint32_t i : joins) {
        const LatticeJoin& j = lattice.joins[i];
        if (!best || total_order_less(best_key, j.key) ||
            (!total_order_less(j.key, best_key) && j.arc < *best)) {
            best = j.arc;
            best_key = j.key;
        }
    }
    return best;
}

// Searches breadth first from `source` along the joins, so the target found is one of those fewest
// joins away. The answer is the arc of the heaviest join on that path, the one nearest the target
// among equal keys. Nothing is returned when no target can be reached; the source never counts as
// one.
std::optional<std::uint64_t> blame_over(const Lattice& lattice, std::span<const std::uint32_t> joins,
                                        std::uint32_t source,
                                        const std::function<bool(std::uint32_t)>& is_target) {
    // Per raw point: (neighbour, join index), in join order.
    std::map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> graph;
    for (const std::uint32_t i : joins) {
        const LatticeJoin& j = lattice.joins[i];
        graph[j.a].emplace_back(j.b, i);
        graph[j.b].emplace_back(j.a, i);
    }
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> reached;  // raw -> (from, join)
    std::deque<std::uint32_t> queue{source};
    // The join number is a filler that is not read, since the walk back stops on reaching the
    // source.
    reached.emplace(source, std::pair{source, 0xffffffffu});
    while (!queue.empty()) {
        const std::uint32_t x = queue.front();
        queue.pop_front();
        if (x != source && is_target(x)) {
            std::optional<std::uint32_t> best;
            for (std::uint32_t y = x; y != source;) {
                const auto [from, join] = reached.at(y);
                if (!best || total_order_less(lattice.joins[*best].key, lattice.joins[join].key))
                    best = join;
                y = from;
            }
            return lattice.joins[*best].arc;
        }
        const auto it = graph.find(x);
        if (it == graph.end()) continue;
        // emplace refuses a raw point already reached, which keeps its first, shortest route and
        // ends the search on loops.
        for (const auto& [y, join] : it->second)
            if (reached.emplace(y, std::pair{x, join}).second) queue.push_back(y);
    }
    return std::nullopt;
}

struct SingularPoint {
    // Start of the blame path when a second singular node lands on the same point.
    std::uint32_t first = 0;               // the first singular node found there
    std::int64_t expected_valence = 4;     // quads wanted round it when interior
    std::optional<std::uint64_t> node_valence;  // halves of that node; cleared by a merge
};

struct Group {
    // The front node is the one that reached the point first; blame starts from it.
    std::vector<std::uint32_t> nodes;
    // 4 less the sum of the nodes' indices.
    std::int64_t expected = 4;
};

struct Checker {
    const Lattice& lattice;
    PointJoins point_joins;
    LatticeCheck out;
    // One mark per lattice point, set by report and claim. Both name nothing for a point already
    // marked, so the order of the tests decides which cause is given.
    std::vector<char> seen;

    // A fault with no join to blame is still counted, so it cannot pass unnoticed.
    void name(std::optional<std::uint64_t> arc) {
        if (arc)
            out.reopen.push_back(*arc);
        else
            ++out.unexplained;
    }
    // For faults without a particular pair of raw points: blames the heaviest join in the whole
    // point.
    void report(std::uint32_t p) {
        if (seen[p]) return;
        seen[p] = 1;
        name(heaviest_join(lattice, point_joins.of(p)));
    }
    // Marks p seen; false when it was seen already.
    bool claim(std::uint32_t p) {
        if (seen[p]) return false;
        seen[p] = 1;
        return true;
    }
    std::optional<std::uint64_t> blame(std::uint32_t p, std::uint32_t source,
                                       const std::function<bool(std::uint32_t)>& is_target) const {
        return blame_over(lattice, point_joins.of(p), source, is_target);
    }
};

// Only the points of singular nodes have entries; the rest want 4 quads.
using SingularPoints = std::map<std::uint32_t, SingularPoint>;
using Groups = std::map<std::uint32_t, Group>;

// Singular nodes: one per lattice point, or merged into a group.
void check_singular_nodes(Checker& ck, const Layout& layout, bool merge_singularities,
                          SingularPoints& singular, Groups& groups) {
    const Lattice& lattice = ck.lattice;
    for (std::uint32_t node = 0; node < layout.nodes.size(); ++node) {
        const LayoutNode& ln = layout.nodes[node];
        if (ln.kind != NodeKind::Singularity) continue;
        const std::uint32_t p = at(lattice.node_points, node);
        const auto [sp, first_here] = singular.try_emplace(p);
        if (first_here) {
            sp->second.first = node;
            // Index 1 wants 3 quads, index -1 wants 5.
            sp->second.expected_valence = 4 - static_cast<std::int64_t>(ln.index);
            sp->second.node_valence = ln.halves.size();
        } else if (merge_singularities) {
            auto [it, fresh] = groups.try_emplace(p);
            // The group is opened by the second node, so the first one and its index are put in
            // here. Nodes of index 1 and -1 give 4 - 1 + 1 = 4; two of index 1 give 2.
            if (fresh) {
                const std::uint32_t first = sp->second.first;
                it->second.nodes.push_back(first);
                it->second.expected = 4 - static_cast<std::int64_t>(layout.nodes[first].index);
            }
            it->second.nodes.push_back(node);
            it->second.expected -= ln.index;
            // The halves of one node say nothing about a merged point, so the fan test must not
            // compare with them.
            sp->second.node_valence.reset();
        } else if (ck.claim(p)) {
            ck.name(ck.blame(p, sp->second.first,
                             [node](std::uint32_t raw) { return raw == node; }));
        }
    }
}

// Singularities that landed on a held line.
void check_held_lines(Checker& ck, const Layout& layout) {
    const Lattice& lattice = ck.lattice;
    if (std::none_of(layout.arcs.begin(), layout.arcs.end(), [](const LayoutArc& a) { return a.held; }))
        return;
    std::vector<char> raw_marked(lattice.raw_sources.size(), 0);
    for (const LayoutArc& a : layout.arcs) {
        if (!a.held) continue;
        // Node numbers serve as raw numbers here because nodes come first in the raw order.
        raw_marked[a.nodes[0]] = 1;
        raw_marked[a.nodes[1]] = 1;
    }
    for (std::size_t r = 0; r < lattice.raw_sources.size(); ++r) {
        const PointSource& s = lattice.raw_sources[r];
        if (s.kind == PointKind::Arc && layout.arcs[s.index].held) raw_marked[r] = 1;
    }
    std::vector<char> point_marked(lattice.points.size(), 0);
    // Carries the marks over to lattice points, so a point counts as held if any of its raw points
    // is.
    for (std::size_t r = 0; r < raw_marked.size(); ++r)
        if (raw_marked[r]) point_marked[lattice.check_raw_to_point[r]] = 1;
    for (std::uint32_t node = 0; node < layout.nodes.size(); ++node) {
        // A singular node that is itself an end of a held arc belongs on the line and is passed
        // over.
        if (layout.nodes[node].kind != NodeKind::Singularity || raw_marked[node]) continue;
        const std::uint32_t p = lattice.node_points[node];
        if (!point_marked[p] || !ck.claim(p)) continue;
        // Follows the joins from the node to the nearest raw point on a held arc.
        ck.name(ck.blame(p, node, [&](std::uint32_t raw) { return raw_marked[raw] != 0; }));
    }
}

// Blames the way from the group's first node to the nearest other node of the group.
void blame_group(Checker& ck, std::uint32_t p, const Group& g) {
    const std::uint32_t first = g.nodes.front();
    ck.name(ck.blame(p, first, [&](std::uint32_t raw) {
        return raw != first && std::find(g.nodes.begin() + 1, g.nodes.end(), raw) != g.nodes.end();
    }));
}

// A merged group wants the valence its indices leave, where a quad mesh has one.
void check_groups(Checker& ck, SingularPoints& singular, const Groups& groups) {
    for (const auto& [p, g] : groups) {
        // Replaces the valence left by the first node alone, so this must run before check_fans. A
        // sum outside 3 to 5 means the nodes may not share a point.
        if (g.expected >= 3 && g.expected <= 5)
            singular.at(p).expected_valence = g.expected;
        else if (ck.claim(p))
            blame_group(ck, p, g);
    }
}

// Quad edges: degenerate sides, and directed edges used twice (folds).
// A report only marks a point, so the duplicates can be found per start
// point instead of in quad order.
void check_quad_edges(Checker& ck) {
    const Lattice& lattice = ck.lattice;
    const std::size_t V = lattice.points.size();
    // An edge is listed only if its ends differ and the opposite corner is not its start. Quad (5,
    // 6, 5, 8) is folded on itself: the edges leaving its two corners 5 are not listed, and their
    // ends are reported instead.
    const auto entered = [](const LatticeQuad& q, int k) {
        return q[k] != q[(k + 1) % 4] && q[(k + 2) % 4] != q[k];
    };
    std::vector<std::uint32_t> out_start(V + 1, 0);
    for (const LatticeQuad& q : lattice.quads) {
        for (int k = 0; k < 4; ++k) {
            if (entered(q, k)) {
                ++out_start[q[k] + 1];
            } else {
                ck.report(q[k]);
                ck.report(q[(k + 1) % 4]);
            }
        }
    }
    for (std::size_t p = 0; p < V; ++p) out_start[p + 1] += out_start[p];
    std::vector<std::uint32_t> out_end(out_start[V]);
    {
        std::vector<std::uint32_t> fill(out_start.begin(), out_start.end() - 1);
        for (const LatticeQuad& q : lattice.quads)
            for (int k = 0; k < 4; ++k)
                if (entered(q, k)) out_end[fill[q[k]]++] = q[(k + 1) % 4];
    }
    // Neighbouring quads that turn the same way use a shared edge in opposite directions, so the
    // same end twice from one start means a fold. Every pair of edges leaving p is compared, which
    // is quadratic in their number.
    for (std::uint32_t p = 0; p < V; ++p) {
        for (std::uint32_t i = out_start[p]; i < out_start[p + 1]; ++i) {
            for (std::uint32_t j = out_start[p]; j < i; ++j) {
                if (out_end[j] == out_end[i]) {
                    ck.report(p);
                    ck.report(out_end[i]);
                    break;
                }
            }
        }
    }
}

// One point's wedges (the quad corners round it, each from its next to its
// previous neighbour) make one closed fan of the right valence inside, or
// one open fan on the border.
void check_fan(Checker& ck, const SingularPoints& singular, std::uint32_t p,
               std::span<const std::pair<std::uint32_t, std::uint32_t>> w) {
    const std::size_t n = w.size();
    // A point that is a corner of no quad is a fault in itself.
    if (n == 0) {
        ck.report(p);
        return;
    }
    // Counts wedges that no other wedge leads into: none in a closed ring, one in an open fan,
    // more where separate fans touch at the point.
    std::size_t starts = 0;
    for (const auto& a : w) {
        bool follows = false;
        for (const auto& b : w) follows = follows || b.second == a.first;
        if (!follows) ++starts;
    }
    std::size_t count = 1;
    // Walks from wedge to wedge, counting, until no wedge fits or wedge 0 comes round again. The
    // bound on count ends a walk caught in a loop that misses wedge 0; count is then n + 1 and
    // fails the tests below.
    const auto follow = [&](std::uint32_t cur, bool forwards) {
        while (count <= n) {
            std::size_t found = n;
            for (std::size_t i = 0; i < n; ++i) {
                if ((forwards ? w[i].first : w[i].second) == cur) {
                    found = i;
                    break;
                }
            }
            if (found == n || found == 0) return;
            cur = forwards ? w[found].second : w[found].first;
            ++count;
        }
    };
    follow(w[0].first, false);
    // Wedge 0 may lie in the middle of an open fan. For (2,3), (1,2), (3,4) the walk back finds
    // one wedge and the walk on finds the other, making 3. A closed ring was already gone round by
    // the first walk.
    if (starts > 0) follow(w[0].second, true);
    if (starts == 0) {
        const auto sp = singular.find(p);
        const SingularPoint* here = sp == singular.end() ? nullptr : &sp->second;
        // Points without a singular node are regular and want 4.
        const std::int64_t want = here ? here->expected_valence : 4;
        if (count == n && n >= 3 && n <= 6 && static_cast<std::int64_t>(n) == want) return;
        // One full ring with as many quads as the node has halves, yet not the valence wanted:
        // counted apart, with no arc named. An emptied node_valence never equals n, so merged
        // points fall to the report.
        if (count == n && here && here->node_valence == n)
            ++ck.out.wrong_singularities;
        else
            ck.report(p);
    } else if (!(starts == 1 && count == n)) {
        ck.report(p);
    }
}

void check_fans(Checker& ck, const SingularPoints& singular) {
    const Lattice& lattice = ck.lattice;
    const std::size_t V = lattice.points.size();
    std::vector<std::uint32_t> wedge_start(V + 1, 0);
    for (const LatticeQuad& q : lattice.quads)
        for (int k = 0; k < 4; ++k) ++wedge_start[q[k] + 1];
    for (std::size_t p = 0; p < V; ++p) wedge_start[p + 1] += wedge_start[p];
    std::vector<std::pair<std::uint32_t, std::uint32_t>> wedges(wedge_start[V]);
    {
        std::vector<std::uint32_t> fill(wedge_start.begin(), wedge_start.end() - 1);
        // Each corner gives one wedge, its next and previous neighbour in the quad. Corners of
        // degenerate quads are included, unlike in check_quad_edges.
        for (const LatticeQuad& q : lattice.quads)
            for (int k = 0; k < 4; ++k) wedges[fill[q[k]]++] = {q[(k + 1) % 4], q[(k + 3) % 4]};
    }
    for (std::uint32_t p = 0; p < V; ++p)
        check_fan(ck, singular, p,
                  {wedges.data() + wedge_start[p], wedge_start[p + 1] - wedge_start[p]});
}

}  // namespace

std::optional<std::uint64_t> responsible_arc(const Lattice& lattice, std::uint32_t p) {
    // Sorts the joins of the whole lattice for a single point, so each call costs as much as a
    // pass over all points and joins.
    return heaviest_join(lattice, PointJoins(lattice).of(p));
}

std::optional<std::uint64_t> blame_path(const Lattice& lattice, std::uint32_t p,
                                        std::uint32_t source,
                                        const std::function<bool(std::uint32_t)>& is_target) {
    return blame_over(lattice, PointJoins(lattice).of(p), source, is_target);
}

LatticeCheck check_lattice(const Lattice& lattice, const Layout& layout, bool merge_singularities) {
    // Such a lattice has no points, so no test can run; one unexplained fault keeps it from being
    // accepted.
    if (!lattice.sound) return {.unexplained = 1};
    Checker ck{lattice, PointJoins(lattice), {}, std::vector<char>(lattice.points.size(), 0)};
    // Pinched arcs are taken over without claiming any point.
    ck.out.reopen = lattice.pinched_arcs;
    SingularPoints singular;
    Groups groups;
    // Fills the two maps the later tests use, so it has to come first.
    check_singular_nodes(ck, layout, merge_singularities, singular, groups);
    check_held_lines(ck, layout);
    check_groups(ck, singular, groups);
    check_quad_edges(ck);
    check_fans(ck, singular);

    // Groups can hide a change of shape that no single point shows. If nothing has been named but
    // the Euler characteristic differs from the layout's, every group is blamed.
    if (!groups.empty() && ck.out.reopen.empty() && ck.out.unexplained == 0 &&
        lattice_euler_characteristic(lattice) != layout.layout_euler) {
        for (const auto& [p, g] : groups)
            if (ck.claim(p)) blame_group(ck, p, g);
    }

    // Several points may name the same arc; callers get each once, in ascending order.
    std::sort(ck.out.reopen.begin(), ck.out.reopen.end());
    ck.out.reopen.erase(std::unique(ck.out.reopen.begin(), ck.out.reopen.end()), ck.out.reopen.end());
    return ck.out;
}

// `check` must come from this same lattice and layout. The Euler characteristic is compared here
// too, because check_lattice looks at it only when there are groups.
bool lattice_is_sound(const Lattice& lattice, const Layout& layout, const LatticeCheck& check) {
    return lattice.sound && check.reopen.empty() && check.unexplained == 0 &&
           check.wrong_singularities == 0 &&
           lattice_euler_characteristic(lattice) == layout.layout_euler;
}

}  // namespace quorvel
