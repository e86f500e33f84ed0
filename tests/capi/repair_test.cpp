#include "repair_handle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "support/shape_fixtures.hpp"

namespace quorvel::capi {
namespace {

struct PolyArrays {
    std::vector<float> positions;
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint32_t> corners;

    static PolyArrays of(const PolyMesh& m) {
        PolyArrays a;
        for (const Vec3& p : m.positions)
            for (int k = 0; k < 3; ++k) a.positions.push_back(float(p[k]));
        for (const auto& f : m.faces) {
            a.sizes.push_back(std::uint32_t(f.size()));
            a.corners.insert(a.corners.end(), f.begin(), f.end());
        }
        return a;
    }

    RepairHandle* repair(const std::uint32_t* faces, std::size_t n_faces, double move_limit = -1,
                         double crease_angle = -1) const {
        return quorvel_reflection_repair(positions.data(), positions.size() / 3, sizes.data(),
                                         sizes.size(), corners.data(), corners.size(), -1, -1, -1,
                                         move_limit, crease_angle, nullptr, nullptr, 0, faces,
                                         n_faces);
    }
};

PolyMesh box() { return fixtures::box_quads(Vec3(0, 0, 0), Vec3(1, 1, 1), {2, 2, 2}); }

std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

TEST(RepairTest, face_lists_and_their_messages) {
    const PolyArrays a = PolyArrays::of(box());  // 24 faces
    const std::uint32_t listed[] = {3, 24};
    const std::uint32_t one[] = {3};
    struct Case {
        const char* what;
        const std::uint32_t* faces;
        std::size_t n;
        const char* error;
    };
    const Case cases[] = {
        {"every face", nullptr, 0, ""},
        {"one face", one, 1, ""},
        {"an empty list", one, 0, ""},
        {"null with a count", nullptr, 2, "the faces to repair are missing"},
        {"face 24 of 24", listed, 2, "face 24 is named, of 24 faces"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RepairHandle* h = a.repair(c.faces, c.n);
        EXPECT_STREQ(quorvel_repair_error(h), c.error);
        EXPECT_EQ(quorvel_repair_ok(h), c.error[0] == '\0' ? 1 : 0);
        quorvel_repair_free(h);
    }
    // The mesh is read first: its fault wins over the face list's.
    RepairHandle* h = quorvel_reflection_repair(nullptr, 3, a.sizes.data(), a.sizes.size(),
                                                a.corners.data(), a.corners.size(), 0, 0, 0, 0, 0,
                                                nullptr, nullptr, 0, nullptr, 2);
    EXPECT_STREQ(quorvel_repair_error(h), "the mesh arrays are missing");
    quorvel_repair_free(h);
}

TEST(RepairTest, box_corners_are_creased) {
    const PolyArrays a = PolyArrays::of(box());
    RepairHandle* h = a.repair(nullptr, 0);
    ASSERT_EQ(quorvel_repair_ok(h), 1) << quorvel_repair_error(h);
    EXPECT_EQ(quorvel_repair_vertex_count(h), a.positions.size() / 3);
    EXPECT_EQ(quorvel_repair_moved_count(h), 0u);
    const std::size_t n = quorvel_repair_crease_count(h);
    ASSERT_EQ(n, 24u);
    std::vector<std::uint32_t> pairs(2 * n), vertices(n);
    std::vector<double> angles(n), worsts(n);
    std::vector<std::uint8_t> kinds(n), passes(n), resolved(n);
    quorvel_repair_copy_creases(h, pairs.data(), angles.data(), kinds.data(), passes.data(),
                                vertices.data(), worsts.data(), resolved.data());
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_LT(pairs[2 * i], pairs[2 * i + 1]);
        EXPECT_NEAR(angles[i], 90, 1e-9);
        EXPECT_EQ(kinds[i], 4);
        EXPECT_EQ(passes[i], 1);
        EXPECT_EQ(resolved[i], 1);
    }
    const std::size_t left = quorvel_repair_left_count(h);
    ASSERT_EQ(left, 8u);
    std::vector<std::uint8_t> reasons(left);
    quorvel_repair_copy_left(h, nullptr, nullptr, nullptr, nullptr, nullptr, reasons.data());
    EXPECT_EQ(reasons, std::vector<std::uint8_t>(left, 3));

    std::uint32_t counts[6];
    double worst[6], median[6];
    EXPECT_EQ(quorvel_repair_copy_score(h, 0, counts, worst, median), 8u);
    EXPECT_EQ(counts[4], 8u);
    EXPECT_NEAR(worst[4], 54.735610317245346, 1e-9);
    EXPECT_EQ(quorvel_repair_copy_score(h, 2, counts, worst, median), 0u);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(counts[k], 0u);
        EXPECT_EQ(bits(worst[k]), 0x7ff8000000000000u);
        EXPECT_EQ(bits(median[k]), 0x7ff8000000000000u);
    }
    counts[0] = 77;
    EXPECT_EQ(quorvel_repair_copy_score(h, 3, counts, worst, median), 0u);
    EXPECT_EQ(counts[0], 77u);
    std::uint64_t rounds = 0;
    EXPECT_EQ(quorvel_repair_repair_count(h, &rounds), 0u);
    EXPECT_EQ(rounds, 1u);
    std::vector<float> out(a.positions.size());
    quorvel_repair_copy_positions(h, out.data());
    EXPECT_EQ(out, a.positions);
    quorvel_repair_free(h);
}

TEST(RepairTest, failed_and_null_handles_answer_nothing) {
    RepairHandle* failed = failed_repair("the faces to repair are missing").release();
    for (RepairHandle* h : {static_cast<RepairHandle*>(nullptr), failed}) {
        EXPECT_EQ(quorvel_repair_ok(h), 0);
        EXPECT_EQ(quorvel_repair_vertex_count(h), 0u);
        EXPECT_EQ(quorvel_repair_moved_count(h), 0u);
        EXPECT_EQ(quorvel_repair_crease_count(h), 0u);
        EXPECT_EQ(quorvel_repair_left_count(h), 0u);
        std::uint64_t rounds = 5;
        EXPECT_EQ(quorvel_repair_repair_count(h, &rounds), 0u);
        EXPECT_EQ(rounds, 5u);
        double relative = 5;
        EXPECT_EQ(quorvel_repair_largest_displacement(h, &relative), 0.0);
        EXPECT_EQ(relative, 5.0);
        std::uint32_t counts[6] = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(quorvel_repair_copy_score(h, 0, counts, nullptr, nullptr), 0u);
        EXPECT_EQ(counts[0], 9u);
        float p = 3;
        quorvel_repair_copy_positions(h, &p);
        EXPECT_EQ(p, 3.0f);
    }
    EXPECT_STREQ(quorvel_repair_error(nullptr), "no reflection repair");
    EXPECT_STREQ(quorvel_repair_error(failed), "the faces to repair are missing");
    quorvel_repair_free(failed);
    quorvel_repair_free(nullptr);
    RepairHandle* h = contained_repair([]() -> std::unique_ptr<RepairHandle> {
        throw std::runtime_error("boom");
    });
    EXPECT_STREQ(quorvel_repair_error(h), "quorvel failed unexpectedly while repairing");
    quorvel_repair_free(h);
}

}  // namespace
}  // namespace quorvel::capi
