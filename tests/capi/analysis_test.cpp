#include "analysis_handle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "support/c_arrays.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel::capi {
namespace {
namespace QUORVEL_UNITY_ID {

struct Owned {
    quorvel_analysis* handle;
    ~Owned() { quorvel_analysis_free(handle); }
};

// The range and counts asked below: largest and smallest far apart, so an
// answer computed with the two swapped or dropped cannot pass.
constexpr double kLargest = 0.3;
constexpr double kSmallest = 0.04;
constexpr double kQuads = 900;

// Every question answers exactly what its core query answers on the same
// input, weights included: the accessors pass each number to its place and
// copy the answers out whole, narrowed only where the output is f32.
TEST(AnalysisFamilyTest, questions_answer_what_the_core_answers) {
    const test::CArrays c = test::CArrays::of(test::test_mesh("sphere966.off"));
    // Heavier painted density on one side of the sphere.
    std::vector<float> weights(c.nv());
    for (std::size_t v = 0; v < c.nv(); ++v) weights[v] = c.positions[3 * v] > 0 ? 1.0f : 0.0f;
    const Owned a{quorvel_analyse(c.positions.data(), c.nv(), c.triangles.data(), c.nt(), nullptr,
                                  "adaptivity = 0.7", weights.data())};
    ASSERT_EQ(quorvel_analysis_ok(a.handle), 1) << quorvel_analysis_error(a.handle);

    Settings settings = default_settings();
    settings.adaptivity = 0.7;
    const std::vector<double> wide(weights.begin(), weights.end());
    Guides guides;
    guides.weights = std::span<const double>(wide);
    auto core = analyse(c.widened(), &guides, settings);
    ASSERT_TRUE(core) << core.error().message();
    const Analysis& expected = *core;

    double quads = 0, share = 0;
    ASSERT_EQ(quorvel_analysis_count(a.handle, &quads, &share, kLargest, kSmallest), 1);
    EXPECT_EQ(quads, quads_for_range(expected, kLargest, kSmallest));
    EXPECT_EQ(share, share_below_size(expected, kLargest, kSmallest));

    double first = 0, second = 0;
    ASSERT_EQ(quorvel_analysis_thin(a.handle, &first, &second, kLargest, kSmallest), 1);
    const auto thin = thin_share(expected, kLargest, kSmallest);
    EXPECT_EQ(first, thin.first);
    EXPECT_EQ(second, thin.second);

    double smallest = 0;
    ASSERT_EQ(quorvel_analysis_smallest(a.handle, &smallest, kLargest), 1);
    EXPECT_EQ(smallest, smallest_for_largest(expected, kLargest));

    double proposed_largest = 0, proposed_smallest = 0;
    ASSERT_EQ(quorvel_analysis_proposal_for(a.handle, &proposed_largest, &proposed_smallest, kQuads),
              1);
    const auto proposal = propose_for_quads(expected, kQuads);
    ASSERT_TRUE(proposal);
    EXPECT_EQ(proposed_largest, proposal->first);
    EXPECT_EQ(proposed_smallest, proposal->second);

    std::vector<float> sizes(c.nv(), -1.0f);
    std::vector<std::uint8_t> marks(c.nv(), 7);
    ASSERT_EQ(quorvel_analysis_vertices(a.handle, sizes.data(), marks.data(), kLargest, kSmallest),
              1);
    const std::vector<VertexSize> per_vertex = vertex_sizes(expected, kLargest, kSmallest);
    ASSERT_EQ(per_vertex.size(), c.nv());
    for (std::size_t v = 0; v < c.nv(); ++v) {
        ASSERT_EQ(sizes[v], static_cast<float>(per_vertex[v].size)) << v;
        ASSERT_EQ(marks[v], per_vertex[v].below_smallest ? 1 : 0) << v;
    }

    std::vector<float> sizes_for(c.nv(), -1.0f);
    ASSERT_EQ(quorvel_analysis_vertices_for(a.handle, sizes_for.data(), kQuads), 1);
    const std::vector<double> for_quads = vertex_sizes_for_quads(expected, kQuads);
    for (std::size_t v = 0; v < c.nv(); ++v)
        ASSERT_EQ(sizes_for[v], static_cast<float>(for_quads[v])) << v;

    // The weights took part: without them the sizes differ somewhere.
    const Owned plain{quorvel_analyse(c.positions.data(), c.nv(), c.triangles.data(), c.nt(),
                                      nullptr, "adaptivity = 0.7", nullptr)};
    std::vector<float> plain_sizes(c.nv());
    ASSERT_EQ(quorvel_analysis_vertices_for(plain.handle, plain_sizes.data(), kQuads), 1);
    EXPECT_NE(plain_sizes, sizes_for);
}

// At the ends of the doubles a size range can make the quad count overflow:
// an answer that is not a finite number is refused like a bad argument,
// with nothing written; the smallest size for an extreme largest one is
// still answered, within [largest / 16, largest].
TEST(AnalysisFamilyTest, extreme_sizes_answer_finite_numbers_or_nothing) {
    const test::CArrays c = test::CArrays::of(fixtures::cube());
    const Owned a{quorvel_analyse(c.positions.data(), c.nv(), c.triangles.data(), c.nt(), nullptr,
                                  nullptr, nullptr)};
    ASSERT_EQ(quorvel_analysis_ok(a.handle), 1) << quorvel_analysis_error(a.handle);
    const double least = std::numeric_limits<double>::denorm_min();
    const double most = std::numeric_limits<double>::max();

    const struct {
        double largest, smallest;
        int answered;
    } ranges[] = {
        {least, least, 0},  // area / least² is infinite
        {1e-200, 1e-200, 0},
        {1e-150, 1e-150, 1},
        {most, most, 1},  // area / most² is 0 quads: a count
    };
    for (const auto& r : ranges) {
        SCOPED_TRACE(testing::Message() << r.largest << " " << r.smallest);
        double quads = -7, share = -7;
        ASSERT_EQ(quorvel_analysis_count(a.handle, &quads, &share, r.largest, r.smallest),
                  r.answered);
        if (r.answered == 1) {
            EXPECT_TRUE(std::isfinite(quads));
            EXPECT_GE(share, 0.0);
        } else {
            EXPECT_EQ(quads, -7);
            EXPECT_EQ(share, -7);
        }
    }

    for (const double largest : {least, 1e-310, 1e300, most}) {
        SCOPED_TRACE(largest);
        double out = -7;
        ASSERT_EQ(quorvel_analysis_smallest(a.handle, &out, largest), 1);
        EXPECT_GE(out, largest / 16);
        EXPECT_LE(out, largest);
    }
}

// A broken record makes the core query fault (a location names a piece
// that does not exist): the question answers 0 and leaves its outputs as
// they were, and the handle stays usable.
TEST(AnalysisFamilyTest, a_fault_inside_a_question_writes_nothing) {
    AnalysisHandle handle;
    handle.analysis.emplace();
    handle.analysis->locations.push_back({.found = 1, .piece = 3});
    handle.vertex_count = 1;
    float size = -7.0f;
    std::uint8_t mark = 7;
    EXPECT_EQ(quorvel_analysis_vertices(&handle, &size, &mark, 1.0, 0.5), 0);
    EXPECT_EQ(quorvel_analysis_vertices_for(&handle, &size, 100.0), 0);
    EXPECT_EQ(size, -7.0f);
    EXPECT_EQ(mark, 7);
    EXPECT_EQ(quorvel_analysis_ok(&handle), 1);
}

TEST(AnalysisFamilyTest, failed_handles_always_explain_themselves) {
    struct Case {
        const char* what;
        std::string_view given;
        const char* error;
    };
    const Case cases[] = {
        {"plain text", "the mesh arrays are missing", "the mesh arrays are missing"},
        {"empty text", "", "quorvel failed unexpectedly while analysing"},
        {"text with a NUL", std::string_view("bad\0text", 8),
         "quorvel failed unexpectedly while analysing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto handle = failed_analysis(c.given);
        EXPECT_EQ(quorvel_analysis_ok(handle.get()), 0);
        EXPECT_STREQ(quorvel_analysis_error(handle.get()), c.error);
    }

    const auto faults = {+[] { internal_fault("a patch with a grid is a rectangle"); },
                         +[] { throw std::runtime_error("index 9 of 3"); }, +[] { throw 42; }};
    for (void (*fault)() : faults) {
        AnalysisHandle* h = contained_analysis([&]() -> std::unique_ptr<AnalysisHandle> {
            fault();
            return std::make_unique<AnalysisHandle>();
        });
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(quorvel_analysis_ok(h), 0);
        EXPECT_STREQ(quorvel_analysis_error(h), "quorvel failed unexpectedly while analysing");
        double out = 7;
        EXPECT_EQ(quorvel_analysis_smallest(h, &out, 1.0), 0);
        EXPECT_EQ(out, 7);
        quorvel_analysis_free(h);
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel::capi
