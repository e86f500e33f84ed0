/*
 * Turns the caller's raw guide arrays into curves and poles for the core. Each reader treats
 * absent input as an empty list, checks the count against its limit, and only then reads the
 * arrays. Guide edges take a longer way: their ends are checked, chain_guide_edges joins them into
 * paths, and each path becomes a curve through mesh positions. join_curves puts both kinds of
 * curve into one list.
 */
#include "guide_read.hpp"

#include <array>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "base/format.hpp"
#include "guide_chain.hpp"

namespace quorvel::capi {

namespace {

Vec3 point_at(const float* triples, std::size_t i) {
    return Vec3(triples[3 * i], triples[3 * i + 1], triples[3 * i + 2]);
}

std::string curves_too_large(std::size_t n) {
    return format("the curve arrays are too large ({} curves; at most {})", n, kMostCurves);
}

}  // namespace

ReadResult<std::vector<Curve>> read_curves(const float* points, const std::uint32_t* counts,
                                           const std::uint8_t* flags, std::size_t n) {
    std::vector<Curve> curves;
    if (n == 0 || points == nullptr || counts == nullptr) return curves;
    if (n > kMostCurves) return curves_too_large(n);
    // The points array holds as many triples as the counts add up to: the
    // sum is known and bounded before the first point is read.
    std::uint64_t total = 0;
    // Counts are added with a guard against wrap-around: a sum that would pass the 64-bit maximum
    // is held at that maximum, so the limit test below still refuses it.
    for (std::size_t i = 0; i < n; ++i) {
        if (counts[i] > std::numeric_limits<std::uint64_t>::max() - total) {
            total = std::numeric_limits<std::uint64_t>::max();  // at least this many
            break;
        }
        total += counts[i];
    }
    if (total > kMostCurvePoints)
        return format("the curve arrays are too large ({} points; at most {})", total,
                      kMostCurvePoints);
    curves.reserve(n);
    // Runs on across curves, as their points lie end to end. With counts 3 and 2, curve 0 takes
    // triples 0 to 2 and curve 1 takes triples 3 and 4. A count of 0 still adds a curve, so curve
    // numbers match the caller's.
    std::size_t next = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<Vec3> curve_points(counts[i]);
        for (Vec3& p : curve_points) p = point_at(points, next++);
        curves.push_back(curve_from_flags(std::move(curve_points), flags != nullptr ? flags[i] : 0));
    }
    return curves;
}

ReadResult<std::vector<Pole>> read_poles(const float* positions, const std::uint8_t* valences,
                                         std::size_t n) {
    std::vector<Pole> poles;
    if (n == 0 || positions == nullptr || valences == nullptr) return poles;
    if (n > kMostPoles)
        return format("the pole arrays are too large ({} poles; at most {})", n, kMostPoles);
    // All valences are checked before any position is read, so a refused list costs no pole
    // storage.
    for (std::size_t i = 0; i < n; ++i) {
        if (valences[i] != 3 && valences[i] != 5)
            return format("a pole of valence {}: only 3 and 5 can be placed", valences[i]);
    }
    poles.reserve(n);
    for (std::size_t i = 0; i < n; ++i) poles.push_back(Pole{point_at(positions, i), valences[i]});
    return poles;
}

ReadResult<std::vector<Curve>> read_guide_edge_curves(const std::uint32_t* edges, std::size_t n,
                                                      const TriMesh& mesh) {
    std::vector<Curve> curves;
    if (edges == nullptr || n == 0) return curves;
    // Two entries per edge make at most 0xFFFFFFFE, so the 32-bit row starts in build_adjacency
    // cannot overflow.
    if (n > kMostGuideEdges)
        return format("the guide edge array is too large ({} edges; at most {})", n,
                      kMostGuideEdges);
    const std::size_t nv = mesh.positions.size();
    std::vector<std::array<std::uint32_t, 2>> checked(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t a = edges[2 * i];
        const std::uint32_t b = edges[2 * i + 1];
        // Establishes what chain_guide_edges requires, and keeps the position lookups below in
        // range.
        if (a == b || a >= nv || b >= nv)
            return format("edge ({}, {}) is not an edge of a mesh of {} vertices", a, b, nv);
        checked[i] = {a, b};
    }
    const std::uint8_t loose_guide = kCurveSharpBit | kCurveMayLetGoBit;
    for (const GuidePath& path : chain_guide_edges(checked)) {
        std::vector<Vec3> points;
        points.reserve(path.vertices.size());
        for (const std::uint32_t v : path.vertices) points.push_back(at(mesh.positions, v));
        // A closed path does not repeat its first vertex, so the closed bit is what carries the
        // joining edge.
        curves.push_back(curve_from_flags(
            std::move(points), path.closed ? loose_guide | kCurveClosedBit : loose_guide));
    }
    return curves;
}

// Drawn curves come first and so keep the caller's numbers; chained curve i becomes number
// drawn.size() + i. Lists from the readers above hold at most 0x7FFFFFFF curves each, so their sum
// fits even a 32-bit size_t.
ReadResult<std::vector<Curve>> join_curves(std::vector<Curve> drawn, std::vector<Curve> chained) {
    if (drawn.size() + chained.size() > kMostCurves)
        return curves_too_large(drawn.size() + chained.size());
    drawn.insert(drawn.end(), std::make_move_iterator(chained.begin()),
                 std::make_move_iterator(chained.end()));
    return drawn;
}

}  // namespace quorvel::capi
