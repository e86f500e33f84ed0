#include "relax/line_targets.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/error.hpp"
#include "base/parallel.hpp"

namespace quorvel {

std::vector<CornerTriple> line_segment_items(std::span<const VertexPair> edges,
                                             std::span<const Vec3> positions) {
    std::vector<CornerTriple> items;
    items.reserve(edges.size());
    for (const auto& [a, b] : edges) {
        const Vec3& pb = at(positions, b);
        items.push_back({at(positions, a), pb, pb});
    }
    return items;
}

std::vector<CornerTriple> corner_point_items(std::span<const double> position_weight,
                                             std::span<const double> direction_weight,
                                             std::uint32_t first, std::uint32_t end,
                                             std::span<const Vec3> positions) {
    QUORVEL_CHECK(first <= end, "a corner range starts before it ends");
    std::vector<CornerTriple> items;
    for (std::uint32_t v = first; v < end; ++v) {
        if (at(position_weight, v) > 0.0 && at(direction_weight, v) == 0.0) {
            const Vec3& p = at(positions, v);
            items.push_back({p, p, p});
        }
    }
    return items;
}

std::optional<LineTargets> make_line_targets(std::span<const VertexPair> edges,
                                             std::span<const Vec3> positions,
                                             std::span<const double> position_weight,
                                             std::span<const double> direction_weight,
                                             double snap_distance,
                                             std::optional<MarkedVertices> marked) {
    if (edges.empty()) return std::nullopt;
    QUORVEL_CHECK(positions.size() <= kNone, "a mesh has fewer than 2^32 - 1 vertices");
    const auto n = static_cast<std::uint32_t>(positions.size());
    LineTargets targets;
    targets.segments = build_bvh(line_segment_items(edges, positions));
    targets.corners =
        build_bvh(corner_point_items(position_weight, direction_weight, 0, n, positions));
    targets.marked = std::move(marked);
    targets.snap_distance = snap_distance;
    return targets;
}

namespace {

// What the distance rule needs of one vertex, all read at its position
// before any vertex moves, so the queries can run in parallel.
struct LineProbe {
    NearestHit line;
    NearestHit corner;
};

// A corner's nearest claiming vertex so far.
struct CornerClaim {
    double squared_distance = std::numeric_limits<double>::infinity();
    std::uint32_t vertex = kNone;
};

void mark_by_distance(std::vector<Vec3>& positions, std::vector<std::uint8_t>& marks,
                      const LineTargets& targets) {
    const double d2 = targets.snap_distance * targets.snap_distance;
    const std::vector<LineProbe> probes = parallel_map(positions.size(), [&](std::size_t v) {
        return LineProbe{nearest_point(targets.segments, positions[v]),
                         nearest_point(targets.corners, positions[v])};
    });

    std::vector<CornerClaim> claims(targets.corners.corners.size());
    for (std::uint32_t v = 0; v < positions.size(); ++v) {
        const LineProbe& probe = probes[v];
        if (probe.line.found && probe.line.squared_distance < d2) {
            marks[v] = kMarkOnLine;
            positions[v] = probe.line.point;
        }
        if (probe.corner.found && probe.corner.squared_distance < d2) {
            CornerClaim& claim = at(claims, probe.corner.triangle);
            // Strictly nearer only: on equal distances the lower vertex keeps it.
            if (claim.vertex == kNone || claim.squared_distance > probe.corner.squared_distance)
                claim = {probe.corner.squared_distance, v};
        }
    }

    // The vertex goes onto the corner it claimed. Asking the tree again from
    // its line-snapped position could name another corner, one it was never
    // within reach of, and stack it on that corner's own vertex. A vertex
    // that claimed several corners stays on the first.
    for (std::size_t c = 0; c < claims.size(); ++c) {
        const std::uint32_t v = claims[c].vertex;
        if (v == kNone || marks[v] == kMarkFixed) continue;
        marks[v] = kMarkFixed;
        positions[v] = targets.corners.corners[c][0];
    }
}

void mark_as_given(std::vector<Vec3>& positions, std::vector<std::uint8_t>& marks,
                   const LineTargets& targets, const MarkedVertices& marked) {
    for (const std::uint32_t v : marked.on_line) {
        at(marks, v) = kMarkOnLine;
        const NearestHit hit = nearest_point(targets.segments, positions[v]);
        if (hit.found) positions[v] = hit.point;
    }
    for (const std::uint32_t v : marked.fixed) at(marks, v) = kMarkFixed;
}

}  // namespace

VertexNeighbourhoods vertex_neighbourhoods(PolyMesh& mesh, const LineTargets* targets) {
    const std::size_t n = mesh.positions.size();
    QUORVEL_CHECK(n < kNone, "a mesh has fewer than 2^32 - 1 vertices");
    const EdgeUseMap uses = edge_use_counts(mesh);

    // Ascending keys give ascending rows: the rows of v receive their smaller
    // neighbours (keys (a, v)) before their larger ones (keys (v, b)).
    std::vector<std::uint32_t> degree(n, 0);
    std::vector<std::uint8_t> on_border(n, 0);
    for (const auto& [key, count] : uses) {
        const auto [a, b] = key;
        QUORVEL_CHECK(b < n, "every face corner names a vertex of the mesh");
        if (a != b) {
            ++degree[a];
            ++degree[b];
        }
        // Used once (border) or three times and more (non-manifold): pinned.
        if (count != 2) on_border[a] = on_border[b] = 1;
    }

    VertexNeighbourhoods out;
    VertexLists& rows = out.neighbours;
    rows.offsets.assign(n + 1, 0);
    for (std::size_t v = 0; v < n; ++v) rows.offsets[v + 1] = rows.offsets[v] + degree[v];
    rows.items.resize(rows.offsets[n]);
    std::vector<std::uint32_t> cursor(rows.offsets.begin(), rows.offsets.end() - 1);
    for (const auto& [key, count] : uses) {
        const auto [a, b] = key;
        // A side from a vertex to itself joins it to no other vertex.
        if (a == b) continue;
        rows.items[cursor[a]++] = b;
        rows.items[cursor[b]++] = a;
    }

    out.marks.assign(n, kMarkFree);
    if (targets != nullptr) {
        if (targets->marked) mark_as_given(mesh.positions, out.marks, *targets, *targets->marked);
        else mark_by_distance(mesh.positions, out.marks, *targets);
    }
    for (std::size_t v = 0; v < n; ++v)
        if (on_border[v] && out.marks[v] == kMarkFree) out.marks[v] = kMarkFixed;
    return out;
}

bool edge_on_lines(const Bvh& segments, std::span<const Vec3> positions, VertexPair edge) {
    const Vec3& pi = at(positions, edge.first);
    const Vec3& pj = at(positions, edge.second);
    const double g = (pi - pj).norm();
    const double end_bound = (0.02 * g) * (0.02 * g);
    const double mid_bound = (0.2 * g) * (0.2 * g);
    const auto within = [&](const Vec3& q, double bound) {
        const NearestHit hit = nearest_point(segments, q);
        return hit.found && hit.squared_distance <= bound;
    };
    return within(pi, end_bound) && within(pj, end_bound) && within(0.5 * (pi + pj), mid_bound);
}

std::vector<EdgeKey> line_edges(const Bvh& segments, const PolyMesh& mesh) {
    std::vector<EdgeKey> edges;
    for (const auto& [key, count] : edge_use_counts(mesh))
        if (key[0] != key[1]) edges.push_back(key);
    const std::vector<char> kept = parallel_map(edges.size(), [&](std::size_t e) -> char {
        return edge_on_lines(segments, mesh.positions, {edges[e][0], edges[e][1]}) ? 1 : 0;
    });
    std::vector<EdgeKey> out;
    for (std::size_t e = 0; e < edges.size(); ++e)
        if (kept[e]) out.push_back(edges[e]);
    return out;
}

Vec3 fan_area_vector(const PolyMesh& mesh, std::uint32_t face) {
    const std::vector<std::uint32_t>& f = at(mesh.faces, face);
    const std::size_t k = f.size();
    Vec3 sum = Vec3::Zero();
    if (k < 3) return sum;
    const Vec3& p0 = at(mesh.positions, f[0]);
    for (std::size_t i = 1; i + 1 < k; ++i)
        sum += (at(mesh.positions, f[i]) - p0).cross(at(mesh.positions, f[i + 1]) - p0);
    return 0.5 * sum;
}

double min_corner_sine(const PolyMesh& mesh, std::uint32_t face, const Vec3& normal) {
    // Read in place: the relaxations call this for every face of every
    // vertex they try to move, so a copy of the corners would dominate.
    const std::vector<std::uint32_t>& f = at(mesh.faces, face);
    const auto p = [&](std::size_t i) -> const Vec3& { return at(mesh.positions, f[i]); };
    const std::size_t k = f.size();
    double smallest = std::numeric_limits<double>::infinity();
    if (k == 0) return smallest;
    // Each side serves two corners: the side into corner i, negated, is the
    // side back to corner i - 1 (negation is exact, so nothing rounds apart).
    Vec3 into = p(0) - p(k - 1);
    double into_length = into.norm();
    for (std::size_t i = 0; i < k; ++i) {
        const Vec3 a = p((i + 1) % k) - p(i);
        const double a_length = a.norm();
        const Vec3 b = -into;
        const double lengths = a_length * into_length;
        const double s = lengths > 0.0 ? normal.dot(a.cross(b)) / lengths : -1.0;
        into = a;
        into_length = a_length;
        if (std::isnan(s)) continue;
        smallest = std::min(smallest, s);
    }
    return smallest;
}

std::vector<Vec3> gather_positions(std::span<const std::uint32_t> indices,
                                   std::span<const Vec3> positions) {
    std::vector<Vec3> out;
    out.reserve(indices.size());
    for (const std::uint32_t v : indices) out.push_back(at(positions, v));
    return out;
}

double local_edge_length(std::span<const Vec3> positions, const VertexLists& neighbours,
                         std::uint32_t v) {
    const std::span<const std::uint32_t> row = neighbours[v];
    if (row.empty()) return 0.0;
    const Vec3& p = at(positions, v);
    double sum = 0.0;
    for (const std::uint32_t u : row) sum += (at(positions, u) - p).norm();
    return sum / double(row.size());
}

}  // namespace quorvel
