#include "vertex_field/position.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "base/error.hpp"
#include "vertex_field/orientation.hpp"

namespace quorvel {

namespace {

// i32 of a real: saturating at the bounds, NaN as 0 (as saturating_i32, kept
// inline for the inner loop).
inline std::int32_t to_i32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483649.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// position_compat with the second axes r = n x q given, so that the sweep
// computes them once per vertex.
[[gnu::always_inline]] inline LatticeCompat compat(const Vec3& p_i, const Vec3& n_i, const Vec3& q_i,
                                                   const Vec3& r_i, const Vec3& o_i, const Vec3& p_j,
                                                   const Vec3& n_j, const Vec3& q_j, const Vec3& r_j,
                                                   const Vec3& o_j, double scale, double inv_scale) {
    // Middle point of the two tangent planes; the 1e-4 keeps parallel
    // normals finite.
    const double c = n_i.dot(n_j);
    const double dj = n_j.dot(p_i - p_j);
    const double di = n_i.dot(p_j - p_i);
    const double k = 1.0 / (1.0 - c * c + 1e-4);
    const double la = 2.0 * k * (dj - c * di);
    const double lb = 2.0 * k * (di - c * dj);
    const Vec3 m = 0.5 * (p_i + p_j) - 0.25 * (la * n_j + lb * n_i);

    const Vec3 di_m = m - o_i, dj_m = m - o_j;
    const std::int32_t ai = to_i32(std::floor(q_i.dot(di_m) * inv_scale));
    const std::int32_t bi = to_i32(std::floor(r_i.dot(di_m) * inv_scale));
    const std::int32_t aj = to_i32(std::floor(q_j.dot(dj_m) * inv_scale));
    const std::int32_t bj = to_i32(std::floor(r_j.dot(dj_m) * inv_scale));

    // Corner k of a cell is (a + (k & 1), b + (k >> 1)); coordinates are
    // widened so that a corner next to the i32 bound stays exact.
    std::array<Vec3, 4> pi, pj;
    for (int corner = 0; corner < 4; ++corner) {
        const double da = double(ai) + (corner & 1), db = double(bi) + (corner >> 1);
        const double ea = double(aj) + (corner & 1), eb = double(bj) + (corner >> 1);
        pi[corner] = o_i + scale * (da * q_i + db * r_i);
        pj[corner] = o_j + scale * (ea * q_j + eb * r_j);
    }
    int best_i = 0, best_j = 0;
    double best = (pi[0] - pj[0]).squaredNorm();
    bool has_pair = std::isfinite(best);
    if (!has_pair) best = std::numeric_limits<double>::infinity();
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
            if (a == 0 && b == 0) continue;
            const double d = (pi[a] - pj[b]).squaredNorm();
            if (d < best) {
                best = d;
                best_i = a;
                best_j = b;
                has_pair = true;
            }
        }
    }
    LatticeCompat out;
    out.distance2 = best;
    if (!has_pair) return out;  // nothing finite: zeros at +infinity
    // Coordinates saturate at the i32 bounds like the corners they come from.
    const auto step = [](std::int32_t base, int k) { return to_i32(double(base) + double(k)); };
    out.i_along = step(ai, best_i & 1);
    out.i_across = step(bi, best_i >> 1);
    out.j_along = step(aj, best_j & 1);
    out.j_across = step(bj, best_j >> 1);
    return out;
}

}  // namespace

LatticeCompat position_compat(const Vec3& p_i, const Vec3& n_i, const Vec3& q_i, const Vec3& o_i,
                              const Vec3& p_j, const Vec3& n_j, const Vec3& q_j, const Vec3& o_j,
                              double scale, double inv_scale) {
    return compat(p_i, n_i, q_i, n_i.cross(q_i), o_i, p_j, n_j, q_j, n_j.cross(q_j), o_j, scale,
                  inv_scale);
}

void solve_position_field(std::vector<HierarchyLevel>& levels, std::uint64_t sweeps,
                          SplitMix64& rng, double scale) {
    for (HierarchyLevel& level : levels) {
        check_hierarchy_level(level);
        for (std::size_t i = 0; i < level.size(); ++i) {
            const double a = next_f64(rng) - 0.5;
            const double b = next_f64(rng) - 0.5;
            const auto [u, v] = tangent_basis(level.normals[i]);
            level.position[i] = level.positions[i] + scale * (a * u + b * v);
        }
    }
    solve_position_coarse_to_fine(levels, rng, scale, sweeps);
}

void smooth_positions(HierarchyLevel& level, std::uint64_t sweeps,
                      std::span<const std::uint32_t> order, double scale) {
    if (sweeps == 0 || order.empty()) return;
    check_hierarchy_level(level);
    for (const std::uint32_t i : order)
        QUORVEL_CHECK(i < level.size(), "a sweep order names vertices of its level");
    const double inv_scale = 1.0 / scale;
    const Vec3* positions = level.positions.data();
    const Vec3* normals = level.normals.data();
    const Vec3* orientation = level.orientation.data();
    const std::uint32_t* offsets = level.offsets.data();
    const HierarchyLink* links = level.links.data();
    const FieldConstraints& fc = level.constraints;
    Vec3* field = level.position.data();
    for (std::uint64_t pass = 0; pass < sweeps; ++pass) {
        for (const std::uint32_t i : order) {
            Vec3 o = field[i];
            const Vec3 p = positions[i], n = normals[i], q = orientation[i];
            const Vec3 r = n.cross(q);
            double total = 0.0;
            for (std::uint32_t k = offsets[i]; k < offsets[i + 1]; ++k) {
                const std::uint32_t j = links[k].neighbour;
                const double w = links[k].weight;
                const Vec3& qj = orientation[j];
                const Vec3& nj = normals[j];
                const Vec3 rj = nj.cross(qj);
                const LatticeCompat c =
                    compat(p, n, q, r, o, positions[j], nj, qj, rj, field[j], scale, inv_scale);
                const Vec3 toward_j = field[j] + scale * (double(c.j_along) * qj + double(c.j_across) * rj);
                const Vec3 toward_i = o + scale * (double(c.i_along) * q + double(c.i_across) * r);
                o = (w * toward_j + total * toward_i) / (total + w);
                o -= n * (o - p).dot(n);
                total += w;
            }
            const double wp = fc.position_weights[i];
            if (wp > 0.0) {
                const Vec3& t = fc.position_targets[i];
                const Vec3& dir = fc.direction_targets[i];
                const double wd = fc.direction_weights[i];
                const double s = std::isnan(wd) ? 1.0 : std::min(wd, 1.0);
                const Vec3 d = t - o;
                o += wp * (d - s * s * dir.dot(d) * dir);
                o -= n * (o - p).dot(n);
            }
            if (!o.allFinite()) continue;  // keep the old origin
            const Vec3 to_vertex = p - o;
            const double a = std::round(q.dot(to_vertex) / scale);
            const double b = std::round(r.dot(to_vertex) / scale);
            field[i] = o + scale * (a * q + b * r);
        }
    }
}

void prolong_positions(const HierarchyLevel& coarse, HierarchyLevel& fine) {
    QUORVEL_CHECK(coarse.children.size() == coarse.size() && coarse.position.size() == coarse.size(),
                  "a coarse level lists its children and its field");
    QUORVEL_CHECK(fine.position.size() == fine.size() && fine.normals.size() == fine.size(),
                  "every per-vertex list of a hierarchy level has one entry per vertex");
    for (std::size_t i = 0; i < coarse.size(); ++i) {
        const Vec3& o = coarse.position[i];
        for (const std::uint32_t c : coarse.children[i]) {
            if (c == kNone) continue;
            const Vec3& n = at(fine.normals, c);
            fine.position[c] = o - n * (o - fine.positions[c]).dot(n);
        }
    }
}

}  // namespace quorvel
