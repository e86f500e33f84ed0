// Solids and strips with known sizes, built in code as quad meshes (and
// split into triangles where a test needs a TriMesh): grid-divided boxes,
// tubes with or without caps, and profiles extruded along y. Closed shapes
// are consistently oriented with outward normals.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <vector>

#include "base/random.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel::fixtures {

// The surface of the box [lo, hi], each side cut into a grid of quads:
// `divisions` cells along x, y and z. Grid points are shared between sides.
inline PolyMesh box_quads(const Vec3& lo, const Vec3& hi, std::array<int, 3> divisions) {
    PolyMesh m;
    std::map<std::array<int, 3>, std::uint32_t> ids;
    const auto vertex = [&](std::array<int, 3> g) {
        auto [it, fresh] = ids.try_emplace(g, static_cast<std::uint32_t>(m.positions.size()));
        if (fresh) {
            Vec3 p;
            for (int k = 0; k < 3; ++k)
                p[k] = lo[k] + (hi[k] - lo[k]) * double(g[k]) / double(divisions[k]);
            m.positions.push_back(p);
        }
        return it->second;
    };
    for (int axis = 0; axis < 3; ++axis) {
        // u x v points along +axis.
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < divisions[u]; ++i)
                for (int j = 0; j < divisions[v]; ++j) {
                    std::array<std::uint32_t, 4> q;
                    const int di[4] = {0, 1, 1, 0}, dj[4] = {0, 0, 1, 1};
                    for (int c = 0; c < 4; ++c) {
                        std::array<int, 3> g;
                        g[axis] = side * divisions[axis];
                        g[u] = i + di[c];
                        g[v] = j + dj[c];
                        q[c] = vertex(g);
                    }
                    if (side == 0) m.faces.push_back({q[0], q[3], q[2], q[1]});
                    else m.faces.push_back({q[0], q[1], q[2], q[3]});
                }
    }
    return m;
}

// A tube of the given radius along z from z0 to z1: `around` vertices on each
// of `along` + 1 rings, quads between rings, and with `capped` a fan of
// triangles round a centre vertex closing each end.
inline PolyMesh tube_quads(double radius, double z0, double z1, std::uint32_t around,
                           std::uint32_t along, bool capped) {
    PolyMesh m;
    for (std::uint32_t j = 0; j <= along; ++j)
        for (std::uint32_t i = 0; i < around; ++i) {
            const double phi = 2.0 * std::numbers::pi * i / around;
            m.positions.push_back(
                {radius * std::cos(phi), radius * std::sin(phi), z0 + (z1 - z0) * j / along});
        }
    const auto id = [&](std::uint32_t i, std::uint32_t j) { return j * around + i % around; };
    for (std::uint32_t j = 0; j < along; ++j)
        for (std::uint32_t i = 0; i < around; ++i)
            m.faces.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
    if (capped) {
        const auto bottom = static_cast<std::uint32_t>(m.positions.size());
        m.positions.push_back({0, 0, z0});
        m.positions.push_back({0, 0, z1});
        for (std::uint32_t i = 0; i < around; ++i) {
            m.faces.push_back({bottom, id(i + 1, 0), id(i, 0)});
            m.faces.push_back({bottom + 1, id(i, along), id(i + 1, along)});
        }
    }
    return m;
}

// A polyline in the xz-plane swept along y from y0 to y1 in `steps` rows of
// quads; each quad's normal is the polyline's direction crossed with +y.
inline PolyMesh extruded_profile(const std::vector<std::array<double, 2>>& xz, double y0,
                                 double y1, std::uint32_t steps) {
    PolyMesh m;
    const auto n = static_cast<std::uint32_t>(xz.size());
    for (std::uint32_t j = 0; j <= steps; ++j)
        for (const auto& p : xz) m.positions.push_back({p[0], y0 + (y1 - y0) * j / steps, p[1]});
    for (std::uint32_t j = 0; j < steps; ++j)
        for (std::uint32_t i = 0; i + 1 < n; ++i)
            m.faces.push_back({j * n + i, j * n + i + 1, (j + 1) * n + i + 1, (j + 1) * n + i});
    return m;
}

// Every position p moved to (p.z, p.x, p.y): a shape along z lies along x
// afterwards, with its orientation kept (a cyclic turn of the axes).
inline void turn_axes(PolyMesh& m) {
    for (Vec3& p : m.positions) p = Vec3(p.z(), p.x(), p.y());
}

// A blade: a tube along z of length 3 whose cross-section is an airfoil of
// chord 1 with half-thickness `thickness`, rounded at both noses and bent
// by `camber`, open at both ends; `around` x `along` grid points, two
// triangles per cell. Thin enough, its two sides face each other across
// less than a target edge, and its noses fold over a few narrow rows.
inline TriMesh thin_blade(double thickness, double camber, std::uint32_t around,
                          std::uint32_t along) {
    TriMesh m;
    for (std::uint32_t i = 0; i < around; ++i) {
        const double s = 2.0 * std::numbers::pi * i / around;
        const double x = 0.5 * std::cos(s);
        const double y = thickness * std::sin(s) * (1.0 + 0.3 * std::cos(s)) +
                         camber * (1.0 - 4.0 * x * x);
        for (std::uint32_t j = 0; j < along; ++j) m.positions.push_back({x, y, 3.0 * j / (along - 1)});
    }
    for (std::uint32_t i = 0; i < around; ++i) {
        const std::uint32_t next = (i + 1) % around;
        for (std::uint32_t j = 0; j + 1 < along; ++j) {
            const std::uint32_t a = i * along + j, b = next * along + j;
            m.triangles.push_back({a, b, b + 1});
            m.triangles.push_back({a, b + 1, a + 1});
        }
    }
    return m;
}

// A lumpy unit sphere as a scan gives it: `around` x `rows` grid points
// jittered along the surface by a third of a cell and along the normal by
// `noise`, closed by a pole vertex at each end. Outward normals.
inline TriMesh noisy_sphere(std::uint32_t around, std::uint32_t rows, double noise,
                            std::uint64_t seed) {
    SplitMix64 rng{seed};
    const auto jitter = [&](double scale) { return scale * (2.0 * next_f64(rng) - 1.0); };
    const double pi = std::numbers::pi;
    TriMesh m;
    for (std::uint32_t i = 0; i < around; ++i) {
        for (std::uint32_t j = 0; j < rows; ++j) {
            const double theta = pi * (j + 0.5) / rows + jitter(0.3 * pi / rows);
            const double phi = 2.0 * pi * i / around + jitter(0.6 * pi / around);
            const double r = 1.0 + 0.15 * std::sin(3.0 * phi) * std::sin(2.0 * theta) + jitter(noise);
            m.positions.push_back({r * std::sin(theta) * std::cos(phi),
                                   r * std::sin(theta) * std::sin(phi), r * std::cos(theta)});
        }
    }
    const auto top = static_cast<std::uint32_t>(m.positions.size());
    m.positions.push_back({0.0, 0.0, 1.0});
    m.positions.push_back({0.0, 0.0, -1.0});
    for (std::uint32_t i = 0; i < around; ++i) {
        const std::uint32_t a = i * rows, b = ((i + 1) % around) * rows;
        for (std::uint32_t j = 0; j + 1 < rows; ++j) {
            m.triangles.push_back({a + j, b + j + 1, b + j});
            m.triangles.push_back({a + j, a + j + 1, b + j + 1});
        }
        m.triangles.push_back({top, a, b});
        m.triangles.push_back({top + 1, b + rows - 1, a + rows - 1});
    }
    return m;
}

// A closed surface of revolution about z from z = 0 to z = length: radius(z)
// on `along` - 1 inner rings of `around` vertices, and a pole at each end
// closed by a fan of triangles (radius should fall to 0 at both ends).
template <class Radius>
inline PolyMesh revolved_surface(const Radius& radius, double length, std::uint32_t around,
                                 std::uint32_t along) {
    PolyMesh m;
    for (std::uint32_t j = 1; j < along; ++j) {
        const double z = length * j / along;
        for (std::uint32_t i = 0; i < around; ++i) {
            const double phi = 2.0 * std::numbers::pi * i / around;
            m.positions.push_back({radius(z) * std::cos(phi), radius(z) * std::sin(phi), z});
        }
    }
    const auto id = [&](std::uint32_t i, std::uint32_t j) { return (j - 1) * around + i % around; };
    for (std::uint32_t j = 1; j + 1 < along; ++j)
        for (std::uint32_t i = 0; i < around; ++i)
            m.faces.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
    const auto bottom = static_cast<std::uint32_t>(m.positions.size());
    m.positions.push_back({0, 0, 0});
    m.positions.push_back({0, 0, length});
    for (std::uint32_t i = 0; i < around; ++i) {
        m.faces.push_back({bottom, id(i + 1, 1), id(i, 1)});
        m.faces.push_back({bottom + 1, id(i, along - 1), id(i + 1, along - 1)});
    }
    return m;
}

// Two unit spheres centred at z = 1 and z = 4 joined by a neck of radius
// `neck` between them: one closed part of genus 0.
inline PolyMesh dumbbell(double neck, std::uint32_t around = 48, std::uint32_t along = 250) {
    const auto radius = [neck](double z) {
        double r = 0.0;
        if (z >= 1.0 && z <= 4.0) r = neck;
        if (std::abs(z - 1.0) <= 1.0) r = std::max(r, std::sqrt(1.0 - (z - 1.0) * (z - 1.0)));
        if (std::abs(z - 4.0) <= 1.0) r = std::max(r, std::sqrt(1.0 - (z - 4.0) * (z - 4.0)));
        return r;
    };
    return revolved_surface(radius, 5.0, around, along);
}

// The closed surface of a union of unit voxels (cell (x, y, z) spans
// [x, x + 1] x [y, y + 1] x [z, z + 1]), each voxel side cut into
// `divisions` x `divisions` quads, grid points shared, outward normals.
// Cells that touch only along an edge or at a corner make it non-manifold.
inline PolyMesh voxel_surface(const std::vector<std::array<int, 3>>& cells, int divisions) {
    std::map<std::array<int, 3>, bool> filled;
    for (const auto& c : cells) filled[c] = true;
    const auto is_filled = [&](std::array<int, 3> c) { return filled.contains(c); };
    PolyMesh m;
    std::map<std::array<int, 3>, std::uint32_t> ids;
    const auto vertex = [&](std::array<int, 3> g) {
        auto [it, fresh] = ids.try_emplace(g, static_cast<std::uint32_t>(m.positions.size()));
        if (fresh) m.positions.push_back(Vec3(g[0], g[1], g[2]) / double(divisions));
        return it->second;
    };
    for (const auto& c : cells)
        for (int axis = 0; axis < 3; ++axis)
            for (int side = 0; side < 2; ++side) {
                std::array<int, 3> beyond = c;
                beyond[axis] += side == 0 ? -1 : 1;
                if (is_filled(beyond)) continue;
                const int u = (axis + 1) % 3, v = (axis + 2) % 3;
                for (int i = 0; i < divisions; ++i)
                    for (int j = 0; j < divisions; ++j) {
                        std::array<std::uint32_t, 4> q;
                        const int di[4] = {0, 1, 1, 0}, dj[4] = {0, 0, 1, 1};
                        for (int k = 0; k < 4; ++k) {
                            std::array<int, 3> g;
                            g[axis] = (c[axis] + side) * divisions;
                            g[u] = c[u] * divisions + i + di[k];
                            g[v] = c[v] * divisions + j + dj[k];
                            q[k] = vertex(g);
                        }
                        if (side == 0) m.faces.push_back({q[0], q[3], q[2], q[1]});
                        else m.faces.push_back({q[0], q[1], q[2], q[3]});
                    }
            }
    return m;
}

// A plate of 2 n + 1 x 3 x 1 voxels with n square holes through it in a
// row: a closed surface of genus n (Euler characteristic 2 - 2 n).
inline PolyMesh holed_plate(int n_holes, int divisions) {
    std::vector<std::array<int, 3>> cells;
    for (int x = 0; x < 2 * n_holes + 1; ++x)
        for (int y = 0; y < 3; ++y)
            if (!(y == 1 && x % 2 == 1)) cells.push_back({x, y, 0});
    return voxel_surface(cells, divisions);
}

// `count` triangles of side `side`, each on its own three vertices, on a
// lattice 10 sides apart; with `flat` their third corner lies on the first
// side, so that none has an area.
inline TriMesh lattice_soup(std::uint32_t count, double side, bool flat = false) {
    TriMesh soup;
    const auto row = static_cast<std::uint32_t>(std::ceil(std::sqrt(double(count))));
    for (std::uint32_t k = 0; k < count; ++k) {
        const double x = 10.0 * side * (k % row), y = 10.0 * side * (k / row);
        soup.positions.push_back(Vec3(x, y, 0));
        soup.positions.push_back(Vec3(x + side, y, 0));
        soup.positions.push_back(flat ? Vec3(x + 0.5 * side, y, 0)
                                      : Vec3(x + 0.5 * side, y + 0.866 * side, 0));
        soup.triangles.push_back({3 * k, 3 * k + 1, 3 * k + 2});
    }
    return soup;
}

// `copies` copies of one triangle, stacked on its three vertices or each on
// three vertices of its own at the same places.
inline TriMesh stacked_triangles(std::uint32_t copies, bool own_vertices) {
    TriMesh m;
    for (std::uint32_t k = 0; k < copies; ++k) {
        const auto base = static_cast<std::uint32_t>(m.positions.size());
        if (k == 0 || own_vertices)
            m.positions.insert(m.positions.end(), {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)});
        m.triangles.push_back(own_vertices ? Tri{base, base + 1, base + 2} : Tri{0, 1, 2});
    }
    return m;
}

}  // namespace quorvel::fixtures
