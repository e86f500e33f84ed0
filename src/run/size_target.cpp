#include "run/size_target.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "base/format.hpp"
#include "base/numeric.hpp"
#include "mesh/vertex_geometry.hpp"
#include "preprocess/preprocessor.hpp"
#include "sizing/sizing.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

namespace {

std::array<std::uint64_t, 6> memo_key(std::uint64_t triangles, double reach,
                                      const Settings& settings) {
    const auto bits = [](std::optional<double> v) {
        return v ? std::bit_cast<std::uint64_t>(*v) : std::uint64_t{0};
    };
    return {triangles,
            std::bit_cast<std::uint64_t>(reach),
            settings.crease_angle ? 1u : 0u,
            bits(settings.crease_angle),
            settings.edge_angle ? 1u : 0u,
            bits(settings.edge_angle)};
}

}  // namespace

std::uint64_t work_triangle_budget(const TriangleBudget& budget, double quads) {
    return clamp_count(budget.per_quad * quads, budget.least, budget.most);
}

Result<SizeTargetAnalysis> analyse_size_target(const TriMesh& mesh, const Settings& settings,
                                               const TriangleBudget& budget,
                                               const Guides* guides, Recorder& recorder,
                                               SizeMemo& memo) {
    const double area = total_area(mesh);
    SizeTargetAnalysis answer;
    if (const auto* quads = settings.size_target.quads()) {
        if (quads->count == 0) return Error::invalid_parameters("target quad count is zero");
        answer.quads = static_cast<double>(quads->count);
        answer.edge_length = std::sqrt(area / answer.quads);
        return answer;
    }
    if (const auto* length = settings.size_target.edge_length()) {
        const double e = length->length;
        if (!(e > 0.0 && std::isfinite(e)))
            return Error::invalid_parameters(format("edge length {} is not positive", e));
        answer.quads = area / (e * e);
        answer.edge_length = e;
        return answer;
    }
    const auto& range = *settings.size_target.range();
    const double largest = range.largest;
    const double smallest = range.smallest;
    if (!(smallest > 0.0 && std::isfinite(smallest) && std::isfinite(largest) &&
          largest >= smallest))
        return Error::invalid_parameters(
            format("quads from {} to {}: not a smallest and a largest size", smallest, largest));

    if (auto stage = recorder.stage("analysis"); !stage) return stage.error();
    const double reach = std::sqrt(largest * smallest);
    const std::uint64_t triangles = work_triangle_budget(budget, area / (reach * reach));
    const auto key = memo_key(triangles, reach, settings);
    if (!memo.entry || memo.entry->key != key) {
        memo.entry.reset();
        PreprocessRequest request;
        request.crease_angle = settings.crease_angle;
        request.reach = reach;
        request.edge_angle = settings.edge_angle;
        request.triangles = triangles;
        auto surface = build_isotropic_work_surface(IsotropicPreprocessor{}, mesh, request);
        if (!surface) return surface.error();
        memo.entry = SizeMemo::Entry{key, std::move(*surface)};
    }

    SizingRequest sizing;
    sizing.range_given = 1;
    sizing.largest = largest;
    sizing.smallest = smallest;
    sizing.edge_length = reach;
    sizing.adaptivity = settings.adaptivity;
    sizing.quads_a_turn = settings.quads_a_turn;
    if (guides && guides->weights) {
        sizing.weights_mesh = &mesh;
        sizing.weights = *guides->weights;
        sizing.density_contrast = settings.density_contrast;
    }
    sizing.quads_around = settings.quads_around;
    auto analysis = analyse_sizing(CurvatureSizer{}, memo.entry->work_surface, sizing);
    if (!analysis) return analysis.error();

    const SizeParams params = range_size_params(largest, smallest);
    const double density = sum_quad_density(*analysis, params);
    const double below = area_share_below_size(*analysis, params);

    const double most = settings.most_quads == 0 ? 1.0 : static_cast<double>(settings.most_quads);
    const double wanted = std::max(density, 1.0);
    const double f = wanted > most ? std::sqrt(wanted / most) : 1.0;
    answer.kind = 1;
    answer.largest = largest * f;
    answer.smallest = smallest * f;
    answer.ran = 1;
    answer.report_largest = answer.largest;
    answer.report_smallest = answer.smallest;
    answer.quads_wanted = wanted;
    answer.below_smallest = below;
    answer.quads = std::min(wanted, most);
    answer.edge_length = std::sqrt(area / answer.quads);
    return answer;
}

std::optional<SizeLookup> build_size_lookup(const WorkSurface& surface,
                                            std::span<const double> sizes,
                                            std::uint64_t triangles, std::uint64_t limit) {
    const double mean = edge_length_stats(surface.mesh).mean;
    if (!(mean > 0.0 && std::isfinite(mean)) || sizes.size() != surface.mesh.positions.size())
        return std::nullopt;
    constexpr double kLeast = std::numeric_limits<double>::min();
    std::vector<double> rel(sizes.size());
    bool any_small = false;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        rel[i] = std::clamp(sizes[i] / mean, kLeast, 1.0);
        if (std::isnan(rel[i])) rel[i] = 1.0;  // no size known: keep the mean edge
        any_small = any_small || rel[i] < 0.75;
    }
    if (!any_small) return std::nullopt;

    const auto& areas = surface.vertex_areas;
    double area_sum = 0.0;
    for (double a : areas) area_sum += a;
    const auto expected = [&](double floor) {
        double sum = 0.0;
        for (std::size_t i = 0; i < rel.size() && i < areas.size(); ++i) {
            const double r = std::max(rel[i], floor);
            sum += areas[i] / (r * r);
        }
        return static_cast<double>(triangles) * sum / area_sum;
    };
    double r = *std::min_element(rel.begin(), rel.end());
    if (expected(r) > static_cast<double>(limit)) {
        double lo = r;
        double hi = 1.0;
        for (int round = 0; round < 40; ++round) {
            const double mid = (lo + hi) * 0.5;
            if (expected(mid) > static_cast<double>(limit))
                lo = mid;
            else
                hi = mid;
        }
        r = hi;
    }
    if (r >= 0.75) return std::nullopt;
    for (double& value : rel) value = std::max(value, r);
    SizeLookup lookup{surface.mesh, build_bvh_for_mesh(surface.mesh), std::move(rel)};
    return lookup;
}

std::vector<double> scale_values(std::span<const double> values, double factor) {
    std::vector<double> scaled(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) scaled[i] = values[i] * factor;
    return scaled;
}

}  // namespace quorvel
