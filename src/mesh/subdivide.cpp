#include "mesh/subdivide.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/flat_hash_map.hpp"
#include "base/format.hpp"
#include "base/parallel.hpp"

namespace quorvel {
namespace {

constexpr int kMaxRounds = 32;

std::uint64_t edge_code(std::uint32_t a, std::uint32_t b) {
    return a < b ? (std::uint64_t(a) << 32) | b : (std::uint64_t(b) << 32) | a;
}

// Halvings of a side of squared length `squared` before its pieces reach
// the squared length `limit`, at most kMaxRounds; a side whose square
// overflows is halved every round.
int halvings(double squared, double limit) {
    if (!(squared > limit)) return 0;
    const double ratio = squared / limit;
    if (!std::isfinite(ratio)) return kMaxRounds;
    // The slack keeps a side that rounding leaves at a power of two from
    // counting one halving more than the rounds make.
    const double k = std::ceil(0.5 * std::log2(ratio) - 1e-9);
    return std::clamp(static_cast<int>(std::max(k, 1.0)), 1, kMaxRounds);
}

// A piece of greatest side a > L makes pieces whose greatest side is at most
// sqrt(a² / 4 + L² / 2) (the shorter diagonal of a two-side split; the other
// splits do better), so after r rounds a² / 4^r + 2 L² / 3 bounds the square:
// done once 4^r >= 3 a² / L², within log2(a / L) + log4(3) rounds.
bool rounds_finish(double longest_squared, double limit) {
    const double ratio = longest_squared / limit;
    if (!std::isfinite(ratio)) return false;
    return 0.5 * std::log2(std::max(ratio, 1.0)) + 0.5 * std::log2(3.0) <= kMaxRounds - 1;
}

}  // namespace

double fewest_subdivision_triangles(const TriMesh& mesh, double length) {
    if (!(length > 0.0)) return 0.0;
    const double limit = length * length;
    // An equilateral triangle of side `length` is the largest one whose
    // sides are all at most `length`.
    const double largest_area = std::sqrt(3.0) / 4.0;
    const std::vector<double> fewest = parallel_map(mesh.triangles.size(), [&](std::size_t t) {
        const Tri& tri = mesh.triangles[t];
        const Vec3* p[3] = {&at(mesh.positions, tri[0]), &at(mesh.positions, tri[1]),
                            &at(mesh.positions, tri[2])};
        int k[3];
        double longest = 0.0;
        for (int side = 0; side < 3; ++side) {
            const double squared = (*p[(side + 1) % 3] - *p[side]).squaredNorm();
            k[side] = halvings(squared, limit);
            longest = std::fmax(longest, squared);  // a NaN side is never long
        }
        // While all three sides are long a round cuts the triangle into four
        // halved copies of itself; after the fewest halvings of a side there
        // are 4^that copies, each of whose sides still ends in 2^(k - that)
        // pieces.
        const int all_long = std::min({k[0], k[1], k[2]});
        double pieces = -2.0;
        for (int side = 0; side < 3; ++side) pieces += std::ldexp(1.0, k[side] - all_long);
        double count = std::ldexp(pieces, 2 * all_long);
        if (rounds_finish(longest, limit)) {
            const double area = 0.5 * (*p[1] - *p[0]).cross(*p[2] - *p[0]).norm();
            const double by_area = std::floor((area / limit) / largest_area * (1.0 - 1e-6));
            if (by_area > count) count = by_area;
        }
        return count;
    });
    double total = 0.0;
    for (double count : fewest) total += count;
    return total;
}

Result<TriMesh> subdivide_to_edge_length(const TriMesh& mesh, double length, std::uint64_t max_triangles) {
    return subdivide_to_local_edge_length(mesh, length, nullptr, max_triangles);
}

Result<TriMesh> subdivide_to_local_edge_length(const TriMesh& mesh, double length,
                                               const LocalEdgeLength& local_length,
                                               std::uint64_t max_triangles) {
    if (!(length > 0.0)) return Error::invalid_parameters(format("edge length {} is not positive", length));
    const double limit = length * length;
    // The squared length above which the side from a to b is long; the ends
    // go to local_length in index order, so both triangles of an edge agree.
    const auto side_limit = [&](const std::vector<Vec3>& positions, std::uint32_t a, std::uint32_t b) {
        if (!local_length) return limit;
        const double local = a < b ? local_length(positions[a], positions[b])
                                   : local_length(positions[b], positions[a]);
        return local > 0.0 && local < length ? local * local : limit;
    };
    if (fewest_subdivision_triangles(mesh, length) > static_cast<double>(max_triangles))
        return Error::invalid_parameters(format(
            "subdividing to edge length {} would make more than {} triangles", length, max_triangles));
    std::vector<Vec3> positions = mesh.positions;
    std::vector<Tri> triangles = mesh.triangles;

    for (int round = 0; round < kMaxRounds; ++round) {
        // Bit k set: side k (corner k to corner k + 1) is long. Both
        // triangles of an edge compute the same squared length.
        const std::vector<std::uint8_t> long_sides = parallel_map(triangles.size(), [&](std::size_t t) {
            const Tri& tri = triangles[t];
            const Vec3* p[3] = {&at(positions, tri[0]), &at(positions, tri[1]), &at(positions, tri[2])};
            std::uint8_t bits = 0;
            for (int k = 0; k < 3; ++k)
                if ((*p[(k + 1) % 3] - *p[k]).squaredNorm() > side_limit(positions, tri[k], tri[(k + 1) % 3]))
                    bits |= std::uint8_t(1u << k);
            return bits;
        });
        std::uint64_t n_long = 0, n_new = 0;
        for (std::uint8_t bits : long_sides) {
            const int split = std::popcount(unsigned(bits));
            n_long += split;
            n_new += 1 + split;
        }
        if (n_long == 0) break;
        if (n_new > max_triangles)
            return Error::invalid_parameters(format(
                "subdividing to edge length {} would make more than {} triangles", length, max_triangles));
        if (positions.size() + n_long >= kNone)
            return Error::invalid_parameters(
                format("subdividing to edge length {} would make more than {} vertices", length, kNone - 1));

        // Most long edges have two long sides; a border edge that has one
        // makes the table grow.
        FlatHashMap<std::uint64_t, std::uint32_t, U64Hash> midpoints(n_long / 2 + 16);
        std::vector<Tri> next;
        next.reserve(n_new);
        for (std::size_t t = 0; t < triangles.size(); ++t) {
            const Tri& c = triangles[t];
            const std::uint8_t bits = long_sides[t];
            if (bits == 0) {
                next.push_back(c);
                continue;
            }
            std::uint32_t m[3] = {kNone, kNone, kNone};  // midpoint of side k
            for (int k = 0; k < 3; ++k) {
                if (!(bits & (1u << k))) continue;
                const std::uint32_t a = c[k], b = c[(k + 1) % 3];
                const auto next_vertex = static_cast<std::uint32_t>(positions.size());
                const auto [number, inserted] = midpoints.try_emplace(edge_code(a, b), next_vertex);
                if (inserted) {
                    const Vec3 mid = 0.5 * (positions[a] + positions[b]);
                    positions.push_back(mid);
                }
                m[k] = number;
            }
            switch (std::popcount(unsigned(bits))) {
                case 1: {
                    const int k = std::countr_zero(unsigned(bits));
                    const std::uint32_t u = c[k], v = c[(k + 1) % 3], w = c[(k + 2) % 3];
                    next.push_back({u, m[k], w});
                    next.push_back({m[k], v, w});
                    break;
                }
                case 2: {
                    const int k = std::countr_zero(unsigned(~bits & 7u));  // the short side
                    const std::uint32_t ck = c[k], ck1 = c[(k + 1) % 3], ck2 = c[(k + 2) % 3];
                    const std::uint32_t m1 = m[(k + 1) % 3], m2 = m[(k + 2) % 3];
                    next.push_back({m2, m1, ck2});
                    // The rest is the quad (ck, ck1, m1, m2), cut along its shorter diagonal.
                    if ((positions[ck1] - positions[m2]).squaredNorm() > (positions[ck] - positions[m1]).squaredNorm()) {
                        next.push_back({ck, ck1, m1});
                        next.push_back({ck, m1, m2});
                    } else {
                        next.push_back({ck, ck1, m2});
                        next.push_back({ck1, m1, m2});
                    }
                    break;
                }
                default:
                    next.push_back({c[0], m[0], m[2]});
                    next.push_back({m[0], c[1], m[1]});
                    next.push_back({m[2], m[1], c[2]});
                    next.push_back({m[0], m[1], m[2]});
                    break;
            }
        }
        triangles = std::move(next);
    }
    return TriMesh{std::move(positions), std::move(triangles)};
}

}  // namespace quorvel
