/*
 * Checks the stage that turns a work surface and its cross field into a layout of rectangles, on
 * inputs from a flat square to remeshed models. The flat cases use a surface and field made by
 * hand; the model cases run the preprocessor, then the cross field solver, then build_layout, each
 * step needing the result of the one before. Acceptance and the choice of lines to let go are
 * probed on hand-filled values, without running the stage. The stop test passes a hook in through
 * a StopToken and reads back from it where the stop was seen.
 */
#include "tmesh/layout_stage.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "crossfield/make_solver.hpp"
#include "preprocess/preprocessor.hpp"
#include "support/map_fixtures.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// plane(n) with its border as hard edges and the field along x and y.
struct PlaneSurface {
    WorkSurface surface;
    CrossField field;

    explicit PlaneSurface(std::uint32_t n) {
        const TriMesh mesh = fixtures::plane(n);
        std::vector<VertexPair> border;
        const Topology topology = build_topology(mesh);
        // A half-edge without an opposite has a triangle on one side only, so it lies on the
        // border. Each pair runs from origin to target, in the half-edge's own direction.
        for (std::uint32_t h = 0; h < topology.opposite.size(); ++h)
            if (topology.opposite[h] == kNone)
                border.push_back({half_edge_origin(mesh, h), half_edge_target(mesh, h)});
        surface = fixtures::plain_surface(mesh, border);
        field = fixtures::axis_aligned_field(mesh);
    }
};

TEST(LayoutStageTest, a_bad_edge_length_is_the_maps_error) {
    const PlaneSurface p(2);
    // NaN compares false with every number, so a check such as h <= 0 would reject the first two
    // values and let the third through.
    for (const double h : {0.0, -1.0, std::nan("")}) {
        SCOPED_TRACE(h);
        const Result<LayoutResult> r = build_layout({}, p.surface, p.field, h);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::InvalidParameters);
    }
}

TEST(LayoutStageTest, a_square_without_lines_is_one_rectangle) {
    const PlaneSurface p(4);
    const Result<LayoutResult> r = build_layout({}, p.surface, p.field, 1.0);
    ASSERT_TRUE(r) << display_error(r.error());
    EXPECT_TRUE(layout_accepted(r->layout));
    EXPECT_EQ(r->layout.patch_count, 1u);
    EXPECT_TRUE(r->map.report.let_go_lines.empty());
    EXPECT_FALSE(r->map.report.lines_let_go);
    // The square is 4 by 4 and the edge length 1, so a side measures 4 edge lengths. The map is
    // solved numerically here, hence a tolerance instead of equality.
    const std::array<double, 4>& s = r->layout.patches[0].side_lengths;
    EXPECT_NEAR(s[0], 4.0, 1e-6);
    EXPECT_NEAR(s[1], 4.0, 1e-6);
}

TEST(LayoutStageTest, acceptance_needs_every_counter_sound_but_not_the_folds) {
    Layout sound;
    sound.patch_count = sound.rectangle_count = 2;
    sound.layout_euler = sound.mesh_euler = 2;
    // Turned-over triangles do not count against acceptance: the layout still passes with five of
    // them.
    sound.turned_over = 5;
    EXPECT_TRUE(layout_accepted(sound));
    struct Case {
        const char* what;
        // A plain function pointer: a lambda converts to it only if it captures nothing, so each
        // row has to work on its argument alone.
        void (*spoil)(Layout&);
    };
    // Two rows pin down how the area is compared. The gap of -1e-6 is negative, so a bare
    // "mismatch < limit" would accept it; the size has to be tested. NaN makes "size > limit"
    // false, so the check has to ask whether the value is within the limit, not whether it is
    // beyond it.
    const Case cases[] = {
        {"a lost trace", [](Layout& l) { l.traces_without_end = 1; }},
        {"an overlap", [](Layout& l) { l.overlaps = 1; }},
        {"an off-grid wall", [](Layout& l) { l.off_grid_wall_edges = 1; }},
        {"a face that is no rectangle", [](Layout& l) { l.rectangle_count = 1; }},
        {"another Euler characteristic", [](Layout& l) { l.layout_euler = 0; }},
        {"an area gap", [](Layout& l) { l.area_mismatch = -1e-6; }},
        {"a NaN area", [](Layout& l) { l.area_mismatch = std::nan(""); }},
        {"unequal sides", [](Layout& l) { l.side_mismatch = 1e-4; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each row keeps earlier damage out, so a rejection comes from this row's
        // counter alone.
        Layout l = sound;
        c.spoil(l);
        EXPECT_FALSE(layout_accepted(l));
    }
}

TEST(LayoutStageTest, lines_to_let_go_spare_locked_and_optionally_angle_lines) {
    const std::vector<VertexPair> lines{{0, 1}, {1, 2}, {2, 3}, {3, 4}};
    const ExactEdgeSet angle{exact_edge_key({1, 2})};
    const ExactEdgeSet locked{exact_edge_key({2, 3})};
    // With the flag true, the angle line (1, 2) and the locked line (2, 3) are both spared. With
    // false, (1, 2) may go as well, while (2, 3) still stays. The result keeps the input order.
    EXPECT_EQ(lines_to_let_go(lines, true, angle, locked), (std::vector<VertexPair>{{0, 1}, {3, 4}}));
    EXPECT_EQ(lines_to_let_go(lines, false, angle, locked),
              (std::vector<VertexPair>{{0, 1}, {1, 2}, {3, 4}}));
    // Exact pairs: the reversed edge is another one.
    EXPECT_EQ(lines_to_let_go({{{3, 2}}}, false, angle, locked), (std::vector<VertexPair>{{3, 2}}));
}

// A real work surface: the isotropic preprocessor at a triangle budget and
// the power cross field, with the edge length of a quad target.
struct RealCase {
    const char* name;
    TriMesh mesh;
    std::uint64_t triangles;
    double quads;
};

// A failed ASSERT returns from this helper only, so the caller goes on with its next model. The
// trace carries the model's name into each failure message.
void expect_accepted_layout(const RealCase& c) {
    SCOPED_TRACE(c.name);
    const Result<WorkSurface> surface = make_preprocessor(PreprocessKind::IsotropicRemesh)
                                            ->prepare(c.mesh, {.edge_angle = 30.0, .triangles = c.triangles});
    ASSERT_TRUE(surface) << display_error(surface.error());
    const Result<CrossFieldOutcome> field =
        make_cross_field_solver(CrossFieldSolverKind::Power)->solve(*surface, {});
    ASSERT_TRUE(field) << display_error(field.error());
    // Each target quad gets an equal share of the area, and h is the side of a square that size:
    // an area of 6 over 150 quads gives sqrt(0.04) = 0.2.
    const double h = std::sqrt(total_area(surface->mesh) / c.quads);
    const Result<LayoutResult> r = build_layout({}, *surface, field->field, h);
    ASSERT_TRUE(r) << display_error(r.error());
    const Layout& l = r->layout;
    EXPECT_EQ(l.rectangle_count, l.patch_count);
    EXPECT_EQ(l.layout_euler, l.mesh_euler);
    EXPECT_LT(std::abs(l.area_mismatch), 1e-6);
    // The counters are streamed into the message because layout_accepted gives a bare yes or no.
    EXPECT_TRUE(layout_accepted(l)) << "lost " << l.traces_without_end << ", overlaps "
                                    << l.overlaps << ", off grid " << l.off_grid_wall_edges;
    EXPECT_EQ(l.unreached_triangles, 0u);
    EXPECT_GT(l.patch_count, 0u);
    // Every arc has a patch on each side but the outside of a border.
    for (const LayoutArc& a : l.arcs) {
        EXPECT_NE(a.patches[0], kNone);
        if (a.border == 0) {
            EXPECT_NE(a.patches[1], kNone);
        }
    }
}

TEST(LayoutStageTest, real_surfaces_give_accepted_layouts) {
    expect_accepted_layout({"cube", fixtures::cube(), 1500, 150});
    expect_accepted_layout({"torus", test::test_mesh("torus_quad.off"), 1500, 150});
}

// Sets the flag at the first check of `loop`, as a stop answered while the
// stage runs there; notes where checks saw it.
struct StopAt final : StopCheckHook {
    // Has to point at the flag behind the StopToken before the stage runs, since before_check
    // stores through it without a null test.
    std::atomic<bool>* flag = nullptr;
    std::string loop;
    // Mutable because the hook's methods are const, yet saw_stop has to record each place.
    mutable std::vector<std::string> seen;

    // The flag handed in is const, so the stop is set through the hook's own pointer to the same
    // flag.
    void before_check(std::string_view where, const std::atomic<bool>&) const override {
        if (where == loop) flag->store(true);
    }
    void saw_stop(std::string_view where) const override { seen.emplace_back(where); }
};

TEST(LayoutStageTest, a_stop_in_any_of_its_loops_ends_the_stage_there) {
    const Result<WorkSurface> surface =
        make_preprocessor(PreprocessKind::IsotropicRemesh)
            ->prepare(test::test_mesh("sphere966.off"), {.edge_angle = 30.0, .triangles = 1500});
    ASSERT_TRUE(surface) << display_error(surface.error());
    const Result<CrossFieldOutcome> field =
        make_cross_field_solver(CrossFieldSolverKind::Power)->solve(*surface, {});
    ASSERT_TRUE(field) << display_error(field.error());
    const double h = std::sqrt(total_area(surface->mesh) / 150.0);
    for (const char* loop : {"map solve", "walls", "tracing"}) {
        SCOPED_TRACE(loop);
        // Nothing clears the flag once it is set, so each loop name needs its own flag and hook; a
        // reused one would stop the next run at its first check.
        std::atomic<bool> flag{false};
        StopAt hook;
        hook.flag = &flag;
        hook.loop = loop;
        const Result<LayoutResult> r =
            build_layout({.stop = StopToken(flag, &hook)}, *surface, field->field, h);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::Stopped);
        // Exactly one entry: the named loop saw the stop, and no later check ran and saw it again.
        EXPECT_EQ(hook.seen, std::vector<std::string>{loop});
    }
    // A flag never set changes nothing.
    std::atomic<bool> never{false};
    const Result<LayoutResult> plain = build_layout({}, *surface, field->field, h);
    const Result<LayoutResult> watched =
        build_layout({.stop = StopToken(never)}, *surface, field->field, h);
    ASSERT_TRUE(plain && watched);
    EXPECT_EQ(watched->layout.patch_count, plain->layout.patch_count);
    // Compared exactly, without a tolerance: watching for a stop may not alter the computation in
    // any digit.
    EXPECT_EQ(watched->map.uv, plain->map.uv);
}

TEST(LayoutStageTest, slow_real_surfaces_give_accepted_layouts) {
    // Like the smaller models, these keep ten triangles per target quad: 4000 / 400 and 8000 /
    // 800.
    expect_accepted_layout({"sphere966", test::test_mesh("sphere966.off"), 4000, 400});
    expect_accepted_layout({"fandisk", test::test_mesh("fandisk.off"), 8000, 800});
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
