/*
 * Checks how a mesh is split into connected pieces, where triangles belong together as soon as
 * they share a vertex index. The split is tested for completeness, for its order by falling area
 * and for its numbering of vertices by first use, with `vertex_origin` leading from a piece back
 * to the input. The quick piece count and the per-vertex roots are then held against that same
 * split. Last comes the vertex remapping on its own, where a caller-owned map carries the
 * numbering from one call to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "base/numeric.hpp"
#include "mesh/tri_mesh.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// A right triangle with legs `size` at x = `x`.
std::vector<Vec3> triangle_at(double x, double size) {
    // The area is size * size / 2, so for positive sizes a larger `size` always means a larger
    // area.
    return {{x, 0, 0}, {x + size, 0, 0}, {x, size, 0}};
}

TEST(TriMeshPiecesTest, pieces_cover_every_triangle_and_vertex_once) {
    TriMesh m = test::test_mesh("blobby_3cc.off");
    m.positions.emplace_back(9, 9, 9);  // used by no triangle: in no piece
    const auto pieces = split_into_pieces(m);
    ASSERT_EQ(pieces.size(), 3u);

    // One slot per input vertex, including the unused one added above, which therefore sits in the
    // last slot.
    std::vector<int> vertex_uses(m.positions.size(), 0);
    std::vector<Tri> mapped_back;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const MeshPiece& p = pieces[i];
        ASSERT_TRUE(validate_mesh(p.mesh));
        // Must hold before the loops below, which use the size of `vertex_origin` to index the
        // piece's positions.
        ASSERT_EQ(p.vertex_origin.size(), p.mesh.positions.size());
        if (i > 0) {
            EXPECT_GE(total_area(pieces[i - 1].mesh), total_area(p.mesh));
        }
        // Renumbered by first use: vertex 0 is corner 0 of the first triangle.
        EXPECT_EQ(p.mesh.triangles[0][0], 0u);
        // A corner may reuse a known number or take the next free one: 0, 1, 2, 2, 3, 4 passes,
        // while 0, 2 fails because 1 was skipped.
        std::uint32_t highest = 0;
        for (const Tri& t : p.mesh.triangles) {
            for (const std::uint32_t v : t) {
                EXPECT_LE(v, highest + 1);
                highest = std::max(highest, v);
            }
            // Corner order is kept here, so a piece that rotated or turned a triangle would fail
            // the final comparison.
            mapped_back.push_back({p.vertex_origin[t[0]], p.vertex_origin[t[1]], p.vertex_origin[t[2]]});
        }
        for (std::size_t v = 0; v < p.vertex_origin.size(); ++v) {
            EXPECT_EQ(p.mesh.positions[v], m.positions[p.vertex_origin[v]]);
            ++vertex_uses.at(p.vertex_origin[v]);
        }
    }
    EXPECT_EQ(vertex_uses.back(), 0);
    // The unused vertex has to go first, since the next check demands exactly one use of every
    // vertex left.
    vertex_uses.pop_back();
    EXPECT_TRUE(std::all_of(vertex_uses.begin(), vertex_uses.end(), [](int n) { return n == 1; }));
    // Within a piece triangles keep input order; over all pieces each input
    // triangle comes back exactly once.
    std::vector<Tri> input = m.triangles;
    // Pieces come by area, not in input order, so both lists are sorted. Duplicates survive
    // sorting, so a lost or repeated triangle still shows.
    std::sort(input.begin(), input.end());
    std::sort(mapped_back.begin(), mapped_back.end());
    EXPECT_EQ(mapped_back, input);
}

TEST(TriMeshPiecesTest, pieces_come_largest_first_and_stable) {
    struct Case {
        const char* what;
        std::vector<double> sizes;          // one triangle per piece, in input order
        std::vector<std::size_t> expected;  // input piece of each output piece
    };
    const Case cases[] = {
        {"small listed first", {1.0, 2.0}, {1, 0}},
        {"equal areas keep input order", {1.0, 1.0, 1.0}, {0, 1, 2}},
        {"mixed", {1.0, 3.0, 1.0, 2.0}, {1, 3, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TriMesh m;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            // Triangle i owns vertices 3i to 3i + 2, so a piece's first origin divided by 3 names
            // its input triangle. In the mixed case the areas 0.5, 4.5, 0.5 and 2 give first
            // origins 3, 9, 0 and 6.
            const auto base = static_cast<std::uint32_t>(m.positions.size());
            for (const Vec3& p : triangle_at(10.0 * double(i), c.sizes[i])) m.positions.push_back(p);
            m.triangles.push_back({base, base + 1, base + 2});
        }
        const auto pieces = split_into_pieces(m);
        ASSERT_EQ(pieces.size(), c.expected.size());
        for (std::size_t k = 0; k < pieces.size(); ++k)
            EXPECT_EQ(pieces[k].vertex_origin[0], 3 * c.expected[k]);
    }
}

TEST(TriMeshPiecesTest, triangles_sharing_only_a_vertex_form_one_piece) {
    // Triangle 0 and triangle 2 touch at vertex 0 only; triangle 1 stands
    // apart and is listed between them.
    const TriMesh m{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {6, 5, 5}, {5, 6, 5},
                     {-1, 0, 0}, {0, -1, 0}},
                    {{1, 2, 0}, {3, 4, 5}, {0, 6, 7}}};
    // First use numbers 1, 2, 0 as 0, 1, 2, so triangle {0, 6, 7} becomes {2, 3, 4}. The joined
    // piece has area 1 against 0.5 and comes first.
    const auto pieces = split_into_pieces(m);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].mesh.triangles, (std::vector<Tri>{{0, 1, 2}, {2, 3, 4}}));
    EXPECT_EQ(pieces[0].vertex_origin, (std::vector<std::uint32_t>{1, 2, 0, 6, 7}));
    EXPECT_EQ(pieces[1].vertex_origin, (std::vector<std::uint32_t>{3, 4, 5}));
}

// The quick count and the piece roots agree with the split: none, one
// piece (joined at a lone vertex, with a vertex no triangle uses), two and
// three pieces.
TEST(TriMeshPiecesTest, fewer_than_two_pieces_as_the_split_counts_them) {
    const std::vector<Vec3> points{{0, 0, 0}, {1, 0, 0}, {0, 1, 0},  {5, 5, 5},
                                   {6, 5, 5}, {5, 6, 5}, {-1, 0, 0}, {0, -1, 0}};
    const TriMesh cases[] = {
        {points, {}},
        {points, {{1, 2, 0}, {0, 6, 7}}},
        {points, {{1, 2, 0}, {3, 4, 5}, {0, 6, 7}}},
        {points, {{3, 4, 5}, {1, 2, 0}}},
        test::test_mesh("blobby_3cc.off"),
    };
    for (const TriMesh& m : cases) {
        SCOPED_TRACE(m.triangles.size());
        EXPECT_EQ(has_fewer_than_two_pieces(m), split_into_pieces(m).size() < 2);
        // Indexed by input vertex. Only equality within a piece and difference between pieces are
        // checked, not which value serves as root.
        const std::vector<std::uint32_t> roots = piece_roots(m);
        std::set<std::uint32_t> seen;
        for (const MeshPiece& piece : split_into_pieces(m)) {
            const std::uint32_t root = roots[piece.vertex_origin.front()];
            for (const std::uint32_t v : piece.vertex_origin) EXPECT_EQ(roots[v], root);
            EXPECT_TRUE(seen.insert(root).second);  // another piece's root
        }
    }
    // The loop only compares the functions with each other; these two lines pin the answers
    // themselves.
    EXPECT_TRUE(has_fewer_than_two_pieces(cases[1]));
    EXPECT_FALSE(has_fewer_than_two_pieces(cases[3]));
}

TEST(TriMeshPiecesTest, remap_vertex_copies_each_old_vertex_once) {
    const TriMesh from{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}};
    // `kNone` marks a vertex not copied yet. A map belongs to one target, because its entries are
    // positions in that target.
    std::vector<std::uint32_t> map(3, kNone);
    TriMesh compact;
    EXPECT_EQ(remap_vertex(map, 2, from, compact), 0u);
    EXPECT_EQ(remap_vertex(map, 0, from, compact), 1u);
    EXPECT_EQ(remap_vertex(map, 2, from, compact), 0u);
    EXPECT_EQ(compact.positions, (std::vector<Vec3>{{2, 0, 0}, {0, 0, 0}}));

    MeshPiece piece;
    std::vector<std::uint32_t> piece_map(3, kNone);
    EXPECT_EQ(remap_vertex(piece_map, 1, from, piece), 0u);
    EXPECT_EQ(remap_vertex(piece_map, 1, from, piece), 0u);
    EXPECT_EQ(piece.vertex_origin, (std::vector<std::uint32_t>{1}));

    EXPECT_THROW(remap_vertex(map, 3, from, compact), InternalFault);
    // Index 4 now fits the map but not the three positions of `from`, so the map's size alone
    // cannot decide whether an index is valid.
    std::vector<std::uint32_t> longer_map(5, kNone);
    EXPECT_THROW(remap_vertex(longer_map, 4, from, compact), InternalFault);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
