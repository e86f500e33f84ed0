#include "methods/registry.hpp"

#include <gtest/gtest.h>

#include "support/mesh_fixtures.hpp"

namespace quorvel {
namespace {

TEST(MethodsTest, the_factory_makes_each_method_with_its_constants) {
    for (const MethodKind kind : {MethodKind::InstantMeshes, MethodKind::IntegerGrid,
                                  MethodKind::QuadLayout, MethodKind::Triangles})
        EXPECT_EQ(make_method(kind)->kind(), kind);
    const auto triangles = make_method(MethodKind::Triangles);
    const auto& constants = dynamic_cast<const TrianglesMethod&>(*triangles).constants;
    EXPECT_EQ(constants.least, 100u);
    EXPECT_EQ(constants.most, 2000000u);
    EXPECT_EQ(constants.refine_limit, 3.0);
}

TEST(MethodsTest, methods_not_in_this_version_say_so_after_checking_the_settings) {
    const struct {
        MethodKind kind;
        const char* message;
    } cases[] = {
        {MethodKind::IntegerGrid, "the integer-grid method is not available in this version"},
        {MethodKind::QuadLayout, "the quad-layout method is not available in this version"},
    };
    for (const auto& c : cases) {
        Settings settings = default_settings();
        auto answer = make_method(c.kind)->remesh(fixtures::cube(), settings);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind(), ErrorKind::InvalidParameters);
        EXPECT_EQ(answer.error().message(), c.message);

        settings.adaptivity = 2.0;
        auto invalid = make_method(c.kind)->remesh(fixtures::cube(), settings);
        ASSERT_FALSE(invalid);
        EXPECT_NE(invalid.error().message(), c.message);
    }
}

}  // namespace
}  // namespace quorvel
