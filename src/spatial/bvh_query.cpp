/*
 * Finds the point of a triangle set nearest to a query point, or the distinct corners around it,
 * by walking a box tree. The nearest-point functions share one depth-first search and differ in
 * the bound it starts from and the filter a triangle must pass. The search skips boxes no nearer
 * than the best hit so far, and each accepted hit tightens that bound. The corner query walks the
 * tree on its own with a fixed radius, then sorts what it collected and removes repeats.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "spatial/bvh.hpp"
#include "spatial/traversal_stack.hpp"

namespace quorvel {

namespace {

// Sums written out so the rounding is the same on every build: (x + y) + z.
inline double dot3(const Vec3& a, const Vec3& b) {
    return (a.x() * b.x() + a.y() * b.y()) + a.z() * b.z();
}

inline double squared_length(const Vec3& v) {
    return (v.x() * v.x() + v.y() * v.y()) + v.z() * v.z();
}

// Per axis the gap between q and q clamped to the box, clamping being
// min(max(q, box min), box max); 0 inside the box.
inline double squared_distance_to_box(const Vec3& q, const BvhNode& node) {
    // The result is a lower bound for everything inside the box, which is what lets the search
    // skip whole subtrees. With q.x = 1 and a box from 2 to 5, dx is 1 - 2 = -1; the sign vanishes
    // when squared.
    const double dx = q.x() - std::min(std::max(q.x(), node.min.x()), node.max.x());
    const double dy = q.y() - std::min(std::max(q.y(), node.min.y()), node.max.y());
    const double dz = q.z() - std::min(std::max(q.z(), node.min.z()), node.max.z());
    return (dx * dx + dy * dy) + dz * dz;
}

// The region tests on the dot products of the edge vectors, written out on
// plain numbers so the search can inline it.
[[gnu::always_inline]] inline Vec3 closest_point(const Vec3& q, const Vec3& a, const Vec3& b,
                                                 const Vec3& c) {
    const double ax = a.x(), ay = a.y(), az = a.z();
    const double abx = b.x() - ax, aby = b.y() - ay, abz = b.z() - az;
    const double acx = c.x() - ax, acy = c.y() - ay, acz = c.z() - az;

    const double apx = q.x() - ax, apy = q.y() - ay, apz = q.z() - az;
    const double d1 = (abx * apx + aby * apy) + abz * apz;
    const double d2 = (acx * apx + acy * apy) + acz * apz;
    // q lies behind both edges leaving a, so no other point of the triangle is nearer.
    if (d1 <= 0.0 && d2 <= 0.0) return a;

    const double bpx = q.x() - b.x(), bpy = q.y() - b.y(), bpz = q.z() - b.z();
    const double d3 = (abx * bpx + aby * bpy) + abz * bpz;
    const double d4 = (acx * bpx + acy * bpy) + acz * bpz;
    if (d3 >= 0.0 && d4 <= d3) return b;

    // vc is the unnormalised weight of corner c. When it is not positive, q projects onto or
    // beyond the line ab, and the signs of d1 and d3 place the foot between a and b.
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
        // d1 - d3 is the squared length of ab, so v is a fraction of that edge. For a = (0,0,0), b
        // = (4,0,0), c = (0,4,0) and q = (1,-2,0), d1 = 4 and d3 = -12 give v = 4/16 and the point
        // (1,0,0).
        const double v = d1 / (d1 - d3);
        return Vec3(ax + abx * v, ay + aby * v, az + abz * v);
    }

    const double cpx = q.x() - c.x(), cpy = q.y() - c.y(), cpz = q.z() - c.z();
    const double d5 = (abx * cpx + aby * cpy) + abz * cpz;
    const double d6 = (acx * cpx + acy * cpy) + acz * cpz;
    if (d6 >= 0.0 && d5 <= d6) return c;

    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) {
        const double w = d2 / (d2 - d6);
        return Vec3(ax + acx * w, ay + acy * w, az + acz * w);
    }

    const double va = d3 * d6 - d5 * d4;
    if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) {
        // Both differences are projections onto edge bc, taken from b and from c; their sum is its
        // squared length, so w runs from 0 at b to 1 at c.
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return Vec3(b.x() + (c.x() - b.x()) * w, b.y() + (c.y() - b.y()) * w,
                    b.z() + (c.z() - b.z()) * w);
    }

    // Here va, vb and vc are the weights of a, b and c before division by their sum. For the
    // triangle above and q = (1,1,3) they are 128, 64 and 64, so v = w = 0.25 and the point is
    // (1,1,0).
    const double denom = (va + vb) + vc;
    if (denom == 0.0) return a;
    const double v = vb / denom;
    const double w = vc / denom;
    return Vec3((ax + abx * v) + acx * w, (ay + aby * v) + acy * w, (az + abz * v) + acz * w);
}

// A subtree put off for later. Its box distance is kept so that it can be tested again after
// popping, when best may have shrunk, without recomputing it.
struct Entry {
    std::uint32_t node;
    double squared_distance;
};

// The one search behind every member: best starts at `best` and only a
// triangle strictly nearer than best that `accept(t, corners of t)` admits
// replaces it.
template <class Accept>
NearestHit nearest_search(const Bvh& tree, const Vec3& q, double best, const Accept& accept) {
    NearestHit hit;
    // Distances are never below 0, so a bound of 0 or NaN admits nothing.
    if (tree.order.empty() || !(best > 0.0)) return hit;

    TraversalStack<Entry> stack;
    // Dropping an entry when it is pushed instead of when it is popped gives
    // the same answer: best only shrinks in between. The child that would
    // be pushed last and popped at once is visited straight away instead.
    const auto push = [&](std::uint32_t node, double d) {
        if (!(d >= best)) stack.push({node, d});
    };
    // k and dk are the node being visited and its box distance; the root is node 0.
    std::uint32_t k = 0;
    double dk = squared_distance_to_box(q, at(tree.nodes, 0));
    for (;;) {
        if (!(dk >= best)) {  // a NaN distance is not dropped
            const BvhNode& node = at(tree.nodes, k);
            // A count of 0 marks an inner node, whose children sit side by side at first and first
            // + 1. In a leaf, first and count select a range of slots shared by order and
            // leaf_corners.
            if (node.count == 0) {
                const std::uint32_t left = node.first, right = node.first + 1;
                const double dl = squared_distance_to_box(q, at(tree.nodes, left));
                const double dr = squared_distance_to_box(q, at(tree.nodes, right));
                // The nearer child comes next; on a tie the second one.
                if (dr > dl) {
                    push(right, dr);
                    k = left;
                    dk = dl;
                } else {
                    push(left, dl);
                    k = right;
                    dk = dr;
                }
                continue;
            }
            const std::uint32_t end = node.first + node.count;
            for (std::uint32_t i = node.first; i < end; ++i) {
                const std::uint32_t t = at(tree.order, i);
                const CornerTriple& c = at(tree.leaf_corners, i);
                const Vec3 p = closest_point(q, c[0], c[1], c[2]);
                const double s = squared_length(q - p);
                // The distance is compared first, so the filter runs just for triangles that could
                // win. A rejected triangle must leave best alone: with best 9, a rejected one at 4
                // must not hide an acceptable one at 5. Since the comparison is strict, the first
                // of several equally near triangles visited is kept.
                if (s < best && accept(t, c)) {
                    best = s;
                    hit = {.found = true, .point = p, .squared_distance = s, .triangle = t};
                }
            }
            if (best == 0.0) break;  // nothing can be strictly nearer
        }
        if (stack.empty()) break;
        const Entry next = stack.pop();
        k = next.node;
        dk = next.squared_distance;
    }
    return hit;
}

}  // namespace

Vec3 closest_point_on_triangle(const Vec3& q, const Vec3& a, const Vec3& b, const Vec3& c) {
    return closest_point(q, a, b, c);
}

NearestHit nearest_point(const Bvh& tree, const Vec3& q) {
    return nearest_search(tree, q, std::numeric_limits<double>::infinity(),
                          [](std::uint32_t, const CornerTriple&) { return true; });
}

// The limit is exclusive: with max_distance 2 the bound is 4, and a triangle at exactly 2 is not
// reported.
NearestHit nearest_point_within(const Bvh& tree, const Vec3& q, double max_distance) {
    return nearest_search(tree, q, max_distance * max_distance,
                          [](std::uint32_t, const CornerTriple&) { return true; });
}

NearestHit nearest_point_among_first(const Bvh& tree, const Vec3& q, std::uint64_t limit,
                                     double max_distance) {
    // Filtering inside the search finds the nearest triangle with an index below limit, even when
    // one with a higher index is nearer.
    return nearest_search(tree, q, max_distance * max_distance,
                          [limit](std::uint32_t t, const CornerTriple&) { return t < limit; });
}

NearestHit nearest_point_facing(const Bvh& tree, const Vec3& q, const TriMesh& mesh,
                                const Vec3& direction, double max_distance) {
    // The mesh must number its triangles as the tree does. A triangle edge-on to direction gives 0
    // and is rejected.
    return nearest_search(tree, q, max_distance * max_distance,
                          [&](std::uint32_t t, const CornerTriple&) {
                              return dot3(triangle_area_vector(mesh, t), direction) > 0.0;
                          });
}

NearestHit nearest_point_facing_corners(const Bvh& tree, const Vec3& q, const Vec3& direction,
                                        double max_distance) {
    // Takes the orientation from the corners stored in the tree, so no mesh is needed; just the
    // sign of the product matters.
    return nearest_search(tree, q, max_distance * max_distance,
                          [&](std::uint32_t, const CornerTriple& c) {
                              const Vec3 area = 0.5 * (c[1] - c[0]).cross(c[2] - c[0]);
                              return dot3(area, direction) > 0.0;
                          });
}

NearestHit nearest_point_facing_normals(const Bvh& tree, const Vec3& q,
                                        std::span<const Vec3> normals, const Vec3& direction,
                                        double max_distance) {
    // normals is indexed by triangle number, not by leaf slot; a zero normal is rejected.
    return nearest_search(tree, q, max_distance * max_distance,
                          [&](std::uint32_t t, const CornerTriple&) {
                              return dot3(at(normals, t), direction) > 0.0;
                          });
}

NearestHit nearest_point_not_opposed(const Bvh& tree, const Vec3& q, std::span<const Vec3> normals,
                                     const Vec3& direction, double max_distance) {
    // Tolerates normals turned somewhat away: for unit vectors, -0.2 allows up to about 101.5
    // degrees. A zero normal passes here.
    return nearest_search(tree, q, max_distance * max_distance,
                          [&](std::uint32_t t, const CornerTriple&) {
                              return dot3(at(normals, t), direction) >= -0.2;
                          });
}

std::vector<Vec3> corners_within(const Bvh& tree, const Vec3& q, double r, std::size_t most) {
    std::vector<std::pair<double, Vec3>> found;
    if (tree.nodes.empty()) return {};
    const double r2 = r * r;
    std::vector<std::uint32_t> stack{0};
    while (!stack.empty()) {
        const BvhNode& node = tree.nodes[stack.back()];
        stack.pop_back();
        // On each axis at most one of below and above is positive, so their sum is the gap to the
        // box.
        const Vec3 below = (node.min - q).cwiseMax(0.0);
        const Vec3 above = (q - node.max).cwiseMax(0.0);
        if ((below + above).squaredNorm() >= r2) continue;
        if (node.count == 0) {
            stack.push_back(node.first);
            stack.push_back(node.first + 1);
            continue;
        }
        for (std::uint32_t i = node.first; i < node.first + node.count; ++i)
            for (const Vec3& c : tree.leaf_corners[i]) {
                const double d2 = (c - q).squaredNorm();
                if (d2 < r2) found.push_back({d2, c});
            }
    }
    // Breaks distance ties by x, then y, then z, so the order does not depend on how the tree was
    // walked.
    const auto lexical = [](const Vec3& a, const Vec3& b) {
        return std::lexicographical_compare(a.data(), a.data() + 3, b.data(), b.data() + 3);
    };
    std::sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : lexical(a.second, b.second);
    });
    std::vector<Vec3> out;
    for (const auto& [d2, c] : found) {
        // Triangles sharing a corner each contribute a copy. Copies have equal distances and sort
        // together, so comparing with the last kept corner catches them cheaply.
        if (!out.empty() && out.back() == c) continue;
        if (std::find(out.begin(), out.end(), c) != out.end()) continue;
        out.push_back(c);
        // Counted after removing repeats, so copies do not use up places.
        if (out.size() == most) break;
    }
    return out;
}


}  // namespace quorvel
