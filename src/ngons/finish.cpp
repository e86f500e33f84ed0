/*
 * Runs the coplanar merge on a finished mesh and rewrites the run's side lists to match the merged
 * numbering. The lists are first read in the old numbering to block merges, then compacted in
 * place through the merge's vertex map, where kNone marks a vertex that is gone. Creases are
 * renumbered before merged outlines are added to them, because those outlines are taken from the
 * merged mesh. The results reach the caller through the references in the sides record as well as
 * the returned mesh.
 */
#include "ngons/finish.hpp"

#include <bit>
#include <set>

#include "base/error.hpp"
#include "ngons/merge.hpp"

namespace quorvel {
namespace {

// An integer that orders f64 values as the IEEE total order does.
std::int64_t total_order_key(double x) {
    // Signed integer order already fits non-negative doubles but runs backwards for negative ones,
    // so their lower 63 bits are flipped: -2.0 becomes 0xBFFF... and -1.0 becomes 0xC00F..., which
    // is larger. NaN also gets a fixed place, so comparisons always have an answer.
    const auto bits = std::bit_cast<std::int64_t>(x);
    return bits < 0 ? bits ^ std::int64_t{0x7fffffffffffffff} : bits;
}

// Needs at least one position, as the first is read unconditionally. The strict comparison below
// leaves ties with the lowest index.
std::uint32_t nearest_vertex(std::span<const Vec3> positions, const Vec3& point) {
    std::uint32_t best = 0;
    std::int64_t best_key = total_order_key((positions[0] - point).squaredNorm());
    for (std::uint32_t v = 1; v < positions.size(); ++v) {
        const std::int64_t key = total_order_key((positions[v] - point).squaredNorm());
        if (key < best_key) {
            best = v;
            best_key = key;
        }
    }
    return best;
}

std::uint32_t mapped(std::span<const std::uint32_t> vertex_map, std::uint32_t v) {
    QUORVEL_CHECK(v < vertex_map.size(), "a side list names a vertex of the mesh");
    return vertex_map[v];
}

// Renumbers the pairs in place, dropping those with an end that is gone;
// `keep(i, j)` is told that entry i moves to j, for lists kept alongside.
template <class Moved>
void renumber_pairs(std::vector<VertexPair>& pairs, std::span<const std::uint32_t> vertex_map,
                    Moved&& moved) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // Both ends are read before the write below, which may hit this same entry. Since out
        // never passes i, no unread pair is overwritten: if the middle of three pairs is dropped,
        // entry 2 moves to 1.
        const std::uint32_t a = mapped(vertex_map, pairs[i].first);
        const std::uint32_t b = mapped(vertex_map, pairs[i].second);
        if (a == kNone || b == kNone) continue;
        pairs[out] = {a, b};
        moved(i, out);
        ++out;
    }
    pairs.resize(out);
}

void renumber_pairs(std::vector<VertexPair>& pairs, std::span<const std::uint32_t> vertex_map) {
    renumber_pairs(pairs, vertex_map, [](std::size_t, std::size_t) {});
}

void renumber_creases(std::vector<Crease>& creases, std::span<const std::uint32_t> vertex_map) {
    std::size_t out = 0;
    for (const Crease& crease : creases) {
        const std::uint32_t a = mapped(vertex_map, crease.a);
        const std::uint32_t b = mapped(vertex_map, crease.b);
        if (a == kNone || b == kNone) continue;
        creases[out++] = Crease{a, b, crease.weight};
    }
    creases.resize(out);
}

// Every side of a merged polygon that has a face on its other side becomes a
// crease of weight 1: existing creases are raised, missing ones appended in
// increasing edge order.
void crease_merged_borders(const MergeResult& result, std::vector<Crease>& creases) {
    const EdgeUseMap counts = edge_use_counts(result.mesh);
    std::set<EdgeKey> borders;
    for (std::size_t f = 0; f < result.mesh.faces.size(); ++f) {
        if (result.merged[f] != 1) continue;
        const std::vector<std::uint32_t>& face = result.mesh.faces[f];
        for (std::size_t k = 0; k < face.size(); ++k) {
            const EdgeKey e = edge_key(face[k], face[(k + 1) % face.size()]);
            const auto count = counts.find(e);
            QUORVEL_CHECK(count != counts.end(), "every side of a merged face is an edge");
            // A count of 1 is an open border and more than 2 is non-manifold; neither gets a
            // crease.
            if (count->second == 2) borders.insert(e);
        }
    }
    for (Crease& crease : creases) {
        // Erasing doubles as the lookup, so what remains in the set afterwards is what has no
        // crease yet.
        if (borders.erase(edge_key(crease.a, crease.b)) > 0) crease.weight = 1.0;
    }
    for (const EdgeKey& e : borders) creases.push_back(Crease{e[0], e[1], 1.0});
}

}  // namespace

PolyMesh finish_ngons(PolyMesh mesh, const NgonSides& sides) {
    // Copied before any renumbering, because the merge expects the numbering of the mesh it is
    // given.
    std::vector<VertexPair> blocked = sides.hard_edges;
    blocked.insert(blocked.end(), sides.guide_edges.begin(), sides.guide_edges.end());
    blocked.insert(blocked.end(), sides.sharp_curve_edges.begin(), sides.sharp_curve_edges.end());
    blocked.insert(blocked.end(), sides.curve_edges.begin(), sides.curve_edges.end());
    MergeResult result =
        merge_coplanar_faces(NgonOptions{}, mesh, sides.creases, blocked, sides.face_groups);
    const std::span<const std::uint32_t> vertex_map = result.vertex_map;

    sides.kept_poles.clear();
    for (std::uint32_t i = 0; i < sides.pole_points.size(); ++i) {
        // The search uses the unmerged mesh because vertex_map is indexed by old vertices. With no
        // positions every pole is kept, which also spares nearest_vertex an empty list.
        if (mesh.positions.empty() ||
            vertex_map[nearest_vertex(mesh.positions, sides.pole_points[i])] != kNone)
            sides.kept_poles.push_back(i);
    }

    renumber_pairs(sides.hard_edges, vertex_map);
    renumber_pairs(sides.guide_edges, vertex_map);
    renumber_pairs(sides.sharp_curve_edges, vertex_map);
    // Checked while both lists still have their old length, since the callback below indexes the
    // numbers by old position.
    QUORVEL_CHECK(sides.curve_numbers.size() == sides.curve_edges.size(),
                  "every curve edge has its curve");
    renumber_pairs(sides.curve_edges, vertex_map, [&](std::size_t from, std::size_t to) {
        sides.curve_numbers[to] = sides.curve_numbers[from];
    });
    sides.curve_numbers.resize(sides.curve_edges.size());
    renumber_creases(sides.creases, vertex_map);
    crease_merged_borders(result, sides.creases);
    // Renumbering keeps each pair's orientation, so the crease order is lost.
    normalize_creases(sides.creases);

    if (!sides.face_groups.empty()) {
        std::vector<std::uint32_t> groups;
        groups.reserve(result.face_source.size());
        // Built in a separate list so that no old group is overwritten before it is read.
        for (const std::uint32_t source : result.face_source) {
            QUORVEL_CHECK(source < sides.face_groups.size(), "a merged face has a group");
            groups.push_back(sides.face_groups[source]);
        }
        sides.face_groups = std::move(groups);
    }
    for (const std::uint8_t flag : result.merged) sides.merged_faces += flag == 1 ? 1 : 0;
    // Must come before the mesh is moved out on return.
    sides.stats = poly_mesh_stats(result.mesh);
    return std::move(result.mesh);
}

}  // namespace quorvel
