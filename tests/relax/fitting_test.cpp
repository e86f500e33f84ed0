#include "relax/fitting.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <tbb/global_control.h>

#include "relax/polygon_normals.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

constexpr double kDegree = std::numbers::pi / 180.0;

// The surface of the cube [-1, 1]^3, k x k quads a side, pushed out onto the
// sphere of the given radius.
PolyMesh quad_sphere(int k, double radius) {
    PolyMesh m = fixtures::box_quads({-1, -1, -1}, {1, 1, 1}, {k, k, k});
    for (Vec3& p : m.positions) p = radius * p.normalized();
    return m;
}

TriMesh tri_sphere(int k, double radius) { return triangulate_faces(quad_sphere(k, radius)); }

PolyMesh as_poly(const TriMesh& t) {
    PolyMesh m{t.positions, {}};
    for (const Tri& tri : t.triangles) m.faces.push_back({tri[0], tri[1], tri[2]});
    return m;
}

// The mean distance from the fitter's own samples to the surface.
double mean_sample_distance(const PolyMesh& mesh, Fitter fitter, const Bvh& surface) {
    const FittingSamples s =
        fitter == Fitter::LimitSurface ? limit_surface_samples(mesh) : bilinear_samples(mesh, 4);
    double sum = 0.0;
    for (std::size_t i = 0; i < s.faces.size(); ++i)
        sum += std::sqrt(
            nearest_point(surface, evaluate_stencil(s.stencils[i], mesh.positions)).squared_distance);
    return sum / double(s.faces.size());
}

TEST(FittingTest, volume_fit_zero_leaves_the_mesh_and_one_half_blends_halfway) {
    // A quad sphere inside a slightly larger one: every vertex moves out,
    // no face turns, so nothing is put back and the blend shows as it is.
    const TriMesh input = tri_sphere(16, 1.05);
    const Bvh bvh = build_bvh_for_mesh(input);
    const PolyMesh start = quad_sphere(6, 1.0);
    for (const Fitter fitter : {Fitter::LeastSquares, Fitter::LimitSurface}) {
        SCOPED_TRACE(int(fitter));
        const FittingStage stage{.fitter = fitter};
        PolyMesh untouched = start, full = start, half = start;
        const FittingResult none = fit_to_surface(stage, untouched, input, bvh, nullptr, 0.0);
        EXPECT_EQ(untouched.positions, start.positions);
        EXPECT_EQ(none.n_put_back_passes, 0u);

        const FittingResult r_full = fit_to_surface(stage, full, input, bvh, nullptr, 1.0);
        const FittingResult r_half = fit_to_surface(stage, half, input, bvh, nullptr, 0.5);
        EXPECT_EQ(r_full.n_put_back_passes, 0u);
        EXPECT_EQ(r_half.n_put_back_passes, 0u);
        double farthest = 0.0;
        for (std::size_t v = 0; v < start.positions.size(); ++v) {
            const Vec3 move = full.positions[v] - start.positions[v];
            farthest = std::max(farthest, move.norm());
            EXPECT_LT((half.positions[v] - (start.positions[v] + 0.5 * move)).norm(), 1e-15) << v;
        }
        EXPECT_GT(farthest, 0.02);
    }
}

TEST(FittingTest, samples_end_near_the_surface) {
    const TriMesh input = tri_sphere(24, 1.04);
    const Bvh bvh = build_bvh_for_mesh(input);
    for (const Fitter fitter : {Fitter::LeastSquares, Fitter::LimitSurface}) {
        SCOPED_TRACE(int(fitter));
        PolyMesh mesh = quad_sphere(6, 1.0);
        const double before = mean_sample_distance(mesh, fitter, bvh);
        const FittingResult r = fit_to_surface({.fitter = fitter}, mesh, input, bvh, nullptr, 1.0);
        const double after = mean_sample_distance(mesh, fitter, bvh);
        EXPECT_EQ(r.n_failing_faces, 0u);
        EXPECT_GT(before, 0.04);
        EXPECT_LT(after, 0.2 * before);
    }
}

TEST(FittingTest, total_move_stays_within_a_quarter_of_the_nearest_neighbour) {
    // The surface is far beyond the bound, so every iteration pushes each
    // vertex against its limit; it must hold over all iterations together.
    const TriMesh input = tri_sphere(24, 1.25);
    const Bvh bvh = build_bvh_for_mesh(input);
    for (const Fitter fitter : {Fitter::LeastSquares, Fitter::LimitSurface}) {
        SCOPED_TRACE(int(fitter));
        const PolyMesh start = quad_sphere(4, 1.0);
        PolyMesh mesh = start;
        fit_to_surface({.fitter = fitter}, mesh, input, bvh, nullptr, 1.0);
        std::vector<double> shortest(start.positions.size(), INFINITY);
        for (const auto& [edge, uses] : edge_use_counts(start)) {
            const double d = (start.positions[edge[0]] - start.positions[edge[1]]).norm();
            for (const std::uint32_t v : edge) shortest[v] = std::min(shortest[v], d);
        }
        std::size_t n_at_bound = 0;
        for (std::size_t v = 0; v < start.positions.size(); ++v) {
            const double moved = (mesh.positions[v] - start.positions[v]).norm();
            EXPECT_LE(moved, 0.25 * shortest[v] * (1 + 1e-12)) << v;
            if (moved > 0.25 * shortest[v] * (1 - 1e-9)) ++n_at_bound;
        }
        EXPECT_GT(n_at_bound, start.positions.size() / 2);
    }
}

TEST(FittingTest, same_positions_for_one_and_eight_workers) {
    const TriMesh input = fixtures::noisy_sphere(64, 32, 0.03, 5);
    const Bvh bvh = build_bvh_for_mesh(input);
    for (const Fitter fitter : {Fitter::LeastSquares, Fitter::LimitSurface}) {
        SCOPED_TRACE(int(fitter));
        const auto run = [&](int workers) {
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
            PolyMesh mesh = quad_sphere(10, 1.0);
            fit_to_surface({.fitter = fitter}, mesh, input, bvh, nullptr, 1.0);
            return mesh.positions;
        };
        const std::vector<Vec3> one = run(1);
        EXPECT_EQ(one, run(8));
        EXPECT_NE(one, quad_sphere(10, 1.0).positions);
    }
}

TEST(FittingTest, what_may_not_move_stays) {
    // Triangles get no samples; border vertices of an open mesh and vertices
    // without neighbours are not free.
    struct Case {
        const char* what;
        PolyMesh mesh;
        bool border_only;  // only the border must stay (inner vertices may move)
    };
    PolyMesh lonely = fixtures::quad_grid(3);
    lonely.positions.push_back({1.5, 1.5, 0.5});
    Case cases[] = {
        {"triangles only", as_poly(triangulate_faces(fixtures::quad_grid(3))), false},
        {"open grid", fixtures::quad_grid(3), true},
        {"an unused vertex", lonely, true},
    };
    // The plane z = 0.1 over the grid.
    TriMesh input = fixtures::plane(3);
    for (Vec3& p : input.positions) p.z() = 0.1;
    const Bvh bvh = build_bvh_for_mesh(input);
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PolyMesh start = c.mesh;
        fit_to_surface({}, c.mesh, input, bvh, nullptr, 1.0);
        std::size_t n_moved = 0;
        for (std::uint32_t v = 0; v < start.positions.size(); ++v) {
            const Vec3& p = start.positions[v];
            const bool inner = p.x() > 0 && p.x() < 3 && p.y() > 0 && p.y() < 3 && p.z() == 0;
            if (c.border_only && inner) {
                n_moved += c.mesh.positions[v] != p ? 1 : 0;
                continue;
            }
            EXPECT_EQ(c.mesh.positions[v], p) << v;
        }
        if (c.border_only) {
            EXPECT_EQ(n_moved, 4u);
        }
    }
}

TEST(FittingTest, one_iteration_moves_free_vertices_by_the_weighted_mean_offset) {
    // Every sample of a flat grid finds the plane z = 0.1 straight above
    // it, so each free vertex rises by exactly that, whatever its weights.
    TriMesh input = fixtures::plane(4);
    for (Vec3& p : input.positions) p.z() = 0.1;
    const Bvh bvh = build_bvh_for_mesh(input);
    for (const Fitter fitter : {Fitter::LeastSquares, Fitter::LimitSurface}) {
        SCOPED_TRACE(int(fitter));
        PolyMesh mesh = fixtures::quad_grid(4);
        fit_to_surface({.iterations = 1, .fitter = fitter}, mesh, input, bvh, nullptr, 1.0);
        for (const Vec3& p : mesh.positions) {
            const bool inner = p.x() > 0 && p.x() < 4 && p.y() > 0 && p.y() < 4;
            EXPECT_NEAR(p.z(), inner ? 0.1 : 0.0, 1e-15) << p.transpose();
        }
    }
}

TEST(FittingTest, sixteen_samples_per_quad_and_none_for_other_faces) {
    PolyMesh mesh = quad_sphere(2, 1.0);
    // Split the first quad into two triangles.
    const std::vector<std::uint32_t> q = mesh.faces[0];
    mesh.faces[0] = {q[0], q[1], q[2]};
    mesh.faces.push_back({q[0], q[2], q[3]});
    const std::size_t n_quads = mesh.faces.size() - 2;
    for (const bool limit : {false, true}) {
        SCOPED_TRACE(limit);
        const FittingSamples s = limit ? limit_surface_samples(mesh) : bilinear_samples(mesh, 4);
        ASSERT_EQ(s.faces.size(), 16 * n_quads);
        ASSERT_EQ(s.stencils.size(), s.faces.size());
        for (std::size_t i = 0; i < s.faces.size(); ++i) {
            EXPECT_EQ(mesh.faces[s.faces[i]].size(), 4u);
            EXPECT_EQ(s.faces[i], s.faces[16 * (i / 16)]);  // a quad's samples come together
            const StencilView stencil = s.stencils[i];
            double sum = 0.0;
            for (const double w : stencil.weights) sum += w;
            EXPECT_NEAR(sum, 1.0, 1e-12);
            // A sample leans on a corner of its own quad.
            const auto heaviest = std::max_element(stencil.weights.begin(), stencil.weights.end());
            const std::uint32_t v = stencil.vertices[heaviest - stencil.weights.begin()];
            const std::vector<std::uint32_t>& face = mesh.faces[s.faces[i]];
            EXPECT_NE(std::find(face.begin(), face.end(), v), face.end()) << i;
        }
    }
    // The first bilinear sample sits at u = v = 0.125 of its quad.
    const FittingSamples s = bilinear_samples(mesh, 4);
    const std::vector<std::uint32_t>& c = mesh.faces[s.faces[0]];
    const Vec3 expected = 0.765625 * mesh.positions[c[0]] + 0.109375 * mesh.positions[c[1]] +
                          0.015625 * mesh.positions[c[2]] + 0.109375 * mesh.positions[c[3]];
    EXPECT_LT((evaluate_stencil(s.stencils[0], mesh.positions) - expected).norm(), 1e-15);
}

// The unit square in z = 0, corners counter-clockwise about +z.
PolyMesh unit_square() {
    return {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}}};
}

TEST(FittingTest, faces_turned_too_far_or_dented_are_put_back) {
    struct Case {
        const char* what;
        double turn_deg;       // about the x axis through the square's middle
        bool dent;             // corner 2 pulled in past the diagonal
        bool is_put_back;
    };
    const Case cases[] = {
        {"turned 25 degrees", 25, false, true},
        {"turned 15 degrees", 15, false, false},
        {"turned 15 degrees with a reflex corner", 15, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PolyMesh start = unit_square();
        PolyMesh mesh = start;
        if (c.dent) mesh.positions[2] = {0.3, 0.3, 0};
        const Eigen::AngleAxisd turn(c.turn_deg * kDegree, Vec3::UnitX());
        for (Vec3& p : mesh.positions) p = Vec3(0, 0.5, 0) + turn * (p - Vec3(0, 0.5, 0));
        const PolyMesh moved = mesh;
        const FittingResult r = put_back_failing_faces(mesh, start.positions, 20 * kDegree);
        EXPECT_EQ(mesh.positions, c.is_put_back ? start.positions : moved.positions);
        EXPECT_EQ(r.n_put_back_passes, c.is_put_back ? 1u : 0u);
        EXPECT_EQ(r.n_failing_faces, 0u);
    }
}

TEST(FittingTest, put_back_stops_after_eight_passes_and_counts_what_still_fails) {
    // A strip of ten quads along x, lifted as a slope of 15 degrees, with its
    // first column pulled down so that the first face fails. Each pass puts a
    // column back, which makes the next face steeper: after eight passes the
    // ninth face still fails.
    PolyMesh start;
    const double slope = std::tan(15 * kDegree);
    for (std::uint32_t i = 0; i <= 10; ++i) {
        start.positions.push_back({double(i), 0, 0});
        start.positions.push_back({double(i), 1, 0});
        if (i < 10) start.faces.push_back({2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1});
    }
    PolyMesh mesh = start;
    for (std::uint32_t v = 0; v < mesh.positions.size(); ++v)
        mesh.positions[v].z() = v < 2 ? -1.0 : slope * double(v / 2);
    const FittingResult r = put_back_failing_faces(mesh, start.positions, 20 * kDegree);
    EXPECT_EQ(r.n_put_back_passes, kPutBackPasses);
    EXPECT_EQ(r.n_failing_faces, 1u);
    for (std::uint32_t v = 0; v < mesh.positions.size(); ++v)
        EXPECT_EQ(mesh.positions[v] == start.positions[v], v < 18) << v;
}

TEST(FittingTest, polygon_measures) {
    const PolyMesh square = unit_square();
    const std::vector<std::uint32_t>& face = square.faces[0];
    EXPECT_EQ(polygon_area_vector(square.positions, face), Vec3(0, 0, 2));
    EXPECT_EQ(polygon_area_vector(square.positions, std::vector<std::uint32_t>{}), Vec3::Zero());
    EXPECT_EQ(convex_corner_flags(square.positions, face, Vec3::UnitZ()),
              (std::vector<std::uint8_t>{1, 1, 1, 1}));
    EXPECT_EQ(convex_corner_flags(square.positions, face, -Vec3::UnitZ()),
              (std::vector<std::uint8_t>{0, 0, 0, 0}));
    std::vector<Vec3> dart = square.positions;
    dart[2] = {0.3, 0.3, 0};
    EXPECT_EQ(convex_corner_flags(dart, face, Vec3::UnitZ()), (std::vector<std::uint8_t>{1, 1, 0, 1}));

    // Vertex normals: a closed box points out at its corners; an unused
    // vertex gets none.
    PolyMesh box = fixtures::box_quads({0, 0, 0}, {1, 1, 1}, {1, 1, 1});
    box.positions.push_back({5, 5, 5});
    const std::vector<Vec3> normals = poly_vertex_normals(box);
    for (std::size_t v = 0; v < 8; ++v) {
        const Vec3 out = (box.positions[v] - Vec3(0.5, 0.5, 0.5)).normalized();
        EXPECT_LT((normals[v] - out).norm(), 1e-15) << v;
    }
    EXPECT_EQ(normals[8], Vec3::Zero());

    const std::vector<FaceDiagonals> d = quad_diagonal_normals(square);
    EXPECT_EQ(d[0].normal, Vec3(0, 0, 2));
    EXPECT_DOUBLE_EQ(d[0].diagonal, std::sqrt(2.0));
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
