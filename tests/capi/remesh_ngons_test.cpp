// The n-gon mode as a host sees it through the C interface, on a real mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "quorvel.h"
#include "support/c_arrays.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// Fandisk through the triangles method: coplanar triangles merge into flat
// polygons, every face lies in one plane, the creases come as (a, b) with
// a < b in ascending order, and the report ends with a positive count of
// merged faces.
TEST(RemeshNgonsTest, fandisk_comes_back_as_flat_polygons_with_ordered_creases) {
    const test::CArrays in = test::CArrays::of(test::test_mesh("fandisk.off"));
    quorvel_result* r = quorvel_remesh(in.positions.data(), in.nv(), in.triangles.data(), in.nt(),
                                       nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                       nullptr, 0, nullptr, nullptr, 0, nullptr,
                                       "method = triangles\nfaces = ngons", nullptr, nullptr);
    ASSERT_EQ(quorvel_result_ok(r), 1) << quorvel_result_error(r);

    const std::string report = quorvel_result_report(r);
    const std::size_t line = report.rfind("merged_faces = ");
    ASSERT_NE(line, std::string::npos);
    EXPECT_EQ(report.back(), '\n');
    EXPECT_EQ(report.find('\n', line), report.size() - 1);  // the last line
    EXPECT_GT(std::stoull(report.substr(line + 15)), 0u);

    std::vector<float> p(3 * quorvel_result_vertex_count(r));
    std::vector<std::int32_t> sizes(quorvel_result_face_count(r));
    std::vector<std::uint32_t> corners(quorvel_result_corner_count(r));
    quorvel_result_copy_positions(r, p.data());
    quorvel_result_copy_faces(r, sizes.data(), corners.data());
    const auto point = [&](std::uint32_t v) { return Vec3(p[3 * v], p[3 * v + 1], p[3 * v + 2]); };
    Vec3 low = point(0), high = point(0);
    for (std::uint32_t v = 0; v < p.size() / 3; ++v) {
        low = low.cwiseMin(point(v));
        high = high.cwiseMax(point(v));
    }
    const double flat = 2e-4 * (high - low).norm();  // the merge's tolerance, and f32 slack
    std::size_t at = 0, polygons = 0;
    for (const std::int32_t n : sizes) {
        ASSERT_GE(n, 3);
        Vec3 normal = Vec3::Zero(), centre = Vec3::Zero();
        for (std::int32_t k = 0; k < n; ++k) {
            const Vec3 a = point(corners[at + k]);
            const Vec3 b = point(corners[at + (k + 1) % n]);
            normal += a.cross(b);
            centre += a / n;
        }
        normal.normalize();
        for (std::int32_t k = 0; k < n; ++k)
            EXPECT_LE(std::abs(normal.dot(point(corners[at + k]) - centre)), flat);
        polygons += n > 4 ? 1 : 0;
        at += n;
    }
    EXPECT_GT(polygons, 0u);

    const std::size_t nc = quorvel_result_crease_count(r);
    ASSERT_GT(nc, 0u);
    std::vector<std::uint32_t> pairs(2 * nc);
    std::vector<float> weights(nc);
    quorvel_result_copy_creases(r, pairs.data(), weights.data());
    for (std::size_t i = 0; i < nc; ++i) {
        EXPECT_LT(pairs[2 * i], pairs[2 * i + 1]) << i;
        if (i > 0) {
            EXPECT_LT(std::pair(pairs[2 * i - 2], pairs[2 * i - 1]),
                      std::pair(pairs[2 * i], pairs[2 * i + 1]))
                << i;
        }
    }
    quorvel_result_free(r);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
