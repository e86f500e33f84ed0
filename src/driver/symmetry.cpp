#include "driver/symmetry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "driver/plain_run.hpp"
#include "meshing/creases.hpp"
#include "preprocess/work_surface.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {
namespace {

using u32 = std::uint32_t;

// The three weights of `point` on triangle t, corner 0 first.
std::array<double, 3> barycentric_weights(const TriMesh& mesh, u32 t, const Vec3& point) {
    const SurfaceLocation on = barycentric_on_triangle(mesh, t, point);
    return {1.0 - on.weight1 - on.weight2, on.weight1, on.weight2};
}

// The whole cut as the inner run's input.
CutHalf whole_of_cut(const CutMesh& cut) {
    CutHalf all{.mesh = cut.mesh,
                .plane_lines = cut.plane_lines,
                .vertex_origin = std::vector<u32>(cut.mesh.positions.size()),
                .triangle_origin = cut.triangle_map};
    for (std::size_t v = 0; v < all.vertex_origin.size(); ++v)
        all.vertex_origin[v] = static_cast<u32>(v);
    return all;
}

HalfCurves all_curves(std::span<const Curve> curves) {
    HalfCurves all{.curves = {curves.begin(), curves.end()}, .origin = {}};
    for (std::size_t c = 0; c < curves.size(); ++c) all.origin.push_back(static_cast<u32>(c));
    return all;
}

// The settings of the inner run: no symmetry, and a quad count (and the cap
// of a size range) for the half. Lengths stay as they are.
Settings half_settings(const Settings& settings) {
    Settings half = settings;
    half.symmetry.reset();
    if (const auto* quads = half.size_target.quads())
        half.size_target = SizeTarget::Quads{std::max<std::uint64_t>(1, quads->count / 2 +
                                                                            quads->count % 2)};
    half.most_quads = std::max<std::uint64_t>(1, half.most_quads / 2 + half.most_quads % 2);
    return half;
}

std::vector<std::uint64_t> caller_curves(std::span<const std::uint64_t> inner,
                                         std::span<const u32> origin) {
    std::vector<std::uint64_t> out;
    for (const std::uint64_t c : inner) out.push_back(at(origin, c));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

Result<RemeshOutput> remesh_symmetric(const Settings& settings, const TriMesh& mesh,
                                      const Guides& guides, SymmetryAxis axis,
                                      Recorder& recorder) {
    if (Status checked = check_mirror_symmetry(mesh, axis, kMirrorTolerance); !checked)
        return std::move(checked).error();
    const int k = mirror_axis(axis);
    const double diagonal = bounding_box_diagonal(mesh);
    const double snap = kMirrorSnap * diagonal;
    const CutMesh cut = cut_at_mirror_plane(mesh, axis, snap);
    // Instant meshes holds neither lines nor borders: it closes a border its
    // field does not follow, so a half would come back capped at the plane.
    // It meshes the whole cut input instead, and the weld snaps the kept
    // half's ragged seam onto the plane.
    const bool whole = settings.method == MethodKind::InstantMeshes;
    const CutHalf half = whole ? whole_of_cut(cut) : half_of_cut(cut, axis);

    std::optional<std::vector<double>> weights;
    std::optional<std::vector<std::uint32_t>> groups;
    if (guides.weights) {
        const std::vector<double> cut_weight = cut_weights(cut, *guides.weights);
        weights.emplace();
        for (const u32 v : half.vertex_origin) weights->push_back(at(cut_weight, v));
    }
    if (guides.groups) {
        groups.emplace();
        for (const u32 t : half.triangle_origin) groups->push_back(at(*guides.groups, t));
    }
    const HalfCurves curves = whole ? all_curves(guides.curves)
                                    : clip_curves_to_half(guides.curves, axis);
    std::vector<Pole> poles;
    std::vector<u32> pole_origin;
    for (std::size_t i = 0; i < guides.poles.size(); ++i) {
        if (!whole && guides.poles[i].position[k] < 0.0) continue;
        poles.push_back(guides.poles[i]);
        pole_origin.push_back(static_cast<u32>(i));
    }
    std::vector<GuideLine> lines;
    for (const GuideLine& line : guides.lines)
        if (whole || !(line.start[k] < 0.0 || line.end[k] < 0.0)) lines.push_back(line);
    // The half's plane edges are its border, which every method but instant
    // meshes keeps; held as lines as well, they only send the quad layout
    // up its ladder of retries. The whole cut holds them as lines.
    const std::span<const GuideLine> mirror_lines =
        whole ? std::span<const GuideLine>(half.plane_lines) : std::span<const GuideLine>();
    lines.insert(lines.end(), mirror_lines.begin(), mirror_lines.end());
    Guides inner_guides{.curves = curves.curves,
                        .lines = lines,
                        .mirror_lines = mirror_lines,
                        .poles = poles};
    if (weights) inner_guides.weights = std::span<const double>(*weights);
    if (groups) inner_guides.groups = std::span<const std::uint32_t>(*groups);

    Settings inner_settings = settings;
    inner_settings.symmetry.reset();
    if (!whole) inner_settings = half_settings(settings);
    // Symmetry is off and the n-gon route, when asked, runs around this one:
    // the half takes a plain run.
    Result<RemeshOutput> inner = plain_run(inner_settings, half.mesh, inner_guides, recorder);
    if (!inner) {
        Error error = std::move(inner).error();
        if (error.kind() == ErrorKind::LockedCurves)
            return Error::locked_curves(caller_curves(error.curves(), curves.origin),
                                        error.reason());
        return error;
    }
    RemeshOutput output = std::move(*inner);
    // A size range asked the half for its quads; the report speaks of the whole.
    if (!whole) output.report.quads_wanted *= 2.0;

    const std::vector<double> border_moves =
        whole ? std::vector<double>{} : put_border_on_plane(output.mesh, half, axis);
    // A plane edge's new vertex goes onto the input straight above the
    // edge's middle, within the edge's length: the roof of a hollow, or the
    // far wall of a thin part, that the inner run's coarse faces spanned
    // flat.
    std::optional<Bvh> half_tree;
    const auto onto_input = [&](const Vec3& a, const Vec3& b) -> std::optional<Vec3> {
        if (!half_tree) half_tree = build_bvh_for_mesh(half.mesh);
        Vec3 up = Vec3::Zero();
        up[k] = 1.0;
        const Vec3 middle = 0.5 * (a + b);
        const double reach = (b - a).norm();
        const RayHit front = cast_ray_front(*half_tree, middle, up, reach);
        const RayHit back = cast_ray_back(*half_tree, middle, up, reach);
        if (!front.found && !back.found) return std::nullopt;
        const double t = !back.found ? front.distance
                         : !front.found ? back.distance
                                        : std::min(front.distance, back.distance);
        return middle + t * up;
    };
    MirrorWeld weld = mirror_and_weld(output.mesh, axis, snap, onto_input);
    for (std::size_t v = 0; v < border_moves.size(); ++v)
        if (const u32 m = weld.vertex_map[v]; m != kNone)
            weld.moves[m] = std::max(weld.moves[m], border_moves[v]);
    output.hard_edges = mirror_edge_pairs(weld, output.hard_edges);
    output.guide_edges = mirror_edge_pairs(weld, output.guide_edges);
    output.sharp_curve_edges = mirror_edge_pairs(weld, output.sharp_curve_edges);
    output.curve_edges = mirror_curve_edges(weld, output.curve_edges);
    for (CurveEdge& edge : output.curve_edges) edge.curve = at(curves.origin, edge.curve);
    {
        const std::vector<std::uint64_t> inner_let_go(output.curves_let_go.begin(),
                                                      output.curves_let_go.end());
        const std::vector<std::uint64_t> let_go = caller_curves(inner_let_go, curves.origin);
        output.curves_let_go.assign(let_go.begin(), let_go.end());
    }
    output.creases = mirror_creases(weld, output.creases);
    normalize_creases(output.creases);
    if (!output.face_groups.empty()) {
        std::vector<std::uint32_t> face_groups;
        face_groups.reserve(weld.face_map.size());
        for (const u32 f : weld.face_map) face_groups.push_back(at(output.face_groups, f));
        output.face_groups = std::move(face_groups);
    }
    // Pole records name triangles of what the inner run meshed; the caller
    // knows only its own, so each pole on the kept side goes to the input
    // triangle its triangle came from, located there anew (a cut triangle
    // lies in its input triangle's plane). The poles of the image follow,
    // located on the input by their nearest point; they answer no pole.
    std::vector<ResultPole> poles_kept;
    for (ResultPole pole : output.poles) {
        if (pole.point[k] < 0.0) continue;
        pole.triangle = at(half.triangle_origin, pole.triangle);
        pole.barycentric = barycentric_weights(mesh, pole.triangle, pole.point);
        if (pole.imposed) pole.imposed = at(pole_origin, *pole.imposed);
        poles_kept.push_back(pole);
    }
    const Bvh input_tree = poles_kept.empty() ? Bvh{} : build_bvh_for_mesh(mesh);
    output.poles = poles_kept;
    for (const ResultPole& pole : poles_kept) {
        if (pole.point[k] == 0.0) continue;
        const NearestHit hit = nearest_point(input_tree, mirror_image(pole.point, k));
        if (!hit.found) continue;
        output.poles.push_back(ResultPole{
            .triangle = hit.triangle,
            .barycentric = barycentric_weights(mesh, hit.triangle, hit.point),
            .point = hit.point,
            .valence = pole.valence,
            .imposed = std::nullopt});
    }

    const double faces = static_cast<double>(std::max<std::size_t>(weld.mesh.faces.size(), 1));
    const double far = diagonal / std::sqrt(faces) * 0.6;
    output.report.off_the_plane = static_cast<std::uint64_t>(
        std::count_if(weld.moves.begin(), weld.moves.end(), [&](double m) { return m > far; }));
    output.mesh = std::move(weld.mesh);
    update_stats(output);
    return output;
}

}  // namespace quorvel
