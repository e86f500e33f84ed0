/*
 * Searches the mesh graph outward from given vertices or triangles. build_placement_context
 * gathers the lookup tables once, and the two Dijkstra searches read them: one follows interior
 * edges to negative singular vertices and rebuilds the paths, the other sums angle defects over
 * all edges within a reach. Both leave outdated queue entries in place and skip them when popped.
 * The last function grows a triangle set ring by ring, breadth first.
 */
#include "singularity/pairs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <utility>

#include "base/angles.hpp"

namespace quorvel {
namespace {

// Dijkstra entry: popped by smallest distance, then smallest vertex.
using QueueEntry = std::pair<double, std::uint32_t>;
// std::priority_queue keeps its greatest element on top, so the comparison is reversed: it answers
// whether a comes out after b.
struct LaterEntry {
    bool operator()(const QueueEntry& a, const QueueEntry& b) const {
        if (a.first != b.first) return a.first > b.first;
        return a.second > b.second;
    }
};
using MinQueue = std::priority_queue<QueueEntry, std::vector<QueueEntry>, LaterEntry>;
using DistanceMap = FlatHashMap<std::uint64_t, double, U64Hash>;
using PredecessorMap = FlatHashMap<std::uint64_t, std::uint32_t, U64Hash>;

bool is_pole(const WorkSurface& surface, std::uint32_t v) {
    for (const SurfacePole& p : surface.poles)
        if (p.vertex == v) return true;
    return false;
}

}  // namespace

// A length of 3 between scales 1 and 2 counts as 3 / 1.5 = 2. Swapping the ends gives the same
// cost.
double scaled_edge_length(const WorkSurface& surface, std::uint32_t a, std::uint32_t b) {
    const double length = (at(surface.mesh.positions, a) - at(surface.mesh.positions, b)).norm();
    return length / ((at(surface.size_scale, a) + at(surface.size_scale, b)) * 0.5);
}

PlacementContext build_placement_context(const WorkSurface& surface, const Frames& frames) {
    PlacementContext context;
    context.surface = &surface;
    context.topology = &frames.topology;
    const TriMesh& mesh = surface.mesh;
    context.outgoing_half_edges = build_outgoing_half_edges(mesh);
    context.half_edge_of = HalfEdgeOfMap(3 * mesh.triangles.size());
    for (std::uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const Tri& tri = mesh.triangles[t];
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t h = 3 * t + k;
            auto [slot, inserted] =
                context.half_edge_of.try_emplace(directed_pair_key(tri[k], tri[(k + 1) % 3]), h);
            if (!inserted) slot = h;
        }
    }
    context.defect = angle_defects(mesh, frames).defect;
    context.fixed.assign(mesh.positions.size(), 0);
    for (const VertexPair& e : surface.hard_edges) {
        at(context.fixed, e.first) = 1;
        at(context.fixed, e.second) = 1;
    }
    return context;
}

// kNone covers both a pair that no triangle holds in this direction and an edge on the border, so
// callers need a single test.
std::uint32_t interior_half_edge(const PlacementContext& context, std::uint32_t start,
                                 std::uint32_t end) {
    const std::uint32_t* h = context.half_edge_of.find(directed_pair_key(start, end));
    if (h == nullptr || at(context.topology->opposite, *h) == kNone) return kNone;
    return *h;
}

// Vertices are popped by rising distance, so the first three partners met are the nearest and the
// search can stop there. A partner is singular and therefore is not expanded, which keeps it from
// being an inner vertex of another path.
std::vector<PartnerPath> find_partner_paths(const PlacementContext& context,
                                            const AngleField& field, std::uint32_t source,
                                            const SingularMap& singular, bool avoid_fixed,
                                            double reach, const RejectedPairs& rejected) {
    const WorkSurface& surface = *context.surface;
    DistanceMap dist;
    PredecessorMap prev;
    MinQueue queue;
    dist.try_emplace(source, 0.0);
    queue.push({0.0, source});
    std::vector<PartnerPath> result;
    while (!queue.empty()) {
        const auto [d, b] = queue.top();
        queue.pop();
        // An entry is outdated once a shorter way to b was stored. Pushes need a strict
        // improvement, so each vertex passes this test once and no partner is reported twice.
        if (d > *dist.find(b)) continue;
        const std::int32_t* index = singular.find(b);
        if (index != nullptr && *index < 0 && !is_pole(surface, b) && !rejected.contains(source, b)) {
            PartnerPath found{d, {}};
            for (std::uint32_t v = b;;) {
                found.path.push_back(v);
                const std::uint32_t* p = prev.find(v);
                // The source never gets a predecessor, as no distance improves on its 0, so the
                // walk back ends there.
                if (p == nullptr) break;
                v = *p;
            }
            std::reverse(found.path.begin(), found.path.end());
            result.push_back(std::move(found));
            if (result.size() == 3) return result;
        }
        // The source is singular itself and must be let through, or the search would end at once.
        const bool expands = b == source || (index == nullptr && at(field.border, b) == 0 &&
                                             !(avoid_fixed && at(context.fixed, b) != 0));
        if (!expands) continue;
        for (const std::uint32_t n : context.topology->neighbours[b]) {
            if (interior_half_edge(context, b, n) == kNone) continue;
            const double c = d + scaled_edge_length(surface, b, n);
            // Written as a negated comparison so that a NaN cost is dropped too.
            if (!(c < reach)) continue;
            auto [stored, inserted] = dist.try_emplace(n, c);
            if (!inserted) {
                if (!(c < stored)) continue;
                stored = c;
            }
            auto [pred, fresh] = prev.try_emplace(n, b);
            if (!fresh) pred = b;
            queue.push({c, n});
        }
    }
    return result;
}

// Unlike the partner search, nothing blocks the spread here: border, singular and hard-edge
// vertices all pass it on. Each reached vertex adds its defect once, the start included. Defects
// of 0.5 and 0.4 sum to 0.9, above pi/4 = 0.785, so sign +1 gives true and sign -1 gives false.
bool curvature_calls_for(const PlacementContext& context, std::uint32_t vertex, std::int32_t sign,
                         double reach) {
    const WorkSurface& surface = *context.surface;
    DistanceMap dist;
    MinQueue queue;
    dist.try_emplace(vertex, 0.0);
    queue.push({0.0, vertex});
    double total = 0.0;
    while (!queue.empty()) {
        const auto [d, b] = queue.top();
        queue.pop();
        if (d > *dist.find(b)) continue;
        total += at(context.defect, b);
        for (const std::uint32_t n : context.topology->neighbours[b]) {
            const double c = d + scaled_edge_length(surface, b, n);
            if (!(c <= reach)) continue;
            auto [stored, inserted] = dist.try_emplace(n, c);
            if (!inserted) {
                if (!(c < stored)) continue;
                stored = c;
            }
            queue.push({c, n});
        }
    }
    // NaN compares false, as wanted.
    return static_cast<double>(sign) * total >= kQuarterPi;
}

std::vector<std::uint32_t> faces_near_vertices(const VertexLists& outgoing_half_edges,
                                               std::span<const std::uint32_t> neighbour,
                                               std::span<const std::uint32_t> vertices,
                                               std::uint64_t k) {
    std::vector<std::uint32_t> list;
    FlatHashMap<std::uint64_t, std::uint8_t, U64Hash> present;
    for (const std::uint32_t v : vertices)
        for (const std::uint32_t h : outgoing_half_edges[v])
            if (present.try_emplace(h / 3, 1).second) list.push_back(h / 3);
    // k + 6 is held at the largest value instead of wrapping to a few steps.
    const std::uint64_t steps = k > std::numeric_limits<std::uint64_t>::max() - 6
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : k + 6;
    // The list is also the queue: [begin, end) is the ring found last. The loop uses indices
    // because push_back may move the storage, and it stops early once a ring adds nothing.
    std::size_t begin = 0;
    for (std::uint64_t step = 0; step < steps && begin < list.size(); ++step) {
        const std::size_t end = list.size();
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint32_t t = list[i];
            for (std::uint32_t j = 0; j < 3; ++j) {
                const std::uint32_t g = at(neighbour, 3 * static_cast<std::size_t>(t) + j);
                if (g != kNone && present.try_emplace(g, 1).second) list.push_back(g);
            }
        }
        begin = end;
    }
    return list;
}

}  // namespace quorvel
