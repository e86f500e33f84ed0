#include "driver/thin_reach.hpp"

#include <string>

#include <gtest/gtest.h>

#include "mesh/poly_mesh.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

Settings with(MethodKind method, SizeTarget target) {
    Settings settings = default_settings();
    settings.method = method;
    settings.size_target = target;
    return settings;
}

// sphere966 (radius 10) with vertex 0 moved to x = far.
TriMesh spiked(double far) {
    TriMesh mesh = test::test_mesh("sphere966.off");
    mesh.positions[0].x() = far;
    return mesh;
}

std::string refusal(const TriMesh& mesh, const Settings& settings) {
    const Status status = check_thin_reach(mesh, settings);
    return status ? std::string() : display_error(status.error());
}

TEST(ThinReachTest, a_needle_is_refused_for_the_quad_methods_at_every_size_target) {
    const SizeTarget targets[] = {SizeTarget::Quads{300}, SizeTarget::EdgeLength{3.0},
                                  SizeTarget::Range{6.0, 3.0}};
    for (const MethodKind method :
         {MethodKind::QuadLayout, MethodKind::IntegerGrid, MethodKind::InstantMeshes})
        for (const SizeTarget& target : targets) {
            const std::string error = refusal(spiked(1e3), with(method, target));
            EXPECT_EQ(error.rfind("invalid mesh: a closed piece reaches ", 0), 0u) << error;
        }
    EXPECT_EQ(refusal(spiked(1e3), with(MethodKind::QuadLayout, SizeTarget::Quads{300})),
              "invalid mesh: a closed piece reaches 356 edges of the asked size across its box, "
              "but its area holds only 300 quads of that size, too few for one row along it (a "
              "vertex far off?)");
    // Scaled, the same words: the tests have no length in them.
    TriMesh scaled = spiked(1e3);
    for (Vec3& p : scaled.positions) p *= 1e-15;
    for (const std::uint64_t quads : {300, 1000})
        EXPECT_EQ(refusal(scaled, with(MethodKind::QuadLayout, SizeTarget::Quads{quads})),
                  refusal(spiked(1e3), with(MethodKind::QuadLayout, SizeTarget::Quads{quads})));
}

// Asked at enough quads for one row along it, the needle is still far
// thinner than half an edge all along (its own area, thin only along its
// sides and near its tip, holds a tenth or less of the quads going round
// it takes), and going round it takes more than a quarter of the quads:
// at 1000 quads several times all of them, at 60000 about half (where the
// quad methods ran for minutes), at 100000 about 0.38; with fewer quads
// asked round a thin part, a smaller share.
TEST(ThinReachTest, a_needle_too_long_to_go_round_is_refused) {
    const std::string needle = "invalid mesh: a closed piece has a needle thinner than half an edge ";
    for (const MethodKind method :
         {MethodKind::QuadLayout, MethodKind::IntegerGrid, MethodKind::InstantMeshes})
        for (const std::uint64_t quads : {1000, 2000, 10000, 15000, 30000, 60000, 100000}) {
            const std::string error = refusal(spiked(1e3), with(method, SizeTarget::Quads{quads}));
            EXPECT_EQ(error.rfind(needle, 0), 0u) << quads << ": " << error;
        }
    EXPECT_EQ(refusal(spiked(1e3), with(MethodKind::QuadLayout, SizeTarget::Quads{1000})),
              "invalid mesh: a closed piece has a needle thinner than half an edge of the asked "
              "size that reaches 632 edges across: going 6 around it along it takes 3795 quads "
              "of that size, more than its own area holds and more than a quarter of the 1000 "
              "the piece's area holds (a vertex far off?): move or remove the stray vertex, or "
              "ask for a smaller size");
    EXPECT_EQ(refusal(spiked(1e3), with(MethodKind::QuadLayout, SizeTarget::Quads{60000})),
              "invalid mesh: a closed piece has a needle thinner than half an edge of the asked "
              "size that reaches 4881 edges across: going 6 around it along it takes 29286 quads "
              "of that size, more than its own area holds and more than a quarter of the 60000 "
              "the piece's area holds (a vertex far off?): move or remove the stray vertex, or "
              "ask for a smaller size");
    Settings four_around = with(MethodKind::QuadLayout, SizeTarget::Quads{150000});
    four_around.quads_around = 4.0;
    EXPECT_EQ(refusal(spiked(1e3), four_around), "");
    four_around.size_target = SizeTarget::Quads{60000};
    EXPECT_EQ(refusal(spiked(1e3), four_around).rfind(needle, 0), 0u);
}

TEST(ThinReachTest, what_is_no_needle_passes) {
    const Settings at_300 = with(MethodKind::QuadLayout, SizeTarget::Quads{300});
    // Enough quads to go round the needle with less than a quarter of
    // them; the triangles method meshes it anyway.
    EXPECT_EQ(refusal(spiked(1e3), with(MethodKind::QuadLayout, SizeTarget::Quads{300000})), "");
    EXPECT_EQ(refusal(spiked(1e6), with(MethodKind::Triangles, SizeTarget::Quads{300})), "");
    // A sound closed body at its fewest quads, and a speck beside a body.
    EXPECT_EQ(refusal(test::test_mesh("sphere966.off"),
                      with(MethodKind::QuadLayout, SizeTarget::Quads{6})),
              "");
    TriMesh two = test::test_mesh("sphere966.off");
    const auto first = static_cast<std::uint32_t>(two.positions.size());
    const TriMesh tetra = fixtures::tetrahedron();
    for (const Vec3& p : tetra.positions) two.positions.push_back(p + Vec3(1e6, 0, 0));
    for (const Tri& t : tetra.triangles)
        two.triangles.push_back({first + t[0], first + t[1], first + t[2]});
    EXPECT_EQ(refusal(two, at_300), "");
    // A thin tube all along: the pieces driver gives it the quads its girth
    // needs. An open strip as thin: no closed piece.
    const TriMesh tube = triangulate_faces(fixtures::tube_quads(0.5, 0.0, 4000.0, 8, 1000, true));
    EXPECT_EQ(refusal(tube, at_300), "");
    const TriMesh strip = triangulate_faces(fixtures::quad_grid(400, 1));
    EXPECT_EQ(refusal(strip, at_300), "");
    // A closed ribbon far thinner than an edge and longer than four sides of
    // a square of its area: going round it along its length takes more
    // than a quarter of the quads up to some 10000, but its own area holds
    // them once one row of the asked quads fits along it (at about 1900).
    const TriMesh ribbon = triangulate_faces(
        fixtures::box_quads(Vec3(0, 0, 0), Vec3(400, 10, 0.05), {400, 10, 1}));
    for (const std::uint64_t quads : {2000, 5000, 10000, 60000, 300000})
        EXPECT_EQ(refusal(ribbon, with(MethodKind::QuadLayout, SizeTarget::Quads{quads})), "")
            << quads;
}

// Thin limbs, bones and fins of sound models are thinner than half an edge
// at low counts, but short beside their bodies: none is taken for a needle,
// from the fewest quads to a few hundred thousand.
TEST(ThinReachTest, thin_parts_of_sound_models_are_no_needles) {
    for (const char* name : {"thin_bone.off", "knob_bone.off", "strap_bone.off",
                             "scanned_bones.off", "fin_block.off", "elephant.off", "knot1.off"}) {
        const TriMesh mesh = test::test_mesh(name);
        for (const std::uint64_t quads : {6, 16, 30, 104, 300, 1000, 5000, 60000, 300000})
            EXPECT_EQ(refusal(mesh, with(MethodKind::QuadLayout, SizeTarget::Quads{quads})), "")
                << name << " at " << quads;
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
