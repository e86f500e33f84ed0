/*
 * Checks how a remesh output is wrapped in a result handle and read back through the C getters. An
 * output moves into a handle, counts size the buffers, and copy calls narrow its values to the C
 * types; faults on the way become failed handles that carry a text and no mesh. The UV layout is
 * the one part made later: the first request that needs it fills it in, and it is then shared by
 * later readers, also across threads.
 */
#include "result.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/mesh_fixtures.hpp"

namespace quorvel::capi {
namespace {
namespace QUORVEL_UNITY_ID {

// A quad and a triangle with every side list filled.
RemeshOutput sample_output() {
    // The values are picked to show conversions: 0.1 and 1e-10 have no exact float or double form,
    // so they show the rounding to f32. Two faces of different size, 4 + 3 = 7 corners, show that
    // the corner list has no padding.
    RemeshOutput out;
    out.mesh.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0),
                          Vec3(0.1, 2, 1e-10)};
    out.mesh.faces = {{0, 1, 2, 3}, {3, 2, 4}};
    out.hard_edges = {{0, 1}, {2, 3}};
    out.creases = {{.a = 1, .b = 2, .weight = 0.1}, {.a = 2, .b = 3, .weight = 1.0}};
    out.curve_edges = {{.a = 0, .b = 3, .curve = 4}, {.a = 2, .b = 4, .curve = 0}};
    // The second pole leaves barycentric and imposed unset, so the copies also show the defaults:
    // (1, 0, 0) and -1.
    out.poles = {{.triangle = 7, .barycentric = {0.5, 0.25, 0.25}, .point = Vec3(1, 2, 3),
                  .valence = 5, .imposed = 2},
                 {.triangle = 0, .point = Vec3(-1, 0, 0), .valence = 3}};
    // One group per face, in face order. A list of another length is refused, as a later test
    // shows.
    out.face_groups = {9, 4};
    return out;
}

// Reads each list of one good handle into a buffer of exactly the needed size, and checks both the
// order of the entries and their narrowed values.
TEST(ResultTest, successful_handle_copies_every_list_in_order) {
    const std::unique_ptr<ResultHandle> handle = successful_result(sample_output(), "pieces = 1\n");
    const ResultHandle* h = handle.get();
    EXPECT_EQ(quorvel_result_ok(h), 1);
    // The pointer itself is kept, to be compared again at the end. A host may hold on to the text
    // while it makes other calls on the same handle.
    const char* error = quorvel_result_error(h);
    EXPECT_STREQ(error, "");
    EXPECT_STREQ(quorvel_result_report(h), "pieces = 1\n");
    EXPECT_EQ(quorvel_result_vertex_count(h), 5u);
    EXPECT_EQ(quorvel_result_face_count(h), 2u);
    EXPECT_EQ(quorvel_result_corner_count(h), 7u);

    std::vector<float> positions(15);
    quorvel_result_copy_positions(h, positions.data());
    EXPECT_EQ(positions[12], 0.1f);  // narrowed to the nearest f32
    EXPECT_EQ(positions[14], 1e-10f);

    std::vector<std::int32_t> sizes(2);
    std::vector<std::uint32_t> indices(7);
    quorvel_result_copy_faces(h, sizes.data(), indices.data());
    EXPECT_EQ(sizes, (std::vector<std::int32_t>{4, 3}));
    EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 3, 2, 4}));

    std::vector<std::uint32_t> hard(4);
    quorvel_result_copy_hard_edges(h, hard.data());
    EXPECT_EQ(hard, (std::vector<std::uint32_t>{0, 1, 2, 3}));

    std::vector<std::uint32_t> crease_pairs(4);
    std::vector<float> crease_weights(2);
    quorvel_result_copy_creases(h, crease_pairs.data(), crease_weights.data());
    EXPECT_EQ(crease_pairs, (std::vector<std::uint32_t>{1, 2, 2, 3}));
    EXPECT_EQ(crease_weights, (std::vector<float>{0.1f, 1.0f}));

    std::vector<std::uint32_t> curve_pairs(4);
    std::vector<std::int32_t> curves(2);
    quorvel_result_copy_curve_edges(h, curve_pairs.data(), curves.data());
    EXPECT_EQ(curve_pairs, (std::vector<std::uint32_t>{0, 3, 2, 4}));
    EXPECT_EQ(curves, (std::vector<std::int32_t>{4, 0}));

    std::vector<std::int32_t> triangles(2), imposed(2);
    std::vector<float> barycentrics(6), points(6);
    std::vector<std::uint8_t> valences(2);
    quorvel_result_copy_poles(h, triangles.data(), barycentrics.data(), points.data(),
                              valences.data(), imposed.data());
    EXPECT_EQ(triangles, (std::vector<std::int32_t>{7, 0}));
    EXPECT_EQ(barycentrics, (std::vector<float>{0.5f, 0.25f, 0.25f, 1.0f, 0.0f, 0.0f}));
    EXPECT_EQ(points, (std::vector<float>{1, 2, 3, -1, 0, 0}));
    EXPECT_EQ(valences, (std::vector<std::uint8_t>{5, 3}));
    // The second pole was not imposed, which the C side sees as -1. That is why the number must be
    // signed.
    EXPECT_EQ(imposed, (std::vector<std::int32_t>{2, -1}));

    std::vector<std::uint32_t> groups(2);
    // The return value tells whether there are groups at all, which a host could not learn from an
    // untouched buffer.
    EXPECT_EQ(quorvel_result_copy_face_groups(h, groups.data()), 1);
    EXPECT_EQ(groups, (std::vector<std::uint32_t>{9, 4}));

    // Texts stay the same pointers whatever was read in between.
    EXPECT_EQ(quorvel_result_error(h), error);
}

// Puts the UVs in the form the C call writes: u and v in turn, each rounded to f32. The
// comparisons can then be exact.
std::vector<float> narrowed(const std::vector<Uv>& uvs) {
    std::vector<float> out;
    for (const auto& [u, v] : uvs) {
        out.push_back(static_cast<float>(u));
        out.push_back(static_cast<float>(v));
    }
    return out;
}

// Lays pairs out as the C call does, so that seam i is at 2 * i and 2 * i + 1.
std::vector<std::uint32_t> flat(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
    std::vector<std::uint32_t> out;
    for (const auto& [a, b] : pairs) {
        out.push_back(a);
        out.push_back(b);
    }
    return out;
}

// The UV accessors make the layout only when a request needs it, and give
// out the layout of the handle's faces narrowed to f32.
TEST(ResultTest, uv_accessors_make_the_layout_on_the_first_request_that_needs_it) {
    // The grid has 3 * 3 quads on 4 * 4 vertices, numbered 0 to 15, so the added point is vertex
    // 16. With the triangle there are 9 * 4 + 3 = 39 corners.
    RemeshOutput output;
    output.mesh = fixtures::quad_grid(3);
    output.mesh.positions.push_back(Vec3(0.5, -1, 0));
    output.mesh.faces.push_back({1, 0, 16});  // a triangle on the border
    // Must be computed before the output is moved into the handle, which leaves the local mesh
    // without its contents.
    const UvLayout expected = layout_uvs(output.mesh);
    const auto handle = successful_result(std::move(output), "");
    const ResultHandle* h = handle.get();
    const std::size_t corners = quorvel_result_corner_count(h);
    ASSERT_EQ(corners, 39u);

    // Asking without a buffer makes nothing.
    EXPECT_EQ(quorvel_result_copy_uv(h, 0, nullptr), 0);
    // Looks into the handle directly, since asking through a getter could itself make the layout.
    EXPECT_TRUE(h->uvs.grid_uvs.empty());

    // A set that does not exist writes nothing, but the layout is made.
    std::vector<float> uvs(2 * corners + 2, -1.0f);
    // The buffer has two floats more than the 78 that 39 corners need, all set to -1, so both a
    // stray write and an overrun would show.
    EXPECT_EQ(quorvel_result_copy_uv(h, 2, uvs.data()), 0);
    EXPECT_EQ(quorvel_result_copy_uv(h, -1, uvs.data()), 0);
    EXPECT_EQ(uvs, std::vector<float>(2 * corners + 2, -1.0f));
    EXPECT_EQ(h->uvs, expected);

    // Set 0 is the grid layout and set 1 the atlas. Both come from the layout made above, and the
    // same buffer is overwritten in turn.
    for (const int which : {0, 1}) {
        SCOPED_TRACE(which);
        EXPECT_EQ(quorvel_result_copy_uv(h, which, uvs.data()), 1);
        std::vector<float> want = narrowed(which == 0 ? expected.grid_uvs : expected.atlas_uvs);
        want.insert(want.end(), {-1.0f, -1.0f});  // nothing past the corners
        EXPECT_EQ(uvs, want);
    }
    EXPECT_EQ(quorvel_result_seam_count(h), expected.seams.size());
    // One extra entry of 7 stands behind the pairs and must survive the copy.
    std::vector<std::uint32_t> seams(2 * expected.seams.size() + 1, 7);
    quorvel_result_copy_seams(h, seams.data());
    std::vector<std::uint32_t> want = flat(expected.seams);
    want.push_back(7);
    EXPECT_EQ(seams, want);
}

// The two handles differ in the return value: null gives 0 as there is nothing to ask, while a
// failed handle gives 1, having copied all of its zero corners.
TEST(ResultTest, uv_accessors_on_null_and_failed_handles_write_nothing) {
    float uv[2] = {7, 7};
    std::uint32_t seam[2] = {7, 7};
    EXPECT_EQ(quorvel_result_seam_count(nullptr), 0u);
    EXPECT_EQ(quorvel_result_copy_uv(nullptr, 0, uv), 0);
    quorvel_result_copy_seams(nullptr, seam);

    // A failed handle has the layout of no faces: every corner (none) copied.
    const auto failed = failed_result("stopped on request");
    quorvel_result_copy_seams(failed.get(), nullptr);
    EXPECT_EQ(failed->uvs, UvLayout{});
    EXPECT_EQ(quorvel_result_seam_count(failed.get()), 0u);
    // Success with no corners writes nothing, so the 7s stay and add up to 14.
    EXPECT_EQ(quorvel_result_copy_uv(failed.get(), 1, uv), 1);
    quorvel_result_copy_seams(failed.get(), seam);
    EXPECT_EQ(uv[0] + uv[1], 14.0f);
    EXPECT_EQ(seam[0] + seam[1], 14u);
}

// Threads that ask a fresh handle at once all read the one layout.
TEST(ResultTest, concurrent_first_uv_requests_read_one_layout) {
    RemeshOutput output;
    output.mesh = fixtures::quad_grid(30);
    const UvLayout expected = layout_uvs(output.mesh);
    const auto handle = successful_result(std::move(output), "");
    const ResultHandle* h = handle.get();
    const std::size_t corners = quorvel_result_corner_count(h);
    // Each reader writes to a buffer and a count of its own, so the handle is the only thing the
    // threads share and change.
    std::vector<std::vector<float>> atlas(8, std::vector<float>(2 * corners));
    std::vector<std::size_t> seam_counts(8);
    {
        // A jthread joins when it is destroyed, so the closing brace of this block waits for all
        // the readers. The comparisons below must stay outside it.
        std::vector<std::jthread> readers;
        for (std::size_t t = 0; t < atlas.size(); ++t)
            readers.emplace_back([&, t] {
                // Even readers ask for UVs first and odd ones for the seam count, so both ways of
                // making the layout compete for the first request.
                if (t % 2 == 0) {
                    quorvel_result_copy_uv(h, 1, atlas[t].data());
                    seam_counts[t] = quorvel_result_seam_count(h);
                } else {
                    seam_counts[t] = quorvel_result_seam_count(h);
                    quorvel_result_copy_uv(h, 1, atlas[t].data());
                }
            });
    }
    for (std::size_t t = 0; t < atlas.size(); ++t) {
        EXPECT_EQ(atlas[t], narrowed(expected.atlas_uvs)) << "reader " << t;
        EXPECT_EQ(seam_counts[t], expected.seams.size()) << "reader " << t;
    }
}

// Tells two rules apart. Lists that only make sense together, such as face sizes and corners, are
// written both or not at all; outputs that stand alone are skipped one by one when null.
TEST(ResultTest, optional_outputs_are_skipped_alone_and_required_ones_guard_the_pair) {
    RemeshOutput without_groups = sample_output();
    without_groups.face_groups.clear();
    const auto handle = successful_result(std::move(without_groups), "");
    const ResultHandle* h = handle.get();
    // A value that no list of the sample holds, so any write to a buffer shows.
    constexpr std::uint32_t kUntouched = 0xDEADBEEF;

    std::vector<std::uint32_t> groups(2, kUntouched);
    EXPECT_EQ(quorvel_result_copy_face_groups(h, groups.data()), 0);
    EXPECT_EQ(quorvel_result_copy_face_groups(h, nullptr), 0);
    EXPECT_EQ(groups, std::vector<std::uint32_t>(2, kUntouched));

    // Both crease outputs are required: without the weights no pair is written.
    std::vector<std::uint32_t> pairs(4, kUntouched);
    quorvel_result_copy_creases(h, pairs.data(), nullptr);
    EXPECT_EQ(pairs, std::vector<std::uint32_t>(4, kUntouched));
    // Sizes without corners follow the same rule as the creases: the given buffer is left as it
    // was.
    std::vector<std::int32_t> sizes(2, -7);
    quorvel_result_copy_faces(h, sizes.data(), nullptr);
    EXPECT_EQ(sizes, std::vector<std::int32_t>(2, -7));

    // The pairs are optional here, so the curve numbers arrive without them.
    std::vector<std::int32_t> curves(2, -7);
    quorvel_result_copy_curve_edges(h, nullptr, curves.data());
    EXPECT_EQ(curves, (std::vector<std::int32_t>{4, 0}));

    std::vector<std::int32_t> imposed(2, -7);
    quorvel_result_copy_poles(h, nullptr, nullptr, nullptr, nullptr, imposed.data());
    EXPECT_EQ(imposed, (std::vector<std::int32_t>{2, -1}));
}

// An empty error text is how a good handle reads, so a failed one must never have it. A text that
// would look empty or be cut short in C is replaced by a fixed one.
TEST(ResultTest, failed_handle_always_reads_as_failed_and_holds_nothing) {
    struct Case {
        const char* what;
        // A string_view carries its length, so the case with a NUL inside can pass all 8
        // characters; a plain C string would end after "bad".
        std::string_view given;
        const char* error;
    };
    const Case cases[] = {
        {"plain text", "stopped on request", "stopped on request"},
        {"empty text", "", "quorvel failed unexpectedly: unknown cause"},
        {"text with a NUL", std::string_view("bad\0text", 8),
         "quorvel failed unexpectedly: unknown cause"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto handle = failed_result(c.given);
        const ResultHandle* h = handle.get();
        EXPECT_EQ(quorvel_result_ok(h), 0);
        EXPECT_STREQ(quorvel_result_error(h), c.error);
        EXPECT_STREQ(quorvel_result_report(h), "");
        // The counts are unsigned, so a sum of 0 stands for each of them being 0.
        EXPECT_EQ(quorvel_result_vertex_count(h) + quorvel_result_face_count(h) +
                      quorvel_result_corner_count(h) + quorvel_result_hard_edge_count(h) +
                      quorvel_result_crease_count(h) + quorvel_result_curve_edge_count(h) +
                      quorvel_result_pole_count(h),
                  0u);
        std::uint32_t group = 5;
        EXPECT_EQ(quorvel_result_copy_face_groups(h, &group), 0);
        EXPECT_EQ(group, 5u);
    }
}

// Numbers that leave as i32 are checked when the handle is made. The value used is 2^31 =
// 2147483648, one above the largest i32, which would otherwise turn negative and could be taken
// for a mark such as -1.
TEST(ResultTest, refuses_outputs_that_cannot_leave_whole) {
    const std::uint32_t past_i32 = std::uint32_t{std::numeric_limits<std::int32_t>::max()} + 1;
    struct Case {
        const char* what;
        // Breaks one thing in a good output. The second argument is the number past i32, which the
        // face group case has no use for.
        void (*spoil)(RemeshOutput&, std::uint32_t);
    };
    const Case cases[] = {
        {"groups for some faces only", [](RemeshOutput& o, std::uint32_t) { o.face_groups.pop_back(); }},
        {"curve number past i32", [](RemeshOutput& o, std::uint32_t n) { o.curve_edges[0].curve = n; }},
        {"pole triangle past i32", [](RemeshOutput& o, std::uint32_t n) { o.poles[0].triangle = n; }},
        {"imposed pole past i32", [](RemeshOutput& o, std::uint32_t n) { o.poles[1].imposed = n; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh sample for each case, as the last one was spoiled and then moved from.
        RemeshOutput output = sample_output();
        c.spoil(output, past_i32);
        EXPECT_THROW(successful_result(std::move(output), ""), InternalFault);
    }
}

// Whatever is thrown while a result is made ends as a failed handle. A message is kept behind a
// fixed opening, and an empty message or a thrown int reads as an unknown cause.
TEST(ResultTest, contained_faults_become_failed_handles) {
    struct Case {
        const char* what;
        void (*fault)();
        const char* error;
    };
    const Case cases[] = {
        {"internal fault", [] { internal_fault("a patch with a grid is a rectangle"); },
         "quorvel failed unexpectedly: a patch with a grid is a rectangle"},
        {"standard exception", [] { throw std::out_of_range("index 9 of 3"); },
         "quorvel failed unexpectedly: index 9 of 3"},
        {"no message", [] { throw std::runtime_error(""); },
         "quorvel failed unexpectedly: unknown cause"},
        {"not an exception", [] { throw 42; }, "quorvel failed unexpectedly: unknown cause"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each fault throws, so the return after it is not reached; it is there to give the
        // callback the shape of a real one.
        ResultHandle* h = contained_result([&]() -> std::unique_ptr<ResultHandle> {
            c.fault();
            return successful_result(sample_output(), "");
        });
        // Even after a fault the host gets a handle it can ask for the error, and which it must
        // free like any other.
        ASSERT_NE(h, nullptr);
        EXPECT_STREQ(quorvel_result_error(h), c.error);
        EXPECT_EQ(quorvel_result_face_count(h), 0u);
        quorvel_result_free(h);
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel::capi
