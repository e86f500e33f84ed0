// A block with a lattice of round through-bores, as a cheese-like CAD part
// gives it: `nx` x `ny` unit tiles in the xy-plane, each with a bore of
// radius `radius` along z through the block's thickness `thickness`. One
// closed part of genus nx * ny (Euler characteristic 2 - 2 nx ny), outward
// normals, built from triangles only.
//
// Each tile's top is an annulus between its bore circle (`around` points, a
// multiple of 8) and its square, meshed in `rings` rows by moving every
// circle point radially onto the square; the square's points are then the
// same for neighbouring tiles and are shared by position. The bore walls
// and the outer walls are strips of `rows` rows between the top and the
// bottom.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <vector>

#include "mesh/tri_mesh.hpp"

namespace quorvel::fixtures {

inline TriMesh bored_block(int nx, int ny, double radius = 0.3, double thickness = 0.6,
                           std::uint32_t around = 16, std::uint32_t rings = 2,
                           std::uint32_t rows = 3) {
    TriMesh m;
    // Points are shared by their position on a fine lattice.
    std::map<std::array<long long, 3>, std::uint32_t> ids;
    const auto vertex = [&](double x, double y, double z) {
        const std::array<long long, 3> key{std::llround(x * 1e7), std::llround(y * 1e7),
                                           std::llround(z * 1e7)};
        auto [it, fresh] = ids.try_emplace(key, static_cast<std::uint32_t>(m.positions.size()));
        if (fresh) m.positions.push_back(Vec3(x, y, z));
        return it->second;
    };
    // A quad (a, b, c, d), counter-clockwise seen from outside, as two triangles.
    const auto quad = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        m.triangles.push_back({a, b, c});
        m.triangles.push_back({a, c, d});
    };
    // The point of ring l (0 on the circle, `rings` on the square) at angle
    // step a of tile (i, j).
    const auto ring_point = [&](int i, int j, std::uint32_t a, std::uint32_t l) {
        const double phi = 2.0 * std::numbers::pi * a / around;
        const double c = std::cos(phi), s = std::sin(phi);
        const double out = 0.5 / std::max(std::abs(c), std::abs(s));
        const double r = radius + (out - radius) * l / rings;
        return std::array<double, 2>{i + 0.5 + r * c, j + 0.5 + r * s};
    };

    // Top (normal +z) and bottom (normal -z) of every tile.
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            for (std::uint32_t a = 0; a < around; ++a)
                for (std::uint32_t l = 0; l < rings; ++l) {
                    const std::uint32_t b = (a + 1) % around;
                    const auto p = ring_point(i, j, a, l), q = ring_point(i, j, b, l);
                    const auto r = ring_point(i, j, b, l + 1), s = ring_point(i, j, a, l + 1);
                    quad(vertex(p[0], p[1], thickness), vertex(s[0], s[1], thickness),
                         vertex(r[0], r[1], thickness), vertex(q[0], q[1], thickness));
                    quad(vertex(p[0], p[1], 0.0), vertex(q[0], q[1], 0.0),
                         vertex(r[0], r[1], 0.0), vertex(s[0], s[1], 0.0));
                }

    // A wall strip below the top edge from p to q (the top's own direction
    // along its border), facing away from the top's interior.
    const auto wall = [&](std::array<double, 2> p, std::array<double, 2> q) {
        for (std::uint32_t k = 0; k < rows; ++k) {
            const double z0 = thickness * (rows - k) / rows, z1 = thickness * (rows - k - 1) / rows;
            quad(vertex(q[0], q[1], z0), vertex(p[0], p[1], z0), vertex(p[0], p[1], z1),
                 vertex(q[0], q[1], z1));
        }
    };
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            for (std::uint32_t a = 0; a < around; ++a) {
                const std::uint32_t b = (a + 1) % around;
                // The top runs round its circle clockwise seen from above.
                wall(ring_point(i, j, b, 0), ring_point(i, j, a, 0));
                // Square sides on the block's outline run counter-clockwise.
                const auto p = ring_point(i, j, a, rings), q = ring_point(i, j, b, rings);
                const double mx = 0.5 * (p[0] + q[0]), my = 0.5 * (p[1] + q[1]);
                const bool outline = (i == 0 && mx < 1e-9) || (i == nx - 1 && mx > nx - 1e-9) ||
                                     (j == 0 && my < 1e-9) || (j == ny - 1 && my > ny - 1e-9);
                if (outline) wall(p, q);
            }
    return m;
}

}  // namespace quorvel::fixtures
