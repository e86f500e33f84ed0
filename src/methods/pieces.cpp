#include "methods/pieces.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "base/format.hpp"
#include "base/numeric.hpp"
#include "methods/piece_run.hpp"
#include "run/env.hpp"

namespace quorvel {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Every piece's first work mesh gets at least this many triangles, however
// small its share of the area.
constexpr u64 kLeastPieceBudget = 1500;
// A piece is meshed again while its faces pass this multiple of its count
// (a count below 4 is read as 4, so small pieces have some slack).
constexpr double kOvershoot = 1.5;
constexpr u64 kLeastOvershootCount = 4;
// Each rerun's work mesh has this many times the triangles of the last.
constexpr u64 kRerunGrowth = 4;
// An extent this fraction of the box diagonal makes the box flat.
constexpr double kFlatExtent = 1e-9;

constexpr std::string_view kNoFaceReason = "came out with no face";

u64 face_count(const RemeshOutput& output) { return output.mesh.faces.size(); }

u64 distance(u64 a, u64 b) { return a > b ? a - b : b - a; }

double summed_area(const TriMesh& mesh) {
    double sum = 0.0;
    const auto n = static_cast<u32>(mesh.triangles.size());
    for (u32 t = 0; t < n; ++t) sum += triangle_area_vector(mesh, t).norm();
    return sum;
}

struct Box {
    Vec3 min = Vec3::Constant(std::numeric_limits<double>::infinity());
    Vec3 max = Vec3::Constant(-std::numeric_limits<double>::infinity());
};

Box bounding_box(const TriMesh& mesh) {
    Box box;
    for (const Vec3& p : mesh.positions) {
        box.min = box.min.cwiseMin(p);
        box.max = box.max.cwiseMax(p);
    }
    return box;
}

// ---------------------------------------------------------------- join

// The larger of both; a NaN of the piece leaves the run's value.
double larger_edge(double run, double piece) {
    if (std::isnan(piece)) return run;
    return std::max(run, piece);
}

// The piece's when the run has none yet, else the smaller of both; a NaN of
// the piece leaves the run's value.
double smaller_edge(double run, double piece) {
    if (!(run > 0.0)) return piece;
    if (std::isnan(piece)) return run;
    return std::min(run, piece);
}

void add_counters(RemeshReport& run, const RemeshReport& piece) {
    run.work_vertices += piece.work_vertices;
    run.work_poor_triangles += piece.work_poor_triangles;
    run.work_degenerate_triangles += piece.work_degenerate_triangles;
    run.work_hard_edges += piece.work_hard_edges;
    run.valence_three_singularities += piece.valence_three_singularities;
    run.valence_five_singularities += piece.valence_five_singularities;
    run.untraced_loops += piece.untraced_loops;
    run.map_folds += piece.map_folds;
    run.poles_imposed += piece.poles_imposed;
    run.crossing_faces += piece.crossing_faces;
    run.guide_gaps += piece.guide_gaps;
    run.guides_let_go += piece.guides_let_go;
    run.tip_edges_let_go += piece.tip_edges_let_go;
    run.turned_over += piece.turned_over;
    run.acute_corners_turned += piece.acute_corners_turned;
    run.acute_corners_unturned += piece.acute_corners_unturned;

    if (piece.quads_wanted > 0.0) {
        const double wanted = run.quads_wanted + piece.quads_wanted;
        run.below_smallest = (run.below_smallest * run.quads_wanted +
                              piece.below_smallest * piece.quads_wanted) /
                             wanted;
        run.quads_wanted = wanted;
        run.largest_edge = larger_edge(run.largest_edge, piece.largest_edge);
        run.smallest_edge = smaller_edge(run.smallest_edge, piece.smallest_edge);
    }
}

// Appends positions and faces with every index shifted by the run's vertex
// count; the caller has checked that the sum stays in u32.
void append_mesh(PolyMesh& into, const PolyMesh& from) {
    const auto base = static_cast<u32>(into.positions.size());
    const std::size_t n_from = from.positions.size();
    into.positions.insert(into.positions.end(), from.positions.begin(), from.positions.end());
    into.faces.reserve(into.faces.size() + from.faces.size());
    for (const auto& face : from.faces) {
        std::vector<u32> shifted;
        shifted.reserve(face.size());
        for (const u32 v : face) {
            QUORVEL_CHECK(v < n_from, "a piece's face corner is one of its vertices");
            shifted.push_back(v + base);
        }
        into.faces.push_back(std::move(shifted));
    }
}

void join_piece_output(RemeshOutput& run, RemeshOutput piece, const PieceCurves& curves) {
    const auto base = static_cast<u32>(run.mesh.positions.size());
    const auto shift_pairs = [base](std::vector<VertexPair>& pairs) {
        for (VertexPair& pair : pairs) {
            pair.first += base;
            pair.second += base;
        }
    };
    shift_pairs(piece.hard_edges);
    shift_pairs(piece.guide_edges);
    shift_pairs(piece.sharp_curve_edges);
    for (CurveEdge& edge : piece.curve_edges) {
        edge.a += base;
        edge.b += base;
        edge.curve = at(curves.curve_origin, edge.curve);
    }
    for (Crease& crease : piece.creases) {
        crease.a += base;
        crease.b += base;
    }

    append_mesh(run.mesh, piece.mesh);
    add_counters(run.report, piece.report);
    if (piece.through_fallback) ++run.report.pieces_through_fallback;

    const auto append = [](auto& into, auto& from) {
        into.insert(into.end(), std::make_move_iterator(from.begin()),
                    std::make_move_iterator(from.end()));
    };
    append(run.hard_edges, piece.hard_edges);
    append(run.creases, piece.creases);
    append(run.guide_edges, piece.guide_edges);
    append(run.sharp_curve_edges, piece.sharp_curve_edges);
    append(run.curve_edges, piece.curve_edges);

    merge_notes(run.fallback_reasons, piece.fallback_reasons);
    merge_notes(run.notes, piece.notes);
    merge_timings(run.timings, piece.timings);
}

// Joins the outcomes in queue order into `run`. Answers the error that ends
// the run: a locked curve let go, a joined mesh past the u32 numbering, or,
// when no face came out, the first error of a piece that was not boxed.
Status join_outcomes(std::span<const QueuedPiece> queue, std::vector<PieceOutcome>& outcomes,
                     const PieceRunInputs& inputs, Recorder& recorder, RemeshOutput& run) {
    QUORVEL_CHECK(outcomes.size() == queue.size(), "one outcome per queued piece");
    const u64 n_pieces = inputs.pieces.size();
    std::optional<Error> first_error;
    for (std::size_t k = 0; k < queue.size(); ++k) {
        const u64 i = queue[k].piece;
        const MeshPiece& piece = at(inputs.pieces, i);
        PrefixRecorder piece_recorder = PrefixRecorder::for_piece(i, n_pieces, recorder);
        PieceOutcome& outcome = outcomes[k];

        std::string reason;
        if (!outcome) {
            if (outcome.error().kind() == ErrorKind::LockedCurves) return outcome.error();
            reason = display_error(outcome.error());
        } else if (face_count(*outcome) == 0) {
            reason = kNoFaceReason;
        } else {
            if (auto fits = check_joined_vertex_count(run.mesh.positions.size(),
                                                      outcome->mesh.positions.size());
                !fits)
                return fits.error();
            join_piece_output(run, std::move(*outcome), at(inputs.curves, i));
            continue;
        }

        const Box box = bounding_box(piece.mesh);
        const double diagonal = (box.max - box.min).norm();
        if (diagonal > 0.0 && diagonal < inputs.plan.target_edge_length) {
            PolyMesh stand_in = piece_box(piece.mesh);
            if (auto fits = check_joined_vertex_count(run.mesh.positions.size(),
                                                      stand_in.positions.size());
                !fits)
                return fits.error();
            append_mesh(run.mesh, stand_in);
            ++run.report.pieces_boxed;
            record_note(piece_recorder, "notes/boxed", format("its box stands for it: {}", reason));
            continue;
        }
        ++run.report.pieces_failed;
        record_note(piece_recorder, "notes/not meshed", reason);
        if (!outcome && !first_error) first_error = outcome.error();
    }
    if (run.mesh.faces.empty() && first_error) return std::move(*first_error);
    return {};
}

// ---------------------------------------------------------------- threads

struct PieceSlot {
    std::mutex mutex;
    std::optional<PieceOutcome> outcome;
};

// Owned by the calling thread; workers use it by reference.
struct ThreadedSection {
    std::span<const QueuedPiece> queue;
    const PieceRunInputs& inputs;
    std::atomic<u64> next{0};
    std::atomic<bool> stop{false};
    std::vector<PieceSlot> slots;
    std::mutex fault_mutex;
    std::exception_ptr fault;  // the first fault thrown in a worker

    ThreadedSection(std::span<const QueuedPiece> q, const PieceRunInputs& in)
        : queue(q), inputs(in), slots(q.size()) {}
};

void piece_worker(ThreadedSection& section, TextSender sender, const StopCheckHook* hook) {
    // The recorder owns the sending end, so the channel closes for the
    // forwarding loop when the last worker leaves this function.
    ChannelRecorder channel(std::move(sender), section.stop, hook);
    try {
        for (;;) {
            const u64 position = section.next.fetch_add(1, std::memory_order_relaxed);
            if (position >= section.queue.size()) return;
            PieceOutcome outcome = mesh_one_piece(section.queue[position], section.inputs, channel);
            PieceSlot& slot = section.slots[position];
            std::lock_guard lock(slot.mutex);
            slot.outcome.emplace(std::move(outcome));
        }
    } catch (...) {
        // The other workers go on; the calling thread throws it again once
        // all have ended.
        std::lock_guard lock(section.fault_mutex);
        if (!section.fault) section.fault = std::current_exception();
    }
}

// Joins every started worker when the calling thread leaves the section in
// any way; the stop flag makes workers still running end at their next stage.
struct WorkerJoiner {
    std::vector<std::thread>& threads;
    std::atomic<bool>& stop;

    ~WorkerJoiner() {
        for (std::thread& thread : threads) {
            if (!thread.joinable()) continue;
            stop.store(true, std::memory_order_relaxed);
            thread.join();
        }
    }
};

std::thread start_plain_thread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

PieceFunction layout_piece_function() {
    return [stages = layout_piece_stages()](const QuadLayoutConstants& method, const TriMesh& piece,
                                            const Guides& guides, const Settings& settings,
                                            std::uint64_t budget, Recorder& recorder) {
        return run_piece(stages, method, piece, guides, settings, budget, recorder);
    };
}

std::vector<QueuedPiece> pieces_to_mesh(const PiecePlan& plan) {
    std::vector<QueuedPiece> queue;
    for (std::size_t i = 0; i < plan.entries.size(); ++i)
        if (plan.entries[i].to_mesh) queue.push_back({i, plan.entries[i].count});
    return queue;
}

Settings piece_settings(const Settings& settings, bool keep_target, std::uint64_t count) {
    Settings copy = settings;
    if (!keep_target) copy.size_target = SizeTarget::Quads{count};
    return copy;
}

PieceOutcome renumber_locked_curves(PieceOutcome outcome, const PieceCurves& curves) {
    if (outcome || outcome.error().kind() != ErrorKind::LockedCurves) return outcome;
    const Error& error = outcome.error();
    std::vector<u64> renumbered;
    renumbered.reserve(error.curves().size());
    for (const u64 j : error.curves()) renumbered.push_back(at(curves.curve_origin, j));
    std::sort(renumbered.begin(), renumbered.end());
    renumbered.erase(std::unique(renumbered.begin(), renumbered.end()), renumbered.end());
    return Error::locked_curves(std::move(renumbered), error.reason());
}

Status check_joined_vertex_count(std::uint64_t joined, std::uint64_t added) {
    if (joined > kMostJoinedVertices || added > kMostJoinedVertices - joined) {
        // Past u64 the sum is only shown as large as it gets.
        const u64 total = added > std::numeric_limits<u64>::max() - joined
                              ? std::numeric_limits<u64>::max()
                              : joined + added;
        return Error::invalid_parameters(
            format("the pieces' results together have {} vertices, more than {}", total,
                   kMostJoinedVertices));
    }
    return {};
}

PolyMesh piece_box(const TriMesh& piece) {
    static constexpr std::array<std::array<u32, 4>, 6> kFaces{{
        {0, 4, 6, 2},
        {1, 3, 7, 5},
        {0, 1, 5, 4},
        {2, 6, 7, 3},
        {0, 2, 3, 1},
        {4, 5, 7, 6},
    }};
    const Box box = bounding_box(piece);
    const double diagonal = (box.max - box.min).norm();

    std::vector<std::array<u32, 4>> faces(kFaces.begin(), kFaces.end());
    for (int a = 0; a < 3; ++a) {
        if (!(box.max[a] - box.min[a] <= kFlatExtent * diagonal)) continue;
        Vec3 area = Vec3::Zero();
        const auto n = static_cast<u32>(piece.triangles.size());
        for (u32 t = 0; t < n; ++t) area += triangle_area_vector(piece, t);
        // A NaN component counts as not negative.
        const std::size_t chosen = 2 * a + (area[a] < 0.0 ? 0 : 1);
        std::array<u32, 4> face = kFaces[chosen];
        for (u32& corner : face) corner &= ~(1u << a);
        faces = {face};
        break;
    }

    PolyMesh mesh;
    std::array<u32, 8> number;
    number.fill(kNone);
    for (const auto& face : faces) {
        std::vector<u32> corners;
        for (const u32 k : face) {
            if (number[k] == kNone) {
                number[k] = static_cast<u32>(mesh.positions.size());
                mesh.positions.push_back(Vec3((k & 1) ? box.max.x() : box.min.x(),
                                              (k & 2) ? box.max.y() : box.min.y(),
                                              (k & 4) ? box.max.z() : box.min.z()));
            }
            corners.push_back(number[k]);
        }
        mesh.faces.push_back(std::move(corners));
    }
    return mesh;
}

PieceOutcome mesh_one_piece(const QueuedPiece& entry, const PieceRunInputs& inputs,
                            Recorder& inner) {
    const MeshPiece& piece = at(inputs.pieces, entry.piece);
    const PieceCurves& curves = at(inputs.curves, entry.piece);

    std::vector<double> weights;
    Guides guides = inputs.guides;
    guides.curves = curves.curves;
    if (inputs.guides.weights) {
        const std::span<const double> all = *inputs.guides.weights;
        weights.reserve(piece.vertex_origin.size());
        for (const u32 origin : piece.vertex_origin) weights.push_back(at(all, origin));
        guides.weights = std::span<const double>(weights);
    }

    const Settings settings = piece_settings(inputs.settings, inputs.plan.keep_target, entry.count);
    const u64 least = inputs.method.least;
    u64 budget = std::max(kLeastPieceBudget,
                          saturating_u64(static_cast<double>(least) * summed_area(piece.mesh) /
                                         inputs.plan.total_area));
    PrefixRecorder recorder = PrefixRecorder::for_piece(entry.piece, inputs.pieces.size(), inner);
    const auto run_once = [&] {
        return renumber_locked_curves(
            inputs.run(inputs.method, piece.mesh, guides, settings, budget, recorder), curves);
    };

    PieceOutcome best = run_once();
    if (!best || inputs.plan.keep_target) return best;
    const double most_faces =
        kOvershoot * static_cast<double>(std::max(entry.count, kLeastOvershootCount));
    u64 n = face_count(*best);
    while (static_cast<double>(n) > most_faces && budget < least) {
        budget = budget > least / kRerunGrowth ? least : budget * kRerunGrowth;
        record_note(recorder, "notes/work mesh",
                    format("{} quads for {}: done again on a work mesh of {} triangles", n,
                           entry.count, budget));
        PieceOutcome next = run_once();
        if (!next) {
            // A stop is final; any other failure of a rerun keeps the best so far.
            if (next.error().kind() == ErrorKind::Stopped) return next;
            break;
        }
        n = face_count(*next);
        if (distance(n, entry.count) < distance(face_count(*best), entry.count))
            best = std::move(next);
    }
    return best;
}

Result<std::vector<PieceOutcome>> run_piece_threads(std::uint64_t workers,
                                                    std::span<const QueuedPiece> queue,
                                                    const PieceRunInputs& inputs,
                                                    Recorder& recorder) {
    return run_piece_threads(workers, queue, inputs, recorder, start_plain_thread);
}

Result<std::vector<PieceOutcome>> run_piece_threads(std::uint64_t workers,
                                                    std::span<const QueuedPiece> queue,
                                                    const PieceRunInputs& inputs,
                                                    Recorder& recorder,
                                                    const ThreadStart& start) {
    QUORVEL_CHECK(workers >= 2, "a threaded section has at least two workers");
    ThreadedSection section(queue, inputs);
    auto [sender, receiver] = make_text_channel();
    std::optional<Error> held;

    std::vector<std::thread> threads;
    threads.reserve(workers);
    const WorkerJoiner joiner{threads, section.stop};
    const StopCheckHook* hook = recorder.stop_token().hook();
    for (u64 w = 0; w < workers; ++w) {
        try {
            threads.push_back(start([&section, hook, worker_end = sender]() mutable {
                piece_worker(section, std::move(worker_end), hook);
            }));
        } catch (const std::system_error& e) {
            // The workers already running see Stopped at their next stage;
            // the forwarding loop below drains them.
            section.stop.store(true, std::memory_order_relaxed);
            held = Error::invalid_parameters(
                format("piece worker {} of {} could not be started ({}): set QUORVEL_THREADS "
                       "lower",
                       w + 1, workers, e.code().message()));
            break;
        }
    }
    sender.close();

    while (std::optional<std::string> name = receiver.receive()) {
        if (held) continue;
        if (Status answer = recorder.stage(*name); !answer) {
            section.stop.store(true, std::memory_order_relaxed);
            held = std::move(answer).error();
        }
    }
    for (std::thread& thread : threads) thread.join();

    if (section.fault) std::rethrow_exception(section.fault);
    if (held) return std::move(*held);
    std::vector<PieceOutcome> outcomes;
    outcomes.reserve(queue.size());
    for (PieceSlot& slot : section.slots) {
        if (slot.outcome)
            outcomes.push_back(std::move(*slot.outcome));
        else
            outcomes.push_back(Error::stopped());
    }
    return outcomes;
}

Result<RemeshOutput> remesh_pieces(const PieceFunction& run, const QuadLayoutConstants& method,
                                   const TriMesh& mesh, const Guides& guides,
                                   const Settings& settings, Recorder& recorder) {
    const std::vector<MeshPiece> pieces = split_into_pieces(mesh);
    if (pieces.size() < 2) {
        auto result = run(method, mesh, guides, settings, method.least, recorder);
        if (!result) return result;
        result->report.pieces = 1;
        result->report.pieces_through_fallback = result->through_fallback ? 1 : 0;
        return result;
    }

    auto plan = share_target_over_pieces(mesh, pieces, guides, settings);
    if (!plan) return plan.error();
    for (const ThinEntry& thin : plan->thin) {
        PrefixRecorder piece_recorder = PrefixRecorder::for_piece(thin.piece, pieces.size(), recorder);
        record_note(piece_recorder, "notes/thin",
                    format("thin all along: {} quads for its thickness, not {}", thin.count,
                           thin.share));
    }
    const std::vector<PieceCurves> curves = assign_curves_to_pieces(pieces, guides.curves);

    RemeshOutput output;
    output.report.pieces = pieces.size();
    output.report.thin_pieces = plan->thin.size();
    for (const ThinEntry& thin : plan->thin)
        output.report.quads_for_thin_pieces += thin.count - thin.share;
    output.report.target_edge_length = plan->target_edge_length;

    const std::vector<QueuedPiece> queue = pieces_to_mesh(*plan);
    output.report.pieces_skipped = pieces.size() - queue.size();

    const PieceRunInputs inputs{run, method, pieces, curves, *plan, guides, settings};
    const u64 workers = std::min<u64>(thread_count(), queue.size());
    std::vector<PieceOutcome> outcomes;
    if (workers < 2 || recorder.enabled()) {
        outcomes.reserve(queue.size());
        for (const QueuedPiece& entry : queue) {
            PieceOutcome outcome = mesh_one_piece(entry, inputs, recorder);
            if (!outcome && outcome.error().kind() == ErrorKind::Stopped) return outcome.error();
            outcomes.push_back(std::move(outcome));
        }
    } else {
        auto threaded = run_piece_threads(workers, queue, inputs, recorder);
        if (!threaded) return threaded.error();
        outcomes = std::move(*threaded);
        // As on the calling thread: a piece that stopped ends the run.
        for (const PieceOutcome& outcome : outcomes)
            if (!outcome && outcome.error().kind() == ErrorKind::Stopped) return outcome.error();
    }

    if (auto joined = join_outcomes(queue, outcomes, inputs, recorder, output); !joined)
        return joined.error();
    if (output.mesh.faces.empty()) {
        count_note(output.notes, kNoPieceWithFace);
        record_note(recorder, "notes/no face", kNoPieceWithFace);
    }
    output.through_fallback = output.report.pieces_through_fallback == output.report.pieces;
    update_stats(output);
    return output;
}

}  // namespace quorvel
