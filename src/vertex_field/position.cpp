#include "vertex_field/position.hpp"

#include <cmath>
#include <limits>

#include "base/error.hpp"
#include "base/parallel.hpp"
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

// A plain triple for the inner loops: Eigen's fixed-size expressions leave
// temporaries on the stack there at -O2. The arithmetic is written in the
// order Eigen evaluates it, so the numbers are the same to the last bit.
struct Triple {
    double x, y, z;
};

inline Triple load(const Vec3& v) { return {v.x(), v.y(), v.z()}; }
inline Vec3 store(const Triple& t) { return {t.x, t.y, t.z}; }
inline Triple operator+(const Triple& a, const Triple& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Triple operator-(const Triple& a, const Triple& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Triple operator*(double s, const Triple& a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(const Triple& a, const Triple& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Triple cross(const Triple& a, const Triple& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// What the pass reads of a vertex, side by side: one cache line or two per
// neighbour instead of four lists.
struct Frame {
    Triple p, n, q, r;  // position, normal, orientation, r = n x q
};

// position_compat with the second axes r = n x q given, so that the sweep
// computes them once per vertex.
[[gnu::always_inline]] inline LatticeCompat compat(const Frame& i, const Triple& o_i, const Frame& j,
                                                   const Triple& o_j, double scale, double inv_scale) {
    // Middle point of the two tangent planes; the 1e-4 keeps parallel
    // normals finite.
    const double c = dot(i.n, j.n);
    const double dj = dot(j.n, i.p - j.p);
    const double di = dot(i.n, j.p - i.p);
    const double k = 1.0 / (1.0 - c * c + 1e-4);
    const double la = 2.0 * k * (dj - c * di);
    const double lb = 2.0 * k * (di - c * dj);
    const Triple m = 0.5 * (i.p + j.p) - 0.25 * (la * j.n + lb * i.n);

    const Triple di_m = m - o_i, dj_m = m - o_j;
    const std::int32_t ai = to_i32(std::floor(dot(i.q, di_m) * inv_scale));
    const std::int32_t bi = to_i32(std::floor(dot(i.r, di_m) * inv_scale));
    const std::int32_t aj = to_i32(std::floor(dot(j.q, dj_m) * inv_scale));
    const std::int32_t bj = to_i32(std::floor(dot(j.r, dj_m) * inv_scale));

    // Corner k of a cell is (a + (k & 1), b + (k >> 1)); coordinates are
    // widened so that a corner next to the i32 bound stays exact. The corners
    // are kept coordinate by coordinate and the smallest pair is picked
    // without branches: which pair wins is data the branch predictor cannot
    // guess.
    double pix[4], piy[4], piz[4], pjx[4], pjy[4], pjz[4];
    for (int corner = 0; corner < 4; ++corner) {
        const double da = double(ai) + (corner & 1), db = double(bi) + (corner >> 1);
        const double ea = double(aj) + (corner & 1), eb = double(bj) + (corner >> 1);
        const Triple ci = o_i + scale * (da * i.q + db * i.r);
        const Triple cj = o_j + scale * (ea * j.q + eb * j.r);
        pix[corner] = ci.x, piy[corner] = ci.y, piz[corner] = ci.z;
        pjx[corner] = cj.x, pjy[corner] = cj.y, pjz[corner] = cj.z;
    }
    double d2[16];
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
            const double dx = pix[a] - pjx[b], dy = piy[a] - pjy[b], dz = piz[a] - pjz[b];
            d2[4 * a + b] = dx * dx + dy * dy + dz * dz;
        }
    }
    // A non-finite first pair counts as +infinity; a later pair wins only when
    // strictly smaller, so earlier pairs win ties and NaN never wins.
    double best = std::isfinite(d2[0]) ? d2[0] : std::numeric_limits<double>::infinity();
    int best_pair = 0;
    for (int k = 1; k < 16; ++k) {
        const bool smaller = d2[k] < best;
        best = smaller ? d2[k] : best;
        best_pair = smaller ? k : best_pair;
    }
    const int best_i = best_pair >> 2, best_j = best_pair & 3;
    const bool has_pair = best < std::numeric_limits<double>::infinity();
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

Frame frame_of(const Vec3& p, const Vec3& n, const Vec3& q) {
    const Triple tn = load(n), tq = load(q);
    return {load(p), tn, tq, cross(tn, tq)};
}

}  // namespace

LatticeCompat position_compat(const Vec3& p_i, const Vec3& n_i, const Vec3& q_i, const Vec3& o_i,
                              const Vec3& p_j, const Vec3& n_j, const Vec3& q_j, const Vec3& o_j,
                              double scale, double inv_scale) {
    return compat(frame_of(p_i, n_i, q_i), load(o_i), frame_of(p_j, n_j, q_j), load(o_j), scale,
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
    for (const std::uint32_t c : order)
        QUORVEL_CHECK(c < level.colouring.size(), "a sweep order names colours of its level");
    const double inv_scale = 1.0 / scale;
    const std::uint32_t* offsets = level.offsets.data();
    const HierarchyLink* links = level.links.data();
    const FieldConstraints& fc = level.constraints;
    std::vector<Frame> frames(level.size());
    parallel_for(frames.size(), kSweepGrain, [&](std::size_t v) {
        frames[v] = frame_of(level.positions[v], level.normals[v], level.orientation[v]);
    });
    Vec3* field = level.position.data();
    // One vertex's update; it reads its neighbours and writes itself only.
    const auto update = [&](std::uint32_t i) {
        const Frame& f = frames[i];
        Triple o = load(field[i]);
        double total = 0.0;
        for (std::uint32_t k = offsets[i]; k < offsets[i + 1]; ++k) {
            const std::uint32_t j = links[k].neighbour;
            const double w = links[k].weight;
            const Frame& g = frames[j];
            const Triple oj = load(field[j]);
            const LatticeCompat c = compat(f, o, g, oj, scale, inv_scale);
            const Triple toward_j = oj + scale * (double(c.j_along) * g.q + double(c.j_across) * g.r);
            const Triple toward_i = o + scale * (double(c.i_along) * f.q + double(c.i_across) * f.r);
            const Triple sum = w * toward_j + total * toward_i;
            const double denominator = total + w;
            o = {sum.x / denominator, sum.y / denominator, sum.z / denominator};
            o = o - dot(o - f.p, f.n) * f.n;
            total += w;
        }
        const double wp = fc.position_weights[i];
        if (wp > 0.0) {
            const Triple t = load(fc.position_targets[i]);
            const Triple dir = load(fc.direction_targets[i]);
            const double wd = fc.direction_weights[i];
            const double s = std::isnan(wd) ? 1.0 : std::min(wd, 1.0);
            const Triple d = t - o;
            o = o + wp * (d - (s * s * dot(dir, d)) * dir);
            o = o - dot(o - f.p, f.n) * f.n;
        }
        if (!(std::isfinite(o.x) && std::isfinite(o.y) && std::isfinite(o.z)))
            return;  // keep the old origin
        const Triple to_vertex = f.p - o;
        const double a = std::round(dot(f.q, to_vertex) / scale);
        const double b = std::round(dot(f.r, to_vertex) / scale);
        field[i] = store(o + scale * (a * f.q + b * f.r));
    };
    for (std::uint64_t pass = 0; pass < sweeps; ++pass) {
        for (const std::uint32_t c : order) {
            const std::span<const std::uint32_t> members = level.colouring.colour(c);
            parallel_for(members.size(), kSweepGrain, [&](std::size_t k) { update(members[k]); });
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
