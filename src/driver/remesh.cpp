#include "driver/remesh.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "driver/plain_run.hpp"
#include "driver/symmetry.hpp"
#include "driver/thin_reach.hpp"
#include "mesh/mesh_extent.hpp"
#include "ngons/finish.hpp"
#include "ngons/flat_regions.hpp"
#include "ngons/restore.hpp"

namespace quorvel {
namespace {

// The smaller of the angles that are set; +infinity when neither is.
double feature_angle(const Settings& settings) {
    double angle = std::numeric_limits<double>::infinity();
    if (settings.crease_angle) angle = std::min(angle, *settings.crease_angle);
    if (settings.edge_angle) angle = std::min(angle, *settings.edge_angle);
    return angle;
}

// Merges the output's mesh into flat polygons and carries its side lists
// over, then records the result.
RemeshOutput finish_and_record(RemeshOutput output, Recorder& recorder) {
    std::vector<VertexPair> curve_ends;
    std::vector<std::uint32_t> curve_numbers;
    for (const CurveEdge& edge : output.curve_edges) {
        curve_ends.emplace_back(edge.a, edge.b);
        curve_numbers.push_back(edge.curve);
    }
    // A pole stays when the vertex nearest to its point on the input does.
    std::vector<Vec3> pole_points;
    for (const ResultPole& pole : output.poles) pole_points.push_back(pole.point);
    std::vector<std::uint32_t> kept_poles;
    output.mesh = finish_ngons(std::move(output.mesh),
                               NgonSides{.hard_edges = output.hard_edges,
                                         .guide_edges = output.guide_edges,
                                         .sharp_curve_edges = output.sharp_curve_edges,
                                         .curve_edges = curve_ends,
                                         .curve_numbers = curve_numbers,
                                         .pole_points = pole_points,
                                         .kept_poles = kept_poles,
                                         .creases = output.creases,
                                         .face_groups = output.face_groups,
                                         .merged_faces = output.report.merged_faces,
                                         .stats = output.stats});
    output.curve_edges.clear();
    for (std::size_t i = 0; i < curve_ends.size(); ++i)
        output.curve_edges.push_back({curve_ends[i].first, curve_ends[i].second, curve_numbers[i]});
    std::vector<ResultPole> poles;
    for (const std::uint32_t i : kept_poles) poles.push_back(output.poles[i]);
    output.poles = std::move(poles);
    recorder.record("result/ngons", RecordValue::PolyMesh{output.mesh});
    return output;
}

// Route A: the flat regions come out of the input, the rest is remeshed in
// quad mode and the regions go back in as one polygon each. None sends the
// caller to route B; an error is a stop, which is final.
std::optional<Result<RemeshOutput>> remesh_without_flat_regions(const Settings& quads,
                                                                const TriMesh& mesh,
                                                                const Guides& guides,
                                                                Recorder& recorder) {
    const std::optional<NgonPrepass> prepass =
        find_flat_regions(NgonOptions{}, mesh, guides.groups, feature_angle(quads));
    if (!prepass) return std::nullopt;

    RemeshOutput output;
    if (!prepass->mesh.triangles.empty()) {
        GuideLists inner;
        inner.mirror_lines.assign(guides.mirror_lines.begin(), guides.mirror_lines.end());
        if (guides.weights) {
            inner.weights.emplace();
            for (const std::uint32_t v : prepass->vertex_map)
                inner.weights->push_back(at(*guides.weights, v));
        }
        if (guides.groups) {
            inner.groups.emplace();
            for (const std::uint32_t t : prepass->triangle_map)
                inner.groups->push_back(at(*guides.groups, t));
        }
        Result<RemeshOutput> run = remesh(quads, prepass->mesh, inner.view(), recorder);
        if (!run) {
            // A stop asked by the caller ends the call; any other failure of
            // the reduced mesh leaves the whole input to route B.
            if (run.error().kind() == ErrorKind::Stopped) return run;
            return std::nullopt;
        }
        output = std::move(*run);
        // A reduced triangle is a corner-for-corner copy of its input
        // triangle, so the barycentrics hold as they are.
        for (ResultPole& pole : output.poles)
            pole.triangle = at(prepass->triangle_map, pole.triangle);
    }
    std::optional<PolyMesh> restored =
        restore_flat_regions(*prepass, std::move(output.mesh),
                             RestoreSides{.hard_edges = output.hard_edges,
                                          .creases = output.creases,
                                          .face_groups = output.face_groups,
                                          .merged_faces = output.report.merged_faces,
                                          .stats = output.stats});
    if (!restored) return std::nullopt;
    output.mesh = std::move(*restored);
    return finish_and_record(std::move(output), recorder);
}

Result<RemeshOutput> remesh_ngons(const Settings& settings, const TriMesh& mesh,
                                  const Guides& guides, Recorder& recorder) {
    Settings quads = settings;
    quads.faces = FaceKind::Quads;
    const bool plain_guides = guides.curves.empty() && guides.lines.empty() &&
                              guides.poles.empty();
    if (plain_guides && !settings.symmetry && std::isfinite(feature_angle(settings))) {
        std::optional<Result<RemeshOutput>> route_a =
            remesh_without_flat_regions(quads, mesh, guides, recorder);
        if (route_a) return std::move(*route_a);
    }
    Result<RemeshOutput> output = remesh(quads, mesh, guides, recorder);
    if (!output) return output;
    return finish_and_record(std::move(*output), recorder);
}

}  // namespace

Result<RemeshOutput> remesh(const Settings& settings, const TriMesh& mesh, const Guides& guides,
                            Recorder& recorder) {
    // A mesh the methods refuse anyway keeps their own error.
    if (validate_mesh(mesh)) {
        const Status extent = check_mesh_extent(mesh);
        if (!extent) return extent.error();
        const Status reach = check_thin_reach(mesh, settings);
        if (!reach) return reach.error();
    }
    if (settings.faces == FaceKind::Ngons) return remesh_ngons(settings, mesh, guides, recorder);
    if (settings.symmetry)
        return remesh_symmetric(settings, mesh, guides, *settings.symmetry, recorder);
    return plain_run(settings, mesh, guides, recorder);
}

}  // namespace quorvel
