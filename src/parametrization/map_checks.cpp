/*
 * Measures a finished map from its corner points, which lie three in a row per triangle, and
 * changes nothing. The fold check needs two passes, because its threshold comes from the summed
 * area of the whole map. The line check turns the wanted edges into unordered vertex keys,
 * collects the keys that fail in some triangle, then filters the caller's list by them.
 */
#include "parametrization/map_checks.hpp"

#include <cmath>

#include "base/flat_hash_map.hpp"

namespace quorvel {

namespace {

using PairKey = std::array<std::uint32_t, 2>;
using PairSet = FlatHashMap<PairKey, std::uint8_t, ArrayHash<std::uint32_t, 2>>;

PairKey unordered_key(std::uint32_t a, std::uint32_t b) {
    return a < b ? PairKey{a, b} : PairKey{b, a};
}

// Positive when the corners run counter-clockwise in (u, v): (0,0), (1,0), (0,1) gives 0.5, and
// swapping the last two gives -0.5.
double signed_map_area(const std::vector<MapPoint>& uv, std::size_t t) {
    const MapPoint& p0 = uv[3 * t];
    const MapPoint& p1 = uv[3 * t + 1];
    const MapPoint& p2 = uv[3 * t + 2];
    return ((p1[0] - p0[0]) * (p2[1] - p0[1]) - (p1[1] - p0[1]) * (p2[0] - p0[0])) / 2.0;
}

// min and max that take the other operand when one is NaN.
double min_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
double max_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

bool off_grid(const MapPoint& first, const MapPoint& second) {
    const double du = std::abs(second[0] - first[0]);
    const double dv = std::abs(second[1] - first[1]);
    // The tolerance grows with the edge: for du = 10 it is 0.01, so dv = 0.005 passes and dv =
    // 0.02 does not. The floor of 1e-6 keeps very short edges from failing on rounding noise.
    double bound = max_of(0.001 * max_of(du, dv), 1e-6);
    if (std::isnan(bound)) bound = 1e-6;
    return min_of(du, dv) > bound;
}

}  // namespace

std::vector<std::uint64_t> turned_over_triangles(const GridMap& map) {
    const std::size_t n = map.uv.size() / 3;
    double total = -0.0;
    for (std::size_t t = 0; t < n; ++t) total += std::abs(signed_map_area(map.uv, t));
    // With no triangles the divisor is 1, which avoids 0/0.
    const double threshold = total * 1e-9 / static_cast<double>(n > 0 ? n : 1);
    std::vector<std::uint64_t> turned;
    for (std::size_t t = 0; t < n; ++t)
        if (signed_map_area(map.uv, t) < -threshold) turned.push_back(t);
    return turned;
}

std::vector<VertexPair> lines_off_grid(const GridMap& map, const WorkSurface& surface,
                                       std::span<const VertexPair> edges) {
    std::vector<VertexPair> result;
    if (edges.empty()) return result;
    PairSet keys(edges.size());
    for (const auto& [a, b] : edges) keys.try_emplace(unordered_key(a, b), 0);
    PairSet off(16);
    const auto& triangles = surface.mesh.triangles;
    const std::size_t n = std::min(triangles.size(), map.uv.size() / 3);
    static constexpr int kSides[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (std::size_t t = 0; t < n; ++t) {
        for (const auto& side : kSides) {
            const PairKey key = unordered_key(triangles[t][side[0]], triangles[t][side[1]]);
            if (keys.find(key) == nullptr) continue;
            // Each side of a seam has its own corner points, so both triangles at an edge are
            // tested and one failure is enough.
            if (off_grid(map.uv[3 * t + side[0]], map.uv[3 * t + side[1]]))
                off.try_emplace(key, 0);
        }
    }
    for (const VertexPair& edge : edges)
        if (off.find(unordered_key(edge.first, edge.second)) != nullptr) result.push_back(edge);
    return result;
}

}  // namespace quorvel
