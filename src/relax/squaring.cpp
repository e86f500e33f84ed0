#include "relax/squaring.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/error.hpp"
#include "base/parallel.hpp"
#include "relax/vertex_faces.hpp"

namespace quorvel {

namespace {

// v scaled to unit length; false (v untouched) when 1/|v| is not a finite
// positive number.
bool normalise(Vec3& v) {
    const double r = 1.0 / v.norm();
    if (!(std::isfinite(r) && r > 0.0)) return false;
    v *= r;
    return true;
}

// The corner-sum normal of a face: sum of (next - p) x (prev - p) over its
// corners, unit length or zero.
Vec3 corner_normal(const std::vector<std::uint32_t>& face, const std::vector<Vec3>& positions) {
    const std::size_t k = face.size();
    Vec3 sum = Vec3::Zero();
    for (std::size_t i = 0; i < k; ++i) {
        const Vec3& p = at(positions, face[i]);
        sum += (at(positions, face[(i + 1) % k]) - p).cross(at(positions, face[(i + k - 1) % k]) - p);
    }
    return unit_or_zero(sum);
}

struct IdealSum {
    Vec3 sum = Vec3::Zero();
    double count = 0.0;
};

// What a round reads besides the positions.
struct RoundNormals {
    std::vector<Vec3> face_unit;      // unit_normal of each face
    std::vector<Vec3> vertex_sum;     // normal_sum of each vertex
    std::vector<Vec3> face_smoothed;  // smoothed_normal of each face
};

RoundNormals round_normals(const PolyMesh& mesh, const VertexLists& vertex_faces) {
    RoundNormals out;
    out.face_unit = parallel_map(mesh.faces.size(),
                                 [&](std::size_t f) { return corner_normal(mesh.faces[f], mesh.positions); });
    out.vertex_sum = parallel_map(mesh.positions.size(), [&](std::size_t v) {
        Vec3 sum = Vec3::Zero();
        for (const std::uint32_t f : vertex_faces[v]) sum += out.face_unit[f];
        return sum;
    });
    out.face_smoothed = parallel_map(mesh.faces.size(), [&](std::size_t f) {
        Vec3 sum = Vec3::Zero();
        for (const std::uint32_t v : mesh.faces[f]) sum += out.vertex_sum[v];
        return unit_or_zero(sum);
    });
    return out;
}

// Each quad that faces its surroundings adds its ideal corners to its
// vertices' sums, in face order.
std::vector<IdealSum> ideal_sums(const PolyMesh& mesh, const RoundNormals& normals) {
    std::vector<IdealSum> sums(mesh.positions.size());
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const std::vector<std::uint32_t>& face = mesh.faces[f];
        // A face turned against its surroundings would pull the wrong way;
        // a NaN product does not count as turned.
        if (normals.face_unit[f].dot(normals.face_smoothed[f]) < 0.0) continue;
        if (face.size() != 4) continue;
        const std::array<Vec3, 4> corners = {at(mesh.positions, face[0]), at(mesh.positions, face[1]),
                                             at(mesh.positions, face[2]), at(mesh.positions, face[3])};
        const std::optional<std::array<Vec3, 4>> ideal = ideal_rectangle(corners);
        if (!ideal) continue;
        for (std::size_t i = 0; i < 4; ++i) {
            sums[face[i]].sum += (*ideal)[i];
            sums[face[i]].count += 1.0;
        }
    }
    return sums;
}

// What stays fixed over the call.
struct SquaringSetup {
    VertexNeighbourhoods hoods;
    VertexLists vertex_faces;
    std::vector<Vec3> start;
    std::vector<double> drift_limit;
    std::vector<double> search_radius;
};

struct Proposal {
    Vec3 point = Vec3::Zero();
    char has = 0;
};

Proposal propose(std::uint32_t v, const PolyMesh& mesh, const SquaringSetup& setup,
                 const RoundNormals& normals, const std::vector<IdealSum>& ideals,
                 const Bvh& surface, const LineTargets* targets, const SquaringParams& params) {
    const std::uint8_t mark = setup.hoods.marks[v];
    const IdealSum& ideal = ideals[v];
    if (mark == kMarkFixed || ideal.count == 0.0) return {};
    const Vec3& p = mesh.positions[v];

    Vec3 target = ideal.sum / ideal.count;
    // A line vertex smooths only with its line and fixed neighbours, so the
    // free ones do not drag it along the line towards the patch interior.
    Vec3 neighbour_sum = Vec3::Zero();
    std::size_t n_neighbours = 0;
    for (const std::uint32_t u : setup.hoods.neighbours[v]) {
        if (mark == kMarkOnLine && setup.hoods.marks[u] == kMarkFree) continue;
        neighbour_sum += mesh.positions[u];
        ++n_neighbours;
    }
    if (n_neighbours > 0)
        target = (1.0 - params.smoothing) * target +
                 params.smoothing * (neighbour_sum / double(n_neighbours));

    Vec3 n = normals.vertex_sum[v];
    if (!normalise(n)) n = Vec3::Zero();
    const Vec3 d = target - p;
    Vec3 q = p + params.step * (d - d.dot(n) * n);

    const Vec3& origin = setup.start[v];
    const double limit = setup.drift_limit[v];
    const double drift = (q - origin).norm();
    if (drift > limit) q = origin + (q - origin) * (limit / drift);

    if (mark == kMarkOnLine) {
        if (targets != nullptr) {
            const NearestHit hit = nearest_point(targets->segments, q);
            if (hit.found) q = hit.point;
        }
        return {q, 1};
    }
    NearestHit hit = nearest_point_facing_corners(surface, q, n, setup.search_radius[v]);
    if (!hit.found) hit = nearest_point(surface, q);
    if (hit.found) q = hit.point;
    return {q, 1};
}

// Per face, its worst corner sine and whether it faces its smoothed normal,
// kept up to date with the accepted moves of a round: the check before a
// move reads them, only the check after it computes.
struct FaceChecks {
    std::vector<double> sine;
    std::vector<char> facing;
};

double face_sine(const PolyMesh& mesh, std::uint32_t f, const RoundNormals& normals) {
    return min_corner_sine(mesh, f, normals.face_smoothed[f]);
}

char face_facing(const PolyMesh& mesh, std::uint32_t f, const RoundNormals& normals) {
    return fan_area_vector(mesh, f).dot(normals.face_smoothed[f]) > 0.0 ? 1 : 0;
}

FaceChecks face_checks(const PolyMesh& mesh, const RoundNormals& normals) {
    const std::size_t n = mesh.faces.size();
    return {parallel_map(n, [&](std::size_t f) { return face_sine(mesh, std::uint32_t(f), normals); }),
            parallel_map(n, [&](std::size_t f) { return face_facing(mesh, std::uint32_t(f), normals); })};
}

// Moves v to its proposal unless that turns one of its first 64 faces away
// from its smoothed normal, or leaves their worst corner below both its
// worst before and the floor; keeps `checks` current either way.
void accept_or_undo(std::uint32_t v, const Vec3& proposal, PolyMesh& mesh,
                    std::span<const std::uint32_t> all_faces, const RoundNormals& normals,
                    FaceChecks& checks, double sine_floor) {
    const std::span<const std::uint32_t> faces =
        all_faces.first(std::min(all_faces.size(), kSquaringCheckedFaces));
    double worst_before = std::numeric_limits<double>::infinity();
    std::uint64_t facing_before = 0;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        worst_before = std::min(worst_before, checks.sine[faces[i]]);
        if (checks.facing[faces[i]]) facing_before |= std::uint64_t(1) << i;
    }
    const Vec3 old = mesh.positions[v];
    mesh.positions[v] = proposal;
    std::array<double, kSquaringCheckedFaces> sine_after;
    double worst_after = std::numeric_limits<double>::infinity();
    std::uint64_t facing_after = 0;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        sine_after[i] = face_sine(mesh, faces[i], normals);
        worst_after = std::min(worst_after, sine_after[i]);
        if (face_facing(mesh, faces[i], normals)) facing_after |= std::uint64_t(1) << i;
    }
    const bool turned = (facing_before & ~facing_after) != 0;
    if (turned || worst_after < std::min(worst_before, sine_floor)) {
        mesh.positions[v] = old;
        return;
    }
    for (std::size_t i = 0; i < faces.size(); ++i) {
        checks.sine[faces[i]] = sine_after[i];
        checks.facing[faces[i]] = char((facing_after >> i) & 1);
    }
    // Faces past the checked ones moved too.
    for (std::size_t i = faces.size(); i < all_faces.size(); ++i) {
        checks.sine[all_faces[i]] = face_sine(mesh, all_faces[i], normals);
        checks.facing[all_faces[i]] = face_facing(mesh, all_faces[i], normals);
    }
}

}  // namespace

std::optional<std::array<Vec3, 4>> ideal_rectangle(const std::array<Vec3, 4>& p) {
    Vec3 u = (p[1] - p[0]) + (p[2] - p[3]);
    Vec3 v = (p[2] - p[1]) + (p[3] - p[0]);
    if (!normalise(u) || !normalise(v)) return std::nullopt;
    // The diagonals of a square on u and v are at right angles whatever the
    // angle between u and v; their bisectors give the rectangle's axes.
    Vec3 a = u + v;
    Vec3 b = u - v;
    if (!normalise(a) || !normalise(b)) return std::nullopt;
    constexpr double kHalfRoot2 = 0.7071067811865476;
    const Vec3 e_u = (a + b) * kHalfRoot2;
    const Vec3 e_v = (a - b) * kHalfRoot2;
    const Vec3 c = (p[0] + p[1] + p[2] + p[3]) / 4.0;
    const double h_u = ((p[1] - p[0]).norm() + (p[2] - p[3]).norm()) / 4.0;
    const double h_v = ((p[3] - p[0]).norm() + (p[2] - p[1]).norm()) / 4.0;
    const Vec3 du = h_u * e_u, dv = h_v * e_v;
    return std::array<Vec3, 4>{c - du - dv, c + du - dv, c + du + dv, c - du + dv};
}

void square_up_quads(PolyMesh& mesh, const Bvh& surface, const LineTargets* targets,
                     const SquaringParams& params) {
    SquaringSetup setup;
    setup.hoods = vertex_neighbourhoods(mesh, targets);
    setup.vertex_faces = vertex_face_lists(mesh);
    setup.start = mesh.positions;
    const std::size_t n = mesh.positions.size();
    setup.drift_limit.resize(n);
    setup.search_radius.resize(n);
    for (std::uint32_t v = 0; v < n; ++v) {
        const double length = local_edge_length(setup.start, setup.hoods.neighbours, v);
        setup.drift_limit[v] = params.max_drift * length;
        setup.search_radius[v] = 2.0 * length;
    }

    for (std::uint64_t round = 0; round < params.rounds; ++round) {
        if (params.stop.stop_requested("squaring")) return;
        const RoundNormals normals = round_normals(mesh, setup.vertex_faces);
        const std::vector<IdealSum> ideals = ideal_sums(mesh, normals);
        const std::vector<Proposal> proposals = parallel_map(n, [&](std::size_t v) {
            return propose(std::uint32_t(v), mesh, setup, normals, ideals, surface, targets, params);
        });

        FaceChecks checks = face_checks(mesh, normals);
        for (std::uint32_t v = 0; v < n; ++v)
            if (proposals[v].has)
                accept_or_undo(v, proposals[v].point, mesh, setup.vertex_faces[v], normals, checks,
                               params.sine_floor);
    }
}

}  // namespace quorvel
