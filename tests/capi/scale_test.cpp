// Units and stray vertices through the C interface: a model scaled by any
// factor the floats hold gives the result of scale 1, scaled, with every
// method; a closed model with one or a few vertices thrown far off is
// meshed or refused at once with a reason, and a far-off separate piece is
// meshed.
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

// Vertices 0, 100 and 500 of sphere966 thrown about `far` off along x, -y
// and z: three needles.
TriMesh three_spikes(double far) {
    TriMesh mesh = test::test_mesh("sphere966.off");
    mesh.positions[0].x() = far;
    mesh.positions[100].y() = -far;
    mesh.positions[500].z() = far;
    return mesh;
}

// sphere966 with a copy of itself at a tenth of its size `far` off.
TriMesh with_far_copy(double far) {
    TriMesh mesh = test::test_mesh("sphere966.off");
    const auto first = static_cast<std::uint32_t>(mesh.positions.size());
    const std::size_t n_triangles = mesh.triangles.size();
    for (std::uint32_t v = 0; v < first; ++v)
        mesh.positions.push_back(0.1 * mesh.positions[v] + Vec3(far, 0, 0));
    for (std::size_t t = 0; t < n_triangles; ++t) {
        const Tri tri = mesh.triangles[t];
        mesh.triangles.push_back({first + tri[0], first + tri[1], first + tri[2]});
    }
    return mesh;
}

struct StrayCase {
    const char* name;
    TriMesh mesh;
    int quads;
    const char* words;  // the start of the refusal's text after "invalid mesh: "
    const char* reason;  // what the refusal says further on
};

// Needles of vertices thrown far off: the quad methods refuse them at once,
// the spike at 300 quads as too long for one row of the asked quads along
// its box, from 1000 to 60000 (where one row would fit, and where the quad
// methods ran for minutes) as a needle thinner than half an edge that a
// quarter of the asked quads cannot go round along its length; either way
// with what to look for.
TEST(ScaleTest, near_spikes_are_refused_at_once_by_the_quad_methods) {
    const char* row = "a closed piece reaches ";
    const char* row_reason = "too few for one row along it (a vertex far off?)";
    const char* needle = "a closed piece has a needle thinner than half an edge of the asked size ";
    const char* needle_reason =
        "more than its own area holds and more than a quarter of the ";
    const char* needle_end =
        " the piece's area holds (a vertex far off?): move or remove the stray vertex, or ask "
        "for a smaller size";
    TriMesh mixed = three_spikes(1e3);
    mixed.positions[500].z() = 1e6;
    const StrayCase cases[] = {{"spike 1e3", spiked(1e3), 300, row, row_reason},
                               {"spike 1e3", spiked(1e3), 1000, needle, needle_reason},
                               {"spike 1e3", spiked(1e3), 2000, needle, needle_reason},
                               {"spike 1e3", spiked(1e3), 15000, needle, needle_reason},
                               {"spike 1e3", spiked(1e3), 60000, needle, needle_reason},
                               {"spike 1e6", spiked(1e6), 300, row, row_reason},
                               {"spike 1e6", spiked(1e6), 2000, row, row_reason},
                               {"spikes 1e3 and 1e6", mixed, 300, row, row_reason},
                               {"three spikes 1e3", three_spikes(1e3), 1000, needle, needle_reason},
                               {"three spikes 1e3", three_spikes(1e3), 2000, needle, needle_reason}};
    for (const char* method : {"quad-layout", "integer-grid", "instant-meshes"})
        for (const StrayCase& c : cases) {
            SCOPED_TRACE(method);
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(c.quads);
            const std::string settings =
                std::string("method = ") + method + "\nquads = " + std::to_string(c.quads);
            const Outcome out = remesh(c.mesh, settings.c_str());
            EXPECT_EQ(out.error.rfind(std::string("invalid mesh: ") + c.words, 0), 0u)
                << out.error;
            EXPECT_NE(out.error.find(c.reason), std::string::npos) << out.error;
            if (c.words == needle) {
                EXPECT_NE(out.error.find(needle_end), std::string::npos) << out.error;
            }
        }
}

// The triangles method keeps the needles as part of the surface.
TEST(ScaleTest, slow_near_spikes_are_meshed_by_the_triangles_method) {
    for (const double far : {1e3, 1e6}) spike_meshed_or_refused(kQuick[0], far);
    const std::pair<const char*, TriMesh> inputs[] = {{"spike 1e3", spiked(1e3)},
                                                      {"three spikes 1e3", three_spikes(1e3)}};
    for (const auto& [name, mesh] : inputs)
        for (const int quads : {1000, 2000}) {
            SCOPED_TRACE(name);
            SCOPED_TRACE(quads);
            const std::string settings = "method = triangles\nquads = " + std::to_string(quads);
            const Outcome out = remesh(mesh, settings.c_str());
            ASSERT_EQ(out.error, "");
            // Near the asked count (three needles at 2000: about 1700).
            EXPECT_GT(out.faces, std::size_t(quads / 2));
            EXPECT_EQ(out.euler, 2);
        }
}

// A far-off separate piece is no needle: each piece is meshed on its own,
// by every method, the small one with its fewest quads.
TEST(ScaleTest, slow_far_separate_piece_is_meshed) {
    TriMesh mesh = test::test_mesh("sphere966.off");
    const auto first = static_cast<std::uint32_t>(mesh.positions.size());
    for (const Vec3& p : {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)})
        mesh.positions.push_back(p + Vec3(1e6, 0, 0));
    for (const Tri& t : {Tri{0, 2, 1}, Tri{0, 1, 3}, Tri{0, 3, 2}, Tri{1, 2, 3}})
        mesh.triangles.push_back({first + t[0], first + t[1], first + t[2]});
    for (const auto* methods : {&kQuick, &kLayout})
        for (const Method& method : *methods) {
            SCOPED_TRACE(method.name);
            const Outcome out = remesh(mesh, method.settings);
            ASSERT_EQ(out.error, "");
            EXPECT_EQ(out.euler, 4);  // two spheres
        }
    // A small copy of the sphere 1e3 off, at the counts where a needle that
    // long is refused: both pieces come back closed.
    const TriMesh copy = with_far_copy(1e3);
    for (const char* method : {"quad-layout", "integer-grid", "instant-meshes", "triangles"})
        for (const int quads : {1000, 2000}) {
            SCOPED_TRACE(method);
            SCOPED_TRACE(quads);
            const std::string settings =
                std::string("method = ") + method + "\nquads = " + std::to_string(quads);
            const Outcome out = remesh(copy, settings.c_str());
            ASSERT_EQ(out.error, "");
            EXPECT_GT(out.faces, std::size_t(quads / 2));
            EXPECT_EQ(out.euler, 4);
        }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
