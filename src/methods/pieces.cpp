/*
 * Meshes a work mesh piece by piece and hands back one output. A mesh of fewer than two pieces
 * goes straight to the single-piece path; otherwise the mesh is split, a plan gives the pieces
 * their counts, and the planned pieces are queued. Queue entries that take the quick road are just
 * marked, while the others are run, and perhaps rerun, on the calling thread or on worker threads.
 * The join then reads the queue, the marks and the outcomes together, so their order has to agree.
 * Failures travel as outcomes up to the join, except a stop, which ends the run.
 */
#include "methods/pieces.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/format.hpp"
#include "base/numeric.hpp"
#include "methods/piece_run.hpp"
#include "run/env.hpp"
#include "run/size_target.hpp"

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
// With a count of 1 the limit is 1.5 * 4 = 6 faces, so a rerun starts at 7 faces rather than at 2.
constexpr u64 kLeastOvershootCount = 4;
// Each rerun's work mesh has this many times the triangles of the last.
constexpr u64 kRerunGrowth = 4;

u64 faces_of(const RemeshOutput& output) { return output.mesh.faces.size(); }

// The smaller value is taken from the larger because the type is unsigned: 3 - 5 would wrap to a
// huge number instead of giving 2.
u64 distance(u64 a, u64 b) { return a > b ? a - b : b - a; }

// The output of a piece on the quick road.
RemeshOutput quick_output(const TriMesh& piece) {
    RemeshOutput output;
    output.mesh = split_into_quads(piece);
    count_note(output.notes, kSplitAsItIs);
    update_stats(output);
    return output;
}

}  // namespace

PieceFunction layout_piece_function() {
    // The stages are captured by value, so the returned function owns them and can be kept after
    // this call has returned.
    return [stages = layout_piece_stages()](const QuadLayoutConstants& method, const TriMesh& piece,
                                            const Guides& guides, const Settings& settings,
                                            std::uint64_t budget, Recorder& recorder) {
        return run_piece(stages, method, piece, guides, settings, budget, recorder);
    };
}

Settings single_piece_settings(const TriMesh& piece, const Settings& settings) {
    // A target that is already a quad count is left as asked, even when it is below the piece's
    // fewest.
    if (settings.size_target.quads() != nullptr) return settings;
    const auto target = target_size(settings.size_target, total_area(piece));
    // A target in error is left for the run to report.
    if (!target) return settings;
    const u64 fewest = fewest_quads_for_piece(piece);
    // Written as a negated less-than so that a target that is not a number also leaves the
    // settings unchanged. With a fewest of 6, a target of 2.5 quads becomes a count of 6, while a
    // target of 6 or more stays.
    if (!(target->quads < static_cast<double>(fewest))) return settings;
    return piece_settings(settings, false, fewest);
}

std::vector<QueuedPiece> pieces_to_mesh(const PiecePlan& plan) {
    std::vector<QueuedPiece> queue;
    // The entry's index is stored as the piece number and later indexes both the pieces and their
    // curves, so plan entries have to stand in piece order.
    for (std::size_t i = 0; i < plan.entries.size(); ++i)
        if (plan.entries[i].to_mesh) queue.push_back({i, plan.entries[i].count});
    return queue;
}

Settings piece_settings(const Settings& settings, bool keep_target, std::uint64_t count) {
    Settings copy = settings;
    // When the target is kept, the count is ignored and the piece runs under the target as asked.
    if (!keep_target) copy.size_target = SizeTarget::Quads{count};
    return copy;
}

PieceOutcome renumber_locked_curves(PieceOutcome outcome, const PieceCurves& curves) {
    if (outcome || outcome.error().kind() != ErrorKind::LockedCurves) return outcome;
    const Error& error = outcome.error();
    std::vector<u64> renumbered;
    renumbered.reserve(error.curves().size());
    // The error numbers curves within the piece, while the caller knows them by their place in the
    // whole guides. With origins 4, 4, 2 and an error naming 0, 1 and 2, this gives 4, 4, 2, and
    // the steps below turn that into 2, 4.
    for (const u64 j : error.curves()) renumbered.push_back(at(curves.curve_origin, j));
    // Sorting has to come first, since unique drops a repeat only when it stands next to its
    // equal.
    std::sort(renumbered.begin(), renumbered.end());
    renumbered.erase(std::unique(renumbered.begin(), renumbered.end()), renumbered.end());
    return Error::locked_curves(std::move(renumbered), error.reason());
}

namespace {

// The piece run with its reruns on larger work meshes.
PieceOutcome run_and_rerun_piece(const QueuedPiece& entry, const PieceRunInputs& inputs,
                                 Recorder& inner) {
    const MeshPiece& piece = at(inputs.pieces, entry.piece);
    const PieceCurves& curves = at(inputs.curves, entry.piece);

    // The piece's guides hold a span into this vector, so it has to live, and stay unchanged,
    // through all the runs below.
    std::vector<double> weights;
    Guides guides = inputs.guides;
    guides.curves = curves.curves;
    if (inputs.guides.weights) {
        const std::span<const double> all = *inputs.guides.weights;
        weights.reserve(piece.vertex_origin.size());
        // Weights are given per vertex of the whole mesh; vertex_origin picks them out in the
        // piece's own vertex order.
        for (const u32 origin : piece.vertex_origin) weights.push_back(at(all, origin));
        guides.weights = std::span<const double>(weights);
    }

    const Settings settings = piece_settings(inputs.settings, inputs.plan.keep_target, entry.count);
    const u64 least = inputs.method.least;
    // The first budget is the piece's share of the least budget by area. If that were 20000, a
    // piece with a tenth of the area would get 2000, and one with a twentieth would get 1500
    // rather than 1000.
    u64 budget = std::max(kLeastPieceBudget,
                          saturating_u64(static_cast<double>(least) * total_area(piece.mesh) /
                                         inputs.plan.total_area));
    PrefixRecorder recorder = PrefixRecorder::for_piece(entry.piece, inputs.pieces.size(), inner);
    // The budget is captured by reference, so each call uses the value the loop below has last
    // set.
    const auto run_once = [&] {
        return renumber_locked_curves(
            inputs.run(inputs.method, piece.mesh, guides, settings, budget, recorder), curves);
    };

    PieceOutcome best = run_once();
    // A first run that fails is not tried again here. Under a kept target the run was not asked
    // for the entry's count, so there is nothing to measure an overshoot against.
    if (!best || inputs.plan.keep_target) return best;
    const double most_faces =
        kOvershoot * static_cast<double>(std::max(entry.count, kLeastOvershootCount));
    u64 n = faces_of(*best);
    // For a count of 10 the limit is 15 faces, so 16 start a rerun. The budget test ends the loop
    // once a run has had the full least budget.
    while (static_cast<double>(n) > most_faces && budget < least) {
        // Comparing with the quotient keeps the product from overflowing or passing the least
        // budget. With a least of 20000, a budget of 1500 grows to 6000 and then, as 6000 is above
        // 5000, to 20000.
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
        // The loop goes on by the latest run's faces, not the best's, so a larger work mesh may
        // still be tried after a rerun that came out worse. On a tie the earlier result stays.
        n = faces_of(*next);
        if (distance(n, entry.count) < distance(faces_of(*best), entry.count))
            best = std::move(next);
    }
    return best;
}

}  // namespace

PieceOutcome mesh_one_piece(const QueuedPiece& entry, const PieceRunInputs& inputs,
                            Recorder& inner) {
    PieceOutcome outcome = run_and_rerun_piece(entry, inputs, inner);
    if (!wants_last_resort(outcome)) return outcome;
    const MeshPiece& piece = at(inputs.pieces, entry.piece);
    // The outcome is returned as it is, failure included, because the join deals with a piece of
    // this size.
    if (is_boxed_size(piece.mesh, inputs.plan.target_edge_length)) return outcome;
    const Settings settings = piece_settings(inputs.settings, inputs.plan.keep_target, entry.count);
    PrefixRecorder recorder = PrefixRecorder::for_piece(entry.piece, inputs.pieces.size(), inner);
    return after_last_resort(std::move(outcome), piece.mesh, settings, inputs.last_resort,
                             recorder);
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
                                                    Recorder& recorder, const ThreadStart& start) {
    // The inputs are captured by reference and shared by the jobs, so they have to outlive the
    // threads and must not be changed while these run.
    const QueueJob job = [&inputs](const QueuedPiece& entry, Recorder& channel) {
        return mesh_one_piece(entry, inputs, channel);
    };
    return run_queue_on_threads(workers, queue, job, recorder, start);
}

namespace {

// A work mesh of one piece: the quick road, or the piece run with the last
// resort behind it. An empty result is never a success.
Result<RemeshOutput> remesh_single_piece(const PieceFunction& run,
                                         const LastResortFunction& last_resort,
                                         const QuadLayoutConstants& method, const TriMesh& mesh,
                                         const Guides& guides, const Settings& asked,
                                         Recorder& recorder) {
    const Settings settings = single_piece_settings(mesh, asked);
    // A placeholder: both branches below either assign the result or return before it is read.
    Result<RemeshOutput> result = Error::stopped();
    const auto target = target_size(settings.size_target, total_area(mesh));
    // The edge length comes from the adjusted settings, so the choice of road matches what the run
    // would be asked for. A target in error fails this test and goes on to the run.
    if (target && takes_quick_road(mesh, target->edge_length)) {
        if (auto stage = recorder.stage(kQuickStage); !stage) return stage.error();
        result = quick_output(mesh);
    } else {
        // A lone piece gets the whole least budget at once, so there is no larger work mesh to
        // rerun it on.
        result = run(method, mesh, guides, settings, method.least, recorder);
        if (wants_last_resort(result))
            result = after_last_resort(std::move(result), mesh, settings, last_resort, recorder);
    }
    if (!result) return result;
    if (faces_of(*result) == 0) return Error::numerical(format(kNoPieceWithFace, 1, 0, 1));
    count_topology_change(mesh, *result);
    result->report.pieces = 1;
    result->report.pieces_through_fallback = result->through_fallback ? 1 : 0;
    return result;
}

bool has_no_area(std::span<const MeshPiece> pieces) {
    // The negated comparison also counts an area that is not a number as no area.
    return std::all_of(pieces.begin(), pieces.end(),
                       [](const MeshPiece& piece) { return !(total_area(piece.mesh) > 0.0); });
}

}  // namespace

Result<RemeshOutput> remesh_pieces(const PieceFunction& run, const LastResortFunction& last_resort,
                                   const QuadLayoutConstants& method, const TriMesh& mesh,
                                   const Guides& guides, const Settings& settings,
                                   Recorder& recorder) {
    // Most inputs are one piece: no copy of it is made to find that out.
    if (has_fewer_than_two_pieces(mesh))
        return remesh_single_piece(run, last_resort, method, mesh, guides, settings, recorder);
    const std::vector<MeshPiece> pieces = split_into_pieces(mesh);
    // Pieces of no area are all left out by the plan: say what is wrong
    // with the input rather than meshing nothing.
    if (has_no_area(pieces)) return Error::invalid_mesh(std::string(kNoTriangleOfArea));

    auto plan = share_target_over_pieces(mesh, pieces, guides, settings);
    if (!plan) return plan.error();
    for (const ThinEntry& thin : plan->thin) {
        PrefixRecorder piece_recorder =
            PrefixRecorder::for_piece(thin.piece, pieces.size(), recorder);
        record_note(
            piece_recorder, "notes/thin",
            format("thin all along: {} quads for its thickness, not {}", thin.count, thin.share));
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

    // The quick road runs here on the calling thread, each piece announced
    // so that a host sees progress and may stop; the rest go to the piece
    // runs. Outcomes keep their queue positions either way.
    std::vector<std::uint8_t> quick(queue.size(), 0);
    // Entries are added in queue order, so the outcomes match the zero marks one by one: with
    // marks 1, 0, 1, 0 the two outcomes belong to queue positions 1 and 3.
    std::vector<QueuedPiece> slow;
    for (std::size_t k = 0; k < queue.size(); ++k) {
        const MeshPiece& piece = at(pieces, queue[k].piece);
        if (!takes_quick_road(piece.mesh, plan->target_edge_length)) {
            slow.push_back(queue[k]);
            continue;
        }
        PrefixRecorder piece_recorder =
            PrefixRecorder::for_piece(queue[k].piece, pieces.size(), recorder);
        if (auto stage = piece_recorder.stage(kQuickStage); !stage) return stage.error();
        // The piece is only marked here; no mesh is made for it before the join, which is given
        // the marks.
        quick[k] = 1;
    }

    const PieceRunInputs inputs{run, last_resort, method, pieces, curves, *plan, guides, settings};
    // There are never more workers than slow pieces. With none, the loop on the calling thread
    // does nothing and the outcomes stay empty.
    const u64 workers = std::min<u64>(thread_count(), slow.size());
    std::vector<PieceOutcome> outcomes;
    // With an enabled recorder the pieces run one after another on this thread, so their records
    // arrive in queue order.
    if (workers < 2 || recorder.enabled()) {
        outcomes.reserve(slow.size());
        for (const QueuedPiece& entry : slow) {
            PieceOutcome outcome = mesh_one_piece(entry, inputs, recorder);
            // A stop returns before the next piece is started; any other failure is kept as that
            // piece's outcome for the join.
            if (!outcome && outcome.error().kind() == ErrorKind::Stopped) return outcome.error();
            outcomes.push_back(std::move(outcome));
        }
    } else {
        auto threaded = run_piece_threads(workers, slow, inputs, recorder);
        if (!threaded) return threaded.error();
        outcomes = std::move(*threaded);
        // As on the calling thread: a piece that stopped ends the run.
        for (const PieceOutcome& outcome : outcomes)
            if (!outcome && outcome.error().kind() == ErrorKind::Stopped) return outcome.error();
    }

    if (auto joined = join_outcomes(queue, quick, outcomes, inputs, recorder, output); !joined)
        return joined.error();
    if (output.mesh.faces.empty())
        return Error::numerical(format(kNoPieceWithFace, output.report.pieces,
                                       output.report.pieces_skipped, output.report.pieces_failed));
    // This is measured against all pieces, those skipped by the plan included: 2 counted out of 3
    // leaves it false.
    output.through_fallback = output.report.pieces_through_fallback == output.report.pieces;
    update_stats(output);
    return output;
}

}  // namespace quorvel
