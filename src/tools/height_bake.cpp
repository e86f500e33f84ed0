#include "tools/height_bake.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "base/format.hpp"
#include "base/text.hpp"

namespace quorvel {

namespace {

using Point2 = std::array<double, 2>;

constexpr double kInside = 1e-9;  // barycentric slack of a texel centre on an edge

enum class TexelKind : std::uint8_t { Inside = 0, Margin = 1 };

// One texel of a band: unclaimed while `triangle` is kNoTriangle, else the
// texel to measure. Weights are those of corners 0 and 1 of `triangle`;
// corner 2 weighs 1 - w0 - w1.
struct TexelJob {
    TexelKind kind = TexelKind::Inside;
    double border_w0 = 0.0;  // margin: the nearest border point of the triangle
    double border_w1 = 0.0;
    double distance = 0.0;   // margin: texel centre to that point, in texels
    std::uint64_t texel = 0;  // j * width + i
    double w0 = 0.0;          // the texel centre (outside the triangle for a margin texel)
    double w1 = 0.0;
    std::uint32_t triangle = std::numeric_limits<std::uint32_t>::max();
};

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

// The texture is baked in bands of whole rows, each of about kBandTexels
// texels, so the working set of a thread is one band's cells, whatever the
// texture's size.
constexpr std::uint64_t kBandTexels = 65536;

constexpr std::uint32_t kNoTriangle = std::numeric_limits<std::uint32_t>::max();

// The rows each low triangle reaches (its box widened by the margin), and
// the triangles in the order their first rows come, for the band sweep.
struct RowBands {
    const LowMesh* low = nullptr;
    std::uint64_t rows = 1;   // rows per band
    std::uint64_t count = 0;  // bands
    std::uint64_t height = 0;
    std::vector<std::array<std::uint32_t, 2>> spans;  // per triangle [first, end) row
    std::vector<std::uint32_t> by_first_row;          // triangles with area, stable
};

RowBands row_bands(const LowMesh& low, std::uint64_t width, std::uint64_t height,
                   std::uint64_t margin) {
    RowBands bands;
    bands.low = &low;
    bands.rows = std::max<std::uint64_t>(1, kBandTexels / width);
    bands.count = (height + bands.rows - 1) / bands.rows;
    bands.height = height;
    const double w = static_cast<double>(width), h = static_cast<double>(height);
    bands.spans.assign(low.triangles.size(), {0, 0});
    for (std::uint32_t t = 0; t < low.triangles.size(); ++t) {
        TexelTriangle tri;
        if (!texel_triangle(low, t, w, h, tri)) continue;
        // Rows are at most 2^28, so they fit in 32 bits.
        const TexelSpan rows = texel_box(tri, static_cast<double>(margin), w, h)[1];
        if (rows.first >= rows.end) continue;
        bands.spans[t] = {static_cast<std::uint32_t>(rows.first),
                          static_cast<std::uint32_t>(rows.end)};
        bands.by_first_row.push_back(t);
    }
    std::stable_sort(bands.by_first_row.begin(), bands.by_first_row.end(),
                     [&](std::uint32_t a, std::uint32_t b) {
                         return bands.spans[a][0] < bands.spans[b][0];
                     });
    return bands;
}

// What one band adds to the result's counts and extremes.
struct BandCounts {
    std::uint64_t covered = 0;
    std::uint64_t astray = 0;
    float low = 0.0f;
    float high = 0.0f;
    bool any = false;  // some height measured (not NaN)
};

// One thread's walk over consecutive bands: the triangles reaching the
// current band, in triangle order, and the band's cells.
class BandSweep {
public:
    BandSweep(const RowBands& bands, std::uint64_t width, std::uint64_t margin)
        : bands_(bands), width_(width), margin_(margin) {}

    // Claims, measures and writes the texels of band b; bands must come in
    // ascending order.
    BandCounts bake_band(const BakeContext& context, std::uint64_t b, std::vector<float>& heights) {
        const std::uint64_t r0 = b * bands_.rows, r1 = std::min(bands_.height, r0 + bands_.rows);
        advance(r0, r1);
        cells_.assign((r1 - r0) * width_, TexelJob{});
        claim_inside(r0, r1);
        if (margin_ > 0) claim_margin(r0, r1);

        BandCounts counts;
        for (const TexelJob& job : cells_) {
            if (job.triangle == kNoTriangle) continue;
            const TexelHeight m = measure_job(context, job);
            heights[job.texel] = m.height;
            if (job.kind == TexelKind::Inside) {
                ++counts.covered;
                if (m.astray) ++counts.astray;
            }
            if (std::isnan(m.height)) continue;
            counts.low = counts.any ? std::min(counts.low, m.height) : m.height;
            counts.high = counts.any ? std::max(counts.high, m.height) : m.height;
            counts.any = true;
        }
        return counts;
    }

private:
    // The triangles whose rows meet [r0, r1), in triangle order.
    void advance(std::uint64_t r0, std::uint64_t r1) {
        std::erase_if(active_, [&](std::uint32_t t) { return bands_.spans[t][1] <= r0; });
        const std::size_t kept = active_.size();
        while (next_ < bands_.by_first_row.size() &&
               bands_.spans[bands_.by_first_row[next_]][0] < r1) {
            const std::uint32_t t = bands_.by_first_row[next_++];
            if (bands_.spans[t][1] > r0) active_.push_back(t);
        }
        std::sort(active_.begin() + static_cast<std::ptrdiff_t>(kept), active_.end());
        std::inplace_merge(active_.begin(), active_.begin() + static_cast<std::ptrdiff_t>(kept),
                           active_.end());
    }

    TexelJob& cell(std::uint64_t r0, std::uint64_t i, std::uint64_t j) {
        return cells_[(j - r0) * width_ + i];
    }

    // The first triangle to hold a texel centre wins it.
    void claim_inside(std::uint64_t r0, std::uint64_t r1) {
        const double w = static_cast<double>(width_), h = static_cast<double>(bands_.height);
        for (std::uint32_t t : active_) {
            TexelTriangle tri;
            if (!texel_triangle(*bands_.low, t, w, h, tri)) continue;
            const auto box = texel_box(tri, 0.0, w, h);
            for (std::uint64_t j = std::max(box[1].first, r0); j < std::min(box[1].end, r1); ++j)
                for (std::uint64_t i = box[0].first; i < box[0].end; ++i) {
                    TexelJob& job = cell(r0, i, j);
                    if (job.triangle != kNoTriangle) continue;
                    const Point2 weights = tri.weights(texel_centre(i, j));
                    if (!(weights[0] >= -kInside && weights[1] >= -kInside &&
                          weights[0] + weights[1] <= 1.0 + kInside))
                        continue;
                    job.texel = j * width_ + i;
                    job.w0 = weights[0];
                    job.w1 = weights[1];
                    job.triangle = t;
                }
        }
    }

    // Each unclaimed texel within the margin of a UV triangle's border goes
    // to the nearest triangle, the earlier one on a tie.
    void claim_margin(std::uint64_t r0, std::uint64_t r1) {
        const double w = static_cast<double>(width_), h = static_cast<double>(bands_.height);
        const double m = static_cast<double>(margin_);
        for (std::uint32_t t : active_) {
            TexelTriangle tri;
            if (!texel_triangle(*bands_.low, t, w, h, tri)) continue;
            const auto box = texel_box(tri, m, w, h);
            for (std::uint64_t j = std::max(box[1].first, r0); j < std::min(box[1].end, r1); ++j)
                for (std::uint64_t i = box[0].first; i < box[0].end; ++i) {
                    TexelJob& job = cell(r0, i, j);
                    if (job.triangle != kNoTriangle && job.kind == TexelKind::Inside) continue;
                    const Point2 c = texel_centre(i, j);
                    const BorderPoint border = nearest_border_point(tri, c);
                    if (border.distance > m) continue;
                    if (job.triangle != kNoTriangle && job.distance <= border.distance) continue;
                    const Point2 weights = tri.weights(c);
                    job.kind = TexelKind::Margin;
                    job.border_w0 = border.w0;
                    job.border_w1 = border.w1;
                    job.distance = border.distance;
                    job.texel = j * width_ + i;
                    job.w0 = weights[0];
                    job.w1 = weights[1];
                    job.triangle = t;
                }
        }
    }

    const RowBands& bands_;
    std::uint64_t width_;
    std::uint64_t margin_;
    std::vector<std::uint32_t> active_;
    std::size_t next_ = 0;  // into bands_.by_first_row
    std::vector<TexelJob> cells_;
};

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

void run_chunks_on_threads(std::uint64_t chunks, std::uint64_t threads, const ChunkRun& run,
                           const ThreadStart& start) {
    if (chunks == 0) return;
    const std::uint64_t workers = std::clamp<std::uint64_t>(threads, 1, chunks);
    // Range r holds chunks [r * chunks / workers, (r + 1) * chunks / workers).
    const auto bound = [&](std::uint64_t r) { return r * chunks / workers; };
    std::vector<std::exception_ptr> faults(workers);
    auto run_range = [&](std::uint64_t r) {
        try {
            run(bound(r), bound(r + 1));
        } catch (...) {
            faults[r] = std::current_exception();
        }
    };

    std::vector<std::thread> running;
    std::vector<std::uint64_t> refused;
    running.reserve(workers);
    for (std::uint64_t r = 0; r < workers; ++r) {
        try {
            std::function<void()> body = [&run_range, r] { run_range(r); };
            running.push_back(start ? start(std::move(body)) : std::thread(std::move(body)));
        } catch (...) {
            // Mostly std::system_error: the system has no thread to give.
            refused.push_back(r);
        }
    }
    // Ranges without a thread of their own are run here, once the others
    // are under way.
    for (std::uint64_t r : refused) run_range(r);
    for (std::thread& thread : running)
        if (thread.joinable()) thread.join();
    for (const std::exception_ptr& fault : faults)
        if (fault) std::rethrow_exception(fault);
}

Result<BakeResult> bake_height(const LowMesh& low, const TriMesh& high, std::uint64_t width,
                               std::uint64_t height, std::uint64_t margin, double reach,
                               std::uint64_t threads) {
    if (Status ok = check_bake(low, high, width, height, reach); !ok) return ok.error();

    const RowBands bands = row_bands(low, width, height, margin);
    const Bvh tree = build_bvh_for_mesh(high);
    const BakeContext context{low, tree, reach};

    BakeResult result;
    result.heights.assign(width * height, std::numeric_limits<float>::quiet_NaN());
    result.width = width;
    result.height = height;
    // Each band writes only its own rows of the heights and its own counts.
    std::vector<BandCounts> counts(bands.count);
    run_chunks_on_threads(
        bands.count, threads,
        [&](std::uint64_t first, std::uint64_t end) {
            BandSweep sweep(bands, width, margin);
            for (std::uint64_t b = first; b < end; ++b)
                counts[b] = sweep.bake_band(context, b, result.heights);
        });

    bool any = false;
    for (const BandCounts& c : counts) {
        result.covered += c.covered;
        result.astray += c.astray;
        if (!c.any) continue;
        result.low = any ? std::min(result.low, c.low) : c.low;
        result.high = any ? std::max(result.high, c.high) : c.high;
        any = true;
    }
    return result;
}

}  // namespace quorvel
