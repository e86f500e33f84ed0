/*
 * Fills the places of the flat regions in the quad mesh with one polygon per region, made of the
 * quads' border vertices and, where regions meet, new vertices. The quads' border becomes a map
 * from vertex to predecessors; following it runs against the quads' own sides, so a polygon shares
 * each walked side in the opposite direction. Junctions of all regions are placed before the first
 * polygon is built, because regions share them and the walks stop at them. A region with no placed
 * junction takes a whole border loop instead.
 */
#include "ngons/restore.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/error.hpp"

namespace quorvel {
namespace {

// The order counts: 1 -> 2 gives 4294967298 and 2 -> 1 gives 8589934593, so a side and its
// opposite stay apart.
std::uint64_t directed_key(std::uint32_t from, std::uint32_t to) {
    return (std::uint64_t{from} << 32) | to;
}

double plane_distance(const PolygonPlane& plane, const Vec3& p) {
    return std::abs((p - plane.centre).dot(plane.normal));
}

// A NaN distance compares false and so counts as outside.
bool within(const PolygonPlane& plane, const Vec3& p, double tolerance) {
    return plane_distance(plane, p) <= tolerance;
}

// Border predecessors in face and side order, each directed side once.
BorderMap border_predecessors(const PolyMesh& mesh) {
    // All sides are gathered before the border is sought, since the opposite of a side may belong
    // to a later face.
    std::unordered_set<std::uint64_t> sides;
    for (const auto& face : mesh.faces)
        for (std::size_t k = 0; k < face.size(); ++k)
            sides.insert(directed_key(face[k], face[(k + 1) % face.size()]));
    BorderMap border;
    std::unordered_set<std::uint64_t> entered;
    for (const auto& face : mesh.faces)
        for (std::size_t k = 0; k < face.size(); ++k) {
            const std::uint32_t a = face[k];
            const std::uint32_t b = face[(k + 1) % face.size()];
            // A lone quad 0, 1, 2, 3 has no opposite sides, so it gives border[1] = {0}, border[2]
            // = {1}, border[3] = {2} and border[0] = {3}.
            if (sides.contains(directed_key(b, a))) continue;
            if (entered.insert(directed_key(a, b)).second) border[b].push_back(a);
        }
    return border;
}

const std::vector<std::uint32_t>* predecessors(const BorderMap& border, std::uint32_t v) {
    const auto found = border.find(v);
    return found == border.end() ? nullptr : &found->second;
}

// The closed border chains: walks from each vertex of one predecessor that
// return to their start through vertices of one predecessor each.
std::vector<std::vector<std::uint32_t>> hole_loops(const BorderMap& border) {
    std::vector<std::vector<std::uint32_t>> holes;
    std::unordered_set<std::uint32_t> in_hole;
    for (const auto& [start, preds] : border) {
        if (preds.size() != 1 || in_hole.contains(start)) continue;
        std::vector<std::uint32_t> loop{start};
        std::uint32_t e = preds.front();
        // The size bound ends a walk that falls into a cycle which does not pass through `start`.
        while (e != start && loop.size() <= border.size()) {
            loop.push_back(e);
            const auto* next = predecessors(border, e);
            if (next == nullptr || next->size() != 1) break;
            e = next->front();
        }
        // A walk may also have stopped early, so every link is checked again, the one from the
        // last vertex back to the first included.
        bool closes = true;
        for (std::size_t k = 0; k < loop.size() && closes; ++k) {
            const auto* preds_of = predecessors(border, loop[k]);
            const std::uint32_t y = loop[(k + 1) % loop.size()];
            closes = preds_of != nullptr &&
                     std::find(preds_of->begin(), preds_of->end(), y) != preds_of->end();
        }
        if (!closes) continue;
        // Marking the whole loop keeps its other vertices from starting the same loop again.
        in_hole.insert(loop.begin(), loop.end());
        holes.push_back(std::move(loop));
    }
    return holes;
}

struct Junction {
    Vec3 position;
    bool touches_quads = false;
};

// The outline vertices where the neighbour across the outline changes.
std::map<std::uint32_t, Junction> junctions_of(const std::vector<FlatRegion>& regions) {
    std::map<std::uint32_t, Junction> junctions;
    for (const FlatRegion& region : regions) {
        const std::size_t n = region.loop.size();
        for (std::size_t k = 0; k < n; ++k) {
            // neighbours[k] belongs to the side from loop[k] to loop[k + 1]. With neighbours {7,
            // 7, kNoRegion, kNoRegion} the junctions are loop[0] and loop[2], and both touch the
            // quads.
            const std::uint64_t after = region.neighbours[k];
            const std::uint64_t before = region.neighbours[(k + n - 1) % n];
            if (after == before) continue;
            // Regions share junctions: the first one to name a vertex sets its position, while the
            // flag gathers over all of them, so one contact with the quads is enough.
            const auto [it, _] = junctions.try_emplace(region.loop[k], Junction{region.points[k]});
            it->second.touches_quads =
                it->second.touches_quads || after == kNoRegion || before == kNoRegion;
        }
    }
    return junctions;
}

// What the polygons are built from: the quad border and the places of the
// junction vertices in the result.
struct RestoreContext {
    const BorderMap& border;
    const std::vector<Vec3>& positions;
    const std::unordered_map<std::uint32_t, std::uint32_t>& placed;  // junction -> result vertex
    const std::unordered_set<std::uint32_t>& matched;                 // values of `placed`

    // The border vertices strictly between s and t walking predecessors
    // from s, trying s's predecessors in order; none when no walk reaches t
    // through unmatched vertices near the plane.
    std::optional<std::vector<std::uint32_t>> walk(std::uint32_t s, std::uint32_t t,
                                                   const PolygonPlane& plane,
                                                   double tolerance) const {
        const auto* firsts = predecessors(border, s);
        if (firsts == nullptr || firsts->empty()) return std::nullopt;
        for (std::uint32_t first : *firsts) {
            std::vector<std::uint32_t> path;
            std::uint32_t current = first;
            // Reaching t is tested before the conditions below, because t is itself a matched
            // vertex and would otherwise stop the walk. When t directly precedes s the path is
            // empty, which is a valid answer. When s and t are the same vertex the walk goes right
            // round the border.
            bool reached = current == t;
            while (!reached) {
                // Another junction ends the attempt, since the stretch beyond it belongs to a
                // different pair of corners. The size bound ends endless cycles.
                if (matched.contains(current) || !within(plane, at(positions, current), tolerance) ||
                    path.size() > border.size())
                    break;
                path.push_back(current);
                const auto* next = predecessors(border, current);
                // Branching is tried at s alone; a later vertex with several predecessors gives up
                // this attempt.
                if (next == nullptr || next->size() != 1) break;
                current = next->front();
                reached = current == t;
            }
            if (reached) return path;
        }
        return std::nullopt;
    }
};

bool has_repeat(const std::vector<std::uint32_t>& polygon) {
    std::unordered_set<std::uint32_t> seen;
    for (std::uint32_t v : polygon)
        if (!seen.insert(v).second) return true;
    return false;
}

}  // namespace

std::uint32_t nearest_border_vertex(const BorderMap& border, std::uint32_t start,
                                    std::span<const Vec3> positions, const Vec3& point) {
    std::uint32_t best = start;
    double best_distance = (at(positions, start) - point).squaredNorm();
    for (const auto& [v, _] : border) {
        if (v == start) continue;
        const double d = (at(positions, v) - point).squaredNorm();
        if (std::isnan(d)) continue;
        // A NaN distance of the start vertex gives way to the first usable one. If every distance
        // is NaN the start is returned, so the caller has to check the distance itself.
        if (std::isnan(best_distance) || d < best_distance) {
            best = v;
            best_distance = d;
        }
    }
    return best;
}

std::optional<std::size_t> find_region_hole(std::span<const std::vector<std::uint32_t>> holes,
                                            std::size_t from, const FlatRegion& region,
                                            std::span<const Vec3> positions, double tolerance) {
    const PolygonPlane& plane = region.plane;
    const std::size_t n = region.points.size();
    for (std::size_t h = from; h < holes.size(); ++h) {
        bool fits = !holes[h].empty();
        Vec3 mean = Vec3::Zero();
        for (std::uint32_t v : holes[h]) {
            fits = fits && within(plane, at(positions, v), tolerance);
            mean += positions[v];
        }
        // This also skips an empty loop, so the division below has a nonzero count.
        if (!fits) continue;
        const Vec2 m = project_into_plane(plane, mean / double(holes[h].size()));
        for (std::size_t k = 0; k < n && fits; ++k) {
            const Vec2 a = project_into_plane(plane, region.points[k]);
            const Vec2 b = project_into_plane(plane, region.points[(k + 1) % n]);
            const Vec2 edge = b - a;
            const Vec2 to_mean = m - a;
            // The cross product is positive on the left of the edge: for a = (0, 0) and b = (2,
            // 0), a mean at (1, 1) gives 2 and fits, one at (1, -1) gives -2 and does not.
            fits = edge.x() * to_mean.y() - edge.y() * to_mean.x() >= 0.0;
        }
        if (fits) return h;
    }
    return std::nullopt;
}

// `quads` is taken by value, so a refusal halfway leaves the caller's mesh as it was.
std::optional<PolyMesh> restore_flat_regions(const NgonPrepass& prepass, PolyMesh quads,
                                             const RestoreSides& rest) {
    const BorderMap border = border_predecessors(quads);
    const std::map<std::uint32_t, Junction> junctions = junctions_of(prepass.regions);
    const double snap = 10.0 * prepass.tolerance;

    // Junction vertices next to the quads snap onto the nearest border
    // vertex, each border vertex taken once; those only between regions
    // become new vertices.
    std::unordered_map<std::uint32_t, std::uint32_t> placed;
    std::unordered_set<std::uint32_t> matched;
    // The map runs in ascending vertex order, which fixes both who claims a border vertex first
    // and the numbers of the new vertices.
    for (const auto& [vertex, junction] : junctions) {
        std::uint32_t w = 0;
        if (junction.touches_quads) {
            if (border.empty()) return std::nullopt;
            w = nearest_border_vertex(border, border.begin()->first, quads.positions,
                                      junction.position);
            // The negated comparison also refuses a NaN distance. A border vertex already taken is
            // refused too, as two junctions would collapse into one.
            if (!((quads.positions[w] - junction.position).norm() <= snap) || matched.contains(w))
                return std::nullopt;
        } else {
            w = std::uint32_t(quads.positions.size());
            quads.positions.push_back(junction.position);
        }
        placed.emplace(vertex, w);
        matched.insert(w);
    }

    const std::vector<std::vector<std::uint32_t>> holes = hole_loops(border);
    std::vector<bool> hole_used(holes.size(), false);
    const RestoreContext context{border, quads.positions, placed, matched};

    // Sides are collected here first, so that a later refusal leaves the lists in `rest`
    // untouched.
    std::vector<VertexPair> hard_edges;
    std::vector<Crease> creases;
    std::set<EdgeKey> restored;
    const std::size_t first_new_face = quads.faces.size();
    for (const FlatRegion& region : prepass.regions) {
        std::vector<std::size_t> corners;
        // A corner counts once it is placed, even if the junction arose from another region's
        // outline.
        for (std::size_t k = 0; k < region.loop.size(); ++k)
            if (placed.contains(region.loop[k])) corners.push_back(k);

        std::vector<std::uint32_t> polygon;
        if (!corners.empty()) {
            for (std::size_t i = 0; i < corners.size(); ++i) {
                const std::size_t k = corners[i];
                const std::uint32_t s = placed.at(region.loop[k]);
                const std::uint32_t t = placed.at(region.loop[corners[(i + 1) % corners.size()]]);
                polygon.push_back(s);
                // The neighbour cannot change before the next placed corner, so neighbours[k]
                // holds for the whole stretch. Towards another region the side stays straight from
                // s to t, and both regions get the same edge.
                if (region.neighbours[k] != kNoRegion) continue;
                const auto path = context.walk(s, t, region.plane, prepass.tolerance);
                if (!path) return std::nullopt;
                // The path leaves out both ends: s = 10, t = 20 and path {11, 12} add 10, 11, 12,
                // and 20 follows as the start of the next stretch.
                polygon.insert(polygon.end(), path->begin(), path->end());
            }
        } else {
            // The second search starts behind the hole found; another fit makes the choice
            // ambiguous, and the region is refused.
            const auto hole =
                find_region_hole(holes, 0, region, quads.positions, prepass.tolerance);
            if (!hole || hole_used[*hole] ||
                find_region_hole(holes, *hole + 1, region, quads.positions, prepass.tolerance))
                return std::nullopt;
            hole_used[*hole] = true;
            polygon = holes[*hole];
        }

        // A repeated vertex means that the stretches touch or overlap, so the outline is not a
        // simple loop.
        if (polygon.size() < 3 || has_repeat(polygon)) return std::nullopt;
        if (!polygon_shape_ok(region.plane, quads.positions, polygon, prepass.max_turn)) {
            // A polygon that fails the shape test can still pass by subdividing without folds,
            // both with just the junctions held and with every corner held.
            std::vector<std::uint8_t> hold(polygon.size(), 0);
            for (std::size_t k = 0; k < polygon.size(); ++k) hold[k] = matched.contains(polygon[k]);
            const std::vector<std::uint8_t> all_held(polygon.size(), 1);
            if (!polygon_subdivision_ok(region.plane, quads.positions, polygon, hold) ||
                !polygon_subdivision_ok(region.plane, quads.positions, polygon, all_held))
                return std::nullopt;
        }

        // Starting at 1 with the modulo closes the loop: {4, 5, 6} gives 4-5, 5-6 and 6-4. A side
        // shared by two regions is met twice, and `restored` lets it through once.
        for (std::size_t k = 1; k <= polygon.size(); ++k) {
            const std::uint32_t a = polygon[k - 1];
            const std::uint32_t b = polygon[k % polygon.size()];
            if (!restored.insert(edge_key(a, b)).second) continue;
            creases.push_back(Crease{a, b, 1.0});
            hard_edges.emplace_back(a, b);
        }
        quads.faces.push_back(std::move(polygon));
    }

    // Polygons are tested one by one above; this catches edges that end up with too many faces
    // once all are in place.
    PolyMeshStats stats = poly_mesh_stats(quads);
    if (stats.non_manifold_edges > 0) return std::nullopt;

    // No refusal follows from here on, so the caller's lists can be changed through the references
    // in `rest`.
    rest.hard_edges.insert(rest.hard_edges.end(), hard_edges.begin(), hard_edges.end());
    rest.creases.insert(rest.creases.end(), creases.begin(), creases.end());
    normalize_creases(rest.creases);
    // Groups are appended in region order, matching the order in which the faces were appended.
    if (!rest.face_groups.empty())
        for (const FlatRegion& region : prepass.regions) rest.face_groups.push_back(region.group);
    rest.merged_faces += prepass.regions.size();
    rest.stats = std::move(stats);
    QUORVEL_CHECK(quads.faces.size() == first_new_face + prepass.regions.size(),
                  "restore_flat_regions: one face per region");
    return quads;
}

}  // namespace quorvel
