#include "tools/height_bake.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "mesh/vertex_geometry.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Flat triangles in the plane z, normal +z, with UV = (x / size, y / size):
// each corner is given in texel-free units of `size`.
struct FlatLow {
    LowMesh mesh;
    double size = 1.0;

    explicit FlatLow(double size_) : size(size_) {}

    // A triangle of its own three vertices at height z.
    FlatLow& add(std::array<double, 2> a, std::array<double, 2> b, std::array<double, 2> c,
                 double z = 0.0) {
        const auto first = static_cast<std::uint32_t>(mesh.positions.size());
        std::array<std::array<double, 2>, 3> uv;
        const std::array<double, 2> corners[3] = {a, b, c};
        for (int k = 0; k < 3; ++k) {
            mesh.positions.push_back(Vec3(corners[k][0], corners[k][1], z));
            mesh.normals.push_back(Vec3(0, 0, 1));
            uv[k] = {corners[k][0] / size, corners[k][1] / size};
        }
        mesh.triangles.push_back({first, first + 1, first + 2});
        mesh.uvs.push_back(uv);
        return *this;
    }
};

// A square sheet about 100 across at height z (plus slope * x), facing +z
// or -z. Its vertices and edges lie off the half-texel points the tests
// cast rays from.
TriMesh sheet(double z, bool facing_up = true, double slope = 0.0) {
    TriMesh m = fixtures::plane(4);
    for (Vec3& p : m.positions) {
        const double x = 25.0 * p.x() - 49.863, y = 25.0 * p.y() - 49.709;
        p = Vec3(x, y, z + slope * x);
    }
    if (!facing_up)
        for (Tri& t : m.triangles) std::swap(t[1], t[2]);
    return m;
}

BakeResult bake(const LowMesh& low, const TriMesh& high, std::uint64_t w, std::uint64_t h,
                std::uint64_t margin = 0, double reach = 1.0, std::uint64_t threads = 1) {
    auto r = bake_height(low, high, w, h, margin, reach, threads);
    EXPECT_TRUE(r) << (r ? "" : display_error(r.error()));
    return r ? *r : BakeResult{};
}

TEST(HeightBakeTest, one_texel_on_the_long_edge_is_inside) {
    FlatLow low(1.0);
    low.add({0, 0}, {1, 0}, {0, 1});
    const BakeResult r = bake(low.mesh, sheet(0.1), 1, 1);
    EXPECT_EQ(r.width, 1u);
    EXPECT_EQ(r.height, 1u);
    EXPECT_EQ(r.covered, 1u);
    EXPECT_EQ(r.astray, 0u);
    ASSERT_EQ(r.heights.size(), 1u);
    EXPECT_FLOAT_EQ(r.heights[0], 0.1f);
    EXPECT_EQ(r.low, r.heights[0]);
    EXPECT_EQ(r.high, r.heights[0]);
}

// A 2 x 2 square split along its diagonal, which runs through the centres
// of texels (0, 0) and (1, 1). The two halves lie at different heights
// below the sheet, so each texel shows which triangle measured it.
TEST(HeightBakeTest, the_first_triangle_wins_shared_and_overlapping_texels) {
    struct Case {
        const char* what;
        bool lower_first;
        bool overlap;  // the second triangle covers the whole square
    };
    const Case cases[] = {
        {"diagonal, lower half first", true, false},
        {"diagonal, upper half first", false, false},
        {"overlap, lower half first", true, true},
        {"overlap, square second", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlatLow low(2.0);
        // The lower-right half at z = 0 (height 0.1), the other at z = 0.02 (0.08).
        auto lower = [&] { low.add({0, 0}, {2, 0}, {2, 2}, 0.0); };
        auto upper = [&] {
            if (c.overlap)
                low.add({-2, -2}, {6, -2}, {-2, 6}, 0.02);
            else
                low.add({0, 0}, {2, 2}, {0, 2}, 0.02);
        };
        if (c.lower_first) {
            lower();
            upper();
        } else {
            upper();
            lower();
        }
        const BakeResult r = bake(low.mesh, sheet(0.1), 2, 2);
        EXPECT_EQ(r.covered, 4u);
        // Texels 0 and 3 sit on the diagonal, 1 below it, 2 above it; each
        // takes the first triangle in order that holds its centre.
        const bool in_lower[4] = {true, true, false, true};
        for (int t = 0; t < 4; ++t) {
            SCOPED_TRACE(t);
            // Texel 1 is the lower half's alone unless the square overlaps it.
            const bool lower_wins = in_lower[t] && (c.lower_first || (!c.overlap && t == 1));
            EXPECT_NEAR(r.heights[t], lower_wins ? 0.1f : 0.08f, 1e-6);
        }
    }
}

// The 2D distance from a point to a triangle's border, 0 inside.
double distance_to_triangle(std::array<double, 2> p, const std::array<std::array<double, 2>, 3>& t) {
    double best = std::numeric_limits<double>::infinity();
    int sign = 0;
    for (int e = 0; e < 3; ++e) {
        const auto& a = t[e];
        const auto& b = t[(e + 1) % 3];
        const double ex = b[0] - a[0], ey = b[1] - a[1];
        const double px = p[0] - a[0], py = p[1] - a[1];
        const double s = std::clamp((px * ex + py * ey) / (ex * ex + ey * ey), 0.0, 1.0);
        best = std::min(best, std::hypot(px - s * ex, py - s * ey));
        sign += ex * py - ey * px >= 0 ? 1 : -1;
    }
    return std::abs(sign) == 3 ? 0.0 : best;
}

TEST(HeightBakeTest, margin_fills_texels_near_the_border_only) {
    // Texel space 16 x 16; a triangle in the middle.
    const std::array<std::array<double, 2>, 3> tri = {{{5, 5}, {11, 5}, {5, 11}}};
    for (std::uint64_t margin : {0u, 2u}) {
        SCOPED_TRACE(margin);
        FlatLow low(16.0);
        low.add(tri[0], tri[1], tri[2]);
        const BakeResult r = bake(low.mesh, sheet(0.1), 16, 16, margin);
        std::uint64_t inside = 0;
        for (std::uint64_t j = 0; j < 16; ++j) {
            for (std::uint64_t i = 0; i < 16; ++i) {
                const double d = distance_to_triangle({i + 0.5, j + 0.5}, tri);
                const float h = r.heights[j * 16 + i];
                SCOPED_TRACE(testing::Message() << "texel " << i << ", " << j << " at " << d);
                if (d == 0.0) ++inside;
                // Centres within rounding of the margin's edge may go either way.
                if (d < static_cast<double>(margin) - 1e-6 || d == 0.0) {
                    EXPECT_NEAR(h, 0.1f, 1e-6);
                } else if (d > static_cast<double>(margin) + 1e-6) {
                    EXPECT_TRUE(std::isnan(h));
                }
            }
        }
        EXPECT_EQ(r.covered, inside);
        EXPECT_EQ(r.astray, 0u);
    }
}

TEST(HeightBakeTest, margin_texels_take_the_nearer_triangle_and_continue_its_slope) {
    // Two triangles 4 texels apart along x (texel space 16 x 4); the left one
    // lies 0.02 higher. Texel column 7 is nearer the left one, 8 nearer the
    // right one; in a 3-texel gap column 6.5... the middle texel ties.
    {
        FlatLow low(16.0);
        low.add({0, 0}, {6, 0}, {6, 16}, 0.02).add({10, 0}, {16, 16}, {10, 16}, 0.0);
        auto r = bake_height(low.mesh, sheet(0.1), 16, 16, 3, 1.0, 1);
        ASSERT_TRUE(r);
        const std::uint64_t row = 12;  // where both borders are the vertical edges x = 6 and 10
        EXPECT_NEAR(r->heights[row * 16 + 6], 0.08f, 1e-6);  // 0.5 from the left one
        EXPECT_NEAR(r->heights[row * 16 + 7], 0.08f, 1e-6);  // 1.5 left, 2.5 right
        EXPECT_NEAR(r->heights[row * 16 + 8], 0.1f, 1e-6);   // 2.5 left, 1.5 right
        EXPECT_NEAR(r->heights[row * 16 + 9], 0.1f, 1e-6);
    }
    {
        // A 3-texel gap: column 7's centre is 1.5 from both; the earlier triangle wins.
        for (bool left_first : {true, false}) {
            SCOPED_TRACE(left_first);
            FlatLow low(16.0);
            if (left_first)
                low.add({0, 0}, {6, 0}, {6, 16}, 0.02).add({9, 0}, {16, 16}, {9, 16}, 0.0);
            else
                low.add({9, 0}, {16, 16}, {9, 16}, 0.0).add({0, 0}, {6, 0}, {6, 16}, 0.02);
            auto r = bake_height(low.mesh, sheet(0.1), 16, 16, 2, 1.0, 1);
            ASSERT_TRUE(r);
            EXPECT_NEAR(r->heights[12 * 16 + 7], left_first ? 0.08f : 0.1f, 1e-6);
        }
    }
    {
        // A sloped sheet: a margin texel within one texel of the border gets
        // the linear continuation, which is the sheet's own height there.
        FlatLow low(16.0);
        low.add({0, 0}, {8, 0}, {8, 16});
        const double slope = 0.01;
        auto r = bake_height(low.mesh, sheet(0.1, true, slope), 16, 16, 1, 1.0, 1);
        ASSERT_TRUE(r);
        const double x = 8.5;  // texel column 8, 0.5 beyond the edge x = 8
        EXPECT_NEAR(r->heights[12 * 16 + 8], 0.1 + slope * x, 1e-5);
        EXPECT_TRUE(std::isnan(r->heights[12 * 16 + 10]));
    }
}

TEST(HeightBakeTest, heights_are_signed_along_the_normal_and_astray_when_no_ray_hits) {
    struct Case {
        const char* what;
        double z;
        bool facing_up;
        double reach;
        float height;
        bool astray;
    };
    const Case cases[] = {
        {"above, facing the same way", 0.1, true, 1.0, 0.1f, false},
        {"below, facing the same way", -0.1, true, 1.0, -0.1f, false},
        {"above, facing the other way", 0.1, false, 1.0, 0.1f, true},
        {"below, facing the other way", -0.1, false, 1.0, -0.1f, true},
        {"above beyond reach", 0.1, true, 0.05, 0.05f, true},
        {"below beyond reach", -0.1, true, 0.05, -0.05f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlatLow low(6.0);
        low.add({0, 0}, {4, 0}, {4, 4}).add({0, 0}, {4, 4}, {0, 4});
        // The margin texels are never counted astray.
        const BakeResult r = bake(low.mesh, sheet(c.z, c.facing_up), 6, 6, 2, c.reach);
        EXPECT_EQ(r.covered, 16u);
        EXPECT_EQ(r.astray, c.astray ? 16u : 0u);
        for (std::uint64_t j = 0; j < 4; ++j)
            for (std::uint64_t i = 0; i < 4; ++i) EXPECT_NEAR(r.heights[j * 6 + i], c.height, 1e-6);
        EXPECT_NEAR(r.low, c.height, 1e-6);
        EXPECT_NEAR(r.high, c.height, 1e-6);
    }
}

TEST(HeightBakeTest, low_and_high_include_margin_texels) {
    // The low mesh tilts, so the margin beyond its raised edge extrapolates
    // below every inside height.
    FlatLow low(8.0);
    low.add({0, 0}, {4, 0}, {4, 8}).add({0, 0}, {4, 8}, {0, 8});
    for (std::uint32_t v = 0; v < low.mesh.positions.size(); ++v)
        low.mesh.positions[v].z() = 0.01 * low.mesh.positions[v].x();
    const BakeResult inside = bake(low.mesh, sheet(0.1), 8, 8, 0);
    const BakeResult margin = bake(low.mesh, sheet(0.1), 8, 8, 2);
    EXPECT_EQ(margin.covered, inside.covered);
    EXPECT_LT(margin.low, inside.low);
    EXPECT_EQ(margin.high, inside.high);
}

TEST(HeightBakeTest, a_texture_with_nothing_inside_is_all_nan) {
    // A sliver between the texel centres.
    FlatLow low(4.0);
    low.add({0.1, 0.1}, {0.4, 0.1}, {0.1, 0.4});
    const BakeResult r = bake(low.mesh, sheet(0.1), 4, 4);
    EXPECT_EQ(r.covered, 0u);
    EXPECT_EQ(r.astray, 0u);
    EXPECT_EQ(r.low, 0.0f);
    EXPECT_EQ(r.high, 0.0f);
    for (float h : r.heights) EXPECT_TRUE(std::isnan(h));
    // A degenerate UV triangle covers nothing either, margin or not.
    FlatLow flat(4.0);
    flat.add({0, 0}, {4, 4}, {2, 2});
    EXPECT_EQ(bake(flat.mesh, sheet(0.1), 4, 4, 2).covered, 0u);
}

TEST(HeightBakeTest, huge_finite_uvs_are_clamped_to_the_texture) {
    // Texel-space corners near 1e150: far past any integer, still a finite area.
    FlatLow low(1.0);
    low.add({-1e149, -1e149}, {1e149, -1e149}, {-1e149, 1e149});
    low.mesh.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
    for (std::uint64_t margin : {0u, 3u}) {
        const BakeResult r = bake(low.mesh, sheet(0.1), 8, 8, margin);
        EXPECT_EQ(r.covered, 64u);
    }
}

TEST(HeightBakeTest, refuses_bad_arguments_with_their_texts) {
    FlatLow good(4.0);
    good.add({0, 0}, {4, 0}, {4, 4});
    struct Case {
        const char* what;
        std::uint64_t width, height;
        double reach;
        void (*spoil)(LowMesh&, TriMesh&);
        std::string text;
    };
    const Case cases[] = {
        {"no width", 0, 4, 1.0, nullptr, "invalid parameters: a texture of no size"},
        {"no height", 4, 0, 1.0, nullptr, "invalid parameters: a texture of no size"},
        {"too many texels", 16385, 16384, 1.0, nullptr,
         "invalid parameters: a texture of 16385 × 16384 texels is too large (at most 268435456)"},
        // 2^32 x 2^32 wraps to 0 in 64 bits.
        {"a product that wraps", 1ull << 32, 1ull << 32, 1.0, nullptr,
         "invalid parameters: a texture of 4294967296 × 4294967296 texels is too large (at most "
         "268435456)"},
        {"reach 0", 4, 4, 0.0, nullptr, "invalid parameters: reach 0 is not positive"},
        {"negative f32 reach", 4, 4, double(-0.1f), nullptr,
         "invalid parameters: reach -0.1 is not positive"},
        {"NaN reach", 4, 4, std::nan(""), nullptr, "invalid parameters: reach NaN is not positive"},
        {"infinite reach", 4, 4, INFINITY, nullptr, "invalid parameters: reach inf is not positive"},
        {"normals short", 4, 4, 1.0, [](LowMesh& l, TriMesh&) { l.normals.pop_back(); },
         "invalid parameters: 2 normals for 3 vertices, 1 sets of texture coordinates for 1 "
         "triangles"},
        {"uvs long", 4, 4, 1.0, [](LowMesh& l, TriMesh&) { l.uvs.push_back(l.uvs[0]); },
         "invalid parameters: 3 normals for 3 vertices, 2 sets of texture coordinates for 1 "
         "triangles"},
        {"low index", 4, 4, 1.0, [](LowMesh& l, TriMesh&) { l.triangles[0][2] = 3; },
         "invalid mesh: a triangle of the target names a vertex it does not have"},
        {"empty high", 4, 4, 1.0, [](LowMesh&, TriMesh& h) { h.triangles.clear(); },
         "invalid mesh: mesh has no triangles"},
        {"bad high index", 4, 4, 1.0, [](LowMesh&, TriMesh& h) { h.triangles[5][0] = 999; },
         "invalid mesh: triangle 5 references a missing vertex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LowMesh low = good.mesh;
        TriMesh high = sheet(0.1);
        if (c.spoil != nullptr) c.spoil(low, high);
        auto r = bake_height(low, high, c.width, c.height, 0, c.reach, 1);
        ASSERT_FALSE(r);
        EXPECT_EQ(display_error(r.error()), c.text);
    }
}

// A lumpy sphere baked onto a coarser one, with a margin: enough jobs that
// every thread count splits them differently.
struct SphereBake {
    LowMesh low;
    TriMesh high = fixtures::noisy_sphere(96, 48, 0.01, 7);

    SphereBake() {
        const TriMesh coarse = fixtures::noisy_sphere(16, 8, 0.0, 3);
        low.positions = coarse.positions;
        low.normals = vertex_normals(coarse);
        low.triangles = coarse.triangles;
        for (const Tri& t : coarse.triangles) {
            std::array<std::array<double, 2>, 3> uv;
            for (int k = 0; k < 3; ++k) {
                const Vec3& p = coarse.positions[t[k]];
                uv[k] = {0.5 + 0.45 * p.x(), 0.5 + 0.45 * p.y()};
            }
            low.uvs.push_back(uv);
        }
    }
};

bool same_bits(const BakeResult& a, const BakeResult& b) {
    return a.heights.size() == b.heights.size() &&
           std::memcmp(a.heights.data(), b.heights.data(), a.heights.size() * sizeof(float)) == 0 &&
           a.covered == b.covered && a.astray == b.astray &&
           std::bit_cast<std::uint32_t>(a.low) == std::bit_cast<std::uint32_t>(b.low) &&
           std::bit_cast<std::uint32_t>(a.high) == std::bit_cast<std::uint32_t>(b.high);
}

TEST(HeightBakeTest, results_are_bit_equal_for_any_thread_count) {
    const SphereBake s;
    const BakeResult one = bake(s.low, s.high, 96, 80, 2, 0.3, 1);
    EXPECT_GT(one.covered, 2000u);
    EXPECT_LT(one.astray, one.covered / 10);
    for (std::uint64_t threads : {2u, 3u, 8u, 64u}) {
        SCOPED_TRACE(threads);
        EXPECT_TRUE(same_bits(one, bake(s.low, s.high, 96, 80, 2, 0.3, threads)));
    }
}

TEST(HeightBakeTest, every_chunk_runs_once_also_where_threads_cannot_start) {
    const auto refuse = [] {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    int started = 0;
    const ThreadStart every_other = [&](std::function<void()> body) {
        if (started++ % 2 == 1) refuse();
        return std::thread(std::move(body));
    };
    const ThreadStart none = [&](std::function<void()>) -> std::thread { refuse(); return {}; };
    struct Case {
        const char* what;
        std::uint64_t chunks, threads;
        const ThreadStart* start;
    };
    const Case cases[] = {
        {"plain threads", 10, 4, nullptr},      {"more threads than chunks", 3, 8, nullptr},
        {"every other refused", 10, 7, &every_other}, {"none starts", 10, 7, &none},
        {"no chunk", 0, 4, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::atomic<int>> runs(c.chunks);
        std::vector<std::atomic<int>> ordered(c.chunks);
        run_chunks_on_threads(
            c.chunks, c.threads,
            [&](std::uint64_t first, std::uint64_t end) {
                for (std::uint64_t k = first; k < end; ++k) {
                    ++runs[k];
                    // A range is run in ascending order: the chunk before
                    // it in the same range has already run.
                    if (k == first || runs[k - 1] > 0) ++ordered[k];
                }
            },
            c.start != nullptr ? *c.start : ThreadStart{});
        for (std::uint64_t k = 0; k < c.chunks; ++k) {
            EXPECT_EQ(runs[k], 1) << k;
            EXPECT_EQ(ordered[k], 1) << k;
        }
    }
}

TEST(HeightBakeTest, a_fault_in_a_worker_is_raised_on_the_caller) {
    std::vector<std::atomic<int>> runs(12);
    EXPECT_THROW(run_chunks_on_threads(12, 4,
                                       [&](std::uint64_t first, std::uint64_t end) {
                                           for (std::uint64_t k = first; k < end; ++k) {
                                               if (k == 4) QUORVEL_CHECK(false, "a broken chunk");
                                               ++runs[k];
                                           }
                                       }),
                 InternalFault);
    // The other ranges still ran to their end before the fault came back.
    EXPECT_EQ(runs[11], 1);
}

TEST(HeightBakeTest, a_thread_starting_mid_texture_takes_the_triangles_reaching_its_rows) {
    // Rows wider than a band make each row a band of its own; with three
    // threads two of them start at a later band, across which triangles
    // (and their margins) reach from rows above.
    const SphereBake s;
    const BakeResult wide = bake(s.low, s.high, 66000, 4, 3, 0.3, 3);
    const BakeResult serial = bake(s.low, s.high, 66000, 4, 3, 0.3, 1);
    EXPECT_TRUE(same_bits(wide, serial));
    EXPECT_GT(wide.covered, 0u);
}

TEST(HeightBakeTest, a_normal_that_cannot_be_made_unit_gives_zero_astray) {
    FlatLow low(2.0);
    low.add({0, 0}, {2, 0}, {0, 2});
    for (Vec3& n : low.mesh.normals) n = Vec3::Zero();
    const BakeResult r = bake(low.mesh, sheet(0.1), 2, 2);
    EXPECT_EQ(r.covered, 3u);
    EXPECT_EQ(r.astray, 3u);
    EXPECT_EQ(r.heights[0], 0.0f);
    EXPECT_TRUE(std::isnan(r.heights[3]));
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
