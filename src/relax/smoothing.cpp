#include "relax/smoothing.hpp"

#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/parallel.hpp"

namespace quorvel {

namespace {

// q itself when the tree has nothing to offer.
Vec3 onto(const Bvh& tree, const Vec3& q) {
    const NearestHit hit = nearest_point(tree, q);
    return hit.found ? hit.point : q;
}

}  // namespace

Vec3 smooth_vertex(std::uint32_t v, std::span<const Vec3> positions,
                   const VertexNeighbourhoods& hoods, const Bvh& surface,
                   const LineTargets* targets) {
    const Vec3& p = at(positions, v);
    const std::uint8_t mark = at(hoods.marks, v);
    if (mark == kMarkFixed) return p;
    const std::span<const std::uint32_t> row = hoods.neighbours[v];

    if (mark == kMarkFree) {
        if (row.empty()) return p;
        Vec3 sum = Vec3::Zero();
        for (const std::uint32_t u : row) sum += at(positions, u);
        const Vec3 q = 0.5 * (p + sum / double(row.size()));
        return onto(surface, q);
    }

    // On a line: only line and fixed neighbours pull, so the vertex slides
    // along its line instead of being dragged off it by the free ones.
    Vec3 sum = Vec3::Zero();
    std::size_t n_pulling = 0;
    for (const std::uint32_t u : row) {
        if (at(hoods.marks, u) == kMarkFree) continue;
        sum += at(positions, u);
        ++n_pulling;
    }
    // One such neighbour means the end of a line: it stays.
    if (n_pulling < 2) return p;
    const Vec3 q = 0.5 * (p + sum / double(n_pulling));
    return targets != nullptr ? onto(targets->segments, q) : q;
}

void smooth_on_surface(PolyMesh& mesh, const Bvh& surface, const LineTargets* targets,
                       std::uint64_t count) {
    const VertexNeighbourhoods hoods = vertex_neighbourhoods(mesh, targets);
    const std::size_t n = mesh.positions.size();
    for (std::uint64_t round = 0; round < count; ++round) {
        std::vector<Vec3> next = parallel_map(n, [&](std::size_t v) {
            return smooth_vertex(static_cast<std::uint32_t>(v), mesh.positions, hoods, surface,
                                 targets);
        });
        mesh.positions = std::move(next);
    }
    parallel_for(n, [&](std::size_t v) {
        if (hoods.marks[v] == kMarkFree) mesh.positions[v] = onto(surface, mesh.positions[v]);
    });
}

}  // namespace quorvel
