#include "vertex_field/position.hpp"

#include <cmath>
#include <limits>

#include "base/error.hpp"
#include "base/parallel.hpp"
#include "vertex_field/orientation.hpp"
#include "vertex_field/triple.hpp"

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

// Two doubles side by side, for the corner arithmetic of position_compat,
// which is the same for two corners at a time (a GCC vector extension; each
// lane rounds as the scalar operation would).
typedef double Lanes __attribute__((vector_size(16)));
typedef std::int32_t Int32Lanes __attribute__((vector_size(8)));
typedef std::int64_t IndexLanes __attribute__((vector_size(16)));

// The lower lattice coordinates floor(x) of two values as the real values of
// their to_i32: clamped to the i32 range, NaN as 0. Without a branch or a
// call, since whether a coordinate truncates up is data no predictor can
// guess. Clamping to the i32 range before flooring gives the same as
// flooring and then clamping, and keeps the truncation through i32 exact.
inline Lanes floor_coordinates(Lanes x) {
    const Lanes zero{0.0, 0.0}, one{1.0, 1.0};
    const Lanes lowest{-2147483648.0, -2147483648.0}, highest{2147483647.0, 2147483647.0};
    const Lanes safe = x == x ? x : zero;
    const Lanes low = safe < lowest ? lowest : safe;
    const Lanes c = low > highest ? highest : low;
    const Lanes t = __builtin_convertvector(__builtin_convertvector(c, Int32Lanes), Lanes);
    return t > c ? t - one : t;
}

// What the pass reads of a neighbour's lattice: its axes q and r = n x q
// and its spacing, in one cache line.
struct alignas(64) Axes {
    Triple q, r;
    double s, inv_s;  // the vertex's lattice spacing and its inverse
};

Axes axes_of(const Vec3& n, const Vec3& q, double s) {
    const Triple tn = load(n), tq = load(q);
    return {tq, cross(tn, tq), s, 1.0 / s};
}

// The middle point of the tangent planes of two vertices, around which their
// lattices are compared; the 1e-4 keeps parallel normals finite. It depends
// on positions and normals only, so a pass takes it per link from a table.
[[gnu::always_inline]] inline Triple middle_point(const Triple& p_i, const Triple& n_i,
                                                  const Triple& p_j, const Triple& n_j) {
    const double c = dot(n_i, n_j);
    const double dj = dot(n_j, p_i - p_j);
    const double di = dot(n_i, p_j - p_i);
    const double k = 1.0 / (1.0 - c * c + 1e-4);
    const double la = 2.0 * k * (dj - c * di);
    const double lb = 2.0 * k * (di - c * dj);
    return 0.5 * (p_i + p_j) - 0.25 * (la * n_j + lb * n_i);
}

// position_compat with the middle point and the second axes given, each
// lattice at its own vertex's spacing.
[[gnu::always_inline]] inline LatticeCompat compat(const Triple& m, const Axes& i, const Triple& o_i,
                                                   const Axes& j, const Triple& o_j) {
    const Triple di_m = m - o_i, dj_m = m - o_j;
    const Lanes floors_i = floor_coordinates(Lanes{dot(i.q, di_m), dot(i.r, di_m)} * i.inv_s);
    const Lanes floors_j = floor_coordinates(Lanes{dot(j.q, dj_m), dot(j.r, dj_m)} * j.inv_s);
    const double ai = floors_i[0], bi = floors_i[1], aj = floors_j[0], bj = floors_j[1];

    // Corner k of a cell is (a + (k & 1), b + (k >> 1)), in reals so that a
    // corner next to the i32 bound stays exact. Corners 0, 1 and 2, 3 go in
    // pairs of lanes, each lane doing the scalar arithmetic of its corner.
    const Lanes along_i{ai, ai + 1.0}, along_j{aj, aj + 1.0};
    Lanes ix[2], iy[2], iz[2], jx[2], jy[2], jz[2];
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
        const Lanes across_i = Lanes{bi, bi} + double(half), across_j = Lanes{bj, bj} + double(half);
        ix[half] = o_i.x + i.s * (along_i * i.q.x + across_i * i.r.x);
        iy[half] = o_i.y + i.s * (along_i * i.q.y + across_i * i.r.y);
        iz[half] = o_i.z + i.s * (along_i * i.q.z + across_i * i.r.z);
        jx[half] = o_j.x + j.s * (along_j * j.q.x + across_j * j.r.x);
        jy[half] = o_j.y + j.s * (along_j * j.q.y + across_j * j.r.y);
        jz[half] = o_j.z + j.s * (along_j * j.q.z + across_j * j.r.z);
    }
    // The 16 squared distances, corner a of i to corner b of j at pair
    // 4 a + b, two pairs to a vector: keys[2 a + half] holds pairs
    // 4 a + 2 half and 4 a + 2 half + 1. A NaN counts as +infinity, which
    // never beats anything; so does a non-finite first pair, which can only
    // be NaN or +infinity.
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const Lanes infinite{kInf, kInf};
    Lanes keys[8];
    IndexLanes pairs[8];
#pragma GCC unroll 4
    for (int a = 0; a < 4; ++a) {
        const double x = ix[a >> 1][a & 1], y = iy[a >> 1][a & 1], z = iz[a >> 1][a & 1];
#pragma GCC unroll 2
        for (int half = 0; half < 2; ++half) {
            const Lanes dx = x - jx[half], dy = y - jy[half], dz = z - jz[half];
            const Lanes sum = dx * dx + dy * dy + dz * dz;
            keys[2 * a + half] = sum == sum ? sum : infinite;
            pairs[2 * a + half] = IndexLanes{4 * a + 2 * half, 4 * a + 2 * half + 1};
        }
    }
    // The first pair at the smallest key, as a scan that takes a later pair
    // only when strictly smaller would find it, but as a tree of minima over
    // vectors, so that the keys need no chain of dependent comparisons: each
    // node keeps its lower pairs unless the higher ones are strictly
    // smaller, which leaves each lane the first of its smallest. Without
    // branches: which pair wins is data no predictor can guess.
#pragma GCC unroll 3
    for (int width = 4; width >= 1; width /= 2) {
#pragma GCC unroll 4
        for (int k = 0; k < width; ++k) {
            const auto higher = keys[2 * k + 1] < keys[2 * k];
            pairs[k] = higher ? pairs[2 * k + 1] : pairs[2 * k];
            keys[k] = higher ? keys[2 * k + 1] : keys[2 * k];
        }
    }
    // Of the two lanes' firsts, the smaller key, the lower pair on a tie.
    const bool second = keys[0][1] < keys[0][0] || (keys[0][1] == keys[0][0] && pairs[0][1] < pairs[0][0]);
    const double best = second ? keys[0][1] : keys[0][0];
    const int best_pair = int(second ? pairs[0][1] : pairs[0][0]);
    const int best_i = best_pair >> 2, best_j = best_pair & 3;
    LatticeCompat out;
    out.distance2 = best;
    if (!(best < kInf)) return out;  // nothing finite: zeros at +infinity
    // Coordinates saturate at the i32 bounds like the corners they come from.
    const auto step = [](double base, int k) { return to_i32(base + double(k)); };
    out.i_along = step(ai, best_i & 1);
    out.i_across = step(bi, best_i >> 1);
    out.j_along = step(aj, best_j & 1);
    out.j_across = step(bj, best_j >> 1);
    return out;
}

// The lattice spacing of vertex v of the level.
double spacing(const HierarchyLevel& level, std::size_t v, double scale) {
    return level.scale_factors.empty() ? scale : scale * level.scale_factors[v];
}

}  // namespace

LatticeCompat position_compat(const Vec3& p_i, const Vec3& n_i, const Vec3& q_i, const Vec3& o_i,
                              const Vec3& p_j, const Vec3& n_j, const Vec3& q_j, const Vec3& o_j,
                              double scale, double inv_scale) {
    const Triple ti = load(n_i), tq_i = load(q_i), tj = load(n_j), tq_j = load(q_j);
    const Axes i{tq_i, cross(ti, tq_i), scale, inv_scale};
    const Axes j{tq_j, cross(tj, tq_j), scale, inv_scale};
    return compat(middle_point(load(p_i), ti, load(p_j), tj), i, load(o_i), j, load(o_j));
}

void solve_position_field(std::vector<HierarchyLevel>& levels, std::uint64_t sweeps,
                          SplitMix64& rng, double scale) {
    for (HierarchyLevel& level : levels) {
        check_hierarchy_level(level);
        for (std::size_t i = 0; i < level.size(); ++i) {
            const double a = next_f64(rng) - 0.5;
            const double b = next_f64(rng) - 0.5;
            const auto [u, v] = tangent_basis(level.normals[i]);
            level.position[i] = level.positions[i] + spacing(level, i, scale) * (a * u + b * v);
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
    QUORVEL_CHECK(level.scale_factors.empty() || level.scale_factors.size() == level.size(),
                  "a hierarchy level has no scale factors or one per vertex");
    const std::uint32_t* offsets = level.offsets.data();
    const HierarchyLink* links = level.links.data();
    const FieldConstraints& fc = level.constraints;
    std::vector<Axes> axes(level.size());
    parallel_for(axes.size(), kSweepGrain, [&](std::size_t v) {
        axes[v] = axes_of(level.normals[v], level.orientation[v], spacing(level, v, scale));
    });
    std::vector<Triple> middles(level.links.size());
    parallel_for(level.size(), kSweepGrain, [&](std::size_t v) {
        const Triple p = load(level.positions[v]), n = load(level.normals[v]);
        for (std::uint32_t k = offsets[v]; k < offsets[v + 1]; ++k) {
            const std::uint32_t j = links[k].neighbour;
            middles[k] = middle_point(p, n, load(level.positions[j]), load(level.normals[j]));
        }
    });
    Vec3* field = level.position.data();
    // One vertex's update; it reads its neighbours and writes itself only.
    const auto update = [&](std::uint32_t i) {
        const Axes& f = axes[i];
        const Triple p = load(level.positions[i]), n = load(level.normals[i]);
        Triple o = load(field[i]);
        double total = 0.0;
        for (std::uint32_t k = offsets[i]; k < offsets[i + 1]; ++k) {
            const std::uint32_t j = links[k].neighbour;
            const double w = links[k].weight;
            const Axes& g = axes[j];
            const Triple oj = load(field[j]);
            const LatticeCompat c = compat(middles[k], f, o, g, oj);
            const Triple toward_j = oj + g.s * (double(c.j_along) * g.q + double(c.j_across) * g.r);
            const Triple toward_i = o + f.s * (double(c.i_along) * f.q + double(c.i_across) * f.r);
            const Triple sum = w * toward_j + total * toward_i;
            const double denominator = total + w;
            o = sum / denominator;
            o = o - dot(o - p, n) * n;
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
            o = o - dot(o - p, n) * n;
        }
        if (!all_finite(o)) return;  // keep the old origin
        const Triple to_vertex = p - o;
        const double a = std::round(dot(f.q, to_vertex) / f.s);
        const double b = std::round(dot(f.r, to_vertex) / f.s);
        field[i] = store(o + f.s * (a * f.q + b * f.r));
    };
    for (std::uint64_t pass = 0; pass < sweeps; ++pass) {
        for (const std::uint32_t c : order) {
            const std::span<const std::uint32_t> members = level.colouring.colour(c);
            parallel_for(members.size(), kSweepGrain, [&](std::size_t k) { update(members[k]); });
        }
    }
}

void set_scale_factors(std::vector<HierarchyLevel>& levels, std::vector<double> finest) {
    QUORVEL_CHECK(!levels.empty() && finest.size() == levels[0].size(),
                  "scale factors come one per vertex of the finest level");
    levels[0].scale_factors = std::move(finest);
    for (std::size_t l = 1; l < levels.size(); ++l) {
        HierarchyLevel& coarse = levels[l];
        const std::vector<double>& below = levels[l - 1].scale_factors;
        coarse.scale_factors.assign(coarse.size(), 1.0);
        for (std::size_t i = 0; i < coarse.size(); ++i) {
            const auto [c0, c1] = coarse.children.at(i);
            coarse.scale_factors[i] = c1 == kNone ? below.at(c0) : 0.5 * (below.at(c0) + below.at(c1));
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
