// Organic closed shapes built in code as isosurfaces of smooth distance
// functions, the kinds of model where the field-based methods overshoot the
// count or close handles: a bone with two tunnels through its neck
// (genus 2), a figure with five fingers on each hand (genus 0, thin limbs),
// and a set of thin bones apart from one another (one part each).
//
// The surface is the zero set of the function over a grid, each cube cut
// into six tetrahedra round its main diagonal (marching tetrahedra), so the
// result is closed and manifold wherever the function is positive on the
// grid's outer cells. Grid values are kept a share of a step away from
// zero, so that no triangle collapses to a point; triangles face away from
// the inside (negative values). Irregular triangles of uneven size, as an
// isosurface or a scan gives them. Nothing is random: the same mesh on
// every run.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "base/random.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel::fixtures {

using Field = std::function<double(const Vec3&)>;

// The zero set of f over the grid from lo to hi with cubes of edge `step`.
inline TriMesh isosurface(const Field& f, const Vec3& lo, const Vec3& hi, double step) {
    std::array<int, 3> n{};
    for (int k = 0; k < 3; ++k) n[k] = int(std::ceil((hi[k] - lo[k]) / step)) + 1;
    const auto id = [&](int i, int j, int l) {
        return (std::int64_t(i) * n[1] + j) * n[2] + l;
    };
    const auto point = [&](int i, int j, int l) {
        return Vec3(lo.x() + i * step, lo.y() + j * step, lo.z() + l * step);
    };
    std::vector<double> value(std::size_t(n[0]) * n[1] * n[2]);
    const double least = 0.02 * step;
    for (int i = 0; i < n[0]; ++i)
        for (int j = 0; j < n[1]; ++j)
            for (int l = 0; l < n[2]; ++l) {
                double v = f(point(i, j, l));
                if (std::abs(v) < least) v = v < 0.0 ? -least : least;
                value[id(i, j, l)] = v;
            }

    TriMesh m;
    std::unordered_map<std::int64_t, std::uint32_t> cut_of_edge;
    const std::int64_t n_points = std::int64_t(value.size());
    const auto cut = [&](std::int64_t a, std::int64_t b, const Vec3& pa, const Vec3& pb) {
        auto [it, fresh] = cut_of_edge.try_emplace(a * n_points + b, std::uint32_t(m.positions.size()));
        if (fresh) {
            const double t = value[a] / (value[a] - value[b]);
            m.positions.push_back(pa + t * (pb - pa));
        }
        return it->second;
    };
    // Every cut is made from its lower grid index first, so that both ends agree.
    const auto edge_cut = [&](std::int64_t a, std::int64_t b, const Vec3& pa, const Vec3& pb) {
        return a < b ? cut(a, b, pa, pb) : cut(b, a, pb, pa);
    };
    static constexpr std::array<std::array<int, 3>, 8> kCorner{{
        {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}};
    static constexpr std::array<std::array<int, 4>, 6> kTets{{
        {0, 5, 1, 6}, {0, 1, 2, 6}, {0, 2, 3, 6}, {0, 3, 7, 6}, {0, 7, 4, 6}, {0, 4, 5, 6}}};
    // A triangle of cuts, turned to face from `inner` towards `outer`.
    const auto add = [&](std::array<std::uint32_t, 3> t, const Vec3& inner, const Vec3& outer) {
        const Vec3& a = m.positions[t[0]];
        const Vec3 normal = (m.positions[t[1]] - a).cross(m.positions[t[2]] - a);
        if (normal.dot(outer - inner) < 0.0) std::swap(t[1], t[2]);
        m.triangles.push_back({t[0], t[1], t[2]});
    };
    for (int i = 0; i + 1 < n[0]; ++i)
        for (int j = 0; j + 1 < n[1]; ++j)
            for (int l = 0; l + 1 < n[2]; ++l) {
                std::array<std::int64_t, 8> g;
                std::array<Vec3, 8> p;
                int negative = 0;
                for (int c = 0; c < 8; ++c) {
                    const auto& d = kCorner[c];
                    g[c] = id(i + d[0], j + d[1], l + d[2]);
                    p[c] = point(i + d[0], j + d[1], l + d[2]);
                    negative += value[g[c]] < 0.0 ? 1 : 0;
                }
                if (negative == 0 || negative == 8) continue;
                for (const auto& tet : kTets) {
                    std::vector<int> in, out;
                    for (const int c : tet) (value[g[c]] < 0.0 ? in : out).push_back(c);
                    const auto cut_between = [&](int a, int b) { return edge_cut(g[a], g[b], p[a], p[b]); };
                    if (in.size() == 1 || in.size() == 3) {
                        const bool lone_inside = in.size() == 1;
                        const int one = lone_inside ? in[0] : out[0];
                        const std::vector<int>& rest = lone_inside ? out : in;
                        const std::array<std::uint32_t, 3> t{cut_between(one, rest[0]),
                                                             cut_between(one, rest[1]),
                                                             cut_between(one, rest[2])};
                        if (lone_inside) add(t, p[one], p[rest[0]]);
                        else add(t, p[rest[0]], p[one]);
                    } else if (in.size() == 2) {
                        const std::uint32_t ac = cut_between(in[0], out[0]), ad = cut_between(in[0], out[1]);
                        const std::uint32_t bd = cut_between(in[1], out[1]), bc = cut_between(in[1], out[0]);
                        const Vec3 inner = 0.5 * (p[in[0]] + p[in[1]]);
                        const Vec3 outer = 0.5 * (p[out[0]] + p[out[1]]);
                        add({ac, ad, bd}, inner, outer);
                        add({ac, bd, bc}, inner, outer);
                    }
                }
            }
    return m;
}

// Distance helpers of the shapes below.
inline double capsule(const Vec3& p, const Vec3& a, const Vec3& b, double r) {
    const Vec3 ab = b - a;
    const double t = std::clamp((p - a).dot(ab) / ab.dot(ab), 0.0, 1.0);
    return (p - (a + t * ab)).norm() - r;
}
inline double ball(const Vec3& p, const Vec3& c, double r) { return (p - c).norm() - r; }
inline double smooth_union(double a, double b, double k) {
    const double h = std::clamp(0.5 + 0.5 * (b - a) / k, 0.0, 1.0);
    return b * (1.0 - h) + a * h - k * h * (1.0 - h);
}
// a with b taken out, the rim rounded over k.
inline double smooth_difference(double a, double b, double k) { return -smooth_union(-a, b, k); }

// A bone 4 long along x: a shaft of radius 0.3 between two knobs, with two
// tunnels of radius 0.14 along z through the neck next to one knob, 0.12
// apart; the bars beside and between them are about as thin as an edge at
// 2000 quads. Genus 2, about 9000 triangles.
inline TriMesh tunnel_bone() {
    const Field f = [](const Vec3& p) {
        const double shaft = capsule(p, Vec3(-1.6, 0, 0), Vec3(1.6, 0, 0), 0.3);
        const double knob_a = std::min(ball(p, Vec3(-1.75, 0.18, 0), 0.45), ball(p, Vec3(-1.75, -0.22, 0.05), 0.4));
        const Vec3 q = p - Vec3(1.8, 0, 0);
        const double knob_b = 0.8 * Vec3(q.x(), q.y() / 0.8, q.z() / 1.2).norm() - 0.42;
        double d = smooth_union(smooth_union(shaft, knob_a, 0.25), knob_b, 0.25);
        for (const double x : {0.85, 1.25}) {
            const double tunnel = Vec3(p.x() - x, p.y(), 0.0).norm() - 0.14;
            d = smooth_difference(d, tunnel, 0.04);
        }
        return d;
    };
    return isosurface(f, Vec3(-2.4, -0.8, -0.7), Vec3(2.5, 0.8, 0.7), 0.07);
}

// A standing figure 1.8 tall: torso, head on a neck, two legs, two arms held
// out, and on each hand five fingers of radius 0.032 fanned out.
// Genus 0, one part.
inline TriMesh fingered_figure() {
    const Field f = [](const Vec3& p) {
        double d = 0.8 * Vec3(p.x() / 0.3, p.y() / 0.18, (p.z() - 1.05) / 0.4).norm() * 0.3 - 0.24;
        d = smooth_union(d, ball(p, Vec3(0, 0, 1.62), 0.14), 0.08);
        d = smooth_union(d, capsule(p, Vec3(0, 0, 1.35), Vec3(0, 0, 1.52), 0.06), 0.05);
        for (const double s : {-1.0, 1.0}) {
            d = smooth_union(d, capsule(p, Vec3(s * 0.12, 0, 0.85), Vec3(s * 0.2, 0, 0.08), 0.08), 0.04);
            d = smooth_union(d, capsule(p, Vec3(s * 0.25, 0, 1.33), Vec3(s * 0.68, 0, 0.98), 0.055), 0.05);
            const Vec3 wrist(s * 0.72, 0, 0.95);
            d = smooth_union(d, capsule(p, wrist, Vec3(s * 0.78, 0, 0.9), 0.045), 0.02);
            for (int k = 0; k < 5; ++k) {
                // Fanned in the xz-plane, the thumb lowest.
                const double a = -1.5 + 0.5 * k;
                const Vec3 root(s * 0.8, 0.0, 0.89);
                const Vec3 tip = root + 0.17 * Vec3(s * std::cos(a), 0.0, std::sin(a));
                d = smooth_union(d, capsule(p, root, tip, 0.032), 0.01);
            }
        }
        return d;
    };
    return isosurface(f, Vec3(-1.05, -0.3, -0.1), Vec3(1.05, 0.3, 1.85), 0.03);
}

// Thirty small bones on a 6 x 5 layout, apart from one another: each a
// shaft of radius 0.04 to 0.08 and length 0.5 to 1.1 between two knobs, a
// little tilted, meshed on its own grid. Thirty parts of genus 0.
inline TriMesh thin_bone_set(std::uint32_t count = 30) {
    TriMesh all;
    SplitMix64 rng{26};
    const auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * next_f64(rng); };
    for (std::uint32_t i = 0; i < count; ++i) {
        const double length = uniform(0.5, 1.1);
        const double radius = uniform(0.04, 0.08);
        const double knob = radius * uniform(1.4, 1.9);
        const Vec3 centre((i % 6) * 1.6, (i / 6) * 0.9, 0.0);
        const double tilt = uniform(-0.4, 0.4);
        const Vec3 axis = Vec3(std::cos(tilt), std::sin(tilt), uniform(-0.2, 0.2)).normalized();
        const Vec3 a = centre - 0.5 * length * axis, b = centre + 0.5 * length * axis;
        const Vec3 side = axis.cross(Vec3(0, 0, 1)).normalized();
        const Vec3 knob_a = a + 0.3 * knob * side, knob_b = b - 0.2 * knob * side;
        const Field f = [=](const Vec3& p) {
            const double d = smooth_union(capsule(p, a, b, radius), ball(p, knob_a, knob), 0.5 * radius);
            const Vec3 q = p - knob_b;
            return smooth_union(d, Vec3(q.x(), q.y() / 1.2, q.z() / 0.9).norm() - 0.9 * knob, 0.5 * radius);
        };
        const Vec3 reach = Vec3::Constant(2.5 * knob);
        const TriMesh bone = isosurface(f, a.cwiseMin(b) - reach, a.cwiseMax(b) + reach, 0.8 * radius);
        const auto base = std::uint32_t(all.positions.size());
        all.positions.insert(all.positions.end(), bone.positions.begin(), bone.positions.end());
        for (const Tri& t : bone.triangles) all.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
    }
    return all;
}

}  // namespace quorvel::fixtures
