// Queries on the bunny's surface, per call: the point at a fraction of one
// segment, the nearest place on a 100-point curve, laying that curve (on 1
// and 8 workers, and at the finest spacing), and the exponential and logarithmic maps over walks of
// 0.5 to 5.5% of the diagonal. The curve follows a geodesic walked in small
// steps, with control points a hundredth of the diagonal apart.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <vector>

#include "base/random.hpp"
#include "support.hpp"
#include "tools/surface_curves.hpp"
#include "tools/surface_maps.hpp"

namespace quorvel {
namespace {

const SurfaceQuery& bunny_query() {
    static const SurfaceQuery query = build_surface_query(bench::bunny());
    return query;
}

double diagonal(const TriMesh& m) {
    Vec3 lo = m.positions[0], hi = m.positions[0];
    for (const Vec3& p : m.positions) lo = lo.cwiseMin(p), hi = hi.cwiseMax(p);
    return (hi - lo).norm();
}

constexpr int kPoints = 100;
constexpr int kStepsPerPoint = 20;

// The geodesic's step: a segment of the curve is then traced in about 30.
double curve_step() { return 0.8 * diagonal(bench::bunny()) / ((kPoints - 1) * kStepsPerPoint); }

const std::vector<CurvePoint>& bunny_curve() {
    static const std::vector<CurvePoint> curve = [] {
        const SurfaceQuery& q = bunny_query();
        const double h = curve_step();
        SurfaceLocation at = locate_on_surface(q, q.mesh.positions[0]).value();
        Vec3 direction = tangent_frame(q.normals[at.triangle]).first;
        std::vector<CurvePoint> points;
        for (int k = 0; k < (kPoints - 1) * kStepsPerPoint + 1; ++k) {
            if (k % kStepsPerPoint == 0) points.push_back(CurvePoint{.location = at});
            const SurfaceLocation next = surface_exp(q, at, h * direction);
            direction = (next.point - at.point).normalized();
            at = next;
        }
        return points;
    }();
    return curve;
}

void add_curve_counters(benchmark::State& state) {
    state.counters["points"] = double(bunny_curve().size());
    state.counters["triangles"] = double(bunny_query().mesh.triangles.size());
}

void surface_at(benchmark::State& state) {
    const SurfaceQuery& q = bunny_query();
    const auto& curve = bunny_curve();
    std::uint64_t segment = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(point_at(q, curve, false, segment, 0.5, curve_step()));
        segment = (segment + 1) % (curve.size() - 1);
    }
    add_curve_counters(state);
}

void surface_along(benchmark::State& state) {
    const SurfaceQuery& q = bunny_query();
    const auto& curve = bunny_curve();
    const Vec3 target = curve[curve.size() / 3].location.point;
    for (auto _ : state) benchmark::DoNotOptimize(locate_along(q, curve, false, target, curve_step()));
    add_curve_counters(state);
}

void surface_lay(benchmark::State& state) {
    tbb::global_control workers(tbb::global_control::max_allowed_parallelism, state.range(0));
    const SurfaceQuery& q = bunny_query();
    const auto& curve = bunny_curve();
    std::size_t laid = 0;
    for (auto _ : state) {
        const LaidCurve c = lay_curve(q, curve, false, curve_step());
        laid = c.points.size();
        benchmark::DoNotOptimize(laid);
    }
    add_curve_counters(state);
    state.counters["laid"] = double(laid);
    state.counters["threads"] = double(state.range(0));
}

// The same curve at a spacing so fine that every segment takes the most
// steps, 4096 per attempt: the bound of one call's work.
void surface_lay_finest(benchmark::State& state) {
    const SurfaceQuery& q = bunny_query();
    const auto& curve = bunny_curve();
    for (auto _ : state) benchmark::DoNotOptimize(lay_curve(q, curve, false, 1e-12));
    add_curve_counters(state);
}

// The attempts each segment shoots, as counters: not a timing but what the
// timings above rest on.
void surface_trace_attempts(benchmark::State& state) {
    const SurfaceQuery& q = bunny_query();
    const auto& curve = bunny_curve();
    double total = 0.0, worst = 0.0, torn = 0.0;
    for (auto _ : state) {
        total = worst = torn = 0.0;
        for (std::size_t i = 0; i + 1 < curve.size(); ++i) {
            const TracedSegment t = trace_segment(q, curve[i], curve[i + 1], curve_step());
            total += t.attempts;
            worst = std::max(worst, double(t.attempts));
            torn += t.torn;
        }
    }
    state.counters["mean_attempts"] = total / double(curve.size() - 1);
    state.counters["most_attempts"] = worst;
    state.counters["torn"] = torn;
}

struct MapCase {
    SurfaceLocation from;
    Vec3 v;
    SurfaceLocation to;
};

const std::vector<MapCase>& map_cases() {
    static const std::vector<MapCase> cases = [] {
        const SurfaceQuery& q = bunny_query();
        const double diag = diagonal(q.mesh);
        SplitMix64 rng{3};
        std::vector<MapCase> out;
        for (int i = 0; i < 256; ++i) {
            const auto t = std::uint32_t(next_u64(rng) % q.mesh.triangles.size());
            double a = next_f64(rng), b = next_f64(rng);
            if (a + b > 1.0) a = 1.0 - a, b = 1.0 - b;
            const Tri& tri = q.mesh.triangles[t];
            const Vec3 p = (1 - a - b) * q.mesh.positions[tri[0]] + a * q.mesh.positions[tri[1]] +
                           b * q.mesh.positions[tri[2]];
            const SurfaceLocation from = barycentric_on_triangle(q.mesh, t, p);
            const Vec3 d(2 * next_f64(rng) - 1, 2 * next_f64(rng) - 1, 2 * next_f64(rng) - 1);
            const Vec3 v = d.normalized() * diag * (0.005 + 0.05 * next_f64(rng));
            out.push_back({from, v, surface_exp(q, from, v)});
        }
        return out;
    }();
    return cases;
}

void surface_exp_walk(benchmark::State& state) {
    const SurfaceQuery& q = bunny_query();
    const auto& cases = map_cases();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(surface_exp(q, cases[i].from, cases[i].v));
        i = (i + 1) % cases.size();
    }
}

void surface_log_shoot(benchmark::State& state) {
    const SurfaceQuery& q = bunny_query();
    const auto& cases = map_cases();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(surface_log(q, cases[i].from, cases[i].to));
        i = (i + 1) % cases.size();
    }
}

BENCHMARK(surface_at)->Unit(benchmark::kMicrosecond);
BENCHMARK(surface_along)->Unit(benchmark::kMillisecond);
BENCHMARK(surface_lay)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(surface_lay_finest)->Unit(benchmark::kMillisecond);
BENCHMARK(surface_trace_attempts)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(surface_exp_walk)->Unit(benchmark::kMicrosecond);
BENCHMARK(surface_log_shoot)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
