/*
 * Doubles the kept half of a mesh across the mirror plane and carries pair, curve and crease lists
 * over to the doubled mesh. Welding first settles which vertices are their own image, then appends
 * the other images, then the reversed faces, and last gathers the edges of the finished mesh. The
 * list functions need that finished weld: they go from inner to kept to image indices through its
 * maps and test each result against its edges. One template does this for the three lists, with a
 * small rule type for each entry kind.
 */
#include "driver/symmetry_weld.hpp"

#include <utility>

#include "driver/symmetry_cut.hpp"

namespace quorvel {
namespace {

using u32 = std::uint32_t;

// The mapping rule shared by the three side lists: an entry whose ends are
// kept becomes its kept edge and then its image, each only when it is an
// edge of the welded mesh not yet given out.
template <class Entry, class Make>
std::vector<Entry> mirror_entries(const MirrorWeld& weld, std::span<const Entry> entries,
                                  const Make& make) {
    std::vector<Entry> out;
    EdgeSet given(2 * entries.size());
    const auto give = [&](const Entry& entry, u32 m, u32 n) {
        const EdgeKey key = edge_key(m, n);
        if (weld.edges.find(key) == nullptr) return;
        // A seam edge maps to itself, so its image has the same key and stops here; so does a
        // repeated entry, and the first one keeps its curve or weight.
        if (!given.try_emplace(key, 1).second) return;
        out.push_back(make(entry, m, n));
    };
    const auto image = [&](u32 v) { return at(weld.mirror_map, v); };
    for (const Entry& entry : entries) {
        const auto [a, b] = make.ends(entry);
        const u32 m = at(weld.vertex_map, a), n = at(weld.vertex_map, b);
        if (m == kNone || n == kNone) continue;
        // The key ignores direction, but the halves run from m through the mid to n, so an entry
        // keeps its own direction.
        if (const u32* mid = weld.split_mids.find(edge_key(m, n))) {
            give(entry, m, *mid);
            give(entry, *mid, n);
            give(entry, image(m), image(*mid));
            give(entry, image(*mid), image(n));
            continue;
        }
        give(entry, m, n);
        give(entry, image(m), image(n));
    }
    return out;
}

struct PairRule {
    std::pair<u32, u32> ends(const VertexPair& p) const { return p; }
    VertexPair operator()(const VertexPair&, u32 m, u32 n) const { return {m, n}; }
};

struct CurveEdgeRule {
    std::pair<u32, u32> ends(const CurveEdge& e) const { return {e.a, e.b}; }
    CurveEdge operator()(const CurveEdge& e, u32 m, u32 n) const { return {m, n, e.curve}; }
};

struct CreaseRule {
    std::pair<u32, u32> ends(const Crease& c) const { return {c.a, c.b}; }
    Crease operator()(const Crease& c, u32 m, u32 n) const { return {m, n, c.weight}; }
};

}  // namespace

MirrorWeld weld_mirror_halves(MirrorHalf half, SymmetryAxis axis, double snap) {
    const int k = mirror_axis(axis);
    MirrorWeld weld;
    // Found while the half still has its faces and positions, which are moved out below.
    const std::vector<char> seam =
        seam_vertices(half.mesh, edge_use_counts(half.mesh), k, snap);
    weld.vertex_map = std::move(half.vertex_map);
    weld.moves = std::move(half.moves);
    weld.mesh.positions = std::move(half.mesh.positions);
    // Taken before images are appended, so the loop visits kept vertices only.
    const std::size_t nv = weld.mesh.positions.size();
    for (const PlaneEdgeSplit& split : half.splits)
        weld.split_mids.try_emplace(edge_key(split.a, split.b), split.mid);
    weld.mirror_map.resize(nv);
    // With four kept vertices and 1 and 2 on the seam, mirror_map becomes 4, 1, 2, 5 and the mesh
    // has six positions.
    for (std::size_t v = 0; v < nv; ++v) {
        if (seam[v]) {
            // Exactly zero, so that one vertex can serve both halves.
            weld.mesh.positions[v][k] = 0.0;
            weld.mirror_map[v] = static_cast<u32>(v);
            continue;
        }
        QUORVEL_CHECK(weld.mesh.positions.size() < kNone, "welded vertex ids fit in u32");
        weld.mirror_map[v] = static_cast<u32>(weld.mesh.positions.size());
        weld.mesh.positions.push_back(mirror_image(weld.mesh.positions[v], k));
    }

    const std::size_t nf = half.mesh.faces.size();
    weld.mesh.faces = std::move(half.mesh.faces);
    weld.mesh.faces.reserve(2 * nf);
    for (std::size_t f = 0; f < nf; ++f) {
        const auto& face = weld.mesh.faces[f];
        // Mirroring flips the winding, so the corners are reversed: with the map 4, 1, 2, 5, face
        // 0, 1, 2 gives 2, 1, 4, and the halves run along edge 1-2 in opposite directions.
        std::vector<u32> image(face.rbegin(), face.rend());
        for (u32& v : image) v = weld.mirror_map[v];
        weld.mesh.faces.push_back(std::move(image));
    }
    weld.face_map = half.face_sources;
    weld.face_map.insert(weld.face_map.end(), half.face_sources.begin(), half.face_sources.end());

    // Runs after the image faces are in, since list entries whose edge is absent here are dropped.
    for (const auto& face : weld.mesh.faces)
        for (std::size_t c = 0; c < face.size(); ++c)
            weld.edges.try_emplace(edge_key(face[c], face[(c + 1) % face.size()]), 1);
    return weld;
}

MirrorWeld mirror_and_weld(const PolyMesh& inner, SymmetryAxis axis, double snap,
                           const PlaneEdgeLift& lift) {
    return weld_mirror_halves(keep_mirror_half(inner, axis, snap, lift), axis, snap);
}

std::vector<VertexPair> mirror_edge_pairs(const MirrorWeld& weld,
                                          std::span<const VertexPair> pairs) {
    return mirror_entries(weld, pairs, PairRule{});
}

std::vector<CurveEdge> mirror_curve_edges(const MirrorWeld& weld,
                                          std::span<const CurveEdge> edges) {
    return mirror_entries(weld, edges, CurveEdgeRule{});
}

std::vector<Crease> mirror_creases(const MirrorWeld& weld, std::span<const Crease> creases) {
    return mirror_entries(weld, creases, CreaseRule{});
}

}  // namespace quorvel
