#include "methods/quad_layout.hpp"

#include <algorithm>

#include "base/format.hpp"
#include "base/numeric.hpp"
#include "base/parallel.hpp"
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
    if (work_weights) {
        piece_weights.emplace();
        piece_weights->reserve(piece.vertex_origin.size());
        for (std::uint32_t v : piece.vertex_origin) piece_weights->push_back(at(*work_weights, v));
    }
    Guides piece_guides{.curves = curves.curves,
                        .lines = guides.lines,
                        .mirror_lines = guides.mirror_lines,
                        .poles = guides.poles};
    if (piece_weights) piece_guides.weights = std::span<const double>(*piece_weights);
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

}  // namespace

Result<FoundHardEdges> quad_layout_hard_edges(const QuadLayoutConstants& constants,
                                              HardEdgeFinder& finder, const Guides& guides,
                                              const Settings& settings) {
    if (auto valid = validate_settings(settings); !valid) return valid.error();
    if (auto valid = validate_mesh(finder.mesh); !valid) return valid.error();
    const std::size_t n_vertices = finder.mesh.positions.size();
    if (guides.weights && guides.weights->size() != n_vertices)
        return Error::invalid_parameters(
            format("{} weights painted for {} vertices", guides.weights->size(), n_vertices));

    if (!same_weights(finder.weights, guides.weights)) {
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

    if (!finder.pieces) {
        HardEdgeFinder::Pieces made;
        made.work_mesh = build_work_mesh(finder.mesh);
        made.pieces = split_into_pieces(made.work_mesh ? made.work_mesh->mesh : finder.mesh);
        made.caches.resize(made.pieces.size());
        finder.pieces = std::move(made);
    }
    HardEdgeFinder::Pieces& cached = *finder.pieces;
    const TriMesh& work_mesh = cached.work_mesh ? cached.work_mesh->mesh : finder.mesh;
    std::optional<std::span<const std::uint32_t>> to_input;
    if (cached.work_mesh) to_input = std::span<const std::uint32_t>(cached.work_mesh->vertex_origin);

    std::optional<std::vector<double>> work_weights;
    if (guides.weights) {
        if (cached.work_mesh) {
            work_weights.emplace();
            for (std::uint32_t v : cached.work_mesh->vertex_origin)
                work_weights->push_back(at(*guides.weights, v));
        } else {
            work_weights.emplace(guides.weights->begin(), guides.weights->end());
        }
    }
    Guides work_guides{.curves = guides.curves,
                       .lines = guides.lines,
                       .mirror_lines = guides.mirror_lines,
                       .poles = guides.poles};
    if (work_weights) work_guides.weights = std::span<const double>(*work_weights);

    FoundHardEdges found;
    const auto map_all = [&](const std::vector<VertexPair>& pairs,
                             std::span<const std::uint32_t> first,
                             std::optional<std::span<const std::uint32_t>> second,
                             std::vector<VertexPair>& into) {
        for (const VertexPair& e : pairs) into.push_back(map_piece_edge(e, first, second));
    };

    if (cached.pieces.size() > 1) {
        auto plan = share_target_over_pieces(work_mesh, cached.pieces, work_guides, settings);
        if (!plan) return plan.error();
        const std::vector<PieceCurves> curves =
            assign_curves_to_pieces(cached.pieces, guides.curves);
        // Each job touches only its own cache.
        const auto answers = parallel_map(cached.pieces.size(), [&](std::size_t i) {
            return piece_hard_edges_job(constants, plan->entries.at(i), *plan, cached.pieces[i],
                                        curves.at(i), cached.caches[i], work_weights, guides,
                                        settings);
        });
        for (std::size_t i = 0; i < answers.size(); ++i) {
            if (!answers[i]) continue;
            const auto& origin = cached.pieces[i].vertex_origin;
            map_all(answers[i]->kept, origin, to_input, found.kept);
            map_all(answers[i]->left_out, origin, to_input, found.left_out);
        }
        return found;
    }

    auto reach = cached_size_analysis(cached.single, work_mesh, settings,
                                      TriangleBudget{constants.per_quad, constants.least,
                                                     constants.most},
                                      work_guides);
    if (!reach) return reach.error();
    if (auto prepared = prepare_analysis(cached.single, work_mesh); !prepared)
        return prepared.error();
    const FoundHardEdges selected = select_hard_edges(*cached.single.analysis,
                                                      layout_rule(settings, *reach));
    if (!to_input) return selected;
    for (const VertexPair& e : selected.kept)
        found.kept.push_back({at(*to_input, e.first), at(*to_input, e.second)});
    for (const VertexPair& e : selected.left_out)
        found.left_out.push_back({at(*to_input, e.first), at(*to_input, e.second)});
    return found;
}

}  // namespace quorvel
