/*
 * Follows axis-parallel lines of a map from triangle to triangle, where each triangle has its own
 * chart. A walk repeats one step: find where the line leaves the triangle, then carry the point
 * and direction code across the edge, or search the fan of corners if it leaves through a vertex.
 * Corner 3t + k also names the half-edge from corner k to corner k + 1, and all lookups in the
 * map, cut, transition and opposite tables rest on that numbering. The walker's methods are const
 * and keep no state between calls, so position and direction travel through arguments and results.
 */
#include "tmesh/surface_walker.hpp"

#include "base/numeric.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

MapPoint minus(const MapPoint& a, const MapPoint& b) { return {a[0] - b[0], a[1] - b[1]}; }
// Positive when b lies counterclockwise of a, zero when they are parallel.
double cross2(const MapPoint& a, const MapPoint& b) { return a[0] * b[1] - a[1] * b[0]; }
double dot2(const MapPoint& a, const MapPoint& b) { return a[0] * b[0] + a[1] * b[1]; }

// Wraps k, so callers can pass k + 1 or k + 2 directly: corner_of(5, 4) is 15 + 1 = 16.
std::uint64_t corner_of(std::uint64_t t, std::uint64_t k) { return 3 * t + k % 3; }

}  // namespace

MapPoint code_direction(std::uint8_t code) {
    switch (code & 3) {
        case 0: return {1.0, 0.0};
        case 1: return {0.0, 1.0};
        case 2: return {-1.0, 0.0};
        default: return {0.0, -1.0};
    }
}

SurfaceWalker new_surface_walker(const TriMesh& mesh, const Topology& topology,
                                 std::span<const MapPoint> uv, std::span<const std::uint8_t> cut,
                                 std::span<const std::uint8_t> transition) {
    const std::size_t corners = 3 * mesh.triangles.size();
    // Later code indexes these tables with the same corner number, in carry_code without a bounds
    // check on the transition, so the sizes must agree here.
    QUORVEL_CHECK(uv.size() == corners && cut.size() == corners && transition.size() == corners &&
                      topology.opposite.size() == corners,
                  "a walker's map has one entry per corner of its mesh");
    std::vector<std::uint32_t> vertex_corner(mesh.positions.size(), kNone);
    // Later corners overwrite earlier ones, which leaves the last corner naming each vertex.
    for (std::size_t c = 0; c < corners; ++c)
        at(vertex_corner, mesh.triangles[c / 3][c % 3]) = std::uint32_t(c);
    return SurfaceWalker{std::move(vertex_corner), mesh, topology, uv, cut, transition};
}

std::uint8_t SurfaceWalker::carry_code(std::uint64_t h, std::uint8_t code) const {
    if (at(cut, h) == 0) return code;
    // The difference is taken as an int and may be negative; the mask wraps it into 0..3, so code
    // 0 with transition 1 gives -1 & 3 = 3.
    return std::uint8_t((code - transition[h]) & 3);
}

// Solves p - a = b1 * e1 + b2 * e2 by Cramer's rule. For corners (0,0), (2,0), (0,2) and p = (1,
// 0.5), det is 4, b1 = 2 / 4 = 0.5 and b2 = 1 / 4 = 0.25, which leaves 0.25 for the first corner.
std::array<double, 3> SurfaceWalker::map_barycentric(std::uint64_t t, const MapPoint& p) const {
    const MapPoint& a = at(uv, 3 * t);
    const MapPoint e1 = minus(at(uv, 3 * t + 1), a);
    const MapPoint e2 = minus(at(uv, 3 * t + 2), a);
    const double det = cross2(e1, e2);
    if (std::abs(det) < 1e-300) return {1.0, 0.0, 0.0};
    const MapPoint r = minus(p, a);
    const double b1 = (r[0] * e2[1] - r[1] * e2[0]) / det;
    const double b2 = (e1[0] * r[1] - e1[1] * r[0]) / det;
    return {1.0 - b1 - b2, b1, b2};
}

// In a triangle of nearly zero map area this gives the position of corner 0, whatever p is.
Vec3 SurfaceWalker::surface_point(std::uint64_t t, const MapPoint& p) const {
    const std::array<double, 3> b = map_barycentric(t, p);
    const Tri& tri = at(mesh.triangles, t);
    Vec3 out = Vec3::Zero();
    for (int k = 0; k < 3; ++k) out += b[k] * at(mesh.positions, tri[k]);
    return out;
}

// Tests the direction against the two edges at the corner: the first edge belongs to this
// triangle, the second to the neighbour across it. With edges (1,0) and (0,1), code 0 enters here,
// while code 1 runs along the second edge and is left to the neighbour.
bool SurfaceWalker::enters_triangle(std::uint64_t t, std::uint64_t k, std::uint8_t code) const {
    const MapPoint d = code_direction(code);
    const MapPoint& corner = at(uv, corner_of(t, k));
    const MapPoint e = minus(at(uv, corner_of(t, k + 1)), corner);
    const double cross1 = cross2(e, d);
    if (cross1 < 0.0) return false;
    // Parallel to the first edge but pointing backwards, so the ray runs away from the triangle.
    if (cross1 == 0.0 && dot2(e, d) < 0.0) return false;
    const std::uint64_t p = corner_of(t, k + 2);
    const std::uint32_t o = at(topology.opposite, p);
    if (o != kNone) {
        // Ask the neighbour in its own chart, so both triangles agree on a
        // direction along the shared edge.
        const MapPoint d2 = code_direction(carry_code(p, code));
        const std::uint64_t t2 = o / 3, k2 = o % 3;
        const MapPoint e2 = minus(at(uv, corner_of(t2, k2 + 1)), at(uv, corner_of(t2, k2)));
        // This is the same edge as the neighbour's first one. Accepting only a strictly negative
        // value complements the neighbour's own first test, so the two cannot both claim the
        // direction.
        return cross2(e2, d2) < 0.0;
    }
    // At a border no neighbour can take the second edge, so a ray exactly along it counts as
    // entering here.
    const MapPoint b = minus(at(uv, corner_of(t, k + 2)), corner);
    const double s = b[1] * d[0] - b[0] * d[1];
    return s > 0.0 || (s == 0.0 && dot2(b, d) > 0.0);
}

// The line varies along axis a and is fixed on axis o. For corners (0,0), (2,0), (0,2), p = (0.5,
// 0.5) and code 0, edge 0 is parallel, edge 1 is hit at (1.5, 0.5) with distance 1, and edge 2 at
// (0, 0.5) with distance -0.5, so edge 1 is the exit.
ExitResult SurfaceWalker::exit_triangle(std::uint64_t t, const MapPoint& p,
                                        std::uint8_t code) const {
    const int a = code & 1, o = 1 - a;
    const double sign = (code & 3) < 2 ? 1.0 : -1.0;
    ExitResult best;
    bool found = false;
    for (std::uint64_t i = 0; i < 3; ++i) {
        const MapPoint& A = at(uv, corner_of(t, i));
        const MapPoint& B = at(uv, corner_of(t, i + 1));
        const double den = B[o] - A[o];
        // A parallel edge has no single crossing; its corners are still found through the other
        // edges.
        if (den == 0.0) continue;
        const double x = (p[o] - A[o]) / den;
        // Turns 1e-6 map units into a share of the edge: 2e-6 for an edge of length 0.5. The floor
        // on the length avoids a division by zero.
        const double tol = 1e-6 / std::max(std::hypot(B[0] - A[0], B[1] - A[1]), 1e-6);
        if (x < -tol || x > 1.0 + tol) continue;
        ExitResult c;
        if (x <= tol) {
            c.kind = ExitKind::Vertex;
            c.index = i;
            // Snaps to the corner exactly, so the distance below is measured to the corner and not
            // to the raw crossing.
            c.point = A;
        } else if (x >= 1.0 - tol) {
            c.kind = ExitKind::Vertex;
            c.index = (i + 1) % 3;
            c.point = B;
        } else {
            c.kind = ExitKind::Edge;
            c.index = i;
            c.parameter = x;
            c.point = {A[0] + x * (B[0] - A[0]), A[1] + x * (B[1] - A[1])};
        }
        c.distance = (c.point[a] - p[a]) * sign;
        if (!found || c.distance > best.distance) {
            best = c;
            found = true;
        }
    }
    if (!found) return ExitResult{};
    // Snapping can put the exit slightly behind p. Without the clamp, a negative distance would
    // lengthen what walk_straight has left to go.
    best.distance = std::max(best.distance, 0.0);
    return best;
}

std::optional<CrossedEdge> SurfaceWalker::cross_edge(std::uint64_t t, std::uint64_t k,
                                                     std::uint8_t code, double x) const {
    const std::uint64_t h = corner_of(t, k);
    const std::uint32_t o = at(topology.opposite, h);
    if (o == kNone) return std::nullopt;
    const MapPoint& a = at(uv, o);
    const MapPoint& b = at(uv, next_corner(o));
    // The opposite half-edge runs the other way, so x = 0.25 here is 0.75 there. Interpolating
    // between the neighbour's own corners puts the point in its chart without applying a
    // transition to it.
    const double y = 1.0 - x;
    return CrossedEdge{{a[0] + y * (b[0] - a[0]), a[1] + y * (b[1] - a[1])}, o / 3,
                       carry_code(h, code)};
}

// Turns round the vertex by crossing the edge that ends at it. If that meets a border, it goes
// back to the start and crosses the edges that leave the vertex.
std::vector<CornerDirection> SurfaceWalker::corners_around_vertex(std::uint64_t t, std::uint64_t k,
                                                                  std::uint8_t code) const {
    // One step budget shared by both loops, so an inconsistent opposite table cannot keep them
    // running.
    const std::uint64_t cap = 3 * mesh.triangles.size();
    std::uint64_t steps = 0;
    auto step = [&] {
        QUORVEL_CHECK(++steps <= cap, "a fan round a vertex closes within 3 steps per triangle");
    };
    std::vector<CornerDirection> fan{{t, k % 3, code}};
    std::uint64_t p = corner_of(t, k + 2);
    std::uint32_t o = at(topology.opposite, p);
    std::uint8_t c = code;
    while (o != kNone) {
        step();
        c = carry_code(p, c);
        // Back at the start, whose corner is already listed with its original code; the code
        // carried round the full turn is dropped.
        if (o / 3 == t) return fan;  // a full turn round an interior vertex
        fan.push_back({o / 3, o % 3, c});
        p = corner_of(o / 3, o % 3 + 2);
        o = at(topology.opposite, p);
    }
    // The other side is reached from the start, so the carried code must be reset to the start's
    // code.
    c = code;
    p = corner_of(t, k);
    while ((o = at(topology.opposite, p)) != kNone) {
        step();
        c = carry_code(p, c);
        const std::uint64_t k2 = (o % 3 + 1) % 3;  // o ends at the vertex
        fan.push_back({o / 3, k2, c});
        p = corner_of(o / 3, k2);
    }
    return fan;
}

// If several corners of the fan are entered, the first in fan order wins. Nothing comes back if
// the direction enters none of them, as can happen at a border.
std::optional<CornerDirection> SurfaceWalker::first_entered_corner(std::uint64_t t,
                                                                   std::uint64_t k,
                                                                   std::uint8_t code) const {
    for (const CornerDirection& c : corners_around_vertex(t, k, code))
        if (enters_triangle(c.triangle, c.corner, c.code)) return c;
    return std::nullopt;
}

// Looks at no more than three corners and builds no fan, so an empty result does not rule out an
// entry elsewhere round the vertex.
std::optional<CornerDirection> SurfaceWalker::entered_triangle_at_vertex(std::uint64_t t,
                                                                         std::uint64_t k,
                                                                         std::uint8_t code) const {
    if (enters_triangle(t, k, code)) return CornerDirection{t, k % 3, code};
    const std::uint64_t p = corner_of(t, k + 2);
    if (const std::uint32_t o = at(topology.opposite, p); o != kNone) {
        const CornerDirection c{o / 3, o % 3, carry_code(p, code)};
        if (enters_triangle(c.triangle, c.corner, c.code)) return c;
    }
    const std::uint64_t q = corner_of(t, k);
    if (const std::uint32_t o = at(topology.opposite, q); o != kNone) {
        const CornerDirection c{o / 3, (o % 3 + 1) % 3, carry_code(q, code)};
        if (enters_triangle(c.triangle, c.corner, c.code)) return c;
    }
    return std::nullopt;
}

std::vector<CornerDirection> SurfaceWalker::spokes_at_vertex(std::uint32_t v) const {
    const std::uint32_t c = at(vertex_corner, v);
    QUORVEL_CHECK(c != kNone, "a vertex with spokes is named by a triangle");
    std::vector<CornerDirection> spokes;
    // Only the corners of the fan matter here: all four codes are tried in each triangle's own
    // chart, and the carried code is ignored.
    for (const CornerDirection& f : corners_around_vertex(c / 3, c % 3, 0)) {
        const MapPoint e =
            minus(at(uv, corner_of(f.triangle, f.corner + 1)), at(uv, corner_of(f.triangle, f.corner)));
        std::array<std::pair<double, std::uint8_t>, 4> entered;
        std::size_t n = 0;
        for (std::uint8_t code = 0; code < 4; ++code) {
            if (!enters_triangle(f.triangle, f.corner, code)) continue;
            const MapPoint d = code_direction(code);
            entered[n++] = {std::atan2(cross2(e, d), dot2(e, d)), code};
        }
        // Code order is not always angular order. With the first edge at 260 degrees and a wide
        // corner, code 3 lies 10 degrees from it and code 0 lies 100 degrees, so 3 must come
        // before 0.
        std::stable_sort(entered.begin(), entered.begin() + n,
                         [](const auto& x, const auto& y) { return total_order_less(x.first, y.first); });
        for (std::size_t i = 0; i < n; ++i)
            spokes.push_back({f.triangle, f.corner, entered[i].second});
    }
    return spokes;
}

// Spends the length triangle by triangle: with 2.5 to go and exits after 1.0 and 0.8, the walk
// ends 0.7 past the third entry point if that triangle is long enough. The code is passed by
// value, so the caller does not learn of turns made at seams.
std::optional<WalkEnd> SurfaceWalker::walk_straight(std::uint64_t t, MapPoint& p,
                                                    std::uint8_t code, double length) const {
    // Exits may have distance zero, so the remaining length alone would not guarantee an end.
    const std::uint64_t limit = std::max<std::uint64_t>(64, mesh.triangles.size());
    double remaining = length;
    for (std::uint64_t step = 0; step < limit; ++step) {
        const ExitResult e = exit_triangle(t, p, code);
        if (e.kind == ExitKind::None) return std::nullopt;
        // An end exactly on the exit stays in this triangle. p is not moved, so it keeps the entry
        // point.
        if (e.distance >= remaining) {
            const MapPoint d = code_direction(code);
            return WalkEnd{t, {p[0] + remaining * d[0], p[1] + remaining * d[1]}};
        }
        if (e.kind == ExitKind::Vertex) {
            const std::optional<CornerDirection> r = first_entered_corner(t, e.index, code);
            if (!r) return std::nullopt;
            t = r->triangle;
            code = r->code;
            // Restarts from the corner as the entered triangle's chart places it, since the old
            // point belongs to the previous chart.
            p = at(uv, corner_of(r->triangle, r->corner));
        } else {
            const std::optional<CrossedEdge> x = cross_edge(t, e.index, code, e.parameter);
            if (!x) return std::nullopt;
            t = x->triangle;
            code = x->code;
            p = x->point;
        }
        remaining -= e.distance;
    }
    return std::nullopt;
}

}  // namespace quorvel
