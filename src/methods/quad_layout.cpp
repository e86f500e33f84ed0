#include "methods/quad_layout.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/flat_hash_map.hpp"
#include "base/format.hpp"
#include "base/numeric.hpp"
#include "base/parallel.hpp"
#include "methods/pieces.hpp"
#include "preprocess/face_groups.hpp"
#include "run/piece_plan.hpp"

namespace quorvel {

namespace {

// The rule every quad-layout piece selects its hard edges by.
HardEdgeRule layout_rule(const Settings& settings, double reach) {
    return HardEdgeRule{settings.crease_angle, reach, settings.edge_angle};
}

bool same_weights(const std::optional<std::vector<double>>& kept,
                  const std::optional<std::span<const double>>& given) {
    if (!kept && !given) return true;
    if (!kept || !given || kept->size() != given->size()) return false;
    for (std::size_t i = 0; i < kept->size(); ++i)
        if (!((*kept)[i] == (*given)[i])) return false;  // a NaN is never the same
    return true;
}

void forget_size_answers(PieceCache& cache) {
    cache.size_memos.clear();
    cache.size_memo.entry.reset();
}

Status prepare_analysis(PieceCache& cache, const TriMesh& mesh) {
    if (cache.analysis) return {};
    auto analysis = prepare_hard_edge_analysis(mesh);
    if (!analysis) return analysis.error();
    cache.analysis = std::move(*analysis);
    return {};
}

// The painted weights the finder's caches were filled with differ from
// these: every kept size answer is stale.
void forget_answers_for_new_weights(HardEdgeFinder& finder, const Guides& guides) {
    if (same_weights(finder.weights, guides.weights)) return;
    if (guides.weights)
        finder.weights.emplace(guides.weights->begin(), guides.weights->end());
    else
        finder.weights.reset();
    forget_size_answers(finder.whole);
    if (finder.pieces) {
        forget_size_answers(finder.pieces->single);
        for (PieceCache& cache : finder.pieces->caches) forget_size_answers(cache);
    }
}

// The work mesh and its pieces, made on first use and kept.
HardEdgeFinder::Pieces& cached_pieces(HardEdgeFinder& finder) {
    if (!finder.pieces) {
        HardEdgeFinder::Pieces made;
        made.work_mesh = build_work_mesh(finder.mesh);
        made.pieces = split_into_pieces(made.work_mesh ? made.work_mesh->mesh : finder.mesh);
        made.caches.resize(made.pieces.size());
        finder.pieces = std::move(made);
    }
    return *finder.pieces;
}

// The value at each new element's origin (vertex or triangle), in new order.
template <class T>
std::vector<T> values_at_origins(std::span<const T> values,
                                 std::span<const std::uint32_t> origins) {
    std::vector<T> mapped;
    mapped.reserve(origins.size());
    for (std::uint32_t v : origins) mapped.push_back(at(values, v));
    return mapped;
}

// The painted weights, one per input vertex, carried to the work mesh's
// vertices (`to_input`: the input vertex of each; none when the work mesh
// is the input).
std::optional<std::vector<double>> weights_on_work_mesh(
    const std::optional<std::span<const double>>& weights,
    const std::optional<std::span<const std::uint32_t>>& to_input) {
    if (!weights) return std::nullopt;
    if (!to_input) return std::vector<double>(weights->begin(), weights->end());
    return values_at_origins<double>(*weights, *to_input);
}

// The guides with other curves and weights (none when absent); poles and
// lines as given, no face groups.
Guides guides_with(const Guides& guides, std::span<const Curve> curves,
                   const std::optional<std::vector<double>>& weights) {
    Guides with{.curves = curves,
                .lines = guides.lines,
                .mirror_lines = guides.mirror_lines,
                .poles = guides.poles};
    if (weights) with.weights = std::span<const double>(*weights);
    return with;
}

// Each edge taken through one vertex map, or two, appended in order.
void map_edges(std::span<const VertexPair> pairs, std::span<const std::uint32_t> first,
               std::optional<std::span<const std::uint32_t>> second,
               std::vector<VertexPair>& into) {
    for (const VertexPair& e : pairs) into.push_back(map_piece_edge(e, first, second));
}

// One piece's hard edges in piece vertex numbers; none when the plan leaves
// the piece out or its sizing or analysis fails (the piece then adds no
// edges).
std::optional<FoundHardEdges> piece_hard_edges_job(const QuadLayoutConstants& constants,
                                                   const PlanEntry& entry, const PiecePlan& plan,
                                                   const MeshPiece& piece,
                                                   const PieceCurves& curves, PieceCache& cache,
                                                   const std::optional<std::vector<double>>& work_weights,
                                                   const Guides& guides, const Settings& settings) {
    if (!entry.to_mesh) return std::nullopt;
    std::optional<std::vector<double>> piece_weights;
    if (work_weights)
        piece_weights = values_at_origins<double>(*work_weights, piece.vertex_origin);
    const Guides piece_guides = guides_with(guides, curves.curves, piece_weights);
    Settings piece_settings = settings;
    if (!plan.keep_target) piece_settings.size_target = SizeTarget::Quads{entry.count};
    const double share =
        static_cast<double>(constants.least) * total_area(piece.mesh) / plan.total_area;
    const std::uint64_t budget = std::max<std::uint64_t>(1500, saturating_u64(share));

    auto reach = cached_size_analysis(cache, piece.mesh, piece_settings,
                                      TriangleBudget{constants.per_quad, budget, constants.most},
                                      piece_guides);
    if (!reach) return std::nullopt;
    if (!prepare_analysis(cache, piece.mesh)) return std::nullopt;
    return select_hard_edges(*cache.analysis, layout_rule(settings, *reach));
}

// Every piece's hard edges in input vertex numbers, the target shared over
// the pieces as a remesh would share it; a piece whose answer fails adds none.
Result<FoundHardEdges> hard_edges_by_piece(const QuadLayoutConstants& constants,
                                           HardEdgeFinder::Pieces& cached,
                                           const TriMesh& work_mesh, const Guides& work_guides,
                                           const std::optional<std::vector<double>>& work_weights,
                                           std::optional<std::span<const std::uint32_t>> to_input,
                                           const Guides& guides, const Settings& settings) {
    auto plan = share_target_over_pieces(work_mesh, cached.pieces, work_guides, settings);
    if (!plan) return plan.error();
    const std::vector<PieceCurves> curves = assign_curves_to_pieces(cached.pieces, guides.curves);
    // Each job touches only its own cache.
    const auto answers = parallel_map(cached.pieces.size(), [&](std::size_t i) {
        return piece_hard_edges_job(constants, plan->entries.at(i), *plan, cached.pieces[i],
                                    curves.at(i), cached.caches[i], work_weights, guides,
                                    settings);
    });
    FoundHardEdges found;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (!answers[i]) continue;
        const auto& origin = cached.pieces[i].vertex_origin;
        map_edges(answers[i]->kept, origin, to_input, found.kept);
        map_edges(answers[i]->left_out, origin, to_input, found.left_out);
    }
    return found;
}

// The hard edges of a work mesh that is one piece, in input vertex numbers.
Result<FoundHardEdges> single_piece_hard_edges(
    const QuadLayoutConstants& constants, PieceCache& cache, const TriMesh& work_mesh,
    const Guides& work_guides, std::optional<std::span<const std::uint32_t>> to_input,
    const Settings& settings) {
    auto reach = cached_size_analysis(cache, work_mesh, settings,
                                      TriangleBudget{constants.per_quad, constants.least,
                                                     constants.most},
                                      work_guides);
    if (!reach) return reach.error();
    if (auto prepared = prepare_analysis(cache, work_mesh); !prepared) return prepared.error();
    FoundHardEdges selected = select_hard_edges(*cache.analysis, layout_rule(settings, *reach));
    if (!to_input) return selected;
    FoundHardEdges found;
    map_edges(selected.kept, *to_input, std::nullopt, found.kept);
    map_edges(selected.left_out, *to_input, std::nullopt, found.left_out);
    return found;
}

// The largest edge count a pole record holds; more edges read as this many
// rather than wrapping round to a regular-looking count.
constexpr std::uint64_t kMostPoleEdges = 255;

struct VertexEdges {
    std::vector<std::uint64_t> count;  // distinct edges at each vertex
    std::vector<char> border;          // on an edge of one face side
};

VertexEdges vertex_edges(const PolyMesh& mesh) {
    VertexEdges edges{std::vector<std::uint64_t>(mesh.positions.size(), 0),
                      std::vector<char>(mesh.positions.size(), 0)};
    for (const auto& [key, uses] : edge_use_counts(mesh)) {
        ++at(edges.count, key[0]);
        if (key[1] != key[0]) ++at(edges.count, key[1]);
        if (uses == 1) at(edges.border, key[0]) = at(edges.border, key[1]) = 1;
    }
    return edges;
}

// The index of the nearest guide pole of this valence within `radius` of
// `p`, the first of equally near ones.
std::optional<std::uint32_t> answered_pole(std::span<const Pole> poles, std::uint64_t valence,
                                           const Vec3& p, double radius) {
    std::optional<std::uint32_t> best;
    double best_distance = 0.0;
    for (std::size_t i = 0; i < poles.size(); ++i) {
        if (poles[i].valence != valence) continue;
        const double distance = (poles[i].position - p).norm();
        if (!(distance <= radius)) continue;
        if (best && !total_order_less(distance, best_distance)) continue;
        best = static_cast<std::uint32_t>(i);
        best_distance = distance;
    }
    return best;
}

// The work group of the triangle nearest q, 0 when none is found.
std::uint32_t group_near(const Bvh& tree, std::span<const std::uint32_t> groups, const Vec3& q) {
    const NearestHit hit = nearest_point(tree, q);
    return hit.found ? at(groups, hit.triangle) : 0;
}

struct FaceGroup {
    std::uint32_t group = 0;
    char across = 0;
};

FaceGroup face_group(const std::vector<std::uint32_t>& face, const PolyMesh& mesh,
                     std::span<const std::uint32_t> groups, const Bvh& tree) {
    if (face.empty()) return {};
    Vec3 centroid = Vec3::Zero();
    for (std::uint32_t v : face) centroid += at(mesh.positions, v);
    centroid /= static_cast<double>(face.size());
    FaceGroup answer{group_near(tree, groups, centroid), 0};
    // Points a little inside the corners: a corner itself sits on the border
    // of the groups whenever the face's edges follow it.
    for (std::uint32_t v : face)
        if (group_near(tree, groups, 0.8 * at(mesh.positions, v) + 0.2 * centroid) !=
            answer.group) {
            answer.across = 1;
            break;
        }
    return answer;
}

}  // namespace

std::vector<ResultPole> pole_records(const PolyMesh& result, const TriMesh& input,
                                     const Bvh& input_tree, std::span<const Pole> guide_poles,
                                     double pole_radius) {
    const VertexEdges edges = vertex_edges(result);
    std::vector<ResultPole> poles;
    // Each position is looked up once: the copies of a stacked input give
    // many poles on one spot, and a search among a million coincident
    // triangles visits them all.
    FlatHashMap<std::array<std::uint64_t, 3>, NearestHit, ArrayHash<std::uint64_t, 3>> nearest;
    for (std::size_t v = 0; v < result.positions.size(); ++v) {
        const std::uint64_t count = std::min(edges.count[v], kMostPoleEdges);
        if (count == 0 || count == 4 || edges.border[v]) continue;
        const Vec3& p = result.positions[v];
        const std::array<std::uint64_t, 3> spot{std::bit_cast<std::uint64_t>(p.x()),
                                                std::bit_cast<std::uint64_t>(p.y()),
                                                std::bit_cast<std::uint64_t>(p.z())};
        const NearestHit* known = nearest.find(spot);
        const NearestHit hit =
            known ? *known : nearest.try_emplace(spot, nearest_point(input_tree, p)).first;
        if (!hit.found) continue;
        const SurfaceLocation on = barycentric_on_triangle(input, hit.triangle, hit.point);
        poles.push_back(ResultPole{
            .triangle = hit.triangle,
            .barycentric = {1.0 - on.weight1 - on.weight2, on.weight1, on.weight2},
            .point = hit.point,
            .valence = static_cast<std::uint8_t>(count),
            .imposed = answered_pole(guide_poles, count, p, pole_radius)});
    }
    return poles;
}

ResultFaceGroups assign_face_groups(const PolyMesh& result, const TriMesh& work_mesh,
                                    std::span<const std::uint32_t> work_groups,
                                    const Bvh& work_tree) {
    QUORVEL_CHECK(work_groups.size() == work_mesh.triangles.size(),
                  "the work groups name one group per work triangle");
    // Each face's queries are independent; answers come back in face order.
    const std::vector<FaceGroup> answers = parallel_map(result.faces.size(), [&](std::size_t f) {
        return face_group(result.faces[f], result, work_groups, work_tree);
    });
    ResultFaceGroups groups;
    groups.face_groups.reserve(answers.size());
    for (const FaceGroup& answer : answers) {
        groups.face_groups.push_back(answer.group);
        groups.faces_across_groups += static_cast<std::uint64_t>(answer.across);
    }
    return groups;
}

Result<RemeshOutput> run_quad_layout(const QuadLayoutConstants& constants, const TriMesh& mesh,
                                     const Guides& guides, const Settings& settings,
                                     Recorder& recorder) {
    if (auto valid = validate_settings(settings); !valid) return valid.error();
    if (auto valid = validate_mesh(mesh); !valid) return valid.error();
    const std::size_t n_vertices = mesh.positions.size();
    const std::size_t n_triangles = mesh.triangles.size();
    if (guides.weights && guides.weights->size() != n_vertices)
        return Error::invalid_parameters(format("{} {} for {} {}", guides.weights->size(),
                                                "weights painted", n_vertices, "vertices"));
    if (guides.groups && guides.groups->size() != n_triangles)
        return Error::invalid_parameters(format("{} {} for {} {}", guides.groups->size(),
                                                "groups", n_triangles, "triangles"));

    const std::optional<WorkMesh> cleaned = build_work_mesh(mesh);
    const TriMesh& work_mesh = cleaned ? cleaned->mesh : mesh;
    std::optional<std::span<const std::uint32_t>> to_input;
    if (cleaned) to_input = std::span<const std::uint32_t>(cleaned->vertex_origin);
    const std::optional<std::vector<double>> work_weights =
        weights_on_work_mesh(guides.weights, to_input);
    std::optional<std::vector<std::uint32_t>> work_groups;
    if (guides.groups && cleaned)
        work_groups = values_at_origins<std::uint32_t>(*guides.groups, cleaned->triangle_origin);
    else if (guides.groups)
        work_groups.emplace(guides.groups->begin(), guides.groups->end());

    // The layout must follow the group borders, so they join the lines.
    std::vector<GuideLine> lines(guides.lines.begin(), guides.lines.end());
    if (work_groups) {
        const std::vector<GuideLine> borders = group_border_lines(work_mesh, *work_groups);
        lines.insert(lines.end(), borders.begin(), borders.end());
    }
    Guides run_guides = guides_with(guides, guides.curves, work_weights);
    run_guides.lines = lines;

    auto output = remesh_pieces(layout_piece_function(), piece_last_resort(), constants,
                                work_mesh, run_guides, settings, recorder);
    if (!output) return output.error();
    RemeshOutput& result = *output;
    if (cleaned) {
        result.report.welded_vertices = cleaned->welded_vertices;
        result.report.edges_taken_apart = cleaned->edges_taken_apart;
    }

    // Poles name the caller's triangles, whatever the work mesh made of them.
    const Bvh input_tree = build_bvh_for_mesh(mesh);
    result.poles = pole_records(result.mesh, mesh, input_tree, guides.poles,
                                2.0 * result.report.target_edge_length);

    if (work_groups) {
        const Bvh work_tree = build_bvh_for_mesh(work_mesh);
        ResultFaceGroups groups =
            assign_face_groups(result.mesh, work_mesh, *work_groups, work_tree);
        result.face_groups = std::move(groups.face_groups);
        result.report.faces_across_groups += groups.faces_across_groups;
    }
    return output;
}

Result<FoundHardEdges> quad_layout_hard_edges(const QuadLayoutConstants& constants,
                                              HardEdgeFinder& finder, const Guides& guides,
                                              const Settings& settings) {
    if (auto valid = validate_settings(settings); !valid) return valid.error();
    if (auto valid = validate_mesh(finder.mesh); !valid) return valid.error();
    const std::size_t n_vertices = finder.mesh.positions.size();
    if (guides.weights && guides.weights->size() != n_vertices)
        return Error::invalid_parameters(
            format("{} weights painted for {} vertices", guides.weights->size(), n_vertices));

    forget_answers_for_new_weights(finder, guides);
    HardEdgeFinder::Pieces& cached = cached_pieces(finder);
    const TriMesh& work_mesh = cached.work_mesh ? cached.work_mesh->mesh : finder.mesh;
    std::optional<std::span<const std::uint32_t>> to_input;
    if (cached.work_mesh) to_input = std::span<const std::uint32_t>(cached.work_mesh->vertex_origin);
    const std::optional<std::vector<double>> work_weights =
        weights_on_work_mesh(guides.weights, to_input);
    const Guides work_guides = guides_with(guides, guides.curves, work_weights);

    if (cached.pieces.size() > 1)
        return hard_edges_by_piece(constants, cached, work_mesh, work_guides, work_weights,
                                   to_input, guides, settings);
    return single_piece_hard_edges(constants, cached.single, work_mesh, work_guides, to_input,
                                   settings);
}

}  // namespace quorvel
