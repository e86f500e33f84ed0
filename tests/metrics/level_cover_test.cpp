#include "metrics/level_cover.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numeric.hpp"
#include "base/random.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using u32 = std::uint32_t;

// The unit square [x0, x0 + 1] x [0, 1] as two triangles, at height z on
// its side x = x0 and rising by `rise` to its side x = x0 + 1.
void add_square(TriMesh& m, double x0, double z, double rise = 0.0) {
    const u32 b = u32(m.positions.size());
    m.positions.insert(m.positions.end(), {Vec3(x0, 0, z), Vec3(x0 + 1, 0, z + rise),
                                           Vec3(x0 + 1, 1, z + rise), Vec3(x0, 1, z)});
    m.triangles.push_back({b, b + 1, b + 2});
    m.triangles.push_back({b, b + 2, b + 3});
}

// The same square as one quad face.
void add_quad(PolyMesh& m, double x0, double z) {
    const u32 b = u32(m.positions.size());
    m.positions.insert(m.positions.end(), {Vec3(x0, 0, z), Vec3(x0 + 1, 0, z),
                                           Vec3(x0 + 1, 1, z), Vec3(x0, 1, z)});
    m.faces.push_back({b, b + 1, b + 2, b + 3});
}

// Points on the x axis joined by two-corner faces: one edge of each length.
PolyMesh segments(std::vector<double> lengths) {
    PolyMesh m;
    for (const double l : lengths) {
        const u32 b = u32(m.positions.size());
        m.positions.push_back(Vec3(10.0 * b, 0, 0));
        m.positions.push_back(Vec3(10.0 * b + l, 0, 0));
        m.faces.push_back({b, b + 1});
    }
    return m;
}

TEST(MetricsLevelTest, samples_are_seeded_area_uniform_points_on_the_surface) {
    TriMesh m;
    add_square(m, 0, 0);                          // area 1
    m.positions.push_back(Vec3(5, 5, 5));         // a zero-area triangle far away
    m.triangles.push_back({4, 4, 4});
    m.triangles.push_back({1, 0, 2});             // area 0.5 over the half y <= x
    const auto points = sample_surface_points(m, 20000, 7);
    ASSERT_EQ(points.size(), 20000u);
    EXPECT_EQ(points, sample_surface_points(m, 20000, 7));
    EXPECT_NE(points, sample_surface_points(m, 20000, 8));
    std::size_t lower = 0;
    for (const Vec3& p : points) {
        ASSERT_TRUE(p.x() >= 0 && p.x() <= 1 && p.y() >= 0 && p.y() <= 1 && p.z() == 0);
        if (p.y() <= p.x()) ++lower;
    }
    // The half y <= x is covered twice: 1 of the total area 1.5.
    EXPECT_NEAR(double(lower) / points.size(), 2.0 / 3.0, 0.02);

    // Draw order: the triangle, then the square root of the spread, then the share.
    const TriMesh one{{{0, 0, 0}, {1, 0, 0}, {0, 2, 0}}, {{0, 1, 2}}};
    SplitMix64 rng{3};
    next_f64(rng);
    const double s = std::sqrt(next_f64(rng)), r = next_f64(rng);
    const auto first = sample_surface_points(one, 1, 3);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], Vec3(s * (1 - r), 2 * s * r, 0));
}

TEST(MetricsLevelTest, no_samples_without_area) {
    struct Case {
        const char* what;
        TriMesh mesh;
        std::uint64_t count;
    };
    const Case cases[] = {
        {"no triangles", TriMesh{{{0, 0, 0}}, {}}, 10},
        {"only zero-area triangles",
         TriMesh{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}, {0, 0, 1}}}, 10},
        {"no points asked for", TriMesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}}, 0},
    };
    PolyMesh level;
    add_quad(level, 0, 0);
    const u32 cage[] = {1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(sample_surface_points(c.mesh, c.count, 1).empty());
        const LevelCageMeasures r = measure_level_cage(c.mesh, level, c.count, 1, cage, 2);
        EXPECT_EQ(r.stats.samples, c.count);
        EXPECT_TRUE(std::isnan(r.stats.missing_p50));
        EXPECT_TRUE(std::isnan(r.stats.missing_p99));
        EXPECT_TRUE(std::isnan(r.stats.missing_p999));
        EXPECT_EQ(r.missing_per_cage_face, std::vector<double>({0.0, 0.0}));
        EXPECT_EQ(r.stats.stretched, 0u);
        EXPECT_EQ(r.stats.longest_over_median, 1.0);
    }
}

TEST(MetricsLevelTest, cage_edge_figures_count_each_undirected_edge_once) {
    const double inf = std::numeric_limits<double>::infinity();
    PolyMesh unit_quad, two_quads, with_empty;
    add_quad(unit_quad, 0, 0);
    add_quad(two_quads, 0, 0);
    two_quads.positions.push_back(Vec3(2, 0, 0));
    two_quads.positions.push_back(Vec3(2, 1, 0));
    two_quads.faces.push_back({1, 4, 5, 2});  // shares the side 1-2 and has sides of 1: 7 edges
    with_empty = unit_quad;
    with_empty.faces.push_back({});
    struct Case {
        const char* what;
        PolyMesh level;
        CageEdgeStats expected;
    };
    const Case cases[] = {
        {"unit quad", unit_quad, {0, 1.0, 1.0}},
        {"two quads sharing a side", two_quads, {0, 1.0, 1.0}},
        {"a face without corners adds nothing", with_empty, {0, 1.0, 1.0}},
        {"one edge beyond four medians", segments({1, 1, 1, 5}), {1, 1.0, 5.0}},
        {"four medians is not stretched", segments({1, 1, 4}), {0, 1.0, 4.0}},
        {"even count takes the upper middle", segments({1, 2, 3, 4}), {0, 3.0, 4.0 / 3.0}},
        {"zero median", segments({0, 0, 1}), {1, 0.0, inf}},
        {"no edges", PolyMesh{}, {0, 0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CageEdgeStats s = cage_edge_stats(c.level);
        EXPECT_EQ(s.stretched, c.expected.stretched);
        EXPECT_DOUBLE_EQ(s.median, c.expected.median);
        EXPECT_DOUBLE_EQ(s.longest_over_median, c.expected.longest_over_median);
    }
}

TEST(MetricsLevelTest, distance_stats_interpolate_percentiles) {
    PolyMesh level;
    add_quad(level, 0, 0);
    const std::vector<Vec3> source{{0, 0, 0}, {2, 2, 0}};  // diagonal 2 sqrt(2)
    const double two = 2.0 * std::sqrt(2.0);

    const std::vector<double> distances{0.0, 10.0};
    const LevelStats s = level_distance_stats(source, level, 77, distances);
    EXPECT_EQ(s.samples, 77u);
    EXPECT_DOUBLE_EQ(s.missing_p50, 5.0);
    EXPECT_DOUBLE_EQ(s.missing_p99, 9.9);
    EXPECT_DOUBLE_EQ(s.missing_p999, 9.99);
    EXPECT_DOUBLE_EQ(s.median_edge_percent, 100.0 / two);

    const LevelStats none = level_distance_stats(source, level, 0, {});
    EXPECT_TRUE(std::isnan(none.missing_p50));
    EXPECT_TRUE(std::isnan(none.missing_p99));
    EXPECT_TRUE(std::isnan(none.missing_p999));
}

// Two unit squares far apart, the first rising from z = 0 to z = 0.1 along
// x, the second flat; the level holds a flat quad at z = 0.2 over each, so
// every sample's nearest face is the one over its own square, straight
// above it: distances spread evenly over [0.1, 0.2] on the first, 0.2 on
// the second.
struct TwoPads {
    TriMesh source;
    PolyMesh level;
    double scale = 0.0;  // percent per unit length

    TwoPads() {
        add_square(source, 0, 0, 0.1);
        add_square(source, 10, 0);
        add_quad(level, 0, 0.2);
        add_quad(level, 10, 0.2);
        scale = 100.0 / std::sqrt(11.0 * 11.0 + 1.0 + 0.1 * 0.1);
    }
};

TEST(MetricsLevelTest, distances_name_the_nearest_level_face) {
    const TwoPads pads;
    const auto pairs = sample_distances_to_cage(pads.source, pads.level, 2000, 5);
    const auto points = sample_surface_points(pads.source, 2000, 5);
    ASSERT_EQ(pairs.size(), points.size());
    std::size_t on_second = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const u32 face = points[i].x() < 5 ? 0 : 1;
        ASSERT_EQ(pairs[i].face, face);
        EXPECT_NEAR(pairs[i].distance, (0.2 - points[i].z()) * pads.scale, 1e-12);
        on_second += face;
    }
    EXPECT_NEAR(double(on_second) / pairs.size(), 0.5, 0.05);

    // A level without faces of three corners has no surface to be near.
    PolyMesh lines = pads.level;
    for (auto& f : lines.faces) f.resize(2);
    EXPECT_TRUE(sample_distances_to_cage(pads.source, lines, 100, 5).empty());
}

TEST(MetricsLevelTest, cage_faces_take_the_figures_of_their_level_faces) {
    const TwoPads pads;
    const u32 cage_of_face[] = {2, 0};  // cage face 1 gets no level face
    const LevelCageMeasures r =
        measure_level_cage(pads.source, pads.level, 4000, 9, cage_of_face, 3);

    // The same figures from the sample points' heights alone.
    std::vector<double> first_pad, all;
    for (const Vec3& p : sample_surface_points(pads.source, 4000, 9)) {
        const double d = (0.2 - p.z()) * pads.scale;
        if (p.x() < 5) first_pad.push_back(d);
        all.push_back(d);
    }
    std::sort(first_pad.begin(), first_pad.end());
    std::sort(all.begin(), all.end());
    ASSERT_GT(first_pad.size(), 1000u);

    ASSERT_EQ(r.missing_per_cage_face.size(), 3u);
    EXPECT_NEAR(r.missing_per_cage_face[0], 0.2 * pads.scale, 1e-12);
    EXPECT_EQ(r.missing_per_cage_face[1], 0.0);
    EXPECT_NEAR(r.missing_per_cage_face[2], percentile_of_sorted(first_pad, 0.99), 1e-12);
    EXPECT_NEAR(r.missing_per_cage_face[2], 0.199 * pads.scale, 0.001 * pads.scale);
    EXPECT_EQ(r.stats.samples, 4000u);
    EXPECT_NEAR(r.stats.missing_p50, percentile_of_sorted(all, 0.5), 1e-12);
    EXPECT_NEAR(r.stats.missing_p99, percentile_of_sorted(all, 0.99), 1e-12);
    EXPECT_NEAR(r.stats.missing_p999, percentile_of_sorted(all, 0.999), 1e-12);
    EXPECT_DOUBLE_EQ(r.stats.median_edge_percent, pads.scale);
}

TEST(MetricsLevelTest, same_figures_with_one_and_eight_workers) {
    // The level is the torus itself; the source is the torus grown by 5 %.
    const PolyMesh level = test::test_polygons("torus_quad.off");
    TriMesh source = test::test_mesh("torus_quad.off");
    for (Vec3& p : source.positions) p *= 1.05;
    std::vector<u32> cage_of_face(level.faces.size());
    for (u32 f = 0; f < cage_of_face.size(); ++f) cage_of_face[f] = f % 7;
    auto run = [&](int workers) {
        tbb::task_arena arena(workers);
        return arena.execute([&] {
            return std::pair(sample_distances_to_cage(source, level, 20000, 11),
                             measure_level_cage(source, level, 20000, 11, cage_of_face, 7));
        });
    };
    const auto one = run(1), eight = run(8);
    ASSERT_EQ(one.first.size(), 20000u);
    ASSERT_EQ(eight.first.size(), one.first.size());
    for (std::size_t i = 0; i < one.first.size(); ++i) {
        ASSERT_EQ(one.first[i].distance, eight.first[i].distance);
        ASSERT_EQ(one.first[i].face, eight.first[i].face);
    }
    EXPECT_EQ(one.second.missing_per_cage_face, eight.second.missing_per_cage_face);
    EXPECT_EQ(one.second.stats.missing_p99, eight.second.stats.missing_p99);
    EXPECT_GT(one.second.stats.missing_p99, 0.0);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
