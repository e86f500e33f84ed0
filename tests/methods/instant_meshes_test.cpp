#include "methods/instant_meshes.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "extract/surface_repair.hpp"
#include "mesh/poly_mesh.hpp"
#include "preprocess/work_surface.hpp"
#include "relax/line_targets.hpp"
#include "relax/smoothing.hpp"
#include "spatial/bvh.hpp"
#include "support/bored_block.hpp"
#include "support/c_arrays.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"
#include "support/organic_fixtures.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

InstantMeshesParams asking(std::uint64_t quads) {
    InstantMeshesParams params;
    params.size_target = SizeTarget::Quads{quads};
    return params;
}

TEST(InstantMeshesTest, bad_targets_and_empty_meshes_are_refused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        SizeTarget target;
        const char* message;
    } cases[] = {
        {SizeTarget::Quads{0}, "target quad count is zero"},
        {SizeTarget::EdgeLength{0.0}, "edge length 0 is not positive"},
        {SizeTarget::EdgeLength{-2.0}, "edge length -2 is not positive"},
        {SizeTarget::EdgeLength{nan}, "edge length NaN is not positive"},
    };
    for (const auto& c : cases) {
        InstantMeshesParams params;
        params.size_target = c.target;
        auto output = run_instant_meshes(fixtures::cube(), params);
        ASSERT_FALSE(output);
        EXPECT_EQ(output.error().message(), c.message);
    }
    TriMesh flat;
    flat.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    flat.triangles = {{0, 1, 2}, {0, 0, 1}};
    auto output = run_instant_meshes(flat, asking(100));
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().message(), "mesh has no non-degenerate triangle");
}

struct MeshCase {
    const char* file;
    std::uint64_t quads;
};

bool has_note(const RemeshOutput& output, std::string_view text) {
    for (const NoteCount& note : output.notes)
        if (note.text == text) return true;
    return false;
}

// Vertices that stand in two fans of faces (a pinch): splitting them is
// what finds them.
std::uint64_t pinched_vertices(const PolyMesh& mesh) {
    PolyMesh copy = mesh;
    return split_pinched_vertices(copy);
}

// The largest distance from the input's vertices to the result's faces,
// over the input's bounding-box diagonal.
double farthest_input_vertex(const TriMesh& input, const PolyMesh& result) {
    const Bvh tree = build_bvh_for_mesh(triangulate_faces(result));
    double farthest = 0.0;
    for (const Vec3& p : input.positions)
        farthest = std::max(farthest, std::sqrt(nearest_point(tree, p).squared_distance));
    return farthest / bounding_box_diagonal(input);
}

struct ShapeCase {
    const char* what;
    TriMesh mesh;
    std::uint64_t quads;
};

// Closed inputs where the field tears the surface at the density asked for:
// a neck two target edges wide, thin handles, thin legs and holes.
std::vector<ShapeCase> closed_shapes() {
    return {
        {"dumbbell", triangulate_faces(fixtures::dumbbell(0.2, 32, 120)), 300},
        {"genus 2", triangulate_faces(fixtures::holed_plate(2, 2)), 120},
        {"genus 3", triangulate_faces(fixtures::holed_plate(3, 2)), 120},
        {"couplingdown", test::test_mesh("couplingdown.off"), 2000},
        {"elephant", test::test_mesh("elephant.off"), 2000},
        {"double torus", test::test_mesh("double-torus-example.off"), 2000},
        {"knot", test::test_mesh("knot1.off"), 2000},
    };
}

TEST(InstantMeshesTest, closed_inputs_come_back_closed_and_of_their_kind) {
    for (const ShapeCase& c : closed_shapes()) {
        SCOPED_TRACE(c.what);
        const SurfaceTopology in = surface_topology(c.mesh);
        ASSERT_EQ(in.border_edges, 0u);
        auto output = run_instant_meshes(c.mesh, asking(c.quads));
        ASSERT_TRUE(output) << output.error().message();
        const SurfaceTopology out = surface_topology(output->mesh);
        // No border, no edge with other than two sides, none running the
        // same way twice: every edge once in each direction.
        EXPECT_EQ(out.border_edges, 0u);
        EXPECT_EQ(out.non_manifold_edges, 0u);
        EXPECT_EQ(out.misoriented_edges, 0u);
        EXPECT_EQ(pinched_vertices(output->mesh), 0u);
        EXPECT_EQ(out.parts, in.parts);
        EXPECT_EQ(out.euler, in.euler);
        EXPECT_EQ(output->stats.quads, output->stats.faces);
        EXPECT_FALSE(has_note(*output, kTopologyDiffersNote));
        EXPECT_LT(farthest_input_vertex(c.mesh, output->mesh), 0.08);
    }
}

TEST(InstantMeshesTest, open_inputs_keep_their_borders_and_get_no_other) {
    // A tube open at both ends, a capped cylinder open at one end and three
    // blobs with holes: the result's border runs along the input's, loop
    // for loop, and no vertex is pinched between two border fans.
    const ShapeCase cases[] = {
        {"open tube", triangulate_faces(fixtures::tube_quads(1.0, 0.0, 4.0, 32, 32, false)), 400},
        {"cylinder", test::test_mesh("cylinder.off"), 2000},
        {"blobs", test::test_mesh("blobby_3cc.off"), 2000},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto output = run_instant_meshes(c.mesh, asking(c.quads));
        ASSERT_TRUE(output) << output.error().message();
        const SurfaceTopology in = surface_topology(c.mesh), out = surface_topology(output->mesh);
        EXPECT_EQ(out.border_loops, in.border_loops);
        EXPECT_EQ(out.parts, in.parts);
        EXPECT_EQ(out.non_manifold_edges, 0u);
        EXPECT_EQ(pinched_vertices(output->mesh), 0u);
        PolyMesh input;
        input.positions = c.mesh.positions;
        for (const Tri& t : c.mesh.triangles) input.faces.push_back({t[0], t[1], t[2]});
        std::vector<VertexPair> input_border;
        for (const auto& [edge, uses] : edge_use_counts(input))
            if (uses == 1) input_border.push_back({edge[0], edge[1]});
        const Bvh lines = build_bvh(line_segment_items(input_border, c.mesh.positions));
        const double k = output->report.target_edge_length;
        for (const auto& [edge, uses] : edge_use_counts(output->mesh)) {
            if (uses != 1) continue;
            for (const std::uint32_t v : edge)
                EXPECT_LT(std::sqrt(nearest_point(lines, output->mesh.positions[v]).squared_distance),
                          0.75 * k);
        }
    }
}

TEST(InstantMeshesTest, smooth_inputs_come_back_without_folded_faces) {
    // The elephant's ears are sheets thinner than an edge: a face there may
    // meet the far side of the ear as the nearest input and come out turned,
    // which the fold repair mends.
    const struct {
        ShapeCase shape;
        std::size_t allowed;
    } cases[] = {
        {{"dumbbell", triangulate_faces(fixtures::dumbbell(0.2, 32, 120)), 650}, 0},
        {{"sphere", test::test_mesh("sphere966.off"), 1000}, 0},
        {{"double torus", test::test_mesh("double-torus-example.off"), 2000}, 0},
        {{"knot", test::test_mesh("knot1.off"), 2000}, 0},
        {{"elephant", test::test_mesh("elephant.off"), 2000}, 0},
        // Walls about an edge thick: faces across their rims come out of
        // the field turned (8 here) and are mended after the smoothing, but
        // for one whose four corners would all have to move.
        {{"couplingdown", test::test_mesh("couplingdown.off"), 2000}, 1},
        // Small holes the result closes over or spans: vertices inside the
        // result are not held to a hole's border, border vertices slide
        // along it to untangle, and a corner held at a hole's corner slides
        // off it where nothing else unfolds its face.
        {{"elephant with holes", test::test_mesh("elephant-with-holes.off"), 1500}, 0},
    };
    for (const auto& [c, allowed] : cases) {
        SCOPED_TRACE(c.what);
        auto output = run_instant_meshes(c.mesh, asking(c.quads));
        ASSERT_TRUE(output) << output.error().message();
        const std::size_t folded = folded_faces(output->mesh, build_bvh_for_mesh(c.mesh)).size();
        EXPECT_LE(folded, allowed);
    }
}

TEST(InstantMeshesTest, a_target_too_coarse_for_the_surface_still_gives_a_sound_mesh) {
    // The knot's tube is too thin for 100 quads: the whole surface is made
    // finer, by doubling steps, and no part finer on top of that.
    const struct {
        const char* file;
        SizeTarget target;
        std::uint64_t most_faces;  // 0: no bound
    } cases[] = {
        {"fandisk.off", SizeTarget::Quads{1}, 0},
        {"knot1.off", SizeTarget::Quads{1}, 0},
        {"sphere966.off", SizeTarget::Quads{1}, 0},
        {"fandisk.off", SizeTarget::EdgeLength{1e300}, 0},
        {"knot1.off", SizeTarget::Quads{100}, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const TriMesh input = test::test_mesh(c.file);
        InstantMeshesParams params;
        params.size_target = c.target;
        auto output = run_instant_meshes(input, params);
        ASSERT_TRUE(output) << output.error().message();
        EXPECT_GE(output->stats.faces, 64u);
        EXPECT_EQ(output->stats.quads, output->stats.faces);
        EXPECT_TRUE(same_topology(surface_topology(input), surface_topology(output->mesh)));
        EXPECT_LT(farthest_input_vertex(input, output->mesh), 0.08);
        EXPECT_TRUE(has_note(*output, "the target was too coarse for the surface and was made finer"));
        if (c.most_faces > 0) {
            EXPECT_LE(output->stats.faces, c.most_faces);
        }
    }
}

TEST(InstantMeshesTest, small_handles_are_mended_locally_before_the_whole_surface) {
    // couplingdown's small holes are about a lattice step across at 2000
    // quads: at these seeds two local rounds still close one, and meshing
    // the whole surface finer gave four times the quads. A third local
    // round keeps every handle at about twice the count.
    const TriMesh input = test::test_mesh("couplingdown.off");
    for (const std::uint64_t seed : {5u, 6u}) {
        SCOPED_TRACE(seed);
        InstantMeshesParams params = asking(2000);
        params.seed = seed;
        auto output = run_instant_meshes(input, params);
        ASSERT_TRUE(output) << output.error().message();
        EXPECT_TRUE(same_topology(surface_topology(input), surface_topology(output->mesh)));
        EXPECT_TRUE(has_note(*output, "parts too thin for the target were meshed finer"));
        EXPECT_LT(output->stats.faces, 2.5 * 2000);
    }
}

TEST(InstantMeshesTest, a_part_no_density_reaches_does_not_run_the_count_away) {
    // A tetrahedron crossed by a sliver triangle: the sliver's tip is cut
    // short wherever it is narrower than an edge, so its gap to the result
    // shrinks only with the edge length and no finer attempt is sound.
    // Meshing finer stops there: the result is near the count asked, says
    // it lies far, and has no folded face. At 500 quads the first attempt
    // loses the sliver whole: it is meshed again finer where it is, not
    // with the whole surface.
    const TriMesh input = test::test_mesh("tetra_intersected_by_triangle.off");
    for (const std::uint64_t quads : {500u, 2000u, 10000u}) {
        SCOPED_TRACE(quads);
        auto output = run_instant_meshes(input, asking(quads));
        ASSERT_TRUE(output) << output.error().message();
        EXPECT_TRUE(has_note(*output, "the result lies far from parts of the input"));
        EXPECT_FALSE(has_note(*output, "the target was too coarse for the surface and was made finer"));
        EXPECT_TRUE(folded_faces(output->mesh, build_bvh_for_mesh(input)).empty());
        EXPECT_LT(output->stats.faces, 1.3 * double(quads));
        EXPECT_TRUE(same_topology(surface_topology(input), surface_topology(output->mesh)));
    }
}

// A 40 x 40 square with a round hole of radius 2 cut out round each of the
// given points (every triangle with a corner nearer than that goes).
TriMesh plane_with_holes(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& centres) {
    TriMesh full = fixtures::plane(40);
    TriMesh holed;
    holed.positions = full.positions;
    for (const Tri& t : full.triangles) {
        bool cut = false;
        for (const auto& [i, j] : centres)
            for (const std::uint32_t v : t) cut = cut || (full.positions[v] - Vec3(i, j, 0)).norm() < 2.0;
        if (!cut) holed.triangles.push_back(t);
    }
    return holed;
}

TEST(InstantMeshesTest, holes_smaller_than_a_lattice_cell_stay_open) {
    // Each hole is narrower than a lattice cell, so a traced face spans it
    // unless the face over it is taken out; the holes lie a few cells
    // apart, so each opens on its own and the surface keeps its kind.
    const struct {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> centres;
        std::uint64_t quads;
    } cases[] = {
        {"one hole", {{20, 20}}, 200},
        {"four holes", {{10, 10}, {30, 10}, {10, 30}, {30, 30}}, 200},
        {"four holes, finer", {{10, 10}, {30, 10}, {10, 30}, {30, 30}}, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TriMesh input = plane_with_holes(c.centres);
        auto output = run_instant_meshes(input, asking(c.quads));
        ASSERT_TRUE(output) << output.error().message();
        const SurfaceTopology in = surface_topology(input), out = surface_topology(output->mesh);
        EXPECT_EQ(in.border_loops, c.centres.size() + 1);
        EXPECT_TRUE(same_topology(in, out)) << out.border_loops << " loops, Euler " << out.euler;
        EXPECT_EQ(pinched_vertices(output->mesh), 0u);
        // At the density asked for: nothing was meshed finer to open them.
        EXPECT_EQ(output->report.target_edge_length, std::sqrt(total_area(input) / double(c.quads)));
        EXPECT_FALSE(has_note(*output, "parts too thin for the target were meshed finer"));
        EXPECT_LT(output->stats.faces, 1.2 * double(c.quads)) << "faces";
        // Every hole has a border vertex of the result near it.
        for (const auto& [i, j] : c.centres) {
            double nearest = INFINITY;
            for (const auto& [edge, uses] : edge_use_counts(output->mesh))
                if (uses == 1)
                    for (const std::uint32_t v : edge)
                        nearest = std::min(nearest, (output->mesh.positions[v] - Vec3(i, j, 0)).norm());
            EXPECT_LT(nearest, 3.0);
        }
    }
}

TEST(InstantMeshesTest, an_input_riddled_with_holes_keeps_its_parts_and_handles) {
    // The field spans some of the elephant's hundred holes at any density
    // and, at the first try, cuts a narrow band between others, tearing off
    // a part and a handle. The result is the try that only spans holes: one
    // part, and the Euler characteristic off by just the holes closed. The
    // rims of the holes closed over are meshed finer, so that all but a few
    // of the 106 stay open (94 when only the parts lost were).
    const TriMesh input = test::test_mesh("elephant-with-holes.off");
    auto output = run_instant_meshes(input, asking(10000));
    ASSERT_TRUE(output) << output.error().message();
    const SurfaceTopology in = surface_topology(input), out = surface_topology(output->mesh);
    EXPECT_EQ(out.parts, in.parts);
    EXPECT_LE(out.border_loops, in.border_loops);
    EXPECT_EQ(out.euler - in.euler, std::int64_t(in.border_loops - out.border_loops));
    EXPECT_GE(out.border_loops, 100u);
    EXPECT_EQ(out.non_manifold_edges, 0u);
    EXPECT_TRUE(has_note(*output, kTopologyDiffersNote));
    EXPECT_LT(output->stats.faces, 1.5 * 10000);
}

TEST(InstantMeshesTest, thin_parts_are_meshed_finer_where_they_are) {
    // The bunny's ears are too thin for 300 quads: they alone are meshed
    // finer, so the count stays near the one asked for, the ears are kept
    // and nothing is joined across them; as on any run, whatever the
    // number of workers.
    const TriMesh input = test::test_mesh("bunny12k.off");
    const auto run_with = [&](std::size_t workers) {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
        return run_instant_meshes(input, asking(300));
    };
    auto output = run_with(8);
    ASSERT_TRUE(output) << output.error().message();
    const auto alone = run_with(1);
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->mesh.faces, output->mesh.faces);
    EXPECT_EQ(alone->mesh.positions, output->mesh.positions);
    EXPECT_TRUE(has_note(*output, "parts too thin for the target were meshed finer"));
    EXPECT_FALSE(has_note(*output, "the result lies far from parts of the input"));
    EXPECT_FALSE(has_note(*output, "the target was too coarse for the surface and was made finer"));
    const double asked = std::sqrt(total_area(input) / 300.0);
    EXPECT_NEAR(output->report.target_edge_length, asked, 1e-9 * asked);
    EXPECT_LT(output->stats.faces, 2 * 300u);
    EXPECT_TRUE(same_topology(surface_topology(input), surface_topology(output->mesh)));
    EXPECT_LT(farthest_input_vertex(input, output->mesh), 0.08);
}

// Models of parts thinner than the lattice, made by scripts/fixture_meshes.py:
// a block with 35 bores about a lattice step across and walls between them
// thinner than one, a long bone with a narrow handle, a block with thin fins.
// The parts are meshed finer where the field lost or tore them, and only
// there: the count stays within a bound of the one asked for, the topology
// is the input's, nothing lies far and, after the mending, nothing is folded.
struct ThinPartCase {
    const char* file;
    std::uint64_t quads;
    double most;          // faces over the count asked
    std::size_t folds = 0;  // folded faces allowed
};

void expect_thin_parts_kept(const ThinPartCase& c) {
    SCOPED_TRACE(c.file);
    const TriMesh input = test::test_mesh(c.file);
    auto output = run_instant_meshes(input, asking(c.quads));
    ASSERT_TRUE(output) << output.error().message();
    EXPECT_TRUE(same_topology(surface_topology(input), surface_topology(output->mesh)));
    EXPECT_FALSE(has_note(*output, kTopologyDiffersNote));
    EXPECT_FALSE(has_note(*output, "the target was too coarse for the surface and was made finer"));
    EXPECT_TRUE(has_note(*output, "parts too thin for the target were meshed finer"));
    EXPECT_LT(double(output->stats.faces), c.most * double(c.quads));
    EXPECT_FALSE(has_note(*output, "the result lies far from parts of the input"));
    EXPECT_LT(farthest_input_vertex(input, output->mesh), 0.08);
    EXPECT_LE(folded_faces(output->mesh, build_bvh_for_mesh(input)).size(), c.folds);
}

TEST(InstantMeshesTest, thin_parts_cost_faces_only_where_they_are) {
    // The bone's handle took 1.6 times the count asked for at 1200 quads.
    // At 500 its girth is under one lattice step: every narrowing round and
    // every finer whole surface cut it off, until the spacing round it was
    // taken from its girth (about 2.3 times the count, all of it there).
    // The strap over a bone's shaft is fused with it at 500 quads, with
    // nothing lying far to narrow the spacing round: the whole surface was
    // meshed finer three times (7.9 times the count) where the strap's
    // girth alone asks for a finer spacing.
    for (const ThinPartCase& c :
         {ThinPartCase{"thin_bone.off", 1200, 1.45}, ThinPartCase{"thin_bone.off", 500, 2.6},
          ThinPartCase{"strap_bone.off", 500, 1.5}})
        expect_thin_parts_kept(c);
}

TEST(InstantMeshesTest, a_result_spaced_alike_comes_near_the_count_asked) {
    // The lattice fits the blobs' and the open cylinder's sides a whole
    // number of times: 13 % and 10 % over the count. Meshed once more at
    // the edge length scaled by the miss, they come within a tenth of it,
    // of their kind, at the density asked for. The cube's count jumps from
    // 438 to 600 and then to 562, both 12 % off: only further halvings of
    // the step between them reach 544.
    for (const MeshCase& c : {MeshCase{"blobby_3cc.off", 500}, MeshCase{"cylinder.off", 2000},
                              MeshCase{"cube_quad.off", 500}}) {
        SCOPED_TRACE(c.file);
        const TriMesh input = test::test_mesh(c.file);
        auto output = run_instant_meshes(input, asking(c.quads));
        ASSERT_TRUE(output) << output.error().message();
        EXPECT_NEAR(double(output->stats.faces), double(c.quads), 0.1 * double(c.quads));
        EXPECT_TRUE(same_topology(surface_topology(input), surface_topology(output->mesh)));
        EXPECT_TRUE(output->notes.empty());
        const double asked = std::sqrt(total_area(input) / double(c.quads));
        EXPECT_NEAR(output->report.target_edge_length, asked, 1e-9 * asked);
    }
}

TEST(InstantMeshesTest, slow_bores_handles_and_fins_cost_faces_only_where_they_are) {
    // The bone's handle came off at 2000 quads, and meshing the whole
    // surface finer tore it too; meshed finer round the handle alone it
    // took 1.24 times the count, and with the rest coarser to make up for
    // the finer parts, the count. The block's bores needed the whole surface
    // twice as fine (2.1 times the count); the fin block at 500 three steps
    // of it (7 times). A few faces still cross
    // the rim of the fin 0.04 thick, which no mending lifts.
    // Most of the scanned bones were lost at 500 quads, and the whole
    // surface was meshed finer three times (8.3 times the count); their
    // girths alone ask for about half of that. The block's bores at 500
    // quads were lost nearly all over: eight narrowing rounds kept them at
    // 8.1 times the count, their girths at 5.6. The fin block at 2000 kept
    // two faces folded over its fin's corners after four rounds: a round
    // round them, and the girths after it, leave none. At 10000 its first
    // result had three faces across the fin's far corners, and so had the
    // round round them; a second round, finer again, leaves one, which the
    // mending lifts (2 % more faces). At 8000 the round round its nine
    // folds, two of them at the fin's root, joined the fin to the block; round
    // the three the mending leaves, on its rim, it keeps the block's kind and
    // the mending lifts every fold.
    for (const ThinPartCase& c :
         {ThinPartCase{"thin_bone.off", 2000, 1.15}, ThinPartCase{"bored_block.off", 2000, 1.4},
          ThinPartCase{"fin_block.off", 500, 5.0, 3}, ThinPartCase{"scanned_bones.off", 500, 5.0},
          ThinPartCase{"bored_block.off", 500, 6.5}, ThinPartCase{"fin_block.off", 2000, 1.8},
          ThinPartCase{"fin_block.off", 8000, 1.1}, ThinPartCase{"fin_block.off", 10000, 1.1}})
        expect_thin_parts_kept(c);
}

// Organic closed models of the kinds that ran far past the count: a bone
// with two tunnels through its neck and a figure with fingers come out
// near the count at the spacing asked; on a set of thirty thin bones, most
// lost at that spacing, the girths ask for two and three quarter lattice
// steps round every shaft and more round the few still lost: about one and
// a half times the count, where three and a half steps round all of them
// made it 2.2 times and the narrowing rounds alone 1.9. Of the input's
// kind, nothing far, nothing folded.
TEST(InstantMeshesTest, slow_organic_models_keep_their_kind_near_the_count) {
    struct Case {
        const char* what;
        TriMesh input;
        std::int64_t euler;
        std::uint64_t parts;
        double most;  // faces over the count asked
    };
    const Case cases[] = {
        {"a bone with two tunnels", fixtures::tunnel_bone(), -2, 1, 1.25},
        {"a figure with fingers", fixtures::fingered_figure(), 2, 1, 1.25},
        {"thirty thin bones", fixtures::thin_bone_set(), 60, 30, 1.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SurfaceTopology in = surface_topology(c.input);
        ASSERT_EQ(in.euler, c.euler);
        ASSERT_EQ(in.parts, c.parts);
        ASSERT_EQ(in.border_edges, 0u);
        auto output = run_instant_meshes(c.input, asking(2000));
        ASSERT_TRUE(output) << output.error().message();
        EXPECT_TRUE(same_topology(in, surface_topology(output->mesh)));
        EXPECT_LT(double(output->stats.faces), c.most * 2000.0);
        EXPECT_GT(double(output->stats.faces), 0.8 * 2000.0);
        EXPECT_FALSE(has_note(*output, "the result lies far from parts of the input"));
        EXPECT_LT(farthest_input_vertex(c.input, output->mesh), 0.08);
        EXPECT_EQ(folded_faces(output->mesh, build_bvh_for_mesh(c.input)).size(), 0u);
    }
}

// Blocks riddled with bores far under a lattice step across, in floats as
// a host gives them, at a count that fits a few quads a tile: the first
// sound result had faces folded across a bore's rim that the mending does
// not lift, and a fold round finer round them lost a handle elsewhere; it
// is meshed finer round what it lost until it keeps them all again, so no
// fold is left. The count is many times that asked, as the bores need.
// At 2000 quads the lattice step (twice the edge) is taller than the
// block's walls and goes round a bore in about two steps, where a traced
// loop needs three: the girths ask for about 2.3 times the count, and the
// rounds round the bores they still lose keep every bore at about 3.4.
TEST(InstantMeshesTest, slow_blocks_of_many_bores_keep_every_bore_and_no_fold) {
    struct Case {
        const char* what;
        TriMesh input;
        std::uint64_t quads;
        double most;  // faces over the count asked
    };
    const Case cases[] = {
        {"144 bores", test::CArrays::of(fixtures::bored_block(12, 12)).widened(), 500, 20.0},
        {"144 bores at 2000", test::CArrays::of(fixtures::bored_block(12, 12)).widened(), 2000,
         3.6},
        {"a grille of 144 bores",
         test::CArrays::of(fixtures::bored_block(12, 12, 0.42, 0.5, 24, 1, 1)).widened(), 500,
         40.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto output = run_instant_meshes(c.input, asking(c.quads));
        ASSERT_TRUE(output) << output.error().message();
        EXPECT_TRUE(same_topology(surface_topology(c.input), surface_topology(output->mesh)));
        EXPECT_EQ(folded_faces(output->mesh, build_bvh_for_mesh(c.input)).size(), 0u);
        EXPECT_FALSE(has_note(*output, "the result lies far from parts of the input"));
        EXPECT_LT(double(output->stats.faces), c.most * double(c.quads));
    }
}

// On the grille (in floats) at 10000 quads the walls between bores, a
// little thinner than an edge, are kept only by meshing the whole surface
// finer; the girth ladder that then runs against that costly result went
// on to its last attempt a few handles short. It gives up once rounds stop bringing
// handles back: with six steps an attempt, each ending at the checkpoint,
// the run makes fewer attempts than one ladder may alone. The finer result
// is kept, of the grille's kind and with nothing folded.
TEST(InstantMeshesTest, slow_the_girth_ladder_gives_up_once_no_handle_comes_back) {
    const TriMesh grille =
        test::CArrays::of(fixtures::bored_block(12, 12, 0.42, 0.5, 24, 1, 1)).widened();
    std::size_t steps = 0;
    InstantMeshesParams params = asking(10000);
    params.checkpoint = [&steps] {
        ++steps;
        return Status{};
    };
    auto output = run_instant_meshes(grille, params);
    ASSERT_TRUE(output) << output.error().message();
    EXPECT_LT(steps, 6u * 24u);
    EXPECT_TRUE(same_topology(surface_topology(grille), surface_topology(output->mesh)));
    EXPECT_EQ(folded_faces(output->mesh, build_bvh_for_mesh(grille)).size(), 0u);
}

TEST(InstantMeshesTest, real_meshes_come_out_as_manifold_quads_near_the_surface) {
    for (const MeshCase& c : {MeshCase{"sphere966.off", 1000}, MeshCase{"fandisk.off", 2000},
                              MeshCase{"elephant-with-holes.off", 1500},
                              MeshCase{"blobby_3cc.off", 800}}) {
        const TriMesh input = test::test_mesh(c.file);
        auto output = run_instant_meshes(input, asking(c.quads));
        ASSERT_TRUE(output) << c.file << ": " << output.error().message();
        const PolyMesh& mesh = output->mesh;
        EXPECT_EQ(output->stats.quads, output->stats.faces) << c.file;
        EXPECT_EQ(output->stats.non_manifold_edges, 0u) << c.file;
        EXPECT_EQ(pinched_vertices(mesh), 0u) << c.file;
        const double faces = static_cast<double>(mesh.faces.size());
        EXPECT_GT(faces, 0.7 * c.quads) << c.file;
        EXPECT_LT(faces, 1.4 * c.quads) << c.file;
        for (const auto& [edge, uses] : edge_use_counts(mesh)) ASSERT_LE(uses, 2u) << c.file;
        const Bvh bvh = build_bvh_for_mesh(input);
        const double diagonal = bounding_box_diagonal(input);
        double farthest = 0.0;
        for (const Vec3& p : mesh.positions) {
            ASSERT_TRUE(p.allFinite()) << c.file;
            farthest = std::max(farthest, std::sqrt(nearest_point(bvh, p).squared_distance));
        }
        EXPECT_LT(farthest / diagonal, 0.02) << c.file;
        std::vector<std::string> labels;
        for (const Timing& t : output->timings) labels.push_back(t.label);
        EXPECT_EQ(labels, (std::vector<std::string>{"preprocess", "hierarchy", "orientation field",
                                                    "position field", "extraction", "relaxation"}));
    }
}

TEST(InstantMeshesTest, the_seed_alone_decides_the_result) {
    const TriMesh input = test::test_mesh("fandisk.off");
    const auto run_with = [&](std::size_t workers, std::uint64_t seed) {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
        InstantMeshesParams params = asking(1500);
        params.seed = seed;
        params.crease_angle = 40.0;
        return run_instant_meshes(input, params)->mesh;
    };
    const PolyMesh one = run_with(1, 7);
    const PolyMesh many = run_with(8, 7);
    EXPECT_EQ(one.faces, many.faces);
    EXPECT_EQ(one.positions, many.positions);
    EXPECT_NE(run_with(8, 8).positions, one.positions);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
