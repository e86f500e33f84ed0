#include "ngons/polygon.hpp"

#include <cmath>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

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

std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) {
    const EdgeKey k = edge_key(a, b);
    return (std::uint64_t{k[0]} << 32) | k[1];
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

// The working mesh of the smoothing test: 2D points, faces, the sharp sides
// and the held vertices.
struct PlaneMesh {
    std::vector<Vec2> points;
    std::vector<std::vector<std::uint32_t>> faces;
    std::unordered_set<std::uint64_t> sharp;
    std::vector<EdgeKey> sharp_list;  // the same sides, in the order they were made
    std::vector<std::uint8_t> held;
};

double shoelace(const std::vector<Vec2>& points, const std::vector<std::uint32_t>& face) {
    double twice = 0.0;
    for (std::size_t k = 0; k < face.size(); ++k) {
        const Vec2& a = points[face[k]];
        const Vec2& b = points[face[(k + 1) % face.size()]];
        twice += a.x() * b.y() - a.y() * b.x();
    }
    return 0.5 * twice;
}

// One Catmull-Clark step with sharp sides and held corners; false when a new
// face has no more than `least` area at its new or its limit positions.
bool subdivide_step(PlaneMesh& mesh, double least) {
    const std::size_t n_vertices = mesh.points.size();
    const std::size_t n_faces = mesh.faces.size();

    std::vector<Vec2> face_points(n_faces, Vec2::Zero());
    for (std::size_t f = 0; f < n_faces; ++f) {
        for (std::uint32_t c : mesh.faces[f]) face_points[f] += mesh.points[c];
        face_points[f] /= double(mesh.faces[f].size());
    }

    std::unordered_map<std::uint64_t, std::uint32_t> edge_number;
    std::vector<EdgeKey> edge_ends;
    std::vector<std::vector<std::uint32_t>> edge_faces;
    std::vector<std::vector<std::uint32_t>> vertex_edges(n_vertices);
    std::vector<std::vector<std::uint32_t>> vertex_faces(n_vertices);
    for (std::size_t f = 0; f < n_faces; ++f) {
        const auto& face = mesh.faces[f];
        for (std::size_t k = 0; k < face.size(); ++k) {
            const std::uint32_t a = face[k];
            const std::uint32_t b = face[(k + 1) % face.size()];
            const auto [it, is_new] =
                edge_number.try_emplace(pair_key(a, b), std::uint32_t(edge_ends.size()));
            if (is_new) {
                edge_ends.push_back({a, b});
                edge_faces.emplace_back();
                vertex_edges[a].push_back(it->second);
                vertex_edges[b].push_back(it->second);
            }
            edge_faces[it->second].push_back(std::uint32_t(f));
            vertex_faces[a].push_back(std::uint32_t(f));
        }
    }
    const auto is_sharp = [&](std::uint32_t e) {
        return mesh.sharp.contains(pair_key(edge_ends[e][0], edge_ends[e][1]));
    };
    const auto other_end = [&](std::uint32_t e, std::uint32_t v) {
        return edge_ends[e][0] == v ? edge_ends[e][1] : edge_ends[e][0];
    };

    std::vector<Vec2> points;
    points.reserve(n_vertices + n_faces + edge_ends.size());
    for (std::uint32_t v = 0; v < n_vertices; ++v) {
        const Vec2& p = mesh.points[v];
        std::vector<std::uint32_t> sharp_ends;
        for (std::uint32_t e : vertex_edges[v])
            if (is_sharp(e)) sharp_ends.push_back(other_end(e, v));
        if (mesh.held[v] == 1 || sharp_ends.size() > 2) {
            points.push_back(p);
        } else if (sharp_ends.size() == 2) {
            points.push_back((mesh.points[sharp_ends[0]] + 6.0 * p + mesh.points[sharp_ends[1]]) /
                             8.0);
        } else {
            const double e = double(vertex_edges[v].size());
            Vec2 mids = Vec2::Zero();
            for (std::uint32_t edge : vertex_edges[v])
                mids += 0.5 * (mesh.points[edge_ends[edge][0]] + mesh.points[edge_ends[edge][1]]);
            mids /= e;
            Vec2 faces = Vec2::Zero();
            for (std::uint32_t f : vertex_faces[v]) faces += face_points[f];
            faces /= double(vertex_faces[v].size());
            points.push_back(((e - 3.0) * p + 2.0 * mids + faces) / e);
        }
    }
    points.insert(points.end(), face_points.begin(), face_points.end());
    for (std::uint32_t e = 0; e < edge_ends.size(); ++e) {
        const Vec2 mid = 0.5 * (mesh.points[edge_ends[e][0]] + mesh.points[edge_ends[e][1]]);
        if (edge_faces[e].size() != 2 || is_sharp(e)) {
            points.push_back(mid);
        } else {
            points.push_back(0.5 * mid +
                             0.25 * (face_points[edge_faces[e][0]] + face_points[edge_faces[e][1]]));
        }
    }

    const auto edge_point = [&](std::uint32_t a, std::uint32_t b) {
        return std::uint32_t(n_vertices + n_faces + edge_number.at(pair_key(a, b)));
    };
    std::vector<std::vector<std::uint32_t>> faces;
    faces.reserve(4 * n_faces);
    for (std::size_t f = 0; f < n_faces; ++f) {
        const auto& face = mesh.faces[f];
        const std::size_t m = face.size();
        const auto centre = std::uint32_t(n_vertices + f);
        for (std::size_t i = 0; i < m; ++i) {
            const std::uint32_t corner = face[i];
            const std::uint32_t next = face[(i + 1) % m];
            const std::uint32_t prev = face[(i + m - 1) % m];
            faces.push_back({corner, edge_point(corner, next), centre, edge_point(prev, corner)});
        }
    }

    PlaneMesh next;
    for (const EdgeKey& side : mesh.sharp_list) {
        const auto found = edge_number.find(pair_key(side[0], side[1]));
        QUORVEL_CHECK(found != edge_number.end(), "polygon_subdivision_ok: a sharp side is no edge");
        const auto mid = std::uint32_t(n_vertices + n_faces + found->second);
        for (std::uint32_t end : side) {
            next.sharp.insert(pair_key(end, mid));
            next.sharp_list.push_back(edge_key(end, mid));
        }
    }
    next.held = std::move(mesh.held);
    next.held.resize(points.size(), 0);
    next.points = std::move(points);
    next.faces = std::move(faces);

    // Limit positions: every face is a quad now.
    const std::size_t count = next.points.size();
    std::vector<std::uint32_t> around(count, 0);
    std::vector<Vec2> beside(count, Vec2::Zero());
    std::vector<Vec2> opposite(count, Vec2::Zero());
    for (const auto& face : next.faces) {
        for (std::size_t i = 0; i < 4; ++i) {
            const std::uint32_t v = face[i];
            ++around[v];
            beside[v] += 0.5 * (next.points[face[(i + 1) % 4]] + next.points[face[(i + 3) % 4]]);
            opposite[v] += next.points[face[(i + 2) % 4]];
        }
    }
    std::vector<std::vector<std::uint32_t>> sharp_ends(count);
    for (const EdgeKey& side : next.sharp_list) {
        sharp_ends[side[0]].push_back(side[1]);
        sharp_ends[side[1]].push_back(side[0]);
    }
    std::vector<Vec2> limit(next.points);
    for (std::uint32_t v = 0; v < count; ++v) {
        if (next.held[v] == 1) continue;
        const Vec2& p = next.points[v];
        if (sharp_ends[v].empty()) {
            const double f = double(around[v]);
            limit[v] = (4.0 * beside[v] + f * f * p + opposite[v]) / (f * (f + 5.0));
        } else if (sharp_ends[v].size() == 2) {
            limit[v] = (4.0 * p + next.points[sharp_ends[v][0]] + next.points[sharp_ends[v][1]]) /
                       6.0;
        }
    }
    for (const auto& face : next.faces)
        if (!(shoelace(next.points, face) > least) || !(shoelace(limit, face) > least))
            return false;
    mesh = std::move(next);
    return true;
}

}  // namespace

bool polygon_subdivision_ok(const PolygonPlane& plane, std::span<const Vec3> positions,
                            std::span<const std::uint32_t> corners,
                            std::span<const std::uint8_t> hold_flags) {
    QUORVEL_CHECK(hold_flags.size() == corners.size(),
                  "polygon_subdivision_ok: one hold flag per corner");
    PlaneMesh mesh;
    mesh.points = project_corners(plane, positions, corners);
    const auto n = std::uint32_t(corners.size());
    std::vector<std::uint32_t> face(n);
    for (std::uint32_t k = 0; k < n; ++k) face[k] = k;
    mesh.faces.push_back(face);
    mesh.held.assign(hold_flags.begin(), hold_flags.end());
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t next = (k + 1) % n;
        if (mesh.sharp.insert(pair_key(k, next)).second) mesh.sharp_list.push_back(edge_key(k, next));
    }

    const double area = shoelace(mesh.points, face);
    if (!(area > 0.0)) return false;
    const double least = 1e-12 * area;
    for (int step = 0; step < 3; ++step)
        if (!subdivide_step(mesh, least)) return false;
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
