/*
 * Checks the readers that turn a host's raw arrays and strings into a triangle mesh, settings or
 * weights. The mesh and settings readers return either the value or a message, which error_of
 * folds into text to compare. Tables pair bad input with the expected message, and some cases are
 * wrong in two ways at once to fix which check comes first. The other tests follow good input
 * through to the stored values.
 */
#include "read.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quorvel::capi {
namespace {
namespace QUORVEL_UNITY_ID {

const float kSquare[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};

// A successful read gives a fixed placeholder, so a case that should have failed shows up as a
// text mismatch instead of an exception from std::get.
template <class T>
std::string error_of(const ReadResult<T>& r) {
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "(no error)";
}

TEST(ReadTest, triangle_mesh_messages) {
    const std::uint32_t out_of_range[] = {0, 1, 5};
    // Corner 3 is the first one past a map of three entries. It would be a valid vertex of the
    // square, so only the map's length can refuse it.
    const std::uint32_t corners[] = {0, 1, 3};
    const std::uint32_t map3[] = {0, 1, 2};
    const std::uint32_t uses_map_entry[] = {0, 1, 2};
    // All three corners are inside the map, but the last one leads to vertex 9, so vertices have
    // to be checked after the lookup.
    const std::uint32_t map_to_nine[] = {0, 1, 9};
    // Tripling this for coordinates or corners overflows: with 64 bits, 3 * (2^63 - 1) wraps to
    // 2^63 - 3. A limit check must therefore not rely on the product.
    const std::size_t too_many = std::numeric_limits<std::size_t>::max() / 2;
    constexpr auto kRefused = NullMeshArrays::Refused;
    struct Case {
        const char* what;
        MeshArgs args;
        const char* text;
        NullMeshArrays nulls = NullMeshArrays::AllowedWhenEmpty;
    };
    // The MeshArgs braces run: positions, vertex count, triangles, triangle count, corner map, map
    // length. A map pointer with length 0 is still a map, one without entries, so even corner 0 is
    // refused. A null text marks the cases whose message is matched by its beginning only, as the
    // counts in them depend on the width of size_t.
    const Case cases[] = {
        {"null triangles", {kSquare, 4, nullptr, 1}, "the mesh arrays are missing"},
        {"null positions", {nullptr, 4, out_of_range, 1}, "the mesh arrays are missing"},
        {"null positions refused without vertices", {nullptr, 0, out_of_range, 0},
         "the mesh arrays are missing", kRefused},
        {"null triangles refused without triangles", {kSquare, 4, nullptr, 0},
         "the mesh arrays are missing", kRefused},
        {"vertex out of range", {kSquare, 4, out_of_range, 1},
         "a triangle names vertex 5, of 4 vertices"},
        {"vertex out of range, nulls refused", {kSquare, 4, out_of_range, 1},
         "a triangle names vertex 5, of 4 vertices", kRefused},
        {"corner out of range before vertices", {kSquare, 4, corners, 1, map3, 3},
         "a triangle names corner 3, of 3 corners"},
        {"mapped vertex out of range", {kSquare, 4, uses_map_entry, 1, map_to_nine, 3},
         "a triangle names vertex 9, of 4 vertices"},
        {"empty map refuses every corner", {kSquare, 4, uses_map_entry, 1, map3, 0},
         "a triangle names corner 0, of 0 corners"},
        {"vertex count past u32", {kSquare, too_many, out_of_range, 1}, nullptr},
        {"triangle count whose corners overflow", {kSquare, 4, out_of_range, too_many}, nullptr},
        {"missing arrays before their counts", {nullptr, too_many, out_of_range, 1},
         "the mesh arrays are missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = read_mesh(c.args, c.nulls);
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        // With a start position of 0, rfind can match only at the beginning, which makes this a
        // prefix test.
        if (c.text != nullptr) EXPECT_EQ(error_of(r), c.text);
        else EXPECT_EQ(error_of(r).rfind("the mesh arrays are too large", 0), 0u) << error_of(r);
    }
}

TEST(ReadTest, triangle_mesh_widens_and_maps) {
    const std::uint32_t tris[] = {0, 1, 2, 3, 4, 5};
    // Corner i stands for vertex map[i], so the second triangle's corners 3, 4, 5 become vertices
    // 0, 2, 3.
    const std::uint32_t map[] = {0, 1, 2, 0, 2, 3};
    const auto r = read_mesh({kSquare, 4, tris, 2, map, 6});
    ASSERT_TRUE(std::holds_alternative<TriMesh>(r)) << error_of(r);
    const TriMesh& m = std::get<TriMesh>(r);
    ASSERT_EQ(m.positions.size(), 4u);
    EXPECT_EQ(m.positions[2], Vec3(1, 1, 0));
    EXPECT_EQ(m.triangles, (std::vector<Tri>{{0, 1, 2}, {0, 2, 3}}));

    // Empty arrays read as an empty mesh; the core refuses it later. Where
    // nulls are refused, given arrays with counts of 0 still read.
    const std::uint32_t none[] = {0};
    const auto empty = read_mesh({});
    ASSERT_TRUE(std::holds_alternative<TriMesh>(empty));
    EXPECT_TRUE(std::get<TriMesh>(empty).triangles.empty());
    const auto given = read_mesh({kSquare, 0, none, 0}, NullMeshArrays::Refused);
    ASSERT_TRUE(std::holds_alternative<TriMesh>(given)) << error_of(given);
    EXPECT_TRUE(std::get<TriMesh>(given).positions.empty());
}

TEST(ReadTest, utf8_validation) {
    EXPECT_TRUE(is_valid_utf8("quads = 10\n# caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80"));
    // The last two strings end before their sequence is complete, so looking only for forbidden
    // bytes would let them through.
    for (const char* bad : {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                            "\xc3", "\xe2\x80"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(is_valid_utf8(bad));
    }
}

TEST(ReadTest, preset_and_settings_order_and_messages) {
    struct Case {
        const char* what;
        const char* preset;
        const char* settings;
        const char* text;
    };
    const Case cases[] = {
        {"bad preset bytes come first", "\xff", "\xff", "the preset name is not valid UTF-8"},
        {"bad settings bytes", nullptr, "quads = 3\n\xff", "the settings is not valid UTF-8"},
        {"unknown preset skips the settings", "Organic", "nonsense",
         "invalid parameters: unknown preset 'Organic' (known: organic, animation, hard-surface)"},
        {"parse error", "organic", "quads = 10\nnonsense",
         "parse error at line 2: expected 'key = value'"},
        {"validation", nullptr, "alignment = -1",
         "invalid parameters: alignment must be a non-negative number, not -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(error_of(read_preset_and_settings(c.preset, c.settings)), c.text);
    }
}

TEST(ReadTest, settings_override_the_preset) {
    const auto defaults = read_preset_and_settings("", nullptr);
    ASSERT_TRUE(std::holds_alternative<Settings>(defaults));
    EXPECT_EQ(std::get<Settings>(defaults).alignment, 0.05);

    const auto preset = read_preset_and_settings("hard-surface", nullptr);
    ASSERT_TRUE(std::holds_alternative<Settings>(preset));
    EXPECT_EQ(std::get<Settings>(preset).alignment, 0.02);

    // The settings text is applied over the preset: alignment goes from the preset's 0.02 to 0.5,
    // while adaptivity, which the text does not mention, is expected at 0.0.
    const auto both = read_preset_and_settings("hard-surface", "alignment = 0.5");
    ASSERT_TRUE(std::holds_alternative<Settings>(both));
    EXPECT_EQ(std::get<Settings>(both).alignment, 0.5);
    EXPECT_EQ(std::get<Settings>(both).adaptivity, 0.0);
}

TEST(ReadTest, weights_are_widened_when_given) {
    // Three weights are stored but a count of 2 is passed below, so the last must be left out. A
    // null pointer means no weights, even with a count of 3. The values are exact in binary, so
    // they compare equal after widening to double.
    const float w[] = {0.5f, 2.0f, 1.0f};
    EXPECT_FALSE(read_weights(nullptr, 3));
    EXPECT_EQ(*read_weights(w, 2), (std::vector<double>{0.5, 2.0}));
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel::capi
