// Work-mesh cleaning: welding of open borders, dropping of collapsed
// triangles, pairing of triangles on edges with more than two of them, and
// splitting of vertices into their fans through a partition of the corners.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <queue>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "base/flat_hash_map.hpp"
#include "base/numeric.hpp"
#include "base/parallel.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr int kWeldPasses = 4;
constexpr double kWeldTolerance = 1e-9;       // of the bounding-box diagonal
constexpr double kOppositeWingsDot = -0.7;    // 134.4 degrees or flatter

using Cell = std::array<u32, 3>;
using EdgeIds = FlatHashMap<u64, u32, U64Hash>;

// How far ahead the hash loops prefetch their slots.
constexpr std::size_t kLookAhead = 16;

// An undirected edge packed as (smaller << 32 | larger): packed keys sort
// like (smaller, larger).
u64 edge_code(u32 a, u32 b) {
    return a < b ? (u64(a) << 32) | b : (u64(b) << 32) | a;
}

bool distinct(const Tri& t) { return t[0] != t[1] && t[1] != t[2] && t[2] != t[0]; }

u64 side_code(const std::vector<Tri>& triangles, std::size_t s) {
    const Tri& t = triangles[s / 3];
    return edge_code(t[s % 3], t[(s % 3 + 1) % 3]);
}

// Corner k + 1 of the same triangle: the end corner of side 3j + k.
u32 next_corner(u32 c) { return c - c % 3 + (c % 3 + 1) % 3; }

// Root of c in a forest of parent links, halving the path on the way.
u32 find_root(std::vector<u32>& parent, u32 c) {
    while (parent[c] != c) {
        parent[c] = parent[parent[c]];
        c = parent[c];
    }
    return c;
}

// Corner partition: path halving; a union makes the smaller root the parent,
// so every class's root is its smallest corner.
struct CornerPartition {
    std::vector<u32> parent;

    explicit CornerPartition(std::size_t n) : parent(n) {
        std::iota(parent.begin(), parent.end(), u32{0});
    }
    u32 find(u32 c) { return find_root(parent, c); }
    void join(u32 a, u32 b) {
        a = find(a);
        b = find(b);
        if (a == b) return;
        if (a < b) parent[b] = a; else parent[a] = b;
    }
};

// Triangles with three distinct corners (input corners or representatives),
// in input order; kept triangle j owns sides and corners 3j .. 3j + 2.
struct KeptTriangles {
    std::vector<u32> input;    // input triangle of kept triangle j
    std::vector<Tri> corners;  // its corner vertices
};

KeptTriangles keep_distinct(const TriMesh& mesh, const std::vector<u32>* rep) {
    KeptTriangles kept;
    kept.input.reserve(mesh.triangles.size());
    kept.corners.reserve(mesh.triangles.size());
    for (u32 t = 0; t < mesh.triangles.size(); ++t) {
        Tri c = mesh.triangles[t];
        if (rep) c = {(*rep)[c[0]], (*rep)[c[1]], (*rep)[c[2]]};
        if (!distinct(c)) continue;
        kept.input.push_back(t);
        kept.corners.push_back(c);
    }
    return kept;
}

// Sides of kept triangles grouped by undirected edge. Edge ids follow first
// appearance and each edge's sides follow kept order, so nothing depends on
// the hash table's layout.
struct EdgeSides {
    std::vector<u64> code;     // per edge
    std::vector<u32> offsets;  // per edge + 1
    std::vector<u32> sides;    // side 3j + k runs from corner 3j + k to next_corner

    std::size_t n_edges() const { return code.size(); }
    u32 n_sides(u32 e) const { return offsets[e + 1] - offsets[e]; }
};

EdgeSides group_sides_by_edge(const std::vector<Tri>& kept) {
    const std::size_t n_sides = 3 * kept.size();
    EdgeIds ids(n_sides / 2 + 1);
    EdgeSides e;
    std::vector<u32> side_edge(n_sides);
    std::vector<u32> count;
    for (std::size_t s = 0; s < n_sides; ++s) {
        if (s + kLookAhead < n_sides) ids.prefetch(side_code(kept, s + kLookAhead));
        const u64 code = side_code(kept, s);
        const auto [id, inserted] = ids.try_emplace(code, u32(e.code.size()));
        if (inserted) {
            e.code.push_back(code);
            count.push_back(0);
        }
        side_edge[s] = id;
        ++count[id];
    }
    e.offsets.assign(e.code.size() + 1, 0);
    for (std::size_t i = 0; i < count.size(); ++i) e.offsets[i + 1] = e.offsets[i] + count[i];
    e.sides.resize(n_sides);
    std::vector<u32> fill(e.offsets.begin(), e.offsets.end() - 1);
    for (std::size_t s = 0; s < n_sides; ++s) e.sides[fill[side_edge[s]]++] = u32(s);
    return e;
}

// The input's edges: the sorted codes of the sides of triangles with three
// distinct corners, one entry per side. Equal codes are alike, so every sort
// gives the same list: the pool's, since a million-triangle input is welded
// more than once in a run and a serial sort of its sides is most of that.
std::vector<u64> sorted_side_codes(const std::vector<Tri>& kept) {
    std::vector<u64> codes(3 * kept.size());
    parallel_for(kept.size(), 4096, [&](std::size_t t) {
        for (std::size_t s = 3 * t; s < 3 * t + 3; ++s) codes[s] = side_code(kept, s);
    });
    parallel_sort(codes.begin(), codes.end(), std::less<u64>{});
    return codes;
}

// Every edge in exactly two triangles, no repeated corner, every vertex used.
bool is_closed_and_used(const TriMesh& mesh, const KeptTriangles& kept0,
                        const std::vector<u64>& codes) {
    if (kept0.corners.size() != mesh.triangles.size() || codes.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < codes.size(); i += 2) {
        if (codes[i] != codes[i + 1]) return false;
        if (i + 2 < codes.size() && codes[i + 2] == codes[i + 1]) return false;
    }
    std::vector<char> used(mesh.positions.size(), 0);
    for (const Tri& t : kept0.corners) used[t[0]] = used[t[1]] = used[t[2]] = 1;
    return std::all_of(used.begin(), used.end(), [](char u) { return u != 0; });
}

struct Welding {
    std::vector<u32> rep;  // weld representative per input vertex
    // Set when some vertex was welded: the triangles whose representatives
    // are distinct, and their sides by edge over representatives.
    std::optional<KeptTriangles> kept;
    std::optional<EdgeSides> edges;
};

// Border vertices in the same cell of size tol take the first of them met in
// index order as representative. Up to four passes: a weld that makes a new
// edge (one not in the sorted unique `input_edges`) carry three or more
// triangles is undone for both ends' weld groups in the next pass.
Welding weld_border_vertices(const TriMesh& mesh, std::vector<char> border,
                             const std::vector<u64>& input_edges) {
    const std::size_t n = mesh.positions.size();
    Vec3 lo = mesh.positions.empty() ? Vec3::Zero() : mesh.positions[0];
    Vec3 hi = lo;
    for (const Vec3& p : mesh.positions) {
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
    }
    // The plain norm overflows for coordinates beyond 1e154, which would put
    // every border vertex into one cell.
    double diagonal = (hi - lo).norm();
    if (!std::isfinite(diagonal)) diagonal = (hi - lo).stableNorm();
    const double tol = std::max(kWeldTolerance * diagonal, std::numeric_limits<double>::min());
    // Offsets from the box minimum are at most the diagonal, so cells stay
    // within [0, 1e9 + 1] and fit in u32.
    auto cell_of = [&](u32 v) {
        const Vec3 q = (mesh.positions[v] - lo) / tol;
        const std::int64_t x = round_to_i64(q.x()), y = round_to_i64(q.y()), z = round_to_i64(q.z());
        QUORVEL_CHECK(x >= 0 && y >= 0 && z >= 0 && x < kNone && y < kNone && z < kNone,
                      "weld cells lie within the bounding box");
        return Cell{u32(x), u32(y), u32(z)};
    };

    Welding w{.rep = std::vector<u32>(n)};
    std::vector<u32> candidates;  // border vertices of this pass, ascending
    std::vector<Cell> candidate_cells;
    for (int pass = 0; pass < kWeldPasses; ++pass) {
        std::iota(w.rep.begin(), w.rep.end(), u32{0});
        candidates.clear();
        candidate_cells.clear();
        for (u32 v = 0; v < n; ++v) {
            if (!border[v]) continue;
            candidates.push_back(v);
            candidate_cells.push_back(cell_of(v));
        }
        FlatHashMap<Cell, u32, ArrayHash<u32, 3>> cells(candidates.size());
        bool any_welded = false;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (i + kLookAhead < candidates.size()) cells.prefetch(candidate_cells[i + kLookAhead]);
            const u32 v = candidates[i];
            const auto [first, inserted] = cells.try_emplace(candidate_cells[i], v);
            if (!inserted) {
                w.rep[v] = first;
                any_welded = true;
            }
        }
        // Without a weld the representatives are the input vertices.
        if (!any_welded) {
            w.kept.reset();
            w.edges.reset();
            return w;
        }

        w.kept = keep_distinct(mesh, &w.rep);
        w.edges = group_sides_by_edge(w.kept->corners);
        if (pass + 1 == kWeldPasses) return w;

        const EdgeSides& edges = *w.edges;
        std::vector<char> in_s(n, 0);
        bool s_empty = true;
        for (u32 e = 0; e < edges.n_edges(); ++e) {
            if (edges.n_sides(e) < 3 ||
                std::binary_search(input_edges.begin(), input_edges.end(), edges.code[e]))
                continue;
            in_s[edges.code[e] >> 32] = 1;
            in_s[edges.code[e] & 0xFFFFFFFFu] = 1;
            s_empty = false;
        }
        if (s_empty) return w;
        for (u32 v = 0; v < n; ++v)
            if (in_s[w.rep[v]]) border[v] = 0;
    }
    return w;
}

// Vertex (representative) at corner c.
u32 corner_vertex(const std::vector<Tri>& kept, u32 c) { return kept[c / 3][c % 3]; }

// The two sides of an edge share its two vertices: join the corners that sit
// at the same vertex.
void join_corners_across_edge(const std::vector<Tri>& kept, CornerPartition& corners, u32 s1,
                              u32 s2) {
    if (corner_vertex(kept, s1) == corner_vertex(kept, s2)) {
        corners.join(s1, s2);
        corners.join(next_corner(s1), next_corner(s2));
    } else {
        corners.join(s1, next_corner(s2));
        corners.join(s2, next_corner(s1));
    }
}

// Unit wing of a side: from the edge towards the triangle's third vertex,
// across the edge direction.
Vec3 side_wing(const std::vector<Vec3>& positions, const std::vector<Tri>& kept, u32 s) {
    const Tri& t = kept[s / 3];
    const Vec3& start = positions[t[s % 3]];
    const Vec3 dir = unit_or_zero(positions[t[(s % 3 + 1) % 3]] - start);
    const Vec3 offset = positions[t[(s % 3 + 2) % 3]] - start;
    return unit_or_zero(offset - dir * offset.dot(dir));
}

// The sides of one crowded edge grouped by (corner class at the smaller
// vertex, corner class at the larger vertex) while the pairing joins
// classes. Classes are numbered locally, those at the smaller vertex first;
// a union keeps the class with more partner classes as the root, so that
// moving the other's groups costs the smaller share and a whole edge costs
// O(m log m). A group is sound when it holds at most two sides and two only
// when they run the edge opposite ways.
class EdgeGroups {
public:
    // Builds the groups of the current partition; false when one is unsound
    // already (joining only merges groups, so it would stay unsound).
    bool build(CornerPartition& corners, std::span<const u32> at_small,
               std::span<const u32> at_large, std::span<const char> forward) {
        const std::size_t m = forward.size();
        forward_ = forward;
        small_.resize(m);
        large_.resize(m);
        FlatHashMap<u64, u32, U64Hash> small_ids(m), large_ids(m);
        u32 n_small = 0;
        for (std::size_t p = 0; p < m; ++p) {
            const auto [id, inserted] = small_ids.try_emplace(corners.find(at_small[p]), n_small);
            if (inserted) ++n_small;
            small_[p] = id;
        }
        u32 n_classes = n_small;
        for (std::size_t p = 0; p < m; ++p) {
            const auto [id, inserted] = large_ids.try_emplace(corners.find(at_large[p]), n_classes);
            if (inserted) ++n_classes;
            large_[p] = id;
        }
        up_.resize(n_classes);
        std::iota(up_.begin(), up_.end(), u32{0});
        partners_.assign(n_classes, {});
        groups_ = FlatHashMap<u64, Group, U64Hash>(m);
        for (u32 p = 0; p < m; ++p) {
            const auto [g, inserted] = groups_.try_emplace(key(small_[p], large_[p]), Group{});
            if (inserted) {
                partners_[small_[p]].push_back(large_[p]);
                partners_[large_[p]].push_back(small_[p]);
            }
            if (g.count == 2 || (g.count == 1 && forward_[g.side[0]] == forward_[p])) return false;
            g.side[g.count++] = p;
        }
        return true;
    }

    // Whether joining side i's classes with side j's at both vertices leaves
    // every group sound. The groups are sound before.
    bool join_is_sound(u32 i, u32 j) {
        const u32 si = find(small_[i]), sj = find(small_[j]);
        const u32 li = find(large_[i]), lj = find(large_[j]);
        if (si == sj && li == lj) return true;
        // The group that i and j end in gathers up to four groups.
        u64 keys[4] = {key(si, li), key(si, lj), key(sj, li), key(sj, lj)};
        std::sort(std::begin(keys), std::end(keys));
        Group joined;
        for (int k = 0; k < 4; ++k) {
            if (k > 0 && keys[k] == keys[k - 1]) continue;
            if (!add_to(joined, groups_.find(keys[k]))) return false;
        }
        if (!sound(joined)) return false;
        // Every other group meets at most the one that shares its other class.
        if (si != sj) {
            const auto [few, many] = fewer_partners_first(si, sj);
            for (const u32 b : partners_[few]) {
                const u32 r = find(b);
                if (r != li && r != lj && !sound_together(key(few, r), key(many, r))) return false;
            }
        }
        if (li != lj) {
            const auto [few, many] = fewer_partners_first(li, lj);
            for (const u32 a : partners_[few]) {
                const u32 r = find(a);
                if (r != si && r != sj && !sound_together(key(r, few), key(r, many))) return false;
            }
        }
        return true;
    }

    void join(u32 i, u32 j) {
        join_classes(find(small_[i]), find(small_[j]), true);
        join_classes(find(large_[i]), find(large_[j]), false);
    }

private:
    struct Group {
        u32 count = 0;
        u32 side[2] = {0, 0};
    };

    static u64 key(u32 small_class, u32 large_class) { return (u64(small_class) << 32) | large_class; }

    u32 find(u32 c) { return find_root(up_, c); }

    std::pair<u32, u32> fewer_partners_first(u32 a, u32 b) const {
        return partners_[a].size() <= partners_[b].size() ? std::pair{a, b} : std::pair{b, a};
    }

    bool sound(const Group& g) const {
        return g.count < 2 || forward_[g.side[0]] != forward_[g.side[1]];
    }

    // Adds g's sides to `into`; false when that makes more than two.
    static bool add_to(Group& into, const Group* g) {
        if (!g) return true;
        if (into.count + g->count > 2) return false;
        for (u32 k = 0; k < g->count; ++k) into.side[into.count++] = g->side[k];
        return true;
    }

    bool sound_together(u64 a, u64 b) {
        Group joined;
        return add_to(joined, groups_.find(a)) && add_to(joined, groups_.find(b)) && sound(joined);
    }

    // Moves the groups of the root with fewer partners to the other root.
    void join_classes(u32 a, u32 b, bool at_small) {
        if (a == b) return;
        const auto [from, to] = fewer_partners_first(a, b);
        std::vector<u32> moving = std::move(partners_[from]);
        partners_[from].clear();
        for (const u32 partner : moving) {
            const u32 r = find(partner);
            Group* g = groups_.find(at_small ? key(from, r) : key(r, from));
            if (!g || g->count == 0) continue;  // moved already through a repeated partner
            const Group moved = *g;
            g->count = 0;
            const auto [target, inserted] = groups_.try_emplace(at_small ? key(to, r) : key(r, to), Group{});
            if (inserted) partners_[to].push_back(r);
            add_to(target, &moved);
        }
        up_[from] = to;
    }

    std::span<const char> forward_;
    std::vector<u32> small_, large_;            // class of each side at either vertex
    std::vector<u32> up_;                       // local union-find over the classes
    std::vector<std::vector<u32>> partners_;    // per root: classes at the other vertex it shares a group with
    FlatHashMap<u64, Group, U64Hash> groups_;   // (small root, large root) -> its sides; emptied groups stay with count 0
};

// The candidates of one crowded edge in the order of the pairing rule (dot
// ascending, then first side, then second side), made as they are needed.
// Sides with the same direction and the same wing vector (copies of one
// triangle above all) form a kind: all of a kind have the same dot with any
// other side, so the dots are taken per pair of kinds, and the pairs of one
// kind pair come out in order through per-kind lists that skip paired sides.
class CandidateOrder {
public:
    CandidateOrder(std::span<const char> forward, std::span<const Vec3> wing) : m_(forward.size()) {
        order_.resize(m_);
        std::iota(order_.begin(), order_.end(), u32{0});
        // Bit patterns, so that the order is total and -0.0 is a kind of its own.
        auto kind_key = [&](u32 p) {
            return std::tuple(forward[p], std::bit_cast<u64>(wing[p].x()),
                              std::bit_cast<u64>(wing[p].y()), std::bit_cast<u64>(wing[p].z()));
        };
        std::sort(order_.begin(), order_.end(), [&](u32 a, u32 b) {
            return std::tuple(kind_key(a), a) < std::tuple(kind_key(b), b);
        });
        for (u32 pos = 0; pos < m_; ++pos)
            if (pos == 0 || kind_key(order_[pos]) != kind_key(order_[pos - 1])) kind_start_.push_back(pos);
        kind_start_.push_back(u32(m_));
        const std::size_t n_kinds = kind_start_.size() - 1;
        for (u32 a = 0; a < n_kinds; ++a) {
            const u32 pa = order_[kind_start_[a]];
            if (!forward[pa]) continue;
            for (u32 b = 0; b < n_kinds; ++b) {
                const u32 pb = order_[kind_start_[b]];
                if (forward[pb]) continue;
                const double dot = wing[pa].dot(wing[pb]);
                if (dot <= kOppositeWingsDot) kind_pairs_.push_back({dot, a, b});  // NaN never
            }
        }
        std::sort(kind_pairs_.begin(), kind_pairs_.end(),
                  [](const KindPair& x, const KindPair& y) { return x.dot < y.dot; });
        skip_.resize(m_ + 1);
        std::iota(skip_.begin(), skip_.end(), u32{0});
        paired_.assign(m_, 0);
    }

    bool empty() const { return kind_pairs_.empty(); }

    // Offers every candidate in order to `consider(i, j)`, which answers
    // whether it paired them; candidates with a paired side are left out.
    template <class Consider>
    void run(Consider&& consider) {
        for (std::size_t b = 0; b < kind_pairs_.size();) {
            std::size_t e = b + 1;
            while (e < kind_pairs_.size() && kind_pairs_[e].dot == kind_pairs_[b].dot) ++e;
            run_block(b, e, consider);
            b = e;
        }
    }

private:
    struct KindPair {
        double dot;
        u32 a, b;
    };

    // One kind pair's candidates: a first side i above `low`, the least of
    // the two kinds' first unpaired sides, and its partners j > i of the
    // other kind in ascending order.
    struct Stream {
        u32 kind[2];
        u32 low = 0;        // sides below are done
        bool open = false;  // i and the partner position are set
        u32 i = 0;
        u32 partner_kind = 0;
        u32 j_pos = 0;
    };

    u32 next_unpaired(u32 pos) { return find_root(skip_, pos); }

    // Position of the first unpaired side of kind k at or above side `low`;
    // the kind's end when there is none.
    u32 first_unpaired(u32 k, u32 low) {
        const auto begin = order_.begin() + kind_start_[k], end = order_.begin() + kind_start_[k + 1];
        const u32 pos = next_unpaired(u32(std::lower_bound(begin, end, low) - order_.begin()));
        return std::min(pos, kind_start_[k + 1]);
    }

    std::optional<std::pair<u32, u32>> current(Stream& s) {
        while (true) {
            if (s.open) {
                if (!paired_[s.i]) {
                    const u32 pos = next_unpaired(s.j_pos);
                    if (pos < kind_start_[s.partner_kind + 1]) {
                        s.j_pos = pos;
                        return std::pair{s.i, order_[pos]};
                    }
                }
                s.open = false;
                s.low = s.i + 1;
                continue;
            }
            const u32 pa = first_unpaired(s.kind[0], s.low), pb = first_unpaired(s.kind[1], s.low);
            if (pa == kind_start_[s.kind[0] + 1] || pb == kind_start_[s.kind[1] + 1]) return std::nullopt;
            const bool a_first = order_[pa] < order_[pb];
            s.open = true;
            s.i = order_[a_first ? pa : pb];
            s.partner_kind = s.kind[a_first ? 1 : 0];
            s.j_pos = a_first ? pb : pa;
        }
    }

    void mark_paired(u32 p) {
        paired_[p] = 1;
        skip_[position_of(p)] = position_of(p) + 1;
    }

    u32 position_of(u32 p) {
        if (position_.empty()) {
            position_.resize(m_);
            for (u32 pos = 0; pos < m_; ++pos) position_[order_[pos]] = pos;
        }
        return position_[p];
    }

    // The kind pairs [b, e) share one dot: their candidates merge by (i, j).
    template <class Consider>
    void run_block(std::size_t b, std::size_t e, Consider& consider) {
        std::vector<Stream> streams;
        for (std::size_t k = b; k < e; ++k) streams.push_back(Stream{{kind_pairs_[k].a, kind_pairs_[k].b}});
        using Entry = std::tuple<u32, u32, u32>;  // i, j, stream
        std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
        for (u32 s = 0; s < streams.size(); ++s)
            if (const auto c = current(streams[s])) heap.emplace(c->first, c->second, s);
        while (!heap.empty()) {
            const auto [i, j, s] = heap.top();
            heap.pop();
            Stream& stream = streams[s];
            const auto c = current(stream);  // sides paired since it was queued move it on
            if (!c) continue;
            if (*c == std::pair{i, j}) {
                if (consider(i, j)) {
                    mark_paired(i);
                    mark_paired(j);
                    stream.open = false;
                    stream.low = i + 1;
                } else {
                    ++stream.j_pos;
                }
                const auto next = current(stream);
                if (!next) continue;
                heap.emplace(next->first, next->second, s);
            } else {
                heap.emplace(c->first, c->second, s);
            }
        }
    }

    std::size_t m_;
    std::vector<u32> order_;       // sides by kind, ascending within each kind
    std::vector<u32> kind_start_;  // per kind + 1: its first position in order_
    std::vector<KindPair> kind_pairs_;
    std::vector<u32> skip_;        // per position: the next position that may be unpaired
    std::vector<u32> position_;    // per side: its position in order_
    std::vector<char> paired_;
};

// Pairs the triangles of one edge with more than two of them: most nearly
// opposite wings first, and only where the pairing leaves no vertex class
// with three sides of this edge or two that run the same way.
void pair_sides_of_edge(const std::vector<Vec3>& positions, const std::vector<Tri>& kept,
                        CornerPartition& corners, u32 small, const u32* sides, std::size_t m) {
    std::vector<char> forward(m);  // the side starts at the smaller vertex
    std::vector<Vec3> wing(m);
    std::size_t n_forward = 0;
    for (std::size_t i = 0; i < m; ++i) {
        forward[i] = corner_vertex(kept, sides[i]) == small;
        n_forward += forward[i];
    }
    // Only sides running opposite ways pair.
    if (n_forward == 0 || n_forward == m) return;
    for (std::size_t i = 0; i < m; ++i) wing[i] = side_wing(positions, kept, sides[i]);
    CandidateOrder candidates(forward, wing);
    if (candidates.empty()) return;

    std::vector<u32> at_small(m), at_large(m);
    for (std::size_t i = 0; i < m; ++i) {
        at_small[i] = forward[i] ? sides[i] : next_corner(sides[i]);
        at_large[i] = forward[i] ? next_corner(sides[i]) : sides[i];
    }
    EdgeGroups groups;
    if (!groups.build(corners, at_small, at_large, forward)) return;
    candidates.run([&](u32 i, u32 j) {
        if (!groups.join_is_sound(i, j)) return false;
        groups.join(i, j);
        corners.join(sides[i], next_corner(sides[j]));
        corners.join(sides[j], next_corner(sides[i]));
        return true;
    });
}

// The input itself as a work mesh: every vertex and triangle its own origin.
WorkMesh identity_work_mesh(const TriMesh& mesh) {
    WorkMesh work;
    work.mesh = mesh;
    work.vertex_origin.resize(mesh.positions.size());
    std::iota(work.vertex_origin.begin(), work.vertex_origin.end(), u32{0});
    work.triangle_origin.resize(mesh.triangles.size());
    std::iota(work.triangle_origin.begin(), work.triangle_origin.end(), u32{0});
    return work;
}

std::optional<WorkMesh> welded_and_split(const TriMesh& mesh);

}  // namespace

std::optional<WorkMesh> build_work_mesh(const TriMesh& mesh) {
    std::optional<WorkMesh> work = welded_and_split(mesh);
    std::optional<OrientedMesh> oriented = orient_consistently(work ? work->mesh : mesh);
    if (!oriented) return work;
    if (!work) work = identity_work_mesh(mesh);
    for (u32& origin : oriented->vertex_origin) origin = work->vertex_origin[origin];
    work->mesh = std::move(oriented->mesh);
    work->vertex_origin = std::move(oriented->vertex_origin);
    work->flipped_triangles = oriented->flipped_triangles;
    work->one_sided_cuts = oriented->cut_edges;
    return work;
}

namespace {

std::optional<WorkMesh> welded_and_split(const TriMesh& mesh) {
    const std::size_t n = mesh.positions.size();
    QUORVEL_CHECK(mesh.triangles.size() < kNone / 3, "corner ids of a mesh fit in u32");
    for (const Tri& t : mesh.triangles)
        QUORVEL_CHECK(t[0] < n && t[1] < n && t[2] < n, "triangle corners are vertices");

    KeptTriangles kept0 = keep_distinct(mesh, nullptr);
    std::vector<u64> input_edges = sorted_side_codes(kept0.corners);
    if (is_closed_and_used(mesh, kept0, input_edges)) return std::nullopt;

    // Border vertices: ends of an edge that one triangle uses.
    std::vector<char> border(n, 0);
    for (std::size_t i = 0; i < input_edges.size();) {
        std::size_t j = i + 1;
        while (j < input_edges.size() && input_edges[j] == input_edges[i]) ++j;
        if (j - i == 1) border[input_edges[i] >> 32] = border[input_edges[i] & 0xFFFFFFFFu] = 1;
        i = j;
    }
    input_edges.erase(std::unique(input_edges.begin(), input_edges.end()), input_edges.end());

    Welding welding = weld_border_vertices(mesh, std::move(border), input_edges);
    const std::vector<u32>& rep = welding.rep;
    if (!welding.kept) {
        welding.kept = std::move(kept0);
        welding.edges = group_sides_by_edge(welding.kept->corners);
    }
    const KeptTriangles& kept = *welding.kept;
    const EdgeSides& edges = *welding.edges;

    CornerPartition corners(3 * kept.corners.size());
    std::vector<u32> crowded;  // edges with more than two sides
    for (u32 e = 0; e < edges.n_edges(); ++e) {
        const u32 m = edges.n_sides(e);
        if (m == 2) {
            join_corners_across_edge(kept.corners, corners, edges.sides[edges.offsets[e]],
                                     edges.sides[edges.offsets[e] + 1]);
        } else if (m > 2) {
            crowded.push_back(e);
        }
    }
    std::sort(crowded.begin(), crowded.end(),
              [&](u32 a, u32 b) { return edges.code[a] < edges.code[b]; });
    for (const u32 e : crowded) {
        pair_sides_of_edge(mesh.positions, kept.corners, corners, u32(edges.code[e] >> 32),
                           &edges.sides[edges.offsets[e]], edges.n_sides(e));
    }

    WorkMesh work;
    work.mesh.triangles.reserve(kept.corners.size());
    work.triangle_origin = kept.input;
    std::vector<u32> new_vertex(corners.parent.size(), kNone);
    for (u32 j = 0; j < kept.corners.size(); ++j) {
        Tri out;
        for (u32 k = 0; k < 3; ++k) {
            const u32 root = corners.find(3 * j + k);
            if (new_vertex[root] == kNone) {
                const u32 origin = kept.corners[j][k];
                new_vertex[root] = u32(work.mesh.positions.size());
                work.mesh.positions.push_back(mesh.positions[origin]);
                work.vertex_origin.push_back(origin);
            }
            out[k] = new_vertex[root];
        }
        work.mesh.triangles.push_back(out);
    }
    for (u32 v = 0; v < n; ++v) work.welded_vertices += rep[v] != v;
    work.edges_taken_apart = crowded.size();

    // The input can stand for the work mesh only when the work mesh is a
    // renumbering of it: as many vertices is not enough, since a vertex split
    // into its fans can make up for an unused vertex dropped elsewhere.
    const bool same_triangles = kept.corners.size() == mesh.triangles.size();
    if (work.welded_vertices == 0 && same_triangles && work.edges_taken_apart == 0 &&
        work.mesh.positions.size() == n) {
        std::vector<char> seen(n, 0);
        bool one_to_one = true;
        for (const u32 o : work.vertex_origin) {
            if (seen[o]) one_to_one = false;
            seen[o] = 1;
        }
        if (one_to_one) return std::nullopt;
    }
    return work;
}

}  // namespace
}  // namespace quorvel
