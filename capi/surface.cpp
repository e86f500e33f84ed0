/*
 * Lets the host ask about a triangle mesh and about curves drawn on it: a point on a curve, the
 * place along it for a given point, a laid run of points, and the exponential and logarithm maps.
 * make_surface builds one query structure per mesh, and later calls borrow it through query_of.
 * Curves are not stored; each call brings its arrays, which read_surface_curve checks and places
 * on the surface before the core uses them. The point functions answer 1 or 0 and write their
 * outputs only with a 1, while quorvel_surface_lay returns a second kind of handle that is freed
 * on its own.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/format.hpp"
#include "boundary.hpp"
#include "surface_handle.hpp"
#include "tools/surface_maps.hpp"

namespace quorvel::capi {

// The query stays unset, and that, not the text, is what quorvel_surface_ok goes by.
std::unique_ptr<SurfaceHandle> failed_surface(std::string_view error) {
    auto handle = std::make_unique<SurfaceHandle>();
    handle->error = owned_c_text(error);
    if (handle->error.empty()) handle->error = kSurfaceReadFault;
    return handle;
}

std::unique_ptr<SurfaceHandle> make_surface(const MeshArgs& args) {
    auto mesh = read_mesh(args);
    if (const auto* e = std::get_if<std::string>(&mesh)) return failed_surface(*e);
    const TriMesh& read = std::get<TriMesh>(mesh);
    // read_mesh can accept a mesh without triangles, but there would be no surface to place a
    // point on, so it is refused before the query is built.
    if (read.triangles.empty()) return failed_surface(kNoTriangle);
    auto handle = std::make_unique<SurfaceHandle>();
    handle->query = build_surface_query(read);
    return handle;
}

// All refusals come back as the same empty answer, so callers can say only that the curve is bad.
// At least two points are needed, as a single one makes no segment. A null `flags` is allowed and
// reads as all unset.
std::optional<std::vector<CurvePoint>> read_surface_curve(const SurfaceQuery& query,
                                                          const CurveArgs& args) {
    if (args.positions == nullptr || args.in_handles == nullptr || args.out_handles == nullptr)
        return std::nullopt;
    // Three f64 per point in each array: the byte count must be addressable.
    if (args.n < 2 || args.n > std::numeric_limits<std::size_t>::max() / (3 * sizeof(double)))
        return std::nullopt;
    std::vector<CurvePoint> curve(args.n);
    // Point i starts at element 3 * i: point 2 is read from elements 6, 7 and 8.
    const auto triple = [](const double* a, std::size_t i) {
        return Vec3(a[3 * i], a[3 * i + 1], a[3 * i + 2]);
    };
    // A non-finite handle would make every walk of its segments go nowhere,
    // and a non-finite position cannot be placed: both are refused first.
    for (std::size_t i = 0; i < args.n; ++i)
        if (!triple(args.positions, i).allFinite() || !triple(args.in_handles, i).allFinite() ||
            !triple(args.out_handles, i).allFinite())
            return std::nullopt;
    // A loop of its own, so that no point is looked up on the surface until the whole input has
    // proved finite. One point that cannot be placed refuses the curve.
    for (std::size_t i = 0; i < args.n; ++i) {
        const auto location = locate_on_surface(query, triple(args.positions, i));
        if (!location) return std::nullopt;
        // The position is replaced by its location on the surface, whereas the handles go in as
        // the caller gave them. Any non-zero flag byte counts as set.
        curve[i] = CurvePoint{.location = *location,
                              .in_handle = triple(args.in_handles, i),
                              .out_handle = triple(args.out_handles, i),
                              .flag = args.flags != nullptr && args.flags[i] != 0};
    }
    return curve;
}

// Stores the text as given, without the owned_c_text step that failed_surface takes, so callers
// must pass a non-empty text without a NUL byte. An empty one would read as a success in
// quorvel_laid_error.
std::unique_ptr<LaidHandle> failed_laid(std::string_view error) {
    auto handle = std::make_unique<LaidHandle>();
    handle->error = error;
    return handle;
}

// A segment over the bound fails the whole curve: points already in `laid` are dropped rather than
// handed out as a partial curve.
std::unique_ptr<LaidHandle> laid_handle(const LaidCurve& laid) {
    if (laid.over_bound_segment)
        return failed_laid(format("segment {} of the curve needs more than {} points or {} "
                                  "triangle visits to be laid at this spacing",
                                  *laid.over_bound_segment, kMostTracedPoints,
                                  kSegmentVisitBudget));
    auto handle = std::make_unique<LaidHandle>();
    handle->points.reserve(laid.points.size());
    // Only the position in space is kept; the rest of the surface location has no place in the C
    // interface.
    for (const SurfaceLocation& p : laid.points) handle->points.push_back(p.point);
    handle->torn.reserve(laid.torn.size());
    for (const std::uint64_t i : laid.torn) handle->torn.push_back(static_cast<std::uint32_t>(i));
    return handle;
}

namespace {

// Null for a missing handle and for a failed one alike, so a single test covers both. The pointer
// leads into the handle and ends with it.
const SurfaceQuery* query_of(const SurfaceHandle* surface) {
    return surface != nullptr && surface->query ? &*surface->query : nullptr;
}

// Refuses zero, negative, infinite and NaN steps. NaN fails isfinite, so it never reaches the
// comparison.
bool is_step(double step) { return std::isfinite(step) && step > 0.0; }

Vec3 read3(const double* a) { return Vec3(a[0], a[1], a[2]); }

// Reads three doubles at once, so callers test for null earlier in the same condition and rely on
// || stopping there.
bool is_finite3(const double* a) { return read3(a).allFinite(); }

void write3(const Vec3& v, double* out) {
    for (int k = 0; k < 3; ++k) out[k] = v[k];
}

// The answer of `ask`, or false: nothing unwinds into the host.
template <class Ask>
bool contained_answer(Ask&& ask) noexcept {
    // For functions that return no handle and so have nowhere to keep a text: running out of
    // memory looks to the host the same as refused input.
    try {
        return ask();
    } catch (...) {
        return false;
    }
}

}  // namespace

}  // namespace quorvel::capi

using quorvel::capi::CurveArgs;
using quorvel::capi::LaidHandle;
using quorvel::capi::SurfaceHandle;

extern "C" {

SurfaceHandle* quorvel_surface(const float* positions, size_t vertex_count,
                               const uint32_t* triangles, size_t triangle_count,
                               const uint32_t* corner_map, size_t corner_count) {
    // Filled by position in the field order of MeshArgs.
    const quorvel::capi::MeshArgs args{positions, vertex_count, triangles,
                                       triangle_count, corner_map, corner_count};
    return quorvel::capi::contained_handle<SurfaceHandle>(
        [&] { return quorvel::capi::make_surface(args); },
        [] { return quorvel::capi::failed_surface(quorvel::capi::kSurfaceReadFault); });
}

int quorvel_surface_ok(const SurfaceHandle* surface) {
    return quorvel::capi::query_of(surface) != nullptr ? 1 : 0;
}

// Empty for a usable surface; otherwise the text lives as long as the handle.
const char* quorvel_surface_error(const SurfaceHandle* surface) {
    return surface == nullptr ? "no mesh" : surface->error.c_str();
}

void quorvel_surface_free(SurfaceHandle* surface) { quorvel::capi::free_handle(surface); }

int quorvel_surface_at(const SurfaceHandle* surface, const double* positions,
                       const double* in_handles, const double* out_handles, const uint8_t* flags,
                       size_t n, double t, double step, int closed, uint64_t segment,
                       double* out) {
    return quorvel::capi::contained_answer([&] {
        const quorvel::SurfaceQuery* query = quorvel::capi::query_of(surface);
        // The cheap tests stand before the curve is read, since reading it looks up each point on
        // the surface.
        if (query == nullptr || out == nullptr || !quorvel::capi::is_step(step)) return false;
        const auto curve = quorvel::capi::read_surface_curve(
            *query, CurveArgs{positions, in_handles, out_handles, flags, n});
        if (!curve) return false;
        // `segment` and `t` are passed on as they came; when the core has no point for them its
        // empty answer becomes 0.
        const auto p = quorvel::point_at(*query, *curve, closed != 0, segment, t, step);
        if (!p) return false;
        quorvel::capi::write3(p->point, out);
        return true;
    }) ? 1 : 0;
}

int quorvel_surface_along(const SurfaceHandle* surface, const double* positions,
                          const double* in_handles, const double* out_handles,
                          const uint8_t* flags, size_t n, double step, int closed,
                          const double* query_point, uint64_t* segment_out, double* t_out) {
    return quorvel::capi::contained_answer([&] {
        const quorvel::SurfaceQuery* query = quorvel::capi::query_of(surface);
        // The null tests must precede is_finite3, which reads through query_point.
        if (query == nullptr || query_point == nullptr || segment_out == nullptr ||
            t_out == nullptr || !quorvel::capi::is_step(step) ||
            !quorvel::capi::is_finite3(query_point))
            return false;
        const auto curve = quorvel::capi::read_surface_curve(
            *query, CurveArgs{positions, in_handles, out_handles, flags, n});
        if (!curve) return false;
        const auto place = quorvel::locate_along(*query, *curve, closed != 0,
                                                 quorvel::capi::read3(query_point), step);
        // Both outputs are written together after this test, so the host never sees a segment
        // without its fraction.
        if (!place) return false;
        *segment_out = place->segment;
        *t_out = place->fraction;
        return true;
    }) ? 1 : 0;
}

// Unlike the calls above, each refusal gets its own text, because the returned handle can carry
// one. The caller must free that handle even when it reports a failure.
LaidHandle* quorvel_surface_lay(const SurfaceHandle* surface, const double* positions,
                                const double* in_handles, const double* out_handles,
                                const uint8_t* flags, size_t n, double spacing, int closed) {
    using quorvel::capi::failed_laid;
    return quorvel::capi::contained_handle<LaidHandle>(
        [&] {
            const quorvel::SurfaceQuery* query = quorvel::capi::query_of(surface);
            // The surface is tested first, then the spacing, then the curve; with several faults
            // the host hears only of the first.
            if (query == nullptr) return failed_laid(quorvel::capi::kLaidNoSurface);
            if (!quorvel::capi::is_step(spacing)) return failed_laid(quorvel::capi::kLaidBadSpacing);
            const auto curve = quorvel::capi::read_surface_curve(
                *query, CurveArgs{positions, in_handles, out_handles, flags, n});
            if (!curve) return failed_laid(quorvel::capi::kLaidBadCurve);
            // The core can still give up here on a segment over its bounds, which laid_handle
            // turns into a failed handle naming that segment.
            return quorvel::capi::laid_handle(
                quorvel::lay_curve(*query, *curve, closed != 0, spacing));
        },
        [] { return failed_laid(quorvel::capi::kLaidFault); });
}

// The given point need not be a known location: it is placed on the surface first, because the map
// starts from a SurfaceLocation. The end point is written as three doubles, and 0 means refused
// input, a point that could not be placed or an exception.
int quorvel_surface_exp(const SurfaceHandle* surface, const double* point, const double* tangent,
                        double* out) {
    return quorvel::capi::contained_answer([&] {
        const quorvel::SurfaceQuery* query = quorvel::capi::query_of(surface);
        if (query == nullptr || point == nullptr || tangent == nullptr || out == nullptr ||
            !quorvel::capi::is_finite3(point) || !quorvel::capi::is_finite3(tangent))
            return false;
        const auto from = quorvel::locate_on_surface(*query, quorvel::capi::read3(point));
        if (!from) return false;
        const quorvel::SurfaceLocation end =
            quorvel::surface_exp(*query, *from, quorvel::capi::read3(tangent));
        quorvel::capi::write3(end.point, out);
        return true;
    }) ? 1 : 0;
}

int quorvel_surface_log(const SurfaceHandle* surface, const double* from, const double* to,
                        double* out) {
    return quorvel::capi::contained_answer([&] {
        const quorvel::SurfaceQuery* query = quorvel::capi::query_of(surface);
        if (query == nullptr || from == nullptr || to == nullptr || out == nullptr ||
            !quorvel::capi::is_finite3(from) || !quorvel::capi::is_finite3(to))
            return false;
        // Both ends are placed on the surface before the map is taken, and failure of either
        // leaves `out` unwritten. What is written is a vector of three doubles, not a point.
        const auto a = quorvel::locate_on_surface(*query, quorvel::capi::read3(from));
        if (!a) return false;
        const auto b = quorvel::locate_on_surface(*query, quorvel::capi::read3(to));
        if (!b) return false;
        quorvel::capi::write3(quorvel::surface_log(*query, *a, *b), out);
        return true;
    }) ? 1 : 0;
}

// An empty text is the sign of success for a laid curve. A failed handle also has no points, so
// the text, not the count, tells the host what happened.
const char* quorvel_laid_error(const LaidHandle* laid) {
    return laid == nullptr ? "no laid curve" : laid->error.c_str();
}

size_t quorvel_laid_point_count(const LaidHandle* laid) {
    return laid == nullptr ? 0 : laid->points.size();
}

size_t quorvel_laid_torn_count(const LaidHandle* laid) {
    return laid == nullptr ? 0 : laid->torn.size();
}

// Needs three doubles per point. Unlike the positions of a remesh result, these are not narrowed
// to float.
void quorvel_laid_copy_points(const LaidHandle* laid, double* out) {
    if (laid == nullptr || out == nullptr) return;
    for (const quorvel::Vec3& p : laid->points) {
        quorvel::capi::write3(p, out);
        // write3 works on its own copy of the pointer, so the step to the next point is made here.
        out += 3;
    }
}

// Needs one slot per entry of quorvel_laid_torn_count.
void quorvel_laid_copy_torn(const LaidHandle* laid, uint32_t* out) {
    if (laid == nullptr || out == nullptr) return;
    for (const uint32_t i : laid->torn) *out++ = i;
}

// The laid curve holds its own points, so it may be freed before or after the surface it was laid
// on.
void quorvel_laid_free(LaidHandle* laid) { quorvel::capi::free_handle(laid); }

}  // extern "C"
