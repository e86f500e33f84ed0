#include "methods/triangles_rims.hpp"

#include <algorithm>
#include <set>
#include <span>

#include <gtest/gtest.h>

#include "extract/surface_repair.hpp"
#include "mesh/edge_sets.hpp"
#include "mesh/poly_mesh.hpp"
#include "preprocess/dynamic_mesh.hpp"
#include "relax/smoothing.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

constexpr std::uint32_t kSide = 7;  // vertices along each side of the grid

std::uint32_t grid_vertex(std::uint32_t i, std::uint32_t j) { return j * kSide + i; }

// A flat 6 x 6 grid of unit squares with a 2 x 2 hole in the middle.
TriMesh holed_grid() {
    TriMesh mesh;
    for (std::uint32_t j = 0; j < kSide; ++j)
        for (std::uint32_t i = 0; i < kSide; ++i) mesh.positions.emplace_back(i, j, 0.0);
    for (std::uint32_t j = 0; j + 1 < kSide; ++j)
        for (std::uint32_t i = 0; i + 1 < kSide; ++i) {
            if (i >= 2 && i < 4 && j >= 2 && j < 4) continue;
            const std::uint32_t a = grid_vertex(i, j), b = grid_vertex(i + 1, j),
                                c = grid_vertex(i + 1, j + 1), d = grid_vertex(i, j + 1);
            mesh.triangles.push_back({a, b, c});
            mesh.triangles.push_back({a, c, d});
        }
    return mesh;
}

// Every directed side once (consistent orientation) and no side in more
// than two triangles.
bool manifold_and_oriented(const TriMesh& mesh) {
    std::set<std::pair<std::uint32_t, std::uint32_t>> directed;
    for (const Tri& t : mesh.triangles)
        for (int k = 0; k < 3; ++k)
            if (!directed.insert({t[k], t[(k + 1) % 3]}).second) return false;
    return true;
}

std::size_t turned_count(const TriMesh& mesh, const Bvh& input) {
    PolyMesh poly;
    poly.positions = mesh.positions;
    for (const Tri& t : mesh.triangles) poly.faces.push_back({t[0], t[1], t[2]});
    return folded_faces(poly, input).size();
}

// Every border corner of a mended holed grid on the hole's rim or the
// grid's outer rim.
void expect_corners_on_rims(const TriMesh& mesh) {
    for (const auto& [a, b] : single_sides(mesh))
        for (const std::uint32_t v : {a, b}) {
            const Vec3& p = mesh.positions[v];
            const bool outer = p.x() == 0.0 || p.y() == 0.0 || p.x() == 6.0 || p.y() == 6.0;
            const bool hole = (p.x() >= 2.0 && p.x() <= 4.0 && (p.y() == 2.0 || p.y() == 4.0)) ||
                              (p.y() >= 2.0 && p.y() <= 4.0 && (p.x() == 2.0 || p.x() == 4.0));
            EXPECT_TRUE(outer || hole) << v << " at " << p.transpose();
        }
}

// The hard chain across the grid's row y = 5.
std::vector<VertexPair> chain_edges() {
    std::vector<VertexPair> chain;
    for (std::uint32_t i = 0; i + 1 < kSide; ++i)
        chain.emplace_back(grid_vertex(i, 5), grid_vertex(i + 1, 5));
    return chain;
}

// The mesh's borders and then `chain`, as the hard edges of its work surface.
std::vector<VertexPair> borders_and(const TriMesh& mesh, std::span<const VertexPair> chain) {
    std::vector<VertexPair> hard = single_sides(mesh);
    hard.insert(hard.end(), chain.begin(), chain.end());
    return hard;
}

// A rim corner pushed along its rim past its neighbour turns the triangle
// behind it: the corner slides back along the input's rim. A free corner
// dragged over its neighbours turns several: it is moved back on the
// input. Either way the hole stays, with its corners on the input's rim,
// and the hard chain across the grid where it ran.
TEST(TrianglesRimsTest, turned_triangles_at_a_rim_are_mended_keeping_the_loop) {
    struct Case {
        const char* what;
        std::uint32_t vertex;
        Vec3 to;
    };
    const Case cases[] = {
        {"a rim corner past its neighbour", grid_vertex(3, 2), Vec3(4.2, 2.0, 0.0)},
        {"a free corner over its neighbours", grid_vertex(1, 1), Vec3(2.4, 0.5, 0.0)},
    };
    const TriMesh input = holed_grid();
    const Bvh tree = build_bvh_for_mesh(input);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TriMesh faulty = input;
        faulty.positions[c.vertex] = c.to;
        ASSERT_GT(turned_count(faulty, tree), 0u);
        const std::vector<VertexPair> chain = chain_edges();
        WorkSurface work = build_work_surface_without_curvature(faulty, borders_and(faulty, chain));
        const RimMendCounts counts = mend_turned_rims(work, input, chain, tree);
        EXPECT_GT(counts.n_found, 0u);
        EXPECT_EQ(counts.n_left, 0u);
        EXPECT_EQ(turned_count(work.mesh, tree), 0u);
        EXPECT_EQ(surface_topology(work.mesh).border_loops, 2u);
        EXPECT_TRUE(manifold_and_oriented(work.mesh));
        // The hole's corners stay on its rim, the outer ones on theirs.
        expect_corners_on_rims(work.mesh);
    }
}

double least_angle_deg(const TriMesh& mesh) {
    double least = 180.0;
    for (const Tri& t : mesh.triangles)
        least = std::min(least, smallest_angle_of_points(mesh.positions[t[0]], mesh.positions[t[1]],
                                                         mesh.positions[t[2]]) *
                                    180.0 / 3.141592653589793);
    return least;
}

// A corner pushed along its rim or its hard chain towards its neighbour
// leaves a sliver between them (a corner of about 6 degrees) and a cap
// beside it; nothing is turned. The corner slides back along the input's
// rim or hard edges, or merges into its neighbour on the straight rim:
// every corner comes out above 20 degrees, nothing turned, the loops kept,
// the hole's corners on its rim and the chain's seven corners on its line.
// A rim mended beside a chain leaves the chain as it was.
TEST(TrianglesRimsTest, thin_triangles_at_a_rim_or_chain_are_lifted_along_it) {
    struct Case {
        const char* what;
        std::uint32_t vertex;
        Vec3 to;
        bool with_chain;
    };
    const Case cases[] = {
        {"a rim corner", grid_vertex(3, 2), Vec3(2.1, 2.0, 0.0), false},
        {"a rim corner beside a chain", grid_vertex(3, 2), Vec3(2.1, 2.0, 0.0), true},
        {"a chain corner", grid_vertex(3, 5), Vec3(2.1, 5.0, 0.0), true},
    };
    const TriMesh input = holed_grid();
    const Bvh tree = build_bvh_for_mesh(input);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TriMesh thin = input;
        thin.positions[c.vertex] = c.to;
        ASSERT_LT(least_angle_deg(thin), 6.0);
        ASSERT_EQ(turned_count(thin, tree), 0u);
        const std::vector<VertexPair> chain =
            c.with_chain ? chain_edges() : std::vector<VertexPair>{};
        const std::vector<VertexPair> hard = borders_and(thin, chain);
        WorkSurface work = build_work_surface_without_curvature(thin, hard);
        const RimMendCounts counts = mend_thin_rim_triangles(work, input, chain, tree);
        EXPECT_GT(counts.n_found, 0u);
        EXPECT_EQ(counts.n_left, 0u);
        EXPECT_GT(least_angle_deg(work.mesh), 20.0);
        EXPECT_EQ(turned_count(work.mesh, tree), 0u);
        EXPECT_EQ(surface_topology(work.mesh).border_loops, 2u);
        EXPECT_TRUE(manifold_and_oriented(work.mesh));
        expect_corners_on_rims(work.mesh);
        // Counted by position: a merge renumbers the corners.
        std::multiset<double> on_chain;
        for (const Vec3& p : work.mesh.positions)
            if (p.y() == 5.0) on_chain.insert(p.x());
        EXPECT_EQ(on_chain.size(), 7u);
        if (c.vertex != grid_vertex(3, 5)) {
            EXPECT_EQ(on_chain, (std::multiset<double>{0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0}));
        }
        // Only a merge along the rim takes a hard side away, with its triangle.
        EXPECT_EQ(work.hard_edges.size(),
                  hard.size() - (thin.triangles.size() - work.mesh.triangles.size()));
    }
}

// Nothing turned or thin, nothing changed: the surface comes back as it was.
TEST(TrianglesRimsTest, a_surface_without_turned_or_thin_triangles_is_left_alone) {
    const TriMesh input = holed_grid();
    const Bvh tree = build_bvh_for_mesh(input);
    WorkSurface work = build_work_surface_without_curvature(input, single_sides(input));
    const RimMendCounts counts = mend_turned_rims(work, input, {}, tree);
    EXPECT_EQ(counts.n_found, 0u);
    EXPECT_EQ(counts.flips + counts.moves + counts.merges, 0u);
    // Its corners are 45 and 90 degrees: no thin triangle at a rim either.
    const RimMendCounts thin = mend_thin_rim_triangles(work, input, {}, tree);
    EXPECT_EQ(thin.n_found, 0u);
    EXPECT_EQ(thin.flips + thin.moves + thin.merges, 0u);
    EXPECT_EQ(work.mesh.positions, input.positions);
    EXPECT_EQ(work.mesh.triangles, input.triangles);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
