#include "preprocess/hard_edge_thinning.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "base/flat_hash_map.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/topology.hpp"

namespace quorvel {

namespace {

// A hard edge that the angle rule found, with what the thinning reads of it.
struct AngleEdge {
    std::size_t index = 0;  // into the hard-edge list
    Vec3 start = Vec3::Zero();
    Vec3 middle = Vec3::Zero();
    Vec3 direction = Vec3::Zero();  // unit, or zero for an edge without length
    double length = 0.0;
    double bend = 0.0;  // angle between the two triangle normals, radians
};

// Two angle edges nearer than this share of the run's edge length stand
// for one feature at that scale.
constexpr double kFeatureSpacing = 0.25;
// A piece of angle edges shorter than this many run edge lengths is let
// go: the least extent the angle rule asks of a group of sharp edges.
constexpr double kShortestPiece = 2.0;
// Edges this close to parallel (cos 30 degrees) may be rows of one feature.
constexpr double kParallelCos = 0.8660254037844387;

using CellKey = std::array<std::int64_t, 3>;


CellKey cell_of(const Vec3& p, double size) {
    CellKey c;
    for (int k = 0; k < 3; ++k) {
        const double x = std::floor(p[k] / size);
        c[k] = std::isfinite(x) ? static_cast<std::int64_t>(std::clamp(x, -1e15, 1e15)) : 0;
    }
    return c;
}

// The interior hard edges of the cleaned input that the angle rule found:
// neither a border nor lying on a guide line.
std::vector<AngleEdge> angle_edges_of(const TriMesh& mesh, const Topology& topology,
                                      std::span<const Vec3> normals,
                                      std::span<const VertexPair> hard,
                                      std::span<const GuideLine> lines) {
    // Each interior hard edge's two triangles, found from its smallest
    // half-edge h with an opposite o > h; only the hard edges are looked
    // for, so the table stays small however large the mesh.
    constexpr VertexPair kNoSides{kNone, kNone};
    FlatHashMap<EdgeKey, VertexPair, ArrayHash<std::uint32_t, 2>> sides(hard.size() + 1);
    for (const auto& [a, b] : hard) sides.try_emplace(edge_key(a, b), kNoSides);
    for (std::uint32_t h = 0; h < topology.opposite.size(); ++h) {
        const std::uint32_t o = topology.opposite[h];
        if (o == kNone || o < h) continue;
        VertexPair* two =
            sides.find(edge_key(half_edge_origin(mesh, h), half_edge_target(mesh, h)));
        if (two != nullptr && *two == kNoSides) *two = VertexPair{h / 3, o / 3};
    }
    const auto on_line = [&](const Vec3& a, const Vec3& b) {
        for (const GuideLine& line : lines)
            if ((line.start == a && line.end == b) || (line.start == b && line.end == a))
                return true;
        return false;
    };
    std::vector<AngleEdge> edges;
    for (std::size_t i = 0; i < hard.size(); ++i) {
        const auto [a, b] = hard[i];
        const VertexPair* two = sides.find(edge_key(a, b));
        if (two == nullptr || *two == kNoSides) continue;  // a border
        const Vec3& pa = at(mesh.positions, a);
        const Vec3& pb = at(mesh.positions, b);
        if (on_line(pa, pb)) continue;
        const double dot =
            std::clamp(at(normals, two->first).dot(at(normals, two->second)), -1.0, 1.0);
        edges.push_back({.index = i,
                         .start = pa,
                         .middle = 0.5 * (pa + pb),
                         .direction = unit_or_zero(pb - pa),
                         .length = (pb - pa).norm(),
                         .bend = std::acos(dot)});
    }
    return edges;
}

// Whether f runs beside e, off its line but within `spacing` of it, over
// part of its length: a second row of the feature e belongs to.
bool runs_beside(const AngleEdge& e, const AngleEdge& f, double spacing) {
    if (!(std::abs(e.direction.dot(f.direction)) > kParallelCos)) return false;
    const Vec3 offset = f.middle - e.start;
    const double along = offset.dot(e.direction);
    if (!(along >= 0.0 && along <= e.length)) return false;
    return (offset - along * e.direction).norm() <= spacing;
}

// Whether v is a corner of its piece of angle edges: an end, a junction,
// or a turn of more than about 45 degrees, as the remeshing classifies it.
bool is_piece_corner(const TriMesh& mesh, std::uint32_t v, std::span<const std::uint32_t> ends) {
    if (ends.size() != 2) return true;
    const Vec3& p = at(mesh.positions, v);
    const Vec3 in = unit_or_zero(p - at(mesh.positions, ends[0]));
    const Vec3 out = unit_or_zero(at(mesh.positions, ends[1]) - p);
    return in.dot(out) < 0.7;
}

// Indices into `edges` of those that another edge beside them, bending
// more (or as much and listed first), stands for.
std::vector<char> weaker_rows(const std::vector<AngleEdge>& edges,
                              std::span<const VertexPair> hard, double spacing) {
    std::unordered_map<CellKey, std::vector<std::uint32_t>, ArrayHash<std::int64_t, 3>> cells;
    for (std::uint32_t i = 0; i < edges.size(); ++i)
        cells[cell_of(edges[i].middle, spacing)].push_back(i);
    std::vector<char> weaker(edges.size(), 0);
    for (std::uint32_t i = 0; i < edges.size(); ++i) {
        const AngleEdge& e = edges[i];
        const auto [a, b] = hard[e.index];
        const CellKey c = cell_of(e.middle, spacing);
        for (std::int64_t dx = -1; dx <= 1 && !weaker[i]; ++dx)
            for (std::int64_t dy = -1; dy <= 1 && !weaker[i]; ++dy)
                for (std::int64_t dz = -1; dz <= 1 && !weaker[i]; ++dz) {
                    const auto found = cells.find({c[0] + dx, c[1] + dy, c[2] + dz});
                    if (found == cells.end()) continue;
                    for (const std::uint32_t j : found->second) {
                        const AngleEdge& f = edges[j];
                        const auto [fa, fb] = hard[f.index];
                        if (j == i || fa == a || fa == b || fb == a || fb == b) continue;
                        const bool stronger = f.bend > e.bend || (f.bend == e.bend && j < i);
                        if (stronger && (runs_beside(e, f, spacing) || runs_beside(f, e, spacing))) {
                            weaker[i] = 1;
                            break;
                        }
                    }
                }
    }
    return weaker;
}

}  // namespace

// The input's hard edges thinned to what a work mesh of edge length
// `reach` can hold. A sharp bend that the input rounds over a few narrow
// rows makes each row pass the angle rule, and noise makes lone sharp
// edges; held as they are, both keep vertices far closer together than the
// work edges, which no collapse may join, and leave slivers between them.
// So, of rows running side by side closer than a quarter of the reach, the
// one that bends most is kept; then every connected piece of angle edges
// shorter than twice the reach, or than the reach times its corners, is let
// go. Borders and guide lines always stay.
std::vector<VertexPair> thin_hard_edges(const TriMesh& mesh, std::vector<VertexPair> hard,
                                        std::span<const GuideLine> lines,
                                        std::optional<double> reach) {
    if (!reach || !(*reach > 0.0 && std::isfinite(*reach)) || hard.empty()) return hard;
    return thin_hard_edges(
        mesh, build_topology(mesh),
        triangle_normals(mesh, 0, static_cast<std::uint32_t>(mesh.triangles.size())),
        std::move(hard), lines, reach);
}

std::vector<VertexPair> thin_hard_edges(const TriMesh& mesh, const Topology& topology,
                                        std::span<const Vec3> normals, std::vector<VertexPair> hard,
                                        std::span<const GuideLine> lines,
                                        std::optional<double> reach) {
    if (!reach || !(*reach > 0.0 && std::isfinite(*reach))) return hard;
    std::vector<AngleEdge> edges = angle_edges_of(mesh, topology, normals, hard, lines);
    if (edges.empty()) return hard;
    const double spacing = kFeatureSpacing * *reach;
    const std::vector<char> weaker = weaker_rows(edges, hard, spacing);
    std::vector<char> drop(hard.size(), 0);
    std::vector<AngleEdge> kept;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (weaker[i]) drop[edges[i].index] = 1;
        else kept.push_back(edges[i]);
    }

    // Pieces: the kept angle edges joined at shared vertices. Each corner
    // of a piece (an end, a junction or a turn the remeshing must keep)
    // needs about a work edge of the piece beside it.
    std::vector<std::uint32_t> root(mesh.positions.size());
    std::iota(root.begin(), root.end(), 0u);
    const auto find = [&](std::uint32_t v) {
        while (root[v] != v) v = root[v] = root[root[v]];
        return v;
    };
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> around;
    for (const AngleEdge& e : kept) {
        const auto [a, b] = hard[e.index];
        around[a].push_back(b);
        around[b].push_back(a);
        const std::uint32_t x = find(a), y = find(b);
        if (x != y) root[std::max(x, y)] = std::min(x, y);
    }
    struct Piece {
        double length = 0.0;
        double corners = 0.0;
    };
    std::unordered_map<std::uint32_t, Piece> pieces;
    for (const AngleEdge& e : kept) pieces[find(hard[e.index].first)].length += e.length;
    for (const auto& [v, ends] : around)
        if (is_piece_corner(mesh, v, ends)) pieces[find(v)].corners += 1.0;
    for (const AngleEdge& e : kept) {
        const Piece& piece = pieces[find(hard[e.index].first)];
        if (piece.length < std::max(kShortestPiece, piece.corners) * *reach) drop[e.index] = 1;
    }

    std::vector<VertexPair> thinned;
    thinned.reserve(hard.size());
    for (std::size_t i = 0; i < hard.size(); ++i)
        if (!drop[i]) thinned.push_back(hard[i]);
    return thinned;
}

}  // namespace quorvel
