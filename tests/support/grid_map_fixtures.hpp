// Grid maps built by hand for the layout tests: a planar mesh mapped by its
// own x and y, a torus grid whose map closes by translations, and a fan of
// right-angled triangles round one vertex whose charts turn by a quarter at
// every edge (a cone of n quarter turns).
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"
#include "parametrization/grid_map.hpp"

namespace quorvel::fixtures {

// An empty cut: no seam, no transition.
inline GridMap bare_map(const TriMesh& mesh) {
    GridMap map;
    const std::size_t corners = 3 * mesh.triangles.size();
    map.cut_graph.cut.assign(corners, 0);
    map.cut_graph.map_vertex.assign(corners, 0);
    map.cut_graph.rotation.assign(mesh.triangles.size(), 0);
    map.cut_graph.transition.assign(corners, 0);
    map.uv.assign(corners, MapPoint{0.0, 0.0});
    map.excluded.assign(mesh.triangles.size(), 0);
    return map;
}

// Every corner mapped to the (x, y) of its vertex, scaled.
inline GridMap planar_map(const TriMesh& mesh, double scale = 1.0) {
    GridMap map = bare_map(mesh);
    for (std::size_t c = 0; c < map.uv.size(); ++c) {
        const Vec3& p = mesh.positions[mesh.triangles[c / 3][c % 3]];
        map.uv[c] = {scale * p.x(), scale * p.y()};
    }
    return map;
}

struct MappedMesh {
    TriMesh mesh;
    GridMap map;
};

// n x m quads on a torus (n, m >= 3 keep it manifold) (tube radius 1 round a circle of radius 3), two
// triangles per quad like fixtures::plane; quad (i, j) maps to
// [i, i + 1] x [j, j + 1], so the map closes by translations alone.
inline MappedMesh torus_grid(std::uint32_t n, std::uint32_t m) {
    MappedMesh out;
    const double tau = 2.0 * std::numbers::pi;
    for (std::uint32_t j = 0; j < m; ++j)
        for (std::uint32_t i = 0; i < n; ++i) {
            const double a = tau * i / n, b = tau * j / m;
            out.mesh.positions.push_back(
                Vec3((3.0 + std::cos(b)) * std::cos(a), (3.0 + std::cos(b)) * std::sin(a), std::sin(b)));
        }
    const auto vertex = [&](std::uint32_t i, std::uint32_t j) { return (j % m) * n + i % n; };
    std::vector<MapPoint> uv;
    for (std::uint32_t j = 0; j < m; ++j)
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t a = vertex(i, j), b = vertex(i + 1, j), c = vertex(i + 1, j + 1),
                                d = vertex(i, j + 1);
            const double x = i, y = j;
            out.mesh.triangles.push_back({a, b, c});
            uv.insert(uv.end(), {{x, y}, {x + 1, y}, {x + 1, y + 1}});
            out.mesh.triangles.push_back({a, c, d});
            uv.insert(uv.end(), {{x, y}, {x + 1, y + 1}, {x, y + 1}});
        }
    out.map = bare_map(out.mesh);
    out.map.uv = std::move(uv);
    return out;
}

// n triangles (centre, rim i, rim i + 1) closing round vertex 0, each
// charted as (0, 0), (1, 0), (0, 1): a corner of a quarter turn at the
// centre, so the map angle there is n quarter turns. Every interior edge is
// a seam whose transition (1 into the next triangle, 3 back) turns one
// chart into the next.
inline MappedMesh quarter_fan(std::uint32_t n) {
    MappedMesh out;
    out.mesh.positions.push_back(Vec3(0, 0, 0.3));
    for (std::uint32_t i = 0; i < n; ++i) {
        const double a = 2.0 * std::numbers::pi * i / n;
        out.mesh.positions.push_back(Vec3(std::cos(a), std::sin(a), 0.0));
    }
    for (std::uint32_t i = 0; i < n; ++i)
        out.mesh.triangles.push_back({0, 1 + i, 1 + (i + 1) % n});
    out.map = bare_map(out.mesh);
    for (std::uint32_t t = 0; t < n; ++t) {
        out.map.uv[3 * t] = {0.0, 0.0};
        out.map.uv[3 * t + 1] = {1.0, 0.0};
        out.map.uv[3 * t + 2] = {0.0, 1.0};
        // Half-edge 2 (rim i + 1 to centre) is shared with half-edge 0 of
        // the next triangle.
        out.map.cut_graph.cut[3 * t + 2] = 1;
        out.map.cut_graph.transition[3 * t + 2] = 1;
        out.map.cut_graph.cut[3 * t] = 1;
        out.map.cut_graph.transition[3 * t] = 3;
    }
    return out;
}

}  // namespace quorvel::fixtures
