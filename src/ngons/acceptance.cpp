/*
 * Decides whether a polygon made by merging may stand as one face, once for a proposal and once
 * for all finished merged faces. Both paths try the cheap shape test first and build one hold flag
 * per corner only when it fails, then hand the flags to the smoothing test. The proposal path
 * derives its flags from the mesh as given, filtered by two edge sets, while the final path reads
 * adjacencies that need no filter. Nothing is kept between calls.
 */
#include "ngons/acceptance.hpp"

#include <algorithm>

#include "base/error.hpp"

namespace quorvel {
namespace {

std::span<const std::uint32_t> neighbours_of(std::span<const std::vector<std::uint32_t>> map,
                                             std::uint32_t v) {
    // The map may be shorter than the vertex count, so a vertex past its end gets an empty list
    // instead of a read out of range.
    if (v >= map.size()) return {};
    return map[v];
}

// A neighbour of v other than the polygon's own sides at v, and not along an
// edge that is gone or going.
bool has_live_neighbour(std::span<const std::vector<std::uint32_t>> map, std::uint32_t v,
                        std::uint32_t prev, std::uint32_t next, const EdgeKeyMap& dissolved,
                        const EdgeKeyMap& interior) {
    for (const std::uint32_t w : neighbours_of(map, v)) {
        if (w == prev || w == next) continue;
        const EdgeKey key = edge_key(v, w);
        if (contains(dissolved, key) || contains(interior, key)) continue;
        return true;
    }
    return false;
}

// No edge sets are consulted here, so the lists must already describe the faces as they stand. A
// corner has at least its own two sides, which makes an empty list a fault rather than an answer
// of no.
bool has_other_neighbour(const VertexAdjacency& adjacency, std::uint32_t v, std::uint32_t prev,
                         std::uint32_t next) {
    QUORVEL_CHECK(v < adjacency.size() && !adjacency[v].empty(),
                  "every corner of a merged face is in the final adjacencies");
    for (const std::uint32_t w : adjacency[v])
        if (w != prev && w != next) return true;
    return false;
}

}  // namespace

std::vector<std::uint8_t> merge_corner_flags(const AcceptanceContext& context,
                                             std::span<const std::uint32_t> corners,
                                             const EdgeKeyMap& dissolved,
                                             const EdgeKeyMap& interior) {
    const std::size_t n = corners.size();
    std::vector<std::uint8_t> flags(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t v = corners[i];
        // Adding n before subtracting keeps the unsigned index from wrapping: with n = 4 and i = 0
        // this gives 3.
        const std::uint32_t prev = corners[(i + n - 1) % n];
        const std::uint32_t next = corners[(i + 1) % n];
        // The feature test goes first because one live feature edge settles the flag. Otherwise a
        // corner with some ordinary live edge stays 0, and one with no other live edge gets 1.
        if (has_live_neighbour(context.feature, v, prev, next, dissolved, interior))
            flags[i] = 1;
        else if (!has_live_neighbour(context.all_edges, v, prev, next, dissolved, interior))
            flags[i] = 1;
    }
    return flags;
}

bool accept_merged_polygon(const AcceptanceContext& context, const PolygonPlane& plane,
                           std::span<const std::uint32_t> corners, const EdgeKeyMap& dissolved,
                           const EdgeKeyMap& interior) {
    if (polygon_shape_ok(plane, context.positions, corners, context.max_turn)) return true;
    const std::vector<std::uint8_t> flags =
        merge_corner_flags(context, corners, dissolved, interior);
    if (!polygon_subdivision_ok(plane, context.positions, corners, flags)) return false;
    // With every corner held already, the second run would ask the same.
    if (std::all_of(flags.begin(), flags.end(), [](std::uint8_t f) { return f == 1; }))
        return true;
    // The flags only approximate later merging: has the polygon pass with all corners held too.
    const std::vector<std::uint8_t> all_held(corners.size(), 1);
    return polygon_subdivision_ok(plane, context.positions, corners, all_held);
}

std::set<std::uint32_t> check_merged_faces(
    std::span<const std::vector<std::uint32_t>> faces, std::span<const std::uint8_t> alive,
    std::span<const std::uint8_t> merged, std::span<const std::uint32_t> components,
    std::span<const std::optional<PolygonPlane>> planes, const VertexAdjacency& feature_or_merged,
    const VertexAdjacency& final_adjacency, std::span<const Vec3> positions, double max_turn) {
    std::set<std::uint32_t> failing;
    std::vector<std::uint8_t> flags;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        if (!alive[f] || merged[f] != 1) continue;
        const std::uint32_t component = components[f];
        // Must precede the dereference below, since a component's plane is optional.
        QUORVEL_CHECK(component < planes.size() && planes[component],
                      "a merged face's component has a plane");
        const PolygonPlane& plane = *planes[component];
        const std::vector<std::uint32_t>& corners = faces[f];
        if (polygon_shape_ok(plane, positions, corners, max_turn)) continue;
        const std::size_t n = corners.size();
        flags.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t v = corners[i];
            const std::uint32_t prev = corners[(i + n - 1) % n];
            const std::uint32_t next = corners[(i + 1) % n];
            const bool pinned = has_other_neighbour(feature_or_merged, v, prev, next);
            const bool alone = !has_other_neighbour(final_adjacency, v, prev, next);
            flags[i] = (pinned || alone) ? 1 : 0;
        }
        // Several failing faces of one component leave a single entry, and the loop goes on to
        // collect the other components.
        if (!polygon_subdivision_ok(plane, positions, corners, flags)) failing.insert(component);
    }
    return failing;
}

}  // namespace quorvel
