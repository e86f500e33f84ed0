#include "tools/height_bake.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <unordered_map>

#include "base/format.hpp"
#include "base/text.hpp"

namespace quorvel {

namespace {

using Point2 = std::array<double, 2>;

constexpr double kInside = 1e-9;  // barycentric slack of a texel centre on an edge

double cross2(const Point2& a, const Point2& b) { return a[0] * b[1] - a[1] * b[0]; }
Point2 minus(const Point2& a, const Point2& b) { return {a[0] - b[0], a[1] - b[1]}; }

// A UV triangle in texel space, with the doubled signed area D of its corners.
struct TexelTriangle {
    std::array<Point2, 3> corners;
    double area2 = 0.0;

    // (w0, w1) of the point c.
    Point2 weights(const Point2& c) const {
        const Point2 a = minus(corners[0], c), b = minus(corners[1], c), d = minus(corners[2], c);
        return {cross2(b, d) / area2, cross2(d, a) / area2};
    }
};

// The triangle in texel space, or false when it has no usable area.
bool texel_triangle(const LowMesh& low, std::uint32_t t, double width, double height,
                    TexelTriangle& out) {
    for (int k = 0; k < 3; ++k) {
        const auto& uv = low.uvs[t][k];
        out.corners[k] = {uv[0] * width, uv[1] * height};
    }
    out.area2 = cross2(minus(out.corners[1], out.corners[0]), minus(out.corners[2], out.corners[0]));
    return std::isfinite(out.area2) && std::abs(out.area2) >= 1e-12;
}

// A half-open range of texel columns or rows. The bounds are clamped while
// still floating point, so a huge but finite UV never overflows the
// conversion to an integer.
struct TexelSpan {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};

TexelSpan texel_span(double low, double high, double widen, double size) {
    const double first = std::clamp(std::floor(low - widen), 0.0, size);
    const double end = std::clamp(std::ceil(high + widen), 0.0, size);
    return {static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(end)};
}

std::array<TexelSpan, 2> texel_box(const TexelTriangle& tri, double widen, double width,
                                   double height) {
    std::array<TexelSpan, 2> box;
    const double size[2] = {width, height};
    for (int axis = 0; axis < 2; ++axis) {
        double low = tri.corners[0][axis], high = low;
        for (int k = 1; k < 3; ++k) {
            low = std::min(low, tri.corners[k][axis]);
            high = std::max(high, tri.corners[k][axis]);
        }
        box[axis] = texel_span(low, high, widen, size[axis]);
    }
    return box;
}

Point2 texel_centre(std::uint64_t i, std::uint64_t j) {
    return {static_cast<double>(i) + 0.5, static_cast<double>(j) + 0.5};
}

// The nearest border point of a triangle to c: its weights and distance.
struct BorderPoint {
    double w0 = 0.0;
    double w1 = 0.0;
    double distance = std::numeric_limits<double>::infinity();
};

BorderPoint nearest_border_point(const TexelTriangle& tri, const Point2& c) {
    BorderPoint best;
    for (int e = 0; e < 3; ++e) {
        const Point2& a = tri.corners[e];
        const Point2& b = tri.corners[(e + 1) % 3];
        const Point2 ab = minus(b, a), ac = minus(c, a);
        const double length2 = ab[0] * ab[0] + ab[1] * ab[1];
        const double s = std::clamp((ac[0] * ab[0] + ac[1] * ab[1]) / std::max(length2, 1e-300),
                                    0.0, 1.0);
        const double dx = a[0] + s * ab[0] - c[0], dy = a[1] + s * ab[1] - c[1];
        double d = std::sqrt(dx * dx + dy * dy);
        if (!std::isfinite(d)) d = std::numeric_limits<double>::infinity();
        if (!(d < best.distance)) continue;
        // The point of edge e at s, as weights of corners 0 and 1.
        switch (e) {
            case 0: best = {1.0 - s, s, d}; break;
            case 1: best = {0.0, 1.0 - s, d}; break;
            default: best = {s, 0.0, d}; break;
        }
    }
    return best;
}

// The inside jobs in claim order; the first triangle to hold a centre wins it.
std::vector<TexelJob> inside_jobs(const LowMesh& low, std::uint64_t width, std::uint64_t height,
                                  std::vector<bool>& claimed) {
    const double w = static_cast<double>(width), h = static_cast<double>(height);
    // Growing the list by doubling copied it about twice over and took a
    // seventh of a large bake: room for every box's texels, at most one
    // job per texel, is made first.
    std::uint64_t room = 0;
    for (std::uint32_t t = 0; t < low.triangles.size() && room < width * height; ++t) {
        TexelTriangle tri;
        if (!texel_triangle(low, t, w, h, tri)) continue;
        const auto box = texel_box(tri, 0.0, w, h);
        room += (box[0].end - box[0].first) * (box[1].end - box[1].first);
    }
    std::vector<TexelJob> jobs;
    jobs.reserve(std::min(room, width * height));
    for (std::uint32_t t = 0; t < low.triangles.size(); ++t) {
        TexelTriangle tri;
        if (!texel_triangle(low, t, w, h, tri)) continue;
        const auto box = texel_box(tri, 0.0, w, h);
        for (std::uint64_t j = box[1].first; j < box[1].end; ++j) {
            for (std::uint64_t i = box[0].first; i < box[0].end; ++i) {
                const std::uint64_t texel = j * width + i;
                if (claimed[texel]) continue;
                const Point2 weights = tri.weights(texel_centre(i, j));
                if (!(weights[0] >= -kInside && weights[1] >= -kInside &&
                      weights[0] + weights[1] <= 1.0 + kInside))
                    continue;
                claimed[texel] = true;
                TexelJob job;
                job.texel = texel;
                job.w0 = weights[0];
                job.w1 = weights[1];
                job.triangle = t;
                jobs.push_back(job);
            }
        }
    }
    return jobs;
}

// The margin jobs in ascending texel order: each unclaimed texel within
// `margin` texels of a UV triangle's border, for the nearest triangle (the
// earlier one on a tie).
std::vector<TexelJob> margin_jobs(const LowMesh& low, std::uint64_t width, std::uint64_t height,
                                  std::uint64_t margin, const std::vector<bool>& claimed) {
    std::unordered_map<std::uint64_t, TexelJob> best;
    const double w = static_cast<double>(width), h = static_cast<double>(height);
    const double m = static_cast<double>(margin);
    for (std::uint32_t t = 0; t < low.triangles.size(); ++t) {
        TexelTriangle tri;
        if (!texel_triangle(low, t, w, h, tri)) continue;
        const auto box = texel_box(tri, m, w, h);
        for (std::uint64_t j = box[1].first; j < box[1].end; ++j) {
            for (std::uint64_t i = box[0].first; i < box[0].end; ++i) {
                const std::uint64_t texel = j * width + i;
                if (claimed[texel]) continue;
                const Point2 c = texel_centre(i, j);
                const BorderPoint border = nearest_border_point(tri, c);
                if (border.distance > m) continue;
                const auto held = best.find(texel);
                if (held != best.end() && held->second.distance <= border.distance) continue;
                const Point2 weights = tri.weights(c);
                TexelJob job;
                job.kind = TexelKind::Margin;
                job.border_w0 = border.w0;
                job.border_w1 = border.w1;
                job.distance = border.distance;
                job.texel = texel;
                job.w0 = weights[0];
                job.w1 = weights[1];
                job.triangle = t;
                best.insert_or_assign(texel, job);
            }
        }
    }
    std::vector<TexelJob> jobs;
    jobs.reserve(best.size());
    for (const auto& entry : best) jobs.push_back(entry.second);
    std::sort(jobs.begin(), jobs.end(),
              [](const TexelJob& a, const TexelJob& b) { return a.texel < b.texel; });
    return jobs;
}

// A margin texel continues the slope from one texel inside the border out
// to the texel: h_b + (h_b - h_i), flagged as the border measurement.
TexelHeight measure_job(const BakeContext& context, const TexelJob& job) {
    if (job.kind == TexelKind::Inside) return cast_height_ray(context, job.triangle, job.w0, job.w1);
    const TexelHeight border =
        cast_height_ray(context, job.triangle, job.border_w0, job.border_w1);
    const double s = std::min(job.distance, 1.0) / std::max(job.distance, 1e-12);
    const double w0 = job.border_w0 + s * (job.border_w0 - job.w0);
    const double w1 = job.border_w1 + s * (job.border_w1 - job.w1);
    const TexelHeight inner = cast_height_ray(context, job.triangle, w0, w1);
    const double h_b = border.height, h_i = inner.height;
    return {static_cast<float>(h_b + (h_b - h_i)), border.astray};
}

// The reach as the caller wrote it: a value that an f32 holds exactly (as
// every reach from the C boundary is) prints as that f32.
std::string reach_text(double reach) {
    const auto narrow = static_cast<float>(reach);
    if (static_cast<double>(narrow) == reach || std::isnan(reach)) return float_text(narrow);
    return number_text(reach);
}

Status check_bake(const LowMesh& low, const TriMesh& high, std::uint64_t width,
                  std::uint64_t height, double reach) {
    if (width == 0 || height == 0) return Error::invalid_parameters("a texture of no size");
    // Each side is bounded first, so the product cannot wrap.
    if (width > kBakeTexelsMax || height > kBakeTexelsMax || width * height > kBakeTexelsMax)
        return Error::invalid_parameters(format("a texture of {} × {} texels is too large (at most {})",
                                                width, height, kBakeTexelsMax));
    if (!(std::isfinite(reach) && reach > 0.0))
        return Error::invalid_parameters(format("reach {} is not positive", reach_text(reach)));
    if (low.normals.size() != low.positions.size() || low.uvs.size() != low.triangles.size())
        return Error::invalid_parameters(
            format("{} normals for {} vertices, {} sets of texture coordinates for {} triangles",
                   low.normals.size(), low.positions.size(), low.uvs.size(),
                   low.triangles.size()));
    for (const Tri& tri : low.triangles)
        for (std::uint32_t v : tri)
            if (v >= low.positions.size())
                return Error::invalid_mesh("a triangle of the target names a vertex it does not have");
    return validate_mesh(high);
}

}  // namespace

TexelHeight cast_height_ray(const BakeContext& context, std::uint32_t t, double w0, double w1) {
    const LowMesh& low = context.low;
    const Tri& tri = at(low.triangles, t);
    const double w2 = 1.0 - w0 - w1;
    const Vec3 origin = w0 * at(low.positions, tri[0]) + w1 * at(low.positions, tri[1]) +
                        w2 * at(low.positions, tri[2]);
    Vec3 normal = w0 * at(low.normals, tri[0]) + w1 * at(low.normals, tri[1]) +
                  w2 * at(low.normals, tri[2]);
    const double inverse = 1.0 / normal.norm();
    if (!(std::isfinite(inverse) && inverse > 0.0)) return {0.0f, true};
    normal *= inverse;
    if (normal == Vec3::Zero()) return {0.0f, true};

    const double reach = context.reach;
    const RayHit out = cast_ray_back(context.high, origin, normal, reach);
    const RayHit in = cast_ray_front(context.high, origin, -normal, reach);
    if (out.found && (!in.found || out.distance <= in.distance))
        return {static_cast<float>(out.distance), false};
    if (in.found) return {static_cast<float>(-in.distance), false};

    const NearestHit nearest = nearest_point(context.high, origin);
    const double h = nearest.found ? std::clamp(normal.dot(nearest.point - origin), -reach, reach)
                                   : 0.0;
    return {static_cast<float>(h), true};
}

std::vector<TexelHeight> bake_texels_on_threads(const BakeContext& context,
                                                std::span<const TexelJob> jobs,
                                                std::uint64_t threads, const ThreadStart& start) {
    const std::uint64_t n = jobs.size();
    const std::uint64_t workers = std::clamp<std::uint64_t>(threads, 1, std::max<std::uint64_t>(n, 1));
    const std::uint64_t chunk = std::max<std::uint64_t>((n + workers - 1) / workers, 1);
    const std::uint64_t chunks = (n + chunk - 1) / chunk;

    std::vector<std::vector<TexelHeight>> lists(chunks);
    std::vector<std::exception_ptr> faults(chunks);
    auto run_chunk = [&](std::uint64_t c) {
        try {
            const std::uint64_t first = c * chunk, end = std::min(n, first + chunk);
            std::vector<TexelHeight>& list = lists[c];
            list.reserve(end - first);
            for (std::uint64_t k = first; k < end; ++k) list.push_back(measure_job(context, jobs[k]));
        } catch (...) {
            faults[c] = std::current_exception();
        }
    };

    std::vector<std::thread> running;
    std::vector<std::uint64_t> refused;
    running.reserve(chunks);
    for (std::uint64_t c = 0; c < chunks; ++c) {
        try {
            std::function<void()> body = [&run_chunk, c] { run_chunk(c); };
            running.push_back(start ? start(std::move(body)) : std::thread(std::move(body)));
        } catch (...) {
            // Mostly std::system_error: the system has no thread to give.
            refused.push_back(c);
        }
    }
    // Chunks without a thread of their own are measured here, once the
    // others are under way; each still fills only its own list.
    for (std::uint64_t c : refused) run_chunk(c);
    for (std::thread& thread : running)
        if (thread.joinable()) thread.join();
    for (const std::exception_ptr& fault : faults)
        if (fault) std::rethrow_exception(fault);

    std::vector<TexelHeight> out;
    out.reserve(n);
    for (const auto& list : lists) out.insert(out.end(), list.begin(), list.end());
    return out;
}

Result<BakeResult> bake_height(const LowMesh& low, const TriMesh& high, std::uint64_t width,
                               std::uint64_t height, std::uint64_t margin, double reach,
                               std::uint64_t threads) {
    if (Status ok = check_bake(low, high, width, height, reach); !ok) return ok.error();

    const std::uint64_t texels = width * height;
    std::vector<bool> claimed(texels, false);
    std::vector<TexelJob> jobs = inside_jobs(low, width, height, claimed);
    const std::uint64_t covered = jobs.size();
    if (margin > 0) {
        std::vector<TexelJob> more = margin_jobs(low, width, height, margin, claimed);
        jobs.insert(jobs.end(), more.begin(), more.end());
    }

    const Bvh tree = build_bvh_for_mesh(high);
    const BakeContext context{low, tree, reach};
    const std::vector<TexelHeight> measured = bake_texels_on_threads(context, jobs, threads);

    BakeResult result;
    result.heights.assign(texels, std::numeric_limits<float>::quiet_NaN());
    result.width = width;
    result.height = height;
    result.covered = covered;
    bool any = false;
    for (std::uint64_t k = 0; k < jobs.size(); ++k) {
        const TexelHeight& m = measured[k];
        result.heights[jobs[k].texel] = m.height;
        if (k < covered && m.astray) ++result.astray;
        if (std::isnan(m.height)) continue;
        result.low = any ? std::min(result.low, m.height) : m.height;
        result.high = any ? std::max(result.high, m.height) : m.height;
        any = true;
    }
    return result;
}

}  // namespace quorvel
