#include "preprocess/isotropic.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "mesh/topology.hpp"
#include "preprocess/dynamic_mesh_check.hpp"
#include "preprocess/isotropic_finish.hpp"
#include "spatial/bvh.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

namespace fx = test::dynamic_fixtures;
using fx::grid;
using fx::grid_id;
using fx::is_consistent;

constexpr double kNeedle = 5.0 * std::numbers::pi / 180.0;

// The input side of a run, prepared as the work-surface pipeline does:
// hard edges (every border, and creases sharper than the angle), the tree
// and unit normals of the input triangles, the tree of the hard segments.
struct Input {
    TriMesh mesh;
    std::vector<VertexPair> hard;
    Bvh bvh;
    std::vector<Vec3> normals;
    Bvh segments;

    ProjectionTarget target() const { return {bvh, normals, hard.empty() ? nullptr : &segments}; }
};

std::vector<CornerTriple> segments_of(const TriMesh& m, const std::vector<VertexPair>& edges) {
    std::vector<CornerTriple> out;
    for (const auto& [a, b] : edges)
        out.push_back({m.positions[a], m.positions[b], m.positions[b]});
    return out;
}

Input input_of(TriMesh mesh, std::optional<double> crease_deg = std::nullopt) {
    Input in;
    const Topology topology = build_topology(mesh);
    std::optional<double> angle;
    if (crease_deg) angle = *crease_deg * std::numbers::pi / 180.0;
    in.hard = feature_edges(mesh, topology, angle, true);
    in.bvh = build_bvh_for_mesh(mesh);
    in.normals = triangle_normals(mesh, 0, static_cast<std::uint32_t>(mesh.triangles.size()));
    in.segments = build_bvh(segments_of(mesh, in.hard));
    in.mesh = std::move(mesh);
    return in;
}

// The base length of a budget of n triangles: the edge of an equilateral
// triangle of area A / n, 6 % longer.
double base_length(const TriMesh& m, double n) {
    return 1.06 * std::sqrt(4.0 * total_area(m) / (n * std::sqrt(3.0)));
}

IsotropicParams params_for(const Input& in, std::uint64_t budget,
                           const SizeLookup* sizing = nullptr) {
    return {.iterations = 6,
            .triangle_limit = 32 * std::max<std::uint64_t>(in.mesh.triangles.size(), budget),
            .length = base_length(in.mesh, double(budget)),
            .sizing = sizing};
}

DynamicMesh remeshed(const Input& in, const IsotropicParams& params) {
    DynamicMesh dm = build_dynamic_mesh(in.mesh, in.hard);
    remesh_isotropic(dm, in.target(), params);
    return dm;
}

double diagonal(const TriMesh& m) {
    Vec3 lo = m.positions[0], hi = m.positions[0];
    for (const Vec3& p : m.positions) {
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
    }
    return (hi - lo).norm();
}

std::vector<EdgeKey> edges_of(const TriMesh& m) {
    std::vector<EdgeKey> edges;
    for (const Tri& t : m.triangles)
        for (int k = 0; k < 3; ++k) edges.push_back(edge_key(t[k], t[(k + 1) % 3]));
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    return edges;
}

// Edges of one triangle, and how many closed loops they make.
struct Border {
    std::vector<VertexPair> edges;
    std::uint64_t loops = 0;
};

Border border_of(const TriMesh& m) {
    std::map<EdgeKey, int> uses;
    for (const Tri& t : m.triangles)
        for (int k = 0; k < 3; ++k) ++uses[edge_key(t[k], t[(k + 1) % 3])];
    Border b;
    std::map<std::uint32_t, std::vector<std::uint32_t>> next;
    for (const auto& [key, n] : uses) {
        if (n != 1) continue;
        b.edges.emplace_back(key[0], key[1]);
        next[key[0]].push_back(key[1]);
        next[key[1]].push_back(key[0]);
    }
    b.loops = fixtures::connected_parts(next);
    return b;
}

// Largest distance from the points of `from` (each edge sampled at `samples`
// evenly spaced interior points and its ends) to the segments of `onto`.
double segment_gap(const TriMesh& from_mesh, const std::vector<VertexPair>& from,
                   const TriMesh& onto_mesh, const std::vector<VertexPair>& onto, int samples) {
    const Bvh tree = build_bvh(segments_of(onto_mesh, onto));
    double worst = 0.0;
    for (const auto& [a, b] : from) {
        for (int k = 0; k <= samples + 1; ++k) {
            const double s = double(k) / double(samples + 1);
            const Vec3 p = (1.0 - s) * from_mesh.positions[a] + s * from_mesh.positions[b];
            const NearestHit hit = nearest_point(tree, p);
            worst = std::max(worst, hit.found ? std::sqrt(hit.squared_distance)
                                              : std::numeric_limits<double>::infinity());
        }
    }
    return worst;
}

std::uint64_t count_needles(const DynamicMesh& dm) {
    std::uint64_t n = 0;
    for (const Tri& t : dm.triangles)
        if (is_live(t) && smallest_angle_of_triangle(dm, t[0], t[1], t[2]) < kNeedle) ++n;
    return n;
}

// Live triangles, each rotated to start at its smallest corner (orientation
// kept), as a set: the same triangles in other slots compare equal.
std::set<Tri> triangle_set(const DynamicMesh& dm) {
    std::set<Tri> out;
    for (Tri t : dm.triangles) {
        if (!is_live(t)) continue;
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        out.insert(t);
    }
    return out;
}

// n equator vertices (0 .. n - 1) on a regular polygon with sides of
// `side`, poles n (top) and n + 1 (bottom) at `pole_edge` from each of them.
TriMesh bipyramid(std::uint32_t n, double side, double pole_edge) {
    const double radius = side / (2.0 * std::sin(std::numbers::pi / n));
    const double height = std::sqrt(pole_edge * pole_edge - radius * radius);
    TriMesh m;
    for (std::uint32_t i = 0; i < n; ++i) {
        const double a = 2.0 * std::numbers::pi * i / n;
        m.positions.emplace_back(radius * std::cos(a), radius * std::sin(a), 0.0);
    }
    m.positions.emplace_back(0.0, 0.0, height);
    m.positions.emplace_back(0.0, 0.0, -height);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t j = (i + 1) % n;
        m.triangles.push_back({i, j, n});
        m.triangles.push_back({j, i, n + 1});
    }
    return m;
}

// Summed distance of every live vertex's valence from its ideal (6 inside,
// 4 on a border).
int valence_defect(const DynamicMesh& dm) {
    int total = 0;
    for (std::uint32_t v = 0; v < dm.positions.size(); ++v) {
        if (dm.vertex_triangles[v].empty()) continue;
        const auto ring = one_ring(dm, v);
        total += std::abs(int(ring.size()) - (is_interior_vertex(dm, v) ? 6 : 4));
    }
    return total;
}

TEST(IsotropicTest, no_iterations_leave_the_mesh_untouched) {
    const Input in = input_of(test::test_mesh("elephant-with-holes.off"));
    IsotropicParams params = params_for(in, 1000);
    params.iterations = 0;
    const DynamicMesh dm = remeshed(in, params);
    EXPECT_EQ(dm.positions, in.mesh.positions);
    EXPECT_EQ(dm.triangles, in.mesh.triangles);
}

TEST(IsotropicTest, splits_edges_longer_than_four_thirds_of_their_size) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double base;                 // length of the side (0, 1); the others are about 0.73
        std::array<double, 3> size;  // sizes of vertices 0, 1 and the apex
        std::uint64_t limit;
        bool split;
    };
    const Case cases[] = {
        {"1.34 of the size is split", 1.34, {1, 1, 1}, 100, true},
        {"1.33 of the size is kept", 1.33, {1, 1, 1}, 100, false},
        {"the smaller end decides", 1.34, {1, 5, 1}, 100, true},
        {"a NaN size gives way to the other", 1.34, {nan, 1, 1}, 100, true},
        {"larger sizes keep it", 1.34, {2, 2, 1}, 100, false},
        {"a mesh at the limit is not split", 1.34, {1, 1, 1}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TriMesh m{{Vec3(0, 0, 0), Vec3(c.base, 0, 0), Vec3(c.base / 2, 0.3, 0)}, {{0, 1, 2}}};
        DynamicMesh dm = build_dynamic_mesh(m, {});
        std::vector<double> sizes(c.size.begin(), c.size.end());
        split_long_edges(dm, sizes, c.limit);
        ASSERT_TRUE(is_consistent(dm));
        ASSERT_EQ(sizes.size(), dm.positions.size());
        EXPECT_EQ(dm.triangle_count, c.split ? 2u : 1u);
        if (!c.split) continue;
        EXPECT_EQ(dm.positions[3], Vec3(c.base / 2, 0, 0));
        EXPECT_EQ(sizes[3], 1.0);  // the edge's size
    }
}

TEST(IsotropicTest, split_to_length_brings_every_edge_under_four_thirds) {
    DynamicMesh dm = build_dynamic_mesh(grid(3, 2), {});
    split_to_length(dm, 1000, 0.3);
    ASSERT_TRUE(is_consistent(dm));
    for (const auto& [a, b] : unique_edges(dm))
        EXPECT_LE((dm.positions[a] - dm.positions[b]).norm(), 0.4);
    // A mesh already at the limit receives nothing.
    DynamicMesh full = build_dynamic_mesh(grid(3, 2), {});
    split_to_length(full, full.triangle_count, 0.3);
    EXPECT_EQ(full.triangles, grid(3, 2).triangles);
}

// A needle of twelve slivers (a hexagon of unit sides between poles 1000
// away) split to unit length: each split of a sliver's long side takes a
// cross edge to its other long side, so the needle becomes a tube of
// triangles about as wide as it (some 56,000 triangles, thin ones only
// near the poles). Cut lengthwise at every midpoint instead, the slivers
// nearly triple at each pass: some 700,000 triangles, nearly all thin.
TEST(IsotropicTest, splits_cut_slivers_across) {
    DynamicMesh dm = build_dynamic_mesh(bipyramid(6, 1.0, 1000.0), {});
    split_to_length(dm, 1'000'000, 1.0);
    ASSERT_TRUE(is_consistent(dm));
    EXPECT_LT(dm.triangle_count, 100'000u);
    for (const auto& [a, b] : unique_edges(dm))
        EXPECT_LE((dm.positions[a] - dm.positions[b]).norm(), 4.0 / 3.0);
    std::uint64_t thin = 0;
    for (const Tri& t : dm.triangles)
        if (is_live(t) && smallest_angle_of_triangle(dm, t[0], t[1], t[2]) < kNeedle) ++thin;
    EXPECT_LT(20 * thin, dm.triangle_count);
}

// Slivers short of that (the same needle at a length of 10, under 128
// lengths long) or not as thin (150 lengths long, corners over a degree)
// are split at every midpoint as before, as long slivers of sound models
// (CAD strips) are.
TEST(IsotropicTest, splits_leave_slivers_short_of_a_needle_alone) {
    const std::pair<TriMesh, double> cases[] = {{bipyramid(6, 1.0, 1000.0), 10.0},
                                                {bipyramid(6, 6.0, 300.0), 2.0}};
    for (const auto& [mesh, length] : cases) {
        DynamicMesh dm = build_dynamic_mesh(mesh, {});
        split_to_length(dm, 1'000'000, length);
        DynamicMesh plain = build_dynamic_mesh(mesh, {});
        for (int pass = 0; pass < 16; ++pass) {
            std::vector<EdgeKey> longer;
            for (const auto& [a, b] : unique_edges(plain))
                if ((plain.positions[a] - plain.positions[b]).norm() > 4.0 / 3.0 * length)
                    longer.push_back({a, b});
            for (const auto& [a, b] : longer)
                split_edge(plain, a, b, 0.5 * (plain.positions[a] + plain.positions[b]));
        }
        EXPECT_EQ(dm.triangles, plain.triangles) << length;
        EXPECT_EQ(dm.positions, plain.positions) << length;
    }
}

// Bipyramids whose equator edges are the only short ones: in a pentagon the
// merged vertex's far equator neighbour stays within 4/3 of the size, in a
// hexagon it would not, from either end.
TEST(IsotropicTest, collapses_short_edges_unless_a_ring_edge_would_grow_long) {
    struct Case {
        const char* what;
        std::uint32_t sides;
        double side;
        bool collapses;
    };
    const Case cases[] = {
        {"0.79 of the size collapses", 5, 0.79, true},
        // A hair over 0.8, so that rounding in the layout cannot make it shorter.
        {"0.8 of the size is no candidate", 5, 0.8 + 1e-12, false},
        {"a collapse leaving an edge of 1.37 is refused both ways", 6, 0.79, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TriMesh m = bipyramid(c.sides, c.side, 1.0);
        DynamicMesh dm = build_dynamic_mesh(m, {});
        const std::vector<double> sizes(dm.positions.size(), 1.0);
        collapse_short_edges(dm, sizes);
        ASSERT_TRUE(is_consistent(dm));
        EXPECT_EQ(dm.triangle_count < m.triangles.size(), c.collapses);
        // Survivors keep their own positions.
        EXPECT_EQ(dm.positions, m.positions);
    }
}

TEST(IsotropicTest, flips_only_when_the_valences_improve) {
    struct Case {
        const char* what;
        std::uint32_t sides;
        bool flips;
    };
    const Case cases[] = {
        // Flipping a pole edge takes the pole from 8 to 7 and gives its
        // neighbours 5 instead of 4.
        {"poles of valence 8", 8, true},
        // Poles of 6 would gain as much as the equator loses: a tie.
        {"poles of valence 6", 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Flat enough that neighbouring pole triangles meet within the
        // dihedral limit, while the equator edges do not.
        const double side = 0.9;
        const double radius = side / (2.0 * std::sin(std::numbers::pi / c.sides));
        const TriMesh m = bipyramid(c.sides, side, radius * std::sqrt(1.09));
        DynamicMesh dm = build_dynamic_mesh(m, {});
        const int before = valence_defect(dm);
        flip_for_valence(dm);
        ASSERT_TRUE(is_consistent(dm));
        if (c.flips) {
            EXPECT_LT(valence_defect(dm), before);
        } else {
            EXPECT_EQ(triangle_set(dm), triangle_set(build_dynamic_mesh(m, {})));
        }
    }
}

// The split, collapse and flip passes as plain loops over the sorted edges,
// testing each edge on the mesh as the earlier edits left it: what the
// passes must come to, however they find their edges and decide them
// beforehand.

// Returns the number of passes that split something.
int plain_splits(DynamicMesh& m, std::vector<double>& sizes) {
    std::vector<char> on_needle;
    for (int pass = 0; pass < 16; ++pass) {
        std::vector<EdgeKey> longer;
        for (const auto& [a, b] : unique_edges(m))
            if ((m.positions[a] - m.positions[b]).norm() > 4.0 / 3.0 * std::min(sizes[a], sizes[b]))
                longer.push_back({a, b});
        if (longer.empty()) return pass;
        for (const auto& [a, b] : longer) {
            // A flip after an earlier split may have taken the edge away.
            if (first_triangle_with(m, a, b) == kNone) continue;
            sizes.push_back(std::min(sizes[a], sizes[b]));
            split_at_midpoint(m, a, b, sizes.back(), on_needle);
        }
    }
    return 16;
}

// Returns the number of merges.
int plain_collapses(DynamicMesh& m, const std::vector<double>& sizes) {
    const auto short_of = [&](std::uint32_t a, std::uint32_t b) {
        return (m.positions[a] - m.positions[b]).norm() < 0.8 * std::min(sizes[a], sizes[b]);
    };
    const auto ring_short = [&](std::uint32_t v, std::uint32_t t) {
        for (const std::uint32_t d : one_ring(m, v))
            if (d != t && !((m.positions[d] - m.positions[t]).norm() <=
                            4.0 / 3.0 * std::min(sizes[d], sizes[t])))
                return false;
        return true;
    };
    int merges = 0;
    for (const auto& [y, z] : unique_edges(m)) {
        if (!short_of(y, z)) continue;
        if (m.vertex_triangles[y].empty() || first_triangle_with(m, y, z) == kNone) continue;
        const Vec3 py = m.positions[y], pz = m.positions[z];
        if (ring_short(y, z) && can_collapse(m, y, z, pz, false)) {
            collapse_edge(m, y, z, pz);
        } else if (ring_short(z, y) && can_collapse(m, z, y, py, false)) {
            collapse_edge(m, z, y, py);
        } else {
            continue;
        }
        ++merges;
    }
    return merges;
}

// Returns how many edges had other opposite corners than before the pass.
int plain_flips(DynamicMesh& m) {
    const std::vector<EdgeKey> edges = unique_edges(m);
    std::vector<int> valence(m.positions.size(), 0);
    for (const auto& [a, b] : edges) ++valence[a], ++valence[b];
    std::vector<int> ideal(m.positions.size());
    for (std::size_t v = 0; v < ideal.size(); ++v)
        ideal[v] = std::size_t(valence[v]) == m.vertex_triangles[v].size() ? 6 : 4;
    const auto opposites = [](const DynamicMesh& d, std::uint32_t y, std::uint32_t z) {
        std::vector<std::uint32_t> found;
        for (const std::uint32_t s : d.vertex_triangles[y])
            if (found.size() < 2 && triangle_has(d.triangles[s], z))
                for (const std::uint32_t c : d.triangles[s])
                    if (c != y && c != z) found.push_back(c);
        return found;
    };
    const DynamicMesh start = m;
    int changed = 0;
    for (const auto& [y, z] : edges) {
        const std::vector<std::uint32_t> o = opposites(m, y, z);
        changed += o != opposites(start, y, z);
        if (o.size() != 2) continue;
        const auto defect = [&](std::uint32_t v, int d) {
            return std::abs(valence[v] + d - ideal[v]);
        };
        const int before = defect(y, 0) + defect(z, 0) + defect(o[0], 0) + defect(o[1], 0);
        const int after = defect(y, -1) + defect(z, -1) + defect(o[0], 1) + defect(o[1], 1);
        if (!(after < before) || !can_flip(m, y, z)) continue;
        flip_edge(m, y, z);
        --valence[y], --valence[z], ++valence[o[0]], ++valence[o[1]];
    }
    return changed;
}

// A 30 x 30 grid, slightly bumped, whose vertices are jittered (for the
// splits and merges, with hard rows among them for the merges) or whose
// edges were flipped at random (for the valence flips): edits crowd
// together, so many edges are decided on a mesh that earlier edits changed.
TEST(IsotropicTest, split_and_flip_passes_come_out_as_the_plain_loops_in_edge_order) {
    std::mt19937 random(5);
    const auto unit = [&] { return double(random() % 1000) / 999.0; };
    TriMesh m = grid(30, 30);
    for (Vec3& p : m.positions) p += Vec3(0.3 * unit(), 0.3 * unit(), 0.2 * unit());
    const DynamicMesh jittered = build_dynamic_mesh(m, {});
    DynamicMesh shuffled = jittered;
    for (int step = 0; step < 900; ++step) {
        const std::vector<EdgeKey> edges = unique_edges(shuffled);
        const EdgeKey e = edges[random() % edges.size()];
        if (flip_candidate(shuffled, e[0], e[1])) flip_edge(shuffled, e[0], e[1]);
    }

    // Sizes down to a fifth of a cell need several passes.
    std::vector<double> small(jittered.positions.size());
    for (double& size : small) size = 0.2 + 0.6 * unit();
    DynamicMesh plain = jittered;
    std::vector<double> plain_sizes = small;
    EXPECT_GE(plain_splits(plain, plain_sizes), 3);
    DynamicMesh split = jittered;
    split_long_edges(split, small, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(split.triangles, plain.triangles);
    EXPECT_EQ(small, plain_sizes);

    // Sizes of one to two cells, over a mesh with borders and three hard
    // rows: merges run into one another and into the chains.
    std::vector<VertexPair> hard;
    for (const std::uint32_t row : {5u, 14u, 23u})
        for (std::uint32_t i = 0; i < 29; ++i)
            hard.emplace_back(grid_id(30, i, row), grid_id(30, i + 1, row));
    const Topology topology = build_topology(m);
    for (const VertexPair& e : feature_edges(m, topology, std::nullopt, true)) hard.push_back(e);
    // Numbered at random, so that an edge's second end is as often reached
    // by earlier merges as its first.
    std::vector<std::uint32_t> number(m.positions.size());
    for (std::uint32_t v = 0; v < number.size(); ++v) number[v] = v;
    std::shuffle(number.begin(), number.end(), random);
    TriMesh renumbered;
    renumbered.positions.resize(m.positions.size());
    for (std::uint32_t v = 0; v < number.size(); ++v)
        renumbered.positions[number[v]] = m.positions[v];
    for (const Tri& t : m.triangles)
        renumbered.triangles.push_back({number[t[0]], number[t[1]], number[t[2]]});
    for (VertexPair& e : hard) e = {number[e.first], number[e.second]};
    const DynamicMesh chained = build_dynamic_mesh(renumbered, hard);
    std::vector<double> large(chained.positions.size());
    for (double& size : large) size = 1.2 + 1.2 * unit();
    plain = chained;
    EXPECT_GT(plain_collapses(plain, large), 100);

    DynamicMesh flipped = shuffled;
    EXPECT_GT(plain_flips(flipped), 20);
    for (const std::size_t workers : {1u, 8u}) {
        SCOPED_TRACE(workers);
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
        DynamicMesh merged = chained;
        collapse_short_edges(merged, large);
        EXPECT_EQ(merged.triangles, plain.triangles);
        EXPECT_EQ(merged.vertex_triangles, plain.vertex_triangles);
        EXPECT_EQ(merged.hard_edges, plain.hard_edges);
        DynamicMesh pass = shuffled;
        flip_for_valence(pass);
        EXPECT_EQ(pass.triangles, flipped.triangles);
        EXPECT_EQ(pass.vertex_triangles, flipped.vertex_triangles);
    }
}

// A 4 x 4 grid with hard borders and a straight hard chain along row 2.
struct ChainGrid {
    Input in;
    DynamicMesh dm;
};

ChainGrid chain_grid() {
    TriMesh m = grid(4, 4);
    Input in = input_of(m);
    for (std::uint32_t i = 0; i < 4; ++i)
        in.hard.emplace_back(grid_id(4, i, 2), grid_id(4, i + 1, 2));
    in.segments = build_bvh(segments_of(in.mesh, in.hard));
    DynamicMesh dm = build_dynamic_mesh(in.mesh, in.hard);
    return {std::move(in), std::move(dm)};
}

TEST(IsotropicTest, relax_vertex_slides_chains_and_smooths_free_vertices_tangentially) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::uint32_t i, j;         // grid vertex
        Vec3 moved_to;              // where it is before relaxing
        std::vector<double> sizes;  // empty: plain centroid
        std::optional<Vec3> target;
    };
    std::vector<double> finer_at_22(25, 1.0);
    finer_at_22[grid_id(4, 2, 2)] = 0.5;
    std::vector<double> zero_at_22(25, 1.0);
    zero_at_22[grid_id(4, 2, 2)] = 0.0;
    std::vector<double> infinite_at_22(25, 1.0);
    infinite_at_22[grid_id(4, 2, 2)] = inf;
    const Case cases[] = {
        {"a chain vertex moves halfway along the chain",
         2,
         2,
         Vec3(2.4, 2, 0),
         {},
         Vec3(2.2, 2, 0)},
        {"a chain vertex pushed off comes back onto it", 2, 2, Vec3(2, 2.3, 0), {}, Vec3(2, 2, 0)},
        {"a junction of three hard edges stays", 0, 2, Vec3(0, 2, 0), {}, std::nullopt},
        {"a border corner stays", 0, 0, Vec3(0, 0, 0), {}, std::nullopt},
        {"a free vertex goes to its ring centroid", 1, 1, Vec3(1.3, 1.2, 0), {}, Vec3(1, 1, 0)},
        {"a lifted free vertex goes back onto the surface",
         3,
         3,
         Vec3(3, 3, 0.2),
         {},
         Vec3(3, 3, 0)},
        {"1 / size weights pull towards the finer side", 1, 1, Vec3(1, 1, 0), finer_at_22,
         Vec3(8.0 / 7.0, 8.0 / 7.0, 0)},
        {"a zero size falls back to the plain centroid", 1, 1, Vec3(1.3, 1.2, 0), zero_at_22,
         Vec3(1, 1, 0)},
        {"an infinite size falls back to the plain centroid", 1, 1, Vec3(1.3, 1.2, 0),
         infinite_at_22, Vec3(1, 1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChainGrid g = chain_grid();
        const std::uint32_t v = grid_id(4, c.i, c.j);
        g.dm.positions[v] = c.moved_to;
        const std::optional<Vec3> q = relax_vertex(g.dm, c.sizes, g.in.target(), 1.0, v);
        ASSERT_EQ(q.has_value(), c.target.has_value());
        if (q) {
            EXPECT_LT((*q - *c.target).norm(), 1e-12) << q->transpose();
        }
    }
}

// Two flat fans, borders hard: fan 0 has a notched ring whose centroid
// (0.8, 0) lies inside it but behind the side from (0, 0) to (-1, 1) as
// seen from the centre; fan 1 is a hexagon with its centre pushed aside.
TEST(IsotropicTest, relaxation_drops_a_move_that_would_turn_a_triangle_over) {
    TriMesh m;
    m.positions = {{-0.5, -0.5, 0}, {-1, -1, 0}, {3, -1, 0}, {3, 1, 0}, {0, 0, 0}, {-1, 1, 0}};
    for (std::uint32_t i = 1; i <= 5; ++i) m.triangles.push_back({0, i, i % 5 + 1});
    const std::uint32_t centre = 6;
    m.positions.emplace_back(5.3, 0.2, 0);
    for (int i = 0; i < 6; ++i) {
        const double a = std::numbers::pi * i / 3.0;
        m.positions.emplace_back(5 + std::cos(a), std::sin(a), 0);
    }
    for (std::uint32_t i = 0; i < 6; ++i)
        m.triangles.push_back({centre, centre + 1 + i, centre + 1 + (i + 1) % 6});

    const Input in = input_of(m);
    DynamicMesh dm = build_dynamic_mesh(in.mesh, in.hard);
    ASSERT_TRUE(relax_vertex(dm, {}, in.target(), 1.0, 0).has_value());
    relax_vertices(dm, {}, in.target(), 1.0);
    ASSERT_TRUE(is_consistent(dm));
    EXPECT_EQ(dm.positions[0], m.positions[0]);
    EXPECT_LT((dm.positions[centre] - Vec3(5, 0, 0)).norm(), 1e-12);
    for (std::uint32_t v = 0; v < m.positions.size(); ++v) {
        if (v == centre) continue;
        EXPECT_EQ(dm.positions[v], m.positions[v]) << v;  // corners all
    }
}

TEST(IsotropicTest, relaxation_moves_as_the_plain_pass_in_vertex_order) {
    // A flat grid whose vertices are thrown about by nearly half a cell:
    // many moves would turn a triangle over and are refused, and the
    // vertices after a refused one must be tested with it where it stayed.
    std::mt19937 random(9);
    const auto jitter = [&] { return 0.98 * (double(random() % 1001) / 1000.0 - 0.5); };
    const Input in = input_of(grid(30, 30));
    TriMesh thrown = in.mesh;
    for (Vec3& p : thrown.positions)
        if (p.x() > 0.0 && p.x() < 30.0 && p.y() > 0.0 && p.y() < 30.0)
            p += Vec3(jitter(), jitter(), 0.0);
    const DynamicMesh start = build_dynamic_mesh(thrown, in.hard);
    const std::uint32_t n = static_cast<std::uint32_t>(start.positions.size());

    DynamicMesh plain = start;
    std::vector<std::optional<Vec3>> targets(n);
    for (std::uint32_t v = 0; v < n; ++v) targets[v] = relax_vertex(plain, {}, in.target(), 1.0, v);
    std::vector<char> refused(n, 0);
    int after_a_refusal = 0;
    for (std::uint32_t v = 0; v < n; ++v) {
        if (!targets[v]) continue;
        for (const std::uint32_t w : one_ring(plain, v)) after_a_refusal += w < v && refused[w];
        if (move_keeps_triangles(plain, v, *targets[v], kNone))
            plain.positions[v] = *targets[v];
        else
            refused[v] = 1;
    }
    ASSERT_GT(after_a_refusal, 20);
    for (const std::size_t workers : {1u, 8u}) {
        SCOPED_TRACE(workers);
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
        DynamicMesh pass = start;
        relax_vertices(pass, {}, in.target(), 1.0);
        EXPECT_EQ(pass.positions, plain.positions);
    }
}

// A 4 x 4 grid whose vertex (2, 1) sits just off the diagonal from (1, 1)
// to (2, 2), making the triangle on it 170 degrees wide at (2, 1).
TEST(IsotropicTest, fix_bad_angle_flips_else_moves_the_corner_onto_the_side) {
    const std::uint32_t l = grid_id(4, 1, 1), h = grid_id(4, 2, 2), g = grid_id(4, 2, 1),
                        e = grid_id(4, 1, 2);
    const double off = std::sqrt(0.5) * std::tan(5.0 * std::numbers::pi / 180.0) / std::sqrt(2.0);
    TriMesh m = grid(4, 4);
    m.positions[g] = Vec3(1.5 + off, 1.5 - off, 0);
    {
        SCOPED_TRACE("a flip of the long side comes first");
        DynamicMesh dm = build_dynamic_mesh(m, {});
        EXPECT_TRUE(fix_bad_angle(dm, l, h, g));
        ASSERT_TRUE(is_consistent(dm));
        EXPECT_EQ(first_triangle_with(dm, l, h), kNone);
        EXPECT_NE(first_triangle_with(dm, g, e), kNone);
        EXPECT_EQ(dm.positions.size(), m.positions.size());
    }
    {
        SCOPED_TRACE("a hard side is split at the foot and the corner merged into it");
        DynamicMesh dm = build_dynamic_mesh(m, {{l, h}});
        EXPECT_TRUE(fix_bad_angle(dm, l, h, g));
        ASSERT_TRUE(is_consistent(dm));
        const std::uint32_t n = static_cast<std::uint32_t>(m.positions.size());
        ASSERT_EQ(dm.positions.size(), n + 1);
        EXPECT_TRUE(dm.vertex_triangles[g].empty());
        EXPECT_LT((dm.positions[n] - Vec3(1.5, 1.5, 0)).norm(), 1e-12);
        EXPECT_EQ(dm.hard_edges, (HardEdgeSet{edge_key(l, n), edge_key(n, h)}));
        EXPECT_EQ(dm.triangle_count, m.triangles.size());
    }
    {
        SCOPED_TRACE("a corner on a hard edge is not moved");
        DynamicMesh dm = build_dynamic_mesh(m, {{l, h}, {g, grid_id(4, 3, 1)}});
        EXPECT_FALSE(fix_bad_angle(dm, l, h, g));
        EXPECT_EQ(dm.triangles, m.triangles);
        EXPECT_EQ(dm.positions, m.positions);
    }
}

// In a tetrahedron no flip is possible and merging the corner into the new
// vertex would break the link condition: the split is undone.
TEST(IsotropicTest, fix_bad_angle_undoes_a_split_it_cannot_follow_up) {
    const TriMesh m = fx::tetrahedron();
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard side" : "soft side");
        DynamicMesh dm = build_dynamic_mesh(
            m, hard ? std::vector<VertexPair>{{1, 2}} : std::vector<VertexPair>{});
        const std::set<Tri> before = triangle_set(dm);
        const HardEdgeSet hard_before = dm.hard_edges;
        EXPECT_FALSE(fix_bad_angle(dm, 1, 2, 0));
        ASSERT_TRUE(is_consistent(dm));
        EXPECT_EQ(triangle_set(dm), before);
        EXPECT_EQ(dm.hard_edges, hard_before);
        EXPECT_EQ(dm.positions[1], m.positions[1]);
        ASSERT_EQ(dm.positions.size(), 5u);
        EXPECT_TRUE(dm.vertex_triangles[4].empty());  // the split vertex, left dead
        // The side's triangles live on in the slots the split appended.
        EXPECT_FALSE(is_live(dm.triangles[0]));
        EXPECT_FALSE(is_live(dm.triangles[2]));
        EXPECT_EQ(dm.triangles.size(), 6u);
    }
}

// A grid with 20 triangles made needle-thin by 15 vertices put inside
// triangles (i, j), (i + 1, j), (i + 1, j + 1): ten just above the middle of
// the lower side (one obtuse triangle each), five next to corner (i + 1, j)
// (two needles each). In a mesh of 100 triangles they are too many to repair
// one by one; in a mesh of about a thousand they are repaired.
TEST(IsotropicTest, repair_angles_fixes_a_few_bad_triangles_and_leaves_many) {
    struct Case {
        std::uint32_t nx, ny, step;
        bool repaired;
    };
    for (const Case c : {Case{7, 5, 1, false}, Case{24, 20, 3, true}}) {
        SCOPED_TRACE(c.nx);
        TriMesh m = grid(c.nx, c.ny);
        int made = 0;
        for (std::uint32_t j = 1; j < c.ny; j += c.step == 1 ? 1 : 2) {
            for (std::uint32_t i = 0; i + 1 < c.nx && made < 15; i += c.step) {
                const std::size_t t = 2 * (j * c.nx + i);  // the grid's slot of that triangle
                const Tri tri = m.triangles[t];
                const auto p = static_cast<std::uint32_t>(m.positions.size());
                const double d = 0.02 / std::sqrt(2.0);
                m.positions.push_back(made < 10 ? Vec3(i + 0.5, j + 0.01, 0)
                                                : Vec3(i + 1 - d, j + d, 0));
                m.triangles[t] = {tri[0], tri[1], p};
                m.triangles.push_back({tri[1], tri[2], p});
                m.triangles.push_back({tri[2], tri[0], p});
                ++made;
            }
        }
        ASSERT_EQ(made, 15);
        DynamicMesh dm = build_dynamic_mesh(m, {});
        ASSERT_EQ(count_needles(dm), 20u);
        repair_angles(dm);
        ASSERT_TRUE(is_consistent(dm));
        if (c.repaired) {
            EXPECT_EQ(count_needles(dm), 0u);
            // The corner pairs went by collapsing their shortest side.
            EXPECT_EQ(dm.triangle_count, m.triangles.size() - 10);
        } else {
            ASSERT_EQ(m.triangles.size(), 100u);
            EXPECT_EQ(dm.triangles, m.triangles);
            EXPECT_EQ(dm.positions, m.positions);
        }
    }
}

TEST(IsotropicTest, repair_angles_takes_a_corner_just_under_five_degrees_and_not_one_just_over) {
    // A square of two triangles, a vertex put into one of them just above
    // its lower side: two corners of about 5 degrees at the side's ends, the
    // other corners of the mesh at 17 degrees or more. Within a hundred
    // thousandth of a degree either way the search must still tell them
    // apart, as the arc cosines do.
    for (const double offset : {-1e-5, 1e-5}) {
        SCOPED_TRACE(offset);
        const double corner = (5.0 + offset) * std::numbers::pi / 180.0;
        const TriMesh m{{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0),
                         Vec3(0.5, 0.5 * std::tan(corner), 0)},
                        {{0, 1, 4}, {1, 2, 4}, {2, 0, 4}, {0, 2, 3}}};
        DynamicMesh dm = build_dynamic_mesh(m, {});
        ASSERT_NEAR(smallest_angle_of_triangle(dm, 0, 1, 4), corner, 1e-12);
        repair_angles(dm);
        ASSERT_TRUE(is_consistent(dm));
        const bool untouched = dm.triangles == m.triangles && dm.positions == m.positions;
        EXPECT_EQ(untouched, offset > 0.0);
    }
}

double least_angle_of(const DynamicMesh& dm) {
    double least = std::numbers::pi;
    for (const Tri& t : dm.triangles)
        if (is_live(t)) least = std::min(least, smallest_angle_of_triangle(dm, t[0], t[1], t[2]));
    return least;
}

// The 7 x 5 grid of the test above with its 15 inserted vertices (ten
// caps on the lower sides of their triangles, five pairs of needles at a
// corner), so many that the rounds' repair leaves them; the grid line
// y = 1 and the borders hard. The finishing pass mends them without
// touching a hard edge: the same hard pairs, the hard vertices still on
// their lines, and a mesh without slivers is left exactly as it was.
TEST(IsotropicTest, improve_angles_mends_slivers_and_leaves_hard_edges_alone) {
    TriMesh m = grid(7, 5);
    int made = 0;
    for (std::uint32_t j = 1; j < 5 && made < 15; ++j)
        for (std::uint32_t i = 0; i + 1 < 7 && made < 15; ++i) {
            const std::size_t t = 2 * (j * 7 + i);
            const Tri tri = m.triangles[t];
            const auto p = static_cast<std::uint32_t>(m.positions.size());
            const double d = 0.02 / std::sqrt(2.0);
            m.positions.push_back(made < 10 ? Vec3(i + 0.5, j + 0.01, 0)
                                            : Vec3(i + 1 - d, j + d, 0));
            m.triangles[t] = {tri[0], tri[1], p};
            m.triangles.push_back({tri[1], tri[2], p});
            m.triangles.push_back({tri[2], tri[0], p});
            ++made;
        }
    const Input in = input_of(grid(7, 5));
    std::vector<VertexPair> hard = in.hard;
    for (std::uint32_t i = 0; i < 7; ++i) hard.emplace_back(grid_id(7, i, 1), grid_id(7, i + 1, 1));
    std::vector<CornerTriple> segments = segments_of(m, hard);
    const Bvh segment_bvh = build_bvh(std::move(segments));
    const ProjectionTarget target{in.bvh, in.normals, &segment_bvh};

    DynamicMesh dm = build_dynamic_mesh(m, hard);
    const HardEdgeSet hard_before = dm.hard_edges;
    ASSERT_LT(least_angle_of(dm), 2.0 * std::numbers::pi / 180.0);
    const std::vector<double> sizes(dm.positions.size(), 1.0);
    EXPECT_GT(improve_angles(dm, target, sizes, 1.0), 0u);
    ASSERT_TRUE(is_consistent(dm));
    EXPECT_EQ(dm.hard_edges, hard_before);
    EXPECT_GT(least_angle_of(dm), 30.0 * std::numbers::pi / 180.0 - 1e-9);
    for (const EdgeKey& e : hard_before)
        for (const std::uint32_t v : e) {
            const Vec3& p = dm.positions[v];
            const bool on_line = std::abs(p.y()) < 1e-12 || std::abs(p.y() - 1.0) < 1e-12 ||
                                 std::abs(p.y() - 5.0) < 1e-12 || std::abs(p.x()) < 1e-12 ||
                                 std::abs(p.x() - 7.0) < 1e-12;
            EXPECT_TRUE(on_line) << v;
        }

    const TriMesh plain = grid(7, 5);
    DynamicMesh good = build_dynamic_mesh(plain, in.hard);
    EXPECT_EQ(
        improve_angles(good, in.target(), std::vector<double>(plain.positions.size(), 1.0), 1.0),
        0u);
    EXPECT_EQ(good.triangles, plain.triangles);
    EXPECT_EQ(good.positions, plain.positions);
}

TEST(IsotropicTest, size_at_point_interpolates_the_corner_sizes) {
    SizeLookup lookup;
    lookup.mesh = {{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(5, 5, 5)},
                   {{0, 1, 2}, {3, 3, 3}}};
    lookup.sizes = {1.0, 2.0, 4.0, 8.0};
    lookup.bvh = build_bvh_for_mesh(lookup.mesh);
    struct Case {
        const char* what;
        Vec3 point;
        double size;
    };
    const Case cases[] = {
        {"at a corner", Vec3(1, 0, 0), 2.0},
        {"inside", Vec3(0.25, 0.25, 0.3), 0.5 * 1 + 0.25 * 2 + 0.25 * 4},
        {"beyond the long side: its midpoint", Vec3(2, 2, -1), 3.0},
        {"beyond a corner", Vec3(-1, -1, 0), 1.0},
        {"a degenerate triangle takes its first corner", Vec3(5, 5, 6), 8.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(size_at_point(lookup, c.point), c.size, 1e-12);
    }
    // Anywhere around, the weights stay in [0, 1].
    for (int k = 0; k < 200; ++k) {
        const Vec3 p(std::sin(k * 1.3) * 2, std::cos(k * 0.7) * 2, std::sin(k * 0.37));
        const double s = size_at_point(lookup, p);
        EXPECT_TRUE((s >= 1.0 && s <= 4.0) || s == 8.0) << p.transpose() << " " << s;
    }
    EXPECT_EQ(size_at_point(SizeLookup{}, Vec3(0, 0, 0)), 1.0);
}

TEST(IsotropicTest, sphere_edges_approach_the_length_and_stay_on_the_surface) {
    const Input in = input_of(test::test_mesh("sphere966.off"));
    const IsotropicParams params = params_for(in, 3000);
    DynamicMesh dm = remeshed(in, params);
    ASSERT_TRUE(is_consistent(dm));
    const double L = params.length;
    const TriMesh out = dynamic_mesh_to_tri_mesh(std::move(dm)).mesh;
    EXPECT_NEAR(double(out.triangles.size()), 3000.0, 600.0);

    const std::vector<EdgeKey> edges = edges_of(out);
    double sum = 0.0;
    std::size_t near = 0;
    for (const auto& [a, b] : edges) {
        const double len = (out.positions[a] - out.positions[b]).norm();
        sum += len;
        if (len > 0.6 * L && len < 1.4 * L) ++near;
    }
    EXPECT_NEAR(sum / double(edges.size()), L, 0.15 * L);
    EXPECT_GT(double(near), 0.95 * double(edges.size()));
    EXPECT_EQ(count_poor_triangles(out).first, 0u);

    // Vertices are projected onto the input; the input's vertices are off
    // the result's facets by about the chord error.
    double off_input = 0.0, off_result = 0.0;
    for (const Vec3& p : out.positions)
        off_input = std::max(off_input, std::sqrt(nearest_point(in.bvh, p).squared_distance));
    const Bvh out_tree = build_bvh_for_mesh(out);
    for (const Vec3& p : in.mesh.positions)
        off_result = std::max(off_result, std::sqrt(nearest_point(out_tree, p).squared_distance));
    EXPECT_LT(off_input, 1e-6 * diagonal(in.mesh));
    EXPECT_LT(off_result, 0.1 * L);
}

TEST(IsotropicTest, fandisk_keeps_its_hard_edges_and_corners) {
    const Input in = input_of(test::test_mesh("fandisk.off"), 30.0);
    ASSERT_GT(in.hard.size(), 100u);
    const IsotropicParams params = params_for(in, 6000);
    const DynamicMesh built = build_dynamic_mesh(in.mesh, in.hard);
    DynamicMesh dm = remeshed(in, params);
    ASSERT_TRUE(is_consistent(dm));
    const CompactedMesh out = dynamic_mesh_to_tri_mesh(std::move(dm));

    // Result hard vertices lie on the input's hard edges; between them the
    // result's hard edges are chords, which cut curved creases a little.
    const double diag = diagonal(in.mesh);
    EXPECT_LT(segment_gap(out.mesh, out.hard_edges, in.mesh, in.hard, 0), 1e-9 * diag);
    EXPECT_LT(segment_gap(in.mesh, in.hard, out.mesh, out.hard_edges, 3), 0.15 * params.length);
    EXPECT_LT(segment_gap(out.mesh, out.hard_edges, in.mesh, in.hard, 3), 0.15 * params.length);

    // Corners are neither moved nor merged away.
    std::set<std::array<double, 3>> out_points;
    for (const Vec3& p : out.mesh.positions) out_points.insert({p.x(), p.y(), p.z()});
    std::size_t corners = 0;
    for (std::uint32_t v = 0; v < built.positions.size(); ++v) {
        if (!built.corner_flags[v]) continue;
        ++corners;
        const Vec3& p = built.positions[v];
        EXPECT_TRUE(out_points.contains({p.x(), p.y(), p.z()})) << v;
    }
    EXPECT_GT(corners, 10u);
}

TEST(IsotropicTest, elephant_borders_stay_where_they_are) {
    const Input in = input_of(test::test_mesh("elephant-with-holes.off"));
    const Border in_border = border_of(in.mesh);
    ASSERT_GT(in_border.loops, 1u);
    for (const std::uint64_t budget : {2000u, 9000u}) {
        SCOPED_TRACE(budget);
        const IsotropicParams params = params_for(in, budget);
        DynamicMesh dm = remeshed(in, params);
        ASSERT_TRUE(is_consistent(dm));
        const CompactedMesh out = dynamic_mesh_to_tri_mesh(std::move(dm));
        const Border out_border = border_of(out.mesh);
        EXPECT_EQ(out_border.loops, in_border.loops);
        // Border vertices lie on the input border; the border edges between
        // them are chords across the input's wiggles.
        EXPECT_LT(segment_gap(out.mesh, out_border.edges, in.mesh, in_border.edges, 0),
                  1e-9 * diagonal(in.mesh));
        EXPECT_LT(segment_gap(in.mesh, in_border.edges, out.mesh, out_border.edges, 3),
                  0.25 * params.length);
    }
}

TEST(IsotropicTest, size_lookup_sets_the_local_edge_length) {
    const Input in = input_of(test::test_mesh("sphere966.off"));
    SizeLookup lookup{in.mesh, build_bvh_for_mesh(in.mesh), {}};
    double z_mid = 0.0;
    for (const Vec3& p : in.mesh.positions) z_mid += p.z() / double(in.mesh.positions.size());
    for (const Vec3& p : in.mesh.positions) lookup.sizes.push_back(p.z() > z_mid ? 1.5 : 0.75);
    DynamicMesh dm = remeshed(in, params_for(in, 2000, &lookup));
    ASSERT_TRUE(is_consistent(dm));
    double sum[2] = {0, 0};
    double n[2] = {0, 0};
    for (const auto& [a, b] : unique_edges(dm)) {
        const Vec3 mid = 0.5 * (dm.positions[a] + dm.positions[b]);
        const double len = (dm.positions[a] - dm.positions[b]).norm();
        const double size = size_at_point(lookup, mid);
        if (size != 1.5 && size != 0.75) continue;  // across the step
        sum[size > 1] += len;
        n[size > 1] += 1;
    }
    ASSERT_GT(n[0], 100);
    ASSERT_GT(n[1], 100);
    EXPECT_GT((sum[1] / n[1]) / (sum[0] / n[0]), 1.6);
}

TEST(IsotropicTest, results_do_not_depend_on_the_worker_count) {
    const Input sphere = input_of(test::test_mesh("sphere966.off"));
    SizeLookup lookup{sphere.mesh, build_bvh_for_mesh(sphere.mesh), {}};
    for (const Vec3& p : sphere.mesh.positions)
        lookup.sizes.push_back(1.0 + 0.5 * std::sin(5 * p.x()));
    const Input fandisk = input_of(test::test_mesh("fandisk.off"), 30.0);
    struct Case {
        const char* what;
        const Input* in;
        IsotropicParams params;
    };
    const Case cases[] = {
        {"sphere with a size lookup", &sphere, params_for(sphere, 2500, &lookup)},
        {"fandisk with hard edges", &fandisk, params_for(fandisk, 4000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<DynamicMesh> runs;
        for (const std::size_t workers : {1u, 8u}) {
            const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
            runs.push_back(remeshed(*c.in, c.params));
        }
        EXPECT_EQ(runs[0].positions, runs[1].positions);
        EXPECT_EQ(runs[0].triangles, runs[1].triangles);
        EXPECT_EQ(runs[0].hard_edges, runs[1].hard_edges);
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
