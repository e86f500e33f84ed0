// Small meshes built in code for tests: one per way a mesh can be hard.
// All closed ones are consistently oriented with outward normals.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel::fixtures {

// Unit cube [0, 1]^3 of 12 triangles, two per face.
inline TriMesh cube() {
    TriMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                   {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    m.triangles = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                   {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    return m;
}

// The cube without its top face (z = 1): 10 triangles, a border of 4 edges.
inline TriMesh open_cube() {
    TriMesh m = cube();
    m.triangles.erase(m.triangles.begin() + 2, m.triangles.begin() + 4);
    return m;
}

// The cube's quads as a result would give them, and results a check of a
// result must refuse: the top left out, a second cube beside the first, and
// the top's corner 4 pushed across the top's diagonal (one dented quad, the
// surface still whole).
inline PolyMesh cube_quads() {
    return {cube().positions,
            {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}}};
}

inline PolyMesh open_box_quads() {
    PolyMesh m = cube_quads();
    m.faces.pop_back();
    return m;
}

inline PolyMesh two_cubes_quads() {
    PolyMesh m = cube_quads();
    const PolyMesh one = cube_quads();
    for (const Vec3& p : one.positions) m.positions.push_back(p + Vec3(3.0, 0.0, 0.0));
    for (std::vector<std::uint32_t> face : one.faces) {
        for (std::uint32_t& v : face) v += 8;
        m.faces.push_back(face);
    }
    return m;
}

inline PolyMesh dented_cube_quads() {
    PolyMesh m = cube_quads();
    const std::vector<Vec3>& p = m.positions;
    const Vec3 centre = 0.25 * (p[4] + p[5] + p[6] + p[7]);
    m.positions.push_back(centre + 0.6 * (centre - p[4]));
    m.faces[1] = {8, 5, 6, 7};
    m.faces[2] = {0, 1, 5, 8};
    m.faces[5] = {3, 0, 8, 7};
    return m;
}

inline TriMesh tetrahedron() {
    return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
            {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}};
}

// Every triangle with its own three vertices: all borders unwelded.
inline TriMesh triangle_soup(const TriMesh& mesh) {
    TriMesh soup;
    for (const Tri& t : mesh.triangles) {
        const auto base = static_cast<std::uint32_t>(soup.positions.size());
        for (const std::uint32_t v : t) soup.positions.push_back(mesh.positions[v]);
        soup.triangles.push_back({base, base + 1, base + 2});
    }
    return soup;
}

// n x n unit squares in the plane z = 0, two triangles each.
inline TriMesh plane(std::uint32_t n) {
    TriMesh m;
    for (std::uint32_t j = 0; j <= n; ++j)
        for (std::uint32_t i = 0; i <= n; ++i) m.positions.push_back(Vec3(i, j, 0));
    for (std::uint32_t j = 0; j < n; ++j)
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
            m.triangles.push_back({a, b, c});
            m.triangles.push_back({a, c, d});
        }
    return m;
}

// A Moebius band round the unit circle, 0.4 wide, of `segments` by `rows`
// quads (two triangles each): one-sided, so no orientation agrees on every
// edge. Each segment's triangles agree with the segment before; the last
// segment closes onto the first with the band turned over.
inline TriMesh moebius_band(std::uint32_t segments, std::uint32_t rows = 1) {
    TriMesh m;
    const double pi = 3.14159265358979323846;
    for (std::uint32_t i = 0; i < segments; ++i) {
        const double a = 2.0 * pi * i / segments, half = 0.5 * a;
        const Vec3 centre(std::cos(a), std::sin(a), 0.0);
        const Vec3 across(std::cos(half) * std::cos(a), std::cos(half) * std::sin(a), std::sin(half));
        for (std::uint32_t j = 0; j <= rows; ++j)  // vertex i * (rows + 1) + j
            m.positions.push_back(centre + (0.2 - 0.4 * j / rows) * across);
    }
    const auto vertex = [&](std::uint32_t i, std::uint32_t j) {
        // Half a turn on, the band's top is the first segment's bottom.
        return i == segments ? rows - j : i * (rows + 1) + j;
    };
    for (std::uint32_t i = 0; i < segments; ++i)
        for (std::uint32_t j = 0; j < rows; ++j) {
            const std::uint32_t t = vertex(i, j), b = vertex(i, j + 1);
            const std::uint32_t t1 = vertex(i + 1, j), b1 = vertex(i + 1, j + 1);
            m.triangles.push_back({t, b, b1});
            m.triangles.push_back({t, b1, t1});
        }
    return m;
}

// nx x ny unit quads in the plane z = 0 (ny = nx when left out), wound
// counter-clockwise about +z; vertex (i, j) is number j * (nx + 1) + i
// (grid_vertex(n, i, j) for a square grid), face i + nx * j is the cell (i, j).
inline PolyMesh quad_grid(std::uint32_t nx, std::uint32_t ny) {
    PolyMesh m;
    for (std::uint32_t j = 0; j <= ny; ++j)
        for (std::uint32_t i = 0; i <= nx; ++i) m.positions.push_back(Vec3(i, j, 0));
    for (std::uint32_t j = 0; j < ny; ++j)
        for (std::uint32_t i = 0; i < nx; ++i) {
            const std::uint32_t a = j * (nx + 1) + i;
            m.faces.push_back({a, a + 1, a + nx + 2, a + nx + 1});
        }
    return m;
}

inline PolyMesh quad_grid(std::uint32_t n) { return quad_grid(n, n); }

inline std::uint32_t grid_vertex(std::uint32_t n, std::uint32_t i, std::uint32_t j) {
    return j * (n + 1) + i;
}

// The connected parts of a graph given as neighbour lists (for example the
// loops of a mesh border).
inline std::uint64_t connected_parts(const std::map<std::uint32_t, std::vector<std::uint32_t>>& next) {
    std::uint64_t parts = 0;
    std::set<std::uint32_t> seen;
    for (const auto& [start, _] : next) {
        if (seen.contains(start)) continue;
        ++parts;
        std::vector<std::uint32_t> stack{start};
        while (!stack.empty()) {
            const std::uint32_t v = stack.back();
            stack.pop_back();
            if (!seen.insert(v).second) continue;
            for (const std::uint32_t w : next.at(v)) stack.push_back(w);
        }
    }
    return parts;
}

}  // namespace quorvel::fixtures
