/*
 * Joins the results of separately meshed pieces into one output by appending vertices and shifting
 * indices. join_outcomes first sums an upper bound to reserve storage once, then walks the queue:
 * a quick piece is split on the spot, a finished outcome is renumbered and moved in, and a failed
 * one becomes a box or is counted as failed. The shift is the run's vertex count before a piece is
 * appended, so a piece's lists have to be renumbered before its mesh goes in. The u32 limit is
 * tested ahead of each append, which the casts to u32 rely on.
 */
#include "methods/pieces_join.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "base/format.hpp"
#include "base/vec3.hpp"
#include "methods/pieces_roads.hpp"

namespace quorvel {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// An extent this fraction of the box diagonal makes the box flat.
constexpr double kFlatExtent = 1e-9;

// Starts inverted, so the first point sets both corners; without points it stays inverted and
// infinite.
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

// The larger of both; a NaN of the piece leaves the run's value.
double larger_edge(double run, double piece) {
    if (std::isnan(piece)) return run;
    return std::max(run, piece);
}

// The piece's when the run has none yet, else the smaller of both; a NaN of
// the piece leaves the run's value.
double smaller_edge(double run, double piece) {
    // Negated so that a NaN taken over from an earlier piece also counts as none yet, and the next
    // piece replaces it.
    if (!(run > 0.0)) return piece;
    if (std::isnan(piece)) return run;
    return std::min(run, piece);
}

// Sums the plain counters; the counts of pieces per road are added by join_piece_output. The edge
// and size figures are merged just for pieces that wanted quads.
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
        // A mean weighted by quads wanted, so it needs the run's old total, which is overwritten
        // just after. A run at 0.1 over 100 quads joined by a piece at 0.4 over 50 gives (10 + 20)
        // / 150 = 0.2.
        run.below_smallest =
            (run.below_smallest * run.quads_wanted + piece.below_smallest * piece.quads_wanted) /
            wanted;
        run.quads_wanted = wanted;
        run.largest_edge = larger_edge(run.largest_edge, piece.largest_edge);
        run.smallest_edge = smaller_edge(run.smallest_edge, piece.smallest_edge);
    }
}

// Appends positions and faces with every index shifted by the run's vertex
// count; the caller has checked that the sum stays in u32.
void append_mesh(PolyMesh& into, const PolyMesh& from) {
    // Read before the insert below changes the size. With 10 vertices already joined, a face 0, 1,
    // 2 becomes 10, 11, 12.
    const auto base = static_cast<u32>(into.positions.size());
    const std::size_t n_from = from.positions.size();
    // No exact reserve here: joined piece by piece, it would copy the whole
    // mesh at every piece. The join reserves the total once.
    into.positions.insert(into.positions.end(), from.positions.begin(), from.positions.end());
    for (const auto& face : from.faces) {
        std::vector<u32> shifted;
        shifted.reserve(face.size());
        for (const u32 v : face) {
            // Tested before the shift: an index past the piece's own vertices would otherwise
            // point at a vertex of the next piece joined.
            QUORVEL_CHECK(v < n_from, "a piece's face corner is one of its vertices");
            shifted.push_back(v + base);
        }
        into.faces.push_back(std::move(shifted));
    }
}

// Takes the piece by value because its lists are renumbered in place and then moved into the run.
void join_piece_output(RemeshOutput& run, RemeshOutput piece, const PieceCurves& curves) {
    // Has to equal the base append_mesh computes for the faces, so it is read before that call
    // grows the run.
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
        // Curves are not shifted like vertices: the piece's curve number is looked up in its own
        // curve_origin table and replaced by the entry there.
        edge.curve = at(curves.curve_origin, edge.curve);
    }
    for (Crease& crease : piece.creases) {
        crease.a += base;
        crease.b += base;
    }

    append_mesh(run.mesh, piece.mesh);
    add_counters(run.report, piece.report);
    // A flag on the output rather than a counter in its report, so it adds one per piece.
    if (piece.through_fallback) ++run.report.pieces_through_fallback;
    run.report.pieces_through_last_resort += piece.report.pieces_through_last_resort;
    run.report.pieces_as_own_triangles += piece.report.pieces_as_own_triangles;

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

}  // namespace

// Both bounds are strict, and a NaN on either side answers false, which leaves the piece counted
// as failed instead of boxed.
bool is_boxed_size(const TriMesh& piece, double target_edge_length) {
    const double diagonal = box_diagonal(piece.positions);
    return diagonal > 0.0 && diagonal < target_edge_length;
}

// Consumes the outcomes, whose meshes and lists are moved out. An error returned midway leaves the
// pieces joined so far in the run.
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
    // The sum is an upper bound, since midpoints shared by neighbours are counted twice; passing
    // the limit here merely skips the reserve, and the exact checks below decide. Boxes are not in
    // the sum, so the vectors may still grow.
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
        // Advances for failed outcomes too, but not for quick pieces, which keeps outcomes aligned
        // with the queue.
        PieceOutcome& outcome = outcomes[next_outcome++];

        std::string reason;
        if (!outcome) {
            // Tested before boxing, so even a piece small enough for a box ends the run here.
            if (outcome.error().kind() == ErrorKind::LockedCurves) return outcome.error();
            reason = display_error(outcome.error());
        } else if (outcome->mesh.faces.size() == 0) {
            reason = kNoFaceReason;
        } else {
            if (auto fits = check_joined_vertex_count(run.mesh.positions.size(),
                                                      outcome->mesh.positions.size());
                !fits)
                return fits.error();
            // Has to come before the join, which moves the mesh away; the note it may add travels
            // into the run with the piece's other notes.
            count_topology_change(piece.mesh, *outcome);
            join_piece_output(run, std::move(*outcome), at(inputs.curves, i));
            continue;
        }

        if (is_boxed_size(piece.mesh, inputs.plan.target_edge_length)) {
            PolyMesh stand_in = piece_box(piece.mesh);
            if (auto fits =
                    check_joined_vertex_count(run.mesh.positions.size(), stand_in.positions.size());
                !fits)
                return fits.error();
            // A box need not differ: a single triangle and its flat quad both have one part, one
            // border loop and Euler characteristic 1 (3 - 3 + 1 and 4 - 4 + 1).
            if (topology_changed(piece.mesh, stand_in)) count_note(run.notes, kTopologyDiffersNote);
            append_mesh(run.mesh, stand_in);
            ++run.report.pieces_boxed;
            record_note(piece_recorder, "notes/boxed", format("its box stands for it: {}", reason));
            continue;
        }
        ++run.report.pieces_failed;
        record_note(piece_recorder, "notes/not meshed", reason);
        // A piece that merely came out without a face has no error to keep, so it raises the
        // failed count alone.
        if (!outcome && !first_error) first_error = outcome.error();
    }
    if (n_quick > 0) count_note(run.notes, kSplitAsItIs, n_quick);
    // Once any face has been joined, failed pieces show in the report and notes and the run still
    // succeeds.
    if (run.mesh.faces.empty() && first_error) return std::move(*first_error);
    return {};
}

Status check_joined_vertex_count(std::uint64_t joined, std::uint64_t added) {
    // The first test keeps the subtraction from wrapping, and subtracting avoids a sum that could
    // overflow. With 4294967290 joined, 5 more fit exactly and 6 do not.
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
    // Bits 0, 1 and 2 of a corner number pick the maximum of x, y and z. Faces come in pairs by
    // axis, minimum side first, each wound to face outward; the choice of a flat piece's face
    // relies on this order.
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
        // Measured against the diagonal, so the test does not depend on scale: a 3 by 4 by 0 box
        // has diagonal 5 and a threshold of 5e-9. The first flat axis wins, so a needle gets a
        // quad as thin as its other extents.
        if (!(box.max[a] - box.min[a] <= kFlatExtent * diagonal)) continue;
        Vec3 area = Vec3::Zero();
        const auto n = static_cast<u32>(piece.triangles.size());
        for (u32 t = 0; t < n; ++t) area += triangle_area_vector(piece, t);
        // A NaN component counts as not negative.
        const std::size_t chosen = 2 * a + (area[a] < 0.0 ? 0 : 1);
        std::array<u32, 4> face = kFaces[chosen];
        // Clearing the axis bit puts the quad on the minimum plane and keeps its winding: face 5,
        // corners 4, 5, 7, 6, becomes 0, 1, 3, 2 and still faces up.
        for (u32& corner : face) corner &= ~(1u << a);
        faces = {face};
        break;
    }

    PolyMesh mesh;
    // Maps a box corner to its mesh vertex, so that faces share corners and a flat piece gets just
    // the four it uses.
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

}  // namespace quorvel
