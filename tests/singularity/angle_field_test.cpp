/*
 * Checks the angle field, which keeps one angle per triangle and a whole-number jump per
 * half-edge, and is built from a cross field and turned back into one. Most tests share one solved
 * sphere and build their own AngleField from it; the border test solves an open patch instead.
 * They follow the index of the vertices as jumps are turned, and the energy as a region is solved
 * with the rest held. Energy and solve calls need the region marked in in_region first and
 * unmarked afterwards, which energy_of and solve_in do.
 */
#include "singularity/angle_field.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "base/angles.hpp"
#include "crossfield/make_solver.hpp"
#include "crossfield/power.hpp"
#include "preprocess/preprocessor.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// A work surface with its frames and power cross field, kept together
// because the angle field borrows them.
struct Solved {
    WorkSurface surface;
    Frames frames;
    CrossField field;
    // Built from the mesh of surface and passed to each call that reads the index of a vertex.
    VertexLists outgoing;
};

// Takes over the surface and solves it. A fixture without frames or without a field stops at a
// check here, before the empty result would be dereferenced.
Solved solved(WorkSurface surface) {
    auto frames = prepare_frames(surface);
    QUORVEL_CHECK(static_cast<bool>(frames), "the fixture has frames");
    auto out = make_cross_field_solver(CrossFieldSolverKind::Power)->solve(surface, {.alignment = 0.05});
    QUORVEL_CHECK(static_cast<bool>(out), "the fixture has a cross field");
    // Must come before the return, which moves the surface and its mesh away.
    VertexLists outgoing = build_outgoing_half_edges(surface.mesh);
    return {std::move(surface), std::move(*frames), std::move(out->field), std::move(outgoing)};
}

// Prepared once for the suite; tests copy what they change.
const Solved& sphere() {
    // Built on the first call and kept until the program ends, so angle fields in any test can
    // borrow from it.
    static const Solved s = [] {
        auto prepared = make_preprocessor(PreprocessKind::IsotropicRemesh)->prepare(test::test_mesh("sphere966.off"),
                                                          {.edge_angle = 30.0, .triangles = 2000});
        QUORVEL_CHECK(static_cast<bool>(prepared), "the sphere can be prepared");
        return solved(std::move(*prepared));
    }();
    return s;
}

// The region that covers the whole field, listed in index order.
std::vector<std::uint32_t> all_triangles(const AngleField& f) {
    std::vector<std::uint32_t> all(f.angle.size());
    for (std::uint32_t t = 0; t < all.size(); ++t) all[t] = t;
    return all;
}

// Marks the region, measures it and clears the marks. Clearing writes 0 and does not restore
// earlier values, so no triangle of the region may be marked by someone else on entry.
AngleFieldEnergy energy_of(AngleField& f, std::span<const std::uint32_t> region) {
    for (const std::uint32_t t : region) f.in_region[t] = 1;
    const AngleFieldEnergy e = angle_field_energy(f, region);
    for (const std::uint32_t t : region) f.in_region[t] = 0;
    return e;
}

// Marks and clears as energy_of does. Returns the solver's count of what did not converge, so 0
// means that the solve succeeded.
std::uint32_t solve_in(AngleField& f, std::span<const std::uint32_t> region) {
    for (const std::uint32_t t : region) f.in_region[t] = 1;
    const std::uint32_t unconverged = solve_angle_field(f, region);
    for (const std::uint32_t t : region) f.in_region[t] = 0;
    return unconverged;
}

TEST(AngleFieldTest, round_trip_keeps_the_cross_field_and_its_indices) {
    const Solved& s = sphere();
    AngleField af = build_angle_field(s.surface, s.frames.topology, s.frames, s.field, 0.05);
    const auto nv = static_cast<std::uint32_t>(s.surface.mesh.positions.size());
    int sum = 0;
    for (std::uint32_t v = 0; v < nv; ++v) {
        EXPECT_EQ(vertex_index(s.outgoing, af, v), s.field.index[v]) << v;
        sum += vertex_index(s.outgoing, af, v);
    }
    // Indices count quarter turns, so on a closed surface they add up to 4 times the Euler
    // characteristic: 4 x 2 = 8 for a sphere. A sum other than 0 also means that the list of
    // singularities below cannot be empty.
    EXPECT_EQ(sum, 8);
    const std::vector<Singularity> singular = list_singularities(s.outgoing, af, nv);
    EXPECT_FALSE(singular.empty());
    for (const Singularity& x : singular) EXPECT_EQ(x.index, s.field.index[x.vertex]);
    for (std::uint32_t t = 0; t < af.angle.size(); ++t) {
        // A cross looks the same after a quarter turn, so the target may be shifted by multiples
        // of it to lie nearest the angle. With angle 1.7 and target 0.2 the lifted target is 0.2 +
        // 1.571 = 1.771, only 0.071 away; the nearest one is at most an eighth of a turn off.
        EXPECT_NEAR(std::remainder(af.lifted_target[t] - af.align_target[t], kPi / 2.0), 0.0, 1e-12);
        EXPECT_LE(std::abs(af.lifted_target[t] - af.angle[t]), kPi / 4.0 + 1e-12);
    }
    // Consumes the angle field, so everything read from af has to be checked above. Matchings and
    // indices are whole numbers and must return exactly, the angles within rounding.
    const CrossField back = cross_field_from_angle_field(std::move(af));
    EXPECT_EQ(back.matching, s.field.matching);
    EXPECT_EQ(back.index, s.field.index);
    for (std::size_t t = 0; t < back.angle.size(); ++t) EXPECT_NEAR(back.angle[t], s.field.angle[t], 1e-12);
}

TEST(AngleFieldTest, turning_a_half_edge_moves_one_unit_of_index) {
    const Solved& s = sphere();
    AngleField af = build_angle_field(s.surface, s.frames.topology, s.frames, s.field, 0.05);
    // Half-edge 1 of triangle 17, since the half-edges of triangle t are 3t to 3t + 2.
    const std::uint32_t h = 3 * 17 + 1;
    const std::uint32_t o = s.frames.topology.opposite[h];
    const std::uint32_t u = half_edge_origin(s.surface.mesh, h), w = half_edge_target(s.surface.mesh, h);
    const std::int32_t iu = vertex_index(s.outgoing, af, u), iw = vertex_index(s.outgoing, af, w);
    // Whole copies, so the end of the test also shows that no other half-edge was changed.
    const std::vector<std::int32_t> jump = af.jump;
    const std::vector<double> difference = af.difference;

    // The two sides of an edge hold opposite jumps, so -1 here is +1 across. The origin loses one
    // unit of index and the target gains it, which leaves the total of 8 as it was.
    turn_half_edge(af, h, -1);
    EXPECT_EQ(af.jump[h], jump[h] - 1);
    EXPECT_EQ(af.jump[o], jump[o] + 1);
    EXPECT_EQ(af.difference[o], -af.difference[h]);
    EXPECT_EQ(vertex_index(s.outgoing, af, u), iu - 1);
    EXPECT_EQ(vertex_index(s.outgoing, af, w), iw + 1);

    turn_half_edge(af, h, +1);
    EXPECT_EQ(af.jump, jump);
    // Compared without a tolerance: turning back must restore the very same values. Differences
    // that drifted by rounding on each turn would fail here.
    EXPECT_EQ(af.difference, difference);
}

TEST(AngleFieldTest, a_whole_turn_between_crosses_shows_in_the_jumps_only) {
    const Solved& s = sphere();
    CrossField turned = s.field;
    // A whole turn is four quarter turns, hence the shift of 4 in the jumps. The cross itself and
    // the matching stay the same.
    turned.angle[40] += 2.0 * kPi;
    const AngleField plain = build_angle_field(s.surface, s.frames.topology, s.frames, s.field, 0.05);
    const AngleField af = build_angle_field(s.surface, s.frames.topology, s.frames, turned, 0.05);
    // The three half-edges of triangle 40, as 3 x 40 = 120.
    for (std::uint32_t h = 120; h < 123; ++h) {
        const std::uint32_t o = s.frames.topology.opposite[h];
        EXPECT_EQ(af.jump[h], plain.jump[h] - 4);  // the cross across is a whole turn nearer
        EXPECT_EQ(af.jump[o], plain.jump[o] + 4);
    }
    // Round each corner of triangle 40 one jump enters and one leaves it.
    for (std::uint32_t v = 0; v < s.surface.mesh.positions.size(); ++v)
        EXPECT_EQ(vertex_index(s.outgoing, af, v), vertex_index(s.outgoing, plain, v));
}

TEST(AngleFieldTest, regional_solve_relaxes_after_a_turn) {
    const Solved& s = sphere();
    AngleField af = build_angle_field(s.surface, s.frames.topology, s.frames, s.field, 0.05);
    const std::vector<std::uint32_t> all = all_triangles(af);
    const std::uint32_t h = 3 * 100;
    turn_half_edge(af, h, -1);
    // A region of the two triangles of the edge and their neighbours.
    std::vector<std::uint32_t> region{h / 3, s.frames.neighbour[h]};
    // Only the first two triangles are expanded, though the region grows meanwhile, so it ends
    // with at most 2 + 4 = 6. It goes by index because push_back may move the storage. There is no
    // test for kNone, which suits a closed mesh only.
    for (std::size_t i = 0; i < 2; ++i)
        for (std::uint32_t e = 3 * region[i]; e < 3 * region[i] + 3; ++e)
            if (std::find(region.begin(), region.end(), s.frames.neighbour[e]) == region.end())
                region.push_back(s.frames.neighbour[e]);
    const AngleFieldEnergy before = energy_of(af, region);
    // Taken before the solve. Angles outside the region are compared exactly, since a regional
    // solve may read them but must not write them.
    const std::vector<double> outside = af.angle;
    EXPECT_EQ(solve_in(af, region), 0u);
    const AngleFieldEnergy after = energy_of(af, region);
    EXPECT_LT(after.smoothness + after.alignment, before.smoothness + before.alignment);
    for (std::uint32_t t = 0; t < af.angle.size(); ++t) {
        if (std::find(region.begin(), region.end(), t) == region.end()) {
            EXPECT_EQ(af.angle[t], outside[t]);
        }
    }

    // The whole field solved at once cannot end above the regional result.
    const AngleFieldEnergy whole_before = energy_of(af, all);
    solve_in(af, all);
    const AngleFieldEnergy whole_after = energy_of(af, all);
    EXPECT_LE(whole_after.smoothness + whole_after.alignment,
              whole_before.smoothness + whole_before.alignment + 1e-9);
    // Marks left behind would make a later region larger than its list.
    for (const std::uint8_t m : af.in_region) ASSERT_EQ(m, 0);
}

TEST(AngleFieldTest, one_triangle_region_takes_the_weighted_mean_of_its_wishes) {
    const Solved& s = sphere();
    AngleField af = build_angle_field(s.surface, s.frames.topology, s.frames, s.field, 0.05);
    const std::uint32_t t = 55;
    af.angle[t] += 0.3;  // away from the optimum
    const std::uint32_t region[] = {t};
    solve_in(af, region);
    // Its neighbours are held: the optimum is the weighted mean of what
    // each neighbour and the alignment target ask for.
    double num = af.align_weight[t] * af.lifted_target[t], den = af.align_weight[t] + 1e-9;
    // The three neighbours pull with their edge weights. A neighbour at angle 1.0 across a
    // difference of 0.2 asks for 0.8 here.
    for (std::uint32_t e = 3 * t; e < 3 * t + 3; ++e) {
        const std::uint32_t g = s.frames.neighbour[e];
        num += s.frames.weight[e] * (af.angle[g] - af.difference[e]);
        den += s.frames.weight[e];
    }
    EXPECT_NEAR(af.angle[t], num / den, 1e-9);
    // An empty region adds nothing up, so both parts are exactly 0.
    EXPECT_EQ(angle_field_energy(af, {}).smoothness, 0.0);
    EXPECT_EQ(angle_field_energy(af, {}).alignment, 0.0);
}

TEST(AngleFieldTest, border_vertices_are_never_singular) {
    // A bumpy open patch whose field has a forced jump at a border edge.
    TriMesh mesh = fixtures::plane(5);
    for (Vec3& p : mesh.positions) p.z() = 0.2 * p.x() * p.y();
    Solved s = solved(build_work_surface(std::move(mesh), {}, std::nullopt));
    // Alignment is 0 here, unlike in the sphere tests.
    AngleField af = build_angle_field(s.surface, s.frames.topology, s.frames, s.field, 0.0);
    // Half-edge from border vertex 1 into the interior: turning it would
    // move index between 1 and its neighbour, but border vertices keep 0.
    for (std::uint32_t h = 0; h < af.jump.size(); ++h) {
        const std::uint32_t u = half_edge_origin(s.surface.mesh, h);
        // Finds an inner edge that starts on the border; a half-edge without a neighbour has
        // nothing across it to turn. One such turn is enough, so the loop stops there.
        if (s.frames.neighbour[h] != kNone && af.border[u]) {
            turn_half_edge(af, h, -1);
            // By the rule for inner vertices the origin would now have moved to -1.
            EXPECT_EQ(vertex_index(s.outgoing, af, u), 0);
            break;
        }
    }
    for (const Singularity& x :
         list_singularities(s.outgoing, af, static_cast<std::uint32_t>(s.surface.mesh.positions.size()))) {
        EXPECT_FALSE(af.border[x.vertex]);
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
