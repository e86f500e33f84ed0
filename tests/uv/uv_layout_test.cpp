#include "uv/uv_layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using Faces = std::vector<std::vector<std::uint32_t>>;
using Seam = std::pair<std::uint32_t, std::uint32_t>;

PolyMesh faces_only(Faces faces) {
    PolyMesh mesh;
    mesh.faces = std::move(faces);
    return mesh;
}

void expect_uvs(const std::vector<Uv>& actual, const std::vector<Uv>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].first, expected[i].first, 1e-12) << "corner " << i;
        EXPECT_NEAR(actual[i].second, expected[i].second, 1e-12) << "corner " << i;
    }
}

// The corners of every face, as (face, corner number) pairs of the flat list.
std::vector<std::size_t> first_corners(const PolyMesh& mesh) {
    std::vector<std::size_t> first;
    std::size_t n = 0;
    for (const auto& face : mesh.faces) {
        first.push_back(n);
        n += face.size();
    }
    return first;
}

// Twice the signed area of a polygon of atlas UVs.
double signed_area(const std::vector<Uv>& polygon) {
    double a = 0;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const Uv& p = polygon[i];
        const Uv& q = polygon[(i + 1) % polygon.size()];
        a += p.first * q.second - q.first * p.second;
    }
    return a;
}

// Inside a counter-clockwise convex polygon and more than a hair away from
// its edges, so points on a side shared by two faces count for neither.
bool well_inside(const std::vector<Uv>& polygon, double u, double v) {
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const auto [au, av] = polygon[i];
        const auto [bu, bv] = polygon[(i + 1) % polygon.size()];
        const double length = std::hypot(bu - au, bv - av);
        if (length == 0) continue;
        if ((bu - au) * (v - av) - (bv - av) * (u - au) <= 1e-9 * length) return false;
    }
    return true;
}

// What every layout must hold, whatever the faces: one UV pair per corner in
// both sets, atlas UVs strictly inside (0, 1), grid UVs whole on quads,
// quads keeping their turning sense in the atlas, no two faces covering the
// same point of the atlas (sampled on a raster), and seams
// sorted, unique, between two quads that share the side.
void expect_sound(const PolyMesh& mesh, const UvLayout& layout) {
    const std::vector<std::size_t> first = first_corners(mesh);
    const std::size_t corners = first.empty() ? 0 : first.back() + mesh.faces.back().size();
    ASSERT_EQ(layout.grid_uvs.size(), corners);
    ASSERT_EQ(layout.atlas_uvs.size(), corners);
    for (const auto& [u, v] : layout.atlas_uvs) {
        ASSERT_GT(u, 0.0);
        ASSERT_LT(u, 1.0);
        ASSERT_GT(v, 0.0);
        ASSERT_LT(v, 1.0);
    }
    std::vector<std::vector<Uv>> polygons;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const std::size_t n = mesh.faces[f].size();
        std::vector<Uv> polygon(layout.atlas_uvs.begin() + first[f], layout.atlas_uvs.begin() + first[f] + n);
        if (n == 4) {
            for (std::size_t j = 0; j < 4; ++j) {
                const auto [gu, gv] = layout.grid_uvs[first[f] + j];
                ASSERT_EQ(gu, std::round(gu));
                ASSERT_EQ(gv, std::round(gv));
            }
            EXPECT_GT(signed_area(polygon), 0.0) << "face " << f;
        }
        if (n >= 3) polygons.push_back(std::move(polygon));
    }
    // Atlas polygons are convex: squares for quads, regular polygons else.
    const int samples = 1024;
    std::vector<int> cover(std::size_t(samples) * samples, 0);
    for (const auto& polygon : polygons) {
        double u0 = 1, u1 = 0, v0 = 1, v1 = 0;
        for (const auto& [u, v] : polygon) {
            u0 = std::min(u0, u), u1 = std::max(u1, u);
            v0 = std::min(v0, v), v1 = std::max(v1, v);
        }
        for (int i = int(u0 * samples); i <= std::min(samples - 1, int(u1 * samples)); ++i)
            for (int j = int(v0 * samples); j <= std::min(samples - 1, int(v1 * samples)); ++j)
                if (well_inside(polygon, (i + 0.5) / samples, (j + 0.5) / samples)) {
                    ASSERT_EQ(++cover[std::size_t(i) * samples + j], 1) << "faces overlap in the atlas";
                }
    }
    // The seams are exactly the sides two faces share across which the
    // atlas UVs break: a host that splits vertices along them gives every
    // face its own UVs, and no more.
    std::map<Seam, std::vector<std::pair<Uv, Uv>>> sides;  // UVs at (smaller, larger)
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const auto& face = mesh.faces[f];
        for (std::size_t k = 0; k < face.size(); ++k) {
            const std::size_t k1 = (k + 1) % face.size();
            if (face[k] == face[k1]) continue;
            const Uv& a = layout.atlas_uvs[first[f] + k];
            const Uv& b = layout.atlas_uvs[first[f] + k1];
            sides[std::minmax(face[k], face[k1])].push_back(face[k] < face[k1] ? std::pair(a, b)
                                                                               : std::pair(b, a));
        }
    }
    std::vector<Seam> breaks;
    for (const auto& [side, uvs] : sides)
        // clang 14 captures no structured binding: the first pair is named.
        if (std::any_of(uvs.begin(), uvs.end(),
                        [&front = uvs.front()](const auto& p) { return p != front; }))
            breaks.push_back(side);
    EXPECT_EQ(layout.seams, breaks);
}

TEST(UvLayoutTest, no_faces_give_an_empty_layout) {
    const UvLayout layout = layout_uvs(PolyMesh{});
    EXPECT_EQ(layout, UvLayout{});
}

TEST(UvLayoutTest, single_quad_fills_its_cell_of_a_five_unit_atlas) {
    const UvLayout layout = layout_uvs(faces_only({{0, 1, 2, 3}}));
    expect_uvs(layout.grid_uvs, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    // Side 5 units, S = 2.25, offset half a cell.
    expect_uvs(layout.atlas_uvs, {{2.0 / 9, 2.0 / 9}, {2.0 / 3, 2.0 / 9}, {2.0 / 3, 2.0 / 3}, {2.0 / 9, 2.0 / 3}});
    EXPECT_EQ(layout.chart_count, 1u);
    EXPECT_TRUE(layout.seams.empty());
}

TEST(UvLayoutTest, two_quads_across_a_side_share_one_chart) {
    const UvLayout layout = layout_uvs(faces_only({{0, 1, 2, 3}, {3, 2, 4, 5}}));
    expect_uvs(layout.grid_uvs, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 1}, {1, 1}, {1, 2}, {0, 2}});
    // The 1 x 2 chart stands in an 8-unit atlas: S = 3.
    const std::vector<Uv> second(layout.atlas_uvs.begin() + 4, layout.atlas_uvs.end());
    expect_uvs(second, {{1.0 / 6, 0.5}, {0.5, 0.5}, {0.5, 5.0 / 6}, {1.0 / 6, 5.0 / 6}});
    EXPECT_EQ(layout.chart_count, 1u);
    EXPECT_TRUE(layout.seams.empty());
    expect_sound(faces_only({{0, 1, 2, 3}, {3, 2, 4, 5}}), layout);

    // Turned the other way round, the second quad is no neighbour: two
    // regions, two charts, and the side they share is a seam.
    const PolyMesh flipped = faces_only({{0, 1, 2, 3}, {5, 4, 2, 3}});
    const UvLayout apart = layout_uvs(flipped);
    expect_uvs(std::vector<Uv>(apart.grid_uvs.begin() + 4, apart.grid_uvs.end()),
               {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    EXPECT_EQ(apart.chart_count, 2u);
    EXPECT_EQ(apart.seams, (std::vector<Seam>{{2, 3}}));
    expect_sound(flipped, apart);
}

TEST(UvLayoutTest, other_faces_get_a_regular_polygon_and_a_chart_each) {
    const double h = std::sqrt(3.0) / 4;
    const UvLayout triangle = layout_uvs(faces_only({{0, 1, 2}}));
    expect_uvs(triangle.grid_uvs, {{1, 0.5}, {0.25, 0.5 + h}, {0.25, 0.5 - h}});
    EXPECT_EQ(triangle.chart_count, 1u);

    // A quad with a triangle and a pentagon on two of its sides: each is a
    // chart of its own, so the sides they share are seams.
    const PolyMesh mixed = faces_only({{0, 1, 2, 3}, {1, 0, 4}, {2, 1, 5, 6, 7}});
    const UvLayout layout = layout_uvs(mixed);
    EXPECT_EQ(layout.chart_count, 3u);
    EXPECT_EQ(layout.seams, (std::vector<Seam>{{0, 1}, {1, 2}}));
    expect_uvs(std::vector<Uv>(layout.grid_uvs.begin() + 4, layout.grid_uvs.begin() + 7),
               {{1, 0.5}, {0.25, 0.5 + h}, {0.25, 0.5 - h}});
    expect_sound(mixed, layout);
}

TEST(UvLayoutTest, every_side_an_ngon_shares_is_a_seam) {
    struct Case {
        const char* what;
        Faces faces;
        std::vector<Seam> seams;
    };
    const Case cases[] = {
        {"a strip of two quads", {{0, 1, 2, 3}, {3, 2, 4, 5}}, {}},
        {"a quad beside a triangle", {{0, 1, 2, 3}, {1, 0, 4}}, {{0, 1}}},
        {"a quad beside a hexagon on two sides",
         {{0, 1, 2, 3}, {1, 0, 4, 5, 6, 7}, {2, 1, 7, 8}}, {{0, 1}, {1, 7}}},
        {"two pentagons", {{0, 1, 2, 3, 4}, {1, 0, 5, 6, 7}}, {{0, 1}}},
        {"a triangle fan", {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}}, {{0, 1}, {0, 2}, {0, 3}}},
        {"an n-gon in a ring of quads",
         {{0, 1, 2, 3, 4}, {1, 0, 5, 6}, {2, 1, 6, 7}, {3, 2, 7, 8}, {4, 3, 8, 9}, {0, 4, 9, 5}},
         {{0, 1}, {0, 4}, {1, 2}, {2, 3}, {3, 4}}},
        {"quads running the same way", {{0, 1, 2, 3}, {0, 1, 4, 5}}, {{0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PolyMesh mesh = faces_only(c.faces);
        const UvLayout layout = layout_uvs(mesh);
        // The ring of quads round the pentagon closes on itself: the grid
        // walk may seam it where it meets, besides the pentagon's sides.
        if (c.faces.size() == 6) {
            for (const Seam& s : c.seams)
                EXPECT_TRUE(std::binary_search(layout.seams.begin(), layout.seams.end(), s));
        } else {
            EXPECT_EQ(layout.seams, c.seams);
        }
        expect_sound(mesh, layout);
    }
}

// Eight quads closed into a ring, each side 1 shared with side 3 of the
// next: the walk from q0 runs both ways and meets between q4 and q5, whose
// shared side is the one seam.
TEST(UvLayoutTest, closed_ring_of_eight_has_one_seam_where_the_walks_meet) {
    Faces faces;
    for (std::uint32_t i = 0; i < 8; ++i) {
        const std::uint32_t next = (i + 1) % 8;
        faces.push_back({i, next, 8 + next, 8 + i});  // bottom i, top 8 + i
    }
    const PolyMesh ring = faces_only(faces);
    const UvLayout layout = layout_uvs(ring);
    EXPECT_EQ(layout.chart_count, 1u);
    EXPECT_EQ(layout.seams, (std::vector<Seam>{{5, 13}}));
    // q1..q4 at cells 1..4, q7, q6, q5 at -1, -2, -3; shifted so q5 is at 0.
    const double cell_x[8] = {3, 4, 5, 6, 7, 0, 1, 2};
    for (std::size_t q = 0; q < 8; ++q) {
        SCOPED_TRACE(q);
        expect_uvs(std::vector<Uv>(layout.grid_uvs.begin() + 4 * q, layout.grid_uvs.begin() + 4 * q + 4),
                   {{cell_x[q], 0}, {cell_x[q] + 1, 0}, {cell_x[q] + 1, 1}, {cell_x[q], 1}});
    }
    expect_sound(ring, layout);
}

TEST(UvLayoutTest, chart_reach_grows_past_sixteen_from_9801_quads) {
    struct Case { std::uint64_t quads; std::int64_t reach; };
    const Case cases[] = {{0, 16}, {9800, 16}, {9801, 17}, {1000000, 167}};
    for (const Case& c : cases) EXPECT_EQ(chart_reach(c.quads), c.reach) << c.quads;
}

// A 40 x 40 patch is one grid region with continuous whole-number grid UVs,
// but no chart reaches more than 16 cells from its first quad, so it is cut
// into charts with seams between them.
TEST(UvLayoutTest, large_patch_is_cut_into_charts_within_reach) {
    const std::uint32_t n = 40;
    const PolyMesh patch = fixtures::quad_grid(n);
    const UvLayout layout = layout_uvs(patch);
    expect_sound(patch, layout);
    const std::vector<std::size_t> first = first_corners(patch);
    std::map<std::uint32_t, Uv> grid_at;
    for (std::size_t f = 0; f < patch.faces.size(); ++f)
        for (std::size_t j = 0; j < 4; ++j) {
            const auto [it, fresh] = grid_at.try_emplace(patch.faces[f][j], layout.grid_uvs[first[f] + j]);
            EXPECT_EQ(it->second, layout.grid_uvs[first[f] + j]) << "vertex " << patch.faces[f][j];
        }
    EXPECT_GT(layout.chart_count, 1u);
    EXPECT_FALSE(layout.seams.empty());

    // The charts are the groups of quads joined by sides that are no seams;
    // none spans more than 2 x 16 + 1 cells in either direction.
    const std::set<Seam> seams(layout.seams.begin(), layout.seams.end());
    std::map<Seam, std::vector<std::size_t>> faces_on;
    for (std::size_t f = 0; f < patch.faces.size(); ++f)
        for (std::size_t k = 0; k < 4; ++k)
            faces_on[std::minmax(patch.faces[f][k], patch.faces[f][(k + 1) % 4])].push_back(f);
    std::vector<int> group(patch.faces.size(), -1);
    int groups = 0;
    for (std::size_t f0 = 0; f0 < patch.faces.size(); ++f0) {
        if (group[f0] >= 0) continue;
        std::vector<std::size_t> walk = {f0};
        group[f0] = groups;
        double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
        for (std::size_t i = 0; i < walk.size(); ++i) {
            const auto& face = patch.faces[walk[i]];
            for (std::size_t k = 0; k < 4; ++k) {
                const auto [u, v] = layout.grid_uvs[first[walk[i]] + k];
                lo[0] = std::min(lo[0], u), hi[0] = std::max(hi[0], u);
                lo[1] = std::min(lo[1], v), hi[1] = std::max(hi[1], v);
                const Seam side = std::minmax(face[k], face[(k + 1) % 4]);
                if (seams.count(side)) continue;
                for (const std::size_t g : faces_on[side])
                    if (group[g] < 0) {
                        group[g] = groups;
                        walk.push_back(g);
                    }
            }
        }
        EXPECT_LE(hi[0] - lo[0], 33.0);
        EXPECT_LE(hi[1] - lo[1], 33.0);
        ++groups;
    }
    EXPECT_EQ(std::uint64_t(groups), layout.chart_count);
}

// Quads round one inner vertex: every quad placed once by the grid pass, and
// in the atlas a seam round the vertex unless four quads meet there.
TEST(UvLayoutTest, irregular_inner_vertices_have_a_seam_round_them) {
    for (const std::uint32_t valence : {3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(valence);
        // Centre 0; ring vertices 1 .. 2 valence; quad i = (0, r2i, r2i+1, r2i+2).
        Faces faces;
        const auto ring = [&](std::uint32_t i) { return 1 + i % (2 * valence); };
        for (std::uint32_t i = 0; i < valence; ++i)
            faces.push_back({0, ring(2 * i), ring(2 * i + 1), ring(2 * i + 2)});
        const PolyMesh fan = faces_only(faces);
        const UvLayout layout = layout_uvs(fan);
        expect_sound(fan, layout);
        std::size_t round_centre = 0;
        for (const Seam& s : layout.seams) round_centre += s.first == 0 ? 1 : 0;
        if (valence == 4) {
            EXPECT_EQ(round_centre, 0u);
        } else {
            EXPECT_GE(round_centre, 1u);
        }
    }

    // The corners of a cube of 3 x 3 quads a side: eight valence-3 vertices.
    const PolyMesh box = fixtures::box_quads(Vec3(0, 0, 0), Vec3(1, 1, 1), {3, 3, 3});
    const UvLayout layout = layout_uvs(box);
    expect_sound(box, layout);
    std::map<std::uint32_t, std::set<std::uint32_t>> neighbours;
    for (const auto& face : box.faces)
        for (std::size_t k = 0; k < 4; ++k) {
            neighbours[face[k]].insert(face[(k + 1) % 4]);
            neighbours[face[(k + 1) % 4]].insert(face[k]);
        }
    std::set<std::uint32_t> seamed;
    for (const Seam& s : layout.seams) seamed.insert({s.first, s.second});
    int corners = 0;
    for (const auto& [v, near] : neighbours) {
        if (near.size() != 3) continue;
        ++corners;
        EXPECT_TRUE(seamed.count(v)) << "no seam round corner vertex " << v;
    }
    EXPECT_EQ(corners, 8);
}

// Face lists a result can hold that no remesh should make: the layout still
// comes out sound and the same on every call.
TEST(UvLayoutTest, odd_face_lists_still_give_a_sound_layout) {
    const std::uint32_t big = 0xffffffffu;
    struct Case { const char* what; Faces faces; };
    const Case cases[] = {
        {"faces of zero, one and two corners", {{}, {3}, {4, 5}, {0, 1, 2, 3}}},
        {"a quad repeating a vertex", {{0, 0, 1, 2}, {1, 0, 3, 4}}},
        {"a quad folded onto itself", {{0, 1, 0, 1}}},
        {"three quads on one edge", {{0, 1, 2, 3}, {1, 0, 4, 5}, {1, 0, 6, 7}}},
        {"the same quad twice", {{0, 1, 2, 3}, {0, 1, 2, 3}, {3, 2, 4, 5}}},
        {"a quad back to back with itself", {{0, 1, 2, 3}, {3, 2, 1, 0}}},
        {"the largest vertex numbers", {{big, big - 1, big - 2, big - 3}, {big - 3, big - 2, 0, 1}}},
        {"a long strip, a triangle fan and a hole",
         {{0, 1, 2, 3}, {3, 2, 4, 5}, {5, 4, 6, 7}, {7, 6, 8, 9}, {9, 8, 10, 11}, {11, 10, 12, 13},
          {13, 12, 14, 15}, {20, 21, 22}, {20, 22, 23}, {20, 23, 24, 25, 26, 27, 28}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PolyMesh mesh = faces_only(c.faces);
        const UvLayout layout = layout_uvs(mesh);
        expect_sound(mesh, layout);
        EXPECT_EQ(layout_uvs(mesh), layout);
    }
}

TEST(UvLayoutTest, remeshed_quads_give_a_sound_layout) {
    const PolyMesh quads = test::read_off_polygons(std::string(QUORVEL_TEST_DATA) + "/bunny00_quads500.off");
    const UvLayout layout = layout_uvs(quads);
    expect_sound(quads, layout);
    EXPECT_FALSE(layout.seams.empty());
    EXPECT_EQ(layout_uvs(quads), layout);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
