// Test helpers for the editable mesh: a consistency checker run after edits
// (incidence lists, live count, manifold and consistently oriented edges,
// one fan per vertex, hard edges on mesh edges) and small fixtures, each a
// way a mesh can be hard for local edits.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "preprocess/dynamic_mesh.hpp"

namespace quorvel::test::dynamic_fixtures {

// `hard_on_edges`: every hard pair must be an edge of a live triangle (true
// for meshes whose hard pairs were mesh edges when built).
inline ::testing::AssertionResult is_consistent(const DynamicMesh& m, bool hard_on_edges = true) {
    auto fail = [](const std::string& what) { return ::testing::AssertionFailure() << what; };
    const std::size_t n = m.positions.size();
    if (m.vertex_triangles.size() != n || m.corner_flags.size() != n)
        return fail("per-vertex lists differ in length");
    std::uint64_t live = 0;
    std::map<EdgeKey, std::vector<std::pair<std::uint32_t, std::uint32_t>>> sides;
    std::set<std::array<std::uint32_t, 3>> seen;
    for (std::uint32_t s = 0; s < m.triangles.size(); ++s) {
        const Tri& tri = m.triangles[s];
        if (!is_live(tri)) continue;
        ++live;
        for (const std::uint32_t c : tri)
            if (c >= n) return fail("slot " + std::to_string(s) + " has a missing vertex");
        if (tri[0] == tri[1] || tri[1] == tri[2] || tri[0] == tri[2])
            return fail("slot " + std::to_string(s) + " repeats a corner");
        std::array<std::uint32_t, 3> sorted = tri;
        std::sort(sorted.begin(), sorted.end());
        if (!seen.insert(sorted).second)
            return fail("slot " + std::to_string(s) + " repeats another triangle");
        for (const std::uint32_t c : tri) {
            const auto& list = m.vertex_triangles[c];
            if (std::count(list.begin(), list.end(), s) != 1)
                return fail("slot " + std::to_string(s) + " is not listed once at vertex " +
                            std::to_string(c));
        }
        for (int k = 0; k < 3; ++k)
            sides[edge_key(tri[k], tri[(k + 1) % 3])].push_back({tri[k], tri[(k + 1) % 3]});
    }
    if (live != m.triangle_count) return fail("triangle_count differs from the live slots");
    for (std::uint32_t v = 0; v < n; ++v) {
        for (const std::uint32_t s : m.vertex_triangles[v]) {
            if (s >= m.triangles.size() || !triangle_has(m.triangles[s], v))
                return fail("vertex " + std::to_string(v) + " lists a slot without it");
        }
    }
    for (const auto& [key, uses] : sides) {
        if (uses.size() > 2) return fail("edge with more than two triangles");
        if (uses.size() == 2 && uses[0] != std::make_pair(uses[1].second, uses[1].first))
            return fail("edge whose triangles do not run opposite ways");
    }
    // One fan per vertex: its triangles connect through edges at the vertex.
    for (std::uint32_t v = 0; v < n; ++v) {
        const auto& list = m.vertex_triangles[v];
        if (list.empty()) continue;
        std::vector<char> reached(list.size(), 0);
        std::vector<std::size_t> stack{0};
        reached[0] = 1;
        std::size_t count = 1;
        while (!stack.empty()) {
            const Tri& a = m.triangles[list[stack.back()]];
            stack.pop_back();
            for (std::size_t j = 0; j < list.size(); ++j) {
                if (reached[j]) continue;
                const Tri& b = m.triangles[list[j]];
                bool joined = false;
                for (const std::uint32_t w : a)
                    if (w != v && triangle_has(b, w)) joined = true;
                if (joined) {
                    reached[j] = 1;
                    ++count;
                    stack.push_back(j);
                }
            }
        }
        if (count != list.size()) return fail("vertex " + std::to_string(v) + " is pinched");
    }
    for (const EdgeKey& e : m.hard_edges) {
        if (e[0] > e[1]) return fail("hard pair not stored (smaller, larger)");
        if (hard_on_edges && !sides.contains(e))
            return fail("hard pair (" + std::to_string(e[0]) + ", " + std::to_string(e[1]) +
                        ") is not an edge");
    }
    return ::testing::AssertionSuccess();
}

// (nx + 1) x (ny + 1) vertices in the plane z = 0, vertex (i, j) at index
// j * (nx + 1) + i, each square cut along (i, j)-(i + 1, j + 1); `shear`
// moves row j by shear * j along x.
inline TriMesh grid(std::uint32_t nx, std::uint32_t ny, double shear = 0.0) {
    TriMesh m;
    for (std::uint32_t j = 0; j <= ny; ++j)
        for (std::uint32_t i = 0; i <= nx; ++i) m.positions.emplace_back(i + shear * j, j, 0.0);
    const auto id = [nx](std::uint32_t i, std::uint32_t j) { return j * (nx + 1) + i; };
    for (std::uint32_t j = 0; j < ny; ++j)
        for (std::uint32_t i = 0; i < nx; ++i) {
            m.triangles.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            m.triangles.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    return m;
}

inline std::uint32_t grid_id(std::uint32_t nx, std::uint32_t i, std::uint32_t j) {
    return j * (nx + 1) + i;
}

// Centre 0 and rim vertices 1.. at the given angles (degrees) and radii;
// triangles (0, i, i + 1), closed round when `closed`.
inline TriMesh fan(const std::vector<double>& angles_deg, const std::vector<double>& radii,
                   bool closed) {
    TriMesh m;
    m.positions.emplace_back(0.0, 0.0, 0.0);
    for (std::size_t i = 0; i < angles_deg.size(); ++i) {
        const double a = angles_deg[i] * std::numbers::pi / 180.0;
        m.positions.emplace_back(radii[i] * std::cos(a), radii[i] * std::sin(a), 0.0);
    }
    const auto rim = static_cast<std::uint32_t>(angles_deg.size());
    for (std::uint32_t i = 1; i < rim; ++i) m.triangles.push_back({0, i, i + 1});
    if (closed) m.triangles.push_back({0, rim, 1});
    return m;
}

inline TriMesh tetrahedron() {
    return {{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)},
            {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}};
}

inline TriMesh octahedron() {
    TriMesh m{{Vec3(0, 0, 1), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(-1, 0, 0), Vec3(0, -1, 0),
               Vec3(0, 0, -1)},
              {}};
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint32_t a = 1 + i, b = 1 + (i + 1) % 4;
        m.triangles.push_back({0, a, b});
        m.triangles.push_back({5, b, a});
    }
    return m;
}

// Open triangular tube: top ring 0, 1, 2 above bottom ring 3, 4, 5.
inline TriMesh open_tube() {
    TriMesh m;
    for (int ring = 0; ring < 2; ++ring)
        for (int i = 0; i < 3; ++i) {
            const double a = 2.0 * std::numbers::pi * i / 3.0;
            m.positions.emplace_back(std::cos(a), std::sin(a), ring == 0 ? 1.0 : 0.0);
        }
    for (std::uint32_t i = 0; i < 3; ++i) {
        const std::uint32_t j = (i + 1) % 3;
        m.triangles.push_back({i, i + 3, j + 3});
        m.triangles.push_back({i, j + 3, j});
    }
    return m;
}

// Replaces triangle t by three triangles round a new centroid vertex.
inline void split_at_centroid(TriMesh& m, std::size_t t) {
    const Tri tri = m.triangles[t];
    const auto c = static_cast<std::uint32_t>(m.positions.size());
    m.positions.push_back(
        (m.positions[tri[0]] + m.positions[tri[1]] + m.positions[tri[2]]) / 3.0);
    m.triangles[t] = {tri[0], tri[1], c};
    m.triangles.push_back({tri[1], tri[2], c});
    m.triangles.push_back({tri[2], tri[0], c});
}

}  // namespace quorvel::test::dynamic_fixtures
