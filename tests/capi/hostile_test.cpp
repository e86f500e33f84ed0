// Inputs a new user might try that are hostile to a remesher, through the
// C interface with the default method: each ends with faces that keep the
// input, or with an error whose text says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "extract/surface_repair.hpp"
#include "mesh/poly_mesh.hpp"
#include "quorvel.h"
#include "spatial/bvh.hpp"
#include "support/c_remesh.hpp"
#include "support/off_reader.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using fixtures::lattice_soup;
using fixtures::stacked_triangles;

TriMesh one_triangle() { return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}}; }

using Outcome = test::COutcome;

Outcome remesh(const TriMesh& mesh, const char* settings) {
    return test::remesh_through_c(mesh, settings);
}

std::uint64_t report_count(const std::string& report, const std::string& key) {
    const std::size_t line = report.find("\n" + key + " = ");
    if (line == std::string::npos) return ~std::uint64_t{0};
    return std::stoull(report.substr(line + key.size() + 4));
}

// Every copy of a stacked triangle is a piece of its own, kept.
void every_copy_kept(const TriMesh& input, const Outcome& out) {
    EXPECT_EQ(report_count(out.report, "pieces"), input.triangles.size());
    EXPECT_EQ(report_count(out.report, "pieces_failed"), 0u);
}

// The largest distance, over the bounding-box diagonal of the input, from
// the corners, edge midpoints and centres of each mesh's triangles to the
// other mesh.
double largest_distance(const TriMesh& input, const PolyMesh& result) {
    const TriMesh output = triangulate_faces(result);
    Vec3 low = input.positions[0], high = input.positions[0];
    for (const Vec3& p : input.positions) {
        low = low.cwiseMin(p);
        high = high.cwiseMax(p);
    }
    double largest = 0.0;
    const auto from_to = [&](const TriMesh& from, const TriMesh& to) {
        const Bvh tree = build_bvh_for_mesh(to);
        for (const Tri& t : from.triangles) {
            const Vec3 a = from.positions[t[0]], b = from.positions[t[1]], c = from.positions[t[2]];
            for (const Vec3& q : {a, b, c, Vec3(0.5 * (a + b)), Vec3(0.5 * (b + c)),
                                  Vec3(0.5 * (c + a)), Vec3((a + b + c) / 3.0)})
                largest = std::max(largest, std::sqrt(nearest_point(tree, q).squared_distance));
        }
    };
    from_to(input, output);
    from_to(output, input);
    return largest / (high - low).norm();
}

struct Case {
    const char* what;
    std::function<TriMesh()> input;
    const char* settings;
    const char* error;        // the error text, or nullptr for a result
    std::uint64_t least_faces;
    std::function<void(const TriMesh& input, const Outcome& out)> check;
};

void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TriMesh input = c.input();
        const Outcome out = remesh(input, c.settings);
        if (c.error) {
            EXPECT_EQ(out.error, c.error);
            continue;
        }
        ASSERT_EQ(out.error, "");
        EXPECT_GE(out.mesh.faces.size(), c.least_faces);
        if (c.check) c.check(input, out);
    }
}

TEST(HostileTest, hostile_inputs_end_with_faces_or_a_reason) {
    run_cases({
        {"a connected zero-area mesh", [] { return lattice_soup(1, 1.0, true); }, "",
         "invalid mesh: mesh has no non-degenerate triangle", 0, nullptr},
        {"1000 separate zero-area triangles", [] { return lattice_soup(1000, 1.0, true); }, "",
         "invalid mesh: mesh has no non-degenerate triangle", 0, nullptr},
        {"one triangle at 1 quad", one_triangle, "quads = 1", nullptr, 1, nullptr},
        // The integer-grid map of one triangle has a stretched corner: only
        // that corner is refined finely, not the whole map.
        {"one triangle at 1000 quads", one_triangle, "quads = 1000", nullptr, 100,
         [](const TriMesh& input, const Outcome& out) {
             EXPECT_EQ(report_count(out.report, "pieces_failed"), 0u);
             EXPECT_LT(largest_distance(input, out.mesh), 0.02);
         }},
        // A target of no quads at all prepares the fewest work triangles.
        {"an edge length of 1e300", [] { return test::test_mesh("sphere966.off"); },
         "edge_length = 1e300", nullptr, 6,
         [](const TriMesh&, const Outcome& out) {
             EXPECT_EQ(surface_topology(out.mesh).border_edges, 0u);
         }},
        {"10^4 tiny pieces", [] { return lattice_soup(10000, 1e-3, false); }, "", nullptr, 30000,
         [](const TriMesh&, const Outcome& out) {
             EXPECT_EQ(report_count(out.report, "pieces"), 10000u);
             EXPECT_EQ(report_count(out.report, "pieces_failed"), 0u);
         }},
    });
}

TEST(HostileTest, slow_hostile_inputs_end_with_faces_or_a_reason) {
    run_cases({
        {"10^5 tiny pieces", [] { return lattice_soup(100000, 1e-3, false); }, "", nullptr,
         300000,
         [](const TriMesh&, const Outcome& out) {
             EXPECT_EQ(report_count(out.report, "pieces"), 100000u);
         }},
        {"10^6 copies of a triangle on its three vertices",
         [] { return stacked_triangles(1000000, false); }, "", nullptr, 1000000, every_copy_kept},
        {"10^6 copies of a triangle, each on its own vertices",
         [] { return stacked_triangles(1000000, true); }, "", nullptr, 1000000, every_copy_kept},
        {"a tetrahedron's crossing sliver",
         [] { return test::test_mesh("tetra_intersected_by_triangle.off"); },
         "quads = 1000", nullptr, 1,
         [](const TriMesh& input, const Outcome& out) {
             EXPECT_EQ(report_count(out.report, "pieces_failed"), 0u);
             EXPECT_LT(largest_distance(input, out.mesh), 0.02);
         }},
    });
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
