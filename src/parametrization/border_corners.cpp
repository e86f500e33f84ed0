#include "parametrization/border_corners.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace quorvel {

namespace {

constexpr double kQuarter = std::numbers::pi / 2.0;
constexpr double kInfinite = std::numeric_limits<double>::infinity();

// The angle of `angle` less `label` quarter turns, in (-pi, pi].
double off_direction(double angle, int label) {
    double d = std::remainder(angle - label * kQuarter, 2.0 * std::numbers::pi);
    if (d <= -std::numbers::pi) d += 2.0 * std::numbers::pi;
    return d;
}

int mod4(int a) { return ((a % 4) + 4) % 4; }

// One border edge seen from its face.
struct BorderEdge {
    std::uint32_t half_edge = 0;
    double angle = 0.0;  // its direction in its face's (u, v) axes
};

// The corner between an edge and the next one of its loop, at their shared
// vertex: the quarter turns that carry the first edge's face map into the
// next edge's face map on the way round the vertex, and the surface's
// angle there.
struct LoopCorner {
    int transitions = 0;
    double angle = 0.0;
};

// The cost of a corner of `interior` radians laid as `quarters` quarter
// turns: a corner of no angle presses the faces round it flat.
double corner_cost(int quarters, double interior) {
    if (quarters <= 0) return kInfinite;
    const double d = quarters * kQuarter - interior;
    return d * d;
}

// The quarter turns of the map's corner between labels `a` (the edge in)
// and `b` (the edge out, already in the first face's map), with the
// surface on the left: 360 degrees rather than none for a corner that
// turns back, since only a wide one may.
int corner_quarters(int a, int b, double interior) {
    const int q = mod4(2 - (b - a));
    if (q != 0) return q;
    return interior > 1.5 * std::numbers::pi ? 4 : 0;
}

}  // namespace

std::vector<std::int8_t> choose_border_kinds(const MapProblem& problem) {
    const TriMesh& mesh = problem.surface->mesh;
    const std::vector<std::uint32_t>& opposite = problem.frames.topology.opposite;
    const std::size_t n_half = 3 * mesh.triangles.size();
    const std::size_t n_vertices = mesh.positions.size();
    std::vector<std::int8_t> kinds(n_half, -1);

    // The border half-edge leaving each vertex; a vertex with two cannot be
    // walked round.
    std::vector<std::uint32_t> leaving(n_vertices, kNone);
    for (std::uint32_t h = 0; h < n_half; ++h) {
        if (opposite[h] != kNone) continue;
        const std::uint32_t v = mesh.triangles[h / 3][h % 3];
        if (leaving[v] != kNone) return {};
        leaving[v] = h;
    }
    const auto tail = [&](std::uint32_t h) { return mesh.triangles[h / 3][h % 3]; };
    const auto head = [&](std::uint32_t h) { return mesh.triangles[h / 3][(h % 3 + 1) % 3]; };
    const auto corner_angle = [&](std::uint32_t c) {
        const Tri& t = mesh.triangles[c / 3];
        const std::uint32_t k = c % 3;
        const Vec3 a = unit_or_zero(mesh.positions.at(t[(k + 1) % 3]) - mesh.positions.at(t[k]));
        const Vec3 b = unit_or_zero(mesh.positions.at(t[(k + 2) % 3]) - mesh.positions.at(t[k]));
        return std::acos(std::clamp(a.dot(b), -1.0, 1.0));
    };

    // From the border edge h into vertex v round the faces at v to the
    // border edge leaving it.
    const auto corner_after = [&](std::uint32_t h, LoopCorner& corner) -> bool {
        const std::uint32_t v = head(h);
        std::uint32_t out = next_corner(h);  // leaves v in h's face
        corner = LoopCorner{};
        for (std::size_t steps = 0; steps <= n_half; ++steps) {
            corner.angle += corner_angle(out);
            if (out == leaving[v]) return true;
            const std::uint32_t o = opposite[out];
            if (o == kNone) return false;
            corner.transitions += problem.cut.transition[out];
            out = next_corner(o);
        }
        return false;
    };

    std::vector<std::uint8_t> done(n_half, 0);
    std::vector<BorderEdge> loop;
    std::vector<LoopCorner> corners;
    for (std::uint32_t start = 0; start < n_half; ++start) {
        if (opposite[start] != kNone || done[start]) continue;
        loop.clear();
        corners.clear();
        std::uint32_t h = start;
        do {
            if (done[h]) return {};
            done[h] = 1;
            const Vec3 d = unit_or_zero(mesh.positions.at(head(h)) - mesh.positions.at(tail(h)));
            const auto& axes = problem.axes[h / 3];
            loop.push_back({h, std::atan2(d.dot(axes[1]), d.dot(axes[0]))});
            LoopCorner corner;
            if (!corner_after(h, corner)) return {};
            corners.push_back(corner);
            h = leaving[head(h)];
            if (h == kNone) return {};
        } while (h != start);

        // Labels 0..3 per edge (its direction in quarter turns of its own
        // face's map), the loop closed: for each label of the first edge,
        // the cheapest labels of the rest.
        const std::size_t n = loop.size();
        const auto edge_cost = [&](std::size_t i, int label) {
            const double d = off_direction(loop[i].angle, label);
            return d * d;
        };
        const auto step_cost = [&](std::size_t i, int a, int b) {
            // Corner i lies between edge i and edge i + 1 (mod n).
            return corner_cost(corner_quarters(a, b + corners[i].transitions, corners[i].angle),
                               corners[i].angle);
        };
        double best_total = kInfinite;
        std::vector<std::array<std::int8_t, 4>> from(n);
        std::vector<int> best_labels;
        for (int first = 0; first < 4; ++first) {
            std::array<double, 4> cost;
            cost.fill(kInfinite);
            cost[first] = edge_cost(0, first);
            for (std::size_t i = 1; i < n; ++i) {
                std::array<double, 4> next;
                for (int b = 0; b < 4; ++b) {
                    next[b] = kInfinite;
                    from[i][b] = 0;
                    for (int a = 0; a < 4; ++a) {
                        const double c = cost[a] + step_cost(i - 1, a, b);
                        if (c < next[b]) {
                            next[b] = c;
                            from[i][b] = static_cast<std::int8_t>(a);
                        }
                    }
                    next[b] += edge_cost(i, b);
                }
                cost = next;
            }
            int last = -1;
            double total = kInfinite;
            for (int a = 0; a < 4; ++a) {
                const double c = cost[a] + step_cost(n - 1, a, first);
                if (c < total) {
                    total = c;
                    last = a;
                }
            }
            if (!(total < best_total)) continue;
            best_total = total;
            best_labels.assign(n, 0);
            best_labels[n - 1] = last;
            for (std::size_t i = n - 1; i > 0; --i) best_labels[i - 1] = from[i][best_labels[i]];
        }
        if (best_labels.empty()) return {};
        for (std::size_t i = 0; i < n; ++i)
            kinds[loop[i].half_edge] = static_cast<std::int8_t>(best_labels[i] % 2 == 0 ? 1 : 0);
    }
    return kinds;
}

}  // namespace quorvel
