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

namespace quorvel {
namespace {

// The share of a piece's area over its diagonal that its girth must reach
// for the piece to count as a tube.
constexpr double kTubeShareOfArea = 0.5;
// The largest of the fewest quads a closed piece is given (a torus-like one).
constexpr double kMostFewestQuads = 16.0;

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

// Whether some piece (triangles joined through shared vertices) reaches
// farther across its box than its quads times `edge`: the first of the
// tests below, from each piece's area and box alone. Sound meshes have no
// such piece, and finding that out this way copies no piece's mesh, which
// on a model of a million triangles is most of the check's time. The sums
// run in triangle order, as over each piece's own mesh.
bool some_piece_reaches_past_its_quads(const TriMesh& mesh, double edge) {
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
        const double quads = std::max(area[v] / (edge * edge), kMostFewestQuads);
        if (!(quads * edge < (hi[v] - lo[v]).norm())) continue;
        return true;
    }
    return false;
}

bool is_closed(const TriMesh& piece) {
    const Topology topology = build_topology(piece);
    return std::find(topology.opposite.begin(), topology.opposite.end(), kNone) ==
           topology.opposite.end();
}

}  // namespace

Status check_thin_reach(const TriMesh& mesh, const Settings& settings) {
    if (settings.method == MethodKind::Triangles) return {};
    const std::optional<WorkMesh> work = build_work_mesh(mesh);
    const TriMesh& welded = work ? work->mesh : mesh;
    const double edge = asked_edge(settings.size_target, total_area(welded));
    if (!(edge > 0.0 && std::isfinite(edge))) return {};
    if (!some_piece_reaches_past_its_quads(welded, edge)) return {};
    const double around = std::max(4.0, settings.quads_around);
    for (const MeshPiece& piece : split_into_pieces(welded)) {
        const double area = total_area(piece.mesh);
        const double diagonal = box_diagonal(piece.mesh.positions);
        // A piece gets at least its fewest quads however small it is, so a
        // speck of a few edges is no needle. Written so that a NaN passes:
        // the cleaning refuses it with its own words.
        const double quads = std::max(area / (edge * edge), kMostFewestQuads);
        if (!(quads * edge < diagonal)) continue;
        if (!is_closed(piece.mesh)) continue;
        // A tube's area is its girth times its length, and its length is at
        // least about its diagonal; a girth the vertices see that leaves most
        // of the area unexplained (a thick body with a needle out of it) is
        // no tube, and half is slack for tapering and rounding.
        const double girth = thickness_all_along(piece.mesh, around * edge);
        if (std::isfinite(girth) && area >= kTubeShareOfArea * girth * diagonal) continue;
        return Error::invalid_mesh(format(
            "a closed piece reaches {:.0} edges of the asked size across its box, but its area "
            "holds only {:.0} quads of that size, too few for one row along it (a vertex far "
            "off?)",
            diagonal / edge, quads));
    }
    return {};
}

}  // namespace quorvel
