// The library's one spatial index: a binary tree of axis-aligned boxes over a
// list of triangles given by their corner positions, with exact nearest-point
// queries and ray casts. Every stage that projects points onto a surface or
// measures distances to it builds one; callers index a line segment ab as
// the degenerate triangle (a, b, b) and a point p as (p, p, p).
//
// Build: median split on the largest centroid extent (x before y before z on
// equal extents), leaves of at most 4 triangles, node 0 the root, the two
// children of an inner node at `first` and `first` + 1, the left subtree
// numbered before the right one. Later stages depend on which triangle wins a
// tie, so the traversal orders below are part of the contract:
// - nearest point: nearer child first, the second child on equal box
//   distances, lower position of `order` first within a leaf; a triangle
//   replaces the best only when strictly nearer, and bounds are strict;
// - ray cast: the second child first whatever the distances, boxes tested
//   inclusively against [0, best], a hit replaces the best only when
//   strictly nearer, so a hit exactly at the reach is not found.
//
// Assumes finite corner positions (NaN does not break the build but makes
// boxes and distances meaningless) and fewer than 2^32 triangles. A finished
// tree owns its corner copies and is never written again: any number of
// threads may query one tree at once. Queries never fail; "nothing found"
// is the `found` flag, and all nearest-point distances are squared.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "base/uninitialized_vector.hpp"
#include "base/vec3.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel {

// The three corner positions of one triangle, in its corner order.
using CornerTriple = std::array<Vec3, 3>;

struct BvhNode {
    Vec3 min = Vec3::Constant(std::numeric_limits<double>::infinity());   // lower box corner
    Vec3 max = Vec3::Constant(-std::numeric_limits<double>::infinity());  // upper box corner
    std::uint32_t first = 0;  // inner: number of the first child; leaf: position in `order`
    std::uint32_t count = 0;  // 0 for an inner node, else the leaf's triangles (1 to 4)
};

struct Bvh {
    std::vector<BvhNode> nodes;         // node 0 is the root
    std::vector<std::uint32_t> order;   // permutation of triangle numbers; leaves own runs of it
    std::vector<CornerTriple> corners;  // corners of triangle t, as given to the build
    // The same triples arranged like `order` (entry i is corners[order[i]]),
    // so the triangles of a leaf lie side by side: the traversals read only
    // these, which saves a scattered memory access per triangle tested.
    UninitializedVector<CornerTriple> leaf_corners;
};

// Takes the corner list over; triangle t of the tree is entry t of the list.
// An empty list gives a tree in which nothing is ever found.
// Cost: O(n log n), single-threaded.
Bvh build_bvh(std::vector<CornerTriple> corners);

// build_bvh over all triangles of the mesh, in triangle order.
Bvh build_bvh_for_mesh(const TriMesh& mesh);

struct NearestHit {
    bool found = false;  // the other fields mean nothing when false
    Vec3 point = Vec3::Zero();
    double squared_distance = 0.0;
    std::uint32_t triangle = 0;
};

// The point of triangle a, b, c nearest to q (region tests on the edge dot
// products). A segment (a, b, b) gives the nearest point of the segment;
// a triangle whose regions all collapse gives a.
Vec3 closest_point_on_triangle(const Vec3& q, const Vec3& a, const Vec3& b, const Vec3& c);

// The nearest point over all triangles.
NearestHit nearest_point(const Bvh& tree, const Vec3& q);

// Only triangles at a distance strictly below max_distance, which is used
// squared (its sign is not looked at).
NearestHit nearest_point_within(const Bvh& tree, const Vec3& q, double max_distance);

// Only triangles numbered below limit, strictly within max_distance.
NearestHit nearest_point_among_first(const Bvh& tree, const Vec3& q, std::uint64_t limit,
                                     double max_distance);

// Only triangles t whose area vector in `mesh` (the mesh the tree was built
// from) has a dot product > 0 with direction, strictly within max_distance.
NearestHit nearest_point_facing(const Bvh& tree, const Vec3& q, const TriMesh& mesh,
                                const Vec3& direction, double max_distance);

// As nearest_point_facing, with the area vector of the tree's own corners.
NearestHit nearest_point_facing_corners(const Bvh& tree, const Vec3& q, const Vec3& direction,
                                        double max_distance);

// Only triangles t with normals[t] . direction > 0, strictly within max_distance.
NearestHit nearest_point_facing_normals(const Bvh& tree, const Vec3& q,
                                        std::span<const Vec3> normals, const Vec3& direction,
                                        double max_distance);

// Only triangles t with normals[t] . direction >= -0.2 (up to about 101.5
// degrees away from the direction), strictly within max_distance.
NearestHit nearest_point_not_opposed(const Bvh& tree, const Vec3& q, std::span<const Vec3> normals,
                                     const Vec3& direction, double max_distance);

// The distinct corners of the tree's triangles strictly within r of q,
// nearest first (ties by coordinates), at most `most`.
std::vector<Vec3> corners_within(const Bvh& tree, const Vec3& q, double r, std::size_t most);

struct RayHit {
    bool found = false;     // the other fields mean nothing when false
    double distance = 0.0;  // ray parameter t: the hit is origin + t * direction
    std::uint32_t triangle = 0;
};

// The nearest hit with 0 < t < reach on the front face of a triangle: the
// side (b - a) x (c - a) points to, met by a direction against that vector.
// The direction need not have unit length; reach is in units of t.
RayHit cast_ray_front(const Bvh& tree, const Vec3& origin, const Vec3& direction, double reach);

// The nearest hit with 0 < t < reach on the back face of a triangle (a ray
// from inside a closed outward surface meets its far wall so).
RayHit cast_ray_back(const Bvh& tree, const Vec3& origin, const Vec3& direction, double reach);

// The t of cast_ray_back's hit (+inf when none), for callers that need only
// the distance: the traversal enters the nearer child first, so it meets a
// near wall early and prunes the rest. Which of two hits at the same t it
// meets first is left open, and a t within rounding of a box's face may come
// out a unit in the last place apart from cast_ray_back's.
double ray_distance_back(const Bvh& tree, const Vec3& origin, const Vec3& direction,
                         double reach);

// The nearest hit with 0 < t < reach, on either face, of a triangle whose
// area vector has a dot product > 0 with facing.
RayHit cast_ray_facing(const Bvh& tree, const Vec3& origin, const Vec3& direction,
                       const Vec3& facing, double reach);

}  // namespace quorvel
