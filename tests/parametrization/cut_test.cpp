/*
 * Checks cut_surface on an empty mesh, flat grids, a cube and closed surfaces with handles. Most
 * tests build a mesh, its topology and a field, cut, and hand the result to expect_sound_cut for
 * the rules that hold on any mesh; they then test what is special to their case. per_vertex turns
 * the half-edge flags into counts per vertex, which serve both those rules and the tests on the
 * shape of the cut. One index h runs through all the arrays: it is a corner of triangle h / 3 and
 * also the half-edge that starts there.
 */
#include "parametrization/cut.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "crossfield/frames.hpp"
#include "support/map_fixtures.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using fixtures::flat_field;

// Appends a second copy of the mesh, 10 further along x. Its triangles are shifted by the old
// vertex count, so no vertex is shared and the second half of the triangle list is the second
// piece.
TriMesh two_copies(const TriMesh& a) {
    TriMesh m = a;
    const auto base = static_cast<std::uint32_t>(a.positions.size());
    for (const Vec3& p : a.positions) m.positions.push_back(p + Vec3(10, 0, 0));
    for (const Tri& t : a.triangles) m.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
    return m;
}

struct VertexCut {
    std::vector<std::uint32_t> cut_edges;    // per vertex
    std::vector<std::uint32_t> map_vertices; // per vertex: distinct map vertices of its corners
    std::vector<std::uint8_t> border;
    // Cut edges of the whole mesh, each pair of half-edges counted once.
    std::uint64_t edges = 0;
    std::uint64_t vertices_on_cut = 0;
};

// Tallies the cut from the flags alone, without using the transitions or rotations, so the map
// vertex numbering can be compared with an independent count.
VertexCut per_vertex(const TriMesh& mesh, const Topology& topology, const CutGraph& graph) {
    const std::size_t nv = mesh.positions.size();
    VertexCut r;
    r.cut_edges.assign(nv, 0);
    r.border.assign(nv, 0);
    std::vector<std::set<std::uint32_t>> classes(nv);
    for (std::uint32_t h = 0; h < 3 * mesh.triangles.size(); ++h) {
        const std::uint32_t a = half_edge_origin(mesh, h);
        classes[a].insert(graph.map_vertex[h]);
        if (topology.opposite[h] == kNone) {
            r.border[a] = r.border[half_edge_target(mesh, h)] = 1;
        } else if (graph.cut[h]) {
            // Counts at the origin only: the opposite half-edge starts at the other end and adds
            // that end's count. This relies on both halves being flagged.
            ++r.cut_edges[a];
            if (topology.opposite[h] > h) ++r.edges;
        }
    }
    for (std::size_t v = 0; v < nv; ++v) {
        r.map_vertices.push_back(static_cast<std::uint32_t>(classes[v].size()));
        if (r.cut_edges[v] > 0) ++r.vertices_on_cut;
    }
    return r;
}

// What every cut must satisfy: both halves of a cut edge set, borders never
// cut, transitions only on the cut, numbering by smallest corner without
// gaps, and the map vertex count per vertex from its cut edges.
void expect_sound_cut(const TriMesh& mesh, const Topology& topology, const CutGraph& graph) {
    // The sizes are asserted because the loops below index by them; a failed assertion leaves this
    // helper only, and the calling test goes on.
    const std::size_t nh = 3 * mesh.triangles.size();
    ASSERT_EQ(graph.cut.size(), nh);
    ASSERT_EQ(graph.map_vertex.size(), nh);
    ASSERT_EQ(graph.transition.size(), nh);
    ASSERT_EQ(graph.rotation.size(), mesh.triangles.size());
    for (std::uint32_t h = 0; h < nh; ++h) {
        const std::uint32_t o = topology.opposite[h];
        if (o == kNone) {
            EXPECT_EQ(graph.cut[h], 0) << h;
            EXPECT_EQ(graph.transition[h], 0) << h;
            continue;
        }
        EXPECT_EQ(graph.cut[h], graph.cut[o]) << h;
        EXPECT_LE(graph.transition[h], 3);
        if (!graph.cut[h]) {
            EXPECT_EQ(graph.transition[h], 0) << h;
        }
        // Uncut edges join the corners at both ends.
        if (!graph.cut[h]) {
            // The opposite half-edge runs the other way, so the corner of the far triangle at the
            // origin of h is next_corner(o), and the one at its target is o.
            EXPECT_EQ(graph.map_vertex[h], graph.map_vertex[next_corner(o)]);
            EXPECT_EQ(graph.map_vertex[next_corner(h)], graph.map_vertex[o]);
        }
    }
    // Numbers must first appear in rising order: 0, 1, 0, 2 passes, while 0, 2 fails because 2
    // comes up when only 1 may be new.
    std::uint32_t next_number = 0;
    for (std::uint32_t c = 0; c < nh; ++c) {
        if (graph.map_vertex[c] == next_number) ++next_number;
        EXPECT_LT(graph.map_vertex[c], next_number) << "corner " << c;
    }
    EXPECT_EQ(graph.map_vertex_count, next_number);

    const VertexCut vc = per_vertex(mesh, topology, graph);
    for (std::size_t v = 0; v < mesh.positions.size(); ++v) {
        // Going round an interior vertex, n cut edges leave n sectors, and 0 or 1 leave a single
        // one. The fan of a border vertex is open already, so n cuts give n + 1: two cuts make 2
        // map vertices inside but 3 on the border.
        const std::uint32_t n = vc.cut_edges[v];
        const std::uint32_t expected = vc.border[v] ? n + 1 : std::max(n, 1u);
        EXPECT_EQ(vc.map_vertices[v], expected) << "vertex " << v << " with " << n << " cut edges";
    }
}

TEST(CutTest, no_triangles_give_an_empty_cut) {
    const TriMesh mesh;
    const CutGraph graph = cut_surface(mesh, build_topology(mesh), flat_field(mesh));
    EXPECT_TRUE(graph.cut.empty());
    EXPECT_TRUE(graph.map_vertex.empty());
    EXPECT_TRUE(graph.rotation.empty());
    EXPECT_EQ(graph.map_vertex_count, 0u);
}

TEST(CutTest, separate_pieces_get_one_tree_each_rooted_at_the_lowest_triangle) {
    const TriMesh mesh = two_copies(fixtures::plane(3));
    const Topology topology = build_topology(mesh);
    // An uncrossed seam needs matching - rotation here + rotation there = 0, so a matching of -1
    // makes the next triangle's rotation one larger.
    CrossField field = flat_field(mesh);
    // Every crossing adds one turn, so a triangle's rotation is its depth in its tree.
    for (std::uint32_t h = 0; h < field.matching.size(); ++h)
        if (topology.opposite[h] != kNone) field.matching[h] = -1;
    const CutGraph graph = cut_surface(mesh, topology, field);
    expect_sound_cut(mesh, topology, graph);

    const std::uint32_t second_root = static_cast<std::uint32_t>(mesh.triangles.size() / 2);
    // Only a root may read 0; were rotations reduced mod 4, a triangle at depth 4 would pass for
    // one.
    std::vector<std::uint32_t> roots;
    for (std::uint32_t t = 0; t < graph.rotation.size(); ++t)
        if (graph.rotation[t] == 0) roots.push_back(t);
    EXPECT_EQ(roots, (std::vector<std::uint32_t>{0, second_root}));
    // Deep trees leave rotations unreduced; only transitions are taken mod 4.
    EXPECT_GT(*std::max_element(graph.rotation.begin(), graph.rotation.end()), 3);
    // Both disks open fully: no cut, one map vertex per vertex.
    EXPECT_EQ(std::count(graph.cut.begin(), graph.cut.end(), 1), 0);
    EXPECT_EQ(graph.map_vertex_count, mesh.positions.size());
}

TEST(CutTest, cut_cycles_of_closed_surfaces_keep_the_handles) {
    struct Case {
        std::string name;
        TriMesh mesh;
        std::uint64_t genus;
    };
    const Case cases[] = {
        {"cube", fixtures::cube(), 0},
        {"torus", test::test_mesh("torus_quad.off"), 1},
        {"double torus", test::test_mesh("double-torus-example.off"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Topology topology = build_topology(c.mesh);
        const CutGraph graph = cut_surface(c.mesh, topology, flat_field(c.mesh));
        expect_sound_cut(c.mesh, topology, graph);
        const VertexCut vc = per_vertex(c.mesh, topology, graph);
        // Without singular vertices nothing dangles: the cut is a connected
        // graph of cycle rank 2g, or nothing at all on a sphere.
        for (std::size_t v = 0; v < c.mesh.positions.size(); ++v) EXPECT_NE(vc.cut_edges[v], 1u);
        if (c.genus == 0) {
            EXPECT_EQ(vc.edges, 0u);
        } else {
            // Cycle rank of a connected graph is edges - vertices + 1, so 2 on a torus and 4 on a
            // double torus. An empty cut would give 1 here, hence the separate branch for the
            // sphere.
            EXPECT_EQ(vc.edges - vc.vertices_on_cut + 1, 2 * c.genus);
        }
    }
}

TEST(CutTest, singular_vertices_keep_their_paths_to_the_border) {
    const TriMesh mesh = fixtures::plane(6);
    const Topology topology = build_topology(mesh);
    const std::uint32_t centre = fixtures::grid_vertex(6, 3, 3);
    const std::uint32_t off_centre = fixtures::grid_vertex(6, 2, 4);
    struct Case {
        const char* what;
        std::vector<std::uint32_t> singular;
    };
    const Case cases[] = {{"none", {}}, {"one", {centre}}, {"two", {centre, off_centre}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CutGraph graph = cut_surface(mesh, topology, flat_field(mesh, c.singular));
        expect_sound_cut(mesh, topology, graph);
        const VertexCut vc = per_vertex(mesh, topology, graph);
        for (std::size_t v = 0; v < mesh.positions.size(); ++v) {
            const bool singular = std::find(c.singular.begin(), c.singular.end(), v) != c.singular.end();
            // Only singular and border vertices may end a cut path.
            if (!singular && !vc.border[v]) {
                // A path ending at a plain interior vertex would split nothing there, since one
                // cut edge still leaves one map vertex.
                EXPECT_NE(vc.cut_edges[v], 1u) << v;
            }
            if (singular) {
                // At least one, not exactly one, as a path may run on through a singular vertex.
                EXPECT_GE(vc.cut_edges[v], 1u) << v;
            }
        }
        if (c.singular.empty()) {
            EXPECT_EQ(vc.edges, 0u);
        }
    }
}

TEST(CutTest, transitions_of_a_real_field_undo_each_other_across_the_cut) {
    const TriMesh mesh = test::test_mesh("torus_quad.off");
    auto frames = build_work_frames(mesh);
    ASSERT_TRUE(frames);
    const CrossField field =
        build_cross_field(mesh, *frames, std::vector<double>(mesh.triangles.size(), 0.3));
    const CutGraph graph = cut_surface(mesh, frames->topology, field);
    expect_sound_cut(mesh, frames->topology, graph);
    std::uint64_t cut_half_edges = 0;
    for (std::uint32_t h = 0; h < graph.cut.size(); ++h) {
        if (!graph.cut[h]) continue;
        ++cut_half_edges;
        const std::uint32_t o = frames->topology.opposite[h];
        // Crossing and coming back must cancel, as with 1 and 3, or 0 and 0.
        EXPECT_EQ((graph.transition[h] + graph.transition[o]) % 4, 0) << h;
        // The mask brings negative sums into 0 to 3: matching 0 with rotations 2 here and 1 there
        // gives -1, which becomes 3.
        EXPECT_EQ(graph.transition[h],
                  (field.matching[h] - graph.rotation[h / 3] + graph.rotation[o / 3]) & 3);
    }
    // Keeps the loop above from passing without having looked at a single cut edge.
    EXPECT_GT(cut_half_edges, 0u);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
