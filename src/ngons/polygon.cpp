#include "ngons/polygon.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <unordered_map>
#include <utility>

#include "base/error.hpp"
#include "mesh/poly_mesh.hpp"

namespace quorvel {
namespace {

double cross2(const Vec2& a, const Vec2& b) { return a.x() * b.y() - a.y() * b.x(); }

std::vector<Vec2> project_corners(const PolygonPlane& plane, std::span<const Vec3> positions,
                                  std::span<const std::uint32_t> corners) {
    std::vector<Vec2> points;
    points.reserve(corners.size());
    for (std::uint32_t c : corners) points.push_back(project_into_plane(plane, at(positions, c)));
    return points;
}

}  // namespace

PolygonPlane make_polygon_plane(const Vec3& normal, const Vec3& centre) {
    const double s = std::copysign(1.0, normal.z());
    const double a = -1.0 / (s + normal.z());
    const double b = a * normal.x() * normal.y();
    const Vec3 u(b, s + a * normal.y() * normal.y(), -normal.y());
    return PolygonPlane{.u = u, .v = normal.cross(u), .centre = centre, .normal = normal};
}

Vec2 project_into_plane(const PolygonPlane& plane, const Vec3& point) {
    const Vec3 d = point - plane.centre;
    return Vec2(d.dot(plane.u), d.dot(plane.v));
}

bool polygon_shape_ok(const PolygonPlane& plane, std::span<const Vec3> positions,
                      std::span<const std::uint32_t> corners, double max_turn) {
    const std::vector<Vec2> points = project_corners(plane, positions, corners);
    const std::size_t n = points.size();
    if (n == 0) return false;
    Vec2 mean = Vec2::Zero();
    for (const Vec2& p : points) mean += p;
    mean /= double(n);

    std::vector<double> sectors(n);
    double total_turn = 0.0;
    double backward = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const Vec2& p = points[k];
        const Vec2& q = points[(k + 1) % n];
        const Vec2& r = points[(k + 2) % n];
        const Vec2 in = q - p;
        const Vec2 out = r - q;
        const double turn = std::atan2(cross2(in, out), in.dot(out));
        if (-max_turn > turn) return false;
        sectors[k] = cross2(p - mean, q - mean);
        total_turn += turn;
        if (turn < 0.0) backward -= turn;
    }
    if (backward > 2.0 * max_turn) return false;
    if (!(std::abs(total_turn - 2.0 * std::numbers::pi) < 0.5)) return false;

    double sector_sum = 0.0;
    for (double a : sectors) sector_sum += a;
    const double least = 0.05 * sector_sum / double(n);
    for (double a : sectors)
        if (!(a > least)) return false;
    return true;
}

namespace {

constexpr std::uint32_t kNoEdge = 0xffffffffu;

// The working mesh of the smoothing test: 2D points, faces as offsets into
// one corner array, the sharp sides in the order they were made, and the
// held vertices.
struct PlaneMesh {
    std::vector<Vec2> points;
    std::vector<std::uint32_t> face_start{0};  // face f: corners[face_start[f] .. face_start[f + 1])
    std::vector<std::uint32_t> corners;
    std::vector<EdgeKey> sharp;
    std::vector<std::uint8_t> held;

    std::size_t face_count() const { return face_start.size() - 1; }
};

// The edge table of one step in flat arrays: each vertex chains its edges in
// the order they were made (a lookup walks the shorter of the two chains,
// and the chains are short except at the first step's face point).
struct EdgeTable {
    std::vector<std::uint32_t> end_a, end_b;     // ends as first met
    std::vector<std::uint32_t> next_at_a, next_at_b;
    std::vector<std::uint32_t> face_count, face0, face1;
    std::vector<std::uint8_t> sharp;
    std::vector<std::uint32_t> first, last, degree;  // per vertex

    void reset(std::size_t vertices) {
        for (auto* list : {&end_a, &end_b, &next_at_a, &next_at_b, &face_count, &face0, &face1})
            list->clear();
        sharp.clear();
        first.assign(vertices, kNoEdge);
        last.assign(vertices, kNoEdge);
        degree.assign(vertices, 0);
    }

    std::uint32_t next(std::uint32_t e, std::uint32_t v) const {
        return end_a[e] == v ? next_at_a[e] : next_at_b[e];
    }
    std::uint32_t other(std::uint32_t e, std::uint32_t v) const {
        return end_a[e] == v ? end_b[e] : end_a[e];
    }

    std::uint32_t find(std::uint32_t a, std::uint32_t b) const {
        if (degree[b] < degree[a]) std::swap(a, b);
        for (std::uint32_t e = first[a]; e != kNoEdge; e = next(e, a))
            if (other(e, a) == b) return e;
        return kNoEdge;
    }

    void append_at(std::uint32_t v, std::uint32_t e) {
        if (last[v] == kNoEdge) {
            first[v] = e;
        } else {
            const std::uint32_t tail = last[v];
            (end_a[tail] == v ? next_at_a[tail] : next_at_b[tail]) = e;
        }
        last[v] = e;
        ++degree[v];
    }

    std::uint32_t add(std::uint32_t a, std::uint32_t b) {
        const auto e = std::uint32_t(end_a.size());
        end_a.push_back(a);
        end_b.push_back(b);
        next_at_a.push_back(kNoEdge);
        next_at_b.push_back(kNoEdge);
        face_count.push_back(0);
        face0.push_back(0);
        face1.push_back(0);
        append_at(a, e);
        append_at(b, e);
        return e;
    }
};

// Buffers of the steps. Merging asks this test about polygons of similar
// size many thousands of times, so each thread keeps one set and only its
// first calls allocate; nothing read from them outlives a call.
struct Scratch {
    PlaneMesh mesh, next;
    EdgeTable edges;
    std::vector<Vec2> face_points, face_sums, limit, beside, opposite;
    std::vector<std::uint32_t> face_uses, side_edge, sharp_edge, around, sharp_count, sharp_ends;
};

template <class Points>
double shoelace(const Points& points, const std::uint32_t* face, std::size_t size) {
    double twice = 0.0;
    for (std::size_t k = 0; k < size; ++k) {
        const Vec2& a = points[face[k]];
        const Vec2& b = points[face[(k + 1) % size]];
        twice += a.x() * b.y() - a.y() * b.x();
    }
    return 0.5 * twice;
}

// Records w as a sharp neighbour of v; only the first two are ever read.
void add_sharp_end(std::vector<std::uint32_t>& count, std::vector<std::uint32_t>& ends,
                   std::uint32_t v, std::uint32_t w) {
    if (count[v] < 2) ends[2 * v + count[v]] = w;
    ++count[v];
}

// One Catmull-Clark step with sharp sides and held corners; false when a new
// face has no more than `least` area at its new or its limit positions. The
// sums run in the same order as the step's rules state them (edges of a
// vertex in the order they were made, faces in order), so the answer does
// not depend on how the tables are stored.
bool subdivide_step(PlaneMesh& mesh, PlaneMesh& next, Scratch& s, double least) {
    const std::size_t n_vertices = mesh.points.size();
    const std::size_t n_faces = mesh.face_count();
    const auto corners_of = [&](std::size_t f) { return mesh.corners.data() + mesh.face_start[f]; };
    const auto size_of = [&](std::size_t f) { return mesh.face_start[f + 1] - mesh.face_start[f]; };

    s.face_points.assign(n_faces, Vec2::Zero());
    for (std::size_t f = 0; f < n_faces; ++f) {
        const std::uint32_t* face = corners_of(f);
        for (std::size_t k = 0; k < size_of(f); ++k) s.face_points[f] += mesh.points[face[k]];
        s.face_points[f] /= double(size_of(f));
    }

    EdgeTable& edges = s.edges;
    edges.reset(n_vertices);
    s.face_sums.assign(n_vertices, Vec2::Zero());
    s.face_uses.assign(n_vertices, 0);
    s.side_edge.resize(mesh.corners.size());
    for (std::size_t f = 0; f < n_faces; ++f) {
        const std::uint32_t* face = corners_of(f);
        const std::size_t m = size_of(f);
        for (std::size_t k = 0; k < m; ++k) {
            const std::uint32_t a = face[k];
            const std::uint32_t b = face[(k + 1) % m];
            std::uint32_t e = edges.find(a, b);
            if (e == kNoEdge) e = edges.add(a, b);
            const std::uint32_t uses = edges.face_count[e]++;
            if (uses == 0) edges.face0[e] = std::uint32_t(f);
            if (uses == 1) edges.face1[e] = std::uint32_t(f);
            s.side_edge[mesh.face_start[f] + k] = e;
            s.face_sums[a] += s.face_points[f];
            ++s.face_uses[a];
        }
    }
    const std::size_t n_edges = edges.end_a.size();
    edges.sharp.assign(n_edges, 0);
    std::vector<std::uint32_t>& sharp_edge = s.sharp_edge;
    sharp_edge.clear();
    for (const EdgeKey& side : mesh.sharp) {
        const std::uint32_t e = edges.find(side[0], side[1]);
        QUORVEL_CHECK(e != kNoEdge, "polygon_subdivision_ok: a sharp side is no edge");
        edges.sharp[e] = 1;
        sharp_edge.push_back(e);
    }

    std::vector<Vec2>& points = next.points;
    points.clear();
    points.reserve(n_vertices + n_faces + n_edges);
    for (std::uint32_t v = 0; v < n_vertices; ++v) {
        const Vec2& p = mesh.points[v];
        std::uint32_t sharp_count = 0;
        std::uint32_t sharp_ends[2] = {0, 0};
        for (std::uint32_t e = edges.first[v]; e != kNoEdge; e = edges.next(e, v)) {
            if (!edges.sharp[e]) continue;
            if (sharp_count < 2) sharp_ends[sharp_count] = edges.other(e, v);
            ++sharp_count;
        }
        if (mesh.held[v] == 1 || sharp_count > 2) {
            points.push_back(p);
        } else if (sharp_count == 2) {
            points.push_back((mesh.points[sharp_ends[0]] + 6.0 * p + mesh.points[sharp_ends[1]]) /
                             8.0);
        } else {
            const double e = double(edges.degree[v]);
            Vec2 mids = Vec2::Zero();
            for (std::uint32_t edge = edges.first[v]; edge != kNoEdge; edge = edges.next(edge, v))
                mids += 0.5 * (mesh.points[edges.end_a[edge]] + mesh.points[edges.end_b[edge]]);
            mids /= e;
            const Vec2 faces = s.face_sums[v] / double(s.face_uses[v]);
            points.push_back(((e - 3.0) * p + 2.0 * mids + faces) / e);
        }
    }
    points.insert(points.end(), s.face_points.begin(), s.face_points.end());
    for (std::uint32_t e = 0; e < n_edges; ++e) {
        const Vec2 mid = 0.5 * (mesh.points[edges.end_a[e]] + mesh.points[edges.end_b[e]]);
        if (edges.face_count[e] != 2 || edges.sharp[e]) {
            points.push_back(mid);
        } else {
            points.push_back(0.5 * mid +
                             0.25 * (s.face_points[edges.face0[e]] + s.face_points[edges.face1[e]]));
        }
    }

    const auto edge_base = std::uint32_t(n_vertices + n_faces);
    next.corners.clear();
    next.corners.reserve(4 * mesh.corners.size());
    next.face_start.assign(1, 0);
    for (std::size_t f = 0; f < n_faces; ++f) {
        const std::uint32_t* face = corners_of(f);
        const std::uint32_t* side = s.side_edge.data() + mesh.face_start[f];
        const std::size_t m = size_of(f);
        const auto centre = std::uint32_t(n_vertices + f);
        for (std::size_t i = 0; i < m; ++i) {
            next.corners.insert(next.corners.end(), {face[i], edge_base + side[i], centre,
                                                     edge_base + side[(i + m - 1) % m]});
            next.face_start.push_back(std::uint32_t(next.corners.size()));
        }
    }

    next.sharp.clear();
    for (std::size_t i = 0; i < mesh.sharp.size(); ++i) {
        const std::uint32_t mid = edge_base + sharp_edge[i];
        for (std::uint32_t end : mesh.sharp[i]) next.sharp.push_back(edge_key(end, mid));
    }
    next.held.assign(mesh.held.begin(), mesh.held.end());
    next.held.resize(points.size(), 0);

    // Faces at their new positions first: that needs no limit positions.
    const std::size_t new_faces = next.face_count();
    for (std::size_t f = 0; f < new_faces; ++f)
        if (!(shoelace(points, next.corners.data() + 4 * f, 4) > least)) return false;

    // Limit positions: every face is a quad now.
    const std::size_t count = points.size();
    s.around.assign(count, 0);
    s.beside.assign(count, Vec2::Zero());
    s.opposite.assign(count, Vec2::Zero());
    for (std::size_t f = 0; f < new_faces; ++f) {
        const std::uint32_t* face = next.corners.data() + 4 * f;
        for (std::size_t i = 0; i < 4; ++i) {
            const std::uint32_t v = face[i];
            ++s.around[v];
            s.beside[v] += 0.5 * (points[face[(i + 1) % 4]] + points[face[(i + 3) % 4]]);
            s.opposite[v] += points[face[(i + 2) % 4]];
        }
    }
    s.sharp_count.assign(count, 0);
    s.sharp_ends.resize(2 * count);
    for (const EdgeKey& side : next.sharp) {
        add_sharp_end(s.sharp_count, s.sharp_ends, side[0], side[1]);
        add_sharp_end(s.sharp_count, s.sharp_ends, side[1], side[0]);
    }
    s.limit.assign(points.begin(), points.end());
    for (std::uint32_t v = 0; v < count; ++v) {
        if (next.held[v] == 1) continue;
        const Vec2& p = points[v];
        if (s.sharp_count[v] == 0) {
            const double f = double(s.around[v]);
            s.limit[v] = (4.0 * s.beside[v] + f * f * p + s.opposite[v]) / (f * (f + 5.0));
        } else if (s.sharp_count[v] == 2) {
            s.limit[v] = (4.0 * p + points[s.sharp_ends[2 * v]] + points[s.sharp_ends[2 * v + 1]]) /
                         6.0;
        }
    }
    for (std::size_t f = 0; f < new_faces; ++f)
        if (!(shoelace(s.limit, next.corners.data() + 4 * f, 4) > least)) return false;
    return true;
}

// The first step's faces at their new positions, worked out directly from
// the polygon: its one face makes every side a sharp border edge, so a
// corner moves by its two sides' neighbours (the first corner meets side 0
// before side n - 1, the others their previous side first) and an edge
// point is its side's midpoint. The same sums as the step itself, so most
// refusals, which fold here already, skip building the first edge table.
bool first_step_unfolded(const std::vector<Vec2>& p, const std::vector<std::uint8_t>& held,
                         double least) {
    const std::size_t n = p.size();
    Vec2 centre = Vec2::Zero();
    for (const Vec2& q : p) centre += q;
    centre /= double(n);
    const auto moved = [&](std::size_t v) -> Vec2 {
        if (held[v] == 1) return p[v];
        const std::size_t a = v == 0 ? 1 : v - 1;
        const std::size_t b = v == 0 ? n - 1 : (v + 1) % n;
        return (p[a] + 6.0 * p[v] + p[b]) / 8.0;
    };
    const auto midpoint = [&](std::size_t k) -> Vec2 { return 0.5 * (p[k] + p[(k + 1) % n]); };
    std::array<Vec2, 4> quad;
    const std::uint32_t order[4] = {0, 1, 2, 3};
    for (std::size_t i = 0; i < n; ++i) {
        quad[0] = moved(i);
        quad[1] = midpoint(i);
        quad[2] = centre;
        quad[3] = midpoint((i + n - 1) % n);
        if (!(shoelace(quad, order, 4) > least)) return false;
    }
    return true;
}

}  // namespace

bool polygon_subdivision_ok(const PolygonPlane& plane, std::span<const Vec3> positions,
                            std::span<const std::uint32_t> corners,
                            std::span<const std::uint8_t> hold_flags) {
    QUORVEL_CHECK(hold_flags.size() == corners.size(),
                  "polygon_subdivision_ok: one hold flag per corner");
    // Up to this size the buffers stay with the thread (about a megabyte
    // at most); a larger polygon gets its own so that it is not kept.
    constexpr std::size_t kKeptCorners = 1024;
    thread_local Scratch kept;
    Scratch own;
    Scratch& scratch = corners.size() <= kKeptCorners ? kept : own;
    PlaneMesh& mesh = scratch.mesh;
    mesh.points.clear();
    for (std::uint32_t c : corners) mesh.points.push_back(project_into_plane(plane, at(positions, c)));
    const auto n = std::uint32_t(corners.size());
    mesh.corners.resize(n);
    for (std::uint32_t k = 0; k < n; ++k) mesh.corners[k] = k;
    mesh.face_start.assign({0, n});
    mesh.held.assign(hold_flags.begin(), hold_flags.end());

    const double area = shoelace(mesh.points, mesh.corners.data(), n);
    if (!(area > 0.0)) return false;
    // With positive area there are at least three corners, so the sides are
    // distinct edges.
    mesh.sharp.clear();
    for (std::uint32_t k = 0; k < n; ++k) mesh.sharp.push_back(edge_key(k, (k + 1) % n));
    const double least = 1e-12 * area;
    if (!first_step_unfolded(mesh.points, mesh.held, least)) return false;
    for (int step = 0; step < 3; ++step) {
        if (!subdivide_step(scratch.mesh, scratch.next, scratch, least)) return false;
        std::swap(scratch.mesh, scratch.next);
    }
    return true;
}

std::optional<std::vector<std::uint32_t>> chain_boundary_loop(std::span<const VertexPair> edges) {
    if (edges.empty()) return std::nullopt;
    std::unordered_map<std::uint32_t, std::uint32_t> next;
    next.reserve(edges.size());
    for (const auto& [from, to] : edges)
        if (!next.emplace(from, to).second) return std::nullopt;

    const std::uint32_t start = edges.front().first;
    std::vector<std::uint32_t> loop{start};
    std::uint32_t current = start;
    for (;;) {
        const auto found = next.find(current);
        if (found == next.end()) return std::nullopt;
        if (found->second == start) break;
        loop.push_back(found->second);
        if (loop.size() > edges.size()) return std::nullopt;
        current = found->second;
    }
    if (loop.size() != edges.size() || loop.size() <= 2) return std::nullopt;
    return loop;
}

}  // namespace quorvel
