#include "driver/remesh.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <set>
#include <span>
#include <thread>

#include <gtest/gtest.h>

#include "extract/surface_repair.hpp"
#include "mesh/topology.hpp"
#include "ngons/flat_regions.hpp"
#include "support/log_recorder.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/mirror_checks.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using test::LogRecorder;

Settings triangles_settings() {
    Settings settings = default_settings();
    settings.method = MethodKind::Triangles;
    settings.size_target = SizeTarget::Quads{200};
    return settings;
}

// A run reads no state of the process: a host thread that seeds and draws
// the C library's generator all the while leaves the result as it is alone.
TEST(RemeshTest, a_host_drawing_rand_meanwhile_changes_no_result) {
    const TriMesh mesh = test::test_mesh("fandisk.off");
    const Settings settings = default_settings();  // 2000 quads: sparse solves of thousands of unknowns
    NullRecorder recorder;
    const auto alone = remesh(settings, mesh, Guides{}, recorder);
    ASSERT_TRUE(alone) << display_error(alone.error());

    std::atomic<bool> done{false};
    std::thread host([&] {
        while (!done.load()) {
            srand(1);
            for (int i = 0; i < 100; ++i) (void)rand();
        }
    });
    const auto meanwhile = remesh(settings, mesh, Guides{}, recorder);
    done.store(true);
    host.join();
    ASSERT_TRUE(meanwhile) << display_error(meanwhile.error());
    EXPECT_EQ(meanwhile->mesh.positions, alone->mesh.positions);
    EXPECT_EQ(meanwhile->mesh.faces, alone->mesh.faces);
}

TEST(RemeshTest, input_is_recorded_before_the_run_and_the_result_after_it) {
    LogRecorder recorder;
    auto output = remesh(triangles_settings(), fixtures::cube(), Guides{}, recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    ASSERT_GE(recorder.events.size(), 3u);
    EXPECT_EQ(recorder.events.front(), "record input/surface");
    EXPECT_EQ(recorder.events.back(), "record result/quads");
    EXPECT_GT(output->mesh.faces.size(), 0u);
}

TEST(RemeshTest, a_failed_run_records_no_result_and_keeps_its_error) {
    LogRecorder recorder;
    recorder.stop_at = "preprocessing";
    auto output = remesh(triangles_settings(), fixtures::cube(), Guides{}, recorder);
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().kind(), ErrorKind::Stopped);
    EXPECT_EQ(recorder.names, std::vector<std::string>{"input/surface"});
}

// The cube's 90-degree edges are found by their angle on hard edges of the
// input: they stay hard edges of a triangles result, not guide edges.
TEST(RemeshTest, a_cubes_edges_come_out_as_hard_edges_of_a_triangles_result) {
    LogRecorder recorder;
    auto output = remesh(triangles_settings(), fixtures::cube(), Guides{}, recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    EXPECT_TRUE(output->guide_edges.empty());
    ASSERT_FALSE(output->hard_edges.empty());
    const auto& p = output->mesh.positions;
    const auto on_side = [](double x) { return std::abs(x) < 1e-9 || std::abs(x - 1.0) < 1e-9; };
    double length = 0.0;
    for (const auto& [a, b] : output->hard_edges) {
        int shared_sides = 0;
        for (int axis = 0; axis < 3; ++axis)
            if (on_side(p[a][axis]) && std::abs(p[a][axis] - p[b][axis]) < 1e-9) ++shared_sides;
        EXPECT_GE(shared_sides, 2) << a << " " << b;
        length += (p[a] - p[b]).norm();
    }
    EXPECT_NEAR(length, 12.0, 1e-6);  // the twelve unit edges, each once
}

// The integer-grid method through the core entry: its stages reach the
// caller in their order between the input and the result, and a closed
// sphere comes back a closed quad mesh of the same Euler characteristic.
TEST(RemeshTest, the_integer_grid_method_turns_a_closed_sphere_into_closed_quads) {
    Settings settings = default_settings();
    settings.method = MethodKind::IntegerGrid;
    settings.size_target = SizeTarget::Quads{300};
    const TriMesh sphere = test::test_mesh("sphere966.off");
    LogRecorder recorder;
    auto output = remesh(settings, sphere, Guides{}, recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    EXPECT_EQ(recorder.stages,
              (std::vector<std::string>{"preprocessing", "cross field", "singularities",
                                        "parametrization", "extraction", "relaxation",
                                        "fitting"}));
    EXPECT_EQ(recorder.events.front(), "record input/surface");
    EXPECT_EQ(recorder.events.back(), "record result/quads");
    EXPECT_EQ(surface_topology(output->mesh), surface_topology(sphere));
    EXPECT_EQ(output->stats.faces, output->stats.quads);
    EXPECT_GT(output->stats.quads, 0u);
}

// Six times the signed volume of a closed polygon mesh, fanned from corner 0
// of every face: positive when its faces look out.
double signed_volume(const PolyMesh& mesh) {
    double six = 0.0;
    for (const auto& f : mesh.faces)
        for (std::size_t k = 1; k + 1 < f.size(); ++k)
            six += mesh.positions[f[0]].dot(mesh.positions[f[k]].cross(mesh.positions[f[k + 1]]));
    return six;
}

// Exporters leave triangles turned round, here every third one: every
// method meshes such a model whole, every face of the result agreeing with
// its neighbours and looking out, as most of the input does.
TEST(RemeshTest, every_method_meshes_a_model_with_turned_triangles_facing_out) {
    TriMesh turned = test::test_mesh("fandisk.off");
    for (std::size_t t = 0; t < turned.triangles.size(); t += 3)
        std::swap(turned.triangles[t][1], turned.triangles[t][2]);
    for (const MethodKind method : {MethodKind::QuadLayout, MethodKind::IntegerGrid,
                                    MethodKind::InstantMeshes, MethodKind::Triangles}) {
        SCOPED_TRACE(static_cast<int>(method));
        Settings settings = default_settings();
        settings.method = method;
        settings.size_target = SizeTarget::Quads{400};
        NullRecorder recorder;
        const auto output = remesh(settings, turned, Guides{}, recorder);
        ASSERT_TRUE(output) << display_error(output.error());
        const PolyMesh& mesh = output->mesh;
        EXPECT_EQ(surface_topology(mesh), surface_topology(test::test_mesh("fandisk.off")));
        EXPECT_EQ(build_topology(triangulate_faces(mesh)).duplicate_half_edges, 0u);
        EXPECT_GT(signed_volume(mesh), 0.0);
        if (method != MethodKind::Triangles)
            EXPECT_GE(output->stats.quads, output->stats.faces * 95 / 100);
    }
}

// A one-sided band has no side to agree on: it is cut open across and
// meshed as the strip that leaves, in quads that agree.
TEST(RemeshTest, the_default_method_meshes_a_moebius_band_cut_open) {
    Settings settings = default_settings();
    settings.size_target = SizeTarget::Quads{300};
    NullRecorder recorder;
    const auto output = remesh(settings, fixtures::moebius_band(60, 6), Guides{}, recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    EXPECT_EQ(output->stats.faces, output->stats.quads);
    EXPECT_EQ(output->stats.non_manifold_edges, 0u);
    EXPECT_EQ(build_topology(triangulate_faces(output->mesh)).duplicate_half_edges, 0u);
    const SurfaceTopology topology = surface_topology(output->mesh);
    EXPECT_EQ(topology.parts, 1u);
    EXPECT_EQ(topology.border_loops, 1u);
}

// The default method on the cube: a whole run gives closed quads, and a stop
// asked at its first stage, inside the layout attempt or in its back half
// ends the run with Stopped, no stage announced after it.
TEST(RemeshTest, the_default_method_meshes_the_cube_and_a_stop_at_any_stage_is_final) {
    Settings settings = default_settings();
    settings.size_target = SizeTarget::Quads{300};
    LogRecorder whole;
    auto output = remesh(settings, fixtures::cube(), Guides{}, whole);
    ASSERT_TRUE(output) << display_error(output.error());
    EXPECT_EQ(output->stats.faces, output->stats.quads);
    EXPECT_EQ(surface_topology(output->mesh), surface_topology(fixtures::cube()));
    EXPECT_EQ(output->report.pieces, 1u);
    EXPECT_FALSE(output->through_fallback);
    ASSERT_FALSE(whole.stages.empty());

    for (const std::string& stage : {whole.stages.front(), std::string("layout"),
                                    std::string("quantization"), std::string("relaxation")}) {
        SCOPED_TRACE(stage);
        LogRecorder recorder;
        recorder.stop_at = stage;
        auto stopped = remesh(settings, fixtures::cube(), Guides{}, recorder);
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().kind(), ErrorKind::Stopped);
        ASSERT_FALSE(recorder.stages.empty());
        EXPECT_EQ(recorder.stages.back(), stage);
        EXPECT_EQ(std::count(recorder.stages.begin(), recorder.stages.end(), stage), 1);
    }
}

Settings ngon_settings(MethodKind method = MethodKind::Triangles) {
    Settings settings = triangles_settings();
    settings.method = method;
    settings.faces = FaceKind::Ngons;
    return settings;
}

// The records the remesh entry itself makes, in order.
std::vector<std::string> records(const LogRecorder& recorder) {
    std::vector<std::string> out;
    for (const std::string& event : recorder.events)
        if (event == "record input/surface" || event == "record result/quads" ||
            event == "record result/ngons")
            out.push_back(event);
    return out;
}

// The cube's six faces are flat regions bounded by its 90-degree edges: with
// an angle set and no guide, they come out of the input, nothing is left to
// remesh, and the six squares come back on their eight corners. A curve, a
// pole or no angle at all sends the whole cube through a quad run, whose
// faces merge into six polygons over many more vertices.
TEST(RemeshTest, ngon_mode_takes_flat_regions_out_unless_a_guide_or_no_angle_says_otherwise) {
    const std::vector<Curve> curve = {
        Curve{.points = {{0.2, 0.5, 0}, {0.8, 0.5, 0}}, .may_let_go = true}};
    const std::vector<Pole> pole = {Pole{.position = {0.5, 0.5, 0}, .valence = 3}};
    struct Case {
        std::string what;
        std::optional<double> crease_angle;
        std::optional<double> edge_angle;
        std::span<const Curve> curves;
        std::span<const Pole> poles;
        bool regions_out;
    };
    // Without an angle the cube's edges are not hard, so its faces are one
    // component that is not flat, and nothing merges.
    const Case cases[] = {
        {"the edge angle", std::nullopt, 30.0, {}, {}, true},
        {"the crease angle", 40.0, std::nullopt, {}, {}, true},
        {"no angle", std::nullopt, std::nullopt, {}, {}, false},
        {"a curve", std::nullopt, 30.0, curve, {}, false},
        {"a pole", std::nullopt, 30.0, {}, pole, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings settings = ngon_settings();
        settings.crease_angle = c.crease_angle;
        settings.edge_angle = c.edge_angle;
        Guides guides;
        guides.curves = c.curves;
        guides.poles = c.poles;
        LogRecorder recorder;
        auto output = remesh(settings, fixtures::cube(), guides, recorder);
        ASSERT_TRUE(output) << display_error(output.error());
        if (c.regions_out) {
            EXPECT_EQ(records(recorder), std::vector<std::string>{"record result/ngons"});
            EXPECT_EQ(output->mesh.positions.size(), 8u);
            EXPECT_EQ(output->stats.quads, 6u);
            EXPECT_EQ(output->stats.faces, 6u);
            EXPECT_EQ(output->report.merged_faces, 6u);
        } else {
            EXPECT_EQ(records(recorder),
                      (std::vector<std::string>{"record input/surface", "record result/quads",
                                                "record result/ngons"}));
            EXPECT_GT(output->mesh.positions.size(), 8u);
            EXPECT_EQ(output->report.merged_faces > 0, c.edge_angle.has_value());
        }
        EXPECT_EQ(surface_topology(output->mesh), surface_topology(fixtures::cube()));
        EXPECT_EQ(output->stats, poly_mesh_stats(output->mesh));
    }
}

// The open cube keeps its bottom as a flat region; the sides, which touch
// the border, go through a quad run of their own. A stop asked there ends
// the call: the whole input is not tried after it.
TEST(RemeshTest, a_stop_in_the_run_without_the_flat_regions_is_final) {
    LogRecorder whole;
    auto output = remesh(ngon_settings(), fixtures::open_cube(), Guides{}, whole);
    ASSERT_TRUE(output) << display_error(output.error());
    EXPECT_EQ(records(whole), (std::vector<std::string>{"record input/surface",
                                                        "record result/quads",
                                                        "record result/ngons"}));
    ASSERT_FALSE(whole.stages.empty());

    LogRecorder recorder;
    recorder.stop_at = whole.stages.front();
    auto stopped = remesh(ngon_settings(), fixtures::open_cube(), Guides{}, recorder);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), ErrorKind::Stopped);
    EXPECT_EQ(records(recorder), std::vector<std::string>{"record input/surface"});
}

// The cube with a lone triangle of no area beside it: the six faces come
// out, and the instant-meshes run on what is left, the sliver alone, fails.
// The whole input is then remeshed instead, and the caller sees no error.
TEST(RemeshTest, a_failed_run_without_the_flat_regions_falls_back_to_the_whole_input) {
    TriMesh mesh = fixtures::cube();
    const auto base = static_cast<std::uint32_t>(mesh.positions.size());
    mesh.positions.insert(mesh.positions.end(), {{3, 0, 0}, {4, 0, 0}, {5, 0, 0}});
    mesh.triangles.push_back({base, base + 1, base + 2});
    LogRecorder recorder;
    auto output = remesh(ngon_settings(MethodKind::InstantMeshes), mesh, Guides{}, recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    EXPECT_EQ(records(recorder),
              (std::vector<std::string>{"record input/surface", "record input/surface",
                                        "record result/quads", "record result/ngons"}));
    EXPECT_GT(output->stats.faces, 0u);
}

// A closed dome: a unit hemisphere over z >= 0 in rings of 24 vertices,
// closed by a flat fan over its equator, which is a flat region.
TriMesh dome() {
    constexpr std::uint32_t n = 24;
    constexpr std::uint32_t rings = 6;
    TriMesh m;
    for (std::uint32_t k = 0; k < rings; ++k) {
        const double phi = std::numbers::pi / 2 * k / rings;
        for (std::uint32_t i = 0; i < n; ++i) {
            const double t = 2 * std::numbers::pi * i / n;
            m.positions.push_back(
                {std::cos(phi) * std::cos(t), std::cos(phi) * std::sin(t), std::sin(phi)});
        }
    }
    const std::uint32_t top = n * rings;
    m.positions.push_back({0, 0, 1});
    m.positions.push_back({0, 0, 0});
    const auto at = [](std::uint32_t k, std::uint32_t i) { return k * n + i % n; };
    // The cap first, so that reduced triangles are numbered apart from
    // their input triangles.
    for (std::uint32_t i = 0; i < n; ++i) m.triangles.push_back({top + 1, at(0, i + 1), at(0, i)});
    for (std::uint32_t k = 0; k + 1 < rings; ++k)
        for (std::uint32_t i = 0; i < n; ++i) {
            m.triangles.push_back({at(k, i), at(k, i + 1), at(k + 1, i + 1)});
            m.triangles.push_back({at(k, i), at(k + 1, i + 1), at(k + 1, i)});
        }
    for (std::uint32_t i = 0; i < n; ++i)
        m.triangles.push_back({at(rings - 1, i), at(rings - 1, i + 1), top});
    return m;
}

// Poles of the run without the flat regions name triangles of the input,
// not of the reduced mesh: each pole's point is its barycentric mix of its
// triangle's corners. The dome's cap comes out; its shell gets poles.
TEST(RemeshTest, poles_of_the_run_without_the_flat_regions_name_input_triangles) {
    Settings settings = ngon_settings(MethodKind::QuadLayout);
    settings.size_target = SizeTarget::Quads{200};
    const TriMesh mesh = dome();
    ASSERT_TRUE(find_flat_regions(NgonOptions{}, mesh, std::nullopt, 30.0));
    LogRecorder recorder;
    auto output = remesh(settings, mesh, Guides{}, recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    EXPECT_EQ(records(recorder), (std::vector<std::string>{"record input/surface",
                                                           "record result/quads",
                                                           "record result/ngons"}));
    ASSERT_FALSE(output->poles.empty());
    for (const ResultPole& pole : output->poles) {
        ASSERT_LT(pole.triangle, mesh.triangles.size());
        const Tri& t = mesh.triangles[pole.triangle];
        const Vec3 mix = pole.barycentric[0] * mesh.positions[t[0]] +
                         pole.barycentric[1] * mesh.positions[t[1]] +
                         pole.barycentric[2] * mesh.positions[t[2]];
        EXPECT_LT((mix - pole.point).norm(), 1e-9);
    }
}

// ---- Mirror symmetry -------------------------------------------------------

TriMesh centred_cube() {
    TriMesh cube = fixtures::cube();
    for (Vec3& p : cube.positions) p -= Vec3(0.5, 0.5, 0.5);
    return cube;
}

// Whatever the method, a symmetric run hands back an exactly symmetric
// closed surface with no face across the plane; its side lists name edges
// of that surface once each, and its creases keep their sorted form.
TEST(RemeshTest, a_symmetric_run_is_exactly_symmetric_closed_and_lists_each_edge_once) {
    struct Case {
        const char* what;
        MethodKind method;
        SymmetryAxis axis;
    };
    const Case cases[] = {
        {"triangles across x", MethodKind::Triangles, SymmetryAxis::X},
        {"triangles across z", MethodKind::Triangles, SymmetryAxis::Z},
        {"instant meshes across y", MethodKind::InstantMeshes, SymmetryAxis::Y},
        {"quad layout across x", MethodKind::QuadLayout, SymmetryAxis::X},
    };
    const TriMesh cube = centred_cube();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings settings = default_settings();
        settings.method = c.method;
        settings.size_target = SizeTarget::Quads{200};
        settings.symmetry = c.axis;
        LogRecorder recorder;
        auto output = remesh(settings, cube, Guides{}, recorder);
        ASSERT_TRUE(output) << display_error(output.error());
        const PolyMesh& mesh = output->mesh;
        const int axis = static_cast<int>(c.axis);
        EXPECT_EQ(test::vertices_without_image(mesh.positions, axis), 0u);
        EXPECT_EQ(test::faces_across_plane(mesh, axis), 0u);
        EXPECT_EQ(surface_topology(mesh), surface_topology(cube));
        EXPECT_EQ(output->stats, poly_mesh_stats(mesh));
        EXPECT_TRUE(output->face_groups.empty());

        const EdgeUseMap uses = edge_use_counts(mesh);
        std::set<EdgeKey> hard;
        double cube_edge_length = 0.0;
        for (const auto& [a, b] : output->hard_edges) {
            EXPECT_TRUE(uses.contains(edge_key(a, b)));
            EXPECT_TRUE(hard.insert(edge_key(a, b)).second) << "twice: " << a << " " << b;
            const Vec3 pa = mesh.positions[a], pb = mesh.positions[b];
            int on_sides = 0;
            for (int k = 0; k < 3; ++k)
                if (std::abs(std::abs(pa[k]) - 0.5) < 1e-9 && pa[k] == pb[k]) ++on_sides;
            if (on_sides >= 2) cube_edge_length += (pa - pb).norm();
        }
        // The twelve edges, each once; instant meshes gives no hard edges.
        if (c.method != MethodKind::InstantMeshes) {
            EXPECT_NEAR(cube_edge_length, 12.0, 1e-6);
        }
        for (std::size_t i = 0; i < output->creases.size(); ++i) {
            const Crease& crease = output->creases[i];
            EXPECT_LT(crease.a, crease.b);
            if (i > 0) {
                EXPECT_LT(std::pair(output->creases[i - 1].a, output->creases[i - 1].b),
                          std::pair(crease.a, crease.b));
            }
        }
        for (const ResultPole& pole : output->poles) {
            ASSERT_LT(pole.triangle, cube.triangles.size());
            const Tri& t = cube.triangles[pole.triangle];
            const Vec3 at_weights = pole.barycentric[0] * cube.positions[t[0]] +
                                    pole.barycentric[1] * cube.positions[t[1]] +
                                    pole.barycentric[2] * cube.positions[t[2]];
            EXPECT_LT((at_weights - pole.point).norm(), 1e-9);
        }
        if (c.method == MethodKind::QuadLayout) {
            EXPECT_FALSE(output->poles.empty());
        }
    }
}

// Face groups come back one per welded face, a face and its image in the
// same group: the kept side's groups stand on both sides.
TEST(RemeshTest, a_symmetric_run_mirrors_the_face_groups_of_the_kept_side) {
    const TriMesh cube = centred_cube();
    std::vector<std::uint32_t> groups;
    for (std::uint32_t t = 0; t < 12; ++t) groups.push_back(t / 2);
    Guides guides;
    guides.groups = std::span<const std::uint32_t>(groups);
    Settings settings = triangles_settings();
    settings.symmetry = SymmetryAxis::X;
    LogRecorder recorder;
    recorder.wants = true;
    auto output = remesh(settings, cube, guides, recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    EXPECT_EQ(recorder.events.front(), "record input/surface");
    EXPECT_EQ(recorder.events.back(), "record result/quads");
    const std::size_t faces = output->mesh.faces.size();
    ASSERT_EQ(output->face_groups.size(), faces);
    // Image faces follow the kept half in the same order.
    for (std::size_t f = 0; f < faces / 2; ++f)
        EXPECT_EQ(output->face_groups[f], output->face_groups[f + faces / 2]) << f;
    // The +x side (group 3) stands on both sides; the -x side's group 5 is
    // gone with the half it was on.
    std::size_t on_plus = 0, on_minus = 0;
    for (std::size_t f = 0; f < faces; ++f) {
        const auto& face = output->mesh.faces[f];
        const double x = output->mesh.positions[face[0]].x();
        const bool on_x_side = std::all_of(face.begin(), face.end(), [&](std::uint32_t v) {
            return output->mesh.positions[v].x() == x;
        });
        EXPECT_NE(output->face_groups[f], 5u);
        if (output->face_groups[f] != 3u) continue;
        EXPECT_TRUE(on_x_side && std::abs(x) == 0.5) << f;
        (x > 0 ? on_plus : on_minus) += 1;
    }
    EXPECT_GT(on_plus, 0u);
    EXPECT_EQ(on_plus, on_minus);
}

// A curve on the far side goes with the half that is not meshed; the one on
// the kept side comes back on both sides under its own, the caller's, index.
TEST(RemeshTest, a_symmetric_run_gives_curve_edges_the_callers_curve_index) {
    const std::vector<Curve> curves = {
        Curve{.points = {{-0.4, -0.5, 0.1}, {-0.1, -0.5, 0.1}}, .sharp = true},
        Curve{.points = {{0.1, -0.5, 0.1}, {0.4, -0.5, 0.1}}, .sharp = true},
    };
    Guides guides;
    guides.curves = curves;
    Settings settings = triangles_settings();
    settings.symmetry = SymmetryAxis::X;
    LogRecorder recorder;
    auto output = remesh(settings, centred_cube(), guides, recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    ASSERT_FALSE(output->curve_edges.empty());
    std::size_t on_plus = 0;
    for (const CurveEdge& edge : output->curve_edges) {
        EXPECT_EQ(edge.curve, 1u);
        if (output->mesh.positions[edge.a].x() > 0.0) ++on_plus;
    }
    EXPECT_EQ(2 * on_plus, output->curve_edges.size());
    EXPECT_TRUE(output->curves_let_go.empty());
}

// The half is asked for its share of a size range; the report counts the
// quads that the range asks for the whole model, as a plain run does.
TEST(RemeshTest, a_symmetric_run_reports_the_quads_a_range_asks_for_the_whole) {
    Settings settings = triangles_settings();
    settings.size_target = SizeTarget::Range{0.2, 0.1};
    LogRecorder plain_recorder;
    auto plain = remesh(settings, centred_cube(), Guides{}, plain_recorder);
    settings.symmetry = SymmetryAxis::X;
    LogRecorder recorder;
    auto symmetric = remesh(settings, centred_cube(), Guides{}, recorder);
    ASSERT_TRUE(plain) << display_error(plain.error());
    ASSERT_TRUE(symmetric) << display_error(symmetric.error());
    const double wanted = plain->report.quads_wanted;
    ASSERT_GT(wanted, 0.0);
    EXPECT_NEAR(symmetric->report.quads_wanted, wanted, 0.25 * wanted);
}

TEST(RemeshTest, a_symmetric_run_refuses_an_asymmetric_model_and_passes_a_stop_on) {
    Settings settings = triangles_settings();
    settings.symmetry = SymmetryAxis::X;
    LogRecorder refused;
    auto one_sided = remesh(settings, fixtures::cube(), Guides{}, refused);
    ASSERT_FALSE(one_sided);
    EXPECT_EQ(one_sided.error().kind(), ErrorKind::InvalidParameters);
    EXPECT_EQ(one_sided.error().message(),
              "symmetry across x: the model is not on both sides of the plane through its origin");
    EXPECT_TRUE(refused.events.empty());

    LogRecorder stopping;
    stopping.stop_at = "preprocessing";
    auto stopped = remesh(settings, centred_cube(), Guides{}, stopping);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), ErrorKind::Stopped);
}

// N-gons over a mirror: the symmetry skips the flat-region route, so the
// whole cube goes through the symmetric run, and its result is merged. The
// merge keeps the mirror exact, and each side of the cube comes back as one
// flat face, those cut by the plane joined across it again.
TEST(RemeshTest, ngons_over_a_symmetric_run_merge_the_mirrored_result) {
    Settings settings = ngon_settings();
    settings.edge_angle = 30.0;
    settings.size_target = SizeTarget::Quads{200};
    settings.symmetry = SymmetryAxis::X;
    const TriMesh cube = centred_cube();
    LogRecorder recorder;
    auto output = remesh(settings, cube, Guides{}, recorder);
    ASSERT_TRUE(output) << display_error(output.error());
    EXPECT_EQ(records(recorder).back(), "record result/ngons");
    const PolyMesh& mesh = output->mesh;
    EXPECT_EQ(test::vertices_without_image(mesh.positions, 0), 0u);
    EXPECT_EQ(mesh.faces.size(), 6u);
    EXPECT_EQ(test::faces_across_plane(mesh, 0), 4u);
    EXPECT_EQ(surface_topology(mesh), surface_topology(cube));
    EXPECT_EQ(output->report.merged_faces, 6u);
    EXPECT_EQ(output->stats, poly_mesh_stats(mesh));
    for (std::size_t i = 1; i < output->creases.size(); ++i) {
        const Crease& a = output->creases[i - 1];
        const Crease& b = output->creases[i];
        EXPECT_LT(std::pair(a.a, a.b), std::pair(b.a, b.b));
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
