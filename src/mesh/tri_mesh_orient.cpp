// Consistent orientation of a cleaned mesh. Exporters leave single triangles
// turned round, and every field and map downstream reads the front side from
// the corner order, so each surface is made to agree before anything else.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <vector>

#include "base/numeric.hpp"
#include "base/parallel.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr unsigned char kUnvisited = 2;

struct SideEntry {
    u64 code;  // undirected edge, (smaller << 32 | larger)
    u32 side;  // 3t + k: from corner k of triangle t to corner k + 1
};

u32 side_origin(const TriMesh& mesh, u32 s) { return mesh.triangles[s / 3][s % 3]; }
u32 side_target(const TriMesh& mesh, u32 s) { return mesh.triangles[s / 3][(s % 3 + 1) % 3]; }
u32 next_corner(u32 c) { return c - c % 3 + (c % 3 + 1) % 3; }

// Every side with distinct ends, sorted by edge and then by side, so that the
// sides of one edge are adjacent and in triangle order.
std::vector<SideEntry> sorted_sides(const TriMesh& mesh) {
    const std::size_t n = 3 * mesh.triangles.size();
    std::vector<SideEntry> sides(n);
    parallel_for(mesh.triangles.size(), 4096, [&](std::size_t t) {
        for (u32 s = u32(3 * t); s < 3 * t + 3; ++s) {
            const u32 a = side_origin(mesh, s), b = side_target(mesh, s);
            sides[s] = {a < b ? (u64(a) << 32) | b : (u64(b) << 32) | a, s};
        }
    });
    std::erase_if(sides, [](const SideEntry& e) { return (e.code >> 32) == (e.code & 0xFFFFFFFFu); });
    parallel_sort(sides.begin(), sides.end(), [](const SideEntry& x, const SideEntry& y) {
        return x.code != y.code ? x.code < y.code : x.side < y.side;
    });
    return sides;
}

// Per side, the other side of its edge where exactly two triangles share the
// edge; kNone elsewhere. Only such edges say how two triangles must agree.
std::vector<u32> partner_sides(const std::vector<SideEntry>& sides, std::size_t n_sides) {
    std::vector<u32> partner(n_sides, kNone);
    for (std::size_t i = 0; i < sides.size();) {
        std::size_t j = i + 1;
        while (j < sides.size() && sides[j].code == sides[i].code) ++j;
        if (j - i == 2) {
            partner[sides[i].side] = sides[i + 1].side;
            partner[sides[i + 1].side] = sides[i].side;
        }
        i = j;
    }
    return partner;
}

struct Agreement {
    std::vector<unsigned char> flip;  // per triangle: turn it round
    std::vector<char> cut;            // per side: its edge joins the two sides of a one-sided surface
    u64 flipped = 0;
    u64 cut_edges = 0;
};

// Breadth-first over the triangles joined across two-triangle edges: each
// surface takes the side of its first triangle, then keeps whichever side
// holds more of its area. An edge met again with the other side is where a
// one-sided surface closes on itself; breadth-first puts that seam across
// the surface, as far from the seed as the surface reaches.
Agreement agree_on_sides(const TriMesh& mesh, const std::vector<u32>& partner) {
    const u32 n_triangles = u32(mesh.triangles.size());
    std::vector<unsigned char> side_of(n_triangles, kUnvisited);
    Agreement a;
    a.flip.assign(n_triangles, 0);
    a.cut.assign(partner.size(), 0);
    std::vector<u32> queue;
    for (u32 seed = 0; seed < n_triangles; ++seed) {
        if (side_of[seed] != kUnvisited) continue;
        queue.assign(1, seed);
        side_of[seed] = 0;
        double area[2] = {0.0, 0.0};
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const u32 t = queue[head];
            area[side_of[t]] += triangle_area_vector(mesh, t).norm();
            for (u32 s = 3 * t; s < 3 * t + 3; ++s) {
                const u32 o = partner[s];
                if (o == kNone) continue;
                const u32 g = o / 3;
                // Sides that run the edge the same way belong to triangles
                // facing opposite ways.
                const auto same_way = static_cast<unsigned char>(side_origin(mesh, s) ==
                                                                 side_origin(mesh, o));
                const auto wanted = static_cast<unsigned char>(side_of[t] ^ same_way);
                if (side_of[g] == kUnvisited) {
                    side_of[g] = wanted;
                    queue.push_back(g);
                } else if (side_of[g] != wanted && !a.cut[s]) {
                    a.cut[s] = a.cut[o] = 1;
                    ++a.cut_edges;
                }
            }
        }
        const unsigned char turned = area[1] > area[0] ? 0 : 1;
        for (const u32 t : queue) {
            a.flip[t] = side_of[t] == turned;
            a.flipped += a.flip[t];
        }
    }
    return a;
}

// Splits the vertices at the ends of cut edges into the fans that remain
// joined across uncut edges; every other vertex keeps its corners together.
// New vertices are numbered by first use in triangle order.
OrientedMesh split_at_cuts(const TriMesh& mesh, const std::vector<SideEntry>& sides,
                           const std::vector<char>& cut) {
    const std::size_t n_corners = 3 * mesh.triangles.size();
    std::vector<char> touched(mesh.positions.size(), 0);
    for (u32 s = 0; s < n_corners; ++s)
        if (cut[s]) touched[side_origin(mesh, s)] = touched[side_target(mesh, s)] = 1;

    std::vector<u32> parent(n_corners);
    std::iota(parent.begin(), parent.end(), u32{0});
    const auto find = [&](u32 c) {
        while (parent[c] != c) c = parent[c] = parent[parent[c]];
        return c;
    };
    const auto join = [&](u32 x, u32 y) {
        x = find(x);
        y = find(y);
        if (x != y) parent[std::max(x, y)] = std::min(x, y);
    };
    for (std::size_t i = 0; i < sides.size();) {
        std::size_t j = i + 1;
        while (j < sides.size() && sides[j].code == sides[i].code) ++j;
        const u32 lo = u32(sides[i].code >> 32), hi = u32(sides[i].code & 0xFFFFFFFFu);
        if (!cut[sides[i].side] && (touched[lo] || touched[hi])) {
            // Corners of the edge's sides that sit at the same end meet there.
            const auto at_end = [&](u32 s, u32 v) { return side_origin(mesh, s) == v ? s : next_corner(s); };
            for (std::size_t k = i + 1; k < j; ++k) {
                join(at_end(sides[i].side, lo), at_end(sides[k].side, lo));
                join(at_end(sides[i].side, hi), at_end(sides[k].side, hi));
            }
        }
        i = j;
    }

    OrientedMesh out;
    out.mesh.triangles.resize(mesh.triangles.size());
    std::vector<u32> by_vertex(mesh.positions.size(), kNone), by_class(n_corners, kNone);
    for (u32 c = 0; c < n_corners; ++c) {
        const u32 v = mesh.triangles[c / 3][c % 3];
        u32& slot = touched[v] ? by_class[find(c)] : by_vertex[v];
        if (slot == kNone) {
            slot = u32(out.mesh.positions.size());
            out.mesh.positions.push_back(mesh.positions[v]);
            out.vertex_origin.push_back(v);
        }
        out.mesh.triangles[c / 3][c % 3] = slot;
    }
    return out;
}

// Whether no two sides run the same way between the same two vertices.
// Then every two-triangle edge already agrees, and the full walk is not
// needed: the usual input is done with one sort of plain keys.
bool directed_sides_are_unique(const TriMesh& mesh) {
    std::vector<u64> directed(3 * mesh.triangles.size());
    parallel_for(mesh.triangles.size(), 4096, [&](std::size_t t) {
        for (u32 s = u32(3 * t); s < 3 * t + 3; ++s)
            directed[s] = (u64(side_origin(mesh, s)) << 32) | side_target(mesh, s);
    });
    parallel_sort(directed.begin(), directed.end(), std::less<u64>{});
    return std::adjacent_find(directed.begin(), directed.end()) == directed.end();
}

}  // namespace

std::optional<OrientedMesh> orient_consistently(const TriMesh& mesh) {
    QUORVEL_CHECK(mesh.triangles.size() < kNone / 3, "side ids of a mesh fit in u32");
    if (directed_sides_are_unique(mesh)) return std::nullopt;
    const std::vector<SideEntry> sides = sorted_sides(mesh);
    const Agreement agreement =
        agree_on_sides(mesh, partner_sides(sides, 3 * mesh.triangles.size()));
    if (agreement.flipped == 0 && agreement.cut_edges == 0) return std::nullopt;

    OrientedMesh out;
    if (agreement.cut_edges != 0) {
        out = split_at_cuts(mesh, sides, agreement.cut);
    } else {
        out.mesh = mesh;
        out.vertex_origin.resize(mesh.positions.size());
        std::iota(out.vertex_origin.begin(), out.vertex_origin.end(), u32{0});
    }
    for (std::size_t t = 0; t < out.mesh.triangles.size(); ++t)
        if (agreement.flip[t]) std::swap(out.mesh.triangles[t][1], out.mesh.triangles[t][2]);
    out.flipped_triangles = agreement.flipped;
    out.cut_edges = agreement.cut_edges;
    return out;
}

}  // namespace quorvel
