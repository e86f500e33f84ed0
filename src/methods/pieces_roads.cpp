#include "methods/pieces_roads.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "base/format.hpp"
#include "base/numeric.hpp"
#include "base/vec3.hpp"
#include "extract/surface_repair.hpp"
#include "methods/end_checks.hpp"
#include "methods/instant_meshes.hpp"
#include "methods/triangles.hpp"
#include "run/size_target.hpp"
#include "spatial/bvh.hpp"
#include "vertex_field/hierarchy.hpp"

namespace quorvel {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

std::string failure_reason(const PieceOutcome& outcome) {
    if (!outcome) return display_error(outcome.error());
    return std::string(outcome->is_folded_stand_in ? kResultFolded : kNoFaceReason);
}

// The quads the settings ask of the piece; 0 when the target gives none.
double asked_quads(const TriMesh& piece, const Settings& settings) {
    const auto target = target_size(settings.size_target, total_area(piece));
    return target ? target->quads : 0.0;
}

// The ladder's result refused for its folds, kept as the last resort's answer.
RemeshOutput kept_folded(RemeshOutput output) {
    output.is_folded_stand_in = false;
    count_note(output.notes, kKeptAsFolded);
    output.report.pieces_through_last_resort = 1;
    return output;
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
    return std::all_of(piece.positions.begin(), piece.positions.end(),
                       [&](const Vec3& p) { return nearest_point_within(tree, p, reach).found; });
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

}  // namespace

bool wants_last_resort(const PieceOutcome& outcome) {
    if (outcome) return outcome->mesh.faces.size() == 0 || outcome->is_folded_stand_in;
    return outcome.error().kind() == ErrorKind::Numerical;
}

PieceOutcome after_last_resort(PieceOutcome outcome, const TriMesh& piece, const Settings& settings,
                               const LastResortFunction& last_resort, Recorder& recorder) {
    const bool has_stand_in = outcome && outcome->is_folded_stand_in;
    auto kept = last_resort(piece, settings,
                            has_stand_in ? LastResortNeed::QuadsNearCount : LastResortNeed::AnyKept,
                            recorder);
    if (!kept && kept.error().kind() == ErrorKind::Stopped) return kept;
    const bool kept_quads_near_count = kept && kept->stats.triangles == 0 &&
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

LastResortFunction piece_last_resort(LastResortRoads roads) {
    return [roads = std::move(roads)](const TriMesh& piece, const Settings& settings,
                                      LastResortNeed need,
                                      Recorder& recorder) -> Result<RemeshOutput> {
        if (auto stage = recorder.stage(kLastResortStage); !stage) return stage.error();
        const auto target = target_size(settings.size_target, total_area(piece));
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
        // Triangles, of the road or the piece's own, cannot be of use: the
        // triangles road, seconds on a piece riddled with bores, is not run.
        if (need == LastResortNeed::QuadsNearCount)
            return Error::numerical(std::string(kNoQuadsNearCount));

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
        own.report.pieces_as_own_triangles = 1;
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
            triangle_settings.size_target = SizeTarget::Quads{
                quads->count > std::numeric_limits<u64>::max() / 2 ? quads->count
                                                                   : 2 * quads->count};
        return run_triangles(TrianglesConstants{}, piece, Guides{}, triangle_settings, recorder);
    };
    return piece_last_resort(std::move(roads));
}

bool topology_changed(const TriMesh& piece, const PolyMesh& result) {
    const SurfaceTopology before = surface_topology(drop_degenerate_triangles(piece));
    const SurfaceTopology after = surface_topology(result);
    return before.parts != after.parts || before.border_loops != after.border_loops ||
           before.euler != after.euler;
}

void count_topology_change(const TriMesh& piece, RemeshOutput& output) {
    const bool noted = std::any_of(output.notes.begin(), output.notes.end(), [](const NoteCount& n) {
        return n.text == kTopologyDiffersNote;
    });
    if (!noted && topology_changed(piece, output.mesh)) count_note(output.notes, kTopologyDiffersNote);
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
    return box_diagonal(piece.positions) < kQuickEdges * target_edge_length;
}

PolyMesh split_into_quads(const TriMesh& mesh) {
    PolyMesh out;
    out.positions = mesh.positions;
    std::map<std::pair<u32, u32>, u32> midpoints;
    const auto midpoint = [&](u32 a, u32 b) {
        const auto [it, added] =
            midpoints.try_emplace(std::minmax(a, b), static_cast<u32>(out.positions.size()));
        if (added) out.positions.push_back(0.5 * (at(mesh.positions, a) + at(mesh.positions, b)));
        return it->second;
    };
    out.faces.reserve(3 * mesh.triangles.size());
    for (const Tri& t : mesh.triangles) {
        const u32 ab = midpoint(t[0], t[1]);
        const u32 bc = midpoint(t[1], t[2]);
        const u32 ca = midpoint(t[2], t[0]);
        const auto centre = static_cast<u32>(out.positions.size());
        out.positions.push_back(
            (mesh.positions[t[0]] + mesh.positions[t[1]] + mesh.positions[t[2]]) / 3.0);
        out.faces.push_back({t[0], ab, centre, ca});
        out.faces.push_back({t[1], bc, centre, ab});
        out.faces.push_back({t[2], ca, centre, bc});
    }
    return out;
}

}  // namespace quorvel
