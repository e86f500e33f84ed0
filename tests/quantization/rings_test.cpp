#include "quantization/rings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quantization/experiment_files.hpp"
#include "support/layout_fixtures.hpp"
#include "support/scoped_env.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using Lengths = std::vector<std::int64_t>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A slow engine for the tests: keeps every problem it is given and answers
// with `answer`. Pieces share one engine across threads, so it locks.
class ScriptedEngine final : public SlowEngine {
public:
    using Answer = std::function<std::optional<Lengths>(const RingProblem&)>;
    explicit ScriptedEngine(Answer answer) : answer_(std::move(answer)) {}

    std::string name() const override { return "scripted"; }
    bool declines(double) const override { return false; }
    std::optional<SlowProposal> propose(const RingProblem& problem) const override {
        std::lock_guard lock(mutex_);
        problems_.push_back(problem);
        std::optional<Lengths> lengths = answer_(problem);
        if (!lengths) return std::nullopt;
        return SlowProposal{std::move(*lengths)};
    }
    std::vector<RingProblem> problems() const {
        std::lock_guard lock(mutex_);
        return problems_;
    }

private:
    Answer answer_;
    mutable std::mutex mutex_;
    mutable std::vector<RingProblem> problems_;
};

std::shared_ptr<ScriptedEngine> silent_engine() {
    return std::make_shared<ScriptedEngine>([](const RingProblem&) { return std::nullopt; });
}

SlowBudget budget_of(std::shared_ptr<const SlowEngine> engine) {
    return SlowBudget{.work_limit = 15.0, .time_limit = {300, 0}, .engine = std::move(engine)};
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The slow-log lines written while it lives, without the process id and
// with the seconds (which vary) replaced by "T".
class SlowLogCapture {
public:
    SlowLogCapture()
        : path_(testing::TempDir() + "quorvel_rings_" + std::to_string(::getpid()) + ".log"),
          env_("QUORVEL_SLOW_LOG", (std::remove(path_.c_str()), path_.c_str())) {}
    ~SlowLogCapture() { std::remove(path_.c_str()); }

    std::vector<std::string> lines() const {
        const std::string pid = std::to_string(::getpid()) + " ";
        const std::regex seconds(R"([0-9]+\.[0-9] s$)");
        std::vector<std::string> out;
        std::istringstream in(read_file(path_));
        for (std::string line; std::getline(in, line);) {
            EXPECT_TRUE(line.starts_with(pid)) << line;
            out.push_back(std::regex_replace(line.substr(pid.size()), seconds, "T s"));
        }
        return out;
    }

private:
    std::string path_;
    test::ScopedEnv env_;
};

std::string solve_line(const Layout& layout, int round, int attempt, std::size_t rings,
                       std::size_t at_reference, const std::string& by_selector) {
    return "solve " + call_key(layout) + " " + std::to_string(round) + " " +
           std::to_string(attempt) + ": " + std::to_string(rings) + " rings, " +
           std::to_string(layout.arcs.size()) + " arcs, " + std::to_string(at_reference) +
           " closed at the reference, " + by_selector + " closed by the selector, T s";
}

// The twisted ring of fixtures (a = 3, b = 2, h = 4, raised by 1): its two
// strips have shifts -e7 and +e7 and run 5 round. With the real raise of
// e7 at 0.5 the field leans 0.5 against the 0.6 allowed, so it is a ring.
struct TwistedRing {
    Layout layout = fixtures::twisted_cylinder_layout(3, 2, 4, 1);
    Lengths whole = fixtures::rounded_lengths(layout);
    std::vector<double> reals = [this] {
        std::vector<double> r = fixtures::map_lengths(layout);
        r[7] = 0.5;
        return r;
    }();
};

// One 2 x 0.2 rectangle (arcs bottom 0, top 1, left 2, right 3): at the
// plain lengths {2, 2, 0, 0} the lattice pinches and names arcs 2 and 3.
struct PinchedGrid {
    Layout layout = fixtures::grid_layout({2}, {0.2});
    std::vector<double> reals = fixtures::map_lengths(layout);
    PlainLengths start{.lengths = {2, 2, 0, 0}, .scale = 1.0, .quads = 0, .lower = {0, 0, 0, 0}};
};

TEST(RingsTest, window_lies_round_the_target_and_holds_the_reference_and_the_bounds) {
    struct Case {
        const char* what;
        double target;
        std::int64_t reference, lower, lo, hi;
    };
    const Case cases[] = {
        {"reference inside", 10.3, 12, 0, 6, 15},
        {"reference below the low end", 10.3, 3, 0, 3, 15},
        {"reference above the high end", 10.3, 20, 0, 6, 20},
        {"lower bound above the low end", 10.3, 12, 8, 8, 15},
        {"lower bound above the high end", 10.3, 12, 30, 30, 30},
        {"small target", 0.2, 0, 0, 0, 5},
        {"whole target", 7.0, 7, 0, 3, 11},
        {"NaN target", kNaN, 4, 0, 0, 4},
        {"huge target saturates", 1e300, 5, 0, 5, std::numeric_limits<std::int64_t>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RingWindow w = ring_window(std::vector<double>{c.target}, Lengths{c.reference},
                                         Lengths{c.lower});
        EXPECT_EQ(w.lower, Lengths{c.lo});
        EXPECT_EQ(w.upper, Lengths{c.hi});
    }
    // Only the arcs that have a target, a reference and a bound.
    const RingWindow short_window =
        ring_window(std::vector<double>{1.0, 2.0, 3.0}, Lengths{1, 2}, Lengths{0, 0, 0});
    EXPECT_EQ(short_window.lower.size(), 2u);
    EXPECT_EQ(short_window.upper.size(), 2u);
}

TEST(RingsTest, answers_are_judged_in_order_and_their_deviation_always_counts) {
    // Two patches over arcs 0..3: balance rows 0 - 1 and 2 - 3; the quads
    // are len0 x len2 + len1 x len3.
    RingProblem base{.balance_rows = {{{0, 1.0}, {1, -1.0}}, {{2, 1.0}, {3, -1.0}}},
                     .patch_sides = {{{0}, {2}}, {{1}, {3}}},
                     .targets = {2, 2, 3, 3},
                     .lower = {0, 0, 0, 0},
                     .upper = {10, 10, 10, 10},
                     .deviation_limit = 0.5,
                     .wanted = 12,
                     .allowed = 2};
    struct Case {
        const char* what;
        Lengths answer;
        bool accepted;
        double deviation;
        std::function<void(RingProblem&)> change = [](RingProblem&) {};
    };
    const Case cases[] = {
        {"the targets", {2, 2, 3, 3}, true, 0.0},
        {"one length short", {2, 2, 3}, false, 0.0},
        {"one length too many", {2, 2, 3, 3, 1}, false, 0.0},
        {"unbalanced", {2, 3, 3, 3}, false, 1.0},
        {"half a unit off balance", {2, 2, 3, 3}, false, 0.0,
         [](RingProblem& p) { p.balance_rows[0][1].coefficient = -1.25; }},
        {"below the window", {2, 2, 3, 3}, false, 0.0, [](RingProblem& p) { p.lower[2] = 4; }},
        {"above the window", {2, 2, 3, 3}, false, 0.0, [](RingProblem& p) { p.upper[0] = 1; }},
        {"deviation exactly at the limit", {2, 2, 4, 4}, true, 2.0,
         [](RingProblem& p) { p.wanted = 16; }},
        {"deviation past the limit", {3, 3, 4, 4}, false, 4.0,
         [](RingProblem& p) { p.allowed = 100; }},
        {"quads at the edge of the slack", {2, 2, 4, 4}, true, 2.0,
         [](RingProblem& p) { p.wanted = 18; }},
        {"quads past the slack", {2, 2, 4, 4}, false, 2.0, [](RingProblem& p) { p.wanted = 19; }},
        {"quads past the slack below", {2, 2, 3, 3}, false, 0.0,
         [](RingProblem& p) { p.wanted = 15; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RingProblem problem = base;
        c.change(problem);
        const RingJudgement j = judge_ring_answer(problem, c.answer);
        EXPECT_EQ(j.accepted, c.accepted);
        EXPECT_EQ(j.deviation, c.deviation);
    }

    // A patch whose product is below 1 adds nothing, even a negative one.
    RingProblem negative{.patch_sides = {{{0}, {1}}, {{2}, {3}}},
                         .targets = {-2, 3, 2, 3},
                         .lower = {-5, 0, 0, 0},
                         .upper = {5, 5, 5, 5},
                         .deviation_limit = 0.0,
                         .wanted = 6,
                         .allowed = 0};
    EXPECT_TRUE(judge_ring_answer(negative, Lengths{-2, 3, 2, 3}).accepted);
}

TEST(RingsTest, a_ring_is_closed_by_its_shift_and_every_condition) {
    const RingRecord ring{.shift = {{0, 1.0}, {1, -1.0}},
                          .conditions = {{{{2, 1.0}}, -2.0}, {{}, 0.0}},
                          .around = 4.0};
    struct Case {
        const char* what;
        Lengths lengths;
        bool closed;
    };
    const Case cases[] = {
        {"no shift, condition met", {3, 3, 3}, true},
        {"no shift, condition just met", {3, 3, 2}, true},
        {"shifted by one", {4, 3, 2}, false},
        {"condition broken", {3, 3, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ring_closed(ring, c.lengths), c.closed);
    }
    // Half a unit of shift is not closed; the conditions allow -1e-9.
    const RingRecord half{.shift = {{0, 0.5}}, .conditions = {}, .around = 1.0};
    EXPECT_FALSE(ring_closed(half, Lengths{1}));
    const RingRecord tight{.shift = {}, .conditions = {{{}, -1e-10}}, .around = 1.0};
    EXPECT_TRUE(ring_closed(tight, Lengths{}));
    const RingRecord loose{.shift = {}, .conditions = {{{}, -1e-8}}, .around = 1.0};
    EXPECT_FALSE(ring_closed(loose, Lengths{}));
    const std::vector<RingRecord> rings = {ring, half, tight};
    EXPECT_EQ(count_closed_rings(rings, Lengths{3, 3, 2}), 2u);
}

TEST(RingsTest, ring_step_keeps_strips_the_field_closes_once_per_key) {
    const TwistedRing twisted;
    struct Case {
        const char* what;
        double raise;  // the real length of e7
        double scale;
        std::size_t rings;
    };
    const Case cases[] = {
        {"the field leans as the whole lengths do", 1.0, 1.0, 0},
        {"lean of exactly 0.12 x around", 1.0, 0.6, 1},
        {"lean just past 0.12 x around", 1.0, 0.6000001, 0},
        {"lean of 0.12 x around at scale 1", 0.6, 1.0, 1},
        {"the field closes", 0.0, 1.0, 1},
        {"NaN lean passes", kNaN, 1.0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> reals = fixtures::map_lengths(twisted.layout);
        reals[7] = c.raise;
        RingContext context{.layout = &twisted.layout, .scale = c.scale, .reals = reals};
        ring_step(context, twisted.whole);
        ASSERT_EQ(context.rings.size(), c.rings);
        if (c.rings == 0) continue;
        // Both directions of the ring are walked; the first is kept.
        EXPECT_EQ(context.rings[0].shift, (LengthForm{{7, -1.0}}));
        EXPECT_EQ(context.rings[0].around, 5.0);
        EXPECT_EQ(context.rings[0].conditions.size(), 4u);
        // Walking it again finds nothing new.
        ring_step(context, twisted.whole);
        EXPECT_EQ(context.rings.size(), 1u);
    }
}

TEST(RingsTest, an_engine_that_never_answers_gives_the_start_lengths_in_every_round) {
    // The default engine declines, so the quantizer never poses the search;
    // posed anyway, it answers nothing, as a silent test engine does.
    const NoSlowEngine none;
    EXPECT_EQ(none.name(), "none");
    EXPECT_TRUE(none.declines(0.5));
    const TwistedRing twisted;
    const auto silent = silent_engine();
    const std::shared_ptr<const SlowEngine> engines[] = {std::make_shared<NoSlowEngine>(), silent};
    // A negative start bound counts as 0.
    const PlainLengths start{.lengths = twisted.whole, .scale = 1.0, .quads = 20,
                             .lower = {0, 0, 0, 0, 0, 1, -3, 0}};
    for (const auto& engine : engines) {
        SCOPED_TRACE(engine->name());
        const SlowLogCapture log;
        testing::internal::CaptureStderr();
        const auto rounds = solve_rings(twisted.layout, twisted.reals, start, 20, 0.5, 2,
                                        budget_of(engine), false, true);
        const std::string stderr_text = testing::internal::GetCapturedStderr();

        for (const RingRound& round : rounds) {
            EXPECT_EQ(round.lengths, twisted.whole);
            EXPECT_EQ(round.lower, (Lengths{0, 0, 0, 0, 0, 1, 0, 0}));
            EXPECT_EQ(round.closed, 0u);  // the whole lengths keep the shift of 1
        }
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   solve_line(twisted.layout, 0, 1, 1, 0, "none"),
                                   solve_line(twisted.layout, 1, 1, 1, 0, "none"),
                                   solve_line(twisted.layout, 2, 1, 1, 0, "none")}));
        const std::regex tubes_line(R"(  slow round ([0-2]) try 1: 1 rings, )"
                                    R"(none closed by the selector, [0-9]+\.[0-9] s\n)");
        std::string rest = stderr_text;
        for (int r = 0; r < 3; ++r) {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(rest, m, tubes_line)) << stderr_text;
            EXPECT_EQ(m[1].str(), std::to_string(r));
            rest = m.suffix();
        }
    }
    // The start lattice is sound: one try a round, the same problem each
    // time, so the engine is asked once.
    EXPECT_EQ(silent->problems().size(), 1u);
}

TEST(RingsTest, an_unsound_start_raises_the_named_bounds_for_at_most_six_tries_a_round) {
    const PinchedGrid grid;
    const auto engine = silent_engine();
    const SlowLogCapture log;
    const auto rounds = solve_rings(grid.layout, grid.reals, grid.start, 2, 0.5, 2,
                                    budget_of(engine), false, false);
    for (const RingRound& round : rounds) {
        EXPECT_EQ(round.lengths, grid.start.lengths);
        EXPECT_EQ(round.lower, (Lengths{0, 0, 1, 1}));
    }
    // Only the first two tries pose new problems: after the bounds are
    // raised every try poses the same one again and takes the stored answer.
    const auto problems = engine->problems();
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].lower, (Lengths{0, 0, 0, 0}));
    EXPECT_EQ(problems[1].lower, (Lengths{0, 0, 1, 1}));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 18u);
    for (int r = 0; r < 3; ++r)
        for (int t = 1; t <= 6; ++t)
            EXPECT_EQ(lines[r * 6 + t - 1], solve_line(grid.layout, r, t, 0, 0, "none"));
}

TEST(RingsTest, the_engine_gets_the_window_and_unsound_answers_are_repaired) {
    const PinchedGrid grid;
    // Answers the pinched lengths while the side arcs may be 0, then holds
    // them apart at 1.
    const auto engine = std::make_shared<ScriptedEngine>([](const RingProblem& p) {
        return p.lower[2] == 0 ? Lengths{2, 2, 0, 0} : Lengths{2, 2, 1, 1};
    });
    PlainLengths start = grid.start;
    start.scale = 2.0;
    const std::vector<double> reals = {1.0, 1.0, 0.1, 0.1};  // targets 2, 2, 0.2, 0.2
    const SlowLogCapture log;
    const auto rounds =
        solve_rings(grid.layout, reals, start, 2, 0.5, 2, budget_of(engine), false, false);

    const auto problems = engine->problems();
    ASSERT_EQ(problems.size(), 3u);
    const RingProblem& first = problems[0];
    EXPECT_EQ(first.work_limit, std::optional<double>(15.0));
    EXPECT_EQ(first.time_limit, (Duration{300, 0}));
    EXPECT_EQ(first.targets, (std::vector<double>{2.0, 2.0, 0.2, 0.2}));
    EXPECT_EQ(first.reference, grid.start.lengths);
    EXPECT_EQ(first.lower, (Lengths{0, 0, 0, 0}));
    EXPECT_EQ(first.upper, (Lengths{6, 6, 5, 5}));
    // Side 0 is the right arc, side 1 the top; rows side 0 - side 2, side 1 - side 3.
    EXPECT_EQ(first.balance_rows,
              (std::vector<LengthForm>{{{2, -1.0}, {3, 1.0}}, {{0, -1.0}, {1, 1.0}}}));
    EXPECT_EQ(first.patch_sides, (std::vector<RingPatchSides>{{{3}, {1}}}));
    EXPECT_EQ(first.deviation_limit, 0.5);
    EXPECT_EQ(first.wanted, 2u);
    EXPECT_EQ(first.allowed, 2u);
    EXPECT_TRUE(first.rings.empty());  // no row of a lone rectangle closes
    // The pinched answer is accepted but its lattice names arcs 2 and 3; the
    // second try, with them held at 1, is sound and ends the round. Later
    // rounds start from {2, 2, 1, 1}.
    EXPECT_EQ(problems[1].lower, (Lengths{0, 0, 1, 1}));
    EXPECT_EQ(problems[1].reference, grid.start.lengths);
    EXPECT_EQ(problems[2].reference, (Lengths{2, 2, 1, 1}));
    for (const RingRound& round : rounds) {
        EXPECT_EQ(round.lengths, (Lengths{2, 2, 1, 1}));
        EXPECT_EQ(round.lower, (Lengths{0, 0, 1, 1}));
        EXPECT_EQ(round.closed, 0u);
    }
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               solve_line(grid.layout, 0, 1, 0, 0, "0"),
                               solve_line(grid.layout, 0, 2, 0, 0, "0"),
                               solve_line(grid.layout, 1, 1, 0, 0, "0"),
                               solve_line(grid.layout, 2, 1, 0, 0, "0")}));
}

TEST(RingsTest, answers_the_judge_turns_down_leave_the_reference) {
    // The cylinder of fixtures (arcs b0 3, b1 2, t0 3, t1 2, v0 4, v1 4):
    // its one ring has no shift and is closed while the seams are at least 1.
    const Layout layout = fixtures::cylinder_layout(3, 2, 4);
    const std::vector<double> reals = fixtures::map_lengths(layout);
    const Lengths whole = fixtures::rounded_lengths(layout);
    const PlainLengths start{.lengths = whole, .scale = 1.0, .quads = 20, .lower = Lengths(6, 0)};
    struct Case {
        const char* what;
        Lengths answer;
        Lengths result;
        const char* by_selector;
    };
    const Case cases[] = {
        {"one length short", {3, 2, 3, 2, 4}, whole, "none"},
        {"unbalanced", {3, 2, 4, 2, 4, 4}, whole, "none"},
        {"outside the window", {100, 2, 100, 2, 4, 4}, whole, "none"},
        {"too many quads", {3, 2, 3, 2, 5, 5}, whole, "none"},
        {"accepted", {4, 2, 4, 2, 4, 4}, {4, 2, 4, 2, 4, 4}, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto engine = std::make_shared<ScriptedEngine>(
            [&](const RingProblem&) { return std::optional<Lengths>(c.answer); });
        const SlowLogCapture log;
        const auto rounds =
            solve_rings(layout, reals, start, 20, 0.5, 4, budget_of(engine), false, false);
        for (const RingRound& round : rounds) {
            EXPECT_EQ(round.lengths, c.result);
            EXPECT_EQ(round.closed, 1u);
        }
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   solve_line(layout, 0, 1, 1, 1, c.by_selector),
                                   solve_line(layout, 1, 1, 1, 1, c.by_selector),
                                   solve_line(layout, 2, 1, 1, 1, c.by_selector)}));
    }
}

TEST(RingsTest, searches_on_several_threads_share_one_engine) {
    const PinchedGrid grid;
    const auto engine = std::make_shared<ScriptedEngine>([](const RingProblem& p) {
        return p.lower[2] == 0 ? Lengths{2, 2, 0, 0} : Lengths{2, 2, 1, 1};
    });
    const SlowBudget budget = budget_of(engine);
    const auto alone =
        solve_rings(grid.layout, grid.reals, grid.start, 2, 0.5, 2, budget, false, false);
    const std::size_t asked_alone = engine->problems().size();

    constexpr int kThreads = 4;
    std::vector<std::array<RingRound, 3>> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            results[i] =
                solve_rings(grid.layout, grid.reals, grid.start, 2, 0.5, 2, budget, false, false);
        });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, alone);
    // Every search keeps its own store of posed problems.
    EXPECT_EQ(engine->problems().size(), asked_alone * (kThreads + 1));
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
