#include "preprocess/preprocessor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "support/off_reader.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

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

// A caller that reads no curvature gets the same surface without it, and
// measuring it afterwards gives what the full preparation gives.
TEST(PreprocessorTest, curvature_left_out_is_measured_later_alike) {
    const TriMesh input = test::test_mesh("fandisk.off");
    const auto pre = make_preprocessor(PreprocessKind::IsotropicRemesh);
    PreprocessRequest request{.reach = 0.08, .edge_angle = 30.0, .triangles = 3000};
    const auto full = pre->prepare(input, request);
    ASSERT_TRUE(full) << display_error(full.error());
    request.without_curvature = true;
    auto later = pre->prepare(input, request);
    ASSERT_TRUE(later) << display_error(later.error());
    EXPECT_TRUE(later->curvature.k_major.empty());
    EXPECT_EQ(later->mesh.positions, full->mesh.positions);
    EXPECT_EQ(later->mesh.triangles, full->mesh.triangles);
    EXPECT_EQ(later->hard_edges, full->hard_edges);
    EXPECT_EQ(later->line_edges, full->line_edges);
    EXPECT_EQ(later->angle_edges, full->angle_edges);
    EXPECT_EQ(later->vertex_normals, full->vertex_normals);
    measure_curvature(*later, request.reach);
    EXPECT_EQ(later->curvature.k_major, full->curvature.k_major);
    EXPECT_EQ(later->curvature.dir_minor, full->curvature.dir_minor);
    EXPECT_EQ(later->bend, full->bend);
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

// The smallest corner of the mesh, degrees, and the share of triangles
// with a corner under 30 degrees.
std::pair<double, double> corner_figures(const TriMesh& mesh) {
    double least = 180.0;
    std::size_t under = 0;
    for (const Tri& t : mesh.triangles) {
        const double a = smallest_angle(mesh.positions[t[0]], mesh.positions[t[1]], mesh.positions[t[2]]);
        least = std::min(least, a);
        under += a < 30.0 ? 1 : 0;
    }
    return {least, double(under) / double(mesh.triangles.size())};
}

// Hard edges the angle rule finds where the work mesh cannot hold them:
// lone sharp edges of scan noise, and the several narrow rows over which
// an input rounds one sharp nose. Held, they froze vertices far closer
// together than the work edges and left slivers (0 and 0.4 degrees).
TEST(PreprocessorTest, hard_edges_finer_than_the_work_mesh_leave_no_slivers) {
    struct Case {
        const char* name;
        TriMesh mesh;
        double least_corner;
        double most_under_30;
        bool keeps_hard_edges;
    };
    const Case cases[] = {
        {"noisy sphere", fixtures::noisy_sphere(142, 72, 0.004, 7), 25.0, 0.01, false},
        {"rounded blade noses", fixtures::thin_blade(0.012, 0.08, 200, 41), 5.0, 0.05, true},
    };
    const auto pre = make_preprocessor(PreprocessKind::IsotropicRemesh);
    constexpr std::uint64_t budget = 5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double reach = std::sqrt(total_area(c.mesh) / (0.4330127018922193 * budget));
        const auto surface =
            pre->prepare(c.mesh, {.reach = reach, .edge_angle = 30.0, .triangles = budget});
        ASSERT_TRUE(surface) << display_error(surface.error());
        expect_consistent(*surface);
        const auto [least, under_30] = corner_figures(surface->mesh);
        EXPECT_GT(least, c.least_corner);
        EXPECT_LT(under_30, c.most_under_30);
        // The blade's noses stay sharp: one row of each is held.
        EXPECT_EQ(surface->angle_edges.empty(), !c.keeps_hard_edges);
    }
}

// Triangles with their corners on one line, side by side along a seam, are
// mended before the splits cut them into many: at these budgets the strip
// of degtri_sliding came out as hundreds of flat triangles.
TEST(PreprocessorTest, a_strip_of_flat_triangles_leaves_no_sliver) {
    const TriMesh input = test::test_mesh("degtri_sliding.off");
    const auto pre = make_preprocessor(PreprocessKind::IsotropicRemesh);
    for (const std::uint64_t budget : {2000u, 10000u, 14000u}) {
        SCOPED_TRACE(budget);
        const auto surface = pre->prepare(input, {.triangles = budget});
        ASSERT_TRUE(surface) << display_error(surface.error());
        expect_consistent(*surface);
        const auto [least, under_30] = corner_figures(surface->mesh);
        EXPECT_GT(least, 5.0);
        EXPECT_LT(under_30, 0.01);
    }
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

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
