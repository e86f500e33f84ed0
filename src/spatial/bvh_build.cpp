#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "base/error.hpp"
#include "base/numeric.hpp"
#include "base/parallel.hpp"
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

// Ranges of at most this many triangles are built on one thread: below it
// a task costs more than the selections it would share.
constexpr std::uint32_t kParallelRange = 4096;

// How many nodes lie below a node over `count` triangles. Each level of a
// tree holds ranges of at most two sizes, so a small memo keeps this
// logarithmic.
class DescendantCounts {
public:
    std::uint32_t operator()(std::uint32_t count) {
        if (count <= 4) return 0;
        for (std::size_t i = 0; i < size_; ++i)
            if (memo_[i].first == count) return memo_[i].second;
        const std::uint32_t lower = count / 2;
        const std::uint32_t d = 2 + (*this)(lower) + (*this)(count - lower);
        if (size_ < memo_.size()) memo_[size_++] = {count, d};
        return d;
    }

private:
    std::array<std::pair<std::uint32_t, std::uint32_t>, 96> memo_{};  // 2 sizes for each of 32 levels fit
    std::size_t size_ = 0;
};

// Fills node k for positions start .. end - 1 of `order` and its subtree;
// its descendants take the numbers from `next` on, as a build that makes
// the left subtree completely before the right child's would number them
// (children side by side, then the left child's descendants, then the
// right child's). Knowing every subtree's numbers beforehand lets large
// halves be built at the same time. The box of an inner node is the union
// of its children's boxes, which is the same component-wise minimum and
// maximum over all corners below it.
void build_bvh_node(Bvh& tree, std::uint32_t k, std::uint32_t start, std::uint32_t end,
                    std::uint32_t next, BuildItem* items) {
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
    std::nth_element(items + start, items + mid, items + end,
                     [axis](const BuildItem& a, const BuildItem& b) {
                         return total_order_less(a.centroid[axis], b.centroid[axis]);
                     });

    const std::uint32_t c = next;
    const std::uint32_t right_next = c + 2 + DescendantCounts{}(mid - start);
    const auto left = [&] { build_bvh_node(tree, c, start, mid, c + 2, items); };
    const auto right = [&] { build_bvh_node(tree, c + 1, mid, end, right_next, items); };
    if (end - start > kParallelRange) {
        parallel_invoke(left, right);
    } else {
        left();
        right();
    }

    Vec3 lo = tree.nodes[c].min, hi = tree.nodes[c].max;
    const BvhNode& second = tree.nodes[c + 1];
    for (int a = 0; a < 3; ++a) {
        if (second.min[a] < lo[a]) lo[a] = second.min[a];
        if (second.max[a] > hi[a]) hi[a] = second.max[a];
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

    // Every item and every leaf entry is written below, so neither is
    // zero-filled first; the items are laid on the pool.
    const std::unique_ptr<BuildItem[]> items(new BuildItem[n]);
    parallel_for(n, 4096, [&](std::size_t i) {
        const auto t = static_cast<std::uint32_t>(i);
        const CornerTriple& c = tree.corners[t];
        BuildItem& item = items[t];
        for (int k = 0; k < 3; ++k) item.centroid[k] = ((c[0][k] + c[1][k]) + c[2][k]) / 3.0;
        item.triangle = t;
    });

    tree.order.resize(n);
    tree.leaf_corners.resize(n);
    tree.nodes.resize(1 + DescendantCounts{}(n));
    build_bvh_node(tree, 0, 0, n, 1, items.get());
    return tree;
}

Bvh build_bvh_for_mesh(const TriMesh& mesh) {
    QUORVEL_CHECK(mesh.triangles.size() < 0xFFFFFFFFull, "a tree holds fewer than 2^32 triangles");
    return build_bvh(triangle_corners(mesh, 0, static_cast<std::uint32_t>(mesh.triangles.size())));
}

}  // namespace quorvel
