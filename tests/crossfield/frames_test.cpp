/*
 * Checks the per-triangle frames of a mesh and the values that link them across shared edges:
 * transport, weight and shift. Meshes go either straight to build_work_frames, which leaves the
 * shift at zero, or through surface_of into a work surface whose size scales or poles a test edits
 * before prepare_frames turns them into shifts. Expected values are recomputed from the mesh, the
 * edge weights and the angle defects. Half-edges are numbered three to a triangle, so h / 3 is the
 * triangle that owns h, and a border half-edge has kNone as its opposite.
 */
#include "crossfield/frames.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "base/angles.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// Brings an angle into [-pi, pi] by way of its sine and cosine, so two angles a whole turn apart
// differ by about 0 afterwards.
double wrap(double a) { return std::atan2(std::sin(a), std::cos(a)); }

// The plane with its vertices lifted onto a bumpy height field, so frames
// and transports are far from trivial.
TriMesh bumpy_plane(std::uint32_t n) {
    // Only z changes below, so the triangles and the open border stay those of the flat plane.
    TriMesh m = fixtures::plane(n);
    for (Vec3& p : m.positions) p.z() = 0.3 * std::sin(1.3 * p.x()) * std::cos(0.7 * p.y());
    return m;
}

WorkSurface surface_of(TriMesh mesh) { return build_work_surface(std::move(mesh), {}, std::nullopt); }

TEST(FramesTest, connection_is_antisymmetric_and_frames_orthonormal) {
    struct Case {
        TriMesh mesh;
        bool is_open;
    };
    // One open and one closed mesh, so that the border branch below is both taken and shown not to
    // be taken.
    const Case cases[] = {{bumpy_plane(6), true}, {test::test_mesh("sphere966.off"), false}};
    for (const auto& [mesh, is_open] : cases) {
        auto frames = build_work_frames(mesh);
        ASSERT_TRUE(frames) << display_error(frames.error());
        const std::size_t n = mesh.triangles.size();
        for (std::size_t t = 0; t < n; ++t) {
            EXPECT_NEAR(frames->tangent[t].norm(), 1.0, 1e-12);
            EXPECT_NEAR(frames->tangent[t].dot(frames->normal[t]), 0.0, 1e-12);
            EXPECT_NEAR(frames->bitangent[t].norm(), 1.0, 1e-12);
            // The factor 2 stands on both sides: the area must equal the length of the triangle's
            // area vector itself, not half of it.
            EXPECT_NEAR(2.0 * frames->area[t], triangle_area_vector(mesh, t).norm() * 2.0, 1e-12);
        }
        std::size_t borders = 0;
        for (std::uint32_t h = 0; h < 3 * n; ++h) {
            const std::uint32_t o = frames->topology.opposite[h];
            if (o == kNone) {
                ++borders;
                EXPECT_EQ(frames->neighbour[h], kNone);
                EXPECT_EQ(frames->transport[h], 0.0);
                EXPECT_EQ(frames->weight[h], 0.0);
                continue;
            }
            EXPECT_EQ(frames->neighbour[h], o / 3);
            // Exact comparison, with no tolerance: the two half-edges of a pair must hold the same
            // number with opposite sign, not two separately rounded results.
            EXPECT_EQ(frames->transport[o], -frames->transport[h]);
            EXPECT_EQ(frames->weight[o], frames->weight[h]);
            EXPECT_GT(frames->weight[h], 0.0);
            EXPECT_LE(std::abs(frames->transport[h]), kPi);
            // The mesh alone carries no size scales or poles, so there is nothing to shift by.
            EXPECT_EQ(frames->shift[h], 0.0);
        }
        EXPECT_EQ(borders > 0, is_open);
    }
}

TEST(FramesTest, transport_carries_directions_across_a_flat_plane) {
    // On a plane, unfolding is the identity: any world direction keeps its
    // meaning, so its angle plus the transport is its angle across.
    TriMesh mesh = fixtures::plane(4);
    // Turn some triangles' corner order (same orientation) so frames differ.
    for (std::size_t t = 0; t < mesh.triangles.size(); t += 3) {
        Tri& tri = mesh.triangles[t];
        // A cyclic step, {a, b, c} to {b, c, a}, keeps the orientation; swapping two corners would
        // flip the triangle and make the mesh inconsistent. It has to happen before the frames are
        // built.
        tri = {tri[1], tri[2], tri[0]};
    }
    const auto frames = build_work_frames(mesh);
    ASSERT_TRUE(frames);
    const Vec3 d = Vec3(0.3, -0.8, 0.0).normalized();
    const auto angle_in = [&](std::uint32_t t) {
        return std::atan2(d.dot(frames->bitangent[t]), d.dot(frames->tangent[t]));
    };
    for (std::uint32_t h = 0; h < frames->neighbour.size(); ++h) {
        const std::uint32_t g = frames->neighbour[h];
        if (g == kNone) continue;
        // The raw difference may be a whole turn: 3.0 plus a transport of 1.0 against an angle of
        // -2.283 across gives 6.283, which wraps to 0.
        EXPECT_NEAR(wrap(angle_in(h / 3) + frames->transport[h] - angle_in(g)), 0.0, 1e-12);
    }
}

TEST(FramesTest, rejects_meshes_without_triangles_or_with_flipped_neighbours) {
    struct Case {
        const char* what;
        TriMesh mesh;
        const char* message;
    };
    // In the second mesh both triangles run along their shared edge from 1 to 2. Consistent
    // neighbours run along it in opposite directions, so exactly one edge is reported.
    const Case cases[] = {
        {"no triangles", {{{0, 0, 0}}, {}}, "invalid mesh: work mesh has no triangles"},
        {"opposite orientation",
         {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 2, 3}}},
         "invalid mesh: work mesh has 1 non-manifold or inconsistently oriented edges"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto frames = build_work_frames(c.mesh);
        ASSERT_FALSE(frames);
        EXPECT_EQ(frames.error().kind(), ErrorKind::InvalidMesh);
        EXPECT_EQ(display_error(frames.error()), c.message);
    }
}

TEST(FramesTest, degenerate_triangle_has_zero_frame_and_no_coupling) {
    // Triangle 1 is a sliver of zero area between two proper triangles.
    const TriMesh mesh{{{0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, -1, 0}},
                       {{0, 2, 3}, {0, 1, 2}, {2, 1, 3}, {0, 4, 1}}};
    const auto frames = build_work_frames(mesh);
    ASSERT_TRUE(frames);
    EXPECT_EQ(frames->area[1], 0.0);
    // A tolerance of 0 accepts exact zeros only, so a NaN from normalising a zero vector would
    // fail here.
    EXPECT_TRUE(frames->normal[1].isZero(0.0));
    EXPECT_TRUE(frames->tangent[1].isZero(0.0));
    EXPECT_TRUE(frames->bitangent[1].isZero(0.0));
    // Half-edges 3, 4 and 5 are the sliver's sides 0-1, 1-2 and 2-0, shared with triangles 3, 2
    // and 0, so each has a neighbour although its weight is 0.
    for (std::uint32_t h = 3; h < 6; ++h) {
        const std::uint32_t g = frames->neighbour[h];
        ASSERT_NE(g, kNone);
        EXPECT_EQ(frames->weight[h], 0.0);
        // The edge's angle in the sliver is atan2(0, 0) = 0 whichever way
        // it runs, so the transport is the edge's angle across, up to the
        // half turn by which the two half-edges of the pair differ.
        const Vec3 e = mesh.positions[half_edge_target(mesh, h)] - mesh.positions[half_edge_origin(mesh, h)];
        const double across = std::atan2(e.dot(frames->bitangent[g]), e.dot(frames->tangent[g]));
        // The remainder by pi drops whole half turns, which leaves the sign of the edge direction
        // out of the comparison.
        EXPECT_NEAR(std::remainder(frames->transport[h] - across, kPi), 0.0, 1e-12);
    }
}

TEST(FramesTest, angle_defects_follow_gauss_bonnet_and_mark_borders) {
    for (const TriMesh& mesh : {fixtures::cube(), test::test_mesh("sphere966.off")}) {
        const auto frames = build_work_frames(mesh);
        ASSERT_TRUE(frames);
        const AngleDefects d = angle_defects(mesh, *frames);
        double sum = 0.0;
        for (const double x : d.defect) sum += x;
        EXPECT_NEAR(sum, 4.0 * kPi, 1e-9);  // 2 pi chi, chi = 2
        for (const std::uint8_t b : d.border) EXPECT_EQ(b, 0);
    }
    const TriMesh open = fixtures::open_cube();
    const auto frames = build_work_frames(open);
    ASSERT_TRUE(frames);
    const AngleDefects d = angle_defects(open, *frames);
    // Vertices 4 to 7 lie round the opening; 0 to 3 are still enclosed by faces.
    for (std::uint32_t v = 0; v < 8; ++v) EXPECT_EQ(d.border[v], v >= 4) << v;
    // Three right angles meet here: 2 pi - 3 pi/2 = pi/2.
    EXPECT_NEAR(d.defect[0], kPi / 2.0, 1e-12);  // a cube corner
}

TEST(FramesTest, zero_length_side_counts_a_right_corner) {
    // Vertices 1 and 2 coincide: corners 1 and 2 see a zero side (pi/2 each,
    // as acos(0)); corner 0 sees two equal sides (angle 0).
    const TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}, {{0, 1, 2}}};
    const auto frames = build_work_frames(mesh);
    ASSERT_TRUE(frames);
    const AngleDefects d = angle_defects(mesh, *frames);
    // The defect counts down from 2 pi even at these border vertices: 2 pi - 0 here, and 2 pi -
    // pi/2 = 1.5 pi at the other two.
    EXPECT_NEAR(d.defect[0], 2.0 * kPi, 1e-12);
    EXPECT_NEAR(d.defect[1], 1.5 * kPi, 1e-12);
    EXPECT_NEAR(d.defect[2], 1.5 * kPi, 1e-12);
}

TEST(FramesTest, size_scale_shift_is_antisymmetric_and_skips_bad_scales) {
    WorkSurface surface = surface_of(bumpy_plane(5));
    {
        const auto frames = prepare_frames(surface);  // all scales 1: no shift
        ASSERT_TRUE(frames);
        for (const double s : frames->shift) EXPECT_EQ(s, 0.0);
    }
    // Scales cycle through 1.0 to 1.6. The two bad values must be set after this loop, which would
    // overwrite them.
    for (std::size_t v = 0; v < surface.size_scale.size(); ++v)
        surface.size_scale[v] = 1.0 + 0.1 * double(v % 7);
    surface.size_scale[8] = 0.0;  // no size: its edges get no shift, and no NaN spreads
    surface.size_scale[9] = std::nan("");
    const auto frames = prepare_frames(surface);
    ASSERT_TRUE(frames);
    const TriMesh& mesh = surface.mesh;
    for (std::uint32_t h = 0; h < frames->shift.size(); ++h) {
        const std::uint32_t o = frames->topology.opposite[h];
        EXPECT_TRUE(std::isfinite(frames->shift[h]));
        if (o == kNone) {
            EXPECT_EQ(frames->shift[h], 0.0);
            continue;
        }
        EXPECT_EQ(frames->shift[o], -frames->shift[h]);
        const std::uint32_t i = half_edge_origin(mesh, h), j = half_edge_target(mesh, h);
        if (i == 8 || j == 8 || i == 9 || j == 9) {
            EXPECT_EQ(frames->shift[h], 0.0);
        } else {
            // From scale 1.0 to 1.1 this is 2 ln(1 / 1.1) = -0.191, divided by the weight.
            // Swapping the ends negates the logarithm while the weight is shared, hence the
            // antisymmetry above.
            const double expected =
                2.0 * std::log(surface.size_scale[i] / surface.size_scale[j]) / frames->weight[h];
            EXPECT_NEAR(frames->shift[h], expected, 1e-12);
        }
    }
}

// Sum of the shift over the half-edges leaving each vertex.
std::vector<double> vertex_shift(const TriMesh& mesh, const Frames& frames) {
    // On a closed mesh these sums add up to 0 over all vertices, because the two half-edges of
    // each pair cancel.
    std::vector<double> s(mesh.positions.size(), 0.0);
    for (std::uint32_t h = 0; h < frames.shift.size(); ++h) s[half_edge_origin(mesh, h)] += frames.shift[h];
    return s;
}

TEST(FramesTest, pole_shift_removes_the_pole_curvature_and_spreads_the_rest) {
    WorkSurface surface = surface_of(test::test_mesh("sphere966.off"));
    surface.poles = {{10, 1}, {200, -1}, {300, 1}};
    const auto frames = prepare_frames(surface);
    ASSERT_TRUE(frames) << display_error(frames.error());
    // The defects depend on the mesh and not on the poles, so frames built without poles serve to
    // compute the targets.
    const auto plain = build_work_frames(surface.mesh);
    const AngleDefects d = angle_defects(surface.mesh, *plain);
    const std::vector<double> s = vertex_shift(surface.mesh, *frames);

    double pole_sum = 0.0, free_area = 0.0;
    for (const SurfacePole& p : surface.poles) {
        // A pole's turns count quarter turns: with a defect of 0.01, one turn gives a target of
        // 0.01 - 1.571 = -1.561, and minus one turn gives 1.581.
        const double target = d.defect[p.vertex] - p.turns * kPi / 2.0;
        EXPECT_NEAR(s[p.vertex], target, 1e-6) << p.vertex;
        pole_sum += target;
    }
    for (std::uint32_t v = 0; v < s.size(); ++v)
        if (v != 10 && v != 200 && v != 300) free_area += surface.vertex_areas[v];
    double total = 0.0;
    for (std::uint32_t v = 0; v < s.size(); ++v) {
        total += s[v];
        if (v == 10 || v == 200 || v == 300) continue;
        // The other vertices take up the opposite of the pole sum in proportion to their area:
        // with a pole sum of -1.5, a vertex holding a thousandth of the free area gets 0.0015.
        EXPECT_NEAR(s[v], -surface.vertex_areas[v] * pole_sum / free_area, 1e-6) << v;
    }
    // Tighter than the checks per vertex, since the total cancels in pairs however precisely the
    // single values were found.
    EXPECT_NEAR(total, 0.0, 1e-9);
}

// With no vertex left over, the free area is 0 and there is nowhere to spread the remaining
// curvature; the call must still succeed and give no infinity or NaN.
TEST(FramesTest, every_vertex_a_pole_leaves_only_the_pole_targets) {
    WorkSurface surface = surface_of(fixtures::tetrahedron());
    for (std::uint32_t v = 0; v < 4; ++v) surface.poles.push_back({v, 1});
    const auto frames = prepare_frames(surface);
    ASSERT_TRUE(frames) << display_error(frames.error());
    const auto plain = build_work_frames(surface.mesh);
    const AngleDefects d = angle_defects(surface.mesh, *plain);
    // The targets d - pi/2 sum to 4 pi - 2 pi = 2 pi, not 0: the
    // regularised system cannot meet them, but it stays finite.
    for (const double x : frames->shift) EXPECT_TRUE(std::isfinite(x));
    // The angles at vertex 0 sum to 1.5 pi, so its defect is pi/2 and its own target, less one
    // quarter turn, is 0.
    EXPECT_NEAR(d.defect[0], 2.0 * kPi - 1.5 * kPi, 1e-12);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
