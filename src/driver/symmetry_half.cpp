/*
 * Prepares the input of a one-sided remesh and repairs its result. One function extracts the
 * positive side of the cut mesh with maps back to where its parts came from, and another trims
 * curves to the same side. After the remesh, the extracted half serves again as the reference that
 * tells which border vertices belong on the plane. Sides are tested against exactly 0, which
 * relies on the cut having written exact zeros.
 */
#include "driver/symmetry_half.hpp"

#include <algorithm>
#include <map>

#include "spatial/bvh.hpp"

namespace quorvel {
namespace {

using u32 = std::uint32_t;

}  // namespace

CutHalf half_of_cut(const CutMesh& cut, SymmetryAxis axis) {
    const int k = mirror_axis(axis);
    const TriMesh& mesh = cut.mesh;
    const auto x = [&](u32 v) { return at(mesh.positions, v)[k]; };
    CutHalf half;
    std::vector<char> used(mesh.positions.size(), 0);
    std::vector<std::size_t> kept;
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        const Tri& tri = mesh.triangles[t];
        // A cut triangle lies on one side; those in the plane would be their
        // own images, like the result faces there.
        const bool off_plane = x(tri[0]) > 0.0 || x(tri[1]) > 0.0 || x(tri[2]) > 0.0;
        if (!off_plane || x(tri[0]) < 0.0 || x(tri[1]) < 0.0 || x(tri[2]) < 0.0) continue;
        kept.push_back(t);
        for (const u32 v : tri) used[v] = 1;
    }
    std::vector<u32> number(mesh.positions.size(), kNone);
    // Numbers are given in a second pass, in ascending cut order, so they do not depend on which
    // triangle used a vertex first.
    for (std::size_t v = 0; v < used.size(); ++v) {
        if (!used[v]) continue;
        number[v] = static_cast<u32>(half.mesh.positions.size());
        half.mesh.positions.push_back(mesh.positions[v]);
        half.vertex_origin.push_back(static_cast<u32>(v));
    }
    std::vector<EdgeKey> plane_edges;
    for (const std::size_t t : kept) {
        const Tri& tri = mesh.triangles[t];
        const Tri renumbered{number[tri[0]], number[tri[1]], number[tri[2]]};
        half.mesh.triangles.push_back(renumbered);
        // Goes straight back to the input triangle, whereas the vertex origins stop at the cut
        // mesh, since split vertices have no input vertex.
        half.triangle_origin.push_back(at(cut.triangle_map, t));
        for (int c = 0; c < 3; ++c)
            if (x(tri[c]) == 0.0 && x(tri[(c + 1) % 3]) == 0.0)
                plane_edges.push_back(edge_key(renumbered[c], renumbered[(c + 1) % 3]));
    }
    half.plane_lines = plane_lines_of(std::move(plane_edges), half.mesh.positions);
    return half;
}

HalfCurves clip_curves_to_half(std::span<const Curve> curves, SymmetryAxis axis) {
    const int k = mirror_axis(axis);
    const auto dropped = [&](const Vec3& p) { return p[k] < 0.0; };
    HalfCurves out;
    for (std::size_t c = 0; c < curves.size(); ++c) {
        const Curve& curve = curves[c];
        const std::vector<Vec3>& points = curve.points;
        const std::size_t n = points.size();
        // A curve without points also gets n here and is passed on unchanged, so the modulo by n
        // below is not reached with 0.
        const auto first_dropped = static_cast<std::size_t>(
            std::find_if(points.begin(), points.end(), dropped) - points.begin());
        if (first_dropped == n) {
            out.curves.push_back(curve);
            out.origin.push_back(static_cast<u32>(c));
            continue;
        }
        // A closed curve is walked from a dropped point round to it again,
        // so that no run wraps past the start.
        const std::size_t start = curve.closed ? first_dropped : 0;
        // The extra step revisits the start, so the closing segment is checked as well: with 4
        // points and start 2 the walk is 2, 3, 0, 1, 2.
        const std::size_t count = curve.closed ? n + 1 : n;
        std::vector<Vec3> run;
        const auto finish = [&] {
            // A lone point, as where a curve touches the plane between two dropped points, makes
            // no segment and is discarded.
            if (run.size() >= 2) {
                out.curves.push_back(Curve{.points = std::move(run),
                                           .closed = false,
                                           .sharp = curve.sharp,
                                           .may_let_go = curve.may_let_go});
                out.origin.push_back(static_cast<u32>(c));
            }
            run.clear();
        };
        for (std::size_t j = 0; j < count; ++j) {
            const Vec3& p = points[(start + j) % n];
            if (j > 0) {
                const Vec3& q = points[(start + j - 1) % n];
                if (dropped(q) != dropped(p)) {
                    // A point already on the plane ends or starts the run
                    // itself; otherwise the run ends or starts at the crossing.
                    if (q[k] != 0.0 && p[k] != 0.0) {
                        // Works in both directions: from 1 to -3 the share is 1 / 4 and 1 + 0.25 *
                        // (-4) = 0; from -3 to 1 it is 0.75.
                        Vec3 crossing = q + q[k] / (q[k] - p[k]) * (p - q);
                        crossing[k] = 0.0;
                        run.push_back(crossing);
                    }
                    if (!dropped(q)) finish();
                }
            }
            if (!dropped(p)) run.push_back(p);
        }
        // Closes an open curve's last run, which may end off the plane. A closed curve ends on a
        // dropped point, so its run is already empty.
        finish();
    }
    return out;
}

std::vector<double> put_border_on_plane(PolyMesh& inner, const CutHalf& half, SymmetryAxis axis) {
    const int k = mirror_axis(axis);
    std::vector<double> moves(inner.positions.size(), 0.0);
    // The half's border edges as segments, those in the plane marked.
    std::map<EdgeKey, std::uint32_t> sides;
    for (const Tri& t : half.mesh.triangles)
        for (int c = 0; c < 3; ++c) ++sides[edge_key(t[c], t[(c + 1) % 3])];
    std::vector<CornerTriple> segments;
    std::vector<char> in_plane;
    // Borders off the plane go in too, so that a vertex on an opening of the model finds that edge
    // nearest and stays put. Both lists grow together because a hit's index looks up the mark.
    for (const auto& [edge, count] : sides) {
        if (count != 1) continue;
        const Vec3& a = at(half.mesh.positions, edge[0]);
        const Vec3& b = at(half.mesh.positions, edge[1]);
        segments.push_back({a, b, b});
        in_plane.push_back(a[k] == 0.0 && b[k] == 0.0);
    }
    if (std::find(in_plane.begin(), in_plane.end(), 1) == in_plane.end()) return moves;
    const Bvh tree = build_bvh(std::move(segments));
    std::vector<char> on_border(inner.positions.size(), 0);
    for (const auto& [edge, count] : edge_use_counts(inner))
        if (count == 1) at(on_border, edge[0]) = at(on_border, edge[1]) = 1;
    for (std::size_t v = 0; v < inner.positions.size(); ++v) {
        if (!on_border[v]) continue;
        Vec3& p = inner.positions[v];
        const NearestHit hit = nearest_point(tree, p);
        if (!hit.found || !in_plane[hit.triangle]) continue;
        // Recorded before the coordinate is overwritten: a vertex at -0.003 reports 0.003 and ends
        // at 0.
        moves[v] = std::abs(p[k]);
        p[k] = 0.0;
    }
    return moves;
}

}  // namespace quorvel
