/*
 * Settles a quad mesh on the input surface in place and then reads off which of its edges are
 * hard, creased or on guides. The held lines are built first, since relaxation, fitting, mending
 * and the edge search all take them through one pointer. Each later step works on the mesh the
 * step before left, and an error or a stop returns before the next step sees a half-done mesh. A
 * small helper then moves the edge lists into the output.
 */
#include "methods/back_half.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "relax/fitting.hpp"
#include "relax/fold_repair.hpp"
#include "vertex_field/constraints.hpp"

namespace quorvel {

// Starting from 1 means that scales above 1 never widen the distance. With edge length 2 and
// scales 1.5, NaN and 0.5, the smallest is 0.5 and the distance is 2 * 0.35 * 0.5 = 0.35.
double line_snap_distance(double edge_length, std::span<const double> size_scale) {
    double smallest = 1.0;
    for (const double s : size_scale)
        if (!std::isnan(s)) smallest = std::min(smallest, s);
    return edge_length * 0.35 * smallest;
}

namespace {

// The held vertices after the mending numbered the mesh anew; those that
// went with a face are dropped.
void renumber_marked(MarkedVertices& marked, std::span<const std::uint32_t> renumbered) {
    // Both lists keep their order. Repeats are not removed: two old vertices with the same new
    // number leave that number in the list twice.
    for (std::vector<std::uint32_t>* list : {&marked.on_line, &marked.fixed}) {
        std::vector<std::uint32_t> kept;
        kept.reserve(list->size());
        for (const std::uint32_t v : *list)
            if (const std::uint32_t now = at(renumbered, v); now != kNone) kept.push_back(now);
        *list = std::move(kept);
    }
}

}  // namespace

Result<BackHalf> run_back_half(PolyMesh& mesh, const TriMesh& input, const WorkSurface& surface,
                               BackHalfRequest request, const RelaxOperation& relax,
                               Recorder& recorder) {
    BackHalf half;
    if (!surface.hard_edges.empty()) {
        const FieldConstraints constraints = build_field_constraints(
            surface.mesh.positions, surface.vertex_normals, surface.hard_edges);
        half.line_targets =
            make_line_targets(surface.hard_edges, surface.mesh.positions,
                              constraints.position_weights, constraints.direction_weights,
                              line_snap_distance(request.edge_length, surface.size_scale),
                              std::move(request.held_vertices));
    }
    // Points into `half`, so later changes to the line targets are seen through it; null tells the
    // steps below that there are no held lines.
    const LineTargets* targets = half.line_targets ? &*half.line_targets : nullptr;

    if (auto stage = recorder.stage("relaxation"); !stage) return stage.error();
    // Declared out here so that a tree built on the spot outlives the expression that makes it:
    // the reference below binds to it and is used until the end of the function.
    std::optional<Bvh> own_tree;
    const Bvh& input_tree = request.input_tree != nullptr
                                ? *request.input_tree
                                : own_tree.emplace(build_bvh_for_mesh(input));
    relax(mesh, input_tree, targets);
    // A stop ends the relaxation part done: that mesh must not go on.
    if (auto go_on = recorder.stop_token().check("relaxation"); !go_on) return go_on.error();

    if (request.volume_fit > 0.0) {
        // Recorded before the fitting, which changes the mesh in place.
        recorder.record("relaxation/quads", RecordValue::PolyMesh{mesh});
        if (auto stage = recorder.stage("fitting"); !stage) return stage.error();
        const FittingResult fitted =
            fit_to_surface(FittingStage{.fitter = request.fitter, .stop = recorder.stop_token()},
                           mesh, input, input_tree, targets, request.volume_fit);
        if (auto go_on = recorder.stop_token().check("fitting"); !go_on) return go_on.error();
        half.n_unsettled_faces = fitted.n_failing_faces;
    }

    // Squaring and fitting keep faces from turning against the quads round
    // them, not against the input: a face laid across the rim of a wall or
    // a limb thinner than an edge stays turned over the input under it.
    const FoldRepairCounts mended = mend_folded_faces(mesh, input_tree, targets);
    half.n_folded_faces = mended.folded_after;
    // An empty table means the numbering did not change. Otherwise the marks must follow it, or
    // the line targets handed back would name the wrong vertices.
    if (!mended.renumbered.empty() && half.line_targets && half.line_targets->marked)
        renumber_marked(*half.line_targets->marked, mended.renumbered);

    // Comes last because the edges are vertex pairs in the final numbering.
    half.edges = find_result_edges(mesh, input, surface, input_tree, targets);
    return half;
}

void store_result_edges(ResultEdges edges, RemeshOutput& output) {
    output.hard_edges = std::move(edges.hard_edges);
    output.creases = std::move(edges.creases);
    output.guide_edges = std::move(edges.guide_edges);
    output.sharp_curve_edges = std::move(edges.sharp_curve_edges);
    // This list is filled by appending, so old entries must go first. Ends are put in order on the
    // way: an edge 9, 4 on curve 2 is stored as 4, 9, 2.
    output.curve_edges.clear();
    output.curve_edges.reserve(edges.curve_edges.size());
    for (const CurveEdge& e : edges.curve_edges)
        output.curve_edges.push_back({std::min(e.a, e.b), std::max(e.a, e.b), e.curve});
}

}  // namespace quorvel
