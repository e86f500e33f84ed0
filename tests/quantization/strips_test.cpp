#include "quantization/strips.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/layout_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

std::vector<double> arc_lengths(const Layout& layout) {
    std::vector<double> lengths;
    for (const LayoutArc& a : layout.arcs) lengths.push_back(a.length);
    return lengths;
}

constexpr double kFar = 1e9;

const Strip* find_strip(const std::vector<Strip>& strips, std::uint64_t patch, std::uint64_t side,
                        double offset) {
    for (const Strip& s : strips)
        if (s.patch == patch && s.side == side && s.offset == offset) return &s;
    return nullptr;
}

// A ring of P0 (width a) and P1 (width b) whose seam between P1 and P0 is
// split at a singular node m at height h1 above the bottom. Arcs: b0 0, b1
// 1, t0 2, t1 3 (bottom and top, borders), v0a 4 (seam below m), v0b 5
// (seam above m), v1 6 (the other seam). Both frames run side 0 along the
// bottom, side 1 up the right, so rows between sides 1 and 3 go round.
Layout split_seam_ring(double a, double b, double h1, double h2) {
    fixtures::LayoutBuilder B;
    const std::uint32_t n0 = B.node(), n1 = B.node(), n2 = B.node(), n3 = B.node();
    const std::uint32_t m = B.node(NodeKind::Singularity, 1);
    const std::uint32_t b0 = B.arc(n0, n1, a, true), b1 = B.arc(n1, n0, b, true);
    const std::uint32_t t0 = B.arc(n3, n2, a, true), t1 = B.arc(n2, n3, b, true);
    const std::uint32_t v0a = B.arc(n0, m, h1), v0b = B.arc(m, n2, h2);
    const std::uint32_t v1 = B.arc(n1, n3, h1 + h2);
    B.patch({{v0a, true}, {b0, false}, {v1, false}, {t0, false}, {v0b, true}}, {1, 1, 1, 1, 2});
    B.patch({{v1, true}, {b1, false}, {v0a, false}, {v0b, false}, {t1, false}}, {1, 1, 2, 1, 1});
    return B.finish();
}

TEST(StripsTest, stations_of_a_side) {
    struct Case {
        const char* what;
        double length;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"half rounds away from zero", 2.5, {0.5, 1.5, 2.5}},
        {"below a half rounds down", 2.4, {0.5, 1.5}},
        {"a half cell is one cell", 0.5, {0.5}},
        {"zero", 0.0, {}},
        {"negative", -3.0, {}},
        {"NaN", std::nan(""), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cell_middles(c.length), c.expected);
        EXPECT_EQ(cell_middle_stations()(c.length), c.expected);
    }
    const std::vector<double> fractions{0.25, 0.5, 1.0};
    EXPECT_EQ(scaled_offsets(fractions, 4.0), (std::vector<double>{1.0, 2.0, 4.0}));
    EXPECT_EQ(scaled_offset_stations(fractions)(4.0), (std::vector<double>{1.0, 2.0, 4.0}));
    // A reused buffer is replaced, not appended to.
    std::vector<double> out{9.0, 9.0, 9.0, 9.0};
    cell_middle_stations().fill(2.0, out);
    EXPECT_EQ(out, (std::vector<double>{0.5, 1.5}));
}

TEST(StripsTest, two_patch_cylinder_closes_without_shift) {
    // a = 3, b = 2, h = 4. Arcs: b0 0, b1 1, t0 2, t1 3 (borders), v0 4, v1 5.
    // Both frames start on a seam: sides 0 and 2 are the seams, 1 and 3 the borders.
    const Layout layout = fixtures::cylinder_layout(3, 2, 4);
    const auto lengths = arc_lengths(layout);
    const auto strips = walk_strips(layout, lengths, cell_middle_stations(), kFar, false, false);
    // Four stations on each seam side of each patch; the border sides give nothing.
    ASSERT_EQ(strips.size(), 16u);
    for (const Strip& s : strips) {
        SCOPED_TRACE(s.patch * 10 + s.side);
        EXPECT_TRUE(s.side == 0 || s.side == 2);
        EXPECT_TRUE(s.shift.empty());
        EXPECT_EQ(s.around, 5.0);
        EXPECT_EQ(form_value(s.along, lengths), s.side == 0 ? -5.0 : 5.0);
        EXPECT_EQ(s.crossings.size(), 2u);
        EXPECT_TRUE(s.conditions.empty());
        // Every node is a junction: nothing lines the corridor.
        EXPECT_TRUE(s.above.empty() && s.below.empty());
    }
    const Strip& first = strips.front();
    EXPECT_EQ(first.patch, 0u);
    EXPECT_EQ(first.side, 0u);
    EXPECT_EQ(first.offset, 0.5);
    EXPECT_EQ(first.along, (LengthForm{{2, -1.0}, {3, -1.0}}));
    // Out over v0 backwards at 3.5 from its start, back over v1 backwards.
    EXPECT_EQ(first.crossings, (std::vector<StripCrossing>{{0, 1, 4 << 1 | 1, 3.5},
                                                           {1, 0, 5 << 1 | 1, 3.5}}));

    // All shifts are empty and share one key: only the first strip is kept.
    const auto kept = walk_strips(layout, lengths, cell_middle_stations(), kFar, false, true);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], first);
}

TEST(StripsTest, long_ring_adds_every_width_to_along) {
    // Twelve patches of widths 1 .. 12 and height 2 in a ring: the loop's
    // forms grow a term per patch, past the short-form sort.
    const std::uint32_t count = 12;
    fixtures::LayoutBuilder B;
    for (std::uint32_t i = 0; i < 2 * count; ++i) B.node();
    std::vector<std::uint32_t> bottom, top, seam;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t next = (i + 1) % count;
        bottom.push_back(B.arc(i, next, i + 1.0, true));
        top.push_back(B.arc(count + i, count + next, i + 1.0, true));
        seam.push_back(B.arc(i, count + i, 2.0));
    }
    for (std::uint32_t i = 0; i < count; ++i)
        B.patch({{bottom[i], false}, {seam[(i + 1) % count], false}, {top[i], true}, {seam[i], true}},
                {1, 1, 1, 1});
    const Layout layout = B.finish();
    const auto lengths = arc_lengths(layout);
    const auto strips = walk_strips(layout, lengths, cell_middle_stations(), kFar, false, false);
    // Two stations on each of the two seam sides of every patch.
    ASSERT_EQ(strips.size(), 4u * count);
    for (const Strip& s : strips) {
        SCOPED_TRACE(s.patch * 10 + s.side);
        EXPECT_TRUE(s.shift.empty());
        EXPECT_EQ(s.along, normalize_form(s.along));
        EXPECT_EQ(s.along.size(), count);
        EXPECT_EQ(std::abs(form_value(s.along, lengths)), 78.0);
        EXPECT_EQ(s.around, 78.0);
        EXPECT_EQ(s.crossings.size(), count);
    }
}

TEST(StripsTest, walks_that_give_up_leave_nothing) {
    const Layout ring = fixtures::cylinder_layout(3, 2, 4);
    Layout open_ring = ring;
    open_ring.patches[1].kind = 0;  // no sides: no frame to walk into
    const Layout flat_ring = fixtures::cylinder_layout(3, 2, 0);
    const StationFunction two = scaled_offset_stations({0.0, 0.5});
    struct Case {
        const char* what;
        const Layout* layout;
        StationFunction stations;
        double limit;
        std::size_t strips;
    };
    const Case cases[] = {
        {"a full ring", &ring, two, kFar, 8},
        {"walked exactly the limit", &ring, two, 5.0, 8},
        {"walked past the limit", &ring, two, 4.999, 0},
        {"the other patch has no frame", &open_ring, two, kFar, 0},
        // Stations at 0 would close; a side of length 0 is skipped.
        {"seam sides of length 0", &flat_ring, two, kFar, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto strips =
            walk_strips(*c.layout, arc_lengths(*c.layout), c.stations, c.limit, false, false);
        EXPECT_EQ(strips.size(), c.strips);
    }
}

TEST(StripsTest, closing_on_the_last_allowed_crossing_still_closes) {
    // One 2 x 2 patch, every side two unit arcs, each glued to an arc of the
    // next side: a row passes all four sides before it is back on side 0,
    // on its fourth crossing, the most one walk may make with one patch.
    fixtures::LayoutBuilder B;
    const std::uint32_t n = B.node();
    const std::uint32_t A = B.arc(n, n, 1), Bb = B.arc(n, n, 1), C = B.arc(n, n, 1),
                        D = B.arc(n, n, 1);
    B.patch({{D, true}, {A, false}, {Bb, false}, {C, false}, {A, true}, {D, false}, {C, true},
             {Bb, true}},
            {1, 2, 1, 2, 1, 2, 1, 2});
    const Layout layout = B.finish();
    const auto strips =
        walk_strips(layout, arc_lengths(layout), cell_middle_stations(), kFar, false, false);
    ASSERT_EQ(strips.size(), 8u);
    for (const Strip& s : strips) EXPECT_EQ(s.crossings.size(), 4u);
}

TEST(StripsTest, twisted_ring_shifts_by_its_twist) {
    // a = 3, b = 2, h = 4, the second seam raised by s = 1 (arc e7, and e5
    // on the other side). A row round the ring comes back 1 lower on P0's
    // side 0, where it started, and 1 further along side 2 the other way.
    const Layout layout = fixtures::twisted_cylinder_layout(3, 2, 4, 1);
    const auto lengths = arc_lengths(layout);
    const auto strips = walk_strips(layout, lengths, cell_middle_stations(), kFar, false, false);
    // The station at 0.5 of every seam side runs into the raised border piece.
    ASSERT_EQ(strips.size(), 12u);
    for (const Strip& s : strips) {
        SCOPED_TRACE(s.patch * 10 + s.side);
        EXPECT_NE(s.offset, 0.5);
        EXPECT_EQ(form_value(s.shift, lengths), s.side == 0 ? -1.0 : 1.0);
        EXPECT_EQ(std::abs(form_value(s.along, lengths)), 5.0);
        EXPECT_EQ(s.around, 5.0);
    }
    const Strip* up = find_strip(strips, 0, 0, 1.5);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->shift, (LengthForm{{7, -1.0}}));
    EXPECT_EQ(up->along, (LengthForm{{3, -1.0}, {4, -1.0}}));

    // With dedup each direction is kept once: the reverse has the negated key.
    const auto kept = walk_strips(layout, lengths, cell_middle_stations(), kFar, false, true);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], *up);
    EXPECT_EQ(kept[1].patch, 0u);
    EXPECT_EQ(kept[1].side, 2u);
    EXPECT_EQ(kept[1].shift, (LengthForm{{7, 1.0}}));
}

TEST(StripsTest, holonomy_does_not_depend_on_the_frames_passed) {
    // The same twisted ring with P1's boundary listed from another element:
    // its frame is turned by a quarter against P0's, so every crossing
    // rotates. The translation round the loop, in P0's frame, is the same.
    const Layout plain = fixtures::twisted_cylinder_layout(3, 2, 4, 1);
    Layout turned = plain;
    Patch& p1 = turned.patches[1];
    std::rotate(p1.boundary.begin(), p1.boundary.begin() + 1, p1.boundary.end());
    std::rotate(p1.turns.begin(), p1.turns.begin() + 1, p1.turns.end());
    const auto lengths = arc_lengths(plain);
    const auto a = walk_strips(plain, lengths, cell_middle_stations(), kFar, false, false);
    const auto b = walk_strips(turned, lengths, cell_middle_stations(), kFar, false, false);
    std::size_t compared = 0;
    for (const Strip& s : a) {
        if (s.patch != 0) continue;
        const Strip* t = find_strip(b, s.patch, s.side, s.offset);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(form_value(t->shift, lengths), form_value(s.shift, lengths));
        EXPECT_EQ(form_value(t->along, lengths), form_value(s.along, lengths));
        EXPECT_EQ(t->around, s.around);
        ++compared;
    }
    EXPECT_EQ(compared, 6u);
}

TEST(StripsTest, station_on_an_arc_end_crosses_the_next_arc) {
    // P0's side 3 runs down the split seam: v0b (3) from the top, then v0a (1).
    const Layout layout = split_seam_ring(3, 2, 1, 3);
    const auto lengths = arc_lengths(layout);
    struct Case {
        double station;  // on P0's side 1, from the bottom
        std::uint32_t element;
        double offset;
    };
    const Case cases[] = {
        {0.5, 4 << 1 | 1, 0.5},
        {1.0, 4 << 1 | 1, 0.0},  // the target 3 is v0b's end: v0a is crossed
        {2.5, 5 << 1 | 1, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.station);
        const auto strips = walk_strips(layout, lengths, scaled_offset_stations({c.station / 4.0}),
                                        kFar, false, false);
        const Strip* s = find_strip(strips, 0, 1, c.station);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->crossings.size(), 2u);
        EXPECT_EQ(s->crossings[0], (StripCrossing{0, 1, c.element, c.offset}));
        EXPECT_EQ(s->crossings[1], (StripCrossing{1, 0, 6 << 1 | 1, 4.0 - c.station}));
        EXPECT_TRUE(s->shift.empty());
        EXPECT_EQ(s->along, (LengthForm{{2, 1.0}, {3, 1.0}}));
    }
}

TEST(StripsTest, corridor_holds_the_singular_node_on_its_side_of_the_row) {
    // The singular node m sits 1 up the split seam; both patches see it, P0
    // at the start of v0a backwards, P1 at the start of v0b.
    const Layout layout = split_seam_ring(3, 2, 1, 3);
    const auto lengths = arc_lengths(layout);
    const auto strips = walk_strips(layout, lengths, scaled_offset_stations({0.125, 0.25, 0.625}),
                                    kFar, false, false);
    const LengthForm m{{4, 1.0}};
    const LengthForm minus_m{{4, -1.0}};
    struct Case {
        double station;
        std::vector<LengthForm> above;
        std::vector<LengthForm> below;
    };
    const Case cases[] = {
        {0.5, {m, m}, {}},
        {1.0, {}, {minus_m, minus_m}},  // level with the node counts as before it
        {2.5, {}, {minus_m, minus_m}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.station);
        const Strip* s = find_strip(strips, 0, 1, c.station);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->above, c.above);
        EXPECT_EQ(s->below, c.below);
        const StripCorridor view = corridor_of(*s);
        EXPECT_EQ(view.above.size(), c.above.size());
        EXPECT_EQ(view.below.data(), s->below.data());
    }
    // Whatever the start, the corridor forms keep their meaning at the
    // walked lengths.
    for (const Strip& s : strips) {
        for (const LengthForm& n : s.above) EXPECT_GT(form_value(n, lengths), s.offset);
        for (const LengthForm& n : s.below) EXPECT_GE(form_value(n, lengths), -s.offset);
    }
}

TEST(StripsTest, corridors_added_later_are_those_of_the_walk) {
    // Walked without corridors, the strips differ only in them, and
    // add_corridors gives back the walk's own, crossing by crossing; the
    // turned ring has every crossing rotate between the frames.
    Layout turned = fixtures::twisted_cylinder_layout(3, 2, 4, 1);
    Patch& p1 = turned.patches[1];
    std::rotate(p1.boundary.begin(), p1.boundary.begin() + 1, p1.boundary.end());
    std::rotate(p1.turns.begin(), p1.turns.begin() + 1, p1.turns.end());
    const Layout layouts[] = {split_seam_ring(3, 2, 1, 3), turned};
    std::size_t with_nodes = 0;
    for (const Layout& layout : layouts) {
        const auto lengths = arc_lengths(layout);
        const auto stations = scaled_offset_stations({0.125, 0.25, 0.625});
        const auto full = walk_strips(layout, lengths, stations, kFar, false, false);
        auto bare = walk_strips(layout, lengths, stations, kFar, false, false, false);
        ASSERT_EQ(bare.size(), full.size());
        for (std::size_t i = 0; i < bare.size(); ++i) {
            EXPECT_TRUE(bare[i].above.empty() && bare[i].below.empty());
            Strip s = full[i];
            s.above.clear();
            s.below.clear();
            EXPECT_EQ(bare[i], s);
            with_nodes += !full[i].above.empty() || !full[i].below.empty();
        }
        add_corridors(layout, lengths, bare);
        EXPECT_EQ(bare, full);
    }
    EXPECT_GT(with_nodes, 0u);
}

TEST(StripsTest, conditions_keep_the_unit_band_on_the_crossed_arcs) {
    const Layout layout = split_seam_ring(3, 2, 1, 3);
    const auto lengths = arc_lengths(layout);
    const auto strips = walk_strips(layout, lengths, scaled_offset_stations({0.125, 0.25, 0.625}),
                                    kFar, true, false);
    const Strip* s = find_strip(strips, 0, 1, 2.5);
    ASSERT_NE(s, nullptr);
    // Per crossing: room up to the crossed element's far end, then from its near end.
    EXPECT_EQ(s->conditions, (std::vector<StripCondition>{{{{4, 1.0}, {5, 1.0}}, -3.0},
                                                          {{{4, -1.0}}, 2.0},
                                                          {{{6, 1.0}}, -3.0},
                                                          {{}, 2.0}}));
    // The band [x - 0.5, x + 0.5] stays on v0a at 0.5 (it touches both ends)
    // and on v0b at 2.5, but at 1.0 it straddles the node between them.
    struct Case {
        double station;
        bool holds;
    };
    for (const Case c : {Case{0.5, true}, Case{1.0, false}, Case{2.5, true}}) {
        SCOPED_TRACE(c.station);
        const Strip* t = find_strip(strips, 0, 1, c.station);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->conditions.size(), 2 * t->crossings.size());
        bool all = true;
        for (const StripCondition& k : t->conditions)
            all = all && form_value(k.form, lengths) + k.constant >= 0.0;
        EXPECT_EQ(all, c.holds);
    }
}

TEST(StripsTest, elements_form_sums_a_run_of_elements) {
    const Layout layout = split_seam_ring(3, 2, 1, 3);
    const auto frames = patch_frames(layout, arc_lengths(layout));
    ASSERT_TRUE(frames[0]);
    // P0's frame: b0, v1, t0, v0b backwards, v0a backwards.
    EXPECT_EQ(elements_form(*frames[0], 1, 4), (LengthForm{{6, 1.0}, {2, 1.0}, {5, 1.0}}));
    EXPECT_TRUE(elements_form(*frames[0], 3, 3).empty());
    EXPECT_TRUE(elements_form(*frames[0], 4, 2).empty());
}

TEST(StripsTest, texts_of_forms_conditions_and_helices) {
    EXPECT_EQ(form_text({}), "[]");
    EXPECT_EQ(form_text({{3, 1.0}, {5, -0.5}}), "[[3,1],[5,-0.5]]");
    EXPECT_EQ(form_text({{0, 1e-7}}), "[[0,0.0000001]]");
    EXPECT_EQ(condition_texts(std::vector<StripCondition>{{{{2, -1.0}}, -2.5}, {{}, 0.5}}),
              (std::vector<std::string>{"[[[2,-1]],-2.5]", "[[],0.5]"}));

    std::vector<Turn> turns(2);
    turns[0].shift = {{1, -1.0}};
    turns[0].around = 5.0;
    turns[1].around = 2.5;  // empty shift
    const std::vector<std::int64_t> whole{4, 2};
    const std::vector<double> real{4.0, 1.25};
    EXPECT_EQ(helix_texts(turns, whole, real, 2.0),
              (std::vector<std::string>{
                  R"({"shift":[[1,-1]],"around":5,"pitch":-2,"field":-2.5})",
                  R"({"shift":[],"around":2.5,"pitch":-0,"field":-0})"}));
    // An empty shift is -0 whatever the scale's sign.
    EXPECT_EQ(helix_texts(std::span(turns).subspan(1), whole, real, -2.0),
              std::vector<std::string>{R"({"shift":[],"around":2.5,"pitch":-0,"field":-0})"});
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
