/*
 * Checks how a host's flat polygon arrays become a mesh with creases, and how unusable numeric
 * options fall back. The tests start from one valid set of arrays, take a PolyMeshArgs view of
 * pointers and counts, alter a field or two and pass it to read_polygon_mesh, whose result holds
 * either a PolyMeshInput or a message. The views own nothing, so the arrays behind them must
 * outlive the call.
 */
#include "poly_read.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvel::capi {
namespace {
namespace QUORVEL_UNITY_ID {

// Four vertices and a quad and a triangle: sizes 4 and 3, seven corners.
struct Arrays {
    std::vector<float> positions{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    std::vector<std::uint32_t> sizes{4, 3};
    // Faces lie end to end with no separators: sizes 4 and 3 cut this into {0, 1, 2, 3} and {0, 2,
    // 3}.
    std::vector<std::uint32_t> corners{0, 1, 2, 3, 0, 2, 3};
    std::vector<std::uint32_t> pairs{0, 2};
    std::vector<float> values{1.0f};

    // Points into this object's vectors, so the view dangles once they are resized or destroyed.
    // The crease count comes from values alone; pairs must hold two entries for each value.
    PolyMeshArgs args() const {
        return {positions.data(), positions.size() / 3, sizes.data(), sizes.size(),
                corners.data(),   corners.size(),       pairs.data(), values.data(),
                values.size()};
    }
};

std::string error_of(const PolyMeshArgs& args) {
    const auto read = read_polygon_mesh(args);
    if (const auto* e = std::get_if<std::string>(&read)) return *e;
    return "";
}

TEST(PolyReadTest, messages_in_their_order) {
    const Arrays a;
    // One past the 32-bit range, 4294967296. This needs a 64-bit size_t; with 32 bits the sum
    // would wrap to 0.
    const std::size_t huge = std::size_t(std::numeric_limits<std::uint32_t>::max()) + 1;
    struct Case {
        const char* what;
        PolyMeshArgs args;
        std::string error;
    };
    PolyMeshArgs base = a.args();
    auto with = [&](auto change) {
        PolyMeshArgs args = base;
        change(args);
        return args;
    };
    const std::uint32_t bad_corners[] = {0, 1, 2, 4, 0, 2, 3};
    const std::uint32_t bad_pair[] = {0, 4};
    // Names 5 where bad_corners names 4, so when both are wrong the vertex in the message tells
    // which array was checked first.
    const std::uint32_t worse_pair[] = {5, 0};
    const std::uint32_t five[] = {2, 3};
    // The huge counts sit on tiny buffers, so they must be refused before elements are read, or
    // the read would run past the end. The case with sizes 2 + 3 claims 6 corners, which still
    // fits the seven stored.
    const Case cases[] = {
        {"well formed", base, ""},
        {"empty", PolyMeshArgs{}, ""},
        {"null positions", with([](auto& x) { x.positions = nullptr; }), "the mesh arrays are missing"},
        {"null sizes", with([](auto& x) { x.face_sizes = nullptr; }), "the mesh arrays are missing"},
        {"null corners", with([](auto& x) { x.corners = nullptr; }), "the mesh arrays are missing"},
        {"missing mesh before missing creases",
         with([](auto& x) { x.corners = nullptr; x.crease_values = nullptr; }),
         "the mesh arrays are missing"},
        {"too many vertices, checked before reading",
         with([&](auto& x) { x.n_vertices = huge; }),
         "the mesh arrays are too large (4294967296 vertices, 2 faces; at most 4294967295 and "
         "4294967295)"},
        {"too many faces", with([&](auto& x) { x.n_faces = huge; }),
         "the mesh arrays are too large (4 vertices, 4294967296 faces; at most 4294967295 and "
         "4294967295)"},
        {"null crease values", with([](auto& x) { x.crease_values = nullptr; }),
         "the crease arrays are missing"},
        {"null creases with count 0",
         with([](auto& x) { x.crease_pairs = nullptr; x.crease_values = nullptr; x.n_creases = 0; }),
         ""},
        {"too many creases", with([&](auto& x) { x.n_creases = huge; }),
         "the crease arrays are too large (4294967296 creases; at most 4294967295)"},
        {"sizes add up to 5 of 6", with([&](auto& x) { x.face_sizes = five; x.n_corners = 6; }),
         "the faces have 5 corners in all, and 6 are given"},
        {"corner names vertex 4", with([&](auto& x) { x.corners = bad_corners; }),
         "vertex 4 is named, of 4 vertices"},
        {"crease names vertex 4", with([&](auto& x) { x.crease_pairs = bad_pair; }),
         "vertex 4 is named, of 4 vertices"},
        {"corners before creases",
         with([&](auto& x) { x.corners = bad_corners; x.crease_pairs = worse_pair; }),
         "vertex 4 is named, of 4 vertices"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(error_of(c.args), c.error);
    }
}

TEST(PolyReadTest, faces_and_creases_as_given) {
    const Arrays a;
    Arrays odd = a;
    odd.sizes = {0, 2, 5};  // an empty face, two corners, a face repeating a vertex
    // The sizes 0, 2 and 5 add up to these seven entries, so the total is right and the odd faces
    // pass through unrepaired.
    odd.corners = {1, 2, 0, 1, 0, 2, 3};
    const auto read = read_polygon_mesh(odd.args());
    ASSERT_TRUE(std::holds_alternative<PolyMeshInput>(read));
    const PolyMeshInput& in = std::get<PolyMeshInput>(read);
    EXPECT_EQ(in.mesh.faces, (std::vector<std::vector<std::uint32_t>>{{}, {1, 2}, {0, 1, 0, 2, 3}}));
    EXPECT_EQ(in.mesh.positions[2], Vec3(1, 1, 0));
    ASSERT_EQ(in.creases.size(), 1u);
    EXPECT_EQ(in.creases[0].a, 0u);
    EXPECT_EQ(in.creases[0].b, 2u);
    EXPECT_EQ(in.creases[0].value, 1.0);
}

TEST(PolyReadTest, options_take_their_defaults_when_unusable) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double given, settled;
    };
    const Case cases[] = {{-1, 7}, {nan, 7}, {inf, 7}, {-inf, 7}, {0, 0}, {0.5, 0.5}, {1e300, 1e300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(settled_option(c.given, 7), c.settled);
    }
    // EXPECT_EQ cannot tell -0.0 from 0.0, since they compare equal; the sign bit can.
    EXPECT_TRUE(std::signbit(settled_option(-0.0, 7)));  // -0 is kept as it is
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel::capi
