/*
 * Measures how far a source surface lies from a level mesh by scattering seeded random points on
 * the source and finding the nearest point of the level for each. The level's faces are split into
 * triangle fans for that search, and a table leads from a fan triangle back to its face. The
 * distances are then grouped by coarser cage face and also pooled, and each list is sorted before
 * percentiles are read from it. The edge length figures depend on the level alone, not on the
 * samples.
 */
#include "metrics/level_cover.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/error.hpp"
#include "base/numeric.hpp"
#include "base/parallel.hpp"
#include "base/random.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Room reserved up front for sample lists: enough for the usual counts
// without trusting a huge request with one allocation.
constexpr u64 kReserveLimit = u64(1) << 20;

// Diagonal of the positions' bounding box, at least the smallest normal f64
// (so that it can divide); +inf without positions.
double diagonal_floored(std::span<const Vec3> positions) {
    constexpr double smallest = std::numeric_limits<double>::min();  // 2^-1022
    if (positions.empty()) return std::numeric_limits<double>::infinity();
    Vec3 lo = positions.front(), hi = lo;
    for (const Vec3& p : positions) {
        for (int k = 0; k < 3; ++k) {
            // A NaN coordinate fails both comparisons, so it is passed over unless it stands in
            // the first position, where it stays and makes the diagonal NaN.
            if (p[k] < lo[k]) lo[k] = p[k];
            if (p[k] > hi[k]) hi[k] = p[k];
        }
    }
    const double d = (hi - lo).norm();
    return d >= smallest ? d : smallest;  // also replaces NaN
}

}  // namespace

std::vector<Vec3> sample_surface_points(const TriMesh& mesh, std::uint64_t count,
                                        std::uint64_t seed) {
    std::vector<double> sums(mesh.triangles.size());
    double total = 0.0;
    for (u32 t = 0; t < mesh.triangles.size(); ++t) {
        // Running sums let one draw pick a triangle by area: 1, 0 and 3 give 1, 1 and 4. A factor
        // common to all areas cancels, since the draw is scaled by the same total.
        total += triangle_area_vector(mesh, t).norm();
        sums[t] = total;
    }
    std::vector<Vec3> points;
    // A NaN area makes the total NaN, so past this test the sums ascend.
    if (!(total > 0.0)) return points;

    points.reserve(std::min(count, kReserveLimit));
    SplitMix64 rng{seed};
    const std::size_t last = sums.size() - 1;
    for (u64 i = 0; i < count; ++i) {
        const double u = next_f64(rng) * total;
        // The part of a triangle within share s of the way from corner 0 holds s * s of its area,
        // so the root makes the points uniform: a draw of 0.25 gives s = 0.5, and a quarter of the
        // points fall in that quarter of the area. Without it they would crowd at corner 0.
        const double s = std::sqrt(next_f64(rng));
        const double r = next_f64(rng);
        // The number of sums <= u skips every triangle of zero area.
        const auto below = std::upper_bound(sums.begin(), sums.end(), u) - sums.begin();
        // With sums 1, 1, 4 and u = 1 the count is 2, past the empty triangle 1. Should u reach
        // the total, the count would be one past the end, hence the clamp.
        const u32 t = u32(std::min(std::size_t(below), last));
        const Tri& tri = mesh.triangles[t];
        const Vec3& a = at(mesh.positions, tri[0]);
        const Vec3& b = at(mesh.positions, tri[1]);
        const Vec3& c = at(mesh.positions, tri[2]);
        points.push_back((1.0 - s) * a + (s * (1.0 - r)) * b + (s * r) * c);
    }
    return points;
}

std::vector<SampleDistance> sample_distances_to_cage(const TriMesh& source, const PolyMesh& level,
                                                     std::uint64_t count, std::uint64_t seed) {
    const std::vector<Vec3> points = sample_surface_points(source, count, seed);
    std::vector<SampleDistance> pairs;
    if (points.empty()) return pairs;

    const TriMesh fans = triangulate_faces(level);
    // Must list faces in the order in which triangulate_faces emits their triangles; a face of
    // five corners is entered three times. The check below catches a wrong count, not a wrong
    // order.
    std::vector<u32> fan_face;
    fan_face.reserve(fans.triangles.size());
    for (u32 f = 0; f < level.faces.size(); ++f)
        for (std::size_t j = 2; j < level.faces[f].size(); ++j) fan_face.push_back(f);
    QUORVEL_CHECK(fan_face.size() == fans.triangles.size(),
                  "a face of n corners gives n - 2 fan triangles");
    const Bvh tree = build_bvh_for_mesh(fans);

    const double scale = 100.0 / diagonal_floored(source.positions);
    const auto hits =
        parallel_map(points.size(), [&](std::size_t i) { return nearest_point(tree, points[i]); });
    pairs.reserve(hits.size());
    // Gathered in one thread by sample index, so skipped points close up without changing the
    // order of the rest.
    for (const NearestHit& hit : hits) {
        if (!hit.found) continue;
        pairs.push_back({std::sqrt(hit.squared_distance) * scale, at(fan_face, hit.triangle)});
    }
    return pairs;
}

CageEdgeStats cage_edge_stats(const PolyMesh& level) {
    std::vector<u64> keys;
    for (const auto& face : level.faces) {
        const std::size_t n = face.size();
        for (std::size_t k = 0; k < n; ++k) {
            const EdgeKey e = edge_key(face[k], face[(k + 1) % n]);
            // Both ends packed in one number, the first in the high half, so that sorting brings
            // the copies of an edge shared by several faces together and unique leaves one.
            keys.push_back((u64(e[0]) << 32) | e[1]);
        }
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (keys.empty()) return {};

    std::vector<double> lengths(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const Vec3& a = at(level.positions, keys[i] >> 32);
        const Vec3& b = at(level.positions, keys[i] & 0xFFFFFFFFu);
        lengths[i] = (b - a).norm();
    }
    sort_total_order(lengths);

    CageEdgeStats stats;
    // Lengths 1, 2, 2, 10 give median 2 and limit 8, so one edge is stretched and the longest is 5
    // medians.
    stats.median = lengths[lengths.size() / 2];
    const double limit = 4.0 * stats.median;
    stats.stretched =
        u64(std::count_if(lengths.begin(), lengths.end(), [&](double x) { return x > limit; }));
    // When every length is 0 the plain quotient would be NaN; the test gives infinity there too.
    stats.longest_over_median = stats.median > 0.0 ? lengths.back() / stats.median
                                                   : std::numeric_limits<double>::infinity();
    return stats;
}

LevelStats level_distance_stats(std::span<const Vec3> source_positions, const PolyMesh& level,
                                std::uint64_t samples, std::span<const double> sorted_distances) {
    const double diagonal = diagonal_floored(source_positions);
    const CageEdgeStats edges = cage_edge_stats(level);
    LevelStats stats;
    // The number asked for, which can exceed the number of distances when points found no hit or
    // the source has no area.
    stats.samples = samples;
    stats.missing_p99 = percentile_of_sorted(sorted_distances, 0.99);
    stats.missing_p50 = percentile_of_sorted(sorted_distances, 0.5);
    stats.missing_p999 = percentile_of_sorted(sorted_distances, 0.999);
    stats.stretched = edges.stretched;
    stats.longest_over_median = edges.longest_over_median;
    // Without source positions the diagonal is infinite and this comes out as 0 rather than
    // failing.
    stats.median_edge_percent = edges.median * 100.0 / diagonal;
    return stats;
}

LevelCageMeasures measure_level_cage(const TriMesh& source, const PolyMesh& level,
                                     std::uint64_t samples, std::uint64_t seed,
                                     std::span<const std::uint32_t> cage_of_face,
                                     std::uint64_t cage_faces) {
    const std::vector<SampleDistance> pairs =
        sample_distances_to_cage(source, level, samples, seed);

    // Distances grouped by cage face in compressed rows, each row in pair order.
    std::vector<u64> first(cage_faces + 1, 0);
    std::vector<u32> cage_of_pair(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const u32 cage = at(cage_of_face, pairs[i].face);
        QUORVEL_CHECK(cage < cage_faces, "every level face names a cage face below the cage count");
        cage_of_pair[i] = cage;
        // Counted one slot up so that the summing below turns counts into row starts: 2, 0 and 3
        // samples become 0, 2, 2, 5, and row k runs from first[k] to first[k + 1]. The check above
        // must come first, as it keeps this write in range.
        ++first[cage + 1];
    }
    for (u64 k = 0; k < cage_faces; ++k) first[k + 1] += first[k];
    std::vector<double> grouped(pairs.size());
    // A separate write position per row, because first is still needed as the row bounds after the
    // rows are filled.
    std::vector<u64> fill(first.begin(), first.end() - 1);
    for (std::size_t i = 0; i < pairs.size(); ++i)
        grouped[fill[cage_of_pair[i]]++] = pairs[i].distance;

    LevelCageMeasures out;
    out.missing_per_cage_face.assign(cage_faces, 0.0);
    for (u64 k = 0; k < cage_faces; ++k) {
        if (first[k] == first[k + 1]) continue;  // no sample reached it
        // A view into grouped, so sorting it orders this row in place and leaves the others alone.
        const std::span<double> row(grouped.data() + first[k], first[k + 1] - first[k]);
        sort_total_order(row);
        out.missing_per_cage_face[k] = percentile_of_sorted(row, 0.99);
    }

    std::vector<double> all(pairs.size());
    // Taken from the pairs and sorted anew, since grouped is in order only within each row.
    for (std::size_t i = 0; i < pairs.size(); ++i) all[i] = pairs[i].distance;
    sort_total_order(all);
    out.stats = level_distance_stats(source.positions, level, samples, all);
    return out;
}

}  // namespace quorvel
