/*
 * Moves the vertices of a level onto a source mesh, then takes back moves that spoil a face.
 * project_level checks the indices and fills a LevelContext with the search trees, crease counts,
 * held flags, normals and scales. From that shared context each vertex is placed in parallel,
 * independently of where the others go. Repeated passes then test the faces and pull the moved
 * corners of failing ones towards their given positions. The measure comes last, because it needs
 * the final positions and statuses.
 */
#include "tools/level_projection.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/angles.hpp"
#include "base/clock.hpp"
#include "base/format.hpp"
#include "base/parallel.hpp"
#include "preprocess/input_cleaning.hpp"
#include "relax/line_targets.hpp"
#include "relax/polygon_normals.hpp"

namespace quorvel {
namespace {

using u32 = std::uint32_t;

// project_level later indexes its per-vertex arrays with these numbers without checking again, so
// this must run before anything is built.
Status validate(const PolyMesh& level, std::span<const CreaseValue> creases, const TriMesh& source,
                const CageAssignment* cage) {
    const std::size_t n = level.positions.size();
    for (const auto& face : level.faces)
        for (const u32 v : face)
            if (v >= n)
                return Error::invalid_mesh(
                    format("a face of the level names vertex {}, of {}", v, n));
    for (const CreaseValue& c : creases)
        if (c.a >= n || c.b >= n)
            return Error::invalid_mesh(
                format("a crease names vertices {} and {}, of {}", c.a, c.b, n));
    if (source.triangles.empty()) return Error::invalid_mesh("the source has no triangle");
    if (!cage) return {};
    if (cage->cage_of_face.size() != level.faces.size())
        return Error::invalid_mesh(format("{} cage faces named for the {} faces of the level",
                                          cage->cage_of_face.size(), level.faces.size()));
    for (const u32 k : cage->cage_of_face)
        if (k >= cage->cage_faces)
            return Error::invalid_mesh(
                format("a face of the level names cage face {}, of {}", k, cage->cage_faces));
    if (!cage->below.empty() && cage->below.size() != cage->cage_faces)
        return Error::invalid_mesh(format("the level below is measured over {} cage faces, not {}",
                                          cage->below.size(), cage->cage_faces));
    return {};
}

// Compares exactly, without a tolerance: a vertex that kept its given position is equal to it and
// is not listed as moved.
bool differs(const Vec3& a, const Vec3& b) { return a[0] != b[0] || a[1] != b[1] || a[2] != b[2]; }

}  // namespace

std::vector<std::uint8_t> held_vertex_flags(std::span<const std::uint8_t> border,
                                            std::span<const std::uint32_t> creases) {
    std::vector<std::uint8_t> held(border.size(), 0);
    for (std::size_t v = 0; v < border.size(); ++v) {
        // The count of creases meeting at the vertex: 1 is a crease end and 3 or more a junction,
        // both held. With 2 a crease runs through, and the vertex stays free to slide onto a
        // crease line.
        const u32 c = at(creases, v);
        held[v] = border[v] != 0 || c == 1 || c >= 3 ? 1 : 0;
    }
    return held;
}

// The scale is the length of the shortest edge at the vertex, so reaches adapt to local density. A
// vertex without neighbours gets 0 instead of infinity, which makes its reaches 0.
std::vector<double> level_vertex_scales(std::span<const Vec3> positions,
                                        const std::vector<std::vector<std::uint32_t>>& neighbours) {
    std::vector<double> scales(positions.size(), 0.0);
    for (std::size_t v = 0; v < positions.size(); ++v) {
        double shortest = std::numeric_limits<double>::infinity();
        for (const u32 w : at(neighbours, v))
            shortest = std::min(shortest, (at(positions, w) - positions[v]).norm());
        scales[v] = std::isfinite(shortest) ? shortest : 0.0;
    }
    return scales;
}

// Tries the crease line, then rays both ways along the normal, then the nearest facing point, then
// a wider search, and returns at the first success. It reads the given positions, not
// context.placed, so the order in which vertices run does not matter.
LevelPlacement place_level_vertex(const LevelContext& context, std::uint32_t vertex) {
    const Vec3& p = at(context.level->positions, vertex);
    const LevelSettings& s = *context.settings;
    if (at(context.held, vertex)) return {p, LevelStatus::Held};
    const double scale = at(context.scales, vertex);
    const double e = s.reach * scale;
    // When no crease line lies within e, the vertex goes on to the searches along its normal like
    // any other.
    if (at(context.creases, vertex) == 2 && context.has_crease_lines) {
        const NearestHit h = nearest_point_within(context.crease_lines, p, e);
        if (h.found) return {h.point, LevelStatus::OnLine};
    }
    const Vec3& n = at(context.normals, vertex);
    if (n == Vec3::Zero()) return {p, LevelStatus::NotFound};

    // With reach 0.5, far 1.5 and scale 2, e is 1, the rays run up to 3 and the last search below
    // looks up to 4 away.
    const double ray_reach = std::max(s.reach, s.far) * scale;
    const RayHit up = cast_ray_facing(context.source, p, n, n, ray_reach);
    const RayHit down = cast_ray_facing(context.source, p, -n, n, ray_reach);
    // The nearer hit wins, and a tie goes to the one along the outward normal.
    if (up.found && (!down.found || up.distance <= down.distance))
        return {p + up.distance * n, LevelStatus::Moved};
    if (down.found) return {p - down.distance * n, LevelStatus::Moved};

    const NearestHit near = nearest_point_facing_corners(context.source, p, n, e);
    if (near.found) return {near.point, LevelStatus::Moved};
    // A point found this far out gives just a direction and an amount: the vertex moves along n,
    // by at most e. With e = 1, an offset of 2.5 along n moves it by 1, and an offset of -0.3
    // moves it back by 0.3.
    const NearestHit reach = nearest_point_facing_corners(context.source, p, n, 4.0 * e);
    if (reach.found) {
        const double t = std::clamp((reach.point - p).dot(n), -e, e);
        return {p + t * n, LevelStatus::Reached};
    }
    return {p, LevelStatus::NotFound};
}

bool level_face_fails(const LevelContext& context, std::uint32_t face) {
    const std::span<const Vec3> given = context.level->positions;
    const std::span<const Vec3> placed = context.placed;
    const std::vector<u32>& corners = at(context.level->faces, face);
    const LevelSettings& s = *context.settings;

    const Vec3 a0 = polygon_area_vector(given, corners);
    const Vec3 a1 = polygon_area_vector(placed, corners);
    // The dot product equals both norms times the cosine of the angle between the area vectors, so
    // the angle is compared without dividing. With tilt 60 and areas 2 and 3, a dot product below
    // 3 fails.
    if (a1.norm() * a0.norm() * std::cos(s.tilt * kRadiansPerDegree) > a0.dot(a1)) return true;

    for (std::size_t k = 0; k < corners.size(); ++k) {
        const u32 i = corners[k], j = corners[(k + 1) % corners.size()];
        const double l0 = (given[j] - given[i]).norm();
        const double l1 = (placed[j] - placed[i]).norm();
        // With stretch 2, an edge grown from 1 to 2.5 is too long. It fails at once if hug is 0;
        // with hug 0.1 it is still accepted when its midpoint lies within 0.1 of the source.
        if (!(l1 > s.stretch * l0)) continue;
        if (!(s.hug > 0.0)) return true;
        const NearestHit h = nearest_point(context.source, 0.5 * (placed[i] + placed[j]));
        const double allowed = s.hug * l0;
        if (!h.found || h.squared_distance > allowed * allowed) return true;
    }

    // Each state is judged against its own area vector. A corner that was convex must stay so; one
    // that was already concave may end up either way.
    const std::vector<std::uint8_t> c0 = convex_corner_flags(given, corners, a0);
    const std::vector<std::uint8_t> c1 = convex_corner_flags(placed, corners, a1);
    for (std::size_t k = 0; k < c0.size(); ++k)
        if (c0[k] && !c1[k]) return true;
    return false;
}

// A failing face whose corners all kept their places yields an empty list, so it cannot keep the
// put-back passes going.
std::vector<std::uint32_t> moved_face_corners(const LevelContext& context, std::uint32_t face) {
    std::vector<u32> moved;
    for (const u32 v : at(context.level->faces, face))
        if (differs(at(context.placed, v), context.level->positions[v])) moved.push_back(v);
    return moved;
}

Result<LevelResult> project_level(const PolyMesh& level, std::span<const CreaseValue> creases,
                                  const TriMesh& source, const LevelSettings& settings,
                                  const CageAssignment* cage) {
    if (Status ok = validate(level, creases, source, cage); !ok) return std::move(ok).error();
    const Stopwatch clock;
    const std::size_t n = level.positions.size();

    LevelContext context;
    context.level = &level;
    context.settings = &settings;
    context.source =
        build_bvh(triangle_corners(source, 0, static_cast<u32>(source.triangles.size())));

    std::vector<std::vector<u32>> neighbours(n);
    std::vector<std::uint8_t> border(n, 0);
    for (const auto& [edge, uses] : edge_use_counts(level)) {  // ascending (a, b)
        const auto [a, b] = edge;
        neighbours[a].push_back(b);
        neighbours[b].push_back(a);
        // One use means an open border, three or more mean faces branching at the edge; both ends
        // are marked either way, and so held.
        if (uses != 2) border[a] = border[b] = 1;
    }
    context.creases.assign(n, 0);
    for (const CreaseValue& c : creases) {
        // Written as a negated comparison so that a NaN value is skipped along with zero and
        // negative ones.
        if (c.a == c.b || !(c.value > 0.0)) continue;
        ++context.creases[c.a];
        ++context.creases[c.b];
    }
    context.held = held_vertex_flags(border, context.creases);

    // The hard-edge analysis can fail and serves just vertices with exactly two creases, so it is
    // left out when there are none.
    if (std::find(context.creases.begin(), context.creases.end(), 2u) != context.creases.end()) {
        Result<HardEdgeAnalysis> analysis = prepare_hard_edge_analysis(source);
        if (!analysis) return std::move(analysis).error();
        const FoundHardEdges sharp =
            select_hard_edges(*analysis, HardEdgeRule{.crease_angle = settings.crease_angle});
        if (!sharp.kept.empty()) {
            context.crease_lines = build_bvh(line_segment_items(sharp.kept, source.positions));
            context.has_crease_lines = true;
        }
    }

    context.normals = poly_vertex_normals(level);
    context.scales = level_vertex_scales(level.positions, neighbours);

    const std::vector<LevelPlacement> placements = parallel_map(
        n, [&](std::size_t v) { return place_level_vertex(context, static_cast<u32>(v)); });
    LevelResult result;
    context.placed.resize(n);
    result.status.resize(n);
    for (std::size_t v = 0; v < n; ++v) {
        context.placed[v] = placements[v].position;
        result.status[v] = placements[v].status;
    }

    // All faces are tested against the same positions before any vertex moves, which keeps the
    // result independent of face order. A vertex in failing faces pass after pass keeps 1/2, then
    // 1/4 of its move, and on the last pass goes back entirely.
    for (int pass = 1; pass <= kLevelPutBackPasses; ++pass) {
        const auto per_face = parallel_map(level.faces.size(), [&](std::size_t f) {
            const u32 face = static_cast<u32>(f);
            return level_face_fails(context, face) ? moved_face_corners(context, face)
                                                   : std::vector<u32>();
        });
        std::vector<u32> back;
        for (const auto& corners : per_face)
            back.insert(back.end(), corners.begin(), corners.end());
        std::sort(back.begin(), back.end());
        // A vertex shared by several failing faces must be listed once, or its move would be
        // halved once per face in a single pass.
        back.erase(std::unique(back.begin(), back.end()), back.end());
        if (back.empty()) break;
        const double share = pass < kLevelPutBackPasses ? 0.5 : 0.0;
        for (const u32 v : back) {
            const Vec3& g = level.positions[v];
            context.placed[v] = g + (context.placed[v] - g) * share;
            result.status[v] = LevelStatus::PutBack;
        }
    }
    result.seconds = clock.elapsed().total_seconds();

    // Copies the positions, since context.placed is moved into the result after the measure.
    PolyMesh placed_level{context.placed, level.faces};
    measure_and_advise(source, placed_level, settings, cage, result);
    result.positions = std::move(context.placed);
    return result;
}

}  // namespace quorvel
