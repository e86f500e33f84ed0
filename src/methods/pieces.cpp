#include "methods/pieces.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "base/format.hpp"
#include "base/numeric.hpp"
#include "methods/end_checks.hpp"
#include "methods/instant_meshes.hpp"
#include "methods/piece_run.hpp"
#include "methods/triangles.hpp"
#include "run/env.hpp"
#include "run/piece_plan.hpp"
#include "run/size_target.hpp"
#include "spatial/bvh.hpp"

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

double box_diagonal(const TriMesh& mesh) {
    const Box box = bounding_box(mesh);
    return (box.max - box.min).norm();
}

// A piece smaller than one target edge that fails is left to the join,
// which boxes it; the zero diagonal of a point-like piece is no size.
bool is_boxed_size(const TriMesh& piece, double target_edge_length) {
    const double diagonal = box_diagonal(piece);
    return diagonal > 0.0 && diagonal < target_edge_length;
}

// The output of a piece on the quick road.
RemeshOutput quick_output(const TriMesh& piece) {
    RemeshOutput output;
    output.mesh = split_into_quads(piece);
    count_note(output.notes, kSplitAsItIs);
    update_stats(output);
    return output;
}

// Geometric trouble and an empty result go to the last resort; a stop, a
// locked curve let go and a fault of the input or settings end the piece
// as they are, since no other road would mend them.
bool wants_last_resort(const PieceOutcome& outcome) {
    if (outcome) return face_count(*outcome) == 0 || outcome->is_folded_stand_in;
    return outcome.error().kind() == ErrorKind::Numerical;
}

std::string failure_reason(const PieceOutcome& outcome) {
    if (!outcome) return display_error(outcome.error());
    return std::string(outcome->is_folded_stand_in ? kResultFolded : kNoFaceReason);
}

// The quads the settings ask of the piece; 0 when the target gives none.
double asked_quads(const TriMesh& piece, const Settings& settings) {
    const auto target = target_size(settings.size_target, summed_area(piece));
    return target ? target->quads : 0.0;
}

// The ladder's result refused for its folds, kept as the last resort's answer.
RemeshOutput kept_folded(RemeshOutput output) {
    output.is_folded_stand_in = false;
    count_note(output.notes, kKeptAsFolded);
    output.report.pieces_through_last_resort = 1;
    return output;
}

// The last resort after `outcome` failed: the kept output, a stop, or the
// piece's own failure when even the last resort keeps nothing. A ladder
// result refused only for its folds gives way only to quads near the count:
// a few folded quads serve a user better than many times the faces, or
// triangles.
PieceOutcome after_last_resort(PieceOutcome outcome, const TriMesh& piece,
                               const Settings& settings, const LastResortFunction& last_resort,
                               Recorder& recorder) {
    auto kept = last_resort(piece, settings, recorder);
    if (!kept && kept.error().kind() == ErrorKind::Stopped) return kept;
    const bool has_stand_in = outcome && outcome->is_folded_stand_in;
    const bool kept_quads_near_count =
        kept && kept->stats.triangles == 0 &&
        is_near_asked_size(kept->mesh, asked_quads(piece, settings));
    if (has_stand_in && !kept_quads_near_count) {
        record_note(recorder, "notes/last resort",
                    format("kept as the layout left it after: {}", failure_reason(outcome)));
        return kept_folded(std::move(*outcome));
    }
    if (kept) {
        record_note(recorder, "notes/last resort",
                    format("kept by a last resort after: {}", failure_reason(outcome)));
        return kept;
    }
    return outcome;
}

// The output of a road of the last resort.
Result<RemeshOutput> kept_by(RemeshOutput output, std::string_view road) {
    count_note(output.notes, road);
    output.report.pieces_through_last_resort = 1;
    update_stats(output);
    return output;
}

// Whether every vertex of the piece lies strictly within `reach` of the
// result: a road that rounds off a sliver's corners has not kept it.
bool stays_near(const TriMesh& piece, const PolyMesh& result, double reach) {
    const Bvh tree = build_bvh_for_mesh(triangulate_faces(result));
    return std::all_of(piece.positions.begin(), piece.positions.end(), [&](const Vec3& p) {
        return nearest_point_within(tree, p, reach).found;
    });
}

// The piece's triangles that have an area, as faces.
PolyMesh own_triangles(const TriMesh& piece) {
    PolyMesh mesh;
    mesh.positions = piece.positions;
    const auto n = static_cast<u32>(piece.triangles.size());
    for (u32 t = 0; t < n; ++t) {
        if (!(triangle_area_vector(piece, t).norm() > 0.0)) continue;
        const Tri& tri = piece.triangles[t];
        mesh.faces.push_back({tri[0], tri[1], tri[2]});
    }
    return mesh;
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
    // No exact reserve here: joined piece by piece, it would copy the whole
    // mesh at every piece. The join reserves the total once.
    into.positions.insert(into.positions.end(), from.positions.begin(), from.positions.end());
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
    run.report.pieces_through_last_resort += piece.report.pieces_through_last_resort;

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
// `quick` flags the queue positions on the quick road, whose quads are made
// here rather than held as outcomes (a soup of many tiny pieces would hold
// a whole output per triangle); `outcomes` holds the others in queue order.
Status join_outcomes(std::span<const QueuedPiece> queue, std::span<const std::uint8_t> quick,
                     std::vector<PieceOutcome>& outcomes, const PieceRunInputs& inputs,
                     Recorder& recorder, RemeshOutput& run) {
    QUORVEL_CHECK(quick.size() == queue.size(), "one road per queued piece");
    const u64 n_pieces = inputs.pieces.size();
    std::optional<Error> first_error;
    std::size_t n_positions = 0, n_faces = 0;
    for (std::size_t k = 0; k < queue.size(); ++k) {
        if (quick[k] == 0) continue;
        const TriMesh& piece = at(inputs.pieces, queue[k].piece).mesh;
        // At most a midpoint per triangle side beside the centre.
        n_positions += piece.positions.size() + 4 * piece.triangles.size();
        n_faces += 3 * piece.triangles.size();
    }
    for (const PieceOutcome& outcome : outcomes) {
        if (!outcome) continue;
        n_positions += outcome->mesh.positions.size();
        n_faces += outcome->mesh.faces.size();
    }
    if (n_positions <= kMostJoinedVertices) {
        run.mesh.positions.reserve(n_positions);
        run.mesh.faces.reserve(n_faces);
    }
    std::size_t next_outcome = 0;
    std::uint64_t n_quick = 0;
    for (std::size_t k = 0; k < queue.size(); ++k) {
        const u64 i = queue[k].piece;
        const MeshPiece& piece = at(inputs.pieces, i);
        if (quick[k] != 0) {
            const PolyMesh quads = split_into_quads(piece.mesh);
            if (auto fits =
                    check_joined_vertex_count(run.mesh.positions.size(), quads.positions.size());
                !fits)
                return fits.error();
            append_mesh(run.mesh, quads);
            ++n_quick;
            continue;
        }
        PrefixRecorder piece_recorder = PrefixRecorder::for_piece(i, n_pieces, recorder);
        QUORVEL_CHECK(next_outcome < outcomes.size(), "an outcome for every piece run");
        PieceOutcome& outcome = outcomes[next_outcome++];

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

        if (is_boxed_size(piece.mesh, inputs.plan.target_edge_length)) {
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
    if (n_quick > 0) count_note(run.notes, kSplitAsItIs, n_quick);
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

LastResortFunction piece_last_resort(LastResortRoads roads) {
    return [roads = std::move(roads)](const TriMesh& piece, const Settings& settings,
                                      Recorder& recorder) -> Result<RemeshOutput> {
        if (auto stage = recorder.stage(kLastResortStage); !stage) return stage.error();
        const auto target = target_size(settings.size_target, summed_area(piece));
        const double reach = target ? kLastResortReach * target->edge_length : 0.0;
        const Bvh piece_tree = build_bvh_for_mesh(piece);
        // The same refusals as a layout attempt's result meets: a road that
        // tore the piece, changed its parts or handles, or left a face folded
        // over it has not kept it.
        const auto keeps_piece = [&](const Result<RemeshOutput>& tried) {
            return tried && !tried->mesh.faces.empty() &&
                   !refused_result(piece, piece_tree, tried->mesh) &&
                   stays_near(piece, tried->mesh, reach);
        };

        const double quads = target ? target->quads : 0.0;
        const auto near_count = [&](const Result<RemeshOutput>& tried) {
            return is_near_asked_size(tried->mesh, quads);
        };
        // How far a kept result's size is from the count, as a factor.
        const auto miss = [&](const Result<RemeshOutput>& tried) {
            const double size = size_in_quads(tried->mesh);
            return size > quads ? size / quads : quads / size;
        };

        auto instant = roads.instant_meshes(piece, settings, recorder);
        if (!instant && instant.error().kind() == ErrorKind::Stopped) return instant;
        const bool instant_kept = keeps_piece(instant);
        if (instant_kept && near_count(instant))
            return kept_by(std::move(*instant), kKeptByInstantMeshes);

        auto triangles = roads.triangles(piece, settings, recorder);
        if (!triangles && triangles.error().kind() == ErrorKind::Stopped) return triangles;
        const bool triangles_kept = keeps_piece(triangles);
        // Far from the count either way, the nearer of both; NaN misses
        // (no count to ask of) keep the order of the roads.
        if (triangles_kept &&
            (!instant_kept || near_count(triangles) || miss(triangles) < miss(instant)))
            return kept_by(std::move(*triangles), kKeptByTriangles);
        if (instant_kept) return kept_by(std::move(*instant), kKeptByInstantMeshes);

        RemeshOutput own;
        own.mesh = own_triangles(piece);
        if (own.mesh.faces.empty()) return Error::invalid_mesh(std::string(kNoTriangleOfArea));
        return kept_by(std::move(own), kKeptAsTriangles);
    };
}

LastResortFunction piece_last_resort() {
    LastResortRoads roads;
    roads.instant_meshes = [](const TriMesh& piece, const Settings& settings, Recorder& recorder) {
        // Past this many faces its result is of no use here: its rounds end there.
        const u64 most_faces = saturating_u64(kNearAskedSize * asked_quads(piece, settings));
        // The chain runs for seconds: the caller is asked again after each
        // of its steps, and may stop it there.
        return remesh_instant_meshes(InstantMeshesConstants{}, piece, settings, most_faces,
                                     [&recorder] { return recorder.stage(kLastResortStage); });
    };
    roads.triangles = [](const TriMesh& piece, const Settings& settings, Recorder& recorder) {
        // The triangles method reads a quad count as triangles: twice as
        // many keep the edges about as long.
        Settings triangle_settings = settings;
        if (const auto* quads = settings.size_target.quads())
            triangle_settings.size_target =
                SizeTarget::Quads{quads->count > std::numeric_limits<u64>::max() / 2
                                      ? quads->count
                                      : 2 * quads->count};
        return run_triangles(TrianglesConstants{}, piece, Guides{}, triangle_settings, recorder);
    };
    return piece_last_resort(std::move(roads));
}

double size_in_quads(const PolyMesh& mesh) {
    double size = 0.0;
    for (const auto& face : mesh.faces) size += face.size() == 3 ? 0.5 : 1.0;
    return size;
}

bool is_near_asked_size(const PolyMesh& mesh, double quads) {
    const double size = size_in_quads(mesh);
    return size <= kNearAskedSize * quads && quads <= kNearAskedSize * size;
}

bool takes_quick_road(const TriMesh& piece, double target_edge_length) {
    if (piece.triangles.empty() || piece.triangles.size() > kQuickTriangles) return false;
    // Written so that a NaN length takes the ordinary road.
    return box_diagonal(piece) < kQuickEdges * target_edge_length;
}

PolyMesh split_into_quads(const TriMesh& mesh) {
    PolyMesh out;
    out.positions = mesh.positions;
    std::map<std::pair<u32, u32>, u32> midpoints;
    const auto midpoint = [&](u32 a, u32 b) {
        const auto [it, added] = midpoints.try_emplace(std::minmax(a, b),
                                                       static_cast<u32>(out.positions.size()));
        if (added) out.positions.push_back(0.5 * (at(mesh.positions, a) + at(mesh.positions, b)));
        return it->second;
    };
    out.faces.reserve(3 * mesh.triangles.size());
    for (const Tri& t : mesh.triangles) {
        const u32 ab = midpoint(t[0], t[1]);
        const u32 bc = midpoint(t[1], t[2]);
        const u32 ca = midpoint(t[2], t[0]);
        const auto centre = static_cast<u32>(out.positions.size());
        out.positions.push_back((mesh.positions[t[0]] + mesh.positions[t[1]] +
                                 mesh.positions[t[2]]) / 3.0);
        out.faces.push_back({t[0], ab, centre, ca});
        out.faces.push_back({t[1], bc, centre, ab});
        out.faces.push_back({t[2], ca, centre, bc});
    }
    return out;
}

Settings single_piece_settings(const TriMesh& piece, const Settings& settings) {
    if (settings.size_target.quads() != nullptr) return settings;
    const auto target = target_size(settings.size_target, summed_area(piece));
    // A target in error is left for the run to report.
    if (!target) return settings;
    const u64 fewest = fewest_quads_for_piece(piece);
    if (!(target->quads < static_cast<double>(fewest))) return settings;
    return piece_settings(settings, false, fewest);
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

namespace {

// The piece run with its reruns on larger work meshes.
PieceOutcome run_and_rerun_piece(const QueuedPiece& entry, const PieceRunInputs& inputs,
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

}  // namespace

PieceOutcome mesh_one_piece(const QueuedPiece& entry, const PieceRunInputs& inputs,
                            Recorder& inner) {
    PieceOutcome outcome = run_and_rerun_piece(entry, inputs, inner);
    if (!wants_last_resort(outcome)) return outcome;
    const MeshPiece& piece = at(inputs.pieces, entry.piece);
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

namespace {

// A work mesh of one piece: the quick road, or the piece run with the last
// resort behind it. An empty result is never a success.
Result<RemeshOutput> remesh_single_piece(const PieceFunction& run,
                                         const LastResortFunction& last_resort,
                                         const QuadLayoutConstants& method, const TriMesh& mesh,
                                         const Guides& guides, const Settings& asked,
                                         Recorder& recorder) {
    const Settings settings = single_piece_settings(mesh, asked);
    Result<RemeshOutput> result = Error::stopped();
    const auto target = target_size(settings.size_target, summed_area(mesh));
    if (target && takes_quick_road(mesh, target->edge_length)) {
        if (auto stage = recorder.stage(kQuickStage); !stage) return stage.error();
        result = quick_output(mesh);
    } else {
        result = run(method, mesh, guides, settings, method.least, recorder);
        if (wants_last_resort(result))
            result = after_last_resort(std::move(result), mesh, settings, last_resort, recorder);
    }
    if (!result) return result;
    if (face_count(*result) == 0)
        return Error::numerical(format(kNoPieceWithFace, 1, 0, 1));
    result->report.pieces = 1;
    result->report.pieces_through_fallback = result->through_fallback ? 1 : 0;
    return result;
}

bool has_no_area(std::span<const MeshPiece> pieces) {
    return std::all_of(pieces.begin(), pieces.end(), [](const MeshPiece& piece) {
        return !(summed_area(piece.mesh) > 0.0);
    });
}

}  // namespace

Result<RemeshOutput> remesh_pieces(const PieceFunction& run, const LastResortFunction& last_resort,
                                   const QuadLayoutConstants& method, const TriMesh& mesh,
                                   const Guides& guides, const Settings& settings,
                                   Recorder& recorder) {
    const std::vector<MeshPiece> pieces = split_into_pieces(mesh);
    if (pieces.size() < 2)
        return remesh_single_piece(run, last_resort, method, mesh, guides, settings, recorder);
    // Pieces of no area are all left out by the plan: say what is wrong
    // with the input rather than meshing nothing.
    if (has_no_area(pieces)) return Error::invalid_mesh(std::string(kNoTriangleOfArea));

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

    // The quick road runs here on the calling thread, each piece announced
    // so that a host sees progress and may stop; the rest go to the piece
    // runs. Outcomes keep their queue positions either way.
    std::vector<std::uint8_t> quick(queue.size(), 0);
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
        quick[k] = 1;
    }

    const PieceRunInputs inputs{run, last_resort, method, pieces, curves, *plan, guides, settings};
    const u64 workers = std::min<u64>(thread_count(), slow.size());
    std::vector<PieceOutcome> outcomes;
    if (workers < 2 || recorder.enabled()) {
        outcomes.reserve(slow.size());
        for (const QueuedPiece& entry : slow) {
            PieceOutcome outcome = mesh_one_piece(entry, inputs, recorder);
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
    output.through_fallback = output.report.pieces_through_fallback == output.report.pieces;
    update_stats(output);
    return output;
}

}  // namespace quorvel
