#include "driver/thin_reach.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/format.hpp"
#include "mesh/topology.hpp"
#include "run/size_target.hpp"
#include "sizing/thickness.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {
namespace {

// The share of a piece's area over its diagonal that its girth must reach
// for the piece to count as a tube.
constexpr double kTubeShareOfArea = 0.5;
// The largest of the fewest quads a closed piece is given (a torus-like one).
constexpr double kMostFewestQuads = 16.0;
// Where the solid is thinner than this share of an edge of the asked size,
// quads of that size cannot follow it: a needle.
constexpr double kNeedleDepthOfEdge = 0.5;
// A needle counts once it reaches farther than this many times the side of
// a square of the piece's area: a limb, a horn or a bone of a body is
// shorter; a needle of a vertex thrown far off is far longer.
constexpr double kNeedleReachOfSide = 4.0;
// The most of a piece's quads that going round its needle may take beyond
// what the needle's own area holds. Quads round a needle thinner than half
// an edge are all far under the asked size, so a needle that takes more
// than a quarter of the count is not followed within the size rules; and
// going round it with most of them, the methods fill their work meshes
// along it for minutes. The spike of a vertex a hundred times the model's
// size away takes a quarter at about 230000 quads.
constexpr double kNeedleShareOfQuads = 0.25;
// Points spread over a piece by area to find its needle.
constexpr std::uint32_t kNeedleSamples = 4000;

// The edge of the asked size: for a range, the smallest, the finest the run
// may go; 0 when the target fails its own checks.
double asked_edge(const SizeTarget& target, double area) {
    if (const auto* range = target.range()) {
        const auto size = target_size(target, area);
        return size ? range->smallest : 0.0;
    }
    const auto size = target_size(target, area);
    return size ? size->edge_length : 0.0;
}

// The quads of the asked size a piece's area holds: a piece gets at least
// its fewest quads however small it is, so a speck of a few edges is no
// needle. A NaN comes through: the cleaning refuses it with its own words.
double quads_of(double area, double edge) {
    return std::max(area / (edge * edge), kMostFewestQuads);
}

// Whether a piece of this area and box diagonal can fail a test below: it
// reaches farther than its quads times `edge` (no single row along it), or
// far enough for a needle that the allowed share of its quads cannot go
// `around` along.
bool may_fail_reach(double area, double diagonal, double edge, double around) {
    const double quads = quads_of(area, edge);
    if (quads * edge < diagonal) return true;
    return kNeedleShareOfQuads * quads * edge < around * diagonal &&
           diagonal > kNeedleReachOfSide * std::sqrt(area);
}

// Whether some piece (triangles joined through shared vertices) may fail
// the tests below, from each piece's area and box alone. Sound meshes have no
// such piece, and finding that out this way copies no piece's mesh, which
// on a model of a million triangles is most of the check's time. The sums
// run in triangle order, as over each piece's own mesh.
bool some_piece_may_fail_reach(const TriMesh& mesh, double edge, double around) {
    const std::size_t n = mesh.positions.size();
    const std::vector<std::uint32_t> root = piece_roots(mesh);
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::vector<double> area(n, 0.0);
    std::vector<Vec3> lo(n, Vec3::Constant(inf)), hi(n, Vec3::Constant(-inf));
    std::vector<char> has_triangle(n, 0);
    for (std::uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const std::uint32_t r = root[mesh.triangles[t][0]];
        has_triangle[r] = 1;
        area[r] += triangle_area_vector(mesh, t).norm();
        for (const std::uint32_t v : mesh.triangles[t]) {
            lo[r] = lo[r].cwiseMin(mesh.positions[v]);
            hi[r] = hi[r].cwiseMax(mesh.positions[v]);
        }
    }
    for (std::uint32_t v = 0; v < n; ++v) {
        if (!has_triangle[v]) continue;  // not a piece's root, or a vertex of no triangle
        if (may_fail_reach(area[v], (hi[v] - lo[v]).norm(), edge, around)) return true;
    }
    return false;
}

bool is_closed(const TriMesh& piece) {
    const Topology topology = build_topology(piece);
    return std::find(topology.opposite.begin(), topology.opposite.end(), kNone) ==
           topology.opposite.end();
}

// The points of a piece below which the solid is thinner than some depth:
// the diagonal of their box and the area they stand for.
struct Needle {
    double reach = 0.0;
    double area = 0.0;
};

// The piece's needle thinner than `depth`: points spread evenly by area (a
// needle of a few long triangles gets its share), each with one ray along
// the inward normal of its triangle; all 0 when no point is that thin.
Needle needle_of(const TriMesh& piece, double depth) {
    const auto n_triangles = static_cast<std::uint32_t>(piece.triangles.size());
    const double area = total_area(piece);
    const double spacing = area / kNeedleSamples;
    if (!(spacing > 0.0 && std::isfinite(spacing))) return {};
    const Bvh bvh = build_bvh_for_mesh(piece);
    constexpr double inf = std::numeric_limits<double>::infinity();
    Vec3 lo = Vec3::Constant(inf), hi = Vec3::Constant(-inf);
    // Sample k sits at area (k + 1/2) * spacing along the triangles in order;
    // within a triangle its points follow a two-dimensional golden sequence,
    // folded into the triangle, so they stay apart and off its sides.
    double start = 0.0;
    std::uint64_t k = 0, thin = 0;
    for (std::uint32_t t = 0; t < n_triangles; ++t) {
        const Vec3 normal_area = triangle_area_vector(piece, t);
        const double a = normal_area.norm();
        const double end = start + a;
        const Vec3 inward = -normal_area / a;
        const Tri& tri = piece.triangles[t];
        const Vec3& p0 = piece.positions[tri[0]];
        const Vec3 u = piece.positions[tri[1]] - p0, v = piece.positions[tri[2]] - p0;
        for (std::uint64_t j = 1; (static_cast<double>(k) + 0.5) * spacing < end; ++k, ++j) {
            double x = std::fmod(0.5 + 0.7548776662466927 * static_cast<double>(j), 1.0);
            double y = std::fmod(0.5 + 0.5698402909980532 * static_cast<double>(j), 1.0);
            if (x + y > 1.0) {
                x = 1.0 - x;
                y = 1.0 - y;
            }
            const Vec3 p = p0 + x * u + y * v;
            if (ray_distance_back(bvh, p, inward, depth) < depth) {
                ++thin;
                lo = lo.cwiseMin(p);
                hi = hi.cwiseMax(p);
            }
        }
        start = end;
    }
    if (!(lo.x() <= hi.x())) return {};
    return {(hi - lo).norm(), static_cast<double>(thin) * spacing};
}

}  // namespace

Status check_thin_reach(const TriMesh& mesh, const Settings& settings) {
    if (settings.method == MethodKind::Triangles) return {};
    const std::optional<WorkMesh> work = build_work_mesh(mesh);
    const TriMesh& welded = work ? work->mesh : mesh;
    const double edge = asked_edge(settings.size_target, total_area(welded));
    if (!(edge > 0.0 && std::isfinite(edge))) return {};
    const double around = std::max(4.0, settings.quads_around);
    if (!some_piece_may_fail_reach(welded, edge, around)) return {};
    for (const MeshPiece& piece : split_into_pieces(welded)) {
        const double area = total_area(piece.mesh);
        const double diagonal = box_diagonal(piece.mesh.positions);
        if (!may_fail_reach(area, diagonal, edge, around)) continue;
        if (!is_closed(piece.mesh)) continue;
        const double quads = quads_of(area, edge);
        // A tube's area is its girth times its length, and its length is at
        // least about its diagonal; a girth the vertices see that leaves most
        // of the area unexplained (a thick body with a needle out of it) is
        // no tube, and half is slack for tapering and rounding.
        const double girth = thickness_all_along(piece.mesh, around * edge);
        if (std::isfinite(girth) && area >= kTubeShareOfArea * girth * diagonal) continue;
        if (quads * edge < diagonal)
            return Error::invalid_mesh(format(
                "a closed piece reaches {:.0} edges of the asked size across its box, but its "
                "area holds only {:.0} quads of that size, too few for one row along it (a "
                "vertex far off?)",
                diagonal / edge, quads));
        // A quad mesh that follows a needle has at least `around` quads
        // round it all along, whatever its girth. A needle that asks for
        // more than its share of the piece's quads, and more than its own
        // area holds, cannot be followed at this size. A thin sheet (a
        // ribbon, a fin) holds the quads that go round it in its own area,
        // as a needle of a vertex thrown far off, thin only along its sides
        // and near its tip, does not.
        const Needle needle = needle_of(piece.mesh, kNeedleDepthOfEdge * edge);
        const double round_needle = around * needle.reach / edge;
        if (round_needle > kNeedleShareOfQuads * quads &&
            round_needle > needle.area / (edge * edge) &&
            needle.reach > kNeedleReachOfSide * std::sqrt(area))
            return Error::invalid_mesh(format(
                "a closed piece has a needle thinner than half an edge of the asked size that "
                "reaches {:.0} edges across: going {:.0} around it along it takes {:.0} quads of "
                "that size, more than its own area holds and more than a quarter of the {:.0} "
                "the piece's area holds (a vertex far off?): move or remove the stray vertex, "
                "or ask for a smaller size",
                needle.reach / edge, around, round_needle, quads));
    }
    return {};
}

}  // namespace quorvel
