/*
 * Builds the axes of each triangle and the connection between neighbours, then bends that
 * connection through shift to follow element size and to place poles. prepare_frames sets the
 * order: topology, axes with transport and weight, size shift, pole shift. The size step assigns
 * shift while the pole step adds to it, so swapping them would lose the poles. Transport and shift
 * on the two half-edges of an edge are negations of each other, and an edge of weight 0 gets no
 * shift.
 */
#include "crossfield/frames.hpp"

#include <algorithm>
#include <cmath>

#include "base/angles.hpp"
#include "base/format.hpp"
#include "linalg/cholesky.hpp"

namespace quorvel {

namespace {

// Angle of a tangent vector in the frame of triangle t.
double frame_angle(const Frames& frames, std::uint32_t t, const Vec3& v) {
    // The length of v does not matter, as atan2 depends only on the direction; callers can pass a
    // raw edge vector.
    return std::atan2(v.dot(frames.bitangent[t]), v.dot(frames.tangent[t]));
}

// Needs frames.topology to find twins, so it runs after build_work_frames has stored it. An empty
// scale counts as uniform and leaves shift at 0.
void add_size_scale_shift(Frames& frames, const TriMesh& mesh, std::span<const double> scale) {
    const bool uniform =
        std::all_of(scale.begin(), scale.end(), [](double s) { return s == 1.0; });
    if (uniform) return;
    const std::vector<std::uint32_t>& opposite = frames.topology.opposite;
    for (std::uint32_t h = 0; h < frames.neighbour.size(); ++h) {
        // Each pair once, so that the twin holds the exact negation.
        if (frames.neighbour[h] == kNone || opposite[h] < h || !(frames.weight[h] > 0.0)) continue;
        const double ratio = std::log(at(scale, half_edge_origin(mesh, h)) /
                                      at(scale, half_edge_target(mesh, h)));
        // A scale of 0, a negative or NaN one would put NaN into the
        // connection and, through every solve, wipe out the whole field:
        // such an edge simply gets no size shift.
        if (!std::isfinite(ratio)) continue;
        // With a scale of 2 at the origin, 1 at the target and weight 4, the shift is 2 * ln 2 /
        // 4, about 0.35.
        frames.shift[h] = 2.0 * ratio / frames.weight[h];
        frames.shift[opposite[h]] = -frames.shift[h];
    }
}

}  // namespace

Frames compute_face_frames(const TriMesh& mesh, const Topology& topology) {
    const std::size_t n = mesh.triangles.size();
    QUORVEL_CHECK(topology.opposite.size() == 3 * n, "the topology has three half-edges per triangle");
    Frames f;
    f.tangent.resize(n);
    f.bitangent.resize(n);
    f.normal.resize(n);
    f.area.resize(n);
    f.neighbour.assign(3 * n, kNone);
    f.transport.assign(3 * n, 0.0);
    f.weight.assign(3 * n, 0.0);
    f.shift.assign(3 * n, 0.0);

    for (std::size_t t = 0; t < n; ++t) {
        const Tri& tri = mesh.triangles[t];
        const Vec3& p0 = at(mesh.positions, tri[0]);
        const Vec3& p1 = at(mesh.positions, tri[1]);
        const Vec3& p2 = at(mesh.positions, tri[2]);
        const Vec3 e1 = p1 - p0;
        const Vec3 c = e1.cross(p2 - p0);
        const double len = c.norm();
        const double a = len / 2.0;
        f.area[t] = a;
        // A triangle without usable area gets a zero normal, which also forces its tangent and
        // bitangent to zero.
        f.normal[t] = has_unit_reciprocal(a) ? Vec3(c / len) : Vec3::Zero();
        const double l1 = e1.norm();
        f.tangent[t] = (!f.normal[t].isZero(0.0) && has_unit_reciprocal(l1)) ? Vec3(e1 / l1)
                                                                           : Vec3::Zero();
        f.bitangent[t] = f.normal[t].cross(f.tangent[t]);
    }

    for (std::uint32_t h = 0; h < 3 * n; ++h) {
        const std::uint32_t o = topology.opposite[h];
        if (o == kNone) continue;
        const std::uint32_t t = h / 3, g = o / 3;
        f.neighbour[h] = g;
        const Vec3 e = at(mesh.positions, half_edge_target(mesh, h)) -
                       at(mesh.positions, half_edge_origin(mesh, h));
        // The lower half-edge computes the value for both, so the twin holds the exact negation
        // rather than a separately rounded result.
        if (h < o) {
            const double d = frame_angle(f, g, e) - frame_angle(f, t, e);
            // Wraps the difference into [-pi, pi]: angles 3 and -3 differ by 6, which becomes
            // about -0.28.
            f.transport[h] = std::atan2(std::sin(d), std::cos(d));
            f.transport[o] = -f.transport[h];
        }
        // Two equilateral triangles of side 1 give 3 / 0.866, about 3.46. If either area is 0 the
        // weight stays 0, which keeps the edge out of later divisions.
        if (f.area[t] > 0.0 && f.area[g] > 0.0)
            f.weight[h] = 3.0 * e.squaredNorm() / (f.area[t] + f.area[g]);
    }
    return f;
}

Result<Frames> build_work_frames(const TriMesh& mesh) {
    if (mesh.triangles.empty()) return Error::invalid_mesh("work mesh has no triangles");
    Topology topology = build_topology(mesh);
    if (topology.duplicate_half_edges != 0)
        return Error::invalid_mesh(
            format("work mesh has {} non-manifold or inconsistently oriented edges",
                   topology.duplicate_half_edges));
    Frames frames = compute_face_frames(mesh, topology);
    // Moved only now, because compute_face_frames still reads the topology.
    frames.topology = std::move(topology);
    return frames;
}

Result<Frames> prepare_frames(const WorkSurface& surface) {
    auto frames = build_work_frames(surface.mesh);
    if (!frames) return frames.error();
    add_size_scale_shift(*frames, surface.mesh, surface.size_scale);
    if (!surface.poles.empty()) {
        const Status imposed = impose_pole_indices(*frames, surface, surface.poles);
        if (!imposed) return imposed.error();
    }
    return frames;
}

// Solves for a potential phi per vertex and adds its scaled differences to shift. The added shift
// over the outgoing half-edges of a vertex then sums to about b there, which cancels the defect
// except for the wanted quarter turns at a pole. Poles must sit on distinct vertices, since
// pole_sum counts each entry.
Status impose_pole_indices(Frames& frames, const WorkSurface& surface,
                           std::span<const SurfacePole> poles) {
    const TriMesh& mesh = surface.mesh;
    const std::size_t nv = mesh.positions.size();
    const AngleDefects defects = angle_defects(mesh, frames);

    std::vector<double> a(nv, 0.0);
    // Each corner receives a third of its triangle's area.
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t)
        for (const std::uint32_t v : mesh.triangles[t]) at(a, v) += frames.area[t] / 3.0;

    std::vector<double> b(nv, 0.0);
    std::vector<std::uint8_t> fixed(nv, 0);
    double pole_sum = 0.0;
    for (const SurfacePole& pole : poles) {
        // A flat vertex with defect 0 and turns 1 gets b = -pi/2.
        at(b, pole.vertex) = defects.defect[pole.vertex] - pole.turns * kHalfPi;
        fixed[pole.vertex] = 1;
        pole_sum += b[pole.vertex];
    }
    double free_area = 0.0;
    for (std::size_t v = 0; v < nv; ++v)
        if (!fixed[v]) free_area += a[v];
    // Spreads the opposite of the pole total over the other vertices by area, so that b sums to 0.
    // The edge terms alone cannot meet any other sum on a closed mesh.
    for (std::size_t v = 0; v < nv; ++v)
        if (!fixed[v]) b[v] = -a[v] * pole_sum / free_area;

    double total_area = 0.0;
    for (const double x : a) total_area += x;
    const double mean = total_area / double(nv);

    std::vector<SparseEntry> entries;
    entries.reserve(nv + 4 * frames.neighbour.size());
    for (std::size_t v = 0; v < nv; ++v) {
        // The edge terms fix phi only up to a constant. This tiny diagonal settles it; dividing by
        // the mean area makes it independent of the mesh's scale.
        const double r = a[v] * 1e-9 / mean;
        if (r != 0.0) entries.push_back({v, v, r});
    }
    for (std::uint32_t h = 0; h < frames.neighbour.size(); ++h) {
        if (frames.neighbour[h] == kNone || !(frames.weight[h] > 0.0)) continue;
        const std::uint64_t i = half_edge_origin(mesh, h), j = half_edge_target(mesh, h);
        const double c = 1.0 / frames.weight[h];
        if (c != 0.0) {
            // An interior edge is visited from both half-edges, so its entries add up to 2 /
            // weight, matching the factor 2 in the shift below. This relies on repeated positions
            // being summed.
            entries.push_back({i, i, c});
            entries.push_back({j, j, c});
            entries.push_back({i, j, -c});
            entries.push_back({j, i, -c});
        }
    }
    auto factor = factorize_sparse(nv, entries);
    // Returning here leaves shift as it was before the call.
    if (!factor) return factor.error();
    const std::vector<double> phi = solve_factored(*factor, b);

    for (std::uint32_t h = 0; h < frames.neighbour.size(); ++h) {
        if (frames.neighbour[h] == kNone || !(frames.weight[h] > 0.0)) continue;
        const std::uint32_t i = half_edge_origin(mesh, h), j = half_edge_target(mesh, h);
        frames.shift[h] += 2.0 * (phi[i] - phi[j]) / frames.weight[h];
    }
    return {};
}

// Subtracts corner angles from a full turn: a flat interior vertex ends at 0, a cube corner with
// three right angles at pi/2. Border vertices are measured against the full turn too, so callers
// must consult border before using their defect.
AngleDefects angle_defects(const TriMesh& mesh, const Frames& frames) {
    const std::size_t nv = mesh.positions.size();
    AngleDefects out{std::vector<double>(nv, kTwoPi),
                     std::vector<std::uint8_t>(nv, 0)};
    for (std::uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const Tri& tri = mesh.triangles[t];
        const Vec3 p[3] = {at(mesh.positions, tri[0]), at(mesh.positions, tri[1]),
                           at(mesh.positions, tri[2])};
        for (int c = 0; c < 3; ++c) {
            const Vec3 u = unit_or_zero(p[(c + 1) % 3] - p[c]);
            const Vec3 w = unit_or_zero(p[(c + 2) % 3] - p[c]);
            // Rounding can push the dot product just past 1, where acos would give NaN. A
            // zero-length side counts as a right angle.
            at(out.defect, tri[c]) -= std::acos(std::clamp(u.dot(w), -1.0, 1.0));
            // Half-edge 3 * t + c runs from corner c to the next one, so both ends lie on the
            // border.
            if (at(frames.neighbour, 3 * t + c) == kNone) {
                out.border[tri[c]] = 1;
                out.border[tri[(c + 1) % 3]] = 1;
            }
        }
    }
    return out;
}

}  // namespace quorvel
