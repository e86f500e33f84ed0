#include "meshing/creases.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/angles.hpp"
#include "base/error.hpp"
#include "base/parallel.hpp"
#include "base/vec3.hpp"

namespace quorvel {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

u64 key_of(u32 a, u32 b) {
    return (u64(std::min(a, b)) << 32) | std::max(a, b);
}

struct FaceSide {
    u64 key;
    u32 face;
};

// Every side of every face with its face, grouped by edge key; within a key
// the faces keep face order (a face that runs along an edge twice is listed
// twice).
std::vector<FaceSide> edge_table(const PolyMesh& result) {
    std::vector<FaceSide> sides;
    for (u32 f = 0; f < result.faces.size(); ++f) {
        const auto& face = result.faces[f];
        for (std::size_t i = 0; i < face.size(); ++i) {
            const u32 a = face[i];
            const u32 b = face[(i + 1) % face.size()];
            if (a == b) continue;  // a repeated corner is no edge
            sides.push_back({key_of(a, b), f});
        }
    }
    std::stable_sort(sides.begin(), sides.end(),
                     [](const FaceSide& x, const FaceSide& y) { return x.key < y.key; });
    return sides;
}

// The angle in degrees between two sums of unit normals; NaN when either sum
// is zero.
double angle_between(const Vec3& x, const Vec3& y) {
    const double cosine = x.dot(y) / (x.norm() * y.norm());
    return std::acos(std::clamp(cosine, -1.0, 1.0)) * kDegreesPerRadian;
}

// What one side of the edge looks into: its face's centre direction and
// reach, and the way the face looks.
struct Probe {
    Vec3 perpendicular;
    double reach;
    Vec3 direction;
};

Probe probe_of(const PolyMesh& result, u32 face_index, const Vec3& m, const Vec3& d,
               double len) {
    const auto& face = at(result.faces, face_index);
    Vec3 c = Vec3::Zero();
    for (const u32 v : face) c += at(result.positions, v);
    c /= static_cast<double>(face.size());
    const Vec3 to_centre = c - m;
    // The perpendicular from the edge to the face's centre.
    const Vec3 perpendicular = to_centre - to_centre.dot(d) * d;
    const double reach =
        std::isnan(len) ? perpendicular.norm() : std::max(perpendicular.norm(), len);
    Vec3 direction = Vec3::Zero();
    for (std::size_t i = 0; i < face.size(); ++i) {
        const Vec3& vi = at(result.positions, face[i]);
        const Vec3& vj = at(result.positions, face[(i + 1) % face.size()]);
        direction += (vi - c).cross(vj - c);
    }
    return {perpendicular, reach, direction};
}

// The weight of the crease across the result edge (a, b) between faces f0
// and f1, 0 for none. The near samples go first: a near angle at or below
// `low_angle` gives no crease whatever lies farther, so the far samples are
// looked up only past it. An edge with a sample that finds no facing input
// triangle within reach gets none either, so stopping early at such a
// sample or at a weak near bend changes no answer.
double bend_weight(const CreaseParams& params, const PolyMesh& result, const TriMesh& input,
                   const Bvh& bvh, u32 a, u32 b, const std::array<u32, 2>& faces) {
    const Vec3& p0 = at(result.positions, a);
    const Vec3& p1 = at(result.positions, b);
    const Vec3 m = 0.5 * (p0 + p1);
    const double len = (p1 - p0).norm();
    const Vec3 d = has_unit_reciprocal(len) ? Vec3((p1 - p0) / len) : Vec3::Zero();
    const Probe probes[2] = {probe_of(result, faces[0], m, d, len),
                             probe_of(result, faces[1], m, d, len)};
    // The unit normals of the input under one offset's samples, summed per side.
    const auto sums_at = [&](double offset, Vec3 (&sums)[2]) {
        for (int side = 0; side < 2; ++side) {
            const Probe& probe = probes[side];
            sums[side] = Vec3::Zero();
            for (u64 k = 1; k <= params.samples; ++k) {
                const double t =
                    static_cast<double>(k) / (static_cast<double>(params.samples) + 1.0);
                const Vec3 q = (1.0 - t) * p0 + t * p1;
                const Vec3 sample = q + offset * probe.perpendicular;
                const NearestHit hit =
                    nearest_point_facing(bvh, sample, input, probe.direction, probe.reach);
                if (!hit.found) return false;
                sums[side] += unit_or_zero(triangle_area_vector(input, hit.triangle));
            }
        }
        return true;
    };
    Vec3 near_sums[2];
    if (!sums_at(params.probe, near_sums)) return 0.0;
    const double near = angle_between(near_sums[0], near_sums[1]);
    if (!(near > params.low_angle)) return 0.0;  // also a NaN angle
    Vec3 far_sums[2];
    if (!sums_at(1.0, far_sums)) return 0.0;
    const double far = angle_between(far_sums[0], far_sums[1]);
    if (!std::isfinite(near) || !std::isfinite(far) || !(near >= params.ratio * far)) return 0.0;
    return std::clamp((near - params.low_angle) / (params.high_angle - params.low_angle), 0.0,
                      1.0);
}

}  // namespace

std::vector<Crease> find_creases(const CreaseParams& params, const PolyMesh& result,
                                 const TriMesh& input, const Bvh& input_bvh,
                                 std::span<const VertexPair> hard_edges) {
    std::vector<u64> hard;
    hard.reserve(hard_edges.size());
    for (const auto& e : hard_edges) hard.push_back(key_of(e.first, e.second));
    std::sort(hard.begin(), hard.end());

    const std::vector<FaceSide> sides = edge_table(result);
    // The edges are runs of sides with one key; each is measured on its own
    // (in parallel) and the answers are kept in edge order.
    std::vector<std::size_t> runs;
    for (std::size_t first = 0; first < sides.size();) {
        runs.push_back(first);
        std::size_t end = first + 1;
        while (end < sides.size() && sides[end].key == sides[first].key) ++end;
        first = end;
    }
    runs.push_back(sides.size());
    const auto found = parallel_map(runs.size() - 1, [&](std::size_t r) -> std::optional<Crease> {
        const std::size_t first = runs[r];
        const std::size_t end = runs[r + 1];
        const u64 key = sides[first].key;
        const auto a = static_cast<u32>(key >> 32);
        const auto b = static_cast<u32>(key & 0xFFFFFFFFu);
        const std::size_t n_faces = end - first;
        const std::array<u32, 2> faces = {sides[first].face,
                                          n_faces > 1 ? sides[first + 1].face : kNone};
        if (std::binary_search(hard.begin(), hard.end(), key)) return Crease{a, b, 1.0};
        // Border edges and edges of more than two faces have no one bend.
        if (n_faces != 2) return std::nullopt;
        const double weight = bend_weight(params, result, input, input_bvh, a, b, faces);
        if (weight > 0.0) return Crease{a, b, weight};
        return std::nullopt;
    });
    std::vector<Crease> creases;
    for (const auto& crease : found)
        if (crease) creases.push_back(*crease);
    return creases;
}

void normalize_creases(std::vector<Crease>& creases) {
    std::erase_if(creases, [](const Crease& c) { return c.a == c.b; });
    for (Crease& c : creases)
        if (c.a > c.b) std::swap(c.a, c.b);
    const auto by_edge = [](const Crease& x, const Crease& y) {
        return std::pair{x.a, x.b} < std::pair{y.a, y.b};
    };
    std::stable_sort(creases.begin(), creases.end(), by_edge);
    const auto same_edge = [](const Crease& x, const Crease& y) { return x.a == y.a && x.b == y.b; };
    creases.erase(std::unique(creases.begin(), creases.end(), same_edge), creases.end());
}

}  // namespace quorvel
