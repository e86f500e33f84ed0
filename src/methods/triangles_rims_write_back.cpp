/*
 * Puts an edited triangle mesh back into a work surface by one of two routes. Without a rebuild,
 * positions and triangles are overwritten slot for slot. With one, merged vertices are dropped,
 * live triangles and the edge, curve and pole lists are renumbered through one index table, and a
 * newly built surface takes over the old curve records.
 */
#include "methods/triangles_rims_write_back.hpp"

#include <vector>

#include "mesh/edge_sets.hpp"

namespace quorvel {

void write_back_rim_mend(WorkSurface& work, const DynamicMesh& edited,
                         std::span<const std::pair<std::uint32_t, std::uint32_t>> merged_into,
                         bool rebuilt) {
    if (!rebuilt) {
        work.mesh.positions = edited.positions;
        for (std::size_t s = 0; s < work.mesh.triangles.size(); ++s)
            work.mesh.triangles[s] = edited.triangles[s];
        return;
    }
    const std::size_t n = edited.positions.size();
    std::vector<std::uint32_t> survivor(n);
    for (std::uint32_t v = 0; v < n; ++v) survivor[v] = v;
    for (const auto& [v, t] : merged_into) survivor[v] = t;
    // Merges can chain: 5 into 3, then 3 into 1, leads 5 to 1. The walk ends only if the merges
    // hold no cycle.
    const auto follow = [&](std::uint32_t v) {
        while (survivor[v] != v) v = survivor[v];
        return v;
    };
    std::vector<std::uint32_t> index(n, kNone);
    TriMesh mesh;
    for (std::uint32_t v = 0; v < n; ++v) {
        if (survivor[v] != v) continue;
        index[v] = static_cast<std::uint32_t>(mesh.positions.size());
        mesh.positions.push_back(edited.positions[v]);
    }
    for (const Tri& t : edited.triangles)
        if (is_live(t)) mesh.triangles.push_back({index[t[0]], index[t[1]], index[t[2]]});
    std::vector<VertexPair> hard;
    EdgeKeyMap seen(work.hard_edges.size());
    for (const auto& [a, b] : work.hard_edges) {
        const std::uint32_t x = index[follow(a)], y = index[follow(b)];
        // A merge can shrink a hard edge to a point or lay two on each other; the point and the
        // second copy are dropped.
        if (x == y || !seen.try_emplace(edge_key(x, y), 0).second) continue;
        hard.emplace_back(x, y);
    }
    const auto renumber = [&](std::vector<VertexPair>& pairs) {
        // These ends are not followed through merges, so each must be a survivor; a merged vertex
        // would become kNone.
        for (VertexPair& e : pairs) e = {index[e.first], index[e.second]};
    };
    renumber(work.line_edges);
    renumber(work.guide_curve_edges);
    renumber(work.locked_curve_edges);
    renumber(work.angle_edges);
    for (CurveEdge& e : work.curve_edges) {
        e.a = index[e.a];
        e.b = index[e.b];
    }
    for (SurfacePole& p : work.poles) p.vertex = index[p.vertex];
    WorkSurface mended = build_work_surface_without_curvature(std::move(mesh), std::move(hard));
    move_curve_records(work, mended);
    mended.skipped_curves = std::move(work.skipped_curves);
    work = std::move(mended);
}

}  // namespace quorvel
