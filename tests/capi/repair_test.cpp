/*
 * Runs the repair calls of the C interface on a small box whose counts can be worked out by hand,
 * on null and failed handles, and on two remeshes of fandisk. A mesh goes in as flat float and
 * index arrays; what comes back is a handle that holds either a result or an error text. The tests
 * check that the handle is good, read counts before sizing the buffers they copy into, and free
 * the handle last. The fandisk test chains the stages as a host would: remesh, reflection check,
 * jitter, repair, then a comparison of the scores held by the one repair handle.
 */
#include "repair_handle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "base/random.hpp"
#include "reflection_handle.hpp"
#include "support/off_reader.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel::capi {
namespace {
namespace QUORVEL_UNITY_ID {

// Flat form of a polygon mesh: three floats per vertex, one size per face, and the corners of the
// faces run together. A face's corners start at the sum of the sizes before it, so the order of
// sizes and corners must agree.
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

    // Passes no creases, and -1 for the settings a test does not choose. The caller owns the
    // returned handle and must free it, also when the repair was refused.
    RepairHandle* repair(const std::uint32_t* faces, std::size_t n_faces, double move_limit = -1,
                         double crease_angle = -1) const {
        return quorvel_reflection_repair(positions.data(), positions.size() / 3, sizes.data(),
                                         sizes.size(), corners.data(), corners.size(), -1, -1, -1,
                                         move_limit, crease_angle, nullptr, nullptr, 0, faces,
                                         n_faces);
    }
};

// Two cells along each axis give 6 * 4 = 24 quads, 12 * 2 = 24 mesh edges along the edges of the
// box, and 8 corners. The expected counts below rest on these numbers.
PolyMesh box() { return fixtures::box_quads(Vec3(0, 0, 0), Vec3(1, 1, 1), {2, 2, 2}); }

// A NaN never equals itself, so the tests compare its bit pattern instead. The memcpy reads the
// bytes without breaking the aliasing rules.
std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Covers the face list from valid to refused. Null with a count of 0 and a real pointer with a
// count of 0 are both accepted, while null with a count above 0 is an error.
TEST(RepairTest, face_lists_and_their_messages) {
    const PolyArrays a = PolyArrays::of(box());  // 24 faces
    // The faces are numbered 0 to 23, so 24 is the first number out of range. It stands second,
    // behind a valid entry, so a check of the first entry alone would miss it.
    const std::uint32_t listed[] = {3, 24};
    const std::uint32_t one[] = {3};
    struct Case {
        const char* what;
        const std::uint32_t* faces;
        std::size_t n;
        const char* error;
    };
    // The count 2^32 + 1 would become 1 if it were cut to 32 bits, and would then match the single
    // entry of the list. The test thus needs the size compared at full width. The SIZE_MAX text
    // assumes a 64-bit size_t.
    const Case cases[] = {
        {"every face", nullptr, 0, ""},
        {"one face", one, 1, ""},
        {"an empty list", one, 0, ""},
        {"null with a count", nullptr, 2, "the faces to repair are missing"},
        {"face 24 of 24", listed, 2, "face 24 is named, of 24 faces"},
        // Counts past u32 are refused before the list (one entry here) is read.
        {"2^32 + 1 entries", one, (std::size_t{1} << 32) + 1,
         "the face list is too large (4294967297 faces; at most 4294967295)"},
        {"SIZE_MAX entries", one, SIZE_MAX,
         "the face list is too large (18446744073709551615 faces; at most 4294967295)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RepairHandle* h = a.repair(c.faces, c.n);
        EXPECT_STREQ(quorvel_repair_error(h), c.error);
        // The error text and the ok flag must agree: ok is 1 exactly when the text is empty.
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

// The box is a case where the repair adds creases and moves nothing: 24 creases along its edges,
// the 8 corners left over, and positions equal to the input.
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
        // The lower vertex number comes first in each pair, so an edge has one form only. The two
        // sides that meet at a box edge are at right angles, hence 90 degrees.
        EXPECT_LT(pairs[2 * i], pairs[2 * i + 1]);
        EXPECT_NEAR(angles[i], 90, 1e-9);
        EXPECT_EQ(kinds[i], 4);
        EXPECT_EQ(passes[i], 1);
        EXPECT_EQ(resolved[i], 1);
    }
    const std::size_t left = quorvel_repair_left_count(h);
    ASSERT_EQ(left, 8u);
    std::vector<std::uint8_t> reasons(left);
    // Outputs of this call can be left out one by one: the five null buffers are skipped and the
    // reasons are still written.
    quorvel_repair_copy_left(h, nullptr, nullptr, nullptr, nullptr, nullptr, reasons.data());
    EXPECT_EQ(reasons, std::vector<std::uint8_t>(left, 3));

    // A score has six slots, and the call returns the total over them. For score 0 the total of 8
    // lies wholly in slot 4, one for each box corner.
    std::uint32_t counts[6];
    double worst[6], median[6];
    EXPECT_EQ(quorvel_repair_copy_score(h, 0, counts, worst, median), 8u);
    EXPECT_EQ(counts[4], 8u);
    // This is the angle between the normal of a box side and the diagonal through a corner: its
    // cosine is 1 / sqrt(3), about 0.577, which gives about 54.74 degrees.
    EXPECT_NEAR(worst[4], 54.735610317245346, 1e-9);
    // Score 2 is empty here. A slot with a count of 0 has no worst or median value, and both are
    // written as the quiet NaN with exactly these bits.
    EXPECT_EQ(quorvel_repair_copy_score(h, 2, counts, worst, median), 0u);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(counts[k], 0u);
        EXPECT_EQ(bits(worst[k]), 0x7ff8000000000000u);
        EXPECT_EQ(bits(median[k]), 0x7ff8000000000000u);
    }
    // There is no score 3: the call returns 0 and must leave the buffers alone. The 77 would be
    // lost if the counts were cleared first.
    counts[0] = 77;
    EXPECT_EQ(quorvel_repair_copy_score(h, 3, counts, worst, median), 0u);
    EXPECT_EQ(counts[0], 77u);
    // A round is counted even when it repairs nothing, so the two numbers differ here.
    std::uint64_t rounds = 0;
    EXPECT_EQ(quorvel_repair_repair_count(h, &rounds), 0u);
    EXPECT_EQ(rounds, 1u);
    std::vector<float> out(a.positions.size());
    quorvel_repair_copy_positions(h, out.data());
    EXPECT_EQ(out, a.positions);
    quorvel_repair_free(h);
}

// Null and failed handles must act alike in every getter called here: counts are 0 and output
// arguments keep the values they had. Only the error text tells them apart.
TEST(RepairTest, failed_and_null_handles_answer_nothing) {
    // The release hands the handle over to this test as a raw pointer, which the free call below
    // takes back.
    RepairHandle* failed = failed_repair("the faces to repair are missing").release();
    // The cast gives both list entries the same type; a bare nullptr beside a RepairHandle* would
    // not let the compiler deduce the list.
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
    // An exception must not cross the C boundary. It turns into a failed handle with a fixed text,
    // and the message of the exception, "boom", is not passed on.
    RepairHandle* h = contained_repair([]() -> std::unique_ptr<RepairHandle> {
        throw std::runtime_error("boom");
    });
    EXPECT_STREQ(quorvel_repair_error(h), "quorvel failed unexpectedly while repairing");
    quorvel_repair_free(h);
}

// A remesh result of fandisk as a host gets it back: positions, faces and
// creases.
struct Remeshed {
    std::vector<float> positions;
    // Two entries of pairs belong to one crease, whose weight is in weights at the crease's own
    // index: crease i has the vertices pairs[2 * i] and pairs[2 * i + 1].
    std::vector<std::uint32_t> sizes, corners, pairs;
    std::vector<float> weights;
};

// Copies everything out before it frees the result, so the returned struct does not depend on the
// handle.
Remeshed remesh_fandisk(const char* settings) {
    const TriMesh in = test::read_off(std::string(QUORVEL_TEST_DATA) + "/fandisk.off");
    std::vector<float> p;
    for (const Vec3& v : in.positions)
        for (int k = 0; k < 3; ++k) p.push_back(float(v[k]));
    std::vector<std::uint32_t> t;
    for (const Tri& tri : in.triangles) t.insert(t.end(), tri.begin(), tri.end());
    quorvel_result* r = quorvel_remesh(p.data(), in.positions.size(), t.data(), in.triangles.size(),
                                       nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                       nullptr, 0, nullptr, nullptr, 0, nullptr, settings, nullptr,
                                       nullptr);
    // ASSERT_EQ returns without a value and so cannot be used in a function that returns one. A
    // failure is recorded here and the function runs on.
    EXPECT_EQ(quorvel_result_ok(r), 1) << quorvel_result_error(r);
    Remeshed m;
    m.positions.resize(3 * quorvel_result_vertex_count(r));
    // The remesh call gives sizes as signed numbers while the reflection calls take unsigned ones,
    // so they pass through this buffer and are converted below.
    std::vector<std::int32_t> sizes(quorvel_result_face_count(r));
    m.corners.resize(quorvel_result_corner_count(r));
    m.pairs.resize(2 * quorvel_result_crease_count(r));
    m.weights.resize(quorvel_result_crease_count(r));
    quorvel_result_copy_positions(r, m.positions.data());
    quorvel_result_copy_faces(r, sizes.data(), m.corners.data());
    quorvel_result_copy_creases(r, m.pairs.data(), m.weights.data());
    m.sizes.assign(sizes.begin(), sizes.end());
    quorvel_result_free(r);
    return m;
}

// The exact outcome on a real model is not known in advance, so this test checks relations that
// must hold: the move limit, fewer faults with creases, and totals that agree between calls.
TEST(RepairTest, real_results_are_checked_and_repaired) {
    for (const char* method : {"method = instant-meshes\nquads = 1000", "method = triangles\nquads = 1000"}) {
        SCOPED_TRACE(method);
        Remeshed m = remesh_fandisk(method);
        const std::size_t nv = m.positions.size() / 3, nf = m.sizes.size();
        ReflectionHandle* c = quorvel_reflection_check(
            m.positions.data(), nv, m.sizes.data(), nf, m.corners.data(), m.corners.size(), -1, -1,
            -1, m.pairs.data(), m.weights.data(), m.weights.size());
        ASSERT_EQ(quorvel_reflection_ok(c), 1) << quorvel_reflection_error(c);
        const std::size_t n = quorvel_reflection_fault_count(c);
        std::vector<std::uint8_t> kinds(n);
        std::vector<std::uint32_t> where(n);
        quorvel_reflection_copy_faults(c, kinds.data(), nullptr, where.data(), nullptr, nullptr, nullptr);
        std::size_t poles = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (kinds[i] == 4) ++poles;
            // For this kind the entry in where is used as a face number, and the face named must
            // not be a quad.
            if (kinds[i] == 3) {
                EXPECT_NE(m.sizes[where[i]], 4u);
            }
        }
        // The check may know of more poles than it reports as faults, so this is a lower bound and
        // not an equality.
        EXPECT_GE(quorvel_reflection_pole_count(c), poles);
        quorvel_reflection_free(c);

        // Jitter every vertex by up to 0.4 of the mean edge, then repair.
        std::vector<std::vector<std::uint32_t>> faces;
        std::size_t at = 0;
        for (std::uint32_t s : m.sizes) {
            faces.emplace_back(m.corners.begin() + at, m.corners.begin() + at + s);
            at += s;
        }
        // Reads m.positions at the time of the call. The mean below is therefore taken before the
        // jitter, while the shortest edges and the final distances see the jittered points.
        const auto point = [&](std::uint32_t v) {
            return Vec3(m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]);
        };
        double mean = 0;
        // Walks the sides of each face, the last corner joining back to the first. A face has as
        // many sides as corners, so the corner count is the right divisor; an edge between two
        // faces enters twice.
        for (const auto& f : faces)
            for (std::size_t i = 0; i < f.size(); ++i) mean += (point(f[i]) - point(f[(i + 1) % f.size()])).norm();
        mean /= double(m.corners.size());
        // The fixed seed gives the same jitter in each run. The offset is drawn for each
        // coordinate by itself, and 0.8 * (0 to 1, less 0.5) spans -0.4 to 0.4 of the mean edge.
        SplitMix64 rng{5};
        for (float& x : m.positions) x += float(0.8 * mean * (next_f64(rng) - 0.5));
        // Shortest edge at each vertex after the jitter, the length its move limit is measured by.
        // A vertex in no face keeps infinity, and the distance check then always passes for it.
        std::vector<double> shortest(nv, std::numeric_limits<double>::infinity());
        for (const auto& f : faces)
            for (std::size_t i = 0; i < f.size(); ++i) {
                const std::uint32_t a = f[i], b = f[(i + 1) % f.size()];
                const double d = (point(a) - point(b)).norm();
                shortest[a] = std::min(shortest[a], d);
                shortest[b] = std::min(shortest[b], d);
            }
        RepairHandle* r = quorvel_reflection_repair(
            m.positions.data(), nv, m.sizes.data(), nf, m.corners.data(), m.corners.size(), -1, -1,
            -1, -1, -1, m.pairs.data(), m.weights.data(), m.weights.size(), nullptr, 0);
        ASSERT_EQ(quorvel_repair_ok(r), 1) << quorvel_repair_error(r);
        std::vector<float> out(m.positions.size());
        quorvel_repair_copy_positions(r, out.data());
        // The limit was passed as -1, and the moves are held to a tenth of the shortest edge at
        // the vertex. Since point still reads the repair's input, the difference is the distance
        // moved.
        for (std::size_t v = 0; v < nv; ++v) {
            const Vec3 q(out[3 * v], out[3 * v + 1], out[3 * v + 2]);
            // f32 output: allow its rounding on top of the limit.
            EXPECT_LE((q - point(std::uint32_t(v))).norm(), 0.1 * shortest[v] * (1 + 1e-9) + 1e-6);
        }
        // The three scores come from one handle: 0 before the repair, 1 after it, 2 with creases.
        // The worst and median buffers may be null.
        std::uint32_t before[6], after[6], creased[6];
        quorvel_repair_copy_score(r, 0, before, nullptr, nullptr);
        quorvel_repair_copy_score(r, 1, after, nullptr, nullptr);
        quorvel_repair_copy_score(r, 2, creased, nullptr, nullptr);
        std::uint32_t total_before = 0, total_creased = 0;
        for (int k = 0; k < 6; ++k) {
            total_before += before[k];
            total_creased += creased[k];
        }
        EXPECT_LT(total_creased, total_before);
        // Slot 1 is compared by itself, as a lower total alone could hide a rise in it.
        EXPECT_LE(after[1], before[1]);
        // What is left over must match the score after the repair, summed over its six slots.
        EXPECT_EQ(quorvel_repair_left_count(r), std::size_t(std::accumulate(after, after + 6, 0u)));
        quorvel_repair_free(r);
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel::capi
