#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// What every work mesh promises about its input: triangles copy input
// triangles in order, as they are or turned round (corners 1 and 2 swapped)
// as often as the work mesh counts, and every corner sits at the input
// position of its origin, which lies within welding distance of the input
// corner.
void expect_traces_back(const TriMesh& input, const WorkMesh& work) {
    ASSERT_EQ(work.vertex_origin.size(), work.mesh.positions.size());
    ASSERT_EQ(work.triangle_origin.size(), work.mesh.triangles.size());
    ASSERT_TRUE(std::is_sorted(work.triangle_origin.begin(), work.triangle_origin.end()));
    EXPECT_EQ(std::adjacent_find(work.triangle_origin.begin(), work.triangle_origin.end()),
              work.triangle_origin.end());
    for (std::size_t v = 0; v < work.mesh.positions.size(); ++v)
        EXPECT_EQ(work.mesh.positions[v], input.positions.at(work.vertex_origin[v]));
    std::uint64_t turned = 0;
    for (std::size_t t = 0; t < work.mesh.triangles.size(); ++t) {
        const Tri& in = input.triangles.at(work.triangle_origin[t]);
        const auto off_by = [&](const Tri& corners) {
            double most = 0.0;
            for (int k = 0; k < 3; ++k)
                most = std::max(most, (work.mesh.positions.at(work.mesh.triangles[t][k]) -
                                       input.positions[corners[k]]).norm());
            return most;
        };
        if (off_by(in) <= 1e-6) continue;
        EXPECT_LE(off_by(Tri{in[0], in[2], in[1]}), 1e-6);
        ++turned;
    }
    EXPECT_EQ(turned, work.flipped_triangles);
}

std::size_t count_borders(const TriMesh& mesh) {
    const Topology topo = build_topology(mesh);
    return std::count(topo.opposite.begin(), topo.opposite.end(), kNone);
}

// Apex 0 shared by two open cones, one above and one below: the apex is a
// vertex where two separate fans touch.
TriMesh touching_cones() {
    TriMesh m;
    m.positions = {{0, 0, 0}};
    for (const double z : {1.0, -1.0})
        for (int i = 0; i < 4; ++i)
            m.positions.emplace_back(std::cos(i * M_PI / 2), std::sin(i * M_PI / 2), z);
    for (std::uint32_t c = 0; c < 2; ++c)
        for (std::uint32_t i = 0; i < 4; ++i)
            m.triangles.push_back({0, 1 + 4 * c + i, 1 + 4 * c + (i + 1) % 4});
    return m;
}

// Triangles on the edge a = (0, 0, 0), b = (1, 0, 0), each running the edge
// forward (a to b) or backward, with its third vertex in the given direction.
struct Wing {
    bool forward;
    Vec3 towards;
};
TriMesh triangles_on_one_edge(const std::vector<Wing>& wings) {
    TriMesh m{{{0, 0, 0}, {1, 0, 0}}, {}};
    for (const Wing& w : wings) {
        const auto third = static_cast<std::uint32_t>(m.positions.size());
        m.positions.push_back(Vec3(0.5, 0, 0) + w.towards);
        m.triangles.push_back(w.forward ? Tri{0, 1, third} : Tri{1, 0, third});
    }
    return m;
}

TEST(TriMeshCleanTest, meshes_needing_no_change_give_absent) {
    TriMesh double_tetra = fixtures::tetrahedron();  // two closed parts sharing vertex 0
    for (const Vec3& p : {Vec3(-1, 0, 0), Vec3(0, -1, 0), Vec3(0, 0, -1)}) double_tetra.positions.push_back(p);
    double_tetra.triangles.insert(double_tetra.triangles.end(),
                                  {{0, 4, 5}, {0, 6, 4}, {4, 6, 5}, {0, 5, 6}});
    struct Case {
        const char* what;
        TriMesh mesh;
    };
    const Case cases[] = {
        {"closed cube", fixtures::cube()},
        {"closed, two cones touching at a vertex", double_tetra},
        {"open cube", fixtures::open_cube()},
        {"zero-area triangles with distinct corners", test::test_mesh("degtri_sliding.off")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(validate_mesh(c.mesh));
        EXPECT_FALSE(build_work_mesh(c.mesh).has_value());
    }
}

TEST(TriMeshCleanTest, unused_vertices_disappear) {
    TriMesh closed = fixtures::tetrahedron();
    closed.positions.insert(closed.positions.begin(), Vec3(5, 5, 5));
    for (Tri& t : closed.triangles)
        for (auto& v : t) ++v;
    TriMesh open = fixtures::open_cube();
    open.positions.emplace_back(0.5, 0.5, 0.5);
    for (const TriMesh* mesh : {&closed, &open}) {
        const auto work = build_work_mesh(*mesh);
        ASSERT_TRUE(work);
        expect_traces_back(*mesh, *work);
        EXPECT_EQ(work->mesh.positions.size(), mesh->positions.size() - 1);
        for (std::size_t t = 0; t < work->mesh.triangles.size(); ++t)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(work->vertex_origin[work->mesh.triangles[t][k]], mesh->triangles[t][k]);
        EXPECT_EQ(work->welded_vertices, 0u);
        EXPECT_EQ(work->edges_taken_apart, 0u);
    }
}

TEST(TriMeshCleanTest, unwelded_borders_are_welded_back) {
    struct Case {
        const char* what;
        TriMesh mesh;
    };
    TriMesh huge = fixtures::cube();  // squared coordinates overflow
    for (Vec3& p : huge.positions) p *= 1e200;
    const Case cases[] = {
        {"cube", fixtures::cube()},
        {"open cube", fixtures::open_cube()},
        {"cube of side 1e200", huge},
        {"three pieces with holes", test::test_mesh("blobby_3cc.off")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TriMesh soup = fixtures::triangle_soup(c.mesh);
        const auto work = build_work_mesh(soup);
        ASSERT_TRUE(work);
        expect_traces_back(soup, *work);
        EXPECT_EQ(work->mesh.positions.size(), c.mesh.positions.size());
        EXPECT_EQ(work->mesh.triangles.size(), c.mesh.triangles.size());
        EXPECT_EQ(work->welded_vertices, soup.positions.size() - c.mesh.positions.size());
        EXPECT_EQ(work->edges_taken_apart, 0u);
        EXPECT_EQ(count_borders(work->mesh), count_borders(c.mesh));
        EXPECT_EQ(build_topology(work->mesh).duplicate_half_edges, 0u);
    }
}

TEST(TriMeshCleanTest, two_triangles_with_a_duplicated_side_share_it) {
    const TriMesh m{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, -1, 0}},
                    {{0, 1, 2}, {3, 4, 5}}};
    const auto work = build_work_mesh(m);
    ASSERT_TRUE(work);
    expect_traces_back(m, *work);
    EXPECT_EQ(work->welded_vertices, 2u);
    EXPECT_EQ(work->mesh.positions.size(), 4u);
    EXPECT_EQ(work->vertex_origin, (std::vector<std::uint32_t>{0, 1, 2, 5}));
    EXPECT_EQ(count_borders(work->mesh), 4u);
}

// Two border vertices 0.4 tol apart near the centre of a fixed unit box weld
// only when they round to the same cell.
TEST(TriMeshCleanTest, border_vertices_weld_only_within_one_cell) {
    const double tol = 1e-9 * Vec3(1, 1, 1).norm();
    const double k = std::round(0.5 / tol);
    struct Case {
        double first;  // offsets of the two vertices from cell centre k, in tol
        double second;
        bool welded;
    };
    const Case cases[] = {
        {-0.2, 0.2, true},
        {0.05, 0.45, true},
        {0.3, 0.7, false},  // a cell boundary at k + 0.5 lies between them
        {-0.7, -0.3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        const TriMesh m{{{(k + c.first) * tol, 0.5, 0.5}, {0, 0, 0}, {0, 1, 0},
                         {(k + c.second) * tol, 0.5, 0.5}, {1, 1, 1}, {1, 0, 1}},
                        {{0, 1, 2}, {3, 4, 5}}};
        const auto work = build_work_mesh(m);
        EXPECT_EQ(work.has_value(), c.welded);
        if (work) {
            EXPECT_EQ(work->welded_vertices, 1u);
            // The two triangles touch only at the welded vertex, so its two
            // fans become two vertices again, both with the same origin.
            EXPECT_EQ(work->mesh.positions.size(), 6u);
            EXPECT_EQ(std::count(work->vertex_origin.begin(), work->vertex_origin.end(), 0u), 2);
        }
    }
}

TEST(TriMeshCleanTest, collapsed_triangles_are_dropped) {
    // Triangle 1 repeats a corner; triangle 2 has two corners at one place,
    // both on the border, so welding collapses it.
    const TriMesh m{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 1, 0}, {2, 2, 0}},
                    {{0, 1, 2}, {0, 0, 1}, {3, 4, 5}, {1, 3, 2}}};
    const auto work = build_work_mesh(m);
    ASSERT_TRUE(work);
    expect_traces_back(m, *work);
    EXPECT_EQ(work->triangle_origin, (std::vector<std::uint32_t>{0, 3}));
    EXPECT_EQ(work->welded_vertices, 1u);
    EXPECT_EQ(work->mesh.positions.size(), 4u);
}

// Three fins with their own copies of one edge UV; vertices 0 (at U) and 1
// (at V) come first, so they represent the weld groups.
TEST(TriMeshCleanTest, weld_that_overloads_a_new_edge_is_undone) {
    const Vec3 u(0, 0, 0), v(1, 0, 0);
    TriMesh m{{u, v, u, v, u, v, u, v, {0.5, 1, 0}, {0.5, -1, 0}, {0.5, 0, 1},
               {-1, 0, 0}, {-1, 1, 0}, {2, 0, 0}, {2, 1, 0}},
              {{2, 3, 8}, {5, 4, 9}, {6, 7, 10}}};
    struct Case {
        const char* what;
        std::vector<Tri> extra;
        std::uint64_t welded;
        std::uint64_t edges_taken_apart;
    };
    const Case cases[] = {
        // 0 and 1 sit in separate triangles: the welded edge 0-1 is new.
        {"new edge", {{0, 11, 12}, {1, 13, 14}}, 0, 0},
        // Triangle 0-1-12 joins them already: the weld stands.
        {"edge known before", {{0, 1, 12}}, 6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TriMesh mesh = m;
        mesh.triangles.insert(mesh.triangles.end(), c.extra.begin(), c.extra.end());
        const auto work = build_work_mesh(mesh);
        const std::uint64_t welded = work ? work->welded_vertices : 0;
        const std::uint64_t apart = work ? work->edges_taken_apart : 0;
        EXPECT_EQ(welded, c.welded);
        EXPECT_EQ(apart, c.edges_taken_apart);
        if (work) expect_traces_back(mesh, *work);
    }
}

TEST(TriMeshCleanTest, crowded_edges_keep_only_sensible_pairs) {
    const Vec3 up(0, 1, 0), down(0, -1, 0), top(0, 0, 1), bottom(0, 0, -1);
    struct Case {
        const char* what;
        std::vector<Wing> wings;
        std::size_t vertices;
        std::size_t pieces;
    };
    const Case cases[] = {
        // The flat continuation pairs; the fin gets its own copies of a and b.
        {"flat sheet and a fin", {{true, up}, {false, down}, {true, top}}, 7, 2},
        {"fin running backwards", {{true, up}, {false, down}, {false, top}}, 7, 2},
        // Each sheet pairs with itself; they no longer share a and b.
        {"two crossing sheets", {{true, up}, {false, down}, {true, top}, {false, bottom}}, 8, 2},
        // Two triangles running the same way never pair: all fall apart.
        {"no opposite pair", {{true, up}, {true, down}, {true, top}}, 9, 3},
        // Opposite runs at a right angle are no continuation of each other.
        {"right-angle folds", {{true, up}, {false, top}, {true, down}}, 9, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TriMesh m = triangles_on_one_edge(c.wings);
        const auto work = build_work_mesh(m);
        ASSERT_TRUE(work);
        expect_traces_back(m, *work);
        EXPECT_EQ(work->edges_taken_apart, 1u);
        EXPECT_EQ(work->welded_vertices, 0u);
        EXPECT_EQ(work->mesh.positions.size(), c.vertices);
        EXPECT_EQ(split_into_pieces(work->mesh).size(), c.pieces);
        EXPECT_EQ(build_topology(work->mesh).duplicate_half_edges, 0u);
    }
}

TEST(TriMeshCleanTest, flat_pair_survives_when_other_edges_join_the_fin) {
    // The fin 0-1-4 also shares edge 0-4 with triangle 0-4-5, which reaches
    // the flat sheet through edge 0-5: the fin is taken apart at edge 0-1
    // only, so b = 1 is copied and a = 0 stays one vertex.
    const TriMesh m{{{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, {0.5, 0, 1}, {-1, 0, 0}},
                    {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {0, 4, 5}, {3, 0, 5}}};
    const auto work = build_work_mesh(m);
    ASSERT_TRUE(work);
    expect_traces_back(m, *work);
    EXPECT_EQ(work->edges_taken_apart, 1u);
    EXPECT_EQ(work->mesh.positions.size(), 7u);
    EXPECT_EQ(std::count(work->vertex_origin.begin(), work->vertex_origin.end(), 0u), 1);
    EXPECT_EQ(std::count(work->vertex_origin.begin(), work->vertex_origin.end(), 1u), 2);
}

// Edge a = 0 -> b = 1 with the flat pair T0 = 0-1-2, T1 = 1-0-3 and further
// sides of a-b that other triangles join to them. Pairing T0 with T1 is
// refused in every case, so the edge is taken apart for both.
TEST(TriMeshCleanTest, pairing_that_would_crowd_a_vertex_is_refused) {
    const std::vector<Vec3> p{{0, 0, 0},    {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0},
                              {0.5, 0, 1}, {0.5, 0, -1}};
    struct Case {
        const char* what;
        std::vector<Tri> triangles;
        std::size_t vertices;
        std::size_t pieces;
    };
    const Case cases[] = {
        // T0 and 0-1-4 are joined through 0-2-4 and 1-4-2: pairing T0 with
        // T1 would put three sides of a-b at the same two vertices.
        {"three at one pair of vertices",
         {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {0, 2, 4}, {1, 4, 2}}, 7, 2},
        // 0-1-4 and 0-1-5 are joined through 0-4-5 and 1-5-4: two sides of
        // a-b running the same way at the same vertices stay whatever else pairs.
        {"two running the same way",
         {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {0, 1, 5}, {0, 4, 5}, {1, 5, 4}}, 10, 3},
        // 0-1-4 is joined to T0 at a (through 0-2-4) and to T1 at b (through
        // 1-3-4): each group is sound alone, but pairing T0 with T1 would
        // gather all three sides at the same two vertices.
        {"a third side joined to both", {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {0, 2, 4}, {1, 3, 4}}, 7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TriMesh m{p, c.triangles};
        const auto work = build_work_mesh(m);
        ASSERT_TRUE(work);
        expect_traces_back(m, *work);
        EXPECT_EQ(work->edges_taken_apart, 1u);
        EXPECT_EQ(work->mesh.positions.size(), c.vertices);
        EXPECT_EQ(split_into_pieces(work->mesh).size(), c.pieces);
    }
}

// Copies of the triangle a-b-c = (0,0,0), (1,0,0), (0,1,0), each other copy
// (when `with_continuation`) replaced by b-a-d with d = (0.5,-1,0), the flat
// continuation across a-b. On three (four) shared vertices, or each copy on
// vertices of its own, which welding brings together.
TriMesh stacked_copies(std::uint32_t copies, bool own_vertices, bool with_continuation) {
    const Vec3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0), d(0.5, -1, 0);
    TriMesh m;
    if (!own_vertices) m.positions = {a, b, c, d};
    for (std::uint32_t k = 0; k < copies; ++k) {
        const bool continuation = with_continuation && k % 2 == 1;
        if (own_vertices) {
            const auto base = static_cast<std::uint32_t>(m.positions.size());
            for (const Vec3& p : continuation ? std::vector<Vec3>{b, a, d} : std::vector<Vec3>{a, b, c})
                m.positions.push_back(p);
            m.triangles.push_back({base, base + 1, base + 2});
        } else {
            m.triangles.push_back(continuation ? Tri{1, 0, 3} : Tri{0, 1, 2});
        }
    }
    return m;
}

// Edges carrying thousands of copies: the pairing takes the copies in order,
// each copy of a-b-c with the next unpaired continuation, and copies running
// the same way stay apart. Quadratic pairing would take minutes here.
TEST(TriMeshCleanTest, stacked_copies_pair_in_order) {
    constexpr std::uint32_t kCopies = 20000;
    struct Case {
        const char* what;
        bool own_vertices;
        bool with_continuation;
        std::size_t vertices;
        std::size_t pieces;
        std::uint64_t welded;
        std::uint64_t apart;
    };
    const Case cases[] = {
        {"one triangle on shared vertices", false, false, 3 * kCopies, kCopies, 0, 3},
        {"one triangle on own vertices", true, false, 3 * kCopies, kCopies, 3 * (kCopies - 1), 3},
        {"flat pairs on shared vertices", false, true, 2 * kCopies, kCopies / 2, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TriMesh m = stacked_copies(kCopies, c.own_vertices, c.with_continuation);
        const auto work = build_work_mesh(m);
        ASSERT_TRUE(work);
        EXPECT_EQ(work->mesh.triangles.size(), kCopies);
        EXPECT_EQ(work->mesh.positions.size(), c.vertices);
        EXPECT_EQ(work->welded_vertices, c.welded);
        EXPECT_EQ(work->edges_taken_apart, c.apart);
        EXPECT_EQ(split_into_pieces(work->mesh).size(), c.pieces);
        EXPECT_EQ(build_topology(work->mesh).duplicate_half_edges, 0u);
        if (!c.with_continuation) continue;
        // Copy 2k and its continuation 2k + 1 share the edge a-b and no more.
        for (std::uint32_t k = 0; k < kCopies; k += 2) {
            const Tri& t = work->mesh.triangles[k];
            const Tri& u = work->mesh.triangles[k + 1];
            ASSERT_EQ(t[0], u[1]);
            ASSERT_EQ(t[1], u[0]);
            ASSERT_NE(t[2], u[2]);
        }
    }
}

TEST(TriMeshCleanTest, slow_a_million_stacked_copies) {
    constexpr std::uint32_t kCopies = 1000000;
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "own vertices" : "shared vertices");
        const auto work = build_work_mesh(stacked_copies(kCopies, own, false));
        ASSERT_TRUE(work);
        EXPECT_EQ(work->mesh.positions.size(), 3u * kCopies);
        EXPECT_EQ(work->edges_taken_apart, 3u);
    }
    const auto pairs = build_work_mesh(stacked_copies(kCopies, false, true));
    ASSERT_TRUE(pairs);
    EXPECT_EQ(pairs->mesh.positions.size(), 2u * kCopies);
}

TEST(TriMeshCleanTest, touching_fans_split_into_separate_vertices) {
    // With an unused vertex as well, the split keeps the vertex count equal
    // to the input's; the mesh still needs the change.
    struct Case {
        const char* what;
        bool unused_vertex;
    };
    for (const Case c : {Case{"cones", false}, Case{"cones and an unused vertex", true}}) {
        SCOPED_TRACE(c.what);
        TriMesh m = touching_cones();
        if (c.unused_vertex) m.positions.emplace_back(7, 7, 7);
        const auto work = build_work_mesh(m);
        ASSERT_TRUE(work);
        expect_traces_back(m, *work);
        EXPECT_EQ(work->mesh.positions.size(), 10u);
        EXPECT_EQ(std::count(work->vertex_origin.begin(), work->vertex_origin.end(), 0u), 2);
        EXPECT_EQ(split_into_pieces(work->mesh).size(), 2u);
        EXPECT_EQ(work->welded_vertices, 0u);
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
