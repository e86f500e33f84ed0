/*
 * Half-edges are bucketed into compressed per-vertex rows by a counting pass, a prefix sum and a
 * fill; each row is then sorted so that lookups and duplicate removal work on neighbouring
 * entries. The opposite search runs first and checks the corners that later passes index with. Its
 * result and the neighbour lists make up the topology that the feature-edge pass reads beside the
 * same mesh. The last function needs only the mesh and a list of half-edges.
 */
#include "mesh/topology.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace quorvel {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// How far ahead the lookup loop prefetches the row it will search.
constexpr u32 kLookAhead = 16;

void check_corners(const TriMesh& mesh) {
    const std::size_t n = mesh.positions.size();
    // The divisor is 6 rather than 3 because build_topology stores two entries per half-edge, and
    // its row offsets are u32 as well.
    QUORVEL_CHECK(mesh.triangles.size() < kNone / 6, "half-edge rows of a mesh fit in u32");
    for (const Tri& t : mesh.triangles)
        QUORVEL_CHECK(t[0] < n && t[1] < n && t[2] < n, "triangle corners are vertices");
}

// Rows of a vertex hold a handful of entries: insertion sort, and a full
// sort only for the rare vertex of very high valence.
template <class T>
void sort_small(T* first, T* last) {
    if (last - first < 2) return;
    if (last - first > 32) {
        std::sort(first, last);
        return;
    }
    for (T* i = first + 1; i < last; ++i) {
        const T value = *i;
        T* j = i;
        for (; j > first && *(j - 1) > value; --j) *j = *(j - 1);
        *j = value;
    }
}

}  // namespace

std::pair<std::vector<std::uint32_t>, std::uint64_t> opposite_half_edges(const TriMesh& mesh) {
    check_corners(mesh);
    const std::size_t n = mesh.positions.size();
    const u32 n_half = u32(3 * mesh.triangles.size());

    // Outgoing half-edges per origin as (target << 32 | half-edge): sorting a
    // row by the packed value sorts it by target, then by half-edge.
    std::vector<u32> start(n + 1, 0);
    // Counts go one slot late so that the prefix sum turns start[v] into the first index of row v:
    // counts 2, 0, 3 become 0, 2, 2, 5.
    for (u32 h = 0; h < n_half; ++h) ++start[half_edge_origin(mesh, h) + 1];
    for (std::size_t v = 0; v < n; ++v) start[v + 1] += start[v];
    std::vector<u64> rows(n_half);
    {
        // The write cursors are a copy, since start must still delimit the rows for the sort and
        // the lookups.
        std::vector<u32> fill(start.begin(), start.end() - 1);
        for (u32 h = 0; h < n_half; ++h)
            rows[fill[half_edge_origin(mesh, h)]++] = (u64(half_edge_target(mesh, h)) << 32) | h;
    }
    u64 duplicates = 0;
    for (std::size_t v = 0; v < n; ++v) {
        u64* first = rows.data() + start[v];
        u64* last = rows.data() + start[v + 1];
        // With no triangles the rows are empty and their data null: no offset
        // may be added to it, not even one.
        if (last - first < 2) continue;
        sort_small(first, last);
        for (u64* it = first; it + 1 < last; ++it) duplicates += (*it >> 32) == (*(it + 1) >> 32);
    }

    std::vector<u32> opposite(n_half, kNone);
    for (u32 h = 0; h < n_half; ++h) {
        if (h + kLookAhead < n_half)
            __builtin_prefetch(rows.data() + start[half_edge_target(mesh, h + kLookAhead)]);
        const u32 u = half_edge_origin(mesh, h), v = half_edge_target(mesh, h);
        // The last entry of v's row with target u: the largest half-edge from v to u.
        const u64* first = rows.data() + start[v];
        const u64* last = rows.data() + start[v + 1];
        // A half-edge index is below kNone, so this key lies after every entry with target u and
        // before any with a larger target. With (target, half-edge) entries (2, 9), (5, 4), (5, 7)
        // and u = 5, the entry before the result is (5, 7), giving 7. A side whose ends coincide
        // can find itself.
        const u64* after = std::upper_bound(first, last, (u64(u) << 32) | kNone);
        if (after != first && (*(after - 1) >> 32) == u) opposite[h] = u32(*(after - 1));
    }
    return {std::move(opposite), duplicates};
}

Topology build_topology(const TriMesh& mesh) {
    Topology topology;
    std::tie(topology.opposite, topology.duplicate_half_edges) = opposite_half_edges(mesh);

    const std::size_t n = mesh.positions.size();
    const u32 n_half = u32(3 * mesh.triangles.size());
    std::vector<u32> start(n + 1, 0);
    // Counting both ends lets a border side, which has one half-edge, still make its two vertices
    // neighbours of each other.
    for (u32 h = 0; h < n_half; ++h) {
        ++start[half_edge_origin(mesh, h) + 1];
        ++start[half_edge_target(mesh, h) + 1];
    }
    for (std::size_t v = 0; v < n; ++v) start[v + 1] += start[v];
    std::vector<u32> items(start[n]);
    std::vector<u32> fill(start.begin(), start.end() - 1);
    for (u32 h = 0; h < n_half; ++h) {
        const u32 u = half_edge_origin(mesh, h), v = half_edge_target(mesh, h);
        items[fill[u]++] = v;
        items[fill[v]++] = u;
    }

    // Sort and deduplicate every row, compacting the rows towards the front.
    VertexLists& lists = topology.neighbours;
    lists.offsets.assign(n + 1, 0);
    u32 out = 0;
    for (std::size_t v = 0; v < n; ++v) {
        u32* first = items.data() + start[v];
        u32* last = items.data() + start[v + 1];
        sort_small(first, last);
        u32* unique_end = std::unique(first, last);
        // Earlier rows only shrink, so out never exceeds start[v] and the write cannot reach a row
        // still to be read.
        out = u32(std::copy(first, unique_end, items.data() + out) - items.data());
        lists.offsets[v + 1] = out;
    }
    items.resize(out);
    items.shrink_to_fit();
    lists.items = std::move(items);
    return topology;
}

std::vector<VertexPair> feature_edges(const TriMesh& mesh, const Topology& topology,
                                      std::optional<double> angle, bool include_borders) {
    const u32 n_half = u32(3 * mesh.triangles.size());
    QUORVEL_CHECK(topology.opposite.size() == n_half, "a topology has one entry per half-edge");
    std::vector<VertexPair> pairs;
    if (!angle && !include_borders) return pairs;

    std::vector<Vec3> normals;
    double cos_angle = 0.0;
    if (angle) {
        normals = triangle_normals(mesh, 0, u32(mesh.triangles.size()));
        cos_angle = std::cos(*angle);
    }
    for (u32 h = 0; h < n_half; ++h) {
        const u32 o = topology.opposite[h];
        // Two triangles that run a shared side in the same direction have no opposite there, so
        // that edge counts as a border from both.
        if (o == kNone) {
            if (include_borders) pairs.emplace_back(half_edge_origin(mesh, h), half_edge_target(mesh, h));
            continue;
        }
        if (!angle || h >= o) continue;
        const Vec3& a = at(normals, h / 3);
        const Vec3& b = at(normals, o / 3);
        // A zero normal would give a dot product of 0 and pass for a right-angled fold.
        if (a == Vec3::Zero() || b == Vec3::Zero()) continue;
        // The cosine falls as the fold grows: at a 30 degree threshold (about 0.866), a 60 degree
        // fold gives 0.5 and is listed.
        if (a.dot(b) < cos_angle) pairs.emplace_back(half_edge_origin(mesh, h), half_edge_target(mesh, h));
    }
    return pairs;
}

std::vector<VertexPair> edge_pairs_except(const TriMesh& mesh,
                                          std::span<const std::uint64_t> half_edges,
                                          const std::set<EdgeKey>& excluded) {
    std::vector<VertexPair> pairs;
    pairs.reserve(half_edges.size());
    for (const u64 h64 : half_edges) {
        // The comparison is made in 64 bits before narrowing, or 2^32 + 5 would pass as half-edge
        // 5.
        QUORVEL_CHECK(h64 < 3 * u64(mesh.triangles.size()), "a half-edge of the mesh");
        const u32 h = u32(h64);
        const u32 u = half_edge_origin(mesh, h), v = half_edge_target(mesh, h);
        // Only the lookup key is ordered; the emitted pair keeps the half-edge's direction.
        const EdgeKey key = u < v ? EdgeKey{u, v} : EdgeKey{v, u};
        if (!excluded.contains(key)) pairs.emplace_back(u, v);
    }
    return pairs;
}

}  // namespace quorvel
