// Units and stray vertices through the C interface: a model scaled by any
// factor the floats hold gives the result of scale 1, scaled, with every
// method; a closed model with one vertex thrown far off is meshed or
// refused with a reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/c_remesh.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

struct Method {
    const char* name;
    const char* settings;
};

// The two methods that take well under a second on sphere966, and the two
// that take seconds.
constexpr Method kQuick[] = {{"triangles", "method = triangles\nquads = 1000"},
                             {"instant-meshes", "method = instant-meshes\nquads = 300"}};
constexpr Method kLayout[] = {{"quad-layout", "quads = 300"},
                              {"integer-grid", "method = integer-grid\nquads = 300"}};

struct Outcome {
    std::string error;  // empty on success
    std::size_t faces = 0;
    long euler = 0;  // vertices - edges + faces of the result
};

Outcome remesh(const TriMesh& mesh, const char* settings) {
    const test::COutcome c = test::remesh_through_c(mesh, settings);
    std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (const std::vector<std::uint32_t>& face : c.mesh.faces)
        for (std::size_t k = 0; k < face.size(); ++k) {
            const std::uint32_t a = face[k], b = face[(k + 1) % face.size()];
            edges.insert({std::min(a, b), std::max(a, b)});
        }
    return {.error = c.error,
            .faces = c.mesh.faces.size(),
            .euler = long(c.mesh.positions.size()) - long(edges.size()) + long(c.mesh.faces.size())};
}

TriMesh scaled(TriMesh mesh, double s) {
    for (Vec3& p : mesh.positions) p *= s;
    return mesh;
}

// Scales by powers of two leave the floats' digits as they are, so the
// results must match scale 1's exactly; the others round every coordinate
// anew, which moves a count by a few per cent at most.
void results_match_scale_one(const Method& method) {
    SCOPED_TRACE(method.name);
    const TriMesh sphere = test::test_mesh("sphere966.off");
    const Outcome one = remesh(sphere, method.settings);
    ASSERT_EQ(one.error, "");
    ASSERT_GT(one.faces, 0u);
    for (const int e : {-66, -40, 40, 66}) {
        SCOPED_TRACE(e);
        const Outcome out = remesh(scaled(sphere, std::ldexp(1.0, e)), method.settings);
        ASSERT_EQ(out.error, "");
        EXPECT_EQ(out.faces, one.faces);
        EXPECT_EQ(out.euler, one.euler);
    }
    for (const double s : {1e-20, 1e-12, 1e12, 1e20}) {
        SCOPED_TRACE(s);
        const Outcome out = remesh(scaled(sphere, s), method.settings);
        ASSERT_EQ(out.error, "");
        EXPECT_NEAR(double(out.faces), double(one.faces), 0.1 * double(one.faces));
        EXPECT_EQ(out.euler, one.euler);
    }
}

TEST(ScaleTest, results_scale_with_the_model) {
    for (const Method& method : kQuick) results_match_scale_one(method);
}

TEST(ScaleTest, slow_layout_results_scale_with_the_model) {
    for (const Method& method : kLayout) results_match_scale_one(method);
}

// sphere966 (radius 10) with its vertex 0 moved to x = far.
TriMesh spiked(double far) {
    TriMesh mesh = test::test_mesh("sphere966.off");
    mesh.positions[0].x() = far;
    return mesh;
}

// Either faces of the sphere's topology or an error that says why.
void spike_meshed_or_refused(const Method& method, double far) {
    SCOPED_TRACE(method.name);
    SCOPED_TRACE(far);
    const Outcome out = remesh(spiked(far), method.settings);
    if (!out.error.empty()) {
        EXPECT_EQ(out.error.rfind("invalid ", 0), 0u) << out.error;
        return;
    }
    EXPECT_GT(out.faces, 0u);
    EXPECT_EQ(out.euler, 2);
}

// A spike far beyond what the tolerances resolve beside the sphere is
// refused at once, by every method, with the ratio named.
TEST(ScaleTest, far_spike_is_refused) {
    for (const auto* methods : {&kQuick, &kLayout})
        for (const Method& method : *methods) {
            SCOPED_TRACE(method.name);
            const Outcome out = remesh(spiked(1e30), method.settings);
            EXPECT_EQ(out.error.rfind("invalid mesh: the bounding-box diagonal is ", 0), 0u)
                << out.error;
            EXPECT_NE(out.error.find("(a vertex far off?)"), std::string::npos);
        }
}

// The spikes each method now answers within seconds with the sphere's
// topology. Still out: the quad-layout method at 1e3 and 1e6 and the
// integer-grid method at 1e6 (their work mesh grows to its triangle limit
// along the spike), instant-meshes at 1e3 (two pieces come back) and at
// 1e6 (its graded subdivision makes tens of millions of triangles).
TEST(ScaleTest, slow_near_spikes_are_meshed_or_refused) {
    const std::pair<Method, double> cases[] = {
        {kQuick[0], 1e3}, {kQuick[0], 1e6}, {kLayout[1], 1e3}};
    for (const auto& [method, far] : cases) spike_meshed_or_refused(method, far);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
