#include "spatial/bvh.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <functional>
#include <limits>
#include <random>
#include <set>

#include "base/error.hpp"
#include "base/parallel.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

CornerTriple point_item(const Vec3& p) {
    return {p, p, p};
}

// Point items at x = 0, 1, 2, ...: distinct centroids along x.
std::vector<CornerTriple> points_along_x(std::size_t n) {
    std::vector<CornerTriple> items;
    for (std::size_t i = 0; i < n; ++i) items.push_back(point_item(Vec3(double(i), 0, 0)));
    return items;
}

// The cube [-1, 1]^3 with outward-facing triangles.
TriMesh cube() {
    TriMesh m;
    for (int i = 0; i < 8; ++i)
        m.positions.push_back(Vec3(i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1));
    const std::uint32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                       {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        m.triangles.push_back({q[0], q[1], q[2]});
        m.triangles.push_back({q[0], q[2], q[3]});
    }
    return m;
}

// Checks what every built tree promises: a permutation in `order`, leaves
// of 1 to 4, children numbered after their parent and adjacent, leaves met
// left to right covering `order` from 0 upwards, boxes enclosing every
// corner below them, 2L - 1 nodes.
void expect_tree_invariants(const Bvh& tree) {
    const std::size_t n = tree.corners.size();
    std::vector<std::uint32_t> sorted = tree.order;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(sorted.at(i), i);
    ASSERT_EQ(tree.leaf_corners.size(), n);
    for (std::size_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(tree.leaf_corners[i][k], tree.corners[tree.order[i]][k]);
    ASSERT_FALSE(tree.nodes.empty());
    if (n == 0) {
        EXPECT_EQ(tree.nodes.size(), 1u);
        EXPECT_EQ(tree.nodes[0].count, 0u);
        return;
    }
    std::uint32_t next_position = 0, leaves = 0;
    // Returns the positions [lo, hi) of the node's subtree.
    std::function<std::pair<std::uint32_t, std::uint32_t>(std::uint32_t)> walk =
        [&](std::uint32_t k) -> std::pair<std::uint32_t, std::uint32_t> {
        const BvhNode& node = tree.nodes.at(k);
        std::pair<std::uint32_t, std::uint32_t> range;
        if (node.count == 0) {
            EXPECT_GT(node.first, k);
            EXPECT_LT(node.first + 1, tree.nodes.size());
            const auto left = walk(node.first);
            const auto right = walk(node.first + 1);
            EXPECT_EQ(left.second, right.first);
            range = {left.first, right.second};
        } else {
            EXPECT_LE(node.count, 4u);
            EXPECT_EQ(node.first, next_position);
            next_position += node.count;
            ++leaves;
            range = {node.first, node.first + node.count};
        }
        for (std::uint32_t i = range.first; i < range.second; ++i)
            for (const Vec3& p : tree.corners.at(tree.order.at(i)))
                for (int a = 0; a < 3; ++a) {
                    EXPECT_LE(node.min[a], p[a]);
                    EXPECT_GE(node.max[a], p[a]);
                }
        return range;
    };
    walk(0);
    EXPECT_EQ(next_position, n);
    EXPECT_EQ(tree.nodes.size(), 2 * leaves - 1);
}

TEST(BvhTest, small_trees_have_the_fixed_numbering) {
    struct Node {
        std::uint32_t first, count;
    };
    struct Case {
        std::size_t n;
        std::vector<Node> nodes;
    };
    const Case cases[] = {
        {0, {{0, 0}}},
        {1, {{0, 1}}},
        {4, {{0, 4}}},
        {5, {{1, 0}, {0, 2}, {2, 3}}},
        {9, {{1, 0}, {0, 4}, {3, 0}, {4, 2}, {6, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        const Bvh tree = build_bvh(points_along_x(c.n));
        ASSERT_EQ(tree.nodes.size(), c.nodes.size());
        for (std::size_t k = 0; k < c.nodes.size(); ++k) {
            EXPECT_EQ(tree.nodes[k].first, c.nodes[k].first) << "node " << k;
            EXPECT_EQ(tree.nodes[k].count, c.nodes[k].count) << "node " << k;
        }
        expect_tree_invariants(tree);
    }
    // Along x the split puts the lowest centroids into the first child.
    const Bvh nine = build_bvh(points_along_x(9));
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_LT(nine.order[i], 4u);
}

TEST(BvhTest, built_trees_keep_their_invariants) {
    std::vector<std::vector<CornerTriple>> lists;
    for (std::size_t n : {2, 7, 8, 33, 1000}) lists.push_back(points_along_x(n));
    lists.push_back(
        std::vector<CornerTriple>(37, point_item(Vec3(1, 2, 3))));  // all centroids equal
    const TriMesh blobby = test::test_mesh("blobby_3cc.off");
    lists.push_back(triangle_corners(blobby, 0, std::uint32_t(blobby.triangles.size())));
    for (const auto& items : lists) {
        SCOPED_TRACE(items.size());
        expect_tree_invariants(build_bvh(items));
    }
    // Equal centroids still split at the middle, so the tree stays balanced.
    const Bvh same = build_bvh(std::vector<CornerTriple>(9, point_item(Vec3::Zero())));
    ASSERT_EQ(same.nodes.size(), 5u);
    EXPECT_EQ(same.nodes[1].count, 4u);
    EXPECT_EQ(same.nodes[4].count, 3u);

    // NaN coordinates and signed zeros keep the selection well defined.
    std::vector<CornerTriple> odd = points_along_x(20);
    odd[3] = point_item(Vec3(kNaN, 0, 0));
    odd[7] = point_item(Vec3(-kNaN, 1, 0));
    odd[11] = point_item(Vec3(-0.0, 0, 0));
    const Bvh tree = build_bvh(odd);
    std::vector<std::uint32_t> sorted = tree.order;
    std::sort(sorted.begin(), sorted.end());
    for (std::uint32_t i = 0; i < 20; ++i) EXPECT_EQ(sorted[i], i);
}

// The numbers a build that makes the left subtree completely before the
// right child's would give: children side by side, then the left child's
// descendants, then the right child's. Returns the subtree's node count.
std::uint32_t expect_depth_first_numbering(const Bvh& tree, std::uint32_t k) {
    const BvhNode& node = tree.nodes.at(k);
    if (node.count != 0) return 1;
    const std::uint32_t c = node.first;
    if (tree.nodes.at(c).count == 0) {
        EXPECT_EQ(tree.nodes[c].first, c + 2) << "node " << c;
    }
    const std::uint32_t left = expect_depth_first_numbering(tree, c);
    if (tree.nodes.at(c + 1).count == 0) {
        EXPECT_EQ(tree.nodes[c + 1].first, c + 1 + left) << "node " << c + 1;
    }
    return 1 + left + expect_depth_first_numbering(tree, c + 1);
}

TEST(BvhTest, large_trees_are_numbered_depth_first_whatever_the_worker_count) {
    // Sizes past the range whose halves are built side by side, with odd
    // halves on the way down.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
    for (const std::size_t n : {4097u, 9000u, 30001u}) {
        SCOPED_TRACE(n);
        std::vector<CornerTriple> items(n);
        for (CornerTriple& t : items) {
            const Vec3 c(coordinate(rng), coordinate(rng), coordinate(rng));
            for (Vec3& p : t) p = c + 0.01 * Vec3(coordinate(rng), coordinate(rng), coordinate(rng));
        }
        std::vector<Bvh> trees;
        for (const std::size_t workers : {1u, 8u}) {
            const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
            trees.push_back(build_bvh(items));
        }
        expect_tree_invariants(trees[1]);
        EXPECT_EQ(expect_depth_first_numbering(trees[1], 0), trees[1].nodes.size());
        EXPECT_EQ(trees[0].order, trees[1].order);
        ASSERT_EQ(trees[0].nodes.size(), trees[1].nodes.size());
        for (std::size_t k = 0; k < trees[0].nodes.size(); ++k) {
            const BvhNode& a = trees[0].nodes[k];
            const BvhNode& b = trees[1].nodes[k];
            ASSERT_TRUE(a.first == b.first && a.count == b.count && a.min == b.min &&
                        a.max == b.max)
                << "node " << k;
        }
    }
}

TEST(BvhTest, split_axis_prefers_lower_axes_on_equal_extents) {
    // Five points whose two lowest differ by axis: {0, 1} along x, {3, 4}
    // along y and {2, 4} along z. The first child holds positions 0 and 1.
    const int rank[3][5] = {{0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 4, 0, 3, 1}};
    const std::set<std::uint32_t> lowest[3] = {{0, 1}, {3, 4}, {2, 4}};
    struct Case {
        const char* what;
        double scale[3];
        int axis;
    };
    const Case cases[] = {
        {"all equal", {1, 1, 1}, 0},      {"ex = ey > ez", {1, 1, 0.5}, 0},
        {"ey = ez > ex", {0.5, 1, 1}, 1}, {"ez > ex = ey", {1, 1, 2}, 2},
        {"ex = ez > ey", {2, 1, 2}, 0},   {"ey largest", {1, 2, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CornerTriple> items;
        for (int i = 0; i < 5; ++i)
            items.push_back(point_item(
                Vec3(rank[0][i] * c.scale[0], rank[1][i] * c.scale[1], rank[2][i] * c.scale[2])));
        const Bvh tree = build_bvh(items);
        ASSERT_EQ(tree.nodes.size(), 3u);
        EXPECT_EQ(std::set<std::uint32_t>({tree.order[0], tree.order[1]}), lowest[c.axis]);
    }
}

TEST(BvhTest, segment_item_is_boxed_by_its_two_points) {
    const Bvh tree = build_bvh({{Vec3(1, -2, 3), Vec3(-1, 4, 0), Vec3(-1, 4, 0)}});
    ASSERT_EQ(tree.nodes.size(), 1u);
    EXPECT_EQ(tree.nodes[0].min, Vec3(-1, -2, 0));
    EXPECT_EQ(tree.nodes[0].max, Vec3(1, 4, 3));
    // Its nearest point is that of the segment.
    const Vec3 a(1, -2, 3), b(-1, 4, 0);
    NearestHit hit = nearest_point(tree, a + (a - b));  // beyond end a
    ASSERT_TRUE(hit.found);
    EXPECT_EQ(hit.point, a);
    hit = nearest_point(tree, 0.5 * (a + b) + (b - a).cross(Vec3(0, 0, 1)));
    ASSERT_TRUE(hit.found);
    EXPECT_LT((hit.point - 0.5 * (a + b)).norm(), 1e-12);
}

// Corners shared by triangles come once, nearest first, strictly within
// the radius and no more than asked.
TEST(BvhTest, corners_within_a_radius_come_nearest_first_and_once) {
    const Bvh tree = build_bvh({{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)},
                                {Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)},
                                {Vec3(5, 5, 5), Vec3(6, 5, 5), Vec3(5, 6, 5)}});
    const Vec3 q(0.9, 0.1, 0);
    EXPECT_EQ(corners_within(tree, q, 2.0, 10),
              (std::vector<Vec3>{Vec3(1, 0, 0), Vec3(0, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)}));
    EXPECT_EQ(corners_within(tree, q, 2.0, 2), (std::vector<Vec3>{Vec3(1, 0, 0), Vec3(0, 0, 0)}));
    // The nearest corner is about 0.14 away.
    EXPECT_TRUE(corners_within(tree, q, 0.1, 10).empty());
    EXPECT_EQ(corners_within(tree, q, 0.2, 10), std::vector<Vec3>{Vec3(1, 0, 0)});
    EXPECT_TRUE(corners_within(build_bvh({}), q, 1.0, 10).empty());
}

TEST(BvhTest, tree_answers_for_the_positions_at_build_time) {
    TriMesh mesh = cube();
    const Bvh tree = build_bvh_for_mesh(mesh);
    mesh.positions.assign(8, Vec3(100, 100, 100));
    const NearestHit hit = nearest_point(tree, Vec3(3, 0, 0));
    ASSERT_TRUE(hit.found);
    EXPECT_EQ(hit.squared_distance, 4.0);
}

TEST(BvhTest, closest_point_follows_the_regions_of_the_triangle) {
    const Vec3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    struct Case {
        const char* what;
        Vec3 q, a, b, c, expected;
    };
    const Case cases[] = {
        {"beyond corner a", Vec3(-1, -1, 0), a, b, c, a},
        {"beyond corner b", Vec3(2, -0.5, 0), a, b, c, b},
        {"beyond corner c", Vec3(-0.5, 2, 0), a, b, c, c},
        {"at corner b", b, a, b, c, b},
        {"outside edge ab", Vec3(0.5, -1, 1), a, b, c, Vec3(0.5, 0, 0)},
        {"outside edge ac", Vec3(-1, 0.5, 3), a, b, c, Vec3(0, 0.5, 0)},
        {"outside edge bc", Vec3(1, 1, 0), a, b, c, Vec3(0.5, 0.5, 0)},
        {"above the inside", Vec3(0.25, 0.25, 5), a, b, c, Vec3(0.25, 0.25, 0)},
        {"zero-area point", Vec3(4, 5, 6), b, b, b, b},
        {"segment middle", Vec3(0.5, 1, 0), a, b, b, Vec3(0.5, 0, 0)},
        {"segment beyond its end", Vec3(3, 1, 0), a, b, b, b},
        {"collinear corners", Vec3(0.5, 1, 0), a, b, Vec3(2, 0, 0), Vec3(0.5, 0, 0)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Vec3 p = closest_point_on_triangle(k.q, k.a, k.b, k.c);
        EXPECT_LE((p - k.expected).norm(), 1e-15) << p.transpose();
    }
    // A corner is given back exactly, and NaN falls through to NaN.
    EXPECT_EQ(closest_point_on_triangle(Vec3(-1, -1, -1), a, b, c), a);
    EXPECT_TRUE(closest_point_on_triangle(Vec3(kNaN, 0, 0), a, b, c).hasNaN());
}

// Brute force over all triangles in index order, with the same strictness.
NearestHit brute_nearest(const Bvh& tree, const Vec3& q, double best,
                         const std::function<bool(std::uint32_t)>& accept) {
    NearestHit hit;
    for (std::uint32_t t = 0; t < tree.corners.size(); ++t) {
        const CornerTriple& c = tree.corners[t];
        const Vec3 p = closest_point_on_triangle(q, c[0], c[1], c[2]);
        const Vec3 d = q - p;
        const double s = (d.x() * d.x() + d.y() * d.y()) + d.z() * d.z();
        if (s < best && accept(t)) {
            best = s;
            hit = {true, p, s, t};
        }
    }
    return hit;
}

TEST(BvhTest, nearest_point_variants_agree_with_brute_force) {
    const TriMesh mesh = test::test_mesh("blobby_3cc.off");
    const auto n = std::uint32_t(mesh.triangles.size());
    const Bvh tree = build_bvh_for_mesh(mesh);
    const std::vector<Vec3> normals = triangle_normals(mesh, 0, n);
    const double scale = edge_length_stats(mesh).mean;

    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto random_direction = [&] {
        return unit_or_zero(Vec3(unit(rng) - 0.5, unit(rng) - 0.5, unit(rng) - 0.5));
    };
    for (int sample = 0; sample < 300; ++sample) {
        // Mostly near the surface, some far off.
        const Tri& tri = mesh.triangles[rng() % n];
        double u = unit(rng), v = unit(rng);
        if (u + v > 1) u = 1 - u, v = 1 - v;
        const Vec3 on = mesh.positions[tri[0]] +
                        u * (mesh.positions[tri[1]] - mesh.positions[tri[0]]) +
                        v * (mesh.positions[tri[2]] - mesh.positions[tri[0]]);
        const double offset = (sample % 10 == 0 ? 50.0 : 2.0) * scale * (unit(rng) - 0.5);
        const Vec3 q = on + offset * random_direction();
        const Vec3 dir = random_direction();
        const double bound = sample % 3 == 0 ? kInf : 3.0 * scale * unit(rng);
        const std::uint64_t limit = rng() % (n + 10);

        struct Member {
            const char* name;
            NearestHit hit;
            double best;
            std::function<bool(std::uint32_t)> accept;
        };
        const auto area_dot = [&](std::uint32_t t) {
            return triangle_area_vector(mesh, t).dot(dir);
        };
        const Member members[] = {
            {"nearest_point", nearest_point(tree, q), kInf, [](std::uint32_t) { return true; }},
            {"within", nearest_point_within(tree, q, bound), bound * bound,
             [](std::uint32_t) { return true; }},
            {"among_first", nearest_point_among_first(tree, q, limit, bound), bound * bound,
             [&](std::uint32_t t) { return t < limit; }},
            {"facing", nearest_point_facing(tree, q, mesh, dir, bound), bound * bound,
             [&](std::uint32_t t) { return area_dot(t) > 0; }},
            {"facing_corners", nearest_point_facing_corners(tree, q, dir, bound), bound * bound,
             [&](std::uint32_t t) { return area_dot(t) > 0; }},
            {"facing_normals", nearest_point_facing_normals(tree, q, normals, dir, bound),
             bound * bound, [&](std::uint32_t t) { return normals[t].dot(dir) > 0; }},
            {"not_opposed", nearest_point_not_opposed(tree, q, normals, dir, bound), bound * bound,
             [&](std::uint32_t t) { return normals[t].dot(dir) >= -0.2; }},
        };
        for (const Member& m : members) {
            SCOPED_TRACE(testing::Message() << m.name << " sample " << sample);
            const NearestHit expected = brute_nearest(tree, q, m.best, m.accept);
            ASSERT_EQ(m.hit.found, expected.found);
            if (!expected.found) continue;
            EXPECT_EQ(m.hit.squared_distance, expected.squared_distance);
            // Among exact ties the tree may pick another triangle; it must
            // be an accepted one at the same distance.
            EXPECT_TRUE(m.accept(m.hit.triangle));
            const CornerTriple& c = tree.corners[m.hit.triangle];
            EXPECT_EQ(m.hit.point, closest_point_on_triangle(q, c[0], c[1], c[2]));
        }
    }
}

TEST(BvhTest, nearest_point_ties_go_to_the_first_triangle_met) {
    // Within a leaf: the lower position of `order`.
    const Vec3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    const Bvh leaf = build_bvh({{a, b, c}, {a, b, c}, {a, b, c}});
    EXPECT_EQ(nearest_point(leaf, Vec3(0.2, 0.2, 1)).triangle, 0u);

    // Two leaves of four points at x = -1 and x = +1, queried from the
    // middle: equal box distances, so the second child is searched first.
    std::vector<CornerTriple> items;
    for (int i = 0; i < 4; ++i) items.push_back(point_item(Vec3(-1, 0, 0)));
    for (int i = 0; i < 4; ++i) items.push_back(point_item(Vec3(1, 0, 0)));
    const Bvh tied = build_bvh(items);
    ASSERT_EQ(tied.nodes.size(), 3u);
    NearestHit hit = nearest_point(tied, Vec3::Zero());
    ASSERT_TRUE(hit.found);
    EXPECT_EQ(hit.triangle, tied.order[tied.nodes[2].first]);
    EXPECT_GE(hit.triangle, 4u);

    // A segment stretches the first child's box towards the query point
    // without coming nearer itself: the nearer box is searched first and
    // its point at distance 1 stays.
    items[0] = {Vec3(-0.5, 2, 0), Vec3(-2, 0.5, 0), Vec3(-2, 0.5, 0)};
    const Bvh stretched = build_bvh(items);
    ASSERT_EQ(stretched.nodes.size(), 3u);
    ASSERT_LT(stretched.nodes[1].max.x(), 0.0);
    hit = nearest_point(stretched, Vec3::Zero());
    ASSERT_TRUE(hit.found);
    EXPECT_EQ(hit.squared_distance, 1.0);
    EXPECT_GE(hit.triangle, 1u);
    EXPECT_LT(hit.triangle, 4u);
}

TEST(BvhTest, nearest_point_bounds_are_strict) {
    const Bvh tree = build_bvh({{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)}});
    const Vec3 q(-1, 0, 0);  // 1 straight out from corner a
    EXPECT_FALSE(nearest_point_within(tree, q, 1.0).found);
    const NearestHit hit = nearest_point_within(tree, q, 1.0001);
    ASSERT_TRUE(hit.found);
    EXPECT_EQ(hit.point, Vec3(0, 0, 0));
    EXPECT_EQ(hit.squared_distance, 1.0);
    EXPECT_FALSE(nearest_point_within(tree, q, 0.0).found);
    EXPECT_FALSE(nearest_point_within(tree, q, kNaN).found);

    const NearestHit unbounded = nearest_point_within(tree, Vec3(0.3, 0.2, 7), kInf);
    const NearestHit plain = nearest_point(tree, Vec3(0.3, 0.2, 7));
    ASSERT_TRUE(unbounded.found);
    EXPECT_EQ(unbounded.point, plain.point);
    EXPECT_EQ(unbounded.squared_distance, 49.0);

    const NearestHit on_corner = nearest_point(tree, Vec3(1, 0, 0));
    ASSERT_TRUE(on_corner.found);
    EXPECT_EQ(on_corner.point, Vec3(1, 0, 0));
    EXPECT_EQ(on_corner.squared_distance, 0.0);
}

TEST(BvhTest, nearest_point_filters_and_empty_trees) {
    // Triangle 0 in the plane z = 0, facing +z; triangle 1 farther, in z = -3,
    // facing -z.
    const TriMesh mesh{{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, -3), Vec3(1, 0, -3),
                        Vec3(0, 1, -3)},
                       {{0, 1, 2}, {3, 5, 4}}};
    const Bvh tree = build_bvh_for_mesh(mesh);
    const std::vector<Vec3> normals = triangle_normals(mesh, 0, 2);
    const Vec3 q(0.2, 0.2, 1);
    const Vec3 up(0, 0, 1);
    const double cos_limit = -0.2, past_limit = -0.21;
    const Vec3 at_limit(std::sqrt(1 - cos_limit * cos_limit), 0, cos_limit);
    const Vec3 beyond(std::sqrt(1 - past_limit * past_limit), 0, past_limit);
    ASSERT_EQ(normals[0].dot(at_limit), -0.2);
    const auto not_opposed = [&](const Vec3& direction) {
        return nearest_point_not_opposed(tree, q, normals, direction, kInf);
    };

    struct Case {
        const char* what;
        NearestHit hit;
        bool found;
        std::uint32_t triangle;
    };
    const Case cases[] = {
        {"facing up", nearest_point_facing(tree, q, mesh, up, kInf), true, 0},
        {"facing down", nearest_point_facing(tree, q, mesh, -up, kInf), true, 1},
        {"facing in plane", nearest_point_facing(tree, q, mesh, Vec3(1, 0, 0), kInf), false, 0},
        {"corners facing down", nearest_point_facing_corners(tree, q, -up, kInf), true, 1},
        {"normals facing down", nearest_point_facing_normals(tree, q, normals, -up, kInf), true, 1},
        {"facing down within 2", nearest_point_facing(tree, q, mesh, -up, 2.0), false, 0},
        {"not opposed at -0.2", not_opposed(at_limit), true, 0},
        {"not opposed at -0.21", not_opposed(beyond), true, 1},
        {"among first 0", nearest_point_among_first(tree, q, 0, kInf), false, 0},
        {"among first 1", nearest_point_among_first(tree, Vec3(0.2, 0.2, -4), 1, kInf), true, 0},
        {"among first 2", nearest_point_among_first(tree, Vec3(0.2, 0.2, -4), 2, kInf), true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.hit.found, c.found);
        if (c.found) {
            EXPECT_EQ(c.hit.triangle, c.triangle);
        }
    }

    const Bvh empty = build_bvh({});
    const TriMesh no_mesh;
    const Vec3 p(1, 2, 3);
    EXPECT_FALSE(nearest_point(empty, p).found);
    EXPECT_FALSE(nearest_point_within(empty, p, kInf).found);
    EXPECT_FALSE(nearest_point_among_first(empty, p, 10, kInf).found);
    EXPECT_FALSE(nearest_point_facing(empty, p, no_mesh, up, kInf).found);
    EXPECT_FALSE(nearest_point_facing_corners(empty, p, up, kInf).found);
    EXPECT_FALSE(nearest_point_facing_normals(empty, p, {}, up, kInf).found);
    EXPECT_FALSE(nearest_point_not_opposed(empty, p, {}, up, kInf).found);
    EXPECT_FALSE(cast_ray_front(empty, p, up, kInf).found);
    EXPECT_FALSE(cast_ray_back(empty, p, up, kInf).found);
    EXPECT_FALSE(cast_ray_facing(empty, p, up, up, kInf).found);

    // A filter list that does not cover the tree is an internal fault.
    EXPECT_THROW(nearest_point_facing_normals(tree, q, std::vector<Vec3>{up}, -up, kInf),
                 InternalFault);
}

TEST(BvhTest, queries_from_many_threads_agree_with_one) {
    const TriMesh mesh = test::test_mesh("blobby_3cc.off");
    const Bvh tree = build_bvh_for_mesh(mesh);
    const std::size_t n = 4000;
    const auto query = [&](std::size_t i) -> Vec3 {
        const Vec3& p = mesh.positions[i % mesh.positions.size()];
        return p + 0.01 * Vec3(std::sin(double(i)), std::cos(double(i)), std::sin(0.5 * double(i)));
    };
    const auto nearest =
        parallel_map(n, [&](std::size_t i) { return nearest_point(tree, query(i)); });
    const auto rays = parallel_map(
        n, [&](std::size_t i) { return cast_ray_back(tree, query(i), -query(i), kInf); });
    for (std::size_t i = 0; i < n; ++i) {
        const NearestHit one = nearest_point(tree, query(i));
        ASSERT_EQ(nearest[i].triangle, one.triangle);
        ASSERT_EQ(nearest[i].squared_distance, one.squared_distance);
        const RayHit ray = cast_ray_back(tree, query(i), -query(i), kInf);
        ASSERT_EQ(rays[i].found, ray.found);
        ASSERT_EQ(rays[i].distance, ray.distance);
    }
}

TEST(BvhTest, traversals_of_a_deep_hand_made_tree_do_not_overflow) {
    // A chain 100 levels deep (far beyond any built tree): every inner node
    // has a leaf first and the rest of the chain second, all boxes alike, so
    // each level leaves one entry behind on the traversal stack.
    const std::uint32_t depth = 100;
    Bvh tree;
    for (std::uint32_t i = 0; i <= depth; ++i) {
        const double x = 10.0 + std::abs(double(i) - 60.0);  // triangle 60 is nearest
        tree.corners.push_back({Vec3(x, -1, -1), Vec3(x, 1, -1), Vec3(x, 0, 1)});
        tree.order.push_back(i);
    }
    tree.leaf_corners.assign(tree.corners.begin(), tree.corners.end());  // `order` is the identity
    const BvhNode box{.min = Vec3(0, -1, -1), .max = Vec3(80, 1, 1)};
    tree.nodes.push_back(box);
    for (std::uint32_t level = 0; level < depth; ++level) {
        const auto c = std::uint32_t(tree.nodes.size());
        tree.nodes[c - 1].first = c;  // the chain's inner node
        BvhNode leaf = box;
        leaf.first = level;
        leaf.count = 1;
        tree.nodes.push_back(leaf);
        tree.nodes.push_back(box);  // next inner node, or the last leaf
    }
    tree.nodes.back().first = depth;
    tree.nodes.back().count = 1;

    const NearestHit hit = nearest_point(tree, Vec3(-5, 0, 0));
    ASSERT_TRUE(hit.found);
    EXPECT_EQ(hit.triangle, 60u);
    EXPECT_EQ(hit.squared_distance, 15.0 * 15.0);
    const RayHit ray = cast_ray_back(tree, Vec3(-5, 0, 0), Vec3(1, 0, 0), kInf);
    ASSERT_TRUE(ray.found);
    EXPECT_EQ(ray.triangle, 60u);
    EXPECT_EQ(ray.distance, 15.0);
}

TEST(BvhTest, rays_meet_a_closed_surface_front_then_back) {
    const TriMesh box = cube();
    for (std::uint32_t t = 0; t < 12; ++t)  // the fixture faces outwards
        ASSERT_GT(triangle_area_vector(box, t).dot(box.positions[box.triangles[t][0]]), 0.0);
    const Bvh tree = build_bvh_for_mesh(box);
    const Vec3 origin(-5, 0.1, 0.2);
    const RayHit front = cast_ray_front(tree, origin, Vec3(1, 0, 0), kInf);
    ASSERT_TRUE(front.found);
    EXPECT_NEAR(front.distance, 4.0, 1e-12);
    EXPECT_LT(triangle_area_vector(box, front.triangle).x(), 0.0);
    const RayHit back = cast_ray_back(tree, origin, Vec3(1, 0, 0), kInf);
    ASSERT_TRUE(back.found);
    EXPECT_NEAR(back.distance, 6.0, 1e-12);
    EXPECT_GT(triangle_area_vector(box, back.triangle).x(), 0.0);
    // The parameter is not a length unless the direction is a unit vector.
    EXPECT_NEAR(cast_ray_back(tree, origin, Vec3(2, 0, 0), kInf).distance, 3.0, 1e-12);
    // From inside only the back of the walls is met.
    EXPECT_FALSE(cast_ray_front(tree, Vec3(0.1, 0.2, 0.3), Vec3(0, 0, 1), kInf).found);
    EXPECT_NEAR(cast_ray_back(tree, Vec3(0.1, 0.2, 0.3), Vec3(0, 0, 1), kInf).distance, 0.7, 1e-12);
}

TEST(BvhTest, ray_cast_edge_cases) {
    // Triangle 0 in z = 0 facing +z; triangle 1 below it in z = -1.
    const Bvh tree = build_bvh({{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)},
                                {Vec3(0, 0, -1), Vec3(1, 0, -1), Vec3(0, 1, -1)}});
    const Vec3 down(0, 0, -1), up(0, 0, 1);
    const double above_one = std::nextafter(1.0, 2.0);
    struct Case {
        const char* what;
        RayHit hit;
        bool found;
        std::uint32_t triangle;
        double distance;
    };
    const auto front = [&](const Vec3& o, const Vec3& d, double reach = kInf) {
        return cast_ray_front(tree, o, d, reach);
    };
    const auto facing = [&](const Vec3& o, const Vec3& d, const Vec3& f) {
        return cast_ray_facing(tree, o, d, f, kInf);
    };
    const Case cases[] = {
        {"straight down", front(Vec3(0.25, 0.25, 1), down), true, 0, 1},
        {"starting on it", front(Vec3(0.25, 0.25, 0), down), true, 1, 1},
        {"reach at the hit", front(Vec3(0.25, 0.25, 1), down, 1.0), false, 0, 0},
        {"reach past the hit", front(Vec3(0.25, 0.25, 1), down, above_one), true, 0, 1},
        {"reach 0", front(Vec3(0.25, 0.25, 1), down, 0.0), false, 0, 0},
        {"parallel", front(Vec3(-1, 0.25, 0), Vec3(1, 0, 0)), false, 0, 0},
        {"zero direction", front(Vec3(0.25, 0.25, 0), Vec3::Zero()), false, 0, 0},
        // Along an axis, the box's bounds are inclusive: on y = box min the
        // ray meets the edge, just below it the box is missed even though
        // the widened barycentric limits would admit the triangle.
        {"on the box bound", front(Vec3(0.5, 0, 1), down), true, 0, 1},
        {"just off the box", front(Vec3(0.5, -1e-12, 1), down), false, 0, 0},
        // Barycentric limits are widened by 1e-9 beyond the long edge.
        {"just past the long edge", front(Vec3(0.5 + 1e-10, 0.5, 1), down), true, 0, 1},
        {"past the long edge", front(Vec3(0.5 + 1e-8, 0.5, 1), down), false, 0, 0},
        {"back from below", cast_ray_back(tree, Vec3(0.25, 0.25, -0.5), up, kInf), true, 0, 0.5},
        {"facing from above", facing(Vec3(0.25, 0.25, 0.5), down, up), true, 0, 0.5},
        {"facing from below", facing(Vec3(0.25, 0.25, -0.5), up, up), true, 0, 0.5},
        {"facing away", facing(Vec3(0.25, 0.25, 0.5), down, down), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.hit.found, c.found);
        if (!c.found) continue;
        EXPECT_EQ(c.hit.triangle, c.triangle);
        EXPECT_EQ(c.hit.distance, c.distance);
    }

    // Just outside the slanted edge ac, inside the box: u is -1e-10 and
    // still counts, -1e-8 does not.
    const Bvh skew = build_bvh({{Vec3(0, 0, 0), Vec3(2, 0, 0), Vec3(-2, 2, 0)}});
    EXPECT_TRUE(cast_ray_front(skew, Vec3(-1 - 1e-10, 1 - 1e-10, 1), down, kInf).found);
    EXPECT_FALSE(cast_ray_front(skew, Vec3(-1 - 1e-8, 1 - 1e-8, 1), down, kInf).found);
}

TEST(BvhTest, ray_through_a_shared_edge_counts_for_the_first_met) {
    // L and R share the edge x = 0 of the plane z = 0, both facing +z; far
    // fillers on each side make L the first child's and R the second's.
    std::vector<CornerTriple> items;
    for (int i = 0; i < 3; ++i) items.push_back(point_item(Vec3(-5 - i, 0, 0)));
    items.push_back({Vec3(0, -1, 0), Vec3(0, 1, 0), Vec3(-1, 0, 0)});  // L = 3
    items.push_back({Vec3(0, -1, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)});   // R = 4
    for (int i = 0; i < 3; ++i) items.push_back(point_item(Vec3(5 + i, 0, 0)));
    const Bvh tree = build_bvh(items);
    ASSERT_EQ(tree.nodes.size(), 3u);
    const RayHit hit = cast_ray_front(tree, Vec3(0, 0, 1), Vec3(0, 0, -1), kInf);
    ASSERT_TRUE(hit.found);
    EXPECT_EQ(hit.distance, 1.0);
    EXPECT_EQ(hit.triangle, 4u);  // the second child is examined first
}

// The distance-only cast finds the distance cast_ray_back finds, nothing
// where it finds nothing, on rays from inside and outside a real surface.
TEST(BvhTest, ray_distance_back_agrees_with_cast_ray_back) {
    const TriMesh mesh = test::test_mesh("knot1.off");
    const Bvh tree = build_bvh_for_mesh(mesh);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    int found = 0;
    for (int i = 0; i < 2000; ++i) {
        const Vec3& p = mesh.positions[static_cast<std::size_t>(i) % mesh.positions.size()];
        const Vec3 origin = p + 0.05 * Vec3(u(rng), u(rng), u(rng));
        const Vec3 direction(u(rng), u(rng), u(rng));
        const double reach = i % 3 == 0 ? 0.5 : 1e9;
        const RayHit hit = cast_ray_back(tree, origin, direction, reach);
        const double distance = ray_distance_back(tree, origin, direction, reach);
        if (!hit.found) {
            EXPECT_TRUE(std::isinf(distance)) << i;
            continue;
        }
        ++found;
        EXPECT_EQ(distance, hit.distance) << i;
    }
    EXPECT_GT(found, 200);
    EXPECT_TRUE(std::isinf(ray_distance_back(Bvh{}, Vec3::Zero(), Vec3(1, 0, 0), 1.0)));
    EXPECT_TRUE(std::isinf(ray_distance_back(tree, mesh.positions[0], Vec3(1, 0, 0), 0.0)));
}

// The distance-only cast has its own box test, without branches: rays that
// meet the surface exactly at a box's corner, edge or face, and directions
// with a zero or subnormal component, must still find what cast_ray_back
// finds.
TEST(BvhTest, ray_distance_back_finds_hits_on_box_bounds) {
    const TriMesh box = cube();
    const Bvh tree = build_bvh_for_mesh(box);
    const Vec3 origins[] = {Vec3(0.1, -0.3, 0.7), Vec3(-0.9, 0.2, 0.05), Vec3(0, 0, 0)};
    // Corners, edge points, face centres and a face's diagonal, all on the
    // boundary of the leaves' boxes.
    const Vec3 targets[] = {Vec3(1, 1, 1),     Vec3(-1, 1, -1),   Vec3(1, -1, 1),
                            Vec3(1, 0.3, 1),   Vec3(-1, -1, 0.7), Vec3(0.1, 1, -1),
                            Vec3(1, 0, 0),     Vec3(0, 0, -1),    Vec3(1, 0.25, 0.25)};
    int found = 0;
    for (const Vec3& o : origins) {
        for (const Vec3& t : targets) {
            SCOPED_TRACE(testing::Message() << "from " << o.transpose() << " to " << t.transpose());
            const Vec3 d = t - o;
            const RayHit hit = cast_ray_back(tree, o, d, 10.0);
            EXPECT_TRUE(hit.found);
            if (hit.found) ++found;
            EXPECT_EQ(ray_distance_back(tree, o, d, 10.0), hit.found ? hit.distance : kInf);
        }
    }
    EXPECT_EQ(found, 27);
    // Along a face, a zero and a subnormal component, from inside.
    const struct {
        Vec3 origin;
        Vec3 direction;
    } rays[] = {
        {Vec3(0.2, 0.3, 1), Vec3(1, 0, 0)},
        {Vec3(0.2, 0.3, 0.4), Vec3(0, 0, -1)},
        {Vec3(0.2, 0.3, 0.4), Vec3(1e-310, 1, 0)},
        {Vec3(0.2, 0.3, 0.4), Vec3(-1, 1e-310, 1e-310)},
    };
    for (const auto& r : rays) {
        SCOPED_TRACE(testing::Message() << r.direction.transpose());
        const RayHit hit = cast_ray_back(tree, r.origin, r.direction, 10.0);
        EXPECT_EQ(ray_distance_back(tree, r.origin, r.direction, 10.0),
                  hit.found ? hit.distance : kInf);
    }
}

TEST(BvhTest, ray_casts_agree_with_brute_force) {
    const TriMesh mesh = test::test_mesh("blobby_3cc.off");
    const Bvh tree = build_bvh_for_mesh(mesh);
    // One tree per triangle: the same triangle test, without the traversal.
    std::vector<Bvh> singles;
    for (const CornerTriple& c : tree.corners) singles.push_back(build_bvh({c}));
    Vec3 lo = mesh.positions[0], hi = lo;
    for (const Vec3& p : mesh.positions) lo = lo.cwiseMin(p), hi = hi.cwiseMax(p);

    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    using Cast = std::function<RayHit(const Bvh&, const Vec3&, const Vec3&, double)>;
    for (int sample = 0; sample < 150; ++sample) {
        const Vec3 o = lo + Vec3(unit(rng), unit(rng), unit(rng)).cwiseProduct(hi - lo);
        const Vec3 d = Vec3(unit(rng) - 0.5, unit(rng) - 0.5, unit(rng) - 0.5);
        const Vec3 facing = Vec3(unit(rng) - 0.5, unit(rng) - 0.5, unit(rng) - 0.5);
        const double reach = sample % 2 ? kInf : 2.0 * unit(rng);
        const std::pair<const char*, Cast> casts[] = {
            {"front", cast_ray_front},
            {"back", cast_ray_back},
            {"facing", [&](const Bvh& t, const Vec3& a, const Vec3& b,
                           double r) { return cast_ray_facing(t, a, b, facing, r); }},
        };
        for (const auto& [name, cast] : casts) {
            SCOPED_TRACE(testing::Message() << name << " sample " << sample);
            RayHit expected;
            double best = reach;
            for (std::uint32_t t = 0; t < singles.size(); ++t) {
                const RayHit h = cast(singles[t], o, d, best);
                if (h.found) best = h.distance, expected = {true, h.distance, t};
            }
            const RayHit hit = cast(tree, o, d, reach);
            ASSERT_EQ(hit.found, expected.found);
            if (!hit.found) continue;
            EXPECT_EQ(hit.distance, expected.distance);
            EXPECT_EQ(cast(singles[hit.triangle], o, d, reach).distance, hit.distance);
        }
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
