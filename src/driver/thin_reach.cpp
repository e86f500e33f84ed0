#include "driver/thin_reach.hpp"

#include <algorithm>
#include <cmath>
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
