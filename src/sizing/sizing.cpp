#include "sizing/sizing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/angles.hpp"
#include "base/format.hpp"
#include "base/numeric.hpp"
#include "base/parallel.hpp"
#include "preprocess/curvature.hpp"
#include "sizing/thickness.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Quads a full turn of curvature gets outside range targets.
constexpr double kQuadsATurn = 12.0;
constexpr u64 kMostCount = 400;
constexpr int kBisectionSteps = 40;

// Zero of either sign, or a positive finite number.
bool is_quad_number(double q) { return q == 0.0 || (q > 0.0 && std::isfinite(q)); }

// Every check of the request that analyse_sizing makes, in the order its
// errors are reported. Nothing between them can fail, so running them all
// before the costly curvature and thickness work reports the same first error.
Status check_request(const SizingRequest& r) {
    if (!(r.adaptivity >= 0.0 && r.adaptivity <= 1.0))
        return Error::invalid_parameters(
            format("adaptivity {} is not between 0 and 1", r.adaptivity));
    if (!is_quad_number(r.quads_a_turn))
        return Error::invalid_parameters(
            format("quads to a turn: {} is not a number of quads", r.quads_a_turn));
    if (!is_quad_number(r.quads_around))
        return Error::invalid_parameters(
            format("quads around a thin part: {} is not a number of quads", r.quads_around));
    if (!(r.edge_length > 0.0 && std::isfinite(r.edge_length)))
        return Error::invalid_parameters(format("edge length {} is not positive", r.edge_length));
    if (r.weights_mesh != nullptr) {
        const u64 n_weights = r.weights.size();
        const u64 n_vertices = r.weights_mesh->positions.size();
        if (n_weights != n_vertices)
            return Error::invalid_parameters(
                format("{} weights painted for {} vertices", n_weights, n_vertices));
        for (const double w : r.weights)
            if (!(w >= 0.0 && w <= 1.0))
                return Error::invalid_parameters("painted weights must lie between 0 and 1");
        if (!(r.density_contrast >= 1.0 && std::isfinite(r.density_contrast)))
            return Error::invalid_parameters(
                format("density contrast {} is not 1 or more", r.density_contrast));
    }
    return {};
}

Status check_range(const SizingRequest& r) {
    const bool sound = r.smallest > 0.0 && std::isfinite(r.smallest) &&
                       std::isfinite(r.largest) && r.largest >= r.smallest;
    if (!sound)
        return Error::invalid_parameters(format(
            "quads from {} to {}: not a smallest and a largest size", r.smallest, r.largest));
    return {};
}

bool is_uniform_request(const SizingRequest& r) {
    return !r.range_given && r.adaptivity == 0.0 && r.weights_mesh == nullptr &&
           r.quads_around == 0.0;
}

// round(x^2) as a count in [1, 400]; NaN and 0 both give 1.
u64 squared_count(double x) {
    return std::clamp<u64>(round_to_u64(x * x), 1, kMostCount);
}

// The painted-weight factor of every work vertex: contrast^(-(p - least)/2)
// with p the weight interpolated at the nearest point of the painted mesh.
std::vector<double> weight_factors(const WorkSurface& surface, const SizingRequest& r) {
    const TriMesh& painted = *r.weights_mesh;
    double least = kInfinity;
    for (const double w : r.weights)
        if (w < least) least = w;
    const double log_contrast = std::log(r.density_contrast);
    const Bvh bvh = build_bvh_for_mesh(painted);
    return parallel_map(surface.mesh.positions.size(), [&](std::size_t v) {
        const NearestHit hit = nearest_point(bvh, surface.mesh.positions[v]);
        if (!hit.found) return 1.0;
        const SurfaceLocation loc = barycentric_on_triangle(painted, hit.triangle, hit.point);
        const Tri& tri = painted.triangles[hit.triangle];
        const double u = 1.0 - loc.weight1 - loc.weight2;
        // The paint above the least, interpolated from the corners' excess:
        // corners painted with the least value add exactly nothing, so equal
        // weights give factor 1 exactly.
        const double above = u * (at(r.weights, tri[0]) - least) +
                             loc.weight1 * (at(r.weights, tri[1]) - least) +
                             loc.weight2 * (at(r.weights, tri[2]) - least);
        return std::exp(-0.5 * std::fmax(above, 0.0) * log_contrast);
    });
}

// The analysis of a request that passed check_request.
SizingAnalysis build_analysis(const CurvatureSizer& sizer, const WorkSurface& surface,
                              const SizingRequest& r) {
    const TriMesh& mesh = surface.mesh;
    const std::size_t n = mesh.positions.size();
    QUORVEL_CHECK(surface.vertex_normals.size() == n && surface.vertex_areas.size() == n,
                  "a work surface has one normal and one area per vertex");
    const double L = r.edge_length;

    SizingAnalysis a;
    a.positions = mesh.positions;
    a.vertex_areas = surface.vertex_areas;
    a.topology = build_topology(mesh);
    const double mean =
        std::max(edge_length_stats(mesh).mean, std::numeric_limits<double>::min());

    double q = kQuadsATurn;
    double floor = sizer.curvature_floor / L;
    if (r.range_given) {
        a.power = r.quads_a_turn != 0.0 ? 1.0 : 0.0;
        q = r.quads_a_turn != 0.0 ? r.quads_a_turn : 1.0;
        floor = 0.0;
    } else {
        a.power = r.adaptivity * 0.5;
    }

    a.curvature_sizes.assign(n, kInfinity);
    if (a.power > 0.0) {
        const u64 rings = squared_count(sizer.curvature_reach * L / mean);
        const std::vector<CurvatureTensor> tensors =
            curvature_tensors(mesh, surface.vertex_normals, surface.vertex_areas,
                              a.topology.neighbours, surface.hard_edges, rings);
        const CurvatureField field = principal_curvatures(tensors, surface.vertex_normals);
        for (std::size_t v = 0; v < n; ++v) {
            const double k = std::fmax(std::abs(field.k_major[v]), std::abs(field.k_minor[v]));
            a.curvature_sizes[v] = kTwoPi / ((k + floor) * q);
        }
    }

    a.thickness_sizes.assign(n, kInfinity);
    if (r.quads_around > 0.0) {
        const ThicknessMeasures m = measure_thickness(
            mesh, surface.vertex_normals, r.quads_around * L * sizer.thickness_reach);
        for (std::size_t v = 0; v < n; ++v)
            if (m.width[v] <= sizer.thickness_ratio * m.thickness[v])
                a.thickness_sizes[v] = m.circumference[v] / r.quads_around;
    }

    if (r.weights_mesh != nullptr) a.weight_factors = weight_factors(surface, r);
    else a.weight_factors.assign(n, 1.0);

    a.passes = squared_count(sizer.smoothing_reach * L / mean);
    a.grade = sizer.grade;
    return a;
}

// The curvature ratio of one vertex before its logarithm is taken.
double curvature_ratio(const SizingAnalysis& a, std::size_t v, const SizeParams& p) {
    if (a.power == 0.0) return 1.0;
    double b = std::pow(at(a.curvature_sizes, v) / p.reference, a.power);
    if (std::isfinite(p.variation)) {
        // Written out so that a NaN ratio stays NaN.
        if (b < 1.0 / p.variation) b = 1.0 / p.variation;
        else if (b > p.variation) b = p.variation;
    }
    return b;
}

// The hot loops index by neighbour without checks: check the lists once.
void check_neighbours(const SizingAnalysis& a) {
    const VertexLists& nb = a.topology.neighbours;
    const std::size_t n = a.positions.size();
    QUORVEL_CHECK(nb.size() == n && a.vertex_areas.size() == n,
                  "a sizing analysis has one neighbour list and one area per vertex");
    QUORVEL_CHECK(nb.offsets.empty() ? nb.items.empty() : nb.offsets.back() == nb.items.size(),
                  "neighbour rows end at the end of the neighbour entries");
    for (const u32 k : nb.items)
        QUORVEL_CHECK(k < n, "neighbours are vertices of the analysed surface");
}

// Per neighbour entry of the topology's lists: grade times the edge length,
// so the bisection of fit_size_scale measures the edges once.
std::vector<double> graded_edge_lengths(const SizingAnalysis& a) {
    check_neighbours(a);
    const VertexLists& nb = a.topology.neighbours;
    std::vector<double> lengths(nb.items.size());
    for (std::size_t v = 0; v < nb.size(); ++v)
        for (u32 e = nb.offsets[v]; e < nb.offsets[v + 1]; ++e)
            lengths[e] = a.grade * (a.positions[v] - a.positions[nb.items[e]]).norm();
    return lengths;
}

struct HeapEntry {
    double size;
    u32 vertex;
};

// Heap order for a min-heap, by size then vertex: true when x comes out
// after y. Sizes in the heap are never NaN: a NaN size lowers no neighbour
// and is never lowered.
bool later(const HeapEntry& x, const HeapEntry& y) {
    return x.size > y.size || (x.size == y.size && x.vertex > y.vertex);
}

// grade_sizes with the edge lengths already measured (measured, and the
// neighbour lists checked, when `lengths` is empty and grading is needed).
std::vector<double> grade_with(const SizingAnalysis& a, std::span<const double> logs,
                               const SizeParams& p, std::vector<double>& lengths) {
    const std::size_t n = a.positions.size();
    QUORVEL_CHECK(logs.size() == n && a.thickness_sizes.size() == n,
                  "sizes are graded from one log factor per vertex");
    std::vector<double> s(n);
    double least = kInfinity;
    for (std::size_t v = 0; v < n; ++v) {
        double x = std::fmin(p.base * std::exp(logs[v]), a.thickness_sizes[v]);
        if (x < p.smallest) x = p.smallest;
        else if (x > p.largest) x = p.largest;
        s[v] = x;
        if (x < least) least = x;
    }
    if (std::none_of(s.begin(), s.end(), [&](double x) { return x > least; })) return s;

    // A shrinking step would lower sizes round a cycle for ever.
    QUORVEL_CHECK(a.grade >= 0.0, "sizes grow by a grade of 0 or more along edges");
    if (lengths.empty()) lengths = graded_edge_lengths(a);
    const VertexLists& nb = a.topology.neighbours;
    // Dijkstra from every vertex at once. A vertex that lowers no neighbour
    // at its starting size would only be popped to change nothing, so only
    // those that do start in the heap (others enter when they are lowered);
    // the outcome is the same fixed point, s_k = min(s_k, s_j + grade |jk|)
    // over every edge, reached with far fewer heap operations on the
    // smoothed fields met in practice.
    std::vector<HeapEntry> heap;
    for (std::size_t v = 0; v < n; ++v) {
        for (u32 e = nb.offsets[v]; e < nb.offsets[v + 1]; ++e) {
            if (s[nb.items[e]] > s[v] + lengths[e]) {
                heap.push_back({s[v], static_cast<u32>(v)});
                break;
            }
        }
    }
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        const HeapEntry top = heap.back();
        heap.pop_back();
        if (top.size > s[top.vertex]) continue;  // stale: the vertex got smaller since
        for (u32 e = nb.offsets[top.vertex]; e < nb.offsets[top.vertex + 1]; ++e) {
            const u32 k = nb.items[e];
            const double c = top.size + lengths[e];
            if (s[k] > c) {
                s[k] = c;
                heap.push_back({c, k});
                std::push_heap(heap.begin(), heap.end(), later);
            }
        }
    }
    return s;
}

double quad_density(const SizingAnalysis& a, std::span<const double> sizes) {
    double d = 0.0;
    for (std::size_t v = 0; v < sizes.size(); ++v)
        d += at(a.vertex_areas, v) / (sizes[v] * sizes[v]);
    return d;
}

double total_area(std::span<const double> areas) {
    double total = 0.0;
    for (const double x : areas) total += x;
    return total;
}

}  // namespace

Result<SizingAnalysis> analyse_sizing(const CurvatureSizer& sizer, const WorkSurface& surface,
                                      const SizingRequest& request) {
    if (Status ok = check_request(request); !ok) return ok.error();
    return build_analysis(sizer, surface, request);
}

Result<SizingField> size_work_surface(const CurvatureSizer& sizer, const WorkSurface& surface,
                                      const SizingRequest& request) {
    if (Status ok = check_request(request); !ok) return ok.error();
    const bool range = request.range_given;
    if (range) {
        if (Status ok = check_range(request); !ok) return ok.error();
    } else if (is_uniform_request(request)) {
        return SizingField(surface.mesh.positions.size(), 1.0);
    }

    const SizingAnalysis analysis = build_analysis(sizer, surface, request);
    const double L = request.edge_length;
    const SizeParams params = range ? range_size_params(request.largest, request.smallest)
                                    : fit_size_scale(analysis, sizer, L);
    SizingField factors = grade_sizes(analysis, smooth_sizes(analysis, params), params);
    for (double& f : factors) f /= L;

    const double area = total_area(analysis.vertex_areas);
    double weighted = 0.0;
    for (std::size_t v = 0; v < factors.size(); ++v)
        weighted += analysis.vertex_areas[v] / (factors[v] * factors[v]);
    const double g = area > 0.0 ? weighted / area : 0.0;
    if (g > 0.0 && std::isfinite(g) && !factors.empty()) {
        const double scale = std::sqrt(g);
        for (double& f : factors) f *= scale;
    }
    return factors;
}

SizeParams fit_size_scale(const SizingAnalysis& analysis, const CurvatureSizer& sizer,
                          double edge_length) {
    const double L = edge_length;
    const double area = total_area(analysis.vertex_areas);
    double reference = L;
    if (analysis.power > 0.0) {
        reference = 1.0;
        if (area > 0.0) {
            double sum = 0.0;
            for (std::size_t v = 0; v < analysis.vertex_areas.size(); ++v)
                sum += analysis.vertex_areas[v] * std::log(at(analysis.curvature_sizes, v));
            reference = std::exp(sum / area);
        }
    }
    SizeParams params{.reference = reference,
                      .base = L,
                      .variation = sizer.curvature_variation,
                      .largest = kInfinity,
                      .smallest = L / std::max(sizer.smallest_divisor, 1.0)};
    const double target = area / (L * L);
    // The log factors do not depend on base: smooth once, grade per step.
    const std::vector<double> logs = smooth_sizes(analysis, params);
    std::vector<double> lengths;
    double lo = std::log(L * 0.015625), hi = std::log(64.0 * L);
    for (int step = 0; step < kBisectionSteps; ++step) {
        const double m = (lo + hi) / 2.0;
        params.base = std::exp(m);
        const double d = quad_density(analysis, grade_with(analysis, logs, params, lengths));
        if (target < d) lo = m;  // sizes too small
        else hi = m;
    }
    params.base = std::exp((lo + hi) / 2.0);
    return params;
}

SizeParams range_size_params(double largest, double smallest) {
    return {.reference = largest,
            .base = largest,
            .variation = kInfinity,
            .largest = largest,
            .smallest = smallest};
}

std::vector<double> smooth_sizes(const SizingAnalysis& analysis, const SizeParams& params) {
    const std::size_t n = analysis.positions.size();
    QUORVEL_CHECK(analysis.weight_factors.size() == n && analysis.vertex_areas.size() == n &&
                      analysis.topology.neighbours.size() == n,
                  "a sizing analysis has one entry per vertex in every list");
    const double cap = std::log(params.largest / params.base);
    std::vector<double> values(n);
    for (std::size_t v = 0; v < n; ++v)
        values[v] = std::log(analysis.weight_factors[v]) +
                    std::fmin(std::log(curvature_ratio(analysis, v, params)), cap);
    if (values.empty()) return values;
    const double first = values.front();
    if (std::all_of(values.begin(), values.end(), [&](double x) { return x == first; }))
        return values;

    check_neighbours(analysis);
    const VertexLists& nb = analysis.topology.neighbours;
    const std::vector<double>& areas = analysis.vertex_areas;
    // The denominators are the same every pass.
    const std::vector<double> totals = parallel_map(n, [&](std::size_t v) {
        double total = areas[v];
        for (u32 e = nb.offsets[v]; e < nb.offsets[v + 1]; ++e) total += areas[nb.items[e]];
        return total;
    });
    std::vector<double> next(n);
    for (u64 pass = 0; pass < analysis.passes; ++pass) {
        // Jacobi: every vertex reads the previous pass only, so the result
        // does not depend on the number of workers.
        parallel_for(n, [&](std::size_t v) {
            if (!(totals[v] > 0.0)) {
                next[v] = values[v];
                return;
            }
            double sum = areas[v] * values[v];
            for (u32 e = nb.offsets[v]; e < nb.offsets[v + 1]; ++e) {
                const u32 k = nb.items[e];
                sum += areas[k] * values[k];
            }
            next[v] = sum / totals[v];
        });
        values.swap(next);
    }
    return values;
}

std::vector<double> grade_sizes(const SizingAnalysis& analysis, std::span<const double> logs,
                                const SizeParams& params) {
    std::vector<double> lengths;
    return grade_with(analysis, logs, params, lengths);
}

double size_at_vertex(const SizingAnalysis& analysis, std::uint32_t vertex,
                      const SizeParams& params) {
    const double b = curvature_ratio(analysis, vertex, params);
    const double s =
        std::fmin(params.base * b, params.largest) * at(analysis.weight_factors, vertex);
    return std::fmin(s, at(analysis.thickness_sizes, vertex));
}

double sum_quad_density(const SizingAnalysis& analysis, const SizeParams& params) {
    return quad_density(analysis,
                        grade_sizes(analysis, smooth_sizes(analysis, params), params));
}

double area_share_below_size(const SizingAnalysis& analysis, const SizeParams& params) {
    double below = 0.0, total = 0.0;
    for (std::size_t v = 0; v < analysis.vertex_areas.size(); ++v) {
        const double a = analysis.vertex_areas[v];
        if (size_at_vertex(analysis, static_cast<u32>(v), params) < params.smallest) below += a;
        total += a;
    }
    return total > 0.0 ? below / total : 0.0;
}

ThinVertexIterator::ThinVertexIterator(std::span<const SizingAnalysis* const> analyses,
                                       double bound)
    : analyses_(analyses), bound_(bound) {}

std::optional<ThinVertex> ThinVertexIterator::next_thin_vertex() {
    while (record_ < analyses_.size()) {
        const SizingAnalysis* a = analyses_[record_];
        QUORVEL_CHECK(a != nullptr, "thin vertices are taken from existing analyses");
        while (vertex_ < a->thickness_sizes.size()) {
            const std::size_t v = vertex_++;
            const double ts = a->thickness_sizes[v];
            if (std::isfinite(ts) && ts < bound_) return ThinVertex{ts, at(a->vertex_areas, v)};
        }
        ++record_;
        vertex_ = 0;
    }
    return std::nullopt;
}

}  // namespace quorvel
