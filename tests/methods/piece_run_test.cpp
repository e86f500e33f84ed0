/*
 * Checks how a piece climbs from one layout attempt to the next, and when it reruns, falls back or
 * gives up, with scripted stages in place of real meshing. A test fills a `Script` with answers,
 * builds guides and settings by helper, and runs either one ladder through `run_layout_ladder` or
 * the whole piece through `run_piece`. The fake stages log what they are handed and answer from
 * the script, while a recorder collects the notes or stops the run at a named stage. The test then
 * compares the logged calls, the notes and the result, whose pieces counter shows which scripted
 * answer came through. A script or a recorder keeps state as it is used, so the tables build both
 * afresh for a case.
 */
#include "methods/piece_run.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "methods/end_checks.hpp"
#include "support/mesh_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// The top of the count range. Scaled budgets that pass it have to stop here instead of wrapping
// round to small numbers.
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// What the ladder chose for one attempt.
struct Rung {
    // The defaults let a test spell out just the fields it cares about with designated
    // initializers, as the test on folds kept for lines does for the run without guides.
    bool cross_lines = true;
    AcuteMode acute_mode = AcuteMode::Held;
    LineMode line_mode = 0;
    std::size_t n_lines = 0;
    std::size_t n_curves = 0;
    bool has_edge_angle = true;

    // Compares member by member, so a vector of rungs compared in one expectation checks the
    // number of attempts, their order and all their choices together.
    bool operator==(const Rung&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints a rung with it when a comparison
// fails. The modes are cast to int so that they come out as numbers whatever their own type is.
void PrintTo(const Rung& r, std::ostream* os) {
    *os << "(cross " << r.cross_lines << ", acute " << int(r.acute_mode) << ", line "
        << int(r.line_mode) << ", lines " << r.n_lines << ", curves " << r.n_curves
        << ", edge angle " << r.has_edge_angle << ")";
}

// Everything an attempt was handed.
struct AttemptCall {
    // Kept as one value because the ladder table compares rungs alone. The numbers after it are
    // checked one by one where a test is about scaling.
    Rung rung;
    std::uint64_t budget = 0;
    double length_factor = 0.0;
    double per_quad = 0.0;
    std::uint64_t least = 0;
    std::uint64_t most = 0;
    double quantize_tolerance = 0.0;
    // A borrowed address that is compared but not followed here. It shows that a rung which
    // changes a copy of the settings still shares the engine of the settings it came from.
    const SlowEngine* engine = nullptr;
};

// Fake stages: the attempt pops its answers from a script and logs its
// arguments; each first announces "attempt {n}" (n from 1), as the real
// attempt announces its stages, so a sink can stop it. The fallback logs
// its constants and answers as told.
struct Script {
    // Taken from the front, one for an attempt that isn't stopped. Once it is empty, `otherwise`
    // answers, and without that a further attempt fails the test.
    std::deque<Result<AttemptOutcome>> answers;
    std::optional<Result<AttemptOutcome>> otherwise;  // once the answers run out
    // When unset, the fake fallback succeeds with a default output whose pieces counter is 99.
    std::optional<Result<RemeshOutput>> fallback_answer;
    // Holds stopped attempts too, since an attempt is logged before it announces its stage.
    std::vector<AttemptCall> calls;
    std::vector<IntegerGridConstants> fallback_calls;

    // Both lambdas capture `this`, so the script must outlive the stages it gives out and must not
    // be moved while they are in use. The tests keep it as a local that stands for the whole run.
    PieceStages stages() {
        return PieceStages{
            [this](const QuadLayoutConstants& method, const TriMesh&, const Guides& guides,
                   const Settings& settings, std::uint64_t budget, bool cross_lines,
                   AcuteMode acute_mode, LineMode line_mode,
                   Recorder& recorder) -> Result<AttemptOutcome> {
                // Logged before the stage is announced. So `calls.size()` is already this
                // attempt's number when the name is built, and a run stopped at "attempt 2" shows
                // two calls, not one.
                calls.push_back({{cross_lines, acute_mode, line_mode, guides.lines.size(),
                                  guides.curves.size(), settings.edge_angle.has_value()},
                                 budget,
                                 method.length_factor,
                                 method.per_quad,
                                 method.least,
                                 method.most,
                                 method.quantize_tolerance,
                                 settings.slow_engine.get()});
                // A stop returns before an answer is taken, so a script needs answers just for the
                // attempts that come before it.
                if (auto stage = recorder.stage("attempt " + std::to_string(calls.size()));
                    !stage)
                    return stage.error();
                if (!answers.empty()) {
                    // The answer is moved out first because `pop_front` destroys the slot it lies
                    // in.
                    Result<AttemptOutcome> answer = std::move(answers.front());
                    answers.pop_front();
                    return answer;
                }
                // Returned as a copy, so the same answer can serve as many further attempts as the
                // ladder makes.
                if (otherwise) return *otherwise;
                // An ASSERT can't be used in a lambda that returns a value, so the failure is
                // recorded and an error returned. That error isn't a Numerical one, the kind the
                // ladder and the reruns answer with more attempts, so the run ends soon after.
                ADD_FAILURE() << "the script ran out at attempt " << calls.size();
                return Error::invalid_parameters("the script ran out");
            },
            [this](const IntegerGridConstants& constants, const TriMesh&, const Guides&,
                   const Settings&, Recorder& recorder) -> Result<RemeshOutput> {
                // Logged before the stage as well, so a fallback that is stopped still counts as
                // one call.
                fallback_calls.push_back(constants);
                if (auto stage = recorder.stage("fallback"); !stage) return stage.error();
                if (fallback_answer) return *fallback_answer;
                RemeshOutput output;
                output.report.pieces = 99;  // tells the fallback's mesh apart
                return output;
            }};
    }

    // Drops the budget and the constants, which leaves just the choices that the ladder table
    // lists for an attempt.
    std::vector<Rung> rungs() const {
        std::vector<Rung> rungs;
        for (const AttemptCall& call : calls) rungs.push_back(call.rung);
        return rungs;
    }
};

// Keeps the notes handed to it as (name, text); stops from a stage on.
class NoteRecorder final : public Recorder {
public:
    std::vector<std::pair<std::string, std::string>> notes;
    std::optional<std::string> stop_at;  // this stage and every later one answer Stopped

    bool enabled() const override { return true; }
    void record(std::string_view name, const RecordValue& value) override {
        // `get_if` gives null when the record holds another kind of value, and the ASSERT then
        // leaves `record` at once. So the code below can rely on a note, and a ladder that records
        // something else fails the test.
        const auto* note = std::get_if<RecordValue::Note>(&value.value);
        ASSERT_NE(note, nullptr) << name;
        // Both texts are copied into strings of their own, because a string view is valid just as
        // long as the caller's text behind it.
        notes.emplace_back(std::string(name), std::string(note->text));
    }
    Status stage(std::string_view name) override {
        // The stop latches. Stages with other names meet it too, so code that carried on after a
        // stop would be refused again, and the extra attempt would still show in the call log.
        if (stop_at && *stop_at == name) stopped_ = true;
        if (stopped_) return Error::stopped();
        return {};
    }

private:
    // Not reset anywhere, so a recorder that has stopped one run can't be used for another.
    bool stopped_ = false;
};

// A sink that wants nothing must be handed nothing.
class DisabledRecorder final : public Recorder {
public:
    // The ladder is expected to ask this before it hands over a note. Answering false and failing
    // in `record` together check that it does.
    bool enabled() const override { return false; }
    void record(std::string_view name, const RecordValue&) override {
        ADD_FAILURE() << "recorded " << name << " on a sink that wants nothing";
    }
    // Lets every stage go on, so that the run takes its full course with the notes switched off.
    Status stage(std::string_view) override { return {}; }
};

// The parts of an output the ladder reads or writes; `id` (kept in the
// pieces counter, which the ladder never touches) tells outputs apart.
struct Shape {
    std::uint64_t id = 0;
    std::uint64_t guides_let_go = 0;
    std::uint64_t turned_over = 0;
    std::uint64_t acute_turned = 0;
    std::uint64_t acute_unturned = 0;
    std::uint64_t tip_edges = 0;
    std::vector<std::string> notes;
    // Places in the piece's list of curves, counted from 0, locked and loose curves alike.
    std::vector<std::uint32_t> curves_let_go;
    // A number is enough, because the tests use curve edges just to break ties between results of
    // equal rank.
    std::size_t n_curve_edges = 0;
    bool through_fallback = false;
    std::vector<std::string> fallback_reasons;
    std::vector<Timing> timings;
};

// Builds an output with its marks but leaves the mesh as default built. A test that depends on
// where the mesh lies has to set it afterwards, as `done_on` does.
RemeshOutput output_of(const Shape& shape) {
    RemeshOutput output;
    output.report.pieces = shape.id;
    output.report.guides_let_go = shape.guides_let_go;
    output.report.turned_over = shape.turned_over;
    output.report.acute_corners_turned = shape.acute_turned;
    output.report.acute_corners_unturned = shape.acute_unturned;
    output.report.tip_edges_let_go = shape.tip_edges;
    // Each text is given a count of 1, as in `notes_of`, so that lists built by the two compare
    // equal.
    for (const std::string& text : shape.notes) output.notes.push_back({text, 1});
    output.curves_let_go = shape.curves_let_go;
    output.curve_edges.assign(shape.n_curve_edges, CurveEdge{});
    output.through_fallback = shape.through_fallback;
    for (const std::string& text : shape.fallback_reasons)
        output.fallback_reasons.push_back({text, 1});
    output.timings = shape.timings;
    return output;
}

// A mesh was made. The number of hard edges let go travels beside the output and not in its
// report, so the ladder has to turn it into a note or into another rung itself.
Result<AttemptOutcome> done(const Shape& shape, std::uint64_t hard_edges_let_go = 0) {
    return AttemptOutcome{AttemptDone{output_of(shape), hard_edges_let_go}};
}

// Carries the same data as `done` under another outcome. There is a mesh, but the ladder may not
// take it as it stands: under line mode 1, with no try left to mend it, this becomes a Numerical
// error.
Result<AttemptOutcome> lines_let_go(const Shape& shape, std::uint64_t hard_edges_let_go = 0) {
    return AttemptOutcome{AttemptLinesLetGo{output_of(shape), hard_edges_let_go}};
}

// A layout that failed in a known way, which is an outcome and not an error. The flags steer what
// follows: `too_many` ends the ladder at once, `every_line_let_go` skips the rung without hard
// edges when there are no guides, and `borders_off_grid` rules out the fallback.
Result<AttemptOutcome> failed(std::string_view reason, bool too_many = false,
                              bool every_line_let_go = false, bool borders_off_grid = false) {
    return AttemptOutcome{AttemptFailed{reason, too_many, every_line_let_go, borders_off_grid}};
}

// An error of the attempt itself, without an outcome. The ladder answers it with the acute-corner
// rungs and not with the relaxed tries and line rungs that follow `failed`.
Result<AttemptOutcome> numerical(std::string text) { return Error::numerical(std::move(text)); }

// Taken by value so that the strings can be moved into the notes.
std::vector<NoteCount> notes_of(std::vector<std::string> texts) {
    std::vector<NoteCount> notes;
    for (std::string& text : texts) notes.push_back({std::move(text), 1});
    return notes;
}

// The points are the same for every curve made here, so curves are told apart by their place in
// the list and by whether they may be let go. One that may not is what the tests call locked.
Curve curve(bool may_let_go) {
    Curve c;
    c.points = {Vec3(0, 0, 0), Vec3(1, 0, 0)};
    c.may_let_go = may_let_go;
    return c;
}

// Lines differ in x alone. Small whole numbers are exact in a double, so two lines made from the
// same number compare exactly equal.
GuideLine line(double x) { return GuideLine{Vec3(x, 0, 0), Vec3(x, 1, 0)}; }

// Loose curves, lines 0 .. n_lines - 1, of which the first n_held stand
// along the mirror plane. One more mirror line misses the next line by one
// ulp, so only exact equality holds a line.
GuideLists guides_with(std::size_t n_curves, std::size_t n_lines, std::size_t n_held,
                       bool locked = false) {
    // For example, `guides_with(1, 2, 1)` gives one loose curve, lines at x = 0 and x = 1, a
    // mirror line equal to the first, and one at x = 1 whose end is a hair off. A rung with held
    // lines alone must then see 1 line, not 2.
    GuideLists lists;
    for (std::size_t i = 0; i < n_curves; ++i) lists.curves.push_back(curve(!locked));
    for (std::size_t i = 0; i < n_lines; ++i) lists.lines.push_back(line(double(i)));
    for (std::size_t i = 0; i < n_held; ++i) lists.mirror_lines.push_back(line(double(i)));
    // When every line is held there is no next line to miss, so no near miss is added.
    if (n_held < n_lines) {
        GuideLine near = line(double(n_held));
        // The next double above 1. A comparison with even the smallest tolerance would take this
        // for the line and hold one too many.
        near.end.y() = std::nextafter(near.end.y(), 2.0);
        lists.mirror_lines.push_back(near);
    }
    return lists;
}

// The two arguments lengthen or shorten a ladder. With a reach of 0.0 the tries without
// singularities cancelled across lines drop out, and without an edge angle there are no hard edges
// found by angle for a rung to keep or give up.
Settings settings_with(double singularity_reach, bool edge_angle) {
    Settings settings = default_settings();
    settings.singularity_reach = singularity_reach;
    if (!edge_angle) settings.edge_angle.reset();
    return settings;
}

using Notes = std::vector<std::pair<std::string, std::string>>;

// The ladder's rungs and the reruns write their notes under this name, while the step to the
// fallback uses "notes/fallback".
std::pair<std::string, std::string> line_note(std::string text) {
    return {"notes/lines", std::move(text)};
}

// Gives whole numbers under the rerun factors: 34500 for 1.15, 26100 for 0.87 and 39600 for 1.32.
// The tests below compare against these exactly.
constexpr std::uint64_t kBudget = 30000;

// ---------------------------------------------------------------------------

TEST(PieceRunTest, ladder_rungs_come_in_order_with_their_notes) {
    // The fold reason as a string, so that it can be joined to the start of a note and captured by
    // the checks.
    const std::string folds(kMapFoldsOver);
    struct Case {
        const char* what;
        GuideLists guides;
        Settings settings;
        LineMode line_mode;
        // Answers for the first attempts in order. `otherwise` below covers the ones after them,
        // and where it is unset an attempt too many is a failure.
        std::vector<Result<AttemptOutcome>> script;
        std::optional<Result<AttemptOutcome>> otherwise;
        std::vector<Rung> rungs;
        Notes notes;
        // A check has to return nothing, since an ASSERT inside it leaves by a plain return.
        std::function<void(const Result<RemeshOutput>&)> check;
    };
    const auto has_id = [](std::uint64_t id) {
        // The number is captured by value because the lambda outlives the call that makes it.
        return [id](const Result<RemeshOutput>& r) {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->report.pieces, id);
        };
    };
    const auto numerical_error = [](std::string text) {
        return [text](const Result<RemeshOutput>& r) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind(), ErrorKind::Numerical);
            EXPECT_EQ(r.error().message(), text);
        };
    };
    // The fake fallback sets neither the mark nor the reason, so both must have been written by
    // the ladder. The 99 shows that the mesh is the fallback's own.
    const auto through_fallback = [folds](const Result<RemeshOutput>& r) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->report.pieces, 99u);
        EXPECT_TRUE(r->through_fallback);
        EXPECT_EQ(r->fallback_reasons, notes_of({folds}));
    };
    // The longest case shows the full order. After the first attempt come three relaxed tries
    // under line mode 3: no cancelling across lines, curves let go, then both. Three rungs under
    // line mode 0 follow: the held line alone, the hard edges kept, neither kept. The fallback is
    // last. That makes 7 attempts but 6 notes in all, because the second try with curves let go
    // has no note of its own and neither has the first attempt.
    const Case cases[] = {
        {"first attempt done clean: one call, returned as it is",
         guides_with(1, 2, 1), settings_with(2.0, true), 0,
         {done({.id = 7, .notes = {"x"}})}, {},
         {{true, AcuteMode::Held, 0, 2, 1, true}},
         {},
         [](const Result<RemeshOutput>& r) {
             // The whole list of notes is compared, so a mark that the ladder added to a clean
             // result would show here.
             ASSERT_TRUE(r);
             EXPECT_EQ(r->report.pieces, 7u);
             EXPECT_EQ(r->notes, notes_of({"x"}));
             EXPECT_FALSE(r->through_fallback);
         }},
        {"numerical without guides: returned at once",
         guides_with(0, 0, 0), settings_with(2.0, true), 0,
         {numerical("no solve")}, {},
         {{true, AcuteMode::Held, 0, 0, 0, true}},
         {},
         numerical_error("no solve")},
        {"numerical with guides: acute corners not held, then curves let go round them",
         guides_with(1, 0, 0), settings_with(2.0, true), 0,
         {numerical("first"), numerical("second"), done({.id = 3})}, {},
         {{true, AcuteMode::Held, 0, 0, 1, true},
          {true, AcuteMode::NotHeld, 0, 0, 1, true},
          {true, AcuteMode::CurvesLetGo, 0, 0, 1, true}},
         {line_note("done again without its acute corners held: first"),
          line_note("done again with its curves let go round acute corners: second")},
         has_id(3)},
        {"numerical three times: the last error is returned",
         guides_with(1, 0, 0), settings_with(2.0, true), 0,
         {numerical("first"), numerical("second"), numerical("third")}, {},
         {{true, AcuteMode::Held, 0, 0, 1, true},
          {true, AcuteMode::NotHeld, 0, 0, 1, true},
          {true, AcuteMode::CurvesLetGo, 0, 0, 1, true}},
         {line_note("done again without its acute corners held: first"),
          line_note("done again with its curves let go round acute corners: second")},
         numerical_error("third")},
        {"failed with line mode 0: relaxed tries, line rungs, then the fallback",
         guides_with(1, 2, 1), settings_with(2.0, true), 0,
         {}, failed(kMapFoldsOver),
         {{true, AcuteMode::Held, 0, 2, 1, true},
          {false, AcuteMode::Held, 3, 2, 1, true},
          {true, AcuteMode::CurvesLetGo, 3, 2, 1, true},
          {false, AcuteMode::CurvesLetGo, 3, 2, 1, true},
          {true, AcuteMode::Held, 0, 1, 0, false},
          {true, AcuteMode::Held, 0, 1, 0, true},
          {true, AcuteMode::Held, 0, 0, 0, false}},
         {line_note("done again with no singularities cancelled across its lines"),
          line_note("done again with its curves let go round acute corners"),
          line_note("done again with its held lines only: " + folds),
          line_note("done again without its lines, with its hard edges: " + folds),
          line_note("done again without its lines: " + folds),
          {"notes/fallback", "meshed by the integer-grid chain instead: " + folds}},
         through_fallback},
        {"failed without guides and without an edge angle: straight to the fallback",
         guides_with(0, 0, 0), settings_with(2.0, false), 0,
         {failed(kMapFoldsOver)}, {},
         {{true, AcuteMode::Held, 0, 0, 0, false}},
         {{"notes/fallback", "meshed by the integer-grid chain instead: " + folds}},
         through_fallback},
        {"too many rectangles: a Numerical error at once, neither line rungs nor the fallback",
         guides_with(1, 2, 1), settings_with(2.0, true), 0,
         {failed(kTooManyRectangles, true)}, {},
         {{true, AcuteMode::Held, 0, 2, 1, true}},
         {},
         numerical_error(std::string(kTooManyRectangles))},
        {"a relaxed try that finds too many rectangles replaces the failure",
         guides_with(1, 0, 0), settings_with(2.0, true), 0,
         {failed(kMapFoldsOver), failed(kTooManyRectangles, true)}, {},
         {{true, AcuteMode::Held, 0, 0, 1, true}, {false, AcuteMode::Held, 3, 0, 1, true}},
         {line_note("done again with no singularities cancelled across its lines")},
         numerical_error(std::string(kTooManyRectangles))},
        {"no guides, a failure with every line let go: the rung without hard edges is skipped",
         guides_with(0, 0, 0), settings_with(2.0, true), 0,
         {failed(kMapFoldsOver, false, true)}, {},
         {{true, AcuteMode::Held, 0, 0, 0, true}},
         {{"notes/fallback", "meshed by the integer-grid chain instead: " + folds}},
         through_fallback},
        {"no guides, a failure that held some line: the rung without hard edges runs",
         guides_with(0, 0, 0), settings_with(2.0, true), 0,
         {failed(kMapFoldsOver)}, failed(kMapFoldsOver),
         {{true, AcuteMode::Held, 0, 0, 0, true}, {true, AcuteMode::Held, 0, 0, 0, false}},
         {line_note("done again without its lines: " + folds),
          {"notes/fallback", "meshed by the integer-grid chain instead: " + folds}},
         through_fallback},
        {"guides, a failure with every line let go: the line rungs still run",
         guides_with(0, 1, 0), settings_with(0.0, true), 0,
         {failed(kMapFoldsOver, false, true)}, failed(kMapFoldsOver),
         {{true, AcuteMode::Held, 0, 1, 0, true},
          {true, AcuteMode::CurvesLetGo, 3, 1, 0, true},
          {true, AcuteMode::Held, 0, 0, 0, true},
          {true, AcuteMode::Held, 0, 0, 0, false}},
         {line_note("done again with its curves let go round acute corners"),
          line_note("done again without its lines, with its hard edges: " + folds),
          line_note("done again without its lines: " + folds),
          {"notes/fallback", "meshed by the integer-grid chain instead: " + folds}},
         through_fallback},
        {"no guides, borders left off the grid: a Numerical error instead of the fallback",
         guides_with(0, 0, 0), settings_with(2.0, true), 0,
         {failed(kMapFoldsOver, false, true, true)}, {},
         {{true, AcuteMode::Held, 0, 0, 0, true}},
         {},
         numerical_error(folds)},
        {"guides, borders left off the grid: the line rungs run, then no fallback",
         guides_with(0, 1, 0), settings_with(0.0, true), 0,
         {failed(kMapFoldsOver, false, false, true)}, failed(kMapFoldsOver),
         {{true, AcuteMode::Held, 0, 1, 0, true},
          {true, AcuteMode::CurvesLetGo, 3, 1, 0, true},
          {true, AcuteMode::Held, 0, 0, 0, true},
          {true, AcuteMode::Held, 0, 0, 0, false}},
         {line_note("done again with its curves let go round acute corners"),
          line_note("done again without its lines, with its hard edges: " + folds),
          line_note("done again without its lines: " + folds)},
         numerical_error(folds)},
        {"a held-lines rung that makes a mesh is marked with the first reason",
         guides_with(2, 1, 1), settings_with(0.0, true), 0,
         {failed(kMapFoldsOver), failed(kTraceLost), done({.id = 5, .notes = {"y"}}, 2)}, {},
         {{true, AcuteMode::Held, 0, 1, 2, true},
          {true, AcuteMode::CurvesLetGo, 3, 1, 2, true},
          {true, AcuteMode::Held, 0, 1, 0, false}},
         {line_note("done again with its curves let go round acute corners"),
          line_note("done again with its held lines only: " + folds)},
         [folds](const Result<RemeshOutput>& r) {
             // The answer came with the note "y", yet the result holds just the reason of the
             // first failure, not that of the second, which lost a trace. The rung ran without
             // curves, so both are listed as let go, while `guides_let_go` is 1: it doesn't count
             // the curves.
             ASSERT_TRUE(r);
             EXPECT_EQ(r->report.pieces, 5u);
             EXPECT_EQ(r->notes, notes_of({folds}));
             EXPECT_EQ(r->report.guides_let_go, 1u);
             EXPECT_EQ(r->curves_let_go, (std::vector<std::uint32_t>{0, 1}));
             EXPECT_FALSE(r->through_fallback);
         }},
        {"the last line rung after the hard-edge rung failed notes the hard edge",
         guides_with(1, 1, 0), settings_with(0.0, true), 0,
         {failed(kMapFoldsOver), failed(kMapFoldsOver), failed(kMapFoldsOver),
          done({.id = 9})}, {},
         {{true, AcuteMode::Held, 0, 1, 1, true},
          {true, AcuteMode::CurvesLetGo, 3, 1, 1, true},
          {true, AcuteMode::Held, 0, 0, 0, true},
          {true, AcuteMode::Held, 0, 0, 0, false}},
         {line_note("done again with its curves let go round acute corners"),
          line_note("done again without its lines, with its hard edges: " + folds),
          line_note("done again without its lines: " + folds)},
         [folds](const Result<RemeshOutput>& r) {
             // Two notes, in this order: why the lines went, and that a hard edge went as well,
             // because the rung that kept the hard edges had failed before this one. The script's
             // answer lists no curve, so the ladder adds curve 0 itself.
             ASSERT_TRUE(r);
             EXPECT_EQ(r->report.pieces, 9u);
             EXPECT_EQ(r->notes, notes_of({folds, std::string(kHardEdgeLetGo)}));
             EXPECT_EQ(r->report.guides_let_go, 1u);
             EXPECT_EQ(r->curves_let_go, (std::vector<std::uint32_t>{0}));
         }},
        {"done with hard edges let go and curves: done again without its lines",
         guides_with(1, 1, 1), settings_with(0.0, true), 0,
         {done({.id = 1, .notes = {"z"}}, 3), failed(kMapFoldsOver), done({.id = 2})}, {},
         {{true, AcuteMode::Held, 0, 1, 1, true},
          {true, AcuteMode::CurvesLetGo, 3, 1, 1, true},
          {true, AcuteMode::Held, 0, 1, 0, true}},
         {line_note("done again with its curves let go round acute corners"),
          line_note("done again without its lines: letting go of them took hard edges with "
                    "them")},
         [](const Result<RemeshOutput>& r) {
             // The first mesh had let 3 hard edges go, so the one made without the loose curve
             // takes its place. Its single note says why the curve is gone, and the "z" of the
             // first mesh goes with that mesh.
             ASSERT_TRUE(r);
             EXPECT_EQ(r->report.pieces, 2u);
             EXPECT_EQ(r->notes, notes_of({std::string(kFoldsWithThem)}));
             EXPECT_EQ(r->report.guides_let_go, 1u);
             EXPECT_EQ(r->curves_let_go, (std::vector<std::uint32_t>{0}));
         }},
        {"...and when that rung lets hard edges go too, the first result says so",
         guides_with(1, 1, 1), settings_with(0.0, true), 0,
         {done({.id = 1, .notes = {"z"}}, 3), failed(kMapFoldsOver), done({.id = 2}, 1)}, {},
         {{true, AcuteMode::Held, 0, 1, 1, true},
          {true, AcuteMode::CurvesLetGo, 3, 1, 1, true},
          {true, AcuteMode::Held, 0, 1, 0, true}},
         {line_note("done again with its curves let go round acute corners"),
          line_note("done again without its lines: letting go of them took hard edges with "
                    "them")},
         [](const Result<RemeshOutput>& r) {
             // Giving up the curve saved nothing, since that mesh let a hard edge go too. The
             // first mesh stays with its own note, and the one on the hard edge is added behind
             // it.
             ASSERT_TRUE(r);
             EXPECT_EQ(r->report.pieces, 1u);
             EXPECT_EQ(r->notes, notes_of({"z", std::string(kHardEdgeLetGo)}));
         }},
        {"hard edges let go with only held lines: no rung, the note only",
         guides_with(0, 2, 2), settings_with(0.0, true), 0,
         {done({.id = 1}, 3), failed(kMapFoldsOver)}, {},
         {{true, AcuteMode::Held, 0, 2, 0, true}, {true, AcuteMode::CurvesLetGo, 3, 2, 0, true}},
         {line_note("done again with its curves let go round acute corners")},
         [](const Result<RemeshOutput>& r) {
             // Both lines are held and there are no curves, so a rung with held lines alone would
             // be handed the same guides as the first attempt. The ladder skips it and just writes
             // the note.
             ASSERT_TRUE(r);
             EXPECT_EQ(r->report.pieces, 1u);
             EXPECT_EQ(r->notes, notes_of({std::string(kHardEdgeLetGo)}));
         }},
        {"let go round held acute corners: a clean try without them replaces it",
         guides_with(1, 0, 0), settings_with(2.0, true), 0,
         {done({.id = 1, .guides_let_go = 1, .acute_turned = 2}), done({.id = 2})}, {},
         {{true, AcuteMode::Held, 0, 0, 1, true}, {true, AcuteMode::NotHeld, 3, 0, 1, true}},
         {line_note("done again without its acute corners held: the map let go")},
         has_id(2)},
        {"a let-go try does not replace the result, a clean one does",
         guides_with(1, 0, 0), settings_with(2.0, true), 0,
         {done({.id = 1, .acute_unturned = 1}, 1), done({.id = 2, .guides_let_go = 1}),
          failed(kTraceLost), done({.id = 4})}, {},
         {{true, AcuteMode::Held, 0, 0, 1, true},
          {false, AcuteMode::Held, 3, 0, 1, true},
          {true, AcuteMode::CurvesLetGo, 3, 0, 1, true},
          {false, AcuteMode::CurvesLetGo, 3, 0, 1, true}},
         {line_note("done again with no singularities cancelled across its lines"),
          line_note("done again with its curves let go round acute corners")},
         has_id(4)},
        {"lines let go that no try mends: the line must be held",
         guides_with(1, 0, 0, true), settings_with(0.0, true), 1,
         {lines_let_go({.id = 1})}, {},
         {{true, AcuteMode::Held, 1, 0, 1, true}},
         {},
         numerical_error("the map lets go of a line that must be held")},
        {"failed with line mode 1: the reason comes back as a Numerical error",
         guides_with(1, 0, 0, true), settings_with(0.0, true), 1,
         {failed(kTraceLost), failed(kTraceLost)}, {},
         {{true, AcuteMode::Held, 1, 0, 1, true}, {true, AcuteMode::CurvesLetGo, 3, 0, 1, true}},
         {line_note("done again with its curves let go round acute corners")},
         numerical_error(std::string(kTraceLost))},
        {"line mode 2: no relaxed tries",
         guides_with(1, 1, 0, true), settings_with(2.0, true), 2,
         {failed(kTraceLost)}, {},
         {{true, AcuteMode::Held, 2, 1, 1, true}},
         {},
         numerical_error(std::string(kTraceLost))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        // Copied, because the table is const and the script moves its answers out as it goes.
        for (const auto& answer : c.script) script.answers.push_back(answer);
        script.otherwise = c.otherwise;
        NoteRecorder recorder;
        // An empty mesh will do, since the fake stages don't look at it.
        const TriMesh mesh;
        // This entry point takes the line mode from the caller, so the table can try modes 0, 1
        // and 2 directly. `run_piece` chooses the mode itself.
        const auto result = run_layout_ladder(script.stages(), QuadLayoutConstants{}, mesh,
                                              c.guides.view(), c.settings, kBudget, c.line_mode,
                                              recorder);
        EXPECT_EQ(script.rungs(), c.rungs);
        EXPECT_EQ(recorder.notes, c.notes);
        c.check(result);
        // Every rung runs on the piece's budget and shares the slow engine.
        for (const AttemptCall& call : script.calls) {
            EXPECT_EQ(call.budget, kBudget);
            // Compared as addresses: a rung without the edge angle needs changed settings, but it
            // must not end up with an engine of its own.
            EXPECT_EQ(call.engine, c.settings.slow_engine.get());
        }
        // An empty log is right for cases that end earlier, as their rungs and results show. Where
        // the fallback did run, it must have run once.
        if (!script.fallback_calls.empty()) {
            ASSERT_EQ(script.fallback_calls.size(), 1u);
            const IntegerGridConstants& k = script.fallback_calls[0];
            EXPECT_EQ(k.per_quad, 10.0);
            // The fallback starts from the piece's own budget as its least, not from a default,
            // and its most of 120000 is four times that.
            EXPECT_EQ(k.least, kBudget);
            EXPECT_EQ(k.most, 120000u);
            EXPECT_EQ(k.stiffening_rounds, 40u);
            EXPECT_EQ(k.relax_rounds, 2u);
        }
    }
}

TEST(PieceRunTest, ladder_hands_a_sink_that_wants_nothing_no_notes) {
    Script script;
    // Every attempt fails, so the ladder goes through all its rungs and passes each place where a
    // note could be written.
    script.otherwise = failed(kMapFoldsOver);
    DisabledRecorder recorder;
    const GuideLists guides = guides_with(1, 2, 1);
    const auto result = run_layout_ladder(script.stages(), QuadLayoutConstants{}, TriMesh{},
                                          guides.view(), default_settings(), kBudget, 0, recorder);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->through_fallback);
    // The same 7 attempts as in the full table case with these guides: the first, three relaxed
    // tries and three line rungs. A sink that wants no notes must not shorten the ladder.
    EXPECT_EQ(script.calls.size(), 7u);
}

// A stop is final: whichever rung or stage meets it, the piece ends with it
// and nothing after it runs.
TEST(PieceRunTest, stop_inside_the_ladder_ends_the_piece) {
    struct Case {
        const char* what;
        GuideLists guides;
        std::vector<Result<AttemptOutcome>> script;
        std::string stop_at;
        // Counts the stopped attempt as well, so a stop at "attempt 2" goes with 2.
        std::size_t n_calls;
    };
    // The stops fall in different parts of the run. For the fallback, a failure with every line
    // let go and no guides leaves no rung, so one attempt leads straight to it. For the budget
    // rerun, a turned-over quad on a piece with a line makes the first ladder end after one
    // attempt, and attempt 2 is already on another work mesh.
    const Case cases[] = {
        {"first attempt", guides_with(1, 1, 0), {}, "attempt 1", 1},
        {"an acute-corner rung after a Numerical error", guides_with(1, 1, 0),
         {numerical("no solve")}, "attempt 2", 2},
        {"the try without held acute corners, whose errors are released", guides_with(1, 1, 0),
         {done({.guides_let_go = 1, .acute_turned = 1})}, "attempt 2", 2},
        {"the try with no singularities cancelled across lines", guides_with(1, 1, 0),
         {failed(kMapFoldsOver)}, "attempt 2", 2},
        {"the try with curves let go, whose errors are released", guides_with(1, 1, 0),
         {failed(kMapFoldsOver), failed(kMapFoldsOver)}, "attempt 3", 3},
        {"the second try with curves let go", guides_with(1, 1, 0),
         {failed(kMapFoldsOver), failed(kMapFoldsOver), failed(kMapFoldsOver)}, "attempt 4", 4},
        {"the rung without its lines after hard edges went", guides_with(1, 1, 1),
         {done({}, 2), failed(kMapFoldsOver), failed(kMapFoldsOver), failed(kMapFoldsOver)},
         "attempt 5", 5},
        {"a line rung", guides_with(1, 1, 1),
         {failed(kMapFoldsOver), failed(kMapFoldsOver), failed(kMapFoldsOver),
          failed(kMapFoldsOver)},
         "attempt 5", 5},
        {"the fallback", guides_with(0, 0, 0), {failed(kMapFoldsOver, false, true)}, "fallback",
         1},
        {"a budget rerun", guides_with(0, 1, 0), {done({.turned_over = 1})}, "attempt 2", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        for (const auto& answer : c.script) script.answers.push_back(answer);
        // Keeps a script from running dry. The stopped attempt itself takes no answer.
        script.otherwise = done({.id = 1});
        NoteRecorder recorder;
        recorder.stop_at = c.stop_at;
        // Runs the whole piece and not just a ladder, so the stop also has to pass through the
        // reruns without being taken for a failure worth another run.
        const auto result = run_piece(script.stages(), QuadLayoutConstants{}, TriMesh{},
                                      c.guides.view(), default_settings(), kBudget, recorder);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), Error::stopped());
        // Had another attempt been started after the stop, it would have been logged before it was
        // refused, so an exact count shows that none was.
        EXPECT_EQ(script.calls.size(), c.n_calls);
        EXPECT_EQ(script.fallback_calls.size(), c.stop_at == "fallback" ? 1u : 0u);
    }
}

TEST(PieceRunTest, a_stopped_fallback_passes_through_the_ladder_unchanged) {
    Script script;
    script.answers.push_back(failed(kMapFoldsOver));
    // Here the stop comes back as the fallback's answer and not from the recorder. The ladder must
    // hand it on as it is and not turn it into a Numerical error with a reason. Without guides or
    // an edge angle, one failed attempt is enough to get to the fallback.
    script.fallback_answer = Error::stopped();
    NoteRecorder recorder;
    const auto result = run_layout_ladder(script.stages(), QuadLayoutConstants{}, TriMesh{},
                                          Guides{}, settings_with(2.0, false), kBudget, 0,
                                          recorder);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::stopped());
}

// ---------------------------------------------------------------------------

TEST(PieceRunTest, locked_curves_are_those_that_may_not_go) {
    GuideLists guides;
    guides.curves = {curve(true), curve(false), curve(true), curve(false)};
    // The places of the curves that may not be let go, in the order of the list.
    EXPECT_EQ(locked_curves(guides.view()), (std::vector<std::uint32_t>{1, 3}));
    EXPECT_TRUE(locked_curves(Guides{}).empty());
}

TEST(PieceRunTest, locked_curves_let_go_by_a_result) {
    // Out of order on purpose: a result that lists 0, 1 and 4 must give 4 then 0, which shows that
    // the order comes from the locked list and not from the result. Curve 1 isn't locked, so it
    // drops out.
    const std::vector<std::uint32_t> locked{4, 0, 2};
    struct Case {
        const char* what;
        Result<RemeshOutput> result;
        std::vector<std::uint32_t> expected;
    };
    // Of the errors, just the Numerical one counts as losing every locked curve, because it means
    // that no mesh held them. For outputs, the list of curves let go decides unless a mark says
    // that the guides were given up as a whole: the fallback, or a note that the map folded with
    // them or that a curve got no edge.
    const Case cases[] = {
        {"a Numerical error holds none", Error::numerical("x"), {4, 0, 2}},
        {"a stop lets none go", Error::stopped(), {}},
        {"invalid parameters let none go", Error::invalid_parameters("x"), {}},
        {"the listed ones, in locked order", output_of({.curves_let_go = {0, 1, 4}}), {4, 0}},
        {"none listed", output_of({.curves_let_go = {1, 3}}), {}},
        {"through the fallback: all", output_of({.through_fallback = true}), {4, 0, 2}},
        {"the map folded with the hard edges: all",
         output_of({.notes = {"a", std::string(kFoldsWithThem)}}), {4, 0, 2}},
        {"a curve came out with no edge: all", output_of({.notes = {std::string(kCurveWithNoEdge)}}),
         {4, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(locked_curves_let_go(locked, c.result), c.expected);
    }
}

TEST(PieceRunTest, better_piece_result_ranks) {
    const std::vector<std::uint32_t> some{0, 2};
    const std::vector<std::uint32_t> none;
    // With some curves locked, a Numerical error counts as letting all of them go, while invalid
    // parameters count as letting none go. The ranks need both kinds.
    const Result<RemeshOutput> numerical_error = Error::numerical("x");
    const Result<RemeshOutput> invalid = Error::invalid_parameters("x");
    const auto out = [](const Shape& s) { return Result<RemeshOutput>(output_of(s)); };
    const std::string hard(kHardEdgeLetGo);
    struct Case {
        const char* what;
        std::vector<std::uint32_t> locked;
        Result<RemeshOutput> candidate;
        Result<RemeshOutput> best;
        // True when the candidate should replace the best. On a tie it is false, so the earlier
        // result stays.
        bool better;
    };
    // The rules apply in turn. Fewer locked curves let go comes first: losing 1 of {0, 2} beats
    // losing both, even with a hard edge gone. Next, an output beats an error. Then comes the
    // rank, from clean through turned over, guides let go and a hard edge let go to the fallback,
    // where the worst mark that applies decides. Curve edges count last, so 9 of them don't save a
    // result of worse rank.
    const Case cases[] = {
        {"fewer locked curves let go win despite a worse rank", some,
         out({.notes = {hard}, .curves_let_go = {0}}), out({.curves_let_go = {0, 2}}), true},
        {"more locked curves let go lose despite a better rank", some, out({.curves_let_go = {0, 2}}),
         out({.notes = {hard}, .curves_let_go = {2}}), false},
        {"a curve that may go does not count", some, out({}), out({.curves_let_go = {1}}), false},
        {"an output beats an error that lets as many go", some,
         out({.through_fallback = true}), numerical_error, true},
        {"an output beats an error, none locked", none, out({.through_fallback = true}), invalid,
         true},
        {"an error never beats an error", none, invalid, invalid, false},
        {"a Numerical error never beats a Numerical error", some, numerical_error,
         numerical_error, false},
        {"an error ranks below the fallback", none, invalid, out({.through_fallback = true}),
         false},
        {"a Numerical error loses to a fallback that lets as many go", some,
         numerical_error, out({.through_fallback = true}), false},
        {"rank 0 beats turned over", none, out({}), out({.turned_over = 3}), true},
        {"turned over beats guides let go", none, out({.turned_over = 3}),
         out({.guides_let_go = 1}), true},
        {"guides let go beats a hard edge let go", none, out({.guides_let_go = 1}),
         out({.notes = {"other", hard}}), true},
        {"a hard edge let go beats the fallback", none, out({.notes = {hard}}),
         out({.through_fallback = true}), true},
        {"the first rank that applies counts", none, out({.turned_over = 1}),
         out({.guides_let_go = 1, .turned_over = 1}), true},
        {"...the fallback's before all", none, out({.turned_over = 1, .through_fallback = true}),
         out({.notes = {hard}}), false},
        {"a worse rank loses whatever its curve edges", none,
         out({.turned_over = 1, .n_curve_edges = 9}), out({}), false},
        {"equal ranks: more curve edges win", none, out({.turned_over = 1, .n_curve_edges = 3}),
         out({.turned_over = 2, .n_curve_edges = 2}), true},
        {"equal ranks and curve edges: the best stays", none, out({.n_curve_edges = 2}),
         out({.n_curve_edges = 2}), false},
        {"equal ranks, fewer curve edges: the best stays", none, out({.n_curve_edges = 1}),
         out({.n_curve_edges = 2}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(better_piece_result(c.locked, c.candidate, c.best), c.better);
    }
}

// ---------------------------------------------------------------------------

// The method's own values, set apart from the defaults so that a rerun that
// scaled the wrong ones shows.
QuadLayoutConstants own_method() {
    QuadLayoutConstants method;
    method.per_quad = 8.0;
    method.least = 12345;
    method.most = 80000;
    method.quantize_tolerance = 0.03;
    // Not zero, because the reruns below are handed 0.0 and the change has to show.
    method.length_factor = 0.5;
    return method;
}

// The factor is passed as text, so the way it is written in the note is checked too, "0.87" for
// example.
std::string rerun_note(const char* factor) {
    return std::string("done again on another work mesh, of ") + factor +
           " times the triangles: lines were let go, or quads turned over";
}

TEST(PieceRunTest, reruns_scale_the_method_and_the_budget_of_the_piece) {
    Script script;
    // Turned-over quads leave every run with something to mend, so none of the three reruns ends
    // the series early.
    script.otherwise = done({.id = 1, .turned_over = 2});
    NoteRecorder recorder;
    const GuideLists guides = guides_with(0, 1, 0);
    const auto result = run_piece(script.stages(), own_method(), TriMesh{}, guides.view(),
                                  default_settings(), 20000, recorder);
    ASSERT_TRUE(result);
    ASSERT_EQ(script.calls.size(), 4u);
    struct Expected {
        std::uint64_t budget;
        double per_quad;
        std::uint64_t most;
        double length_factor;
        LineMode line_mode;
    };
    // The factors 1.15, 0.87 and 1.32 apply to the piece's own values and not to those of the run
    // before. From 20000 they give 23000, 17400 and 26400; chained, the second would be 20010.
    // `per_quad` and `most` scale in the same way, for example 8.0 to 9.2 and 80000 to 92000.
    const Expected expected[] = {
        {20000, 8.0, 80000, 0.5, 0},  // the first run takes the method as it is
        {23000, 9.2, 92000, 0.0, 3},
        {17400, 6.96, 69600, 0.0, 3},
        {26400, 10.56, 105600, 0.0, 3},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const AttemptCall& call = script.calls[i];
        EXPECT_EQ(call.budget, expected[i].budget);
        // A product of doubles may be off in its last digits, so this one is compared with a small
        // allowance. The length factor isn't scaled and can be compared exactly.
        EXPECT_DOUBLE_EQ(call.per_quad, expected[i].per_quad);
        EXPECT_EQ(call.most, expected[i].most);
        EXPECT_EQ(call.length_factor, expected[i].length_factor);
        EXPECT_EQ(call.rung.line_mode, expected[i].line_mode);
        // The least count and the quantize tolerance stay as the method gives them on every run.
        EXPECT_EQ(call.least, 12345u);
        EXPECT_EQ(call.quantize_tolerance, 0.03);
    }
    // Three notes for four runs, since the first run isn't a rerun and has none.
    EXPECT_EQ(recorder.notes, (Notes{line_note(rerun_note("1.15")), line_note(rerun_note("0.87")),
                                     line_note(rerun_note("1.32"))}));
}

TEST(PieceRunTest, reruns_saturate_beyond_the_largest_count) {
    Script script;
    // A guide let go keeps each run from being clean, so all three factors are tried at the top of
    // the range.
    script.otherwise = done({.guides_let_go = 1});
    NoteRecorder recorder;
    QuadLayoutConstants method;
    // The method's own limit starts at the very top, while the budget starts 5 below it, so both
    // pass the range under 1.15 and 1.32.
    method.most = kMaxU64;
    const GuideLists guides = guides_with(0, 1, 0);
    const auto result = run_piece(script.stages(), method, TriMesh{}, guides.view(),
                                  settings_with(0.0, true), kMaxU64 - 5, recorder);
    ASSERT_TRUE(result);
    ASSERT_EQ(script.calls.size(), 4u);
    // A double too large for the integer type may not be converted to it: the language leaves the
    // outcome undefined. The clamp therefore has to come before the conversion, and what is left
    // is exactly the largest count.
    EXPECT_EQ(script.calls[1].budget, kMaxU64);
    EXPECT_EQ(script.calls[1].most, kMaxU64);
    EXPECT_EQ(script.calls[3].budget, kMaxU64);
    EXPECT_EQ(script.calls[3].most, kMaxU64);
    // 0.87 times stays below: neither wrapped nor stuck at the top.
    const double shrunk = static_cast<double>(script.calls[2].budget) / static_cast<double>(kMaxU64);
    EXPECT_GT(shrunk, 0.869);
    EXPECT_LT(shrunk, 0.871);
}

TEST(PieceRunTest, reruns_end_when_nothing_is_left_to_mend) {
    const std::string hard(kHardEdgeLetGo);
    struct Case {
        const char* what;
        GuideLists guides;
        std::vector<Result<AttemptOutcome>> script;
        // Unset in all the cases here, so a ladder that falls back gets the fake's mesh, which
        // counts as a result worth rerunning.
        std::optional<Result<RemeshOutput>> fallback;
        std::size_t n_calls;
        std::function<void(const Result<RemeshOutput>&)> check;
    };
    const auto has_id = [](std::uint64_t id) {
        return [id](const Result<RemeshOutput>& r) {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->report.pieces, id);
        };
    };
    // In the fallback case, the first attempt, the try with curves let go and the rung without
    // lines fail, and the fallback gives a mesh. The fourth call is then the first rerun, and it
    // is clean. In the hard-edge case the first ladder takes three calls as well, keeps mesh 1
    // with its note, and the first rerun brings mesh 3.
    const Case cases[] = {
        {"a clean first result: no rerun", guides_with(0, 1, 0), {done({.id = 1})}, {}, 1,
         has_id(1)},
        {"a clean rerun ends them, a worse one does not replace the best",
         guides_with(0, 1, 0),
         {done({.id = 1, .turned_over = 1}), done({.id = 2, .guides_let_go = 1}),
          done({.id = 3})},
         {}, 3, has_id(3)},
        {"too many rectangles: no rerun, the error is the piece's", guides_with(0, 1, 0),
         {failed(kTooManyRectangles, true)}, {}, 1,
         [](const Result<RemeshOutput>& r) {
             // Compared as a whole error, so both the kind and the text of the ladder's failure
             // must come through.
             ASSERT_FALSE(r);
             EXPECT_EQ(r.error(), Error::numerical(std::string(kTooManyRectangles)));
         }},
        {"through the fallback for another reason: reruns", guides_with(0, 1, 0),
         {failed(kTraceLost), failed(kTraceLost), failed(kTraceLost), done({.id = 2})}, {}, 4,
         has_id(2)},
        {"a hard edge let go: reruns", guides_with(1, 1, 1),
         {done({.id = 1}, 1), failed(kMapFoldsOver), done({.id = 2}, 1), done({.id = 3})}, {},
         4, has_id(3)},
        {"an error other than Numerical ends the piece", guides_with(0, 1, 0),
         {done({.id = 1, .turned_over = 1}), Error::invalid_parameters("bad")}, {}, 2,
         [](const Result<RemeshOutput>& r) {
             // The first run had already made a mesh, yet the error comes back in its place.
             // Reruns may fail with a Numerical error and be passed over, but other errors are not
             // hidden behind an earlier result.
             ASSERT_FALSE(r);
             EXPECT_EQ(r.error(), Error::invalid_parameters("bad"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        for (const auto& answer : c.script) script.answers.push_back(answer);
        script.fallback_answer = c.fallback;
        NoteRecorder recorder;
        // With no reach and no edge angle a ladder has few rungs, which keeps the number of calls
        // in the table easy to follow.
        Settings settings = settings_with(0.0, false);
        const auto result = run_piece(script.stages(), QuadLayoutConstants{}, TriMesh{},
                                      c.guides.view(), settings, kBudget, recorder);
        EXPECT_EQ(script.calls.size(), c.n_calls);
        c.check(result);
    }
}

// A result kept with quads folded over the input (the surface's own lines
// held it back from refusal) is run again on other work meshes, under the
// first run's line mode when the piece has no guides, and one without the
// fold replaces it even when it let lines go; reruns that fold too leave it.
TEST(PieceRunTest, a_result_left_folded_is_rerun_on_other_work_meshes) {
    const std::string folded(kResultFolded);
    const std::string hard(kHardEdgeLetGo);
    struct Case {
        const char* what;
        GuideLists guides;
        std::vector<Result<AttemptOutcome>> script;
        std::size_t n_calls;
        // The pieces counter of the answer that should be kept.
        std::uint64_t id;
    };
    // In the first case, mesh 2 folds like mesh 1 and doesn't replace it. Mesh 3 does, and it ends
    // the reruns although it let a guide go. In the third case the piece has a line, so a hard
    // edge let go still calls for reruns: mesh 2 beats the fold, mesh 3 merely equals it, and the
    // last one folds again.
    const Case cases[] = {
        {"no guides: a rerun without the fold replaces it", guides_with(0, 0, 0),
         {done({.id = 1, .notes = {folded}}), done({.id = 2, .notes = {folded}}),
          done({.id = 3, .guides_let_go = 1})},
         3, 3},
        {"every rerun folds: the first stays", guides_with(0, 0, 0),
         {done({.id = 1, .notes = {folded}}), done({.id = 2, .notes = {folded}}),
          done({.id = 3, .notes = {folded}}), done({.id = 4, .notes = {folded}})},
         4, 1},
        {"a folded result ranks below a hard edge let go", guides_with(0, 1, 0),
         {done({.id = 1, .notes = {folded}}), done({.id = 2, .notes = {hard}}),
          done({.id = 3, .notes = {hard}}), done({.id = 4, .notes = {folded}})},
         4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        for (const auto& answer : c.script) script.answers.push_back(answer);
        NoteRecorder recorder;
        const auto result = run_piece(script.stages(), QuadLayoutConstants{}, TriMesh{},
                                      c.guides.view(), settings_with(0.0, false), kBudget,
                                      recorder);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->report.pieces, c.id);
        ASSERT_EQ(script.calls.size(), c.n_calls);
        // A piece without guides repeats line mode 0, while one with a line is rerun under mode 3.
        // The loop starts at 1 because call 0 is the first run and not a rerun.
        const LineMode rerun_mode = c.guides.lines.empty() ? 0 : 3;
        for (std::size_t i = 1; i < script.calls.size(); ++i)
            EXPECT_EQ(script.calls[i].rung.line_mode, rerun_mode);
    }
}

// When every work mesh keeps a fold for the sake of the lines, one more
// run without them and without the angle's hard edges may give a mesh
// without the fold, which ranks above it. A run without lines that folds
// too, or whose mesh lies farther from the input (a part's real edges
// rounded off), leaves the first result.
TEST(PieceRunTest, a_fold_every_work_mesh_keeps_for_its_lines_gives_way_to_a_run_without_them) {
    const std::string folded(kResultFolded);
    // A unit square as the input; as one quad on it, and one lifted off it.
    const TriMesh square{{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)},
                         {Tri{0, 1, 2}, Tri{0, 2, 3}}};
    const PolyMesh on{square.positions, {{0, 1, 2, 3}}};
    PolyMesh lifted = on;
    // Half an edge length above the square, far enough that its distance from the input is plain.
    for (Vec3& p : lifted.positions) p.z() = 0.5;
    // `output_of` leaves the mesh empty, but here the distance between the result and the input
    // decides, so the answers need real positions.
    const auto done_on = [](const Shape& shape, const PolyMesh& mesh) -> Result<AttemptOutcome> {
        RemeshOutput output = output_of(shape);
        output.mesh = mesh;
        return AttemptOutcome{AttemptDone{std::move(output), 0}};
    };
    struct Case {
        const char* what;
        Result<AttemptOutcome> without_lines;
        std::uint64_t id;
    };
    // A refusal that still carries its folded mesh. Its id is 5 as well, so if it were taken in
    // place of the first result the expected 1 would show it.
    AttemptFailed stand_in{kResultFolded, false};
    stand_in.folded = output_of({.id = 5, .notes = {folded}});
    const Case cases[] = {
        {"the run without lines has no fold", done_on({.id = 5}, on), 5},
        {"the run without lines folds too", AttemptOutcome{stand_in}, 1},
        {"the run without lines lies farther from the input", done_on({.id = 5}, lifted), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        // The first run and its three reruns all keep the fold. They rank the same, so mesh 1
        // stays the best until the run without lines.
        for (std::uint64_t id = 1; id <= 4; ++id)
            script.answers.push_back(done_on({.id = id, .notes = {folded}}, on));
        script.answers.push_back(c.without_lines);
        // The integer-grid chain fails here, so it can't supply a mesh where the run without lines
        // is refused.
        script.fallback_answer = Error::numerical("no chain");
        // The one line is held along the mirror plane. The last run gives up even that, as its
        // rung with 0 lines shows.
        const GuideLists guides = guides_with(0, 1, 1);
        NoteRecorder recorder;
        const auto result = run_piece(script.stages(), QuadLayoutConstants{}, square,
                                      guides.view(), settings_with(0.0, true), kBudget, recorder);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->report.pieces, c.id);
        // An ASSERT, because the next check reads the fifth call and must not go past the end of
        // the log.
        ASSERT_GE(script.calls.size(), 5u);
        EXPECT_EQ(script.calls[4].rung,
                  (Rung{.line_mode = 0, .n_lines = 0, .n_curves = 0, .has_edge_angle = false}));
        // Searched for and not compared as a whole list, because the notes of the three reruns
        // come before it.
        EXPECT_NE(std::find(recorder.notes.begin(), recorder.notes.end(),
                            line_note("done again without its lines: " + folded)),
                  recorder.notes.end());
        // The answer taken here carried no note and no guide let go. Both are added when the run
        // without lines is accepted, so that the result says what was given up for a mesh without
        // folds.
        if (c.id == 5) {
            EXPECT_EQ(result->report.guides_let_go, 1u);
            ASSERT_EQ(result->notes.size(), 1u);
            EXPECT_EQ(result->notes[0].text, kFoldsWithThem);
        } else {
            // The first result stays, and it must keep its own note on the fold.
            EXPECT_TRUE(std::any_of(result->notes.begin(), result->notes.end(),
                                    [&](const NoteCount& n) { return n.text == folded; }));
        }
    }
}

// A piece without guides whose ladder made no mesh (a trace lost along a
// border, with the borders off the map's grid lines, leaves no rung to
// try) runs again on other work meshes before its driver's last resort;
// the first mesh ends the reruns, and too many rectangles stays so on
// every work mesh.
TEST(PieceRunTest, a_piece_without_a_mesh_is_rerun_on_other_work_meshes) {
    struct Case {
        const char* what;
        std::vector<Result<AttemptOutcome>> script;
        std::optional<Result<AttemptOutcome>> otherwise;
        // Also gives the number of calls expected, one for a ladder: with no guides and no edge
        // angle there is no rung after the first attempt.
        std::vector<std::uint64_t> budgets;
        std::optional<std::uint64_t> id;  // none: the piece fails
    };
    // The last flag says that the borders were left off the grid lines, which rules out the
    // fallback. Each ladder then ends in a Numerical error after one attempt.
    const auto lost = failed(kTraceLost, false, false, true);
    // The budgets are 30000 and then 30000 times 1.15, 0.87 and 1.32. A mesh ends the list early,
    // as in the first case, where two budgets are enough.
    const Case cases[] = {
        {"the first rerun meshes it", {lost, done({.id = 2})}, std::nullopt, {kBudget, 34500}, 2},
        {"the last rerun meshes it", {lost, lost, lost, done({.id = 4})}, std::nullopt,
         {kBudget, 34500, 26100, 39600}, 4},
        {"no work mesh gives a mesh", {}, lost, {kBudget, 34500, 26100, 39600}, std::nullopt},
        {"too many rectangles: no rerun", {failed(kTooManyRectangles, true)}, std::nullopt,
         {kBudget}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        for (const auto& answer : c.script) script.answers.push_back(answer);
        script.otherwise = c.otherwise;
        NoteRecorder recorder;
        const auto result = run_piece(script.stages(), QuadLayoutConstants{}, TriMesh{}, Guides{},
                                      settings_with(0.0, false), kBudget, recorder);
        ASSERT_EQ(script.calls.size(), c.budgets.size());
        for (std::size_t i = 0; i < c.budgets.size(); ++i) {
            EXPECT_EQ(script.calls[i].budget, c.budgets[i]);
            // Without guides the reruns keep the first run's line mode.
            EXPECT_EQ(script.calls[i].rung.line_mode, 0);
        }
        // Holds for all the cases, after the last rerun too: neither borders off the grid nor too
        // many rectangles may lead to the fallback.
        EXPECT_TRUE(script.fallback_calls.empty());
        if (c.id) {
            ASSERT_TRUE(result) << display_error(result.error());
            EXPECT_EQ(result->report.pieces, *c.id);
        } else {
            ASSERT_FALSE(result);
            // Just the kind is compared, because the failing cases have different reasons.
            EXPECT_EQ(result.error().kind(), ErrorKind::Numerical);
        }
    }
}

// A first result refused for its folds alone (a surface without lines)
// stands in for the ladder's error when neither the line rungs nor the
// integer-grid chain make a mesh, marked for the last resort and not run
// again on other work meshes; a mesh of the chain goes before it.
TEST(PieceRunTest, a_result_refused_for_its_folds_stands_in_for_the_error) {
    struct Case {
        const char* what;
        // When unset, the fake fallback makes its own mesh, which is where the 99 in the second
        // case comes from.
        std::optional<Result<RemeshOutput>> fallback;
        std::uint64_t id;
        bool stand_in;
    };
    const Case cases[] = {
        {"the chain fails: the folded result", Error::numerical("no map"), 7, true},
        {"the chain meshes it", std::nullopt, 99, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AttemptFailed refused{kResultFolded, false};
        refused.folded = output_of({.id = 7, .notes = {std::string(kResultFolded)}});
        // The mark is part of the attempt's answer, and the result has to keep it when this mesh
        // comes back in place of an error.
        refused.folded->is_folded_stand_in = true;
        Script script;
        script.answers.push_back(AttemptOutcome{std::move(refused)});
        if (c.fallback) script.fallback_answer = *c.fallback;
        NoteRecorder recorder;
        const auto result = run_piece(script.stages(), QuadLayoutConstants{}, TriMesh{},
                                      Guides{}, settings_with(0.0, false), kBudget, recorder);
        ASSERT_TRUE(result) << display_error(result.error());
        EXPECT_EQ(result->report.pieces, c.id);
        EXPECT_EQ(result->is_folded_stand_in, c.stand_in);
        // One attempt: the folded mesh is accepted for now and doesn't set off the reruns that a
        // ladder without a mesh gets.
        EXPECT_EQ(script.calls.size(), 1u);
        // The chain is tried in both cases, also where it fails, so the folded mesh is taken after
        // it and not in its place.
        EXPECT_EQ(script.fallback_calls.size(), 1u);
    }
}

// On a piece with holes the last resort's roads close them, so a result
// left folded there is run again on other work meshes first; the first
// one without the fold ends the reruns. A closed piece is not run again.
TEST(PieceRunTest, a_piece_with_holes_left_folded_is_rerun_on_other_work_meshes) {
    // A function and not a constant, so that a case can list several refusals, each built anew
    // with its own output.
    const auto refused = [] {
        AttemptFailed failed{kResultFolded, false};
        failed.folded = output_of({.id = 7, .notes = {std::string(kResultFolded)}});
        failed.folded->is_folded_stand_in = true;
        return Result<AttemptOutcome>(AttemptOutcome{std::move(failed)});
    };
    struct Case {
        const char* what;
        TriMesh mesh;
        std::vector<Result<AttemptOutcome>> script;
        std::vector<std::uint64_t> budgets;
        std::uint64_t id;
        bool stand_in;
    };
    const Case cases[] = {
        {"closed: no rerun", TriMesh{}, {refused()}, {kBudget}, 7, true},
        {"with a hole: the second work mesh", fixtures::open_cube(), {refused(), done({.id = 2})},
         {kBudget, 34500}, 2, false},
        {"with a hole: every work mesh folds", fixtures::open_cube(),
         {refused(), refused(), refused(), refused()}, {kBudget, 34500, 26100, 39600}, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        for (const auto& answer : c.script) script.answers.push_back(answer);
        script.fallback_answer = Error::numerical("no map");
        NoteRecorder recorder;
        const auto result = run_piece(script.stages(), QuadLayoutConstants{}, c.mesh, Guides{},
                                      settings_with(0.0, false), kBudget, recorder);
        ASSERT_TRUE(result) << display_error(result.error());
        EXPECT_EQ(result->report.pieces, c.id);
        EXPECT_EQ(result->is_folded_stand_in, c.stand_in);
        ASSERT_EQ(script.calls.size(), c.budgets.size());
        for (std::size_t i = 0; i < c.budgets.size(); ++i)
            EXPECT_EQ(script.calls[i].budget, c.budgets[i]);
    }
}

TEST(PieceRunTest, a_failed_layout_under_line_mode_1_is_rerun_on_other_budgets) {
    Script script;
    // Two failures for the first ladder, one for the first rerun, then a mesh for the second.
    script.answers = {failed(kTraceLost), failed(kTraceLost), failed(kTraceLost),
                      done({.id = 4})};
    NoteRecorder recorder;
    // The curve is locked, and that makes the piece start under line mode 1.
    const GuideLists guides = guides_with(1, 0, 0, true);
    const auto result = run_piece(script.stages(), QuadLayoutConstants{}, TriMesh{},
                                  guides.view(), settings_with(0.0, false), 1000, recorder);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->report.pieces, 4u);
    // The first ladder: its attempt and the try with curves let go; then
    // the reruns under line mode 2 until one makes a mesh.
    ASSERT_EQ(script.calls.size(), 4u);
    EXPECT_EQ(script.calls[0].rung.line_mode, 1);
    // Line mode 2 has no relaxed tries, so the failed rerun takes a single call and the next
    // budget follows at once.
    EXPECT_EQ(script.calls[2].rung.line_mode, 2);
    // 1000 times 1.15, and two calls further on 1000 times 0.87. The mesh made there ends the
    // reruns, so 1320 isn't tried.
    EXPECT_EQ(script.calls[2].budget, 1150u);
    EXPECT_EQ(script.calls[3].rung.line_mode, 2);
    EXPECT_EQ(script.calls[3].budget, 870u);
}

TEST(PieceRunTest, variants_give_up_angle_edges_near_locked_curves) {
    // A mesh that gives up the locked curve 0. It can be kept as the best so far but can't end the
    // search, so the variants go on.
    const Result<AttemptOutcome> lets_it_go =
        done({.id = 1, .guides_let_go = 1, .curves_let_go = {0}, .n_curve_edges = 1});
    Script script;
    // Eight of them cover two variants of four runs each, the first run and its three reruns.
    for (int i = 0; i < 8; ++i) script.answers.push_back(lets_it_go);
    script.answers.push_back(done({.id = 9}));
    NoteRecorder recorder;
    const GuideLists guides = guides_with(1, 0, 0, true);
    // Held in a variable of its own because its engine is compared with that of every call after
    // the run, across all three variants.
    const Settings settings = settings_with(0.0, true);
    const auto result = run_piece(script.stages(), QuadLayoutConstants{}, TriMesh{},
                                  guides.view(), settings, kBudget, recorder);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->report.pieces, 9u);
    ASSERT_EQ(script.calls.size(), 9u);
    // Variant 1 and its reruns, variant 2 (2 quads) and its reruns, then
    // variant 3 without the edge angle, whose clean result ends the runs.
    const double factors[] = {0, 0, 0, 0, 2, 2, 2, 2, 0};
    const bool angles[] = {true, true, true, true, true, true, true, true, false};
    // Just the very first run has line mode 1. Its reruns and the later variants use mode 2.
    const LineMode modes[] = {1, 2, 2, 2, 2, 2, 2, 2, 2};
    // Each variant starts again from the piece's own budget, so the scaling doesn't carry over
    // from one to the next.
    const std::uint64_t budgets[] = {kBudget, 34500, 26100, 39600, kBudget,
                                     34500,   26100, 39600, kBudget};
    for (std::size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(script.calls[i].length_factor, factors[i]);
        EXPECT_EQ(script.calls[i].rung.has_edge_angle, angles[i]);
        EXPECT_EQ(script.calls[i].rung.line_mode, modes[i]);
        EXPECT_EQ(script.calls[i].budget, budgets[i]);
        EXPECT_EQ(script.calls[i].engine, settings.slow_engine.get());
    }
    // Nine runs and eight notes, as the first run has none. Three rerun notes come first, so the
    // second variant's is at index 3, and after three more the third variant's is at index 7.
    ASSERT_EQ(recorder.notes.size(), 8u);
    EXPECT_EQ(recorder.notes[3], line_note("done again with the hard edges found by their angle "
                                           "let go within 2 quads of a locked curve"));
    EXPECT_EQ(recorder.notes[7], line_note("done again without the hard edges found by their "
                                           "angle: they give way to a locked curve"));
}

TEST(PieceRunTest, variants_stop_once_every_locked_curve_is_held) {
    Script script;
    // Turned-over quads keep the result from being clean, but the locked curve is held. That calls
    // for reruns and not for giving up hard edges.
    script.otherwise = done({.turned_over = 1});
    NoteRecorder recorder;
    const GuideLists guides = guides_with(1, 0, 0, true);
    const auto result = run_piece(script.stages(), QuadLayoutConstants{}, TriMesh{},
                                  guides.view(), settings_with(0.0, true), kBudget, recorder);
    ASSERT_TRUE(result);
    // The first run and three reruns. A second variant would have added a fifth call.
    ASSERT_EQ(script.calls.size(), 4u);
    EXPECT_EQ(script.calls[0].rung.line_mode, 1);
    // Mode 3 here, where the test before this one has mode 2: the first run held its locked curve,
    // so the reruns are of the kind that mends a result and not of the kind that looks for a way
    // to hold the curve.
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(script.calls[i].rung.line_mode, 3);
}

TEST(PieceRunTest, locked_curves_let_go_fail_the_piece_with_a_reason) {
    struct Case {
        const char* what;
        Result<AttemptOutcome> answer;
        std::optional<std::string> reason;  // none: the piece succeeds
    };
    // The reason is chosen from what the best result says. An error gives the text on no mesh.
    // Otherwise the first note about lines is used, and notes on how the result came out are
    // passed over: in the long case three of them stand before the one on the missed curve. With
    // no note on lines left, the text on the folding map is used.
    const Case cases[] = {
        {"no mesh at all", numerical("no solve"), "no mesh could be made with it"},
        {"let go without a note", done({.guides_let_go = 1, .curves_let_go = {0}}),
         "the map folds over with it"},
        {"let go with notes on lines: the first",
         done({.guides_let_go = 1,
               .notes = {std::string(kLetGoPart), std::string(kCurveMissed)},
               .curves_let_go = {0}}),
         std::string(kLetGoPart)},
        // Notes on how the result came out come before the one on the curve,
        // as a layout attempt writes them, and are no reason.
        {"let go after notes on the result: the note on lines",
         done({.guides_let_go = 1,
               .notes = {std::string(kClosingRanOutNote), std::string(kResultFolded),
                         std::string(kFoldedAfterFitting), std::string(kCurveMissed)},
               .curves_let_go = {0}}),
         std::string(kCurveMissed)},
        {"let go with notes on the result only",
         done({.guides_let_go = 1, .notes = {std::string(kClosingRanOutNote)},
               .curves_let_go = {0}}),
         "the map folds over with it"},
        {"only the loose curve let go", done({.guides_let_go = 1, .curves_let_go = {1}}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        // The same answer for every run, so no rerun or variant can rescue the curve and the last
        // word is about this answer.
        script.otherwise = c.answer;
        NoteRecorder recorder;
        GuideLists guides;
        // Curve 0 is locked and curve 1 may go. The last case lets curve 1 go and must succeed,
        // although a guide was lost.
        guides.curves = {curve(false), curve(true)};
        const auto result = run_piece(script.stages(), QuadLayoutConstants{}, TriMesh{},
                                      guides.view(), settings_with(0.0, false), kBudget,
                                      recorder);
        if (!c.reason) {
            EXPECT_TRUE(result);
            continue;
        }
        ASSERT_FALSE(result);
        // The error names the locked curve by its place in the piece's list and says nothing of
        // loose ones.
        EXPECT_EQ(result.error(),
                  Error::locked_curves(std::vector<std::uint64_t>{0}, *c.reason));
    }
}

TEST(PieceRunTest, a_piece_without_lines_or_locked_curves_runs_one_ladder) {
    const std::string tips(kTipsLetGo);
    // Longer than the run itself can take, so that the attempt's timings add up to more than the
    // whole.
    const Duration long_ago{1'000'000, 0};
    struct Case {
        const char* what;
        Shape shape;
        std::vector<NoteCount> notes;
        std::uint64_t guides_let_go;
        Notes recorded;
    };
    // Three edges let go at tips give one note in the result and a `guides_let_go` of 1, while the
    // number 3 appears just in the recorded note. When the result has the note already, its list
    // stays as it is, but the record is still written.
    const Case cases[] = {
        {"quads turned over: still no rerun", {.turned_over = 4}, {}, 0, {}},
        {"tips let go: noted once", {.tip_edges = 3, .notes = {"a"}}, notes_of({"a", tips}), 1,
         {line_note("3 edges of lines let go round acute tips")}},
        {"tips let go, already noted: not twice", {.tip_edges = 3, .notes = {tips}},
         notes_of({tips}), 1, {line_note("3 edges of lines let go round acute tips")}},
        {"a curve with no edge counts as a guide let go",
         {.notes = {std::string(kCurveWithNoEdge)}}, notes_of({std::string(kCurveWithNoEdge)}),
         1, {}},
        {"timings longer than the run: the rest is 0",
         {.timings = {{"layout", long_ago}, {"meshing", long_ago}}}, {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        // Answers further attempts too, so an unwanted rerun would show in the number of calls and
        // not as a script that ran out.
        script.otherwise = done(c.shape);
        NoteRecorder recorder;
        GuideLists guides;
        // One loose curve and no lines: nothing here is a reason to rerun, even with 4 quads
        // turned over.
        guides.curves = {curve(true)};
        const auto result = run_piece(script.stages(), QuadLayoutConstants{}, TriMesh{},
                                      guides.view(), settings_with(0.0, true), kBudget, recorder);
        ASSERT_TRUE(result);
        EXPECT_EQ(script.calls.size(), 1u);
        EXPECT_EQ(result->notes, c.notes);
        EXPECT_EQ(result->report.guides_let_go, c.guides_let_go);
        EXPECT_EQ(recorder.notes, c.recorded);
        // The attempt's own timings stay in front, and one entry for the rest of the time is added
        // behind them.
        ASSERT_EQ(result->timings.size(), c.shape.timings.size() + 1);
        const Timing& rest = result->timings.back();
        EXPECT_EQ(rest.label, "other runs and work");
        if (!c.shape.timings.empty()) {
            // The rest is the whole time less the listed timings, held at 0 when they add up to
            // more. Without listed timings it depends on the clock, so it isn't compared.
            EXPECT_EQ(rest.elapsed, Duration{});
        }
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
