// Level cage measures: how well a quad level placed on a source surface
// covers it. The level projection reports how far the source lies from the
// level (percentiles of the distances from area-uniform sample points on the
// source to the level), how even the level's edges are, and, when every
// level face names a coarser cage face, the same distance figure per cage
// face, so that the advice can point at the faces that need to be denser.
// All distances are in percent of the source's bounding-box diagonal.
// Input: a source TriMesh whose corners index its positions and a level
// PolyMesh whose corners index its positions (out of range is an internal
// fault). Sampling is seeded (SplitMix64): the same input and seed give the
// same points and figures, whatever the number of workers. Nothing fails.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel {

struct LevelStats {
    std::uint64_t samples = 0;         // sample points asked for
    // Percentiles of the sample distances in % of the source diagonal; NaN without any.
    double missing_p99 = 0.0;          // 0.99 percentile
    double missing_p50 = 0.0;          // median
    double missing_p999 = 0.0;         // 0.999 percentile
    std::uint64_t stretched = 0;       // level edges longer than 4 x the median level edge
    double longest_over_median = 0.0;  // longest / median level edge; +inf when the median is 0
    double median_edge_percent = 0.0;  // median level edge x 100 / source diagonal
};

struct CageEdgeStats {
    std::uint64_t stretched = 0;       // edges longer than 4 x median
    double median = 0.0;               // sorted length at n / 2 (the upper middle for even n)
    double longest_over_median = 0.0;  // +inf when the median is 0
};

// One sample point's distance to the level and the level face it is nearest to.
struct SampleDistance {
    double distance = 0.0;   // % of the source's bounding-box diagonal
    std::uint32_t face = 0;  // level face of the nearest point
};

struct LevelCageMeasures {
    LevelStats stats;                           // over all sample distances
    std::vector<double> missing_per_cage_face;  // 0.99 percentile per cage face; 0 if none lands
};

// `count` points, each on a triangle picked with probability proportional
// to its area and uniform on it; empty when the total area is not above 0.
// Three draws per point, in order: the triangle, the square root of the
// spread from corner 0, the share between corners 1 and 2.
std::vector<Vec3> sample_surface_points(const TriMesh& mesh, std::uint64_t count,
                                        std::uint64_t seed);

// For each sample point in order, its distance to the nearest point of the
// level (faces split into fans; faces of fewer than three corners are not
// surface) and that point's face. A point with no nearest point gives no
// entry. The queries run on the shared worker pool.
std::vector<SampleDistance> sample_distances_to_cage(const TriMesh& source, const PolyMesh& level,
                                                     std::uint64_t count, std::uint64_t seed);

// Over the undirected edges of the level, each counted once; all zero
// without edges.
CageEdgeStats cage_edge_stats(const PolyMesh& level);

// The level figures from distances already sorted in the total order.
LevelStats level_distance_stats(std::span<const Vec3> source_positions, const PolyMesh& level,
                                std::uint64_t samples, std::span<const double> sorted_distances);

// cage_of_face holds one cage face below cage_faces per level face; the
// caller checks that (a value outside is an internal fault).
LevelCageMeasures measure_level_cage(const TriMesh& source, const PolyMesh& level,
                                     std::uint64_t samples, std::uint64_t seed,
                                     std::span<const std::uint32_t> cage_of_face,
                                     std::uint64_t cage_faces);

}  // namespace quorvel
