#include "methods/pieces.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "methods/end_checks.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"
#include "support/scoped_env.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// ---------------------------------------------------------------- fixtures

using test::ScopedEnv;

TriMesh moved(TriMesh mesh, double scale, const Vec3& origin) {
    for (Vec3& p : mesh.positions) p = origin + scale * p;
    return mesh;
}

TriMesh cube_at(double x, double side) { return moved(fixtures::cube(), side, Vec3(x, 0, 0)); }
TriMesh tetrahedron_at(double x, double size) {
    return moved(fixtures::tetrahedron(), size, Vec3(x, 0, 0));
}
// A square of two triangles in the plane z = 0; its area vector points down.
TriMesh flat_square_at(double x, double side) {
    TriMesh square{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 2, 1}, {0, 3, 2}}};
    return moved(square, side, Vec3(x, 0, 0));
}
// The same square as a 3 x 3 grid of such squares: too many triangles for
// the quick road.
TriMesh flat_grid_at(double x, double side) {
    TriMesh grid;
    for (u32 j = 0; j <= 3; ++j)
        for (u32 i = 0; i <= 3; ++i) grid.positions.push_back(Vec3(i / 3.0, j / 3.0, 0));
    for (u32 j = 0; j < 3; ++j) {
        for (u32 i = 0; i < 3; ++i) {
            const u32 a = 4 * j + i;
            grid.triangles.push_back({a, a + 5, a + 1});
            grid.triangles.push_back({a, a + 4, a + 5});
        }
    }
    return moved(grid, side, Vec3(x, 0, 0));
}

TriMesh joined(const std::vector<TriMesh>& parts) {
    TriMesh all;
    for (const TriMesh& part : parts) {
        const auto base = static_cast<u32>(all.positions.size());
        all.positions.insert(all.positions.end(), part.positions.begin(), part.positions.end());
        for (const Tri& t : part.triangles) all.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
    }
    return all;
}

// Pieces are told apart by where they sit: piece parts are placed at x = 10 k.
u64 key_of(const TriMesh& piece) {
    double least = piece.positions.at(0).x();
    for (const Vec3& p : piece.positions) least = std::min(least, p.x());
    return static_cast<u64>(std::lround(least / 10.0));
}

Settings quads_target(u64 quads) {
    Settings settings = default_settings();
    settings.size_target = SizeTarget::Quads{quads};
    return settings;
}

u64 asked_quads(const Settings& settings) {
    const auto* quads = settings.size_target.quads();
    return quads ? quads->count : 0;
}

// n quads in a strip of unit squares starting at x.
PolyMesh quad_strip(u64 n, double x = 0.0) {
    PolyMesh mesh;
    for (u64 i = 0; i <= n; ++i) {
        mesh.positions.push_back(Vec3(x + double(i), 0, 0));
        mesh.positions.push_back(Vec3(x + double(i), 1, 0));
    }
    for (u32 i = 0; i < n; ++i) mesh.faces.push_back({2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1});
    return mesh;
}

RemeshOutput output_with_faces(u64 n, double x = 0.0) {
    RemeshOutput output;
    output.mesh = quad_strip(n, x);
    update_stats(output);
    return output;
}

struct Call {
    u64 key = 0;
    u64 budget = 0;
    u64 quads = 0;  // the settings' quad count, 0 for another target
    std::thread::id thread;
    std::vector<Curve> curves;
    std::optional<std::vector<double>> weights;
    TriMesh piece;
};

// A PieceFunction answering from a script: `answer` gets the call and how
// many calls its piece had before. Every call is logged; thread-safe.
class Script {
public:
    using Answer = std::function<PieceOutcome(const Call& call, u64 nth, Recorder& recorder)>;
    explicit Script(Answer answer) : answer_(std::move(answer)) {}

    PieceFunction function() {
        return [this](const QuadLayoutConstants&, const TriMesh& piece, const Guides& guides,
                      const Settings& settings, u64 budget, Recorder& recorder) {
            Call call;
            call.key = key_of(piece);
            call.budget = budget;
            call.quads = asked_quads(settings);
            call.thread = std::this_thread::get_id();
            call.curves.assign(guides.curves.begin(), guides.curves.end());
            if (guides.weights) call.weights.emplace(guides.weights->begin(), guides.weights->end());
            call.piece = piece;
            u64 nth = 0;
            {
                std::lock_guard lock(mutex_);
                for (const Call& c : calls_) nth += c.key == call.key ? 1 : 0;
                calls_.push_back(call);
            }
            return answer_(call, nth, recorder);
        };
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<Call> calls_of(u64 key) const {
        std::vector<Call> out;
        for (const Call& c : calls()) if (c.key == key) out.push_back(c);
        return out;
    }

private:
    Answer answer_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// Keeps stages and note texts; answers stages through `on_stage`.
class WatchRecorder final : public Recorder {
public:
    bool wants = false;
    std::function<Status(std::string_view)> on_stage = [](std::string_view) { return Status{}; };
    std::vector<std::string> stages;
    std::vector<std::pair<std::string, std::string>> notes;  // name, text
    std::vector<std::string> names;

    bool enabled() const override { return wants; }
    void record(std::string_view name, const RecordValue& value) override {
        names.emplace_back(name);
        if (const auto* note = std::get_if<RecordValue::Note>(&value.value))
            notes.emplace_back(std::string(name), std::string(note->text));
    }
    Status stage(std::string_view name) override {
        stages.emplace_back(name);
        return on_stage(name);
    }
    // The notes recorded under `name` by the piece recorder of `piece`,
    // whose prefix the recorder's own tests pin.
    std::vector<std::string> piece_notes(std::string_view name, u64 piece) const {
        return notes_named(std::string(name) + "/" + piece_prefix(piece));
    }
    std::vector<std::string> notes_named(std::string_view name) const {
        std::vector<std::string> out;
        for (const auto& [n, text] : notes) if (n == name) out.push_back(text);
        return out;
    }
};

// Announces a stage, then answers `then` unless the stage stopped it.
PieceOutcome after_stage(Recorder& recorder, PieceOutcome then) {
    if (auto stage = recorder.stage("layout"); !stage) return stage.error();
    return then;
}

// A last resort that keeps nothing, so that a failed piece stays failed.
LastResortFunction keeps_nothing() {
    return [](const TriMesh&, const Settings&, LastResortNeed, Recorder&) -> Result<RemeshOutput> {
        return Error::numerical("nothing kept");
    };
}

// A last resort that keeps every piece as its own triangles, and logs the
// pieces it was asked for by where they sit, and what was asked of it.
struct KeepingLastResort {
    std::vector<u64> keys;
    std::vector<LastResortNeed> needs;
    LastResortFunction function() {
        return [this](const TriMesh& piece, const Settings&, LastResortNeed need,
                      Recorder& recorder) -> Result<RemeshOutput> {
            if (auto stage = recorder.stage(kLastResortStage); !stage) return stage.error();
            keys.push_back(key_of(piece));
            needs.push_back(need);
            RemeshOutput output;
            output.mesh.positions = piece.positions;
            for (const Tri& t : piece.triangles) output.mesh.faces.push_back({t[0], t[1], t[2]});
            output.report.pieces_through_last_resort = 1;
            update_stats(output);
            return output;
        };
    }
};

Result<RemeshOutput> run_pieces(Script& script, const TriMesh& mesh, const Settings& settings,
                                Recorder& recorder, const Guides& guides = {},
                                const LastResortFunction& last_resort = keeps_nothing()) {
    const PieceFunction function = script.function();
    return remesh_pieces(function, last_resort, QuadLayoutConstants{}, mesh, guides, settings,
                         recorder);
}

// ---------------------------------------------------------------- small pieces

TEST(PiecesTest, a_box_is_closed_and_faces_outwards) {
    const PolyMesh box = piece_box(tetrahedron_at(2, 0.5));
    ASSERT_EQ(box.positions.size(), 8u);
    ASSERT_EQ(box.faces.size(), 6u);
    const PolyMeshStats stats = poly_mesh_stats(box);
    EXPECT_EQ(stats.quads, 6u);
    EXPECT_EQ(stats.border_edges, 0u);
    EXPECT_EQ(stats.non_manifold_edges, 0u);
    // Outward: the signed volume of the quads' fans is the box's.
    double volume = 0.0;
    for (const auto& f : box.faces)
        for (std::size_t k = 1; k + 1 < f.size(); ++k)
            volume += box.positions[f[0]].dot(box.positions[f[k]].cross(box.positions[f[k + 1]]));
    EXPECT_NEAR(volume / 6.0, 0.125, 1e-12);
    for (const Vec3& p : box.positions) {
        for (int a = 0; a < 3; ++a) {
            const double low = a == 0 ? 2.0 : 0.0;
            EXPECT_TRUE(p[a] == low || p[a] == low + 0.5) << p.transpose();
        }
    }
}

// A flat piece stands as one quad facing along its area vector, for each
// axis and both sides.
TEST(PiecesTest, a_flat_box_is_one_quad_along_the_area_vector) {
    const TriMesh down = flat_square_at(0, 1.0);  // in z = 0, area vector -z
    struct Case {
        const char* what;
        Eigen::Matrix3d turn;  // applied to `down`
        bool flip;
    };
    Eigen::Matrix3d to_x, to_y;
    to_x << 0, 0, 1, 0, 1, 0, 1, 0, 0;  // z -> x
    to_y << 1, 0, 0, 0, 0, 1, 0, 1, 0;  // z -> y
    const Case cases[] = {
        {"z down", Eigen::Matrix3d::Identity(), false},
        {"z up", Eigen::Matrix3d::Identity(), true},
        {"x", to_x, false},
        {"x other side", to_x, true},
        {"y", to_y, false},
        {"y other side", to_y, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TriMesh piece = down;
        for (Vec3& p : piece.positions) p = c.turn * p + Vec3(3, 4, 5);
        if (c.flip)
            for (Tri& t : piece.triangles) std::swap(t[1], t[2]);
        Vec3 area = Vec3::Zero();
        for (u32 t = 0; t < piece.triangles.size(); ++t) area += triangle_area_vector(piece, t);

        const PolyMesh box = piece_box(piece);
        ASSERT_EQ(box.positions.size(), 4u);
        ASSERT_EQ(box.faces.size(), 1u);
        const auto& f = box.faces[0];
        const Vec3 normal = (box.positions[f[1]] - box.positions[f[0]])
                                .cross(box.positions[f[2]] - box.positions[f[0]]);
        EXPECT_GT(normal.dot(area), 0.0);
        EXPECT_NEAR(normal.cross(area).norm(), 0.0, 1e-12);
    }
}

TEST(PiecesTest, locked_curves_are_named_by_the_guides) {
    const PieceCurves curves{{Curve{}, Curve{}, Curve{}}, {7, 2, 5}};
    auto renumbered = renumber_locked_curves(Error::locked_curves({2, 0, 1, 2}, "why"), curves);
    ASSERT_FALSE(renumbered);
    EXPECT_EQ(renumbered.error(), Error::locked_curves({2, 5, 7}, "why"));
    // Other outcomes pass as they are.
    EXPECT_EQ(renumber_locked_curves(Error::numerical("x"), curves).error(), Error::numerical("x"));
    EXPECT_EQ(renumber_locked_curves(output_with_faces(3), curves)->mesh.faces.size(), 3u);
}

TEST(PiecesTest, the_joined_mesh_stays_within_u32_vertices) {
    EXPECT_TRUE(check_joined_vertex_count(0, kMostJoinedVertices));
    EXPECT_TRUE(check_joined_vertex_count(kMostJoinedVertices - 8, 8));
    const auto past = check_joined_vertex_count(kMostJoinedVertices - 8, 9);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), Error::invalid_parameters(
                                "the pieces' results together have 4294967296 vertices, more "
                                "than 4294967295"));
    EXPECT_FALSE(check_joined_vertex_count(~u64{0}, ~u64{0}));
}

TEST(PiecesTest, the_queue_and_the_piece_settings) {
    PiecePlan plan;
    plan.entries = {{true, 5}, {false, 0}, {true, 7}};
    const auto queue = pieces_to_mesh(plan);
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].piece, 0u);
    EXPECT_EQ(queue[0].count, 5u);
    EXPECT_EQ(queue[1].piece, 2u);
    EXPECT_EQ(queue[1].count, 7u);

    Settings asked = default_settings();
    asked.size_target = SizeTarget::Range{2.0, 1.0};
    const Settings counted = piece_settings(asked, false, 12);
    EXPECT_EQ(counted.size_target, SizeTarget(SizeTarget::Quads{12}));
    EXPECT_EQ(counted.slow_engine, asked.slow_engine);
    EXPECT_EQ(piece_settings(asked, true, 12).size_target, asked.size_target);
}

// ---------------------------------------------------------------- one piece

// mesh_one_piece on a hand-made plan of one piece, its first budget 1500.
struct OnePiece {
    std::vector<MeshPiece> pieces = split_into_pieces(cube_at(0, 1));
    std::vector<PieceCurves> curves = std::vector<PieceCurves>(1);
    PiecePlan plan;
    Settings settings = quads_target(500);

    OnePiece(u64 count, double area_share, bool keep_target = false) {
        plan.entries = {{true, count}};
        plan.total_area = 6.0 / area_share;
        plan.target_edge_length = 0.1;
        plan.keep_target = keep_target;
    }
    PieceOutcome run(const PieceFunction& function, Recorder& recorder) const {
        const LastResortFunction last_resort = keeps_nothing();
        const PieceRunInputs inputs{function, last_resort, QuadLayoutConstants{}, pieces, curves,
                                    plan,     Guides{},    settings};
        return mesh_one_piece(QueuedPiece{0, plan.entries[0].count}, inputs, recorder);
    }
};

constexpr int kNumerical = -1;
constexpr int kStopped = -2;

TEST(PiecesTest, overshooting_pieces_are_meshed_again_on_larger_work_meshes) {
    struct Case {
        const char* what;
        u64 count;
        double area_share;  // of the piece in the run
        bool keep_target;
        std::vector<int> faces;  // per call; kNumerical, kStopped for errors
        std::vector<u64> budgets;
        int result;  // faces of the answer, or an error code as above
    };
    const Case cases[] = {
        {"a rerun nearer the count replaces the first", 20, 0.01, false, {31, 22}, {1500, 6000}, 22},
        {"ties keep the first", 20, 0.01, false, {31, 9}, {1500, 6000}, 31},
        {"reruns go on while above", 20, 0.01, false, {100, 35, 25}, {1500, 6000, 20000}, 25},
        {"the whole-model budget is the last", 20, 0.01, false, {100, 90, 80}, {1500, 6000, 20000}, 80},
        {"30 faces are not above 1.5 x 20", 20, 0.01, false, {30}, {1500}, 30},
        {"a count of 2 reads as 4", 2, 0.01, false, {7, 5}, {1500, 6000}, 5},
        {"6 faces are not above 1.5 x 4", 2, 0.01, false, {6}, {1500}, 6},
        {"a failed rerun keeps the best", 20, 0.01, false, {31, kNumerical}, {1500, 6000}, 31},
        {"a stop in a rerun is final", 20, 0.01, false, {31, kStopped}, {1500, 6000}, kStopped},
        {"a failed first run is the answer", 20, 0.01, false, {kNumerical}, {1500}, kNumerical},
        {"a budget of 20000 is never rerun", 20, 1.0, false, {1000}, {20000}, 1000},
        {"a budget by area share", 20, 0.25, false, {25}, {5000}, 25},
        {"a kept target is never rerun", 20, 0.01, true, {1000}, {1500}, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script([&](const Call&, u64 nth, Recorder&) -> PieceOutcome {
            const int faces = c.faces.at(nth);
            if (faces == kNumerical) return Error::numerical("no map");
            if (faces == kStopped) return Error::stopped();
            return output_with_faces(u64(faces));
        });
        WatchRecorder recorder;
        const OnePiece one(c.count, c.area_share, c.keep_target);
        const PieceOutcome outcome = one.run(script.function(), recorder);
        if (c.result == kNumerical) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error(), Error::numerical("no map"));
        } else if (c.result == kStopped) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().kind(), ErrorKind::Stopped);
        } else {
            ASSERT_TRUE(outcome);
            EXPECT_EQ(outcome->mesh.faces.size(), u64(c.result));
        }
        std::vector<u64> budgets;
        for (const Call& call : script.calls()) {
            budgets.push_back(call.budget);
            EXPECT_EQ(call.quads, c.keep_target ? 500u : c.count);
        }
        EXPECT_EQ(budgets, c.budgets);
    }
}

TEST(PiecesTest, a_rerun_is_noted_for_its_piece) {
    Script script([](const Call&, u64 nth, Recorder&) -> PieceOutcome {
        return output_with_faces(nth == 0 ? 31 : 20);
    });
    WatchRecorder recorder;
    recorder.wants = true;
    ASSERT_TRUE(OnePiece(20, 0.01).run(script.function(), recorder));
    EXPECT_EQ(recorder.piece_notes("notes/work mesh", 0),
              std::vector<std::string>{"31 quads for 20: done again on a work mesh of 6000 triangles"});
}

// ---------------------------------------------------------------- the driver

TEST(PiecesTest, one_piece_goes_straight_to_the_piece_run) {
    for (const bool fallback : {false, true}) {
        SCOPED_TRACE(fallback);
        Script script([&](const Call&, u64, Recorder&) -> PieceOutcome {
            RemeshOutput out = output_with_faces(4);
            out.through_fallback = fallback;
            out.report.work_vertices = 33;
            return out;
        });
        WatchRecorder recorder;
        auto result = run_pieces(script, cube_at(0, 1), quads_target(300), recorder);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->report.pieces, 1u);
        EXPECT_EQ(result->report.pieces_through_fallback, fallback ? 1u : 0u);
        EXPECT_EQ(result->report.work_vertices, 33u);
        const auto calls = script.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].budget, 20000u);
        EXPECT_EQ(calls[0].quads, 300u);
        EXPECT_EQ(calls[0].piece.triangles.size(), 12u);
    }
    Script failing([](const Call&, u64, Recorder&) -> PieceOutcome { return Error::numerical("x"); });
    WatchRecorder recorder;
    EXPECT_EQ(run_pieces(failing, cube_at(0, 1), quads_target(300), recorder).error(),
              Error::numerical("x"));
}

// Budgets by area share, counts from the plan, weights of the piece's own
// vertices, and the curves that lie on it.
TEST(PiecesTest, each_piece_gets_its_budget_count_weights_and_curves) {
    const ScopedEnv threads("QUORVEL_THREADS", "1");
    const TriMesh mesh = joined({cube_at(0, 2), cube_at(10, 1)});  // areas 24 and 6
    std::vector<double> weights;
    for (const Vec3& p : mesh.positions) weights.push_back(p.x() + 100.0 * p.y() + 1e4 * p.z());
    const std::vector<Curve> curves{{{Vec3(10.2, 0.2, 0), Vec3(10.8, 0.2, 0)}, false, false, true},
                                    {{Vec3(0.4, 0.4, 0), Vec3(1.6, 0.4, 0)}, false, true, true}};
    Guides guides;
    guides.curves = curves;
    guides.weights = std::span<const double>(weights);

    Script script([](const Call& c, u64, Recorder&) -> PieceOutcome {
        return output_with_faces(c.quads);
    });
    // Weights that leave the shares as the areas give them.
    Settings settings = quads_target(500);
    settings.density_contrast = 1.0;
    WatchRecorder recorder;
    auto result = run_pieces(script, mesh, settings, recorder, guides);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->report.pieces, 2u);
    EXPECT_EQ(result->mesh.faces.size(), 500u);

    const auto big = script.calls_of(0), small = script.calls_of(1);
    ASSERT_EQ(big.size(), 1u);
    ASSERT_EQ(small.size(), 1u);
    EXPECT_EQ(big[0].budget, 16000u);
    EXPECT_EQ(small[0].budget, 4000u);
    EXPECT_EQ(big[0].quads, 400u);
    EXPECT_EQ(small[0].quads, 100u);
    for (const Call& call : {big[0], small[0]}) {
        ASSERT_TRUE(call.weights);
        ASSERT_EQ(call.weights->size(), call.piece.positions.size());
        for (std::size_t v = 0; v < call.piece.positions.size(); ++v) {
            const Vec3& p = call.piece.positions[v];
            EXPECT_EQ((*call.weights)[v], p.x() + 100.0 * p.y() + 1e4 * p.z());
        }
    }
    EXPECT_EQ(big[0].curves, std::vector<Curve>{curves[1]});
    EXPECT_EQ(small[0].curves, std::vector<Curve>{curves[0]});
}

// Target edge length 0.1: a failing piece under one target edge across
// stands as its box; a larger one is counted and leaves nothing.
TEST(PiecesTest, failed_small_pieces_are_boxed_and_larger_ones_counted) {
    const ScopedEnv threads("QUORVEL_THREADS", "1");
    struct Case {
        const char* what;
        TriMesh small;
        bool no_face;  // the piece answers an empty mesh, not an error
        u64 box_vertices, box_faces;
        u64 boxed, failed;
    };
    const Case cases[] = {
        {"a tiny cube", cube_at(10, 1e-3), false, 8, 6, 1, 0},
        {"a tiny cube with no face", cube_at(10, 1e-3), true, 8, 6, 1, 0},
        {"a tiny flat grid", flat_grid_at(10, 1e-3), false, 4, 1, 1, 0},
        {"a cube larger than an edge", cube_at(10, 1), false, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TriMesh mesh = joined({cube_at(0, 2), c.small});
        Settings settings = default_settings();
        settings.size_target = SizeTarget::EdgeLength{0.1};
        Script script([&](const Call& call, u64, Recorder&) -> PieceOutcome {
            if (call.key == 0) return output_with_faces(3);
            if (c.no_face) return RemeshOutput{};
            return Error::numerical("the layout failed");
        });
        WatchRecorder recorder;
        recorder.wants = true;
        auto result = run_pieces(script, mesh, settings, recorder);
        ASSERT_TRUE(result) << display_error(result.error());
        EXPECT_EQ(result->report.pieces_boxed, c.boxed);
        EXPECT_EQ(result->report.pieces_failed, c.failed);
        EXPECT_EQ(result->mesh.positions.size(), quad_strip(3).positions.size() + c.box_vertices);
        EXPECT_EQ(result->mesh.faces.size(), 3 + c.box_faces);
        EXPECT_EQ(result->stats, poly_mesh_stats(result->mesh));
        const std::string reason =
            c.no_face ? "came out with no face" : "numerical failure: the layout failed";
        if (c.boxed) {
            EXPECT_EQ(recorder.piece_notes("notes/boxed", 1),
                      std::vector<std::string>{"its box stands for it: " + reason});
            // The box lies on the piece's corners.
            for (std::size_t v = 8; v < result->mesh.positions.size(); ++v) {
                const Vec3& p = result->mesh.positions[v];
                EXPECT_GE(p.x(), 10.0);
                EXPECT_LE(p.x(), 10.001);
            }
        } else {
            EXPECT_EQ(recorder.piece_notes("notes/not meshed", 1),
                      std::vector<std::string>{reason});
        }
    }
}

// No face at all is never a success: the run fails with the first error of
// a failed piece, or with a text that counts the pieces skipped and failed.
TEST(PiecesTest, a_run_without_faces) {
    const ScopedEnv threads("QUORVEL_THREADS", "1");
    const TriMesh mesh = joined({cube_at(0, 2), cube_at(10, 1)});
    struct Case {
        const char* what;
        std::vector<int> answers;  // per piece: faces, or kNumerical (with the piece's text)
        double skip_under;
        std::optional<std::string> error;
        u64 failed, skipped;  // as the error counts them
    };
    const Case cases[] = {
        {"every piece fails", {kNumerical, kNumerical}, 0.0, "numerical failure: piece 0", 2, 0},
        {"the first error in queue order", {0, kNumerical}, 0.0, "numerical failure: piece 1", 2, 0},
        {"every piece empty", {0, 0}, 0.0,
         "numerical failure: no piece came out with a face (2 pieces, 0 skipped, 2 failed)", 2, 0},
        {"every piece skipped", {}, 1e9,
         "numerical failure: no piece came out with a face (2 pieces, 2 skipped, 0 failed)", 0, 2},
        {"one empty, one skipped", {0}, 150.0,
         "numerical failure: no piece came out with a face (2 pieces, 1 skipped, 1 failed)", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings settings = quads_target(500);
        settings.skip_pieces_under = c.skip_under;
        Script script([&](const Call& call, u64, Recorder&) -> PieceOutcome {
            const int answer = c.answers.at(call.key);
            if (answer == kNumerical) return Error::numerical("piece " + std::to_string(call.key));
            return output_with_faces(u64(answer));
        });
        WatchRecorder recorder;
        recorder.wants = true;
        auto result = run_pieces(script, mesh, settings, recorder);
        ASSERT_FALSE(result);
        EXPECT_EQ(display_error(result.error()), *c.error);
        EXPECT_EQ(recorder.piece_notes("notes/not meshed", 0).size() +
                      recorder.piece_notes("notes/not meshed", 1).size(),
                  c.failed);
    }
}

// A failed piece of one target edge or more goes to the last resort, which
// keeps it with a note and a count of its own; a smaller one is boxed, and
// a fault of the input or a stop is not a failure the last resort mends.
TEST(PiecesTest, failed_pieces_are_kept_by_the_last_resort) {
    const ScopedEnv threads("QUORVEL_THREADS", "1");
    constexpr int kInvalid = -3;
    struct Case {
        const char* what;
        TriMesh other;
        int answer;  // faces, or kNumerical, kInvalid, kStopped
        u64 kept, boxed, failed;
        const char* reason;  // of the last resort's note
    };
    const Case cases[] = {
        {"a failed cube", cube_at(10, 1), kNumerical, 1, 0, 0, "numerical failure: no map"},
        {"an empty cube", cube_at(10, 1), 0, 1, 0, 0, "came out with no face"},
        {"a fault of the input", cube_at(10, 1), kInvalid, 0, 0, 1, nullptr},
        {"a failed tiny cube is boxed", cube_at(10, 1e-3), kNumerical, 0, 1, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TriMesh mesh = joined({cube_at(0, 2), c.other});
        Settings settings = default_settings();
        settings.size_target = SizeTarget::EdgeLength{0.1};
        Script script([&](const Call& call, u64, Recorder&) -> PieceOutcome {
            if (call.key == 0) return output_with_faces(3);
            if (c.answer == kNumerical) return Error::numerical("no map");
            if (c.answer == kInvalid) return Error::invalid_parameters("bad");
            return output_with_faces(u64(c.answer));
        });
        KeepingLastResort last_resort;
        WatchRecorder recorder;
        recorder.wants = true;
        auto result = run_pieces(script, mesh, settings, recorder, {}, last_resort.function());
        ASSERT_TRUE(result) << display_error(result.error());
        EXPECT_EQ(result->report.pieces_through_last_resort, c.kept);
        EXPECT_EQ(result->report.pieces_boxed, c.boxed);
        EXPECT_EQ(result->report.pieces_failed, c.failed);
        EXPECT_EQ(last_resort.keys, c.kept ? std::vector<u64>{1} : std::vector<u64>{});
        if (c.kept) {
            EXPECT_EQ(result->mesh.faces.size(), 3u + 12u);
            EXPECT_EQ(recorder.piece_notes("notes/last resort", 1),
                      std::vector<std::string>{std::string("kept by a last resort after: ") +
                                               c.reason});
            EXPECT_NE(std::find(recorder.stages.begin(), recorder.stages.end(),
                                "piece 2 of 2: last resort"),
                      recorder.stages.end());
        }
    }

    // A stop met in the last resort ends the run.
    const TriMesh mesh = joined({cube_at(0, 2), cube_at(10, 1)});
    Script script([](const Call& call, u64, Recorder&) -> PieceOutcome {
        if (call.key == 0) return output_with_faces(3);
        return Error::numerical("no map");
    });
    KeepingLastResort last_resort;
    WatchRecorder recorder;
    recorder.on_stage = [](std::string_view name) -> Status {
        if (name.find(kLastResortStage) != std::string_view::npos) return Error::stopped();
        return {};
    };
    auto stopped =
        run_pieces(script, mesh, quads_target(500), recorder, {}, last_resort.function());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), ErrorKind::Stopped);
}

// A single piece: its failure or empty result goes to the last resort as
// well, and when that keeps nothing the run fails rather than succeed empty.
TEST(PiecesTest, a_single_failed_piece_is_kept_or_fails) {
    struct Case {
        const char* what;
        int answer;  // faces, or kNumerical
        bool keeps;  // the last resort keeps it
        const char* error;
    };
    const Case cases[] = {
        {"failed, kept", kNumerical, true, nullptr},
        {"empty, kept", 0, true, nullptr},
        {"failed, not kept", kNumerical, false, "numerical failure: no map"},
        {"empty, not kept", 0, false,
         "numerical failure: no piece came out with a face (1 pieces, 0 skipped, 1 failed)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script([&](const Call&, u64, Recorder&) -> PieceOutcome {
            if (c.answer == kNumerical) return Error::numerical("no map");
            return output_with_faces(u64(c.answer));
        });
        KeepingLastResort keeping;
        WatchRecorder recorder;
        auto result = run_pieces(script, cube_at(0, 1), quads_target(300), recorder, {},
                                 c.keeps ? keeping.function() : keeps_nothing());
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(display_error(result.error()), c.error);
            continue;
        }
        ASSERT_TRUE(result) << display_error(result.error());
        EXPECT_EQ(result->mesh.faces.size(), 12u);
        // No folded result stands in: any road that keeps the piece will do.
        EXPECT_EQ(keeping.needs, std::vector<LastResortNeed>{LastResortNeed::AnyKept});
        EXPECT_EQ(result->report.pieces, 1u);
        EXPECT_EQ(result->report.pieces_through_last_resort, 1u);
    }
}

// A result of other parts, border loops or Euler characteristic than its
// piece counts in the report as `topology_differs`, whichever road made it:
// the piece run, or the last resort behind it, on one piece or on several.
TEST(PiecesTest, a_result_of_another_topology_counts_whichever_road_made_it) {
    const ScopedEnv threads("QUORVEL_THREADS", "1");
    enum class Answer { Kept, Strip, Fails };
    struct Case {
        const char* what;
        bool two_pieces;
        Answer run;         // what the piece run answers for the last piece
        bool last_resort_strip;  // the last resort answers a strip, else the piece's triangles
        u64 differs;
    };
    const Case cases[] = {
        {"every piece kept", true, Answer::Kept, false, 0},
        {"a piece run that opens a cube", true, Answer::Strip, false, 1},
        {"a last resort that opens a cube", true, Answer::Fails, true, 1},
        {"a last resort that keeps the triangles", true, Answer::Fails, false, 0},
        {"one piece kept", false, Answer::Kept, false, 0},
        {"one piece opened by its run", false, Answer::Strip, false, 1},
        {"one piece opened by the last resort", false, Answer::Fails, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TriMesh mesh = c.two_pieces ? joined({cube_at(0, 2), cube_at(10, 1)}) : cube_at(0, 1);
        const u64 last = c.two_pieces ? 1 : 0;
        Script script([&](const Call& call, u64, Recorder&) -> PieceOutcome {
            if (call.key != last || c.run == Answer::Kept) {
                RemeshOutput out;
                out.mesh = split_into_quads(call.piece);
                update_stats(out);
                return out;
            }
            if (c.run == Answer::Strip) return output_with_faces(3);
            return Error::numerical("no map");
        });
        KeepingLastResort keeping;
        const LastResortFunction strip = [](const TriMesh&, const Settings&, LastResortNeed,
                                            Recorder&) -> Result<RemeshOutput> {
            RemeshOutput out = output_with_faces(3);
            out.report.pieces_through_last_resort = 1;
            return out;
        };
        WatchRecorder recorder;
        auto result = run_pieces(script, mesh, quads_target(500), recorder, {},
                                 c.last_resort_strip ? strip : keeping.function());
        ASSERT_TRUE(result) << display_error(result.error());
        const auto entries = report_entries(*result);
        const auto entry = std::find_if(entries.begin(), entries.end(), [](const ReportEntry& e) {
            return e.key == "topology_differs";
        });
        ASSERT_NE(entry, entries.end());
        EXPECT_EQ(entry->value, ReportValue(c.differs));
    }
}

// The last resort keeps the first road whose result a layout attempt's end
// checks would let stand for the piece and that stays near it; a result
// turned inside out, of another number of parts or far off is passed over,
// and the piece's own triangles are the road that always keeps it.
TEST(PiecesTest, the_last_resort_passes_over_refused_roads) {
    const TriMesh piece = cube_at(0, 2);
    const PolyMesh good = split_into_quads(piece);
    PolyMesh inside_out = good;
    for (auto& face : inside_out.faces) std::reverse(face.begin(), face.end());
    PolyMesh two_parts = good;
    for (const Vec3& p : good.positions) two_parts.positions.push_back(p + Vec3(5, 0, 0));
    for (auto face : good.faces) {
        for (u32& v : face) v += static_cast<u32>(good.positions.size());
        two_parts.faces.push_back(face);
    }
    PolyMesh far_off = good;
    for (Vec3& p : far_off.positions) p = Vec3::Constant(1.0) + 3.0 * (p - Vec3::Constant(1.0));

    struct Case {
        const char* what;
        PolyMesh instant, triangles;
        std::string_view note;
    };
    const Case cases[] = {
        {"instant-meshes keeps it", good, good, kKeptByInstantMeshes},
        {"inside out, then the triangles", inside_out, good, kKeptByTriangles},
        {"a part more, then far off", two_parts, far_off, kKeptAsTriangles},
        {"no face, then inside out", PolyMesh{}, inside_out, kKeptAsTriangles},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto road = [](const PolyMesh& mesh) -> LastResortRoad {
            return [mesh](const TriMesh&, const Settings&, Recorder&) -> Result<RemeshOutput> {
                RemeshOutput output;
                output.mesh = mesh;
                return output;
            };
        };
        const LastResortFunction last_resort =
            piece_last_resort(LastResortRoads{road(c.instant), road(c.triangles)});
        NullRecorder recorder;
        auto kept = last_resort(piece, quads_target(500), LastResortNeed::AnyKept, recorder);
        ASSERT_TRUE(kept) << display_error(kept.error());
        ASSERT_EQ(kept->notes.size(), 1u);
        EXPECT_EQ(kept->notes[0].text, c.note);
        EXPECT_EQ(kept->report.pieces_through_last_resort, 1u);
        EXPECT_EQ(kept->report.pieces_as_own_triangles, c.note == kKeptAsTriangles ? 1u : 0u);
        EXPECT_FALSE(torn_surface(piece, kept->mesh));
    }
}

// Of the roads that keep the piece, the first whose size is near the count
// asked (a triangle counting as half a quad) is kept; when neither is, the
// nearer of both, the instant-meshes chain on ties.
TEST(PiecesTest, the_last_resort_keeps_the_asked_size) {
    const TriMesh piece = cube_at(0, 2);
    const auto as_faces = [](const TriMesh& mesh) {
        PolyMesh faces;
        faces.positions = mesh.positions;
        for (const Tri& t : mesh.triangles) faces.faces.push_back({t[0], t[1], t[2]});
        return faces;
    };
    const PolyMesh quads = split_into_quads(piece);                         // 36 quads
    const PolyMesh quad_triangles = as_faces(triangulate_faces(quads));  // 36 quads' worth
    const PolyMesh own = as_faces(piece);                                   // 6 quads' worth
    ASSERT_EQ(size_in_quads(quad_triangles), 36.0);
    ASSERT_EQ(size_in_quads(own), 6.0);

    struct Case {
        const char* what;
        u64 asked;
        PolyMesh triangles;
        std::string_view note;
    };
    const Case cases[] = {
        {"quads at the count", 36, quad_triangles, kKeptByInstantMeshes},
        {"quads at 6 times, triangles at the count", 6, own, kKeptByTriangles},
        {"both 1.8 times: the order of the roads", 20, quad_triangles, kKeptByInstantMeshes},
        {"quads 3 times, triangles 2 times", 12, own, kKeptByTriangles},
        {"quads 2.8 times, triangles a sixth", 100, own, kKeptByInstantMeshes},
    };
    const auto road = [](const PolyMesh& mesh) -> LastResortRoad {
        return [mesh](const TriMesh&, const Settings&, Recorder&) -> Result<RemeshOutput> {
            RemeshOutput output;
            output.mesh = mesh;
            return output;
        };
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LastResortFunction last_resort =
            piece_last_resort(LastResortRoads{road(quads), road(c.triangles)});
        NullRecorder recorder;
        auto kept = last_resort(piece, quads_target(c.asked), LastResortNeed::AnyKept, recorder);
        ASSERT_TRUE(kept) << display_error(kept.error());
        ASSERT_EQ(kept->notes.size(), 1u);
        EXPECT_EQ(kept->notes[0].text, c.note);
        EXPECT_EQ(kept->report.pieces_through_last_resort, 1u);
    }
}

// A piece result refused for its folds alone goes to the last resort and
// stays, noted and counted there, unless the last resort gives quads near
// the count: far more faces, triangles or nothing serve a user worse.
TEST(PiecesTest, a_result_left_folded_gives_way_only_to_quads_near_the_count) {
    RemeshOutput folded = output_with_faces(40);
    folded.notes = {NoteCount{std::string(kResultFolded), 1}};
    folded.is_folded_stand_in = true;
    RemeshOutput triangles;
    triangles.mesh.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
    triangles.mesh.faces.assign(80, {0, 1, 2});
    update_stats(triangles);
    struct Case {
        const char* what;
        std::optional<RemeshOutput> kept;  // the last resort's answer; none: an error
        u64 faces;
    };
    const Case cases[] = {
        {"quads at the count", output_with_faces(45), 45},
        {"quads at four times the count", output_with_faces(160), 40},
        {"triangles at the count", triangles, 40},
        {"nothing kept", std::nullopt, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script([&](const Call&, u64, Recorder&) -> PieceOutcome { return folded; });
        const LastResortFunction last_resort = [&](const TriMesh&, const Settings&,
                                                   LastResortNeed need,
                                                   Recorder&) -> Result<RemeshOutput> {
            // Only quads near the count beat the folded result.
            EXPECT_EQ(need, LastResortNeed::QuadsNearCount);
            if (!c.kept) return Error::numerical("nothing kept");
            RemeshOutput output = *c.kept;
            output.report.pieces_through_last_resort = 1;
            return output;
        };
        WatchRecorder recorder;
        auto result = run_pieces(script, cube_at(0, 1), quads_target(40), recorder, {}, last_resort);
        ASSERT_TRUE(result) << display_error(result.error());
        EXPECT_EQ(result->mesh.faces.size(), c.faces);
        EXPECT_EQ(result->report.pieces_through_last_resort, 1u);
        EXPECT_FALSE(result->is_folded_stand_in);
        const bool stood = c.faces == 40;
        EXPECT_EQ(std::any_of(result->notes.begin(), result->notes.end(),
                              [](const NoteCount& n) { return n.text == kKeptAsFolded; }),
                  stood);
    }
}

// Where only quads near the count are of use (against a folded result
// standing in for the piece), the triangles road is not run: neither it nor
// the piece's own triangles could be kept. Elsewhere it runs whenever the
// instant-meshes chain gives nothing near the count.
TEST(PiecesTest, the_last_resort_runs_the_triangles_road_only_where_it_can_win) {
    const TriMesh piece = cube_at(0, 2);
    const PolyMesh quads = split_into_quads(piece);  // 36 quads
    PolyMesh inside_out = quads;
    for (auto& face : inside_out.faces) std::reverse(face.begin(), face.end());
    PolyMesh own;
    own.positions = piece.positions;
    for (const Tri& t : piece.triangles) own.faces.push_back({t[0], t[1], t[2]});
    struct Case {
        const char* what;
        LastResortNeed need;
        u64 asked;
        PolyMesh instant;
        bool triangles_run;
        std::string_view note;  // empty: the error kNoQuadsNearCount
    };
    const Case cases[] = {
        {"any: quads at the count", LastResortNeed::AnyKept, 36, quads, false,
         kKeptByInstantMeshes},
        {"any: quads at six times", LastResortNeed::AnyKept, 6, quads, true, kKeptByTriangles},
        {"any: quads refused", LastResortNeed::AnyKept, 36, inside_out, true, kKeptByTriangles},
        {"quads: at the count", LastResortNeed::QuadsNearCount, 36, quads, false,
         kKeptByInstantMeshes},
        {"quads: at six times", LastResortNeed::QuadsNearCount, 6, quads, false, {}},
        {"quads: refused", LastResortNeed::QuadsNearCount, 36, inside_out, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool triangles_ran = false;
        const LastResortRoad instant = [&](const TriMesh&, const Settings&,
                                           Recorder&) -> Result<RemeshOutput> {
            RemeshOutput output;
            output.mesh = c.instant;
            return output;
        };
        const LastResortRoad triangles = [&](const TriMesh&, const Settings&,
                                             Recorder&) -> Result<RemeshOutput> {
            triangles_ran = true;
            RemeshOutput output;
            output.mesh = own;
            return output;
        };
        NullRecorder recorder;
        auto kept = piece_last_resort(LastResortRoads{instant, triangles})(
            piece, quads_target(c.asked), c.need, recorder);
        EXPECT_EQ(triangles_ran, c.triangles_run);
        if (c.note.empty()) {
            ASSERT_FALSE(kept);
            EXPECT_EQ(kept.error().kind(), ErrorKind::Numerical);
            EXPECT_EQ(kept.error().message(), kNoQuadsNearCount);
            continue;
        }
        ASSERT_TRUE(kept) << display_error(kept.error());
        ASSERT_EQ(kept->notes.size(), 1u);
        EXPECT_EQ(kept->notes[0].text, c.note);
    }
}

// Pieces of a few triangles and under three target edges across: their
// triangles split into quads are the result, without a piece run.
TEST(PiecesTest, few_triangles_a_few_edges_across_take_the_quick_road) {
    struct Case {
        const char* what;
        TriMesh piece;
        bool quick;
    };
    const Case cases[] = {
        {"a tiny tetrahedron", tetrahedron_at(0, 1e-3), true},
        {"a square under one edge", flat_square_at(0, 0.05), true},
        {"a square just above one edge", flat_square_at(0, 0.2), true},  // 0.28 across
        {"a square three edges across", flat_square_at(0, 0.25), false},  // 0.35 across
        {"a tiny grid of 18 triangles", flat_grid_at(0, 1e-3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(takes_quick_road(c.piece, 0.1), c.quick);
    }
    EXPECT_FALSE(takes_quick_road(tetrahedron_at(0, 1e-3), std::nan("")));

    // In a run: the big cube goes to the piece run, the others are split,
    // each announced on its own piece's label.
    const ScopedEnv threads("QUORVEL_THREADS", "1");
    const TriMesh mesh =
        joined({cube_at(0, 2), tetrahedron_at(10, 1e-3), flat_square_at(20, 1e-3)});
    Settings settings = default_settings();
    settings.size_target = SizeTarget::EdgeLength{0.1};
    Script script([](const Call&, u64, Recorder&) -> PieceOutcome { return output_with_faces(3); });
    WatchRecorder recorder;
    auto result = run_pieces(script, mesh, settings, recorder);
    ASSERT_TRUE(result) << display_error(result.error());
    ASSERT_EQ(script.calls().size(), 1u);
    EXPECT_EQ(script.calls()[0].key, 0u);
    EXPECT_EQ(result->mesh.faces.size(), 3u + 12u + 6u);
    EXPECT_EQ(result->stats.quads, result->stats.faces);
    const auto announced = [&](const char* stage) {
        return std::count(recorder.stages.begin(), recorder.stages.end(), stage);
    };
    EXPECT_EQ(announced("piece 2 of 3: meshing"), 1);
    EXPECT_EQ(announced("piece 3 of 3: meshing"), 1);

    // A stop at a quick piece ends the run; so does a lone quick piece's
    // stop, whose run needs no piece run either.
    WatchRecorder stopping;
    stopping.on_stage = [](std::string_view) -> Status { return Error::stopped(); };
    EXPECT_EQ(run_pieces(script, mesh, settings, stopping).error().kind(), ErrorKind::Stopped);
    const TriMesh triangle{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
    Script unused(
        [](const Call&, u64, Recorder&) -> PieceOutcome { return Error::numerical("x"); });
    WatchRecorder plain;
    auto lone = run_pieces(unused, triangle, quads_target(1), plain);
    ASSERT_TRUE(lone) << display_error(lone.error());
    EXPECT_EQ(lone->mesh.faces.size(), 3u);
    EXPECT_TRUE(unused.calls().empty());
}

// Split into three quads per triangle: the surface, its area, its borders
// and its orientation stay those of the triangles.
TEST(PiecesTest, split_into_quads_keeps_the_surface) {
    const TriMesh shapes[] = {fixtures::tetrahedron(), flat_square_at(0, 2.0),
                              flat_grid_at(0, 1.0)};
    for (const TriMesh& shape : shapes) {
        const PolyMesh quads = split_into_quads(shape);
        ASSERT_EQ(quads.faces.size(), 3 * shape.triangles.size());
        const PolyMeshStats before = poly_mesh_stats(PolyMesh{shape.positions, [&] {
            std::vector<std::vector<u32>> faces;
            for (const Tri& t : shape.triangles) faces.push_back({t[0], t[1], t[2]});
            return faces;
        }()});
        const PolyMeshStats after = poly_mesh_stats(quads);
        EXPECT_EQ(after.quads, quads.faces.size());
        EXPECT_EQ(after.border_edges, 2 * before.border_edges);
        EXPECT_EQ(after.non_manifold_edges, 0u);
        // The summed area vector (orientation and area together) is kept.
        Vec3 area_before = Vec3::Zero(), area_after = Vec3::Zero();
        for (u32 t = 0; t < shape.triangles.size(); ++t)
            area_before += triangle_area_vector(shape, t);
        for (const auto& f : quads.faces)
            for (std::size_t k = 0; k < f.size(); ++k)
                area_after += 0.5 * quads.positions[f[k]].cross(quads.positions[f[(k + 1) % 4]]);
        EXPECT_NEAR((area_after - area_before).norm(), 0.0, 1e-12);
        // No side runs twice the same way: the orientation is consistent.
        std::map<std::pair<u32, u32>, int> sides;
        for (const auto& f : quads.faces)
            for (std::size_t k = 0; k < 4; ++k) ++sides[{f[k], f[(k + 1) % 4]}];
        for (const auto& [side, n] : sides) EXPECT_EQ(n, 1);
    }
}

// A target far coarser than the piece becomes a count of its fewest quads.
TEST(PiecesTest, a_single_piece_asked_for_fewer_than_its_fewest_quads) {
    struct Case {
        const char* what;
        TriMesh piece;
        SizeTarget target;
        SizeTarget expected;
    };
    const Case cases[] = {
        {"a huge edge on a cube", cube_at(0, 1), SizeTarget::EdgeLength{1e300},
         SizeTarget::Quads{6}},
        {"a huge range on a cube", cube_at(0, 1), SizeTarget::Range{1e300, 1e299},
         SizeTarget::Quads{6}},
        {"a huge edge on a square", flat_square_at(0, 1), SizeTarget::EdgeLength{1e300},
         SizeTarget::Quads{1}},
        {"an edge the cube takes", cube_at(0, 1), SizeTarget::EdgeLength{0.1},
         SizeTarget::EdgeLength{0.1}},
        {"a count is kept", cube_at(0, 1), SizeTarget::Quads{1}, SizeTarget::Quads{1}},
        {"a bad edge is left for the run", cube_at(0, 1), SizeTarget::EdgeLength{-1.0},
         SizeTarget::EdgeLength{-1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings settings = default_settings();
        settings.size_target = c.target;
        EXPECT_EQ(single_piece_settings(c.piece, settings).size_target, c.expected);
    }
}

// Pieces that all have no area: the input is at fault, as for one piece.
TEST(PiecesTest, pieces_without_area_are_an_invalid_mesh) {
    TriMesh soup;
    for (u32 i = 0; i < 5; ++i) {
        const double x = 10.0 * i;
        soup.positions.insert(soup.positions.end(),
                              {Vec3(x, 0, 0), Vec3(x + 0.5, 0, 0), Vec3(x + 1, 0, 0)});
        soup.triangles.push_back({3 * i, 3 * i + 1, 3 * i + 2});
    }
    Script script([](const Call&, u64, Recorder&) -> PieceOutcome { return output_with_faces(3); });
    WatchRecorder recorder;
    auto result = run_pieces(script, soup, quads_target(100), recorder);
    ASSERT_FALSE(result);
    EXPECT_EQ(display_error(result.error()), "invalid mesh: mesh has no non-degenerate triangle");
    EXPECT_TRUE(script.calls().empty());
}

// A locked curve let go ends the run at the join, named by the guides'
// numbering, even when other pieces have faces; curve edges are renamed the
// same way.
TEST(PiecesTest, curves_are_named_by_the_guides) {
    const ScopedEnv threads("QUORVEL_THREADS", "1");
    const TriMesh mesh = joined({cube_at(0, 1.3), cube_at(10, 1.2), cube_at(20, 1.1)});
    const auto on_bottom = [](double x) {
        return Curve{{Vec3(x + 0.2, 0.2, 0), Vec3(x + 0.8, 0.2, 0)}, false, false, false};
    };
    // Curves 0 and 2 lie on piece 0, curve 1 on piece 1, curves 3 and 4 on piece 2.
    const std::vector<Curve> curves{on_bottom(0), on_bottom(10), on_bottom(0.1), on_bottom(20),
                                    on_bottom(20.1)};
    Guides guides;
    guides.curves = curves;

    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked);
        Script script([&](const Call& call, u64, Recorder&) -> PieceOutcome {
            if (locked && call.key == 1) return Error::locked_curves({0}, "a fold");
            if (locked && call.key == 2) return Error::locked_curves({1, 0, 1}, "a fold");
            RemeshOutput out = output_with_faces(3);
            out.curve_edges = {{0, 1, 0}, {1, 2, u32(call.curves.size() - 1)}};
            return out;
        });
        WatchRecorder recorder;
        auto result = run_pieces(script, mesh, quads_target(300), recorder, guides);
        ASSERT_EQ(script.calls_of(2).at(0).curves, (std::vector<Curve>{curves[3], curves[4]}));
        if (locked) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), Error::locked_curves({1}, "a fold"));
            continue;
        }
        ASSERT_TRUE(result);
        const u32 base = 2 * u32(quad_strip(3).positions.size());
        ASSERT_EQ(result->curve_edges.size(), 6u);
        EXPECT_EQ(result->curve_edges[4], (CurveEdge{base + 0, base + 1, 3}));
        EXPECT_EQ(result->curve_edges[5], (CurveEdge{base + 1, base + 2, 4}));
        EXPECT_EQ(result->curve_edges[1].curve, 2u);
        EXPECT_EQ(result->curve_edges[3].curve, 1u);
    }
}

TEST(PiecesTest, piece_outputs_are_joined) {
    const ScopedEnv threads("QUORVEL_THREADS", "1");
    const TriMesh mesh = joined({cube_at(0, 2), cube_at(10, 1)});
    const double nan = std::nan("");
    Script script([&](const Call& call, u64, Recorder&) -> PieceOutcome {
        RemeshOutput out = output_with_faces(call.key == 0 ? 4 : 2, 10.0 * double(call.key));
        RemeshReport& r = out.report;
        if (call.key == 0) {
            out.notes = {{"x", 1}, {"y", 2}};
            out.fallback_reasons = {{"why", 1}};
            out.timings = {{"layout", {1, 0}}, {"quantization", {2, 500}}};
            out.hard_edges = {{0, 1}};
            r.work_vertices = 5;
            r.quads_wanted = 10;
            r.below_smallest = 0.5;
            r.largest_edge = 2.0;
            r.smallest_edge = 0.5;
        } else {
            out.notes = {{"y", 3}, {"z", 1}};
            out.fallback_reasons = {{"why", 2}};
            out.timings = {{"quantization", {3, 600'000'000}}, {"meshing", {1, 0}}};
            out.hard_edges = {{0, 1}};
            out.guide_edges = {{1, 2}};
            out.sharp_curve_edges = {{2, 3}};
            out.creases = {{0, 1, 0.5}};
            out.through_fallback = true;
            r.work_vertices = 7;
            r.quads_wanted = 30;
            r.below_smallest = 0.1;
            r.largest_edge = nan;
            r.smallest_edge = 0.3;
        }
        r.welded_vertices = 9;  // not carried over
        r.pieces = 4;           // not carried over
        r.guides_let_go = 1;
        r.turned_over = call.key + 1;
        return out;
    });
    WatchRecorder recorder;
    auto result = run_pieces(script, mesh, quads_target(500), recorder);
    ASSERT_TRUE(result);
    const u32 base = u32(quad_strip(4).positions.size());
    EXPECT_EQ(result->mesh.positions.size(), base + quad_strip(2).positions.size());
    EXPECT_EQ(result->mesh.faces.at(4), (std::vector<u32>{base + 0, base + 2, base + 3, base + 1}));
    // Strips stand for closed cubes: each piece's result also counts as
    // one of another topology.
    const std::string topology(kTopologyDiffersNote);
    EXPECT_EQ(result->notes,
              (std::vector<NoteCount>{{"x", 1}, {"y", 5}, {topology, 2}, {"z", 1}}));
    EXPECT_EQ(result->fallback_reasons, (std::vector<NoteCount>{{"why", 3}}));
    EXPECT_EQ(result->timings, (std::vector<Timing>{{"layout", {1, 0}},
                                                    {"quantization", {5, 600'000'500}},
                                                    {"meshing", {1, 0}}}));
    EXPECT_EQ(result->hard_edges, (std::vector<VertexPair>{{0, 1}, {base, base + 1}}));
    EXPECT_EQ(result->guide_edges, (std::vector<VertexPair>{{base + 1, base + 2}}));
    EXPECT_EQ(result->sharp_curve_edges, (std::vector<VertexPair>{{base + 2, base + 3}}));
    EXPECT_EQ(result->creases, (std::vector<Crease>{{base, base + 1, 0.5}}));
    const RemeshReport& r = result->report;
    EXPECT_EQ(r.pieces, 2u);
    EXPECT_EQ(r.pieces_through_fallback, 1u);
    EXPECT_FALSE(result->through_fallback);
    EXPECT_EQ(r.work_vertices, 12u);
    EXPECT_EQ(r.guides_let_go, 2u);
    EXPECT_EQ(r.turned_over, 3u);
    EXPECT_EQ(r.welded_vertices, 0u);
    EXPECT_DOUBLE_EQ(r.quads_wanted, 40.0);
    EXPECT_DOUBLE_EQ(r.below_smallest, 0.2);
    EXPECT_EQ(r.largest_edge, 2.0);
    EXPECT_EQ(r.smallest_edge, 0.3);
    EXPECT_GT(r.target_edge_length, 0.0);
    EXPECT_EQ(result->stats, poly_mesh_stats(result->mesh));
}

// A 30 x 30 plate and a tube of radius 1 and length 20 beside it: at 40
// quads the tube's share is its least, 6, and it takes 20 more for its girth.
TEST(PiecesTest, thin_pieces_are_counted_and_noted) {
    const TriMesh tube = triangulate_faces(fixtures::tube_quads(1.0, 0.0, 20.0, 48, 80, true));
    const TriMesh mesh = joined({fixtures::plane(30), moved(tube, 1.0, Vec3(50, 0, 0))});
    Script script([](const Call& c, u64, Recorder&) { return output_with_faces(c.quads); });
    WatchRecorder recorder;
    recorder.wants = true;
    auto result = run_pieces(script, mesh, quads_target(40), recorder);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->report.thin_pieces, 1u);
    EXPECT_EQ(result->report.quads_for_thin_pieces, 20u);
    EXPECT_EQ(recorder.piece_notes("notes/thin", 1),
              std::vector<std::string>{"thin all along: 26 quads for its thickness, not 6"});
    ASSERT_EQ(script.calls_of(5).size(), 1u);
    EXPECT_EQ(script.calls_of(5)[0].quads, 26u);
}

TEST(PiecesTest, a_skipped_piece_still_counts_in_the_labels) {
    const TriMesh mesh = joined({cube_at(0, 3), cube_at(10, 1)});  // shares 90 and 10
    Settings settings = quads_target(100);
    settings.skip_pieces_under = 20;
    Script script([](const Call& c, u64, Recorder& recorder) {
        return after_stage(recorder, output_with_faces(c.quads));
    });
    WatchRecorder recorder;
    auto result = run_pieces(script, mesh, settings, recorder);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->report.pieces, 2u);
    EXPECT_EQ(result->report.pieces_skipped, 1u);
    EXPECT_EQ(recorder.stages, std::vector<std::string>{"piece 1 of 2: layout"});
    ASSERT_EQ(script.calls().size(), 1u);
    EXPECT_EQ(script.calls()[0].quads, 90u);
    // One piece to mesh starts no worker.
    EXPECT_EQ(script.calls()[0].thread, std::this_thread::get_id());
}

// ---------------------------------------------------------------- threads

// Eight cubes of different sizes; each piece's answer depends on the piece
// alone.
TriMesh eight_cubes() {
    std::vector<TriMesh> parts;
    for (int k = 0; k < 8; ++k) parts.push_back(cube_at(10.0 * k, 1.0 + 0.1 * k));
    return joined(parts);
}

PieceOutcome piece_answer(const Call& call, Recorder& recorder) {
    // The largest piece is first in the queue and takes longest.
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + call.key));
    RemeshOutput out = output_with_faces(call.quads, 10.0 * double(call.key));
    out.notes = {{"note " + std::to_string(call.key % 3), call.key + 1}};
    out.timings = {{"layout", {0, u32(1000 * call.key)}}};
    out.hard_edges = {{0, u32(call.key)}};
    out.report.work_vertices = call.key;
    out.through_fallback = call.key % 2 == 1;
    return after_stage(recorder, std::move(out));
}

void expect_same_output(const RemeshOutput& a, const RemeshOutput& b) {
    EXPECT_EQ(a.mesh.positions, b.mesh.positions);
    EXPECT_EQ(a.mesh.faces, b.mesh.faces);
    EXPECT_EQ(a.fallback_reasons, b.fallback_reasons);
    EXPECT_EQ(a.notes, b.notes);
    EXPECT_EQ(a.hard_edges, b.hard_edges);
    EXPECT_EQ(a.guide_edges, b.guide_edges);
    EXPECT_EQ(a.sharp_curve_edges, b.sharp_curve_edges);
    EXPECT_EQ(a.curve_edges, b.curve_edges);
    EXPECT_EQ(a.poles, b.poles);
    EXPECT_EQ(a.curves_let_go, b.curves_let_go);
    EXPECT_EQ(a.creases, b.creases);
    EXPECT_EQ(a.face_groups, b.face_groups);
    EXPECT_EQ(a.timings, b.timings);
    EXPECT_EQ(a.report, b.report);
    EXPECT_EQ(a.stats, b.stats);
    EXPECT_EQ(a.through_fallback, b.through_fallback);
}

TEST(PiecesTest, workers_give_the_sequential_result) {
    const TriMesh mesh = eight_cubes();
    const std::thread::id caller = std::this_thread::get_id();
    std::optional<RemeshOutput> sequential;
    for (const char* threads : {"1", "3"}) {
        SCOPED_TRACE(threads);
        const ScopedEnv env("QUORVEL_THREADS", threads);
        Script script([](const Call& c, u64, Recorder& r) { return piece_answer(c, r); });
        WatchRecorder recorder;
        auto result = run_pieces(script, mesh, quads_target(800), recorder);
        ASSERT_TRUE(result);
        EXPECT_EQ(recorder.stages.size(), 8u);
        const auto calls = script.calls();
        ASSERT_EQ(calls.size(), 8u);
        std::set<u64> keys;
        for (const Call& call : calls) {
            keys.insert(call.key);
            // One thread allowed: no worker is started; else none runs here.
            if (std::string(threads) == "1")
                EXPECT_EQ(call.thread, caller);
            else
                EXPECT_NE(call.thread, caller);
        }
        EXPECT_EQ(keys.size(), 8u);
        if (!sequential)
            sequential = std::move(*result);
        else
            expect_same_output(*result, *sequential);
    }
}

TEST(PiecesTest, a_recording_caller_keeps_the_pieces_on_its_thread) {
    const ScopedEnv env("QUORVEL_THREADS", "4");
    const std::thread::id caller = std::this_thread::get_id();
    Script script([](const Call& c, u64, Recorder& recorder) {
        recorder.record("notes/seen", RecordValue::Note{"here"});
        return output_with_faces(c.quads);
    });
    WatchRecorder recorder;
    recorder.wants = true;
    ASSERT_TRUE(run_pieces(script, eight_cubes(), quads_target(800), recorder));
    for (const Call& call : script.calls()) EXPECT_EQ(call.thread, caller);
    EXPECT_EQ(recorder.piece_notes("notes/seen", 7), std::vector<std::string>{"here"});
}

// Pieces that announce stages until one answers Stopped; counts those that
// never heard it.
PieceOutcome stages_until_stopped(const Call& call, Recorder& recorder, std::atomic<int>& unstopped) {
    for (int k = 0; k < 100000; ++k) {
        if (auto stage = recorder.stage("step"); !stage) return stage.error();
        std::this_thread::yield();
    }
    ++unstopped;
    return output_with_faces(call.quads);
}

// The caller answers stop at the first stage it sees: the run ends with
// Stopped and the caller hears of no stage after that.
TEST(PiecesTest, a_stop_at_the_first_stage_ends_the_run) {
    for (const char* threads : {"1", "3"}) {
        SCOPED_TRACE(threads);
        const ScopedEnv env("QUORVEL_THREADS", threads);
        // Names are still on their way when the caller has answered.
        std::atomic<int> unstopped{0};
        Script script(
            [&](const Call& c, u64, Recorder& r) { return stages_until_stopped(c, r, unstopped); });
        WatchRecorder recorder;
        recorder.on_stage = [](std::string_view) { return Status(Error::stopped()); };
        auto result = run_pieces(script, eight_cubes(), quads_target(800), recorder);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), ErrorKind::Stopped);
        EXPECT_EQ(recorder.stages.size(), 1u);
        // Every piece, running or claimed later, ended at a stage.
        EXPECT_EQ(unstopped, 0);
    }
}

// Inputs for run_piece_threads on the eight cubes.
struct ThreadedRun {
    TriMesh mesh = eight_cubes();
    std::vector<MeshPiece> pieces = split_into_pieces(mesh);
    Settings settings = quads_target(800);
    PiecePlan plan = share_target_over_pieces(mesh, pieces, Guides{}, settings).value();
    std::vector<PieceCurves> curves = assign_curves_to_pieces(pieces, {});
    std::vector<QueuedPiece> queue = pieces_to_mesh(plan);
};

TEST(PiecesTest, a_thread_that_cannot_start_ends_the_section_with_an_error) {
    const ThreadedRun run;
    std::atomic<int> unstopped{0};
    Script script([&](const Call& c, u64, Recorder& r) { return stages_until_stopped(c, r, unstopped); });
    const PieceFunction function = script.function();
    const LastResortFunction last_resort = keeps_nothing();
    const PieceRunInputs inputs{function,   last_resort, QuadLayoutConstants{}, run.pieces,
                                run.curves, run.plan,    Guides{},              run.settings};
    int started = 0;
    const ThreadStart start = [&](std::function<void()> body) {
        if (started++ == 1)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    };
    WatchRecorder recorder;
    auto result = run_piece_threads(3, run.queue, inputs, recorder, start);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::InvalidParameters);
    EXPECT_TRUE(result.error().message().starts_with("piece worker 2 of 3 could not be started"))
        << result.error().message();
    EXPECT_TRUE(recorder.stages.empty());
    EXPECT_EQ(started, 2);
    // The worker that did start was drained: every piece it took stopped.
    EXPECT_EQ(unstopped, 0);
    EXPECT_EQ(script.calls().size(), 8u);
}

TEST(PiecesTest, a_fault_in_a_worker_is_thrown_on_the_calling_thread) {
    const ScopedEnv env("QUORVEL_THREADS", "3");
    Script script([](const Call& c, u64, Recorder& r) {
        if (c.key == 3) internal_fault("a scripted fault");
        return piece_answer(c, r);
    });
    WatchRecorder recorder;
    EXPECT_THROW((void)run_pieces(script, eight_cubes(), quads_target(800), recorder),
                 InternalFault);
    // The other workers went on with every other piece.
    std::set<u64> keys;
    for (const Call& call : script.calls()) keys.insert(call.key);
    EXPECT_EQ(keys.size(), 8u);
}

// ---------------------------------------------------------------- stops

// A host that lets the run go on at "last resort", then answers stop at the
// next stage call; it keeps the times of both.
class StopAfterLastResort final : public Recorder {
public:
    using Clock = std::chrono::steady_clock;
    bool enabled() const override { return false; }
    void record(std::string_view, const RecordValue&) override {}
    Status stage(std::string_view name) override {
        if (stopped_.load()) {
            asked_after_stop = true;
            return Error::stopped();
        }
        if (!entered && name.find(kLastResortStage) != std::string_view::npos) {
            entered = Clock::now();
            return {};
        }
        if (!entered) return {};
        answered = Clock::now();
        stopped_.store(true);
        return Error::stopped();
    }
    StopToken stop_token() const override { return StopToken(stopped_); }

    std::optional<Clock::time_point> entered;   // "last resort" began
    std::optional<Clock::time_point> answered;  // the stop was answered
    bool asked_after_stop = false;               // a stage began after the stop
private:
    std::atomic<bool> stopped_{false};
};

// A piece that every layout try fails goes to the last resort, whose
// instant-meshes chain on the holed elephant at 8000 quads runs for some ten
// seconds. The host is asked again while the chain runs, and a stop
// answered there ends the run with the stop.
TEST(PiecesTest, a_stop_inside_the_last_resort_ends_it_within_a_second) {
    const ScopedEnv threads("QUORVEL_THREADS", "1");
    const TriMesh mesh = test::test_mesh("elephant-with-holes.off");
    Script script([](const Call&, u64, Recorder&) -> PieceOutcome {
        return Error::numerical("no layout");
    });
    StopAfterLastResort host;
    const auto start = StopAfterLastResort::Clock::now();
    const auto run =
        run_pieces(script, mesh, quads_target(8000), host, {}, piece_last_resort());
    const auto end = StopAfterLastResort::Clock::now();
    ASSERT_TRUE(host.entered);
    ASSERT_FALSE(run) << "the last resort ran to its end: "
                      << std::chrono::duration<double>(end - start).count() << " s";
    EXPECT_EQ(run.error().kind(), ErrorKind::Stopped);
    ASSERT_TRUE(host.answered);
    EXPECT_FALSE(host.asked_after_stop);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
