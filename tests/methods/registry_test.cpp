/*
 * Checks the step from a method kind to a working remesher. Each test asks make_method for an
 * object and uses it through the common interface, so the factory, the settings check and the run
 * are covered together. One test looks at kinds and constants, one runs the default method on a
 * sphere, and one feeds every kind the same oversized targets.
 */
#include "methods/registry.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

#include "support/log_recorder.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

TEST(MethodsTest, the_factory_makes_each_method_with_its_constants) {
    for (const MethodKind kind : {MethodKind::InstantMeshes, MethodKind::IntegerGrid,
                                  MethodKind::QuadLayout, MethodKind::Triangles})
        EXPECT_EQ(make_method(kind)->kind(), kind);
    const auto triangles = make_method(MethodKind::Triangles);
    // The cast to a reference throws if the factory made another type, which fails the test. The
    // constants belong to the object, so triangles must outlive this reference.
    const auto& constants = dynamic_cast<const TrianglesMethod&>(*triangles).constants;
    EXPECT_EQ(constants.least, 100u);
    EXPECT_EQ(constants.most, 2000000u);
    EXPECT_EQ(constants.refine_limit, 3.0);
}

// The default method end to end on a small closed mesh: settings are checked
// first, and a closed input gives a closed manifold quad mesh.
TEST(MethodsTest, the_default_method_checks_its_settings_and_turns_a_closed_sphere_into_quads) {
    const TriMesh sphere = test::test_mesh("sphere966.off");
    Settings settings = default_settings();
    ASSERT_EQ(settings.method, MethodKind::QuadLayout);
    settings.adaptivity = 2.0;
    auto invalid = make_method(settings.method)->remesh(sphere, settings);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().kind(), ErrorKind::InvalidParameters);

    // Starts again from the defaults so that the refused adaptivity of 2.0 does not reach the
    // second run.
    settings = default_settings();
    settings.size_target = SizeTarget::Quads{300};
    auto answer = make_method(settings.method)->remesh(sphere, settings);
    ASSERT_TRUE(answer) << display_error(answer.error());
    EXPECT_GT(answer->stats.quads, 0u);
    // Equal counts mean that no triangle or larger polygon is left among the faces.
    EXPECT_EQ(answer->stats.faces, answer->stats.quads);
    EXPECT_EQ(answer->stats.border_edges, 0u);
    EXPECT_EQ(answer->stats.non_manifold_edges, 0u);
}

// One table of size targets past what a run can build, on the unit cube
// (area 6): every method refuses each with the same text, before any stage.
TEST(MethodsTest, every_method_refuses_a_size_target_past_what_it_can_build) {
    const double tiny = std::numeric_limits<double>::denorm_min();
    // 4294967297 is 2^32 + 1 and would wrap to 1 if narrowed to 32 bits; the next row is one past
    // the limit of 2^26. A length of 1e-5 on area 6 needs about 6 / 1e-10 = 6e10 squares, and the
    // square of the subnormal length underflows to zero.
    const struct {
        const char* what;
        SizeTarget target;
        // Rows without a third value keep this cap. The range row raises it to 2^40, far above
        // 2^26, so the cap cannot bring its count within the limit.
        std::uint64_t most_quads = 200000;
    } targets[] = {
        {"count past u32", SizeTarget::Quads{4294967297}},
        {"count past 2^26", SizeTarget::Quads{(std::uint64_t(1) << 26) + 1}},
        {"short length", SizeTarget::EdgeLength{1e-5}},
        {"subnormal length", SizeTarget::EdgeLength{tiny}},
        {"fine range without a cap", SizeTarget::Range{1e-5, 1e-6}, std::uint64_t(1) << 40},
    };
    // Triangles clamps large counts to its own maximum, so its refusal has to come before that
    // clamp.
    for (const MethodKind kind : {MethodKind::QuadLayout, MethodKind::IntegerGrid,
                                  MethodKind::InstantMeshes, MethodKind::Triangles}) {
        for (const auto& t : targets) {
            SCOPED_TRACE(testing::Message() << method_kind_name(kind) << ": " << t.what);
            Settings settings = default_settings();
            settings.size_target = t.target;
            settings.most_quads = t.most_quads;
            // A new recorder for each run, so the check for no events below speaks of this run
            // alone.
            test::LogRecorder recorder;
            auto answer = make_method(kind)->remesh_recorded(fixtures::cube(), Guides{},
                                                             settings, recorder);
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().kind(), ErrorKind::InvalidParameters);
            EXPECT_EQ(answer.error().message(),
                      "the size target asks for more than the 67108864 faces a run can build");
            EXPECT_TRUE(recorder.events.empty());
        }
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
