#include "methods/triangles.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "extract/surface_repair.hpp"
#include "mesh/poly_mesh.hpp"
#include "preprocess/work_surface.hpp"
#include "relax/smoothing.hpp"
#include "spatial/bvh.hpp"
#include "support/bored_block.hpp"
#include "support/log_recorder.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using test::LogRecorder;

Settings unsized(SizeTarget target) {
    Settings settings = default_settings();
    settings.method = MethodKind::Triangles;
    settings.size_target = target;
    settings.adaptivity = 0.0;
    settings.quads_around = 0.0;
    return settings;
}

Result<RemeshOutput> run(const TriMesh& mesh, const Settings& settings, LogRecorder& recorder,
                         const Guides& guides = {}) {
    return run_triangles(TrianglesConstants{}, mesh, guides, settings, recorder);
}

std::vector<std::string> timing_labels(const RemeshOutput& output) {
    std::vector<std::string> labels;
    for (const Timing& t : output.timings) labels.push_back(t.label);
    return labels;
}

TEST(TrianglesMethodTest, targets_give_clamped_triangle_counts) {
    const TriMesh plane = fixtures::plane(10);  // area 100
    const struct {
        SizeTarget target;
        std::uint64_t triangles;
    } cases[] = {
        {SizeTarget::Quads{5000}, 5000},
        {SizeTarget::Quads{7}, 100},
        {SizeTarget::Quads{9000000}, 2000000},
        // 100 / (sqrt(3)/4 * 0.25) = 923.76...
        {SizeTarget::EdgeLength{0.5}, 923},
    };
    for (const auto& c : cases) {
        RemeshOutput output;
        LogRecorder recorder;
        auto target =
            triangle_target(100, 2000000, plane, unsized(c.target), nullptr, output, recorder);
        ASSERT_TRUE(target);
        EXPECT_EQ(target->kind, SizeTargetKind::CountOrLength);
        EXPECT_EQ(target->triangles, c.triangles);
    }
    RemeshOutput output;
    LogRecorder recorder;
    auto zero = triangle_target(100, 2000000, plane, unsized(SizeTarget::Quads{0}), nullptr,
                                output, recorder);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().message(), "target count is zero");
}

TEST(TrianglesMethodTest, without_sizing_the_work_surface_at_the_target_is_the_result) {
    LogRecorder recorder;
    auto output = run(test::test_mesh("sphere966.off"), unsized(SizeTarget::Quads{3000}),
                      recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    EXPECT_EQ(recorder.stages, std::vector<std::string>{"preprocessing"});
    EXPECT_EQ(timing_labels(*output), (std::vector<std::string>{"preprocess", "intersections"}));
    const auto& mesh = output->mesh;
    EXPECT_NEAR(static_cast<double>(mesh.faces.size()), 3000.0, 600.0);
    for (const auto& face : mesh.faces) ASSERT_EQ(face.size(), 3u);
    for (const Vec3& p : mesh.positions) ASSERT_TRUE(p.allFinite());
    EXPECT_EQ(output->stats.faces, mesh.faces.size());
    EXPECT_EQ(output->report.work_vertices, mesh.positions.size());
    EXPECT_EQ(output->report.crossing_faces, 0u);
    EXPECT_TRUE(output->hard_edges.empty());
    EXPECT_TRUE(output->face_groups.empty());
}

TEST(TrianglesMethodTest, sizing_adapts_the_count_and_keeps_it_near_the_target) {
    LogRecorder recorder;
    Settings settings = unsized(SizeTarget::Quads{4000});
    settings.adaptivity = 1.0;
    settings.quads_around = 6.0;
    auto output = run(test::test_mesh("fandisk.off"), settings, recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    EXPECT_EQ(recorder.stages, (std::vector<std::string>{"preprocessing", "sizing"}));
    EXPECT_EQ(timing_labels(*output),
              (std::vector<std::string>{"sizing", "preprocess", "intersections"}));
    const double faces = static_cast<double>(output->mesh.faces.size());
    EXPECT_GT(faces, 0.6 * 4000);
    EXPECT_LT(faces, 1.6 * 4000);
    // fandisk's sharp edges come out as hard edges and creases.
    EXPECT_GT(output->hard_edges.size(), 100u);
    EXPECT_GT(output->creases.size(), 100u);
}

// Sizes that ask for nothing finer than the surface prepared at the count
// leave the count where that surface has it. The intersected tetrahedron's
// plain preparation at 7000 lands 23 % over, and preparing it again at a
// count scaled by the miss jumps past the target the other way.
TEST(TrianglesMethodTest, sizes_that_refine_nothing_keep_the_plain_count) {
    const TriMesh mesh = test::test_mesh("tetra_intersected_by_triangle.off");
    constexpr double wanted = 7000;
    Settings plain = unsized(SizeTarget::Quads{7000});
    Settings sized = default_settings();
    sized.method = MethodKind::Triangles;
    sized.size_target = SizeTarget::Quads{7000};
    LogRecorder plain_recorder, sized_recorder;
    auto unsized_output = run(mesh, plain, plain_recorder);
    auto sized_output = run(mesh, sized, sized_recorder);
    ASSERT_TRUE(unsized_output) << display_error(unsized_output.error());
    ASSERT_TRUE(sized_output) << display_error(sized_output.error());
    const auto miss = [&](const RemeshOutput& o) {
        return std::fabs(static_cast<double>(o.mesh.faces.size()) / wanted - 1.0);
    };
    EXPECT_LE(miss(*sized_output), miss(*unsized_output));
}

// Keeps a copy of the values recorded under one name.
class ValueRecorder final : public Recorder {
public:
    explicit ValueRecorder(std::string name) : name_(std::move(name)) {}
    std::vector<std::vector<double>> kept;

    bool enabled() const override { return true; }
    void record(std::string_view name, const RecordValue& value) override {
        if (name != name_) return;
        const auto* surface = std::get_if<RecordValue::Surface>(&value.value);
        if (surface != nullptr && surface->values)
            kept.emplace_back(surface->values->begin(), surface->values->end());
    }
    Status stage(std::string_view) override { return {}; }

private:
    std::string name_;
};

// The method's preparations leave curvature out; the kept surface's is
// measured for the record, as a full preparation would have it.
TEST(TrianglesMethodTest, the_kept_surface_is_recorded_with_its_curvature) {
    struct Case {
        const char* mesh;
        std::uint64_t triangles;
        bool sized;
    };
    const Case cases[] = {{"sphere966.off", 2000, false}, {"fandisk.off", 4000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mesh);
        Settings settings = unsized(SizeTarget::Quads{c.triangles});
        if (c.sized) settings.adaptivity = 1.0;
        ValueRecorder recorder("curvature/bend");
        auto output = run_triangles(TrianglesConstants{}, test::test_mesh(c.mesh), Guides{},
                                    settings, recorder);
        ASSERT_TRUE(output) << display_error(output.error());
        ASSERT_EQ(recorder.kept.size(), 1u);
        TriMesh result;
        result.positions = output->mesh.positions;
        for (const auto& f : output->mesh.faces) result.triangles.push_back({f[0], f[1], f[2]});
        const WorkSurface full =
            build_work_surface(result, {}, output->report.target_edge_length);
        std::vector<double> expected;
        for (std::size_t v = 0; v < full.curvature.k_major.size(); ++v)
            expected.push_back(std::max(std::fabs(full.curvature.k_major[v]),
                                        std::fabs(full.curvature.k_minor[v])));
        EXPECT_EQ(recorder.kept[0], expected);
    }
}

TEST(TrianglesMethodTest, open_borders_are_no_hard_edges_of_the_result) {
    LogRecorder recorder;
    TriMesh plane = fixtures::plane(6);
    auto output = run(plane, unsized(SizeTarget::Quads{400}), recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    EXPECT_TRUE(output->hard_edges.empty());
    EXPECT_TRUE(output->guide_edges.empty());
    EXPECT_GT(output->report.work_hard_edges, 0u);  // the border
}

TEST(TrianglesMethodTest, face_groups_follow_the_nearest_input_triangle) {
    const TriMesh plane = fixtures::plane(6);
    std::vector<std::uint32_t> groups;
    for (const Tri& t : plane.triangles) {
        const double x = (plane.positions[t[0]].x() + plane.positions[t[1]].x() +
                          plane.positions[t[2]].x()) / 3.0;
        groups.push_back(x < 3.0 ? 4 : 9);
    }
    Guides guides;
    guides.groups = std::span<const std::uint32_t>(groups);
    LogRecorder recorder;
    auto output = run(plane, unsized(SizeTarget::Quads{600}), recorder, guides);
    ASSERT_TRUE(output) << display_error(output.error());
    const auto& mesh = output->mesh;
    ASSERT_EQ(output->face_groups.size(), mesh.faces.size());
    // The group border is held as a line, so no face straddles x = 3.
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        double lo = 1e9, hi = -1e9;
        for (std::uint32_t v : mesh.faces[f]) {
            lo = std::min(lo, mesh.positions[v].x());
            hi = std::max(hi, mesh.positions[v].x());
        }
        ASSERT_FALSE(lo < 3.0 - 1e-9 && hi > 3.0 + 1e-9) << "face " << f;
        EXPECT_EQ(output->face_groups[f], hi <= 3.0 + 1e-9 ? 4u : 9u) << "face " << f;
    }
}

TEST(TrianglesMethodTest, a_drawn_curve_comes_back_as_ordered_curve_edges) {
    const TriMesh sphere = test::test_mesh("sphere966.off");
    Curve equator;
    equator.closed = true;
    double radius = 0.0;
    for (const Vec3& p : sphere.positions) radius = std::max(radius, p.norm());
    for (int i = 0; i < 64; ++i) {
        const double a = 2.0 * M_PI * i / 64;
        equator.points.push_back(Vec3(radius * std::cos(a), radius * std::sin(a), 0.0));
    }
    const std::vector<Curve> curves{equator};
    Guides guides;
    guides.curves = curves;
    LogRecorder recorder;
    auto output = run(sphere, unsized(SizeTarget::Quads{2000}), recorder, guides);
    ASSERT_TRUE(output) << display_error(output.error());
    ASSERT_GT(output->curve_edges.size(), 20u);
    for (const CurveEdge& e : output->curve_edges) {
        EXPECT_LT(e.a, e.b);
        EXPECT_EQ(e.curve, 0u);
    }
    // A curve that is not sharp is a guide of the result, not a hard edge.
    EXPECT_EQ(output->guide_edges.size(), output->curve_edges.size());
    EXPECT_TRUE(output->hard_edges.empty());
}

Settings sized(std::uint64_t triangles) {
    Settings settings = default_settings();
    settings.method = MethodKind::Triangles;
    settings.size_target = SizeTarget::Quads{triangles};
    return settings;
}

// Used vertices - edges + faces.
std::int64_t euler_characteristic(const PolyMesh& mesh) {
    std::set<EdgeKey> edges;
    std::set<std::uint32_t> used;
    for (const auto& face : mesh.faces)
        for (std::size_t k = 0; k < face.size(); ++k) {
            used.insert(face[k]);
            edges.insert(edge_key(face[k], face[(k + 1) % face.size()]));
        }
    return std::int64_t(used.size()) - std::int64_t(edges.size()) + std::int64_t(mesh.faces.size());
}

// The smallest corner of the faces, degrees, and the share of faces with a
// corner under 30 degrees.
std::pair<double, double> corner_figures(const PolyMesh& mesh) {
    double least = 180.0;
    std::size_t under_30 = 0;
    for (const auto& f : mesh.faces) {
        const double a =
            smallest_angle(mesh.positions[f[0]], mesh.positions[f[1]], mesh.positions[f[2]]);
        least = std::min(least, a);
        under_30 += a < 30.0 ? 1 : 0;
    }
    return {least, double(under_30) / double(std::max<std::size_t>(mesh.faces.size(), 1))};
}

bool has_note_starting(const RemeshOutput& output, std::string_view start) {
    return std::any_of(output.notes.begin(), output.notes.end(),
                       [&](const NoteCount& n) { return n.text.starts_with(start); });
}

// A thin open shell: the coarse surface of the corrected sized pass folds
// between the blade's two sides, whose sizes then asked for twenty times
// the triangles wanted. The count stays near the target and the two open
// ends stay open.
TEST(TrianglesMethodTest, a_thin_open_shell_stays_near_its_target) {
    const TriMesh blade = fixtures::thin_blade(0.001, 0.0, 120, 31);
    for (const std::uint64_t wanted : {1000u, 2000u}) {
        SCOPED_TRACE(wanted);
        LogRecorder recorder;
        auto output = run(blade, sized(wanted), recorder);
        ASSERT_TRUE(output) << display_error(output.error());
        const double faces = static_cast<double>(output->mesh.faces.size());
        EXPECT_LT(faces, 1.5 * double(wanted));
        EXPECT_GT(faces, double(wanted) / 1.5);
        EXPECT_EQ(euler_characteristic(output->mesh), 0);
        EXPECT_FALSE(has_note_starting(*output, "came out at"));
    }
}

// A thin cambered blade: its rims were measured as thin tubes, and the
// sizes asked for there left a quarter of the triangles with a corner
// under 30 degrees.
TEST(TrianglesMethodTest, a_thin_cambered_blade_is_sized_without_slivers) {
    const TriMesh blade = fixtures::thin_blade(0.012, 0.08, 200, 41);
    LogRecorder recorder;
    auto output = run(blade, sized(5000), recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    const auto [least, under_30] = corner_figures(output->mesh);
    EXPECT_GT(least, 10.0);
    EXPECT_LT(under_30, 0.03);
    EXPECT_NEAR(double(output->mesh.faces.size()), 5000.0, 750.0);
}

// A scan-like surface: noise made lone sharp edges that were held as they
// were and left slivers of 0 degrees round them.
TEST(TrianglesMethodTest, a_noisy_closed_surface_keeps_its_topology_without_slivers) {
    const TriMesh scan = fixtures::noisy_sphere(142, 72, 0.004, 7);
    LogRecorder recorder;
    auto output = run(scan, sized(5000), recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    const auto& mesh = output->mesh;
    const double least = corner_figures(mesh).first;
    EXPECT_GT(least, 20.0);
    EXPECT_EQ(euler_characteristic(mesh), 2);
    EXPECT_NEAR(double(mesh.faces.size()), 5000.0, 750.0);
}

// Twelve small lumpy spheres of three sizes side by side, each its own part.
TriMesh scattered_lumps() {
    TriMesh all;
    for (std::uint32_t k = 0; k < 12; ++k) {
        const TriMesh lump = fixtures::noisy_sphere(40, 20, 0.01, 100 + k);
        const double scale = 0.15 + 0.1 * (k % 3);
        const Vec3 offset(1.0 * (k % 4), 1.0 * (k / 4), 0.0);
        const auto base = static_cast<std::uint32_t>(all.positions.size());
        for (const Vec3& p : lump.positions) all.positions.push_back(scale * p + offset);
        for (const Tri& t : lump.triangles)
            all.triangles.push_back({base + t[0], base + t[1], base + t[2]});
    }
    return all;
}

// Hard edges the rule finds and lets go again at acute corners (tips) held
// the remeshing round them and left slivers where they ran: 1.5 degrees on
// the elephant, 2.9 on the double torus (3.4 % under 30). Twenty small
// scanned bones, whose noise and curvature the sizing field follows, came
// out 41 % over 2000 triangles: the corrected sizing pass was sized anew at
// its coarser count, where the fine sizes stayed as they were, and the
// elephant 30 % over. Scanned, curved and many-part surfaces come out with
// no corner under 5 degrees, at most 3 % of the triangles with one under
// 30, within 20 % of the count and with the input's topology.
TEST(TrianglesMethodTest, slivers_are_mended_on_curved_and_many_part_surfaces) {
    struct Case {
        const char* name;
        TriMesh mesh;
        std::int64_t euler;
        std::uint64_t triangles;
    };
    const Case cases[] = {
        {"double-torus-example", test::test_mesh("double-torus-example.off"), -2, 5000},
        {"elephant", test::test_mesh("elephant.off"), -4, 5000},
        {"elephant at 2000", test::test_mesh("elephant.off"), -4, 2000},
        {"scattered lumps", scattered_lumps(), 24, 5000},
        {"scanned bones", test::test_mesh("scanned_bones.off"), 40, 2000},
        // Three blobs with four open rims, whose border edges are shorter
        // than the triangles: the triangles standing on them came out at
        // 4.6 degrees until the sizes were graded down to the borders.
        {"blobs with open rims", test::test_mesh("blobby_3cc.off"), 2, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogRecorder recorder;
        auto output = run(c.mesh, sized(c.triangles), recorder);
        ASSERT_TRUE(output) << display_error(output.error());
        const auto [least, under_30] = corner_figures(output->mesh);
        EXPECT_GE(least, 5.0);
        EXPECT_LE(under_30, 0.03);
        EXPECT_NEAR(double(output->mesh.faces.size()), double(c.triangles),
                    0.2 * double(c.triangles));
        EXPECT_EQ(euler_characteristic(output->mesh), c.euler);
    }
}

// A machined part with walls about an edge thick and chamfered rims: the
// rims' chamfers are narrower than the triangles and were lost (114 hard
// edges, the outline ragged), and 14 triangles came out turned across the
// walls; 5 were left while corners inside the hard chains stayed where
// they were.
TEST(TrianglesMethodTest, a_chamfered_part_keeps_its_rims_and_few_turned_triangles) {
    const TriMesh part = test::test_mesh("couplingdown.off");
    LogRecorder recorder;
    auto output = run(part, sized(2000), recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    EXPECT_GT(output->hard_edges.size(), 250u);
    EXPECT_LE(folded_faces(output->mesh, build_bvh_for_mesh(part)).size(), 3u);
    EXPECT_GT(corner_figures(output->mesh).first, 5.0);
    EXPECT_EQ(euler_characteristic(output->mesh), -16);
}

// Hard chains keep the input's spacing: the rims of a block's 35 round
// bores keep their sixteen sides, a third of the triangles' edge at 5000,
// and 34.5 % of the triangles came out with a corner under 30 degrees
// (couplingdown 7.7 %, joint 3.3 % at 2000). Thinned where the triangles
// beside them are larger, with no triangle turned and the topology kept.
TEST(TrianglesMethodTest, slivers_on_chains_finer_than_the_triangles_are_thinned_away) {
    struct Case {
        const char* name;
        std::uint64_t triangles;
        double most_under_30;
        std::int64_t euler;
    };
    const Case cases[] = {
        {"bored_block.off", 5000, 0.16, -68},
        {"couplingdown.off", 5000, 0.03, -16},
        {"joint.off", 2000, 0.03, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TriMesh part = test::test_mesh(c.name);
        LogRecorder recorder;
        auto output = run(part, sized(c.triangles), recorder);
        ASSERT_TRUE(output) << display_error(output.error());
        const auto [least, under_30] = corner_figures(output->mesh);
        EXPECT_GE(least, 5.0);
        EXPECT_LE(under_30, c.most_under_30);
        EXPECT_NEAR(double(output->mesh.faces.size()), double(c.triangles),
                    0.2 * double(c.triangles));
        EXPECT_EQ(folded_faces(output->mesh, build_bvh_for_mesh(part)).size(), 0u);
        EXPECT_EQ(euler_characteristic(output->mesh), c.euler);
    }
}

// A model of 106 holes, many closer together than an edge or turning
// sharply within one: triangles joining rim corners across a hole came out
// turned against the input (5 at 2000 triangles, 2 at 4000, the count the
// default method's last resort asks for), and the last resort then handed
// the input back. They are mended with every loop and the topology kept.
TEST(TrianglesMethodTest, turned_triangles_at_hole_rims_are_mended) {
    const TriMesh holes = test::test_mesh("elephant-with-holes.off");
    const Bvh tree = build_bvh_for_mesh(holes);
    for (const std::uint64_t count : {2000u, 4000u}) {
        SCOPED_TRACE(count);
        LogRecorder recorder;
        Settings settings = default_settings();
        settings.method = MethodKind::Triangles;
        settings.size_target = SizeTarget::Quads{count};
        auto output = run(holes, settings, recorder);
        ASSERT_TRUE(output) << display_error(output.error());
        EXPECT_EQ(folded_faces(output->mesh, tree).size(), 0u);
        const SurfaceTopology topology = surface_topology(output->mesh);
        EXPECT_EQ(topology.border_loops, 106u);
        EXPECT_EQ(topology.non_manifold_edges, 0u);
        EXPECT_EQ(topology.misoriented_edges, 0u);
        EXPECT_EQ(topology.euler, -110);
    }
}

// A grille of 144 bores whose walls are a fifth of an edge at 3000
// triangles: the rim mends, which tried changes for minutes there, keep to
// their bound; the result is closed, of the grille's genus, and every
// vertex lies on the input.
TEST(TrianglesMethodTest, slow_a_grille_of_bores_keeps_its_genus_and_its_surface) {
    const TriMesh grille = fixtures::bored_block(12, 12, 0.42, 0.5, 24, 1, 1);
    LogRecorder recorder;
    Settings settings = default_settings();
    settings.method = MethodKind::Triangles;
    settings.size_target = SizeTarget::Quads{3000};
    auto output = run(grille, settings, recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    const SurfaceTopology topology = surface_topology(output->mesh);
    EXPECT_EQ(topology.parts, 1u);
    EXPECT_EQ(topology.border_edges, 0u);
    EXPECT_EQ(topology.non_manifold_edges, 0u);
    EXPECT_EQ(topology.misoriented_edges, 0u);
    EXPECT_EQ(topology.euler, 2 - 2 * 144);
    const Bvh tree = build_bvh_for_mesh(grille);
    const double diagonal = bounding_box_diagonal(grille);
    for (const Vec3& p : output->mesh.positions)
        ASSERT_LT(std::sqrt(nearest_point(tree, p).squared_distance), 0.01 * diagonal);
}

// Far more border edges than the target has triangles: no surface near
// the count exists, and the run says so rather than succeed silently.
TEST(TrianglesMethodTest, a_count_far_from_the_target_is_noted) {
    LogRecorder recorder;
    auto output = run(test::test_mesh("elephant-with-holes.off"), unsized(SizeTarget::Quads{100}),
                      recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    EXPECT_GT(output->mesh.faces.size(), 300u);
    EXPECT_TRUE(has_note_starting(*output, "came out at "));
}

TEST(TrianglesMethodTest, a_stop_at_any_stage_ends_the_run) {
    for (const char* stage : {"preprocessing", "sizing"}) {
        LogRecorder recorder;
        recorder.stop_at = stage;
        auto output = run(fixtures::cube(), default_settings(), recorder);
        ASSERT_FALSE(output);
        EXPECT_EQ(output.error().kind(), ErrorKind::Stopped);
        EXPECT_EQ(recorder.stages.back(), stage);
    }
}

// The default settings size the surface, so the input is prepared several
// times, decimated first (at 1500 triangles the fandisk is over six times
// the budget); one worker or eight give the same result.
TEST(TrianglesMethodTest, results_do_not_depend_on_the_worker_count) {
    const TriMesh fandisk = test::test_mesh("fandisk.off");
    Settings settings = default_settings();
    settings.method = MethodKind::Triangles;
    settings.size_target = SizeTarget::Quads{1500};
    std::vector<RemeshOutput> outputs;
    for (const std::size_t workers : {1u, 8u}) {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
        LogRecorder recorder;
        auto output = run(fandisk, settings, recorder);
        ASSERT_TRUE(output) << display_error(output.error());
        outputs.push_back(std::move(*output));
    }
    EXPECT_GT(outputs[0].hard_edges.size(), 0u);
    EXPECT_EQ(outputs[0].mesh.positions, outputs[1].mesh.positions);
    EXPECT_EQ(outputs[0].mesh.faces, outputs[1].mesh.faces);
    EXPECT_EQ(outputs[0].hard_edges, outputs[1].hard_edges);
    EXPECT_EQ(outputs[0].creases.size(), outputs[1].creases.size());
    EXPECT_EQ(outputs[0].report.work_vertices, outputs[1].report.work_vertices);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
