/*
 * Drives the reflection check through its C interface, from flattened mesh arrays to a handle and
 * on to copied results. The count functions give the sizes for the caller's buffers, the copy
 * functions fill them, and quorvel_reflection_free ends the handle's life. A failed check also
 * yields a handle, which carries the message and counts of zero, so refused input and thrown
 * exceptions are tested the same way as real faults.
 */
#include "reflection_handle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "support/mesh_fixtures.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel::capi {
namespace {
namespace QUORVEL_UNITY_ID {

// A polygon mesh as a host passes it.
struct PolyArrays {
    std::vector<float> positions;
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint32_t> corners;

    // Coordinates are cast to float, so a test comparing copied points with the mesh must cast the
    // mesh's coordinates too.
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

    // Empty crease vectors are passed as null, and the crease count is the number of values, so
    // pairs needs twice as many entries. The caller owns the returned handle and must free it.
    ReflectionHandle* check(const std::vector<std::uint32_t>& pairs = {},
                            const std::vector<float>& values = {}, double plane = -1,
                            double angle = -1, double ring = -1) const {
        return quorvel_reflection_check(positions.data(), positions.size() / 3, sizes.data(),
                                        sizes.size(), corners.data(), corners.size(), plane, angle,
                                        ring, pairs.empty() ? nullptr : pairs.data(),
                                        values.empty() ? nullptr : values.data(), values.size());
    }
};

// Two quads along each edge put a vertex at every edge's midpoint. The crease test relies on this
// to tell corners, with coordinates 0 or 1, from vertices with a 0.5.
PolyMesh box() { return fixtures::box_quads(Vec3(0, 0, 0), Vec3(1, 1, 1), {2, 2, 2}); }

TEST(ReflectionTest, copies_the_faults_of_the_check) {
    const PolyArrays a = PolyArrays::of(box());
    ReflectionHandle* h = a.check();
    ASSERT_EQ(quorvel_reflection_ok(h), 1) << quorvel_reflection_error(h);
    EXPECT_STREQ(quorvel_reflection_error(h), "");
    const std::size_t n = quorvel_reflection_fault_count(h);
    ASSERT_EQ(n, 8u);
    EXPECT_EQ(quorvel_reflection_pole_count(h), 8u);
    // Pole faults have no parts: every offset is 0.
    EXPECT_EQ(quorvel_reflection_part_count(h), 0u);
    // There is one offset more than there are faults. The filler 99 proves that the zeros are
    // written by the copy; the other two arrays can be null because there are no parts to put in
    // them.
    std::vector<std::uint32_t> offsets(n + 1, 99);
    quorvel_reflection_copy_parts(h, offsets.data(), nullptr, nullptr);
    EXPECT_EQ(offsets, std::vector<std::uint32_t>(n + 1, 0));
    std::vector<std::uint8_t> kinds(n), passes(n);
    std::vector<std::uint32_t> vertices(n), rings(n), counts(n);
    std::vector<double> worst(n);
    quorvel_reflection_copy_faults(h, kinds.data(), passes.data(), vertices.data(), rings.data(),
                                   counts.data(), worst.data());
    std::vector<float> points(3 * n), normals(3 * n), first(n), second(n);
    quorvel_reflection_copy_frames(h, points.data(), normals.data(), first.data(), second.data());
    const PolyMesh b = box();
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(kinds[i], 4);
        EXPECT_EQ(passes[i], 1);
        EXPECT_EQ(rings[i], 3u);
        EXPECT_EQ(counts[i], 3u);
        // This equals acos(1 / sqrt(3)) in degrees, the angle between a cube's diagonal and its
        // face normals, and it is why an angle of 60 clears these faults in the last test.
        EXPECT_NEAR(worst[i], 54.735610317245346, 1e-9);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(points[3 * i + k], float(b.positions[vertices[i]][k]));
        // The normal at a box corner lies along the diagonal, so its components share one
        // magnitude while their signs vary by corner. Only x is compared, without its sign.
        EXPECT_NEAR(std::abs(normals[3 * i]), 1 / std::sqrt(3.0), 1e-6);
        EXPECT_EQ(first[i], 0.5f);
        EXPECT_EQ(second[i], 0.5f);
        if (i > 0) {
            EXPECT_LT(vertices[i - 1], vertices[i]);  // equal worst: by vertex
        }
    }
    quorvel_reflection_free(h);
}

TEST(ReflectionTest, parts_are_flattened_with_running_offsets) {
    // A pentagon with a lifted corner and two triangles folded by 2 degrees.
    PolyMesh m;
    for (int k = 0; k < 5; ++k)
        m.positions.push_back(Vec3(std::cos(2 * M_PI * k / 5), std::sin(2 * M_PI * k / 5), k == 2 ? 0.1 : 0));
    // The triangles share an edge on y = z = 0. The second apex sits at y = -cos(a), z = sin(a),
    // so a = 0 would leave the pair flat and a is exactly the fold.
    const double a = 2 * M_PI / 180;
    for (const Vec3& p : {Vec3(10, 0, 0), Vec3(11, 0, 0), Vec3(10.5, 1, 0),
                          Vec3(10.5, -std::cos(a), std::sin(a))})
        m.positions.push_back(p);
    // The shared edge runs 5 to 6 in one triangle and 6 to 5 in the other, which gives both the
    // same orientation.
    m.faces = {{0, 1, 2, 3, 4}, {5, 6, 7}, {6, 5, 8}};
    const PolyArrays arrays = PolyArrays::of(m);
    ReflectionHandle* h = arrays.check();
    const std::size_t n = quorvel_reflection_fault_count(h);
    const std::size_t parts = quorvel_reflection_part_count(h);
    ASSERT_EQ(n, 3u);
    std::vector<std::uint32_t> offsets(n + 1), indices(parts);
    std::vector<std::uint8_t> tags(parts);
    quorvel_reflection_copy_parts(h, offsets.data(), tags.data(), indices.data());
    // Fault i owns the entries from offsets[i] up to offsets[i + 1]. Part counts of 2, 0 and 3
    // would give offsets 0, 2, 2, 5, so the last offset is the total. The expected values are read
    // straight from the handle's faults.
    std::size_t expected = 0;
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(offsets[i], expected);
        expected += h->faults[i].parts.size();
        for (std::size_t k = 0; k < h->faults[i].parts.size(); ++k) {
            EXPECT_EQ(tags[offsets[i] + k], h->faults[i].parts[k].what);
            EXPECT_EQ(indices[offsets[i] + k], h->faults[i].parts[k].position);
        }
    }
    EXPECT_EQ(offsets[n], parts);
    quorvel_reflection_free(h);
}

TEST(ReflectionTest, failed_and_null_handles) {
    EXPECT_STREQ(quorvel_reflection_error(nullptr), "no reflection check");
    EXPECT_EQ(quorvel_reflection_ok(nullptr), 0);
    EXPECT_EQ(quorvel_reflection_fault_count(nullptr), 0u);
    EXPECT_EQ(quorvel_reflection_pole_count(nullptr), 0u);
    EXPECT_EQ(quorvel_reflection_part_count(nullptr), 0u);
    // A marker value: a null handle leaves it at 7, while the failed handle further down
    // overwrites it with 0, because even zero faults have one closing offset.
    std::uint32_t offset = 7;
    quorvel_reflection_copy_parts(nullptr, &offset, nullptr, nullptr);
    EXPECT_EQ(offset, 7u);
    quorvel_reflection_free(nullptr);

    // A bad count: the handle explains itself and reads as empty.
    const float positions[] = {0, 0, 0};
    const std::uint32_t sizes[] = {3};
    // The face size agrees with the claimed three corners, so it is the null corner pointer that
    // gets refused.
    ReflectionHandle* h = quorvel_reflection_check(positions, 1, sizes, 1, nullptr, 3, 0, 0, 0,
                                                   nullptr, nullptr, 0);
    EXPECT_EQ(quorvel_reflection_ok(h), 0);
    EXPECT_STREQ(quorvel_reflection_error(h), "the mesh arrays are missing");
    EXPECT_EQ(quorvel_reflection_fault_count(h), 0u);
    quorvel_reflection_copy_parts(h, &offset, nullptr, nullptr);
    EXPECT_EQ(offset, 0u);
    quorvel_reflection_free(h);

    // A count past u32, with a one-vertex buffer: refused before reading.
    h = quorvel_reflection_check(positions, std::size_t(1) << 40, sizes, 0, nullptr, 0, 0, 0, 0,
                                 nullptr, nullptr, 0);
    EXPECT_EQ(std::string(quorvel_reflection_error(h)).rfind("the mesh arrays are too large", 0), 0u);
    quorvel_reflection_free(h);

    // An empty mesh is fine and has nothing to report.
    h = quorvel_reflection_check(nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, 0, nullptr, nullptr, 0);
    EXPECT_EQ(quorvel_reflection_ok(h), 1);
    EXPECT_EQ(quorvel_reflection_fault_count(h), 0u);
    quorvel_reflection_free(h);

    // Unexpected faults are contained.
    h = contained_reflection([]() -> std::unique_ptr<ReflectionHandle> {
        // The exception must end inside the wrapper, which returns a handle with a fixed message;
        // the text "boom" does not reach the host.
        throw std::runtime_error("boom");
    });
    EXPECT_STREQ(quorvel_reflection_error(h), "quorvel failed unexpectedly while checking");
    quorvel_reflection_free(h);
}

TEST(ReflectionTest, options_and_creases_reach_the_check) {
    // Creasing every rim edge of the box corners leaves no pole to examine;
    // an angle of 60 degrees lets the corners pass.
    const PolyMesh b = box();
    std::vector<std::uint32_t> pairs;
    std::vector<float> values;
    for (std::uint32_t v = 0; v < b.positions.size(); ++v) {
        const Vec3& p = b.positions[v];
        // Exact comparison works here because 0, 0.5 and 1 have exact binary forms.
        if ((p.array() == 0.5).any()) continue;  // not a corner
        for (std::uint32_t w = 0; w < b.positions.size(); ++w)
            if ((b.positions[w] - p).norm() == 0.5) {
                // Only the three edge midpoints beside a corner are 0.5 away; a face centre is
                // about 0.707 away and another corner at least 1. That gives 8 * 3 = 24 creases,
                // each listed once, with the corner first.
                pairs.insert(pairs.end(), {v, w});
                values.push_back(0.999f);
            }
    }
    const PolyArrays a = PolyArrays::of(b);
    struct Case {
        const char* what;
        bool creased;
        double angle;
        std::size_t faults, poles;
    };
    // The pole count covers the poles examined, not only the faulty ones, so at 60 degrees it
    // stays 8 with no faults. Creased corners are not examined at all, so even an angle of 1 finds
    // nothing.
    const Case cases[] = {
        {"default angle (NaN)", false, std::nan(""), 8, 8},
        {"angle 60", false, 60, 0, 8},
        {"creased", true, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReflectionHandle* h = c.creased ? a.check(pairs, values, -1, c.angle) : a.check({}, {}, -1, c.angle);
        EXPECT_EQ(quorvel_reflection_fault_count(h), c.faults);
        EXPECT_EQ(quorvel_reflection_pole_count(h), c.poles);
        quorvel_reflection_free(h);
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel::capi
