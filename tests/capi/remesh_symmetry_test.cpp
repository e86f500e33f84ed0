// Mirror-symmetric runs through the C interface, as a host sees them: the
// result read back in floats must be its own mirror image exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "extract/surface_repair.hpp"
#include "quorvel.h"
#include "support/c_arrays.hpp"
#include "support/mirror_checks.hpp"
#include "support/off_reader.hpp"

namespace quorvel::capi {
namespace {
namespace QUORVEL_UNITY_ID {

struct ResultHandle {
    quorvel_result* result = nullptr;
    ~ResultHandle() { quorvel_result_free(result); }
};

quorvel_result* remesh_arrays(const test::CArrays& arrays, const std::string& settings) {
    return quorvel_remesh(arrays.positions.data(), arrays.nv(), arrays.triangles.data(),
                          arrays.nt(), nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                          nullptr, 0, nullptr, nullptr, 0, nullptr, settings.c_str(), nullptr,
                          nullptr);
}

// The result as the host copies it out, widened back to doubles (exactly).
PolyMesh copied_mesh(const quorvel_result* result) {
    std::vector<float> positions(3 * quorvel_result_vertex_count(result));
    quorvel_result_copy_positions(result, positions.data());
    std::vector<std::int32_t> sizes(quorvel_result_face_count(result));
    std::vector<std::uint32_t> corners(quorvel_result_corner_count(result));
    quorvel_result_copy_faces(result, sizes.data(), corners.data());
    PolyMesh mesh;
    for (std::size_t v = 0; v < positions.size(); v += 3)
        mesh.positions.push_back(Vec3(positions[v], positions[v + 1], positions[v + 2]));
    std::size_t next = 0;
    for (const std::int32_t size : sizes) {
        mesh.faces.emplace_back(corners.begin() + next, corners.begin() + next + size);
        next += static_cast<std::size_t>(size);
    }
    return mesh;
}

// The value of the report line "key = value", or -1 when there is none.
long long report_number(const std::string& report, const std::string& key) {
    const std::string head = key + " = ";
    const std::size_t at = report.find(head);
    if (at == std::string::npos || (at > 0 && report[at - 1] != '\n')) return -1;
    return std::stoll(report.substr(at + head.size()));
}

TEST(RemeshSymmetryTest, a_symmetric_model_comes_back_exactly_symmetric_and_as_closed) {
    struct Case {
        const char* mesh;
        const char* method;
        const char* axis;
        int quads;
    };
    // The bunny made symmetric (its x >= 0 half and the image), a CAD part
    // symmetric across y with hard edges and bores whose axes lie in the
    // plane, and an open cylinder.
    const Case cases[] = {
        // Its small second part (round an ear) is only 0.1 wide: at a coarse
        // size its half has no inner vertex and would lie flat in the plane.
        {"bunny_mirrored.off", "triangles", "x", 1000},
        {"bunny_mirrored.off", "triangles", "x", 2000},
        {"bunny_mirrored.off", "instant-meshes", "x", 1000},
        // Coarse faces span the half of a bore flat between two border
        // loops, or touch a second loop with a corner.
        {"couplingdown.off", "triangles", "y", 600},
        {"couplingdown.off", "triangles", "y", 1000},
        {"couplingdown.off", "triangles", "y", 2000},
        {"couplingdown.off", "instant-meshes", "y", 600},
        {"cylinder.off", "triangles", "y", 600},
        {"cylinder.off", "instant-meshes", "y", 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mesh) + " " + c.method);
        const TriMesh input = test::test_mesh(c.mesh);
        const test::CArrays arrays = test::CArrays::of(input);
        const int axis = c.axis[0] - 'x';
        ResultHandle run;
        run.result = remesh_arrays(arrays, std::string("method = ") + c.method +
                                               "\nquads = " + std::to_string(c.quads) +
                                               "\nsymmetry = " + c.axis);
        ASSERT_TRUE(quorvel_result_ok(run.result)) << quorvel_result_error(run.result);
        const PolyMesh mesh = copied_mesh(run.result);
        ASSERT_GT(mesh.faces.size(), 0u);
        EXPECT_EQ(test::vertices_without_image(mesh.positions, axis), 0u);
        EXPECT_EQ(test::faces_across_plane(mesh, axis), 0u);
        const SurfaceTopology before = surface_topology(input), after = surface_topology(mesh);
        EXPECT_EQ(after.parts, before.parts);
        EXPECT_EQ(after.euler, before.euler);
        EXPECT_EQ(after.border_loops, before.border_loops);
        EXPECT_EQ(after.border_edges == 0, before.border_edges == 0);
        EXPECT_EQ(after.non_manifold_edges, 0u);
        EXPECT_EQ(after.misoriented_edges, 0u);
        const std::string report = quorvel_result_report(run.result);
        const long long off = report_number(report, "off_the_plane");
        EXPECT_GE(off, 0) << report;
        EXPECT_LE(off, static_cast<long long>(mesh.positions.size()));
    }
}

TEST(RemeshSymmetryTest, an_asymmetric_model_is_refused_with_the_distance_it_is_off) {
    const test::CArrays arrays = test::CArrays::of(test::test_mesh("bunny00_quads500.off"));
    ResultHandle run;
    run.result = remesh_arrays(arrays, "method = triangles\nsymmetry = x");
    ASSERT_FALSE(quorvel_result_ok(run.result));
    const std::string error = quorvel_result_error(run.result);
    const std::string head =
        "invalid parameters: symmetry across x: the model is not the same on both sides of the "
        "plane through its origin (a point is ";
    const std::string tail = " % of its size away from the mirror image, 2.00 % allowed)";
    ASSERT_GT(error.size(), head.size() + tail.size()) << error;
    EXPECT_EQ(error.substr(0, head.size()), head);
    EXPECT_EQ(error.substr(error.size() - tail.size()), tail);
    EXPECT_EQ(quorvel_result_vertex_count(run.result), 0u);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel::capi
