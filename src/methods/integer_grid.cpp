#include "methods/integer_grid.hpp"

#include <optional>
#include <utility>

#include "base/clock.hpp"
#include "base/format.hpp"
#include "extract/faces.hpp"
#include "extract/graph.hpp"
#include "extract/grid.hpp"
#include "extract/surface_repair.hpp"
#include "mesh/poly_mesh.hpp"
#include "methods/back_half.hpp"
#include "methods/end_checks.hpp"
#include "methods/front_half.hpp"
#include "parametrization/integer.hpp"
#include "relax/smoothing.hpp"
#include "run/size_target.hpp"
#include "spatial/bvh.hpp"
#include "vertex_field/hierarchy.hpp"

namespace quorvel {

namespace {

// Faces of more corners are left open by the tracing.
constexpr std::uint64_t kMostFaceCorners = 8;

// The quads read off the map's grid lines, cleaned into faces of four
// corners where they can be.
PolyMesh extract_quads(const WorkSurface& surface, const GridMap& map, RemeshOutput& output) {
    QuadGraph graph = extract_grid_graph(surface.mesh, surface.vertex_normals, map.uv);
    remove_weak_vertices(graph);
    prune_dangling_vertices(graph);
    sort_neighbours_by_angle(graph);
    TracedFaces traced = trace_graph_faces(graph, kMostFaceCorners);
    output.report.untraced_loops = traced.n_long_loops;
    PolyMesh quads = std::move(traced.mesh);
    remove_valence_two_vertices(quads);
    remove_back_to_back_faces(quads);
    quadrangulate_faces(quads);
    return quads;
}

// A note of the run, also handed to a recording sink.
void note(RemeshOutput& output, Recorder& recorder, std::string_view name, std::string_view text,
          std::uint64_t count) {
    count_note(output.notes, text, count);
    record_note(recorder, name, text);
}

}  // namespace

IntegerGridVerdict judge_integer_grid_result(const TriMesh& mesh, const PolyMesh& quads,
                                             bool has_lines) {
    // The map road can tear where the map folds or the grid is too coarse
    // for the surface: such a result must not pass for the input's surface.
    // A surface that comes back with holes, or with its own borders closed
    // over, has lost part of itself. Nor may one with other parts or
    // handles, or a face folded over the input, stand: the layout road
    // refuses the same, and a caller that falls back on this road must not
    // get what that road left behind. Like that road, a fold on a surface
    // with lines is kept and said: undoing it would cost the lines.
    const SurfaceTopology before = surface_topology(drop_degenerate_triangles(mesh));
    const SurfaceTopology after = surface_topology(quads);
    if (before.border_edges == 0 && after.border_edges > 0)
        return {Error::numerical(format(kTornOpen, after.border_edges)), false};
    if (const auto torn = torn_surface(mesh, quads))
        return {Error::numerical(format(kTornBorders, *torn)), false};
    const auto refused = refused_result(mesh, build_bvh_for_mesh(mesh), quads);
    if (!refused) return {};
    if (*refused == kResultFolded && has_lines) return {std::nullopt, true};
    return {Error::numerical(format(kRefusedResult, *refused)), false};
}

Result<RemeshOutput> run_integer_grid(const IntegerGridConstants& constants, const TriMesh& mesh,
                                      const Guides&, const Settings& settings,
                                      Recorder& recorder) {
    Stopwatch stopwatch;
    RemeshOutput output;
    auto front = run_front_half(mesh, settings,
                                TriangleBudget{constants.per_quad, constants.least, constants.most},
                                nullptr, true, 0.0, AcuteMode::NotHeld, output, stopwatch,
                                recorder);
    if (!front) return front.error();
    const WorkSurface& surface = front->work_surface;

    if (auto stage = recorder.stage("parametrization"); !stage) return stage.error();
    auto map = parametrize_integer(MapParameters{.stop = recorder.stop_token()}, surface,
                                   front->cross_field,
                                   MapRequest{front->edge_length, constants.stiffening_rounds});
    if (!map) return map.error();
    output.report.map_folds = map->report.folded_at_end;
    record_timing(stopwatch, output, "parametrization");

    if (auto stage = recorder.stage("extraction"); !stage) return stage.error();
    PolyMesh quads = extract_quads(surface, *map, output);
    record_timing(stopwatch, output, "extraction");
    recorder.record("extraction/quads", RecordValue::PolyMesh{quads});

    const std::uint64_t rounds = constants.relax_rounds;
    const RelaxOperation relax = [rounds, stop = recorder.stop_token()](
                                     PolyMesh& m, const Bvh& input_tree,
                                     const LineTargets* targets) {
        smooth_on_surface(m, input_tree, targets, rounds, stop);
    };
    auto back = run_back_half(quads, mesh, surface,
                              BackHalfRequest{.edge_length = front->edge_length,
                                              .volume_fit = settings.volume_fit,
                                              .fitter = settings.fitter,
                                              .input_tree = front->input_tree.get()},
                              relax, recorder);
    if (!back) return back.error();
    store_result_edges(std::move(back->edges), output);
    if (back->n_unsettled_faces > 0)
        note(output, recorder, "notes/fitting", kFoldedAfterFitting, back->n_unsettled_faces);
    record_timing(stopwatch, output, "relaxation");

    IntegerGridVerdict verdict = judge_integer_grid_result(mesh, quads, !surface.line_edges.empty());
    if (verdict.refused) return std::move(*verdict.refused);
    if (verdict.left_folded) note(output, recorder, "notes/folds", kResultFolded, 1);
    output.mesh = std::move(quads);
    update_stats(output);
    return output;
}

Result<FoundHardEdges> integer_grid_hard_edges(const IntegerGridConstants& constants,
                                               HardEdgeFinder& finder, const Settings& settings) {
    if (auto valid = validate_settings(settings); !valid) return valid.error();
    if (auto valid = validate_mesh(finder.mesh); !valid) return valid.error();
    auto reach = cached_size_analysis(
        finder.whole, finder.mesh, settings,
        TriangleBudget{constants.per_quad, constants.least, constants.most}, Guides{});
    if (!reach) return reach.error();
    return whole_mesh_hard_edges(finder,
                                 HardEdgeRule{settings.crease_angle, *reach, settings.edge_angle});
}

}  // namespace quorvel
