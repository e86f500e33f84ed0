/*
 * Turns a size target, given as a quad count, an edge length or a range of sizes, into the edge
 * length and quad count a layout attempt aims at. Counts and lengths need arithmetic alone, while
 * a range is checked, measured on a prepared work surface and then scaled up if it calls for too
 * many quads. That surface is costly, so it stays in the caller's memo, the only state carried
 * from one call to the next. The later functions turn per-vertex sizes into relative sizes for a
 * refinement and estimate how many triangles those will give.
 */
#include "run/size_target.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "base/format.hpp"
#include "base/numeric.hpp"
#include "mesh/vertex_geometry.hpp"
#include "preprocess/preprocessor.hpp"
#include "sizing/sizing.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

namespace {

// Doubles go in as bit patterns, so keys match on exact equality and a NaN equals itself. Each
// optional angle takes two slots because an absent angle and an angle of 0.0 both have zero bits;
// the flag tells them apart. A setting newly passed to the preparation must also enter this key,
// or a surface made with its old value would be reused.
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
    // With the default budget, 12 quads give 10 * 10 * 12 = 1200, raised to a floor of 1500, and
    // the 120 triangles asked for become 1500. For 5000 quads the floor is 20000 and the 50000
    // asked for stand.
    const std::uint64_t floor = std::min(
        budget.least,
        std::max(kFewestWorkTriangles, saturating_u64(10.0 * budget.per_quad * quads)));
    return clamp_count(budget.per_quad * quads, floor, budget.most);
}

Status check_quad_count(const SizeTarget::Quads& quads, std::string_view zero_message) {
    if (quads.count == 0) return Error::invalid_parameters(std::string(zero_message));
    return {};
}

Status check_edge_length(double length) {
    // The test is negated as a whole so that a NaN, for which each comparison is false, is refused
    // too.
    if (!(length > 0.0 && std::isfinite(length)))
        return Error::invalid_parameters(format("edge length {} is not positive", length));
    return {};
}

Status check_size_range(const SizeTarget::Range& range) {
    const double largest = range.largest, smallest = range.smallest;
    // Written so that a NaN bound fails.
    if (!(smallest > 0.0 && std::isfinite(smallest) && std::isfinite(largest) &&
          largest >= smallest))
        return Error::invalid_parameters(
            format("quads from {} to {}: not a smallest and a largest size", smallest, largest));
    return {};
}

// Invalid targets answer NaN instead of an error, which lets check_buildable_target pass them on
// with a plain comparison. Each check's Status is used as a condition here, true meaning that the
// target passed.
double fewest_target_faces(const Settings& settings, double area) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const SizeTarget& target = settings.size_target;
    if (const auto* quads = target.quads())
        return check_quad_count(*quads) ? static_cast<double>(quads->count) : kNaN;
    if (const auto* length = target.edge_length()) {
        const double e = length->length;
        // Dividing twice avoids forming e * e, which underflows to zero for a length such as
        // 1e-200.
        return check_edge_length(e) ? area / e / e : kNaN;
    }
    const auto* range = target.range();
    QUORVEL_CHECK(range != nullptr, "a size target is quads, an edge length or a range");
    if (!check_size_range(*range)) return kNaN;
    const double most = settings.most_quads == 0 ? 1.0 : static_cast<double>(settings.most_quads);
    return std::min(area / range->largest / range->largest, most);
}

Status check_buildable_target(const Settings& settings, double area) {
    const double faces = fewest_target_faces(settings, area);
    // Comparing a NaN gives false, so a target that failed its own check is not refused here.
    if (faces > static_cast<double>(kMostTargetFaces))
        return Error::invalid_parameters(
            format("the size target asks for more than the {} faces a run can build",
                   kMostTargetFaces));
    return {};
}

Result<TargetSize> target_size(const SizeTarget& target, double area) {
    if (const auto* quads = target.quads()) {
        if (auto ok = check_quad_count(*quads); !ok) return ok.error();
        const auto n = static_cast<double>(quads->count);
        return TargetSize{n, std::sqrt(area / n)};
    }
    if (const auto* length = target.edge_length()) {
        const double e = length->length;
        if (auto ok = check_edge_length(e); !ok) return ok.error();
        return TargetSize{area / (e * e), e};
    }
    const auto* range = target.range();
    QUORVEL_CHECK(range != nullptr, "a size target is quads, an edge length or a range");
    if (auto ok = check_size_range(*range); !ok) return ok.error();
    const double largest = range->largest, smallest = range->smallest;
    // The geometric mean stands for the whole range: sizes 4 to 1 on an area of 100 give an edge
    // length of 2 and 25 quads.
    return TargetSize{area / (largest * smallest), std::sqrt(largest * smallest)};
}

SizingRequest run_sizing_request(SizeTargetKind kind, double largest, double smallest,
                                 double edge_length, const Settings& settings,
                                 const TriMesh& mesh, const Guides* guides) {
    SizingRequest request;
    request.range_given = kind == SizeTargetKind::Range;
    request.largest = largest;
    request.smallest = smallest;
    request.edge_length = edge_length;
    request.adaptivity = settings.adaptivity;
    request.quads_a_turn = settings.quads_a_turn;
    // The guides may be null or carry no weights; density_contrast is then left at the request's
    // default along with the weight fields.
    if (guides && guides->weights) {
        // The request keeps the address of the mesh, so the mesh must outlive it.
        request.weights_mesh = &mesh;
        request.weights = *guides->weights;
        request.density_contrast = settings.density_contrast;
    }
    request.quads_around = settings.quads_around;
    return request;
}

Result<SizeTargetAnalysis> analyse_size_target(const TriMesh& mesh, const Settings& settings,
                                               const TriangleBudget& budget,
                                               const Guides* guides, Recorder& recorder,
                                               SizeMemo& memo) {
    const double area = total_area(mesh);
    SizeTargetAnalysis answer;
    const auto* range = settings.size_target.range();
    // A count or a length is answered here without opening a stage or touching the memo; kind and
    // ran keep their defaults to say that nothing was analysed.
    if (!range) {
        auto size = target_size(settings.size_target, area);
        if (!size) return size.error();
        answer.quads = size->quads;
        answer.edge_length = size->edge_length;
        return answer;
    }
    if (auto ok = check_size_range(*range); !ok) return ok.error();
    const double largest = range->largest;
    const double smallest = range->smallest;

    if (auto stage = recorder.stage("analysis"); !stage) return stage.error();
    const double reach = std::sqrt(largest * smallest);
    const std::uint64_t triangles = work_triangle_budget(budget, area / (reach * reach));
    // The range enters the key only through its geometric mean, so 4 to 1 and 2 to 2 share one
    // prepared surface.
    const auto key = memo_key(triangles, reach, settings);
    if (!memo.entry || memo.entry->key != key) {
        // The old entry goes before the new surface is built. A failed build then leaves the memo
        // empty, and two surfaces are not held at once.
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

    const SizingRequest sizing = run_sizing_request(SizeTargetKind::Range, largest, smallest,
                                                    reach, settings, mesh, guides);
    auto analysis = analyse_sizing(CurvatureSizer{}, memo.entry->work_surface, sizing);
    if (!analysis) return analysis.error();

    // Density and the share below the smallest size are measured with the range as given, before
    // any scaling, so below_smallest refers to the size the settings asked for.
    const SizeParams params = range_size_params(largest, smallest);
    const double density = sum_quad_density(*analysis, params);
    const double below = area_share_below_size(*analysis, params);

    const double most = settings.most_quads == 0 ? 1.0 : static_cast<double>(settings.most_quads);
    const double wanted = std::max(density, 1.0);
    // The quad count falls with the square of the size, hence the root. If 40000 quads are wanted
    // and 10000 allowed, f is 2: both sizes double, their ratio stays the same and the count
    // becomes 10000.
    const double f = wanted > most ? std::sqrt(wanted / most) : 1.0;
    answer.kind = SizeTargetKind::Range;
    answer.largest = largest * f;
    answer.smallest = smallest * f;
    answer.ran = true;
    answer.report_largest = answer.largest;
    answer.report_smallest = answer.smallest;
    answer.quads_wanted = wanted;
    answer.below_smallest = below;
    answer.quads = std::min(wanted, most);
    // Taken from the final count and not from reach, so that quads of this edge length cover the
    // area.
    answer.edge_length = std::sqrt(area / answer.quads);
    return answer;
}

std::optional<std::vector<double>> relative_sizes(const WorkSurface& surface,
                                                  std::span<const double> sizes,
                                                  std::uint64_t triangles, std::uint64_t limit) {
    const double mean = edge_length_stats(surface.mesh).mean;
    if (!(mean > 0.0 && std::isfinite(mean)) || sizes.size() != surface.mesh.positions.size())
        return std::nullopt;
    constexpr double kLeast = std::numeric_limits<double>::min();
    std::vector<double> rel(sizes.size());
    bool any_small = false;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Sizes above the mean edge become 1, so the refinement does not coarsen, and zero or
        // negative ones rise to the smallest normal double to keep the divisions below defined.
        rel[i] = std::clamp(sizes[i] / mean, kLeast, 1.0);
        if (std::isnan(rel[i])) rel[i] = 1.0;  // no size known: keep the mean edge
        any_small = any_small || rel[i] < 0.75;
    }
    if (!any_small) return std::nullopt;

    const auto& areas = surface.vertex_areas;
    double area_sum = 0.0;
    for (double a : areas) area_sum += a;
    // Triangles grow as 1 / size², averaged by vertex area. With 20000 triangles, half the area at
    // 0.5 and half at 1, this gives 20000 * (0.5 * 4 + 0.5) = 50000. Raising the floor can only
    // lower the result, which the bisection relies on.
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
        // Bisects for the lowest floor that fits: lo stays over the limit and hi is the side that
        // fits, so hi is the one taken. In the example above, a limit of 40000 gives a floor of
        // about 0.577. If even unrefined triangles exceed the limit, hi stays at 1 and the next
        // test returns none.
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
    return rel;
}

std::optional<SizeLookup> build_size_lookup(const WorkSurface& surface,
                                            std::span<const double> sizes,
                                            std::uint64_t triangles, std::uint64_t limit) {
    // The sizes come first so that no tree is built when there is nothing to refine.
    auto rel = relative_sizes(surface, sizes, triangles, limit);
    if (!rel) return std::nullopt;
    return SizeLookup{surface.mesh, build_bvh_for_mesh(surface.mesh), std::move(*rel)};
}

double refined_density(const TriMesh& mesh, std::span<const double> relative) {
    double area_sum = 0.0;
    double weighted = 0.0;
    for (const Tri& t : mesh.triangles) {
        const Vec3& a = at(mesh.positions, t[0]);
        const Vec3& b = at(mesh.positions, t[1]);
        const Vec3& c = at(mesh.positions, t[2]);
        const double area = 0.5 * (b - a).cross(c - a).norm();
        double sides = 0.0;
        for (int k = 0; k < 3; ++k) {
            // Sizes must be positive, as relative_sizes leaves them. Corners of 0.5, 1 and 1 give
            // sides of 0.5, 1 and 0.5, so the triangle counts (4 + 1 + 4) / 3 = 3 times.
            const double size = std::min(at(relative, t[k]), at(relative, t[(k + 1) % 3]));
            sides += 1.0 / (size * size);
        }
        area_sum += area;
        weighted += area * sides / 3.0;
    }
    return area_sum > 0.0 ? weighted / area_sum : 1.0;
}

std::vector<double> scale_values(std::span<const double> values, double factor) {
    std::vector<double> scaled(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) scaled[i] = values[i] * factor;
    return scaled;
}

}  // namespace quorvel
