/*
 * Builds trial corner moves for one face by solving small linear problems on copies of its
 * corners. Widening iterates: it measures the signed fan areas, linearises those that are too
 * small, solves for the shortest joint correction and measures again. Flattening needs no
 * iteration, since putting a point onto a fixed plane is linear; plane_candidates picks the planes
 * and move_vertex_to_plane works out each corner's step. Both routes pass their directions through
 * project_on, which is where the restrictions on a corner take hold.
 */
#include "tools/repair_candidates.hpp"

#include <cmath>

#include "linalg/cholesky.hpp"

namespace quorvel {

namespace {

using u32 = std::uint32_t;

constexpr int kMostUpdates = 50;

// This is an orthogonal projection only while the directions are orthonormal. An empty list gives
// zero, which pins the vertex.
Vec3 project_on(const Vec3& r, const std::vector<Vec3>& directions) {
    Vec3 out = Vec3::Zero();
    for (const Vec3& d : directions) out += d.dot(r) * d;
    return out;
}

}  // namespace

RepairCandidate widen_fan_triangles(const ReflectionContext& context, std::uint32_t face,
                                    const RepairOptions& options, double limit) {
    const auto& corners = context.face(face);
    const std::size_t e = corners.size();
    if (e == 0 || e > kMostWidenedCorners || !context.face_normals[face]) return std::nullopt;
    const Vec3 n = *context.face_normals[face];
    std::vector<std::vector<Vec3>> free(e);
    for (std::size_t j = 0; j < e; ++j)
        free[j] = free_directions(context, corners[j], face, n, options.plane_tolerance);
    std::vector<Vec3> p = gather_points(corners, context.positions());
    // Steps aim 5% past the limit that the test below uses, so a step that falls slightly short
    // through linearisation can still pass.
    const double tau = 1.05 * limit;
    const double de = double(e);
    std::vector<double> a(e);
    std::vector<Vec3> grad(e);
    for (int update = 0; update < kMostUpdates; ++update) {
        Vec3 g = Vec3::Zero();
        for (const Vec3& q : p) g += q;
        g /= de;
        double area = -0.0;
        for (std::size_t i = 0; i < e; ++i) {
            a[i] = 0.5 * (p[i] - g).cross(p[(i + 1) % e] - g).dot(n);
            area += a[i];
        }
        // Written negated so that NaN is refused too. Past this point the mean is positive, so a
        // folded triangle, whose signed area is negative, counts as thin for a positive limit.
        if (!(area > 0.0)) return std::nullopt;
        const double m = area / de;
        std::vector<std::size_t> thin;
        for (std::size_t i = 0; i < e; ++i)
            if (a[i] < limit * m) thin.push_back(i);
        if (thin.empty()) {
            std::vector<MoveRecord> moves(e);
            for (std::size_t j = 0; j < e; ++j) moves[j] = {corners[j], p[j]};
            return moves;
        }
        for (std::size_t j = 0; j < e; ++j)
            grad[j] = 0.5 * (p[(j + 1) % e] - p[(j + e - 1) % e]).cross(n);
        // rows[s][j]: the gradient of a[t] - tau m with respect to corner j,
        // within the corner's free directions.
        const std::size_t k = thin.size();
        std::vector<std::vector<Vec3>> rows(k, std::vector<Vec3>(e));
        for (std::size_t s = 0; s < k; ++s) {
            const std::size_t c = thin[s], c1 = (c + 1) % e;
            // Each corner carries 1/e of the centroid, so moving any corner shifts this triangle's
            // apex; only corners c and c1 get a further term of their own.
            const Vec3 common = -(1.0 / (2.0 * de)) * (p[c1] - p[c]).cross(n);
            for (std::size_t j = 0; j < e; ++j) {
                Vec3 r = common - (tau / de) * grad[j];
                if (j == c) r += 0.5 * (p[c1] - g).cross(n);
                if (j == c1) r += 0.5 * n.cross(p[c] - g);
                rows[s][j] = project_on(r, free[j]);
            }
        }
        std::vector<double> gram(k * k);
        for (std::size_t s = 0; s < k; ++s)
            for (std::size_t t = 0; t < k; ++t) {
                double sum = 0.0;
                for (std::size_t j = 0; j < e; ++j) sum += rows[s][j].dot(rows[t][j]);
                gram[s * k + t] = sum;
            }
        double trace = -0.0;
        for (std::size_t s = 0; s < k; ++s) trace += gram[s * k + s];
        if (!(trace > 0.0)) return std::nullopt;
        // Dependent rows make the Gram matrix singular; this tiny lift of the diagonal, scaled to
        // the matrix itself, lets the factorisation go through with hardly any change to the step.
        for (std::size_t s = 0; s < k; ++s) gram[s * k + s] += 1e-12 * trace / double(k);
        std::vector<double> residual(k);
        // With limit 0.15 and mean area 2, the target is 0.315, so a triangle of area 0.1 asks for
        // 0.215 more.
        for (std::size_t s = 0; s < k; ++s) residual[s] = tau * m - a[thin[s]];
        const auto lambda = solve_dense_cholesky(k, gram, residual);
        if (!lambda) return std::nullopt;
        for (std::size_t j = 0; j < e; ++j)
            for (std::size_t s = 0; s < k; ++s) p[j] += (*lambda)[s] * rows[s][j];
    }
    return std::nullopt;
}

std::optional<Vec3> move_vertex_to_plane(const ReflectionContext& context, std::uint32_t vertex,
                                         std::uint32_t skip_face, const Vec3& point,
                                         const Vec3& normal, const RepairOptions& options) {
    const Vec3 p = context.positions()[vertex];
    const double l = (p - point).dot(normal);
    // A corner already on the plane succeeds here even when it has no free direction, so a pinned
    // corner need not spoil the flattening of its face.
    if (l == 0.0) return p;
    const std::vector<Vec3> free =
        free_directions(context, vertex, skip_face, std::nullopt, options.plane_tolerance);
    const Vec3 w = project_on(normal, free);
    const double s = w.squaredNorm();
    // Dividing by s makes the step cancel l exactly, but its length is |l| / |w|, so this bound
    // keeps it within ten times the distance. If w has length 0.8 and l is 0.2, the vertex travels
    // 0.25.
    if (s < 0.01) return std::nullopt;
    return Vec3(p - (l / s) * w);
}

std::vector<RepairCandidate> plane_candidates(const ReflectionContext& context, std::uint32_t face,
                                              const RepairOptions& options) {
    const auto& corners = context.face(face);
    const std::size_t e = corners.size();
    const std::vector<Vec3> p = gather_points(corners, context.positions());
    const Vec3 newell = newell_vector(p);
    if (!(newell.norm() > least_newell_length(context.length_unit))) return {};
    Vec3 c = Vec3::Zero();
    for (const Vec3& q : p) c += q;
    c /= double(e);
    const Vec3 u = newell / newell.norm();

    std::vector<RepairCandidate> candidates;
    std::vector<MoveRecord> flat;
    // The size test ends the loop at the first corner that cannot reach the plane, because a
    // partly flattened face is of no use.
    for (std::size_t j = 0; j < e && flat.size() == j; ++j)
        if (const auto moved = move_vertex_to_plane(context, corners[j], face, c, u, options))
            flat.push_back({corners[j], *moved});
    candidates.push_back(flat.size() == e ? RepairCandidate(std::move(flat)) : std::nullopt);
    // Each one-corner candidate measures the other corners afresh.
    if (e > kMostPlaneCandidateCorners) return candidates;

    for (std::size_t i = 0; i < e; ++i) {
        std::vector<Vec3> others;
        for (std::size_t j = 0; j < e; ++j)
            if (j != i) others.push_back(p[j]);
        const Vec3 n = newell_vector(others);
        if (!(n.norm() > least_newell_length(context.length_unit))) continue;
        const Vec3 un = n / n.norm();
        Vec3 co = Vec3::Zero();
        for (const Vec3& q : others) co += q;
        co /= double(e - 1);
        double radius = 0.0, height = 0.0;
        for (const Vec3& q : others) {
            const double r = (q - co).norm(), h = std::abs((q - co).dot(un));
            if (r > radius) radius = r;
            if (h > height) height = h;
        }
        // At the default tolerance of 0.002, others reaching 10 from their centroid may stray at
        // most 0.01 from their plane.
        if (!(height <= radius * options.plane_tolerance * 0.5)) continue;
        const auto moved = move_vertex_to_plane(context, corners[i], face, co, un, options);
        if (moved) candidates.push_back(std::vector<MoveRecord>{{corners[i], *moved}});
        else candidates.push_back(std::nullopt);
    }
    return candidates;
}

}  // namespace quorvel
