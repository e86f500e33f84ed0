#include "methods/instant_meshes_spacing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/error.hpp"
#include "base/parallel.hpp"
#include "mesh/vertex_geometry.hpp"
#include "sizing/thickness.hpp"

namespace quorvel {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Spacings of one band lie within this ratio of each other: the band's
// finest stands for them all.
constexpr double kBandRatio = 0.9;

// A cross-section counts as round when its width is at most this many
// times its depth.
constexpr double kRoundest = 1.5;

}  // namespace

std::vector<double> local_girths(const TriMesh& mesh, double reach) {
    std::vector<Vec3> normals = vertex_normals(mesh);
    const ThicknessMeasures solid = measure_thickness(mesh, normals, reach);
    // Turned inside out, the holes are the solid: the same rays measure
    // the cross-section of a bore.
    TriMesh inside_out = mesh;
    for (Tri& t : inside_out.triangles) std::swap(t[1], t[2]);
    for (Vec3& n : normals) n = -n;
    const ThicknessMeasures hole = measure_thickness(inside_out, normals, reach);
    // Only a round cross-section counts: a flat one (an ear, a fin) the
    // field meshes as two sheets pressed together, which keeps the surface
    // of its kind, while a handle or a bore it would cut or close.
    const auto round_girth = [](const ThicknessMeasures& m, std::size_t v) {
        return m.width[v] <= kRoundest * m.thickness[v] ? m.circumference[v] : kInfinity;
    };
    std::vector<double> girths(mesh.positions.size(), kInfinity);
    for (std::size_t v = 0; v < girths.size(); ++v) {
        const double a = round_girth(solid, v), b = round_girth(hole, v);
        // NaN reads as no girth.
        if (a < girths[v]) girths[v] = a;
        if (b < girths[v]) girths[v] = b;
    }
    return girths;
}

GirthSpacing GirthSpacing::build(const TriMesh& mesh, const std::vector<double>& girths,
                                 double scale, const GirthSpacingParams& params) {
    QUORVEL_CHECK(girths.size() == mesh.positions.size(), "a girth is given per vertex");
    QUORVEL_CHECK(scale > 0.0 && params.steps_round > 0.0 && params.slope > 0.0 &&
                      params.least_factor > 0.0 && params.least_factor <= 1.0,
                  "a girth spacing has a positive scale, steps, slope and least factor");
    const double finest = params.least_factor * scale;
    std::vector<double> spacings(girths.size());
    for (std::size_t v = 0; v < girths.size(); ++v)
        spacings[v] = std::max(girths[v] / params.steps_round, finest);  // NaN stays NaN
    return of_spacings(mesh.positions, spacings, scale, params.slope);
}

GirthSpacing GirthSpacing::of_spacings(const std::vector<Vec3>& points,
                                       const std::vector<double>& spacings, double scale,
                                       double slope) {
    QUORVEL_CHECK(spacings.size() == points.size(), "a spacing is given per point");
    QUORVEL_CHECK(scale > 0.0 && slope > 0.0, "a spacing field has a positive scale and slope");
    GirthSpacing out;
    out.scale_ = scale;
    out.slope_ = slope;
    // Band b holds the spacings in (scale x ratio^(b+1), scale x ratio^b].
    std::vector<std::vector<CornerTriple>> banded;
    std::vector<double> spacing;
    for (std::size_t v = 0; v < spacings.size(); ++v) {
        const double s = spacings[v];
        if (!(s < kBandRatio * scale) || !(s > 0.0)) continue;  // also NaN and +infinity
        const auto band =
            static_cast<std::size_t>(std::floor(std::log(s / scale) / std::log(kBandRatio)));
        if (band >= banded.size()) {
            banded.resize(band + 1);
            spacing.resize(band + 1, kInfinity);
        }
        const Vec3& p = points[v];
        banded[band].push_back({p, p, p});
        spacing[band] = std::min(spacing[band], s);
    }
    for (std::size_t b = 0; b < banded.size(); ++b)
        if (!banded[b].empty())
            out.bands_.push_back({build_bvh(std::move(banded[b])), spacing[b]});
    return out;
}

double GirthSpacing::factor_near(const Vec3& p, double slack) const {
    double best = scale_;
    // Finest first: it lowers the best soonest, which bounds the others.
    for (auto it = bands_.rbegin(); it != bands_.rend(); ++it) {
        const Band& band = *it;
        // A band farther than where its slope reaches the best so far
        // cannot lower it.
        const double reach = (best - band.spacing) / slope_ + slack;
        if (!(reach > 0.0)) continue;
        const NearestHit hit = nearest_point_within(band.points, p, reach);
        if (!hit.found) continue;
        const double d = std::max(std::sqrt(hit.squared_distance) - slack, 0.0);
        best = std::min(best, band.spacing + slope_ * d);
    }
    return best / scale_;
}

bool refine_girths_near(const TriMesh& clean, const std::vector<double>& measured, const Bvh& lost,
                        double scale, std::vector<double>& girths) {
    const GirthSpacingParams spacing;
    const std::vector<double> next = parallel_map(clean.positions.size(), [&](std::size_t v) {
        const double m = measured[v];
        if (!(m / spacing.steps_round < scale) ||
            !nearest_point_within(lost, clean.positions[v], scale).found)
            return girths[v];
        if (!(girths[v] <= m)) return m;
        return std::max(girths[v] / kStepsRaise, m / kMostSteps);
    });
    bool changed = false;
    for (std::size_t v = 0; v < next.size(); ++v)
        if (next[v] < girths[v]) {
            girths[v] = next[v];
            changed = true;
        }
    return changed;
}

// Puts in force every measured girth that asks for a spacing finer than
// the scale and is not in force yet. Whether there was one.
bool take_girths_everywhere(const std::vector<double>& measured, double scale,
                            std::vector<double>& girths) {
    const GirthSpacingParams spacing;
    bool taken = false;
    for (std::size_t v = 0; v < measured.size(); ++v)
        if (measured[v] / spacing.steps_round < scale && !(girths[v] <= measured[v])) {
            girths[v] = measured[v];
            taken = true;
        }
    return taken;
}

}  // namespace quorvel
