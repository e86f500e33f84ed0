#include "preprocess/preprocessor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "support/off_reader.hpp"

namespace quorvel {
namespace {

std::set<EdgeKey> keys_of(const std::vector<VertexPair>& pairs) {
    std::set<EdgeKey> keys;
    for (const auto& [a, b] : pairs) keys.insert(a < b ? EdgeKey{a, b} : EdgeKey{b, a});
    return keys;
}

bool is_part_of(const std::vector<VertexPair>& part, const std::vector<VertexPair>& whole) {
    const std::set<EdgeKey> w = keys_of(whole);
    for (const EdgeKey& k : keys_of(part))
        if (!w.count(k)) return false;
    return true;
}

void expect_consistent(const WorkSurface& s) {
    const std::size_t nv = s.mesh.positions.size();
    EXPECT_TRUE(validate_mesh(s.mesh));
    EXPECT_EQ(s.vertex_normals.size(), nv);
    EXPECT_EQ(s.size_scale.size(), nv);
    EXPECT_EQ(s.curve_segments.size(), s.segment_curves.size());
    EXPECT_TRUE(is_part_of(s.line_edges, s.hard_edges));
    EXPECT_TRUE(is_part_of(s.angle_edges, s.line_edges));
    EXPECT_TRUE(is_part_of(s.locked_curve_edges, s.line_edges));
    for (const Vec3& p : s.mesh.positions) ASSERT_TRUE(p.allFinite());
}

TEST(PreprocessorTest, real_meshes_come_near_their_budget) {
    struct Case {
        const char* mesh;
        std::uint64_t budget;
        bool hard_edges;
    };
    const Case cases[] = {
        {"fandisk.off", 6000, true},
        {"couplingdown.off", 4000, true},
        {"sphere966.off", 3000, false},
        {"elephant-with-holes.off", 5000, false},
    };
    const auto pre = make_preprocessor(PreprocessKind::IsotropicRemesh);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mesh);
        const TriMesh input = test::test_mesh(c.mesh);
        const auto surface = pre->prepare(input, {.edge_angle = 30.0, .triangles = c.budget});
        ASSERT_TRUE(surface) << display_error(surface.error());
        expect_consistent(*surface);
        const double ratio = double(surface->mesh.triangles.size()) / double(c.budget);
        EXPECT_GT(ratio, 0.7);
        EXPECT_LT(ratio, 1.4);
        if (c.hard_edges) {
            EXPECT_FALSE(surface->angle_edges.empty());
        }
    }
}

TEST(PreprocessorTest, drawn_curves_become_line_edges) {
    const TriMesh sphere = test::test_mesh("sphere966.off");
    Vec3 lo = sphere.positions[0], hi = lo;
    for (const Vec3& p : sphere.positions) {
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
    }
    const Vec3 centre = 0.5 * (lo + hi);
    const double r = 0.5 * (hi.x() - lo.x());
    Curve equator{.closed = true};
    for (int k = 0; k < 64; ++k) {
        const double a = 2.0 * M_PI * k / 64.0;
        equator.points.push_back(centre + Vec3(r * std::cos(a), r * std::sin(a), 0.0));
    }
    const Curve off_surface{.points = {}, .may_let_go = true};  // no point: skipped
    const std::vector<Curve> curves{equator, off_surface};
    const auto surface = make_preprocessor(PreprocessKind::IsotropicRemesh)->prepare(
        sphere, {.curves = curves, .triangles = 3000});
    ASSERT_TRUE(surface) << display_error(surface.error());
    expect_consistent(*surface);
    EXPECT_FALSE(surface->curve_segments.empty());
    EXPECT_GT(surface->curve_edges.size(), 20u);
    EXPECT_FALSE(surface->locked_curve_edges.empty());  // the equator may not be let go
    EXPECT_EQ(surface->skipped_curves, (std::vector<std::uint32_t>{1}));
}

TEST(PreprocessorTest, zero_budget_and_plain_variant) {
    const TriMesh broken{{}, {}};
    const auto zero = make_preprocessor(PreprocessKind::IsotropicRemesh)->prepare(broken, {.triangles = 0});
    ASSERT_FALSE(zero);
    EXPECT_EQ(display_error(zero.error()), "invalid parameters: work mesh size is zero");

    const TriMesh cube = test::test_mesh("fandisk.off");
    const auto plain = make_preprocessor(PreprocessKind::InputAsIs)->prepare(cube, {.edge_angle = 30.0});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->mesh.triangles.size(), cube.triangles.size());
    EXPECT_TRUE(plain->line_edges.empty());
    EXPECT_FALSE(plain->hard_edges.empty());
}

}  // namespace
}  // namespace quorvel
