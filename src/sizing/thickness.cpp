#include "sizing/thickness.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "base/angles.hpp"
#include "base/error.hpp"
#include "base/numeric.hpp"
#include "base/parallel.hpp"
#include "mesh/topology.hpp"
#include "mesh/vertex_geometry.hpp"

namespace quorvel {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kCos20 = 0.9396926207859084;
constexpr double kSin20 = 0.3420201433256687;
// Straight down farther than this many times the seven-ray median: a wedge.
constexpr double kWedgeDepth = 4.0;
// Ray origins sit this fraction of the reach inside the surface, so a ray
// does not hit the triangles round its own vertex.
constexpr double kToleranceOfReach = 1e-7;
// Most vertices thickness_all_along casts rays from.
constexpr u64 kMostSamples = 2000;
// A piece whose volume-to-area ratio against its thickness reaches this is
// a slab rather than a tube.
constexpr double kFlattestTube = 0.35;

struct TangentBasis {
    Vec3 t1;
    Vec3 t2;
};

// A fixed basis of the plane perpendicular to n; the auxiliary axis avoids
// the one n is close to.
TangentBasis tangent_basis(const Vec3& n) {
    const Vec3 h = std::abs(n.x()) < 0.7 ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
    const Vec3 t1 = unit_or_zero(h.cross(n));
    return {t1, n.cross(t1)};
}

double ray_distance(const Bvh& bvh, const Vec3& origin, const Vec3& direction, double reach) {
    return ray_distance_back(bvh, origin, direction, reach);
}

// The entry at index floor(m / 2) of the values sorted in the total order;
// nth_element places exactly that value, since entries equal in the total
// order are the same bits.
template <std::size_t N>
double total_order_median(std::array<double, N> values) {
    auto middle = values.begin() + N / 2;
    std::nth_element(values.begin(), middle, values.end(), total_order_less);
    return *middle;
}

double total_order_median(std::vector<double>& values) {
    QUORVEL_CHECK(!values.empty(), "a median is taken of at least one value");
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end(), total_order_less);
    return *middle;
}

void check_per_vertex(std::size_t n_vertices, std::size_t n_normals) {
    QUORVEL_CHECK(n_normals == n_vertices, "thickness is given one normal per vertex");
}

// What the seven rays below a vertex give: the distance along the inward
// normal and the median of all seven.
struct SevenRays {
    double straight_down = kInfinity;
    double median = kInfinity;
};

// The seven rays below a vertex, the one along the inward normal first;
// nothing found (all +infinity) for a missing normal. Once four rays are
// cast, a later ray that reaches the current fourth smallest distance can
// no longer change the median, so it need not look past it: it then counts
// as +infinity, which leaves the median as it is.
SevenRays seven_rays(const Bvh& bvh, std::span<const Vec3> positions,
                     std::span<const Vec3> normals, double tolerance, double reach,
                     std::uint32_t vertex) {
    std::array<double, 7> distances;
    distances.fill(kInfinity);
    const Vec3& n = at(normals, vertex);
    const Vec3& p = at(positions, vertex);
    // A NaN normal is as missing as a zero one.
    if (!(n.squaredNorm() >= 0.5)) return {};
    const Vec3 origin = p - tolerance * n;
    const TangentBasis basis = tangent_basis(n);
    distances[0] = ray_distance(bvh, origin, -n, reach);
    for (int k = 0; k < 6; ++k) {
        const double theta = k * kTwoPi / 6.0;
        const Vec3 d = -kCos20 * n +
                       kSin20 * (std::cos(theta) * basis.t1 + std::sin(theta) * basis.t2);
        // The rays not yet cast count as +infinity in the median.
        const double bound = k < 3 ? reach : std::min(reach, total_order_median(distances));
        distances[1 + k] = ray_distance(bvh, origin, d, bound);
    }
    return {distances[0], total_order_median(distances)};
}

// Whether the rays below a vertex look into a wedge: straight down the solid
// goes on far past its (filtered) thickness, which the cone and the
// neighbours found where they meet two faces, as at the rim of a thin
// plate, whose cross-section there is the plate's, not that of a thin part.
bool looks_into_wedge(double straight_down, double thickness) {
    return std::isfinite(thickness) && !(straight_down <= kWedgeDepth * thickness);
}

}  // namespace

double thickness_at_vertex(const Bvh& bvh, std::span<const Vec3> positions,
                           std::span<const Vec3> normals, double tolerance, double reach,
                           std::uint32_t vertex) {
    return seven_rays(bvh, positions, normals, tolerance, reach, vertex).median;
}

double ring_median_thickness(std::span<const double> thickness, const VertexLists& neighbours,
                             std::uint32_t vertex) {
    const auto ring = neighbours[vertex];
    std::vector<double> values;
    values.reserve(ring.size() + 1);
    values.push_back(at(thickness, vertex));
    for (const u32 j : ring) values.push_back(at(thickness, j));
    return total_order_median(values);
}

TangentWidth tangent_width(std::span<const double> thickness, std::span<const Vec3> positions,
                           std::span<const Vec3> normals, const Bvh& bvh, double reach,
                           std::uint32_t vertex) {
    const double t = at(thickness, vertex);
    if (!std::isfinite(t)) return {kInfinity, kInfinity};
    const Vec3& n = at(normals, vertex);
    const Vec3 middle = at(positions, vertex) - n * (t / 2.0);
    const TangentBasis basis = tangent_basis(n);
    double width = kInfinity;
    for (int k = 0; k < 4; ++k) {
        // 0, 45, 90 and 135 degrees; cos and sin of 45 degrees come out as
        // 0.7071067811865476 and 0.7071067811865475.
        const double theta = k * kQuarterPi;
        const Vec3 e = std::cos(theta) * basis.t1 + std::sin(theta) * basis.t2;
        // A chord that is open on one side is +infinity whatever the other
        // side meets: that ray need not be cast. Nor need either ray look
        // past the shortest chord found so far: a longer chord changes nothing.
        const double forward = ray_distance(bvh, middle, e, std::min(reach, width));
        if (std::isinf(forward)) continue;
        const double back = ray_distance(bvh, middle, -e, std::min(reach, width - forward));
        width = std::min(width, forward + back);
    }
    return {width, (t + width) * kHalfPi};
}

ThicknessMeasures measure_thickness(const TriMesh& mesh, std::span<const Vec3> normals,
                                    double reach) {
    const std::size_t n = mesh.positions.size();
    check_per_vertex(n, normals.size());
    const Bvh bvh = build_bvh(triangle_corners(mesh, 0, static_cast<u32>(mesh.triangles.size())));
    const double tolerance = kToleranceOfReach * reach;
    const std::span<const Vec3> positions = mesh.positions;

    std::vector<double> straight_down(n, kInfinity);
    const std::vector<double> raw = parallel_map(n, [&](std::size_t i) {
        const SevenRays rays =
            seven_rays(bvh, positions, normals, tolerance, reach, static_cast<u32>(i));
        straight_down[i] = rays.straight_down;
        return rays.median;
    });
    const Topology topology = build_topology(mesh);

    ThicknessMeasures out;
    out.thickness = parallel_map(n, [&](std::size_t i) {
        return ring_median_thickness(raw, topology.neighbours, static_cast<u32>(i));
    });
    // Below a wedge the chords cross the plate, not a thin part.
    const std::vector<TangentWidth> widths = parallel_map(n, [&](std::size_t i) {
        const bool measured = at(normals, i).squaredNorm() >= 0.5;
        if (measured && looks_into_wedge(straight_down[i], out.thickness[i]))
            return TangentWidth{kInfinity, kInfinity};
        return tangent_width(out.thickness, positions, normals, bvh, reach, static_cast<u32>(i));
    });
    out.width.reserve(n);
    out.circumference.reserve(n);
    for (const TangentWidth& w : widths) {
        out.width.push_back(w.width);
        out.circumference.push_back(w.circumference);
    }
    return out;
}

double thickness_all_along(const TriMesh& mesh, double reach) {
    const std::size_t n = mesh.positions.size();
    const auto n_triangles = static_cast<u32>(mesh.triangles.size());

    const double area = total_area(mesh);

    Vec3 centre = Vec3::Zero();
    for (const Vec3& p : mesh.positions) centre += p;
    centre /= static_cast<double>(std::max<std::size_t>(n, 1));

    double six_volume = 0.0;
    for (const Tri& tri : mesh.triangles) {
        const Vec3 a = at(mesh.positions, tri[0]) - centre;
        const Vec3 b = at(mesh.positions, tri[1]) - centre;
        const Vec3 c = at(mesh.positions, tri[2]) - centre;
        six_volume += a.dot(b.cross(c));
    }
    const double volume = std::abs(six_volume / 6.0);

    double half_squared_diagonal = kInfinity;
    if (n > 0) {
        Vec3 lo = mesh.positions[0], hi = mesh.positions[0];
        for (const Vec3& p : mesh.positions) {
            lo = lo.cwiseMin(p);
            hi = hi.cwiseMax(p);
        }
        half_squared_diagonal = 0.5 * (hi - lo).squaredNorm();
    }

    // Too much surface for its box: not a slender shape.
    if (area >= half_squared_diagonal) return kInfinity;
    // The negated test also turns away a NaN area (non-finite positions).
    if (!(area > 0.0)) return kInfinity;
    const Topology topology = build_topology(mesh);
    const bool is_closed = std::find(topology.opposite.begin(), topology.opposite.end(), kNone) ==
                           topology.opposite.end();
    if (!is_closed) return kInfinity;
    // Rays must cross at least about half the girth of a tube with this
    // volume-to-area ratio.
    if (reach <= kTwoPi * volume / area) return kInfinity;

    const Bvh bvh = build_bvh(triangle_corners(mesh, 0, n_triangles));
    const std::vector<Vec3> normals = vertex_normals(mesh);
    const std::vector<double> areas = vertex_areas(mesh);
    const double tolerance = kToleranceOfReach * reach;

    const u64 step = std::max<u64>(1, (n + kMostSamples - 1) / kMostSamples);
    const std::size_t n_samples = (n + step - 1) / step;
    struct Sample {
        double thickness;
        double area;
    };
    std::vector<Sample> samples = parallel_map(n_samples, [&](std::size_t s) {
        const auto v = static_cast<u32>(s * step);
        return Sample{thickness_at_vertex(bvh, mesh.positions, normals, tolerance, reach, v),
                      areas[v]};
    });
    double half_area = 0.0;
    for (const Sample& s : samples) half_area += s.area;
    half_area *= 0.5;
    std::stable_sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) {
        return total_order_less(a.thickness, b.thickness);
    });

    double t = kInfinity;
    double running = 0.0;
    for (const Sample& s : samples) {
        running += s.area;
        if (running >= half_area) {
            t = s.thickness;
            break;
        }
    }
    if (!std::isfinite(t)) return kInfinity;

    const double w = volume / (area * t);
    // A NaN ratio (from a NaN volume) is no tube either.
    if (!(w < kFlattestTube)) return kInfinity;
    return (t + t * 2.0 * w / (1.0 - 2.0 * w)) * kHalfPi;
}

}  // namespace quorvel
