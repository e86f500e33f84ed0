#include "tools/surface_maps.hpp"

#include <limits>

namespace quorvel {

SurfaceLocation surface_exp(const SurfaceQuery& query, const SurfaceLocation& from, const Vec3& v) {
    const Vec3 t1 = tangent_frame(at(query.normals, from.triangle)).first;
    return walk_straightest(query, from, v, t1, v.norm()).end;
}

Vec3 surface_log(const SurfaceQuery& query, const SurfaceLocation& from, const SurfaceLocation& to) {
    const Vec3 d = to.point - from.point;
    if (d.squaredNorm() == 0.0) return Vec3::Zero();
    const auto [t1, t2] = tangent_frame(at(query.normals, from.triangle));
    const double tolerance = 1e-9 * d.norm();
    Vec3 guess = aim_tangent(query, from, to.point, from.point + 0.5 * d);
    Vec3 answer = guess;
    double previous_miss = std::numeric_limits<double>::infinity();
    for (int attempt = 0; attempt < kLogAttemptCap; ++attempt) {
        const WalkResult walk = walk_straightest(query, from, guess, t1, guess.norm());
        const Vec3 miss = to.point - walk.end.point;
        const double n_miss = miss.norm();
        // Only a walk that comes closer is kept: past a border or a ridge the
        // correction can make things worse.
        if (!(n_miss < previous_miss)) break;
        answer = guess;
        if (n_miss <= tolerance) break;
        const Vec3& n_end = at(query.normals, walk.end.triangle);
        const Vec3 correction = unit_or_zero(miss - n_end * miss.dot(n_end)) * n_miss;
        // The walk carried t1 to the end, so the frame there maps the miss
        // back into from's plane.
        guess += correction.dot(walk.frame_axis) * t1 + correction.dot(walk.second_axis) * t2;
        previous_miss = n_miss;
    }
    return answer;
}

}  // namespace quorvel
