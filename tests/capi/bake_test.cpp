/*
 * Drives the height-baking C functions as a host would. BakeArrays holds flat float and index
 * arrays, its bake() passes their pointers and counts to quorvel_bake_height, and the handle that
 * comes back is asked for its ok flag, error text, report and heights, then freed. The small tests
 * use a flat square under a sheet of known height, so their results can be stated exactly. One
 * test walks a table of spoiled inputs, and the last bakes a real mesh under two thread counts and
 * compares the outputs byte for byte.
 */
#include "bake_handle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>

#include "support/bake_fixtures.hpp"
#include "support/c_arrays.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"
#include "support/scoped_env.hpp"

namespace quorvel::capi {
namespace {
namespace QUORVEL_UNITY_ID {

// A low mesh with normals and UVs, and a high mesh, as a host passes them.
struct BakeArrays {
    test::CArrays low;
    // Three floats per low vertex, in the order of low.positions.
    std::vector<float> normals;
    // Two floats per triangle corner, so six per low triangle, in the order of low.triangles. A
    // vertex shared by two triangles has its coordinates repeated.
    std::vector<float> uvs;
    test::CArrays high;
    float reach = 1.0f;

    // The call carries no length for normals or uvs, so they must hold 3 * nv() and 6 * nt()
    // floats to match the counts that are passed. The caller owns the handle and ends it with
    // quorvel_baked_free.
    BakedHandle* bake(std::uint32_t width, std::uint32_t height, std::uint32_t margin = 0) const {
        return quorvel_bake_height(low.positions.data(), normals.data(), low.nv(),
                                   low.triangles.data(), uvs.data(), low.nt(), reach,
                                   high.positions.data(), high.nv(), high.triangles.data(),
                                   high.nt(), width, height, margin);
    }

    // The copy takes no length, so texels must be the width times the height of the bake. The fill
    // of -7 lets a texel that was not written stand out from a real height.
    std::vector<float> heights(const BakedHandle* h, std::size_t texels) const {
        std::vector<float> out(texels, -7.0f);
        quorvel_baked_copy(h, out.data());
        return out;
    }
};

// A 4 x 4 square at z = 0 (normal +z, UV = position / 4) under a sheet at 0.1.
BakeArrays flat_case() {
    // Keeps the default reach of 1, ten times the gap of 0.1 between the two surfaces.
    BakeArrays a;
    TriMesh low = fixtures::plane(1);
    for (Vec3& p : low.positions) p *= 4.0;
    a.low = test::CArrays::of(low);
    for (std::size_t v = 0; v < low.positions.size(); ++v) a.normals.insert(a.normals.end(), {0, 0, 1});
    // Goes by triangle and then by corner, because the coordinates belong to corners and not to
    // vertices.
    for (const Tri& t : low.triangles)
        for (std::uint32_t v : t) {
            // x = 4 gives 1, so the square fills the unit texture square and leaves no texel bare.
            a.uvs.push_back(float(low.positions[v].x() / 4.0));
            a.uvs.push_back(float(low.positions[v].y() / 4.0));
        }
    TriMesh high = fixtures::plane(2);
    // A coordinate of 0 lands at -4 and one of 2 at 8, well past the low square's span of 0 to 4.
    // The height is set outright, whatever z the fixture had.
    for (Vec3& p : high.positions) p = Vec3(6.0 * p.x() - 4.0, 6.0 * p.y() - 4.0, 0.1);
    a.high = test::CArrays::of(high);
    return a;
}

TEST(BakeTest, copies_the_heights_of_the_core_and_writes_the_report) {
    const BakeArrays a = flat_case();
    BakedHandle* h = a.bake(4, 2, 1);
    ASSERT_EQ(quorvel_baked_ok(h), 1) << quorvel_baked_error(h);
    EXPECT_STREQ(quorvel_baked_error(h), "");
    const std::vector<float> heights = a.heights(h, 8);
    for (float v : heights) EXPECT_NEAR(v, 0.1f, 1e-6);
    // The sheet is at float(0.1) widened: the heights print as that f32.
    const std::string report = quorvel_baked_report(h);
    // regex_match needs the whole report to fit, so an added, missing or reordered line fails. The
    // low square fills the texture, so 4 * 2 = 8 texels are covered, and the seconds are the one
    // part left open.
    EXPECT_TRUE(std::regex_match(report, std::regex("width = 4\nheight = 2\ncovered = 8\n"
                                                    "astray = 0\nlow = 0\\.1\nhigh = 0\\.1\n"
                                                    "seconds = [0-9]+\\.[0-9]{3}\n")))
        << report;
    quorvel_baked_free(h);
}

TEST(BakeTest, a_bake_that_measures_nothing_reports_zero_extremes) {
    BakeArrays a = flat_case();
    // Both arrays are emptied together, to keep six floats for each triangle counted.
    a.low.triangles.clear();
    a.uvs.clear();
    // Non-null arrays with no triangle pass the boundary's checks.
    a.low.triangles.reserve(1);
    // data() of an empty vector may be null, and a null coordinate array is refused even with no
    // triangle. Reserving gives an address to pass while the size stays 0.
    a.uvs.reserve(1);
    BakedHandle* h = a.bake(3, 3);
    ASSERT_EQ(quorvel_baked_ok(h), 1) << quorvel_baked_error(h);
    const std::string report = quorvel_baked_report(h);
    EXPECT_NE(report.find("covered = 0\nastray = 0\nlow = 0\nhigh = 0\n"), std::string::npos)
        << report;
    // NaN marks a texel without a height. A texel left at the fill of -7 would fail here too, so
    // this also shows that nine values were written.
    for (float v : a.heights(h, 9)) EXPECT_TRUE(std::isnan(v));
    quorvel_baked_free(h);
}

TEST(BakeTest, refuses_missing_arrays_bad_indices_and_core_errors) {
    const BakeArrays good = flat_case();
    struct Case {
        const char* what;
        // Edits a copy of the good arrays; null leaves them as they are.
        void (*spoil)(BakeArrays&);
        // 0 to 2 are the low positions, normals and triangles, 3 the texture coordinates, 4 and 5
        // the high positions and triangles. The pick calls below use the same numbers.
        int null_array;  // which of the six arrays is passed as null, or -1
        // Serves as the height too. 65536 * 65536 is 2 to the 32, which would wrap to 0 in 32 bits
        // and slip under the limit.
        std::uint32_t width;
        const char* text;
    };
    const Case cases[] = {
        {"no low positions", nullptr, 0, 4, "the mesh arrays are missing"},
        {"no low normals", nullptr, 1, 4, "the mesh arrays are missing"},
        {"no low triangles", nullptr, 2, 4, "the mesh arrays are missing"},
        {"no texture coordinates", nullptr, 3, 4, "the mesh arrays are missing"},
        {"no high positions", nullptr, 4, 4, "the mesh arrays are missing"},
        {"no high triangles", nullptr, 5, 4, "the mesh arrays are missing"},
        {"a bad high index", [](BakeArrays& a) { a.high.triangles[4] = 9; }, -1, 4,
         "a triangle names vertex 9, of 9 vertices"},
        {"a bad low index first",
         [](BakeArrays& a) {
             // Both meshes are broken, and the expected text names the low one: its indices are
             // checked first.
             a.high.triangles[4] = 9;
             a.low.triangles[5] = 4;
         },
         -1, 4, "a triangle names vertex 4, of 4 vertices"},
        {"reach 0", [](BakeArrays& a) { a.reach = 0.0f; }, -1, 4,
         "invalid parameters: reach 0 is not positive"},
        {"negative reach", [](BakeArrays& a) { a.reach = -0.1f; }, -1, 4,
         "invalid parameters: reach -0.1 is not positive"},
        {"NaN reach", [](BakeArrays& a) { a.reach = NAN; }, -1, 4,
         "invalid parameters: reach NaN is not positive"},
        {"a texture too large", nullptr, -1, 65536,
         "invalid parameters: a texture of 65536 × 65536 texels is too large (at most 268435456)"},
        {"no high triangles at all",
         [](BakeArrays& a) {
             a.high.triangles.clear();
             // Keeps the pointer non-null, so the refusal comes from the mesh check and not from
             // the one for missing arrays.
             a.high.triangles.reserve(1);
         },
         -1, 4, "invalid mesh: mesh has no triangles"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BakeArrays a = good;
        if (c.spoil != nullptr) c.spoil(a);
        // Generic because the arrays are of floats and of indices. A null_array of -1 matches no
        // slot, so the six pointers then go through unchanged.
        const auto pick = [&](int k, const auto* p) { return c.null_array == k ? nullptr : p; };
        // A null texture-coordinate array is refused even with no triangle.
        const std::size_t low_triangles = c.null_array == 3 ? 0 : a.low.nt();
        BakedHandle* h = quorvel_bake_height(
            pick(0, a.low.positions.data()), pick(1, a.normals.data()), a.low.nv(),
            pick(2, a.low.triangles.data()), pick(3, a.uvs.data()), low_triangles, a.reach,
            pick(4, a.high.positions.data()), a.high.nv(), pick(5, a.high.triangles.data()),
            a.high.nt(), c.width, c.width, 0);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(quorvel_baked_ok(h), 0);
        EXPECT_STREQ(quorvel_baked_error(h), c.text);
        EXPECT_STREQ(quorvel_baked_report(h), "");
        // Four floats do for a 4 x 4 bake, since a failed handle writes nothing.
        std::vector<float> out(4, -7.0f);
        quorvel_baked_copy(h, out.data());
        EXPECT_EQ(out, std::vector<float>(4, -7.0f));
        quorvel_baked_free(h);
    }
}

TEST(BakeTest, a_null_handle_answers_every_accessor) {
    EXPECT_EQ(quorvel_baked_ok(nullptr), 0);
    EXPECT_STREQ(quorvel_baked_error(nullptr), "no result");
    EXPECT_STREQ(quorvel_baked_report(nullptr), "");
    float out = -7.0f;
    quorvel_baked_copy(nullptr, &out);
    EXPECT_EQ(out, -7.0f);
    quorvel_baked_free(nullptr);
    // The exception must not cross the C boundary. It becomes a failed handle with a general text,
    // and its own message does not reach the host.
    const BakedHandle* h = contained_bake([]() -> std::unique_ptr<BakedHandle> {
        throw std::runtime_error("a fault inside");
    });
    EXPECT_STREQ(quorvel_baked_error(h), "quorvel failed unexpectedly while baking");
    quorvel_baked_free(const_cast<BakedHandle*>(h));
}

// ------------------------------------------------------------ real data

// The bunny (high) against a decimation of it (low), as a host passes them.
BakeArrays bunny_case(const TriMesh& high, std::uint64_t low_triangles) {
    const LowMesh low = test::projected_low_mesh(high, low_triangles);
    BakeArrays a;
    a.low = test::CArrays::of(TriMesh{low.positions, low.triangles});
    for (const Vec3& n : low.normals)
        for (int k = 0; k < 3; ++k) a.normals.push_back(float(n[k]));
    for (const auto& uv : low.uvs)
        for (const auto& corner : uv) a.uvs.insert(a.uvs.end(), {float(corner[0]), float(corner[1])});
    a.high = test::CArrays::of(high);
    // Two percent of the high mesh's diagonal, so the reach follows the size of the model.
    a.reach = float(0.02 * test::box_diagonal(high.positions));
    return a;
}

TEST(BakeTest, a_decimated_bunny_takes_the_bunny_as_heights) {
    const BakeArrays a = bunny_case(test::test_mesh("bunny12k.off"), 1500);
    const std::uint32_t size = 128;
    std::vector<float> heights[2];
    std::string reports[2];
    const char* threads[2] = {"1", "8"};
    for (int run = 0; run < 2; ++run) {
        // Must be in place before the bake starts, and lives for one turn of the loop.
        const test::ScopedEnv env("QUORVEL_THREADS", threads[run]);
        BakedHandle* h = a.bake(size, size, 2);
        ASSERT_EQ(quorvel_baked_ok(h), 1) << quorvel_baked_error(h);
        heights[run] = a.heights(h, std::size_t{size} * size);
        reports[run] = quorvel_baked_report(h);
        quorvel_baked_free(h);
    }
    // Compares bytes, because bare texels are NaN and NaN is unequal to itself: two identical runs
    // would fail a comparison by value.
    EXPECT_EQ(std::memcmp(heights[0].data(), heights[1].data(), heights[0].size() * sizeof(float)),
              0);
    // Cut before the seconds, which differ from run to run.
    EXPECT_EQ(reports[0].substr(0, reports[0].find("seconds")),
              reports[1].substr(0, reports[1].find("seconds")));

    std::istringstream lines(reports[0]);
    std::string key, eq;
    double covered = 0, astray = 0, low = 0, high = 0;
    // The report opens with width, height and covered. The first two are read into covered and
    // overwritten, so after three lines it holds the third.
    for (double* value : {&covered, &covered, &covered, &astray, &low, &high}) {
        lines >> key >> eq >> *value;
    }
    // The bunny's silhouette fills about half the square; nearly every
    // covered texel finds the high surface within 2% of the diagonal, on
    // both sides of the low surface.
    EXPECT_GT(covered, 0.3 * size * size);
    EXPECT_LT(astray, 0.02 * covered);
    EXPECT_LT(low, 0.0);
    EXPECT_GT(high, 0.0);
    // Inside texels stay within reach; a margin texel extends the border's
    // height by one step, so it stays within three times the reach.
    for (float v : heights[0]) {
        // A comparison with NaN is false, so a bare texel would fail the bound.
        if (!std::isnan(v)) {
            EXPECT_LE(std::abs(v), 3.0f * a.reach);
        }
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel::capi
