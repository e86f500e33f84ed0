#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/error.hpp"
#include "base/numeric.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

namespace {

// One triangle of a build: its centroid and number. Kept in `order`'s
// arrangement, so every scan of a range and every selection runs over one
// contiguous block instead of jumping through the triangle numbers.
struct BuildItem {
    double centroid[3];
    std::uint32_t triangle;
};

// Comparisons rather than std::min/max: a NaN coordinate moves no bound.
void extend(Vec3& lo, Vec3& hi, const Vec3& p) {
    for (int k = 0; k < 3; ++k) {
        if (p[k] < lo[k]) lo[k] = p[k];
        if (p[k] > hi[k]) hi[k] = p[k];
    }
}

// Fills node k for positions start .. end - 1 of `order` and its subtree:
// the left subtree completely before the right child's. The box of an
// inner node is the union of its children's boxes, which is the same
// component-wise minimum and maximum over all corners below it.
void build_bvh_node(Bvh& tree, std::uint32_t k, std::uint32_t start, std::uint32_t end,
                    std::vector<BuildItem>& items) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (end - start <= 4) {
        Vec3 lo = Vec3::Constant(inf), hi = Vec3::Constant(-inf);
        // A leaf's range is final once it is reached: lay out its part of
        // `order` and `leaf_corners` here.
        for (std::uint32_t i = start; i < end; ++i) {
            const std::uint32_t t = items[i].triangle;
            tree.order[i] = t;
            tree.leaf_corners[i] = tree.corners[t];
            for (const Vec3& p : tree.leaf_corners[i]) extend(lo, hi, p);
        }
        BvhNode& leaf = tree.nodes[k];
        leaf.min = lo;
        leaf.max = hi;
        leaf.first = start;
        leaf.count = end - start;
        return;
    }

    double x0 = inf, y0 = inf, z0 = inf, x1 = -inf, y1 = -inf, z1 = -inf;
    for (std::uint32_t i = start; i < end; ++i) {
        const double* c = items[i].centroid;
        if (c[0] < x0) x0 = c[0];
        if (c[0] > x1) x1 = c[0];
        if (c[1] < y0) y0 = c[1];
        if (c[1] > y1) y1 = c[1];
        if (c[2] < z0) z0 = c[2];
        if (c[2] > z1) z1 = c[2];
    }
    const double ex = x1 - x0, ey = y1 - y0, ez = z1 - z0;
    int axis = ey > ex ? 1 : 0;
    if (ez > (axis == 1 ? ey : ex)) axis = 2;

    const std::uint32_t mid = start + (end - start) / 2;  // (start + end) / 2 without overflow
    std::nth_element(items.begin() + start, items.begin() + mid, items.begin() + end,
                     [axis](const BuildItem& a, const BuildItem& b) {
                         return total_order_less(a.centroid[axis], b.centroid[axis]);
                     });

    const auto c = static_cast<std::uint32_t>(tree.nodes.size());
    tree.nodes.emplace_back();
    tree.nodes.emplace_back();
    build_bvh_node(tree, c, start, mid, items);
    build_bvh_node(tree, c + 1, mid, end, items);

    Vec3 lo = tree.nodes[c].min, hi = tree.nodes[c].max;
    const BvhNode& right = tree.nodes[c + 1];
    for (int a = 0; a < 3; ++a) {
        if (right.min[a] < lo[a]) lo[a] = right.min[a];
        if (right.max[a] > hi[a]) hi[a] = right.max[a];
    }
    BvhNode& inner = tree.nodes[k];
    inner.min = lo;
    inner.max = hi;
    inner.first = c;
    inner.count = 0;
}

}  // namespace

Bvh build_bvh(std::vector<CornerTriple> corners) {
    QUORVEL_CHECK(corners.size() < 0xFFFFFFFFull, "a tree holds fewer than 2^32 triangles");
    const auto n = static_cast<std::uint32_t>(corners.size());

    Bvh tree;
    tree.corners = std::move(corners);

    std::vector<BuildItem> items(n);
    for (std::uint32_t t = 0; t < n; ++t) {
        const CornerTriple& c = tree.corners[t];
        BuildItem& item = items[t];
        for (int k = 0; k < 3; ++k) item.centroid[k] = ((c[0][k] + c[1][k]) + c[2][k]) / 3.0;
        item.triangle = t;
    }

    tree.order.resize(n);
    tree.leaf_corners.resize(n);
    // Every leaf of a split range holds at least 2 triangles, so at most
    // n nodes (n >= 1) are ever made: reserving them keeps the list in one
    // allocation.
    tree.nodes.reserve(std::max<std::uint32_t>(n, 1));
    tree.nodes.emplace_back();
    build_bvh_node(tree, 0, 0, n, items);
    return tree;
}

Bvh build_bvh_for_mesh(const TriMesh& mesh) {
    QUORVEL_CHECK(mesh.triangles.size() < 0xFFFFFFFFull, "a tree holds fewer than 2^32 triangles");
    return build_bvh(triangle_corners(mesh, 0, static_cast<std::uint32_t>(mesh.triangles.size())));
}

}  // namespace quorvel
