#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/error.hpp"
#include "spatial/bvh.hpp"
#include "spatial/traversal_stack.hpp"

namespace quorvel {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Sums and products written out so the rounding is the same on every build.
inline double dot3(const Vec3& a, const Vec3& b) {
    return (a.x() * b.x() + a.y() * b.y()) + a.z() * b.z();
}

inline Vec3 cross3(const Vec3& a, const Vec3& b) {
    return Vec3(a.y() * b.z() - a.z() * b.y(), a.z() * b.x() - a.x() * b.z(),
                a.x() * b.y() - a.y() * b.x());
}

inline double length(const Vec3& v) {
    return std::sqrt((v.x() * v.x() + v.y() * v.y()) + v.z() * v.z());
}

// The smaller / larger of two values, a NaN giving way to the other one.
inline double min_skipping_nan(double a, double b) {
    return (b < a || a != a) ? b : a;
}
inline double max_skipping_nan(double a, double b) {
    return (b > a || a != a) ? b : a;
}

// Inclusive slab test against the parameter interval [0, best]: a ray that
// grazes a face or an edge of the box enters it, at `entry` (the lo of the
// interval). An axis can only narrow the interval, so an interval already
// empty (or NaN) after one axis stays so and the rest need not be computed.
bool ray_enters_box(const BvhNode& node, const Vec3& o, const Vec3& d, double best,
                    double& entry) {
    double lo = 0.0, hi = best;
    for (int k = 0; k < 3; ++k) {
        if (d[k] == 0.0) {
            if (o[k] < node.min[k] || o[k] > node.max[k]) return false;
            continue;
        }
        const double t1 = (node.min[k] - o[k]) / d[k];
        const double t2 = (node.max[k] - o[k]) / d[k];
        lo = max_skipping_nan(lo, min_skipping_nan(t1, t2));
        hi = min_skipping_nan(hi, max_skipping_nan(t1, t2));
        if (!(hi >= lo)) return false;
    }
    entry = lo;
    return hi >= lo;
}

bool ray_meets_box(const BvhNode& node, const Vec3& o, const Vec3& d, double best) {
    double entry = 0.0;
    return ray_enters_box(node, o, d, best, entry);
}

// One ray of the distance query, and whether no component of its direction
// is zero: such a ray takes the inclusive test above without its branches.
struct SlabRay {
    Vec3 o;
    Vec3 d;
    bool no_zero;
    SlabRay(const Vec3& origin, const Vec3& direction)
        : o(origin),
          d(direction),
          no_zero(direction.x() != 0.0 && direction.y() != 0.0 && direction.z() != 0.0) {}
};

// Where the ray enters the box within [0, best], or +inf when it misses:
// the inclusive test above, with the same quotients taken in the same order.
// With finite corners, a finite origin and no zero component no quotient is
// NaN, so the NaN-skipping min and max are the plain ones, and an interval
// that empties on one axis stays empty: every axis is computed and the
// emptiness tested once, which saves the branches that mispredict.
[[gnu::always_inline]] inline double ray_box_entry(const BvhNode& node, const SlabRay& ray,
                                                   double best) {
    if (!ray.no_zero) {
        double entry = 0.0;
        return ray_enters_box(node, ray.o, ray.d, best, entry) ? entry : kInf;
    }
    const Vec3& o = ray.o;
    const Vec3& d = ray.d;
    const double x1 = (node.min.x() - o.x()) / d.x(), x2 = (node.max.x() - o.x()) / d.x();
    const double y1 = (node.min.y() - o.y()) / d.y(), y2 = (node.max.y() - o.y()) / d.y();
    const double z1 = (node.min.z() - o.z()) / d.z(), z2 = (node.max.z() - o.z()) / d.z();
    const double lo =
        std::max(std::max(std::max(0.0, std::min(x1, x2)), std::min(y1, y2)), std::min(z1, z2));
    const double hi =
        std::min(std::min(std::min(best, std::max(x1, x2)), std::max(y1, y2)), std::max(z1, z2));
    return hi >= lo ? lo : kInf;
}

struct TriangleHit {
    bool hit = false;
    double det = 0.0;
    double t = 0.0;
};

// Möller–Trumbore with barycentric limits widened by 1e-9, so a ray through
// an edge or corner shared by two triangles counts for one of them.
// The parallel test comes last: the tests only reject, so their order
// changes nothing, and most triangles fail a range test before the two
// square roots are needed (a det of 0 gives a u that fails its range).
TriangleHit ray_meets_triangle(const CornerTriple& c, const Vec3& o, const Vec3& d) {
    const Vec3 e1 = c[1] - c[0];
    const Vec3 e2 = c[2] - c[0];
    const Vec3 p = cross3(d, e2);
    const double det = dot3(e1, p);
    const Vec3 s = o - c[0];
    const double u = dot3(s, p) / det;
    if (!(u >= -1e-9 && u <= 1.000000001)) return {};
    const Vec3 q = cross3(s, e1);
    const double v = dot3(d, q) / det;
    if (v < -1e-9 || u + v > 1.000000001) return {};
    if (std::abs(det) < 1e-14 * length(e1) * length(e2)) return {};
    return {.hit = true, .det = det, .t = dot3(e2, q) / det};
}

// The one traversal behind the three casts; `counts(corners, det)` is the
// variant's own condition on a hit of the triangle with those corners.
template <class Counts>
RayHit cast_ray(const Bvh& tree, const Vec3& o, const Vec3& d, double reach, const Counts& counts) {
    RayHit hit;
    // Only 0 < t < reach counts: a reach of 0, below 0 or NaN admits nothing.
    if (tree.order.empty() || !(reach > 0.0)) return hit;
    double best = reach;

    TraversalStack<std::uint32_t> stack;
    stack.push(0);
    while (!stack.empty()) {
        const BvhNode& node = at(tree.nodes, stack.pop());
        if (!ray_meets_box(node, o, d, best)) continue;
        if (node.count == 0) {
            // The second child is examined first, whatever the distances.
            stack.push(node.first);
            stack.push(node.first + 1);
            continue;
        }
        const std::uint32_t end = node.first + node.count;
        for (std::uint32_t i = node.first; i < end; ++i) {
            const CornerTriple& c = at(tree.leaf_corners, i);
            const TriangleHit h = ray_meets_triangle(c, o, d);
            if (h.hit && h.t < best && h.t > 0.0 && counts(c, h.det)) {
                const std::uint32_t t = at(tree.order, i);
                best = h.t;
                hit = {.found = true, .distance = h.t, .triangle = t};
            }
        }
    }
    return hit;
}

}  // namespace

RayHit cast_ray_front(const Bvh& tree, const Vec3& origin, const Vec3& direction, double reach) {
    return cast_ray(tree, origin, direction, reach,
                    [](const CornerTriple&, double det) { return det > 0.0; });
}

RayHit cast_ray_back(const Bvh& tree, const Vec3& origin, const Vec3& direction, double reach) {
    return cast_ray(tree, origin, direction, reach,
                    [](const CornerTriple&, double det) { return det < 0.0; });
}

double ray_distance_back(const Bvh& tree, const Vec3& origin, const Vec3& direction,
                         double reach) {
    double best = kInf;
    if (tree.order.empty() || !(reach > 0.0)) return best;
    const Vec3& o = origin;
    const Vec3& d = direction;
    double bound = reach;  // hits count below it
    struct Entry {
        std::uint32_t node;
        double entry;
    };
    TraversalStack<Entry> stack;
    const SlabRay ray(o, d);
    const double root = ray_box_entry(at(tree.nodes, 0), ray, bound);
    if (root != kInf) stack.push({0, root});
    while (!stack.empty()) {
        const Entry e = stack.pop();
        if (e.entry > bound) continue;  // boxes at exactly the bound are entered, as above
        const BvhNode& node = at(tree.nodes, e.node);
        if (node.count == 0) {
            const double first = ray_box_entry(at(tree.nodes, node.first), ray, bound);
            const double second = ray_box_entry(at(tree.nodes, node.first + 1), ray, bound);
            // The nearer box is popped next.
            const bool second_nearer = second < first;
            const Entry near{second_nearer ? node.first + 1 : node.first,
                             second_nearer ? second : first};
            const Entry far{second_nearer ? node.first : node.first + 1,
                            second_nearer ? first : second};
            if (far.entry != kInf) stack.push(far);
            if (near.entry != kInf) stack.push(near);
            continue;
        }
        const std::uint32_t end = node.first + node.count;
        for (std::uint32_t i = node.first; i < end; ++i) {
            const TriangleHit h = ray_meets_triangle(at(tree.leaf_corners, i), o, d);
            if (h.hit && h.t < bound && h.t > 0.0 && h.det < 0.0) {
                bound = h.t;
                best = h.t;
            }
        }
    }
    return best;
}

RayHit cast_ray_facing(const Bvh& tree, const Vec3& origin, const Vec3& direction,
                       const Vec3& facing, double reach) {
    return cast_ray(tree, origin, direction, reach, [&](const CornerTriple& c, double) {
        const Vec3 area = 0.5 * cross3(c[1] - c[0], c[2] - c[0]);
        return dot3(area, facing) > 0.0;
    });
}

}  // namespace quorvel
