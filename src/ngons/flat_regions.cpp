/*
 * Finds flat patches of a triangle mesh that can each be replaced by one polygon, and builds the
 * mesh that remains without them. Every triangle is first assigned to a region by flooding across
 * sides that bend little, and each region is then judged for flatness, facing, group and outline.
 * Region numbers index the candidate list throughout, so rejected regions keep an empty slot.
 * Islands are dropped next, the survivors are renumbered, and triangles outside them are copied
 * with maps back to the input.
 */
#include "ngons/flat_regions.hpp"

#include <cmath>
#include <deque>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

#include "base/error.hpp"
#include "mesh/poly_mesh.hpp"

namespace quorvel {
namespace {

// The start vertex fills the upper 32 bits, so the two directions of an edge differ: (1, 2) gives
// 0x100000002 and (2, 1) gives 0x200000001.
std::uint64_t directed_key(std::uint32_t from, std::uint32_t to) {
    return (std::uint64_t{from} << 32) | to;
}

std::uint64_t undirected_key(std::uint32_t a, std::uint32_t b) {
    const EdgeKey k = edge_key(a, b);
    return directed_key(k[0], k[1]);
}

// A region as grown: its triangles in the order they were reached, the
// feature sides met in that order, and whether nothing ruled it out yet.
struct GrownRegion {
    std::vector<std::uint32_t> triangles;
    std::vector<VertexPair> boundary;
    // Cleared when a side has no twin or lies on a bad edge. Growth still goes on, so that the
    // whole patch is claimed and not seeded again in pieces.
    bool sound = true;
};

struct RegionJudge {
    const TriMesh& mesh;
    const std::vector<Vec3>& normals;
    std::optional<std::span<const std::uint32_t>> groups;
    double tolerance;
    double max_turn;

    // The region as a kept candidate, or none.
    std::optional<FlatRegion> judge(const GrownRegion& grown) const {
        if (!grown.sound) return std::nullopt;
        Vec3 area = Vec3::Zero();
        Vec3 corner_sum = Vec3::Zero();
        for (std::uint32_t t : grown.triangles) {
            const Tri& tri = at(mesh.triangles, t);
            const Vec3& p0 = at(mesh.positions, tri[0]);
            const Vec3& p1 = at(mesh.positions, tri[1]);
            const Vec3& p2 = at(mesh.positions, tri[2]);
            area += 0.5 * (p1 - p0).cross(p2 - p0);
            corner_sum += p0 + p1 + p2;
        }
        const double length = area.norm();
        // Must come before the division: triangles facing opposite ways can cancel to an area
        // vector too short to normalize.
        if (!has_unit_reciprocal(length)) return std::nullopt;
        const Vec3 normal = area / length;
        // A vertex counts once per triangle using it. A unit square cut along its diagonal sums to
        // (3, 3) over 6 corners, giving (0.5, 0.5).
        const Vec3 centre = corner_sum / (3.0 * double(grown.triangles.size()));
        const PolygonPlane plane = make_polygon_plane(normal, centre);

        // Written as a negated comparison so that a NaN distance rejects the region; the facing
        // test below does the same.
        for (std::uint32_t t : grown.triangles)
            for (std::uint32_t v : mesh.triangles[t])
                if (!(std::abs((mesh.positions[v] - centre).dot(normal)) <= tolerance))
                    return std::nullopt;
        for (std::uint32_t t : grown.triangles)
            if (!(normals[t].dot(normal) > 0.0)) return std::nullopt;

        std::uint32_t group = 0;
        if (groups) {
            group = at(*groups, grown.triangles.front());
            for (std::uint32_t t : grown.triangles)
                if (at(*groups, t) != group) return std::nullopt;
        }

        std::optional<std::vector<std::uint32_t>> loop = chain_boundary_loop(grown.boundary);
        if (!loop || !polygon_shape_ok(plane, mesh.positions, *loop, max_turn)) return std::nullopt;
        // The loop is moved out here, so the points below are read from region.loop.
        FlatRegion region{.loop = std::move(*loop), .plane = plane, .group = group};
        for (std::uint32_t v : region.loop) region.points.push_back(mesh.positions[v]);
        return region;
    }
};

}  // namespace

std::optional<NgonPrepass> find_flat_regions(const NgonOptions& options, const TriMesh& mesh,
                                             std::optional<std::span<const std::uint32_t>> groups,
                                             double feature_angle) {
    const auto n_triangles = std::uint32_t(mesh.triangles.size());
    QUORVEL_CHECK(!groups || groups->size() >= n_triangles,
                  "find_flat_regions: one face group per triangle");
    const double tolerance = box_diagonal(mesh.positions) * options.tolerance;
    const std::vector<Vec3> normals = triangle_normals(mesh, 0, n_triangles);

    // Directed side -> the (last) triangle running along it; an edge run
    // twice the same way is non-manifold or mis-oriented.
    std::unordered_map<std::uint64_t, std::uint32_t> side_triangle;
    std::unordered_set<std::uint64_t> bad_edges;
    // Room for three directed sides per triangle, the most there can be.
    side_triangle.reserve(3 * std::size_t(n_triangles));
    for (std::uint32_t t = 0; t < n_triangles; ++t) {
        const Tri& tri = mesh.triangles[t];
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = tri[k];
            const std::uint32_t b = tri[(k + 1) % 3];
            // On a repeated side try_emplace leaves the earlier triangle in place, so it is
            // replaced by hand and the edge marked bad in both directions.
            const auto [it, is_new] = side_triangle.try_emplace(directed_key(a, b), t);
            if (!is_new) {
                it->second = t;
                bad_edges.insert(undirected_key(a, b));
            }
        }
    }

    // Comparing cosines avoids an arccosine per side. For 30 degrees the limit is about 0.866, so
    // normals 40 degrees apart (0.766) make a boundary.
    const double least_cosine = std::cos(feature_angle * std::numbers::pi / 180.0);
    const double max_turn = options.max_turn * std::numbers::pi / 180.0;
    const RegionJudge judge{mesh, normals, groups, tolerance, max_turn};

    std::vector<std::uint32_t> region_of(n_triangles, kNone);
    std::vector<std::optional<FlatRegion>> candidates;
    for (std::uint32_t seed = 0; seed < n_triangles; ++seed) {
        if (region_of[seed] != kNone) continue;
        // One candidate is pushed per seed, even an empty one, so this number stays a valid index
        // into candidates.
        const auto number = std::uint32_t(candidates.size());
        GrownRegion grown;
        region_of[seed] = number;
        grown.triangles.push_back(seed);
        // The triangle list doubles as the first-in, first-out queue.
        for (std::size_t head = 0; head < grown.triangles.size(); ++head) {
            const std::uint32_t t = grown.triangles[head];
            const Tri& tri = mesh.triangles[t];
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t a = tri[k];
                const std::uint32_t b = tri[(k + 1) % 3];
                // In a consistently oriented mesh the neighbour runs along the shared edge the
                // other way, hence the swapped ends.
                const auto twin = side_triangle.find(directed_key(b, a));
                if (twin == side_triangle.end() || bad_edges.contains(undirected_key(a, b))) {
                    grown.sound = false;
                    continue;
                }
                const std::uint32_t other = twin->second;
                // The test reads the same from both triangles, so a flat side whose other triangle
                // is already claimed leads back into this region and needs nothing.
                if (least_cosine > normals[t].dot(normals[other])) {
                    grown.boundary.emplace_back(a, b);
                } else if (region_of[other] == kNone) {
                    // Claimed when queued, not when visited, so a triangle reached from two sides
                    // enters the list once.
                    region_of[other] = number;
                    grown.triangles.push_back(other);
                }
            }
        }
        candidates.push_back(judge.judge(grown));
    }

    // Islands: a region whose outline borders one single kept region (or
    // only itself) is dropped, so of two regions sharing their whole
    // outline only the later one stays.
    std::vector<std::vector<std::uint32_t>> across(candidates.size());
    for (std::size_t r = 0; r < candidates.size(); ++r) {
        if (!candidates[r]) continue;
        const std::vector<std::uint32_t>& loop = candidates[r]->loop;
        for (std::size_t k = 0; k < loop.size(); ++k) {
            const auto twin = side_triangle.find(directed_key(loop[(k + 1) % loop.size()], loop[k]));
            QUORVEL_CHECK(twin != side_triangle.end(), "find_flat_regions: outline on the border");
            across[r].push_back(region_of[twin->second]);
        }
        const std::uint32_t first = across[r].front();
        bool one_neighbour = true;
        for (std::uint32_t j : across[r]) one_neighbour = one_neighbour && j == first;
        // Drops take effect at once and later regions see them. If regions 0 and 1 share their
        // whole outline, 0 goes because 1 is present, then 1 stays because 0 is gone. The reset
        // comes last, as loop refers into this candidate.
        if (one_neighbour && candidates[first]) candidates[r].reset();
    }

    // Maps candidate numbers to positions among the kept regions: if 1 of 0, 1, 2 is dropped, 2
    // maps to 1. It is filled completely before neighbours are translated, because a neighbour may
    // have a higher number.
    std::vector<std::uint64_t> kept_index(candidates.size(), kNoRegion);
    NgonPrepass prepass{.tolerance = tolerance, .max_turn = max_turn};
    std::uint64_t n_kept = 0;
    for (std::size_t r = 0; r < candidates.size(); ++r)
        if (candidates[r]) kept_index[r] = n_kept++;
    if (n_kept == 0) return std::nullopt;
    for (std::size_t r = 0; r < candidates.size(); ++r) {
        if (!candidates[r]) continue;
        FlatRegion& region = *candidates[r];
        for (std::uint32_t j : across[r]) region.neighbours.push_back(kept_index[j]);
        prepass.regions.push_back(std::move(region));
    }

    std::vector<std::uint32_t> reduced_vertex(mesh.positions.size(), kNone);
    for (std::uint32_t t = 0; t < n_triangles; ++t) {
        if (kept_index[region_of[t]] != kNoRegion) continue;
        Tri reduced;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t v = mesh.triangles[t][k];
            reduced[k] = remap_vertex(reduced_vertex, v, mesh, prepass.mesh);
            // An index equal to the map's size means the vertex was just added; with 5 entries, 5
            // is new and 2 was seen before. This keeps vertex_map in step with the reduced
            // positions.
            if (reduced[k] == prepass.vertex_map.size()) prepass.vertex_map.push_back(v);
        }
        prepass.mesh.triangles.push_back(reduced);
        prepass.triangle_map.push_back(t);
    }
    // The reduced mesh may have no triangles, when every input triangle lies in a kept region.
    return prepass;
}

}  // namespace quorvel
