// Work-mesh cleaning: welding of open borders, dropping of collapsed
// triangles, pairing of triangles on edges with more than two of them, and
// splitting of vertices into their fans through a partition of the corners.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <tuple>
#include <vector>

#include "base/flat_hash_map.hpp"
#include "base/numeric.hpp"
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

// Corner partition: path halving; a union makes the smaller root the parent,
// so every class's root is its smallest corner.
struct CornerPartition {
    std::vector<u32> parent;

    explicit CornerPartition(std::size_t n) : parent(n) {
        std::iota(parent.begin(), parent.end(), u32{0});
    }
    u32 find(u32 c) {
        while (parent[c] != c) {
            parent[c] = parent[parent[c]];
            c = parent[c];
        }
        return c;
    }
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
// distinct corners, one entry per side, by a two-pass counting sort (larger
// vertex, then stably smaller vertex): linear in the mesh size.
std::vector<u64> sorted_side_codes(const std::vector<Tri>& kept, std::size_t n_vertices) {
    const std::size_t n_sides = 3 * kept.size();
    std::vector<u64> codes(n_sides), sorted(n_sides);
    for (std::size_t s = 0; s < n_sides; ++s) codes[s] = side_code(kept, s);
    std::vector<u32> start(n_vertices + 1);
    for (const int shift : {0, 32}) {
        std::fill(start.begin(), start.end(), 0);
        for (const u64 c : codes) ++start[((c >> shift) & 0xFFFFFFFFu) + 1];
        for (std::size_t v = 0; v < n_vertices; ++v) start[v + 1] += start[v];
        for (const u64 c : codes) sorted[start[(c >> shift) & 0xFFFFFFFFu]++] = c;
        codes.swap(sorted);
    }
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

// Whether no (class at the smaller vertex, class at the larger vertex) group
// holds more than two sides or two sides that run the same way. `groups` is
// sorted in place.
bool groups_are_sound(std::vector<std::tuple<u32, u32, char>>& groups) {
    std::sort(groups.begin(), groups.end());
    for (std::size_t a = 0; a < groups.size();) {
        std::size_t b = a + 1;
        while (b < groups.size() && std::get<0>(groups[b]) == std::get<0>(groups[a]) &&
               std::get<1>(groups[b]) == std::get<1>(groups[a]))
            ++b;
        // Sorted by direction within a group: two of one direction have equal flags.
        if (b - a > 2 || (b - a == 2 && std::get<2>(groups[a]) == std::get<2>(groups[a + 1])))
            return false;
        a = b;
    }
    return true;
}

// Pairs the triangles of one edge with more than two of them: most nearly
// opposite wings first, and only where the pairing leaves no vertex class
// with three sides of this edge or two that run the same way.
void pair_sides_of_edge(const std::vector<Vec3>& positions, const std::vector<Tri>& kept,
                        CornerPartition& corners, u32 small, const u32* sides, std::size_t m) {
    std::vector<char> forward(m);  // the side starts at the smaller vertex
    std::vector<Vec3> wing(m);
    for (std::size_t i = 0; i < m; ++i) {
        forward[i] = corner_vertex(kept, sides[i]) == small;
        wing[i] = side_wing(positions, kept, sides[i]);
    }
    auto at_small = [&](std::size_t i) { return forward[i] ? sides[i] : next_corner(sides[i]); };
    auto at_large = [&](std::size_t i) { return forward[i] ? next_corner(sides[i]) : sides[i]; };

    // Joining only merges groups, so a group that is unsound already stays
    // unsound under every candidate: then none can be accepted. This spares
    // the candidate work on edges whose sides other edges have joined.
    std::vector<std::tuple<u32, u32, char>> groups(m);
    for (std::size_t p = 0; p < m; ++p)
        groups[p] = {corners.find(at_small(p)), corners.find(at_large(p)), forward[p]};
    if (!groups_are_sound(groups)) return;

    std::vector<std::tuple<double, u32, u32>> candidates;
    for (u32 i = 0; i < m; ++i) {
        for (u32 j = i + 1; j < m; ++j) {
            if (forward[i] == forward[j]) continue;
            const double dot = wing[i].dot(wing[j]);
            if (dot <= kOppositeWingsDot) candidates.emplace_back(dot, i, j);  // NaN never
        }
    }
    std::sort(candidates.begin(), candidates.end());

    std::vector<char> paired(m, 0);
    for (const auto& [dot, i, j] : candidates) {
        if (paired[i] || paired[j]) continue;
        const u32 keep_small = corners.find(at_small(i)), merge_small = corners.find(at_small(j));
        const u32 keep_large = corners.find(at_large(i)), merge_large = corners.find(at_large(j));
        for (std::size_t p = 0; p < m; ++p) {
            u32 cs = corners.find(at_small(p));
            u32 cl = corners.find(at_large(p));
            if (cs == merge_small) cs = keep_small;
            if (cl == merge_large) cl = keep_large;
            groups[p] = {cs, cl, forward[p]};
        }
        if (!groups_are_sound(groups)) continue;
        paired[i] = paired[j] = 1;
        corners.join(sides[i], next_corner(sides[j]));
        corners.join(sides[j], next_corner(sides[i]));
    }
}

}  // namespace

std::optional<WorkMesh> build_work_mesh(const TriMesh& mesh) {
    const std::size_t n = mesh.positions.size();
    QUORVEL_CHECK(mesh.triangles.size() < kNone / 3, "corner ids of a mesh fit in u32");
    for (const Tri& t : mesh.triangles)
        QUORVEL_CHECK(t[0] < n && t[1] < n && t[2] < n, "triangle corners are vertices");

    KeptTriangles kept0 = keep_distinct(mesh, nullptr);
    std::vector<u64> input_edges = sorted_side_codes(kept0.corners, n);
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

}  // namespace quorvel
