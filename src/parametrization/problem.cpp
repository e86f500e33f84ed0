#include "parametrization/problem.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/flat_hash_map.hpp"
#include "base/format.hpp"
#include "parametrization/triangle_walk.hpp"

namespace quorvel {
namespace {

using EdgeSet = FlatHashMap<EdgeKey, std::uint8_t, ArrayHash<std::uint32_t, 2>>;

EdgeKey edge_key(std::uint32_t a, std::uint32_t b) { return {std::min(a, b), std::max(a, b)}; }

EdgeSet hard_edge_set(const WorkSurface& surface) {
    EdgeSet set(surface.hard_edges.size());
    for (const auto& [a, b] : surface.hard_edges) set.try_emplace(edge_key(a, b), 1);
    return set;
}

bool is_hard(const EdgeSet& set, std::uint32_t a, std::uint32_t b) {
    return set.find(edge_key(a, b)) != nullptr;
}

// A size scale that is not finite and positive counts as 1, so its logarithm
// below is always a number.
double log_scale(const WorkSurface& surface, std::uint32_t v) {
    if (v >= surface.size_scale.size()) return 0.0;
    const double s = surface.size_scale[v];
    return std::isfinite(s) && s > 0.0 ? std::log(s) : 0.0;
}

MapTerm term(std::uint64_t unknown, double coefficient) { return {unknown, coefficient}; }

// Faces with a wide corner between two held edges, or a very obtuse face
// resting on held lines, cannot be laid flat on the grid without folding;
// they take no part in the energy.
void exclude_hard_corners(MapProblem& problem, const EdgeSet& hard) {
    const WorkSurface& surface = *problem.surface;
    const TriMesh& mesh = surface.mesh;
    std::vector<std::uint8_t> on_hard(mesh.positions.size(), 0);
    for (const auto& [a, b] : surface.hard_edges) on_hard.at(a) = on_hard.at(b) = 1;
    constexpr double kWidestAngle = 2.443460952792061;  // 140 degrees
    for (std::uint32_t f = 0; f < mesh.triangles.size(); ++f) {
        const Tri& t = mesh.triangles[f];
        const Vec3* p[3] = {&mesh.positions.at(t[0]), &mesh.positions.at(t[1]),
                            &mesh.positions.at(t[2])};
        bool edge_hard[3];
        for (int k = 0; k < 3; ++k) edge_hard[k] = is_hard(hard, t[k], t[(k + 1) % 3]);
        for (int k = 0; k < 3; ++k) {
            const int prev = (k + 2) % 3, next = (k + 1) % 3;
            if (!edge_hard[prev] || !edge_hard[k]) continue;
            const Vec3 d1 = unit_or_zero(*p[k] - *p[prev]);
            const Vec3 d2 = unit_or_zero(*p[next] - *p[k]);
            if (d1.dot(d2) > 0.5) problem.frames.area[f] = 0.0;
        }
        if (!on_hard[t[0]] || !on_hard[t[1]] || !on_hard[t[2]]) continue;
        if (!edge_hard[0] && !edge_hard[1] && !edge_hard[2]) continue;
        double largest = 0.0;
        for (int k = 0; k < 3; ++k) {
            const Vec3 a = unit_or_zero(*p[(k + 1) % 3] - *p[k]);
            const Vec3 b = unit_or_zero(*p[(k + 2) % 3] - *p[k]);
            largest = std::max(largest, std::acos(std::clamp(a.dot(b), -1.0, 1.0)));
        }
        if (largest > kWidestAngle) problem.frames.area[f] = 0.0;
    }
}

}  // namespace

MapRow normalize_terms(MapRow row) {
    std::stable_sort(row.begin(), row.end(),
                     [](const MapTerm& a, const MapTerm& b) { return a.unknown < b.unknown; });
    std::size_t out = 0;
    for (std::size_t i = 0; i < row.size();) {
        MapTerm merged = row[i];
        for (++i; i < row.size() && row[i].unknown == merged.unknown; ++i)
            merged.coefficient += row[i].coefficient;
        if (merged.coefficient != 0.0) row[out++] = merged;
    }
    row.resize(out);
    return row;
}

Result<MapProblem> assemble_map_problem(const WorkSurface& surface, const CrossField& field,
                                        double edge_length, bool border_corners) {
    if (!(edge_length > 0.0) || !std::isfinite(edge_length))
        return Error::invalid_parameters(format("edge length {} is not positive", edge_length));
    auto frames = build_work_frames(surface.mesh);
    if (!frames) return std::move(frames).error();

    MapProblem problem;
    problem.frames = std::move(*frames);
    const TriMesh& mesh = surface.mesh;
    const std::size_t n_triangles = mesh.triangles.size();

    std::vector<double>& area = problem.frames.area;
    double total = 0.0;
    for (const double a : area) total += a;
    const double tiny = 1e-9 * (total / static_cast<double>(n_triangles));
    for (double& a : area)
        if (a < tiny) a = 0.0;

    problem.cut = cut_surface(mesh, problem.frames.topology, field);

    problem.axes.resize(n_triangles);
    problem.targets.resize(n_triangles);
    for (std::uint32_t f = 0; f < n_triangles; ++f) {
        const double theta =
            problem.cut.rotation[f] * (std::numbers::pi / 2.0) + at(field.angle, f);
        const Vec3 u = std::cos(theta) * problem.frames.tangent[f] +
                       std::sin(theta) * problem.frames.bitangent[f];
        const Vec3 v = problem.frames.normal[f].cross(u);
        problem.axes[f] = {u, v};
        const Tri& t = mesh.triangles[f];
        const double g = std::exp(
            (log_scale(surface, t[0]) + log_scale(surface, t[1]) + log_scale(surface, t[2])) / 3.0);
        const double scale = (1.0 / edge_length) / g;
        for (int k = 0; k < 3; ++k) {
            const Vec3& p = mesh.positions.at(t[k]);
            problem.targets[f][k] = {scale * p.dot(u), scale * p.dot(v)};
        }
    }
    problem.surface = &surface;
    problem.unknown_count = 2 * problem.cut.map_vertex_count;
    if (border_corners) problem.border_kinds = choose_border_kinds(problem);

    // A face with two line edges of one kind would have to squash them onto
    // one grid line.
    std::vector<std::array<std::uint8_t, 2>> kinds(n_triangles, {0, 0});
    for (const LineEdge& e : classify_line_edges(problem))
        ++kinds[e.triangle][e.v_constant ? 1 : 0];
    for (std::uint32_t f = 0; f < n_triangles; ++f)
        if (kinds[f][0] >= 2 || kinds[f][1] >= 2) area[f] = 0.0;

    if (!surface.hard_edges.empty()) exclude_hard_corners(problem, hard_edge_set(surface));
    return problem;
}

std::vector<LineEdge> classify_line_edges(const MapProblem& problem) {
    const WorkSurface& surface = *problem.surface;
    std::vector<LineEdge> out;
    if (surface.hard_edges.empty()) return out;
    const EdgeSet hard = hard_edge_set(surface);
    const TriMesh& mesh = surface.mesh;
    for (std::uint32_t f = 0; f < mesh.triangles.size(); ++f) {
        const Tri& t = mesh.triangles[f];
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t a = t[k], b = t[(k + 1) % 3];
            if (!is_hard(hard, a, b)) continue;
            if (!problem.border_kinds.empty() && problem.border_kinds[3 * f + k] >= 0) {
                out.push_back({f, k, problem.border_kinds[3 * f + k] == 1});
                continue;
            }
            const Vec3 d = unit_or_zero(mesh.positions.at(b) - mesh.positions.at(a));
            const double cu = std::abs(d.dot(problem.axes[f][0]));
            const double cv = std::abs(d.dot(problem.axes[f][1]));
            const double along = std::isnan(cv) ? cu : std::max(cu, cv);
            if (along < 0.95) continue;
            out.push_back({f, k, cu > cv});
        }
    }
    return out;
}

std::pair<MapRow, MapRow> transition_row(const MapProblem& problem, std::uint32_t half_edge,
                                         std::uint32_t corner_a, std::uint32_t corner_b) {
    const std::uint64_t ua = 2 * std::uint64_t{at(problem.cut.map_vertex, corner_a)}, va = ua + 1;
    const std::uint64_t ub = 2 * std::uint64_t{at(problem.cut.map_vertex, corner_b)}, vb = ub + 1;
    MapRow first, second;
    switch (at(problem.cut.transition, half_edge) & 3) {
        case 0:
            first = {term(ub, 1.0), term(ua, -1.0)};
            second = {term(vb, 1.0), term(va, -1.0)};
            break;
        case 1:
            first = {term(ub, 1.0), term(va, -1.0)};
            second = {term(vb, 1.0), term(ua, 1.0)};
            break;
        case 2:
            first = {term(ub, 1.0), term(ua, 1.0)};
            second = {term(vb, 1.0), term(va, 1.0)};
            break;
        default:
            first = {term(ub, 1.0), term(va, 1.0)};
            second = {term(vb, 1.0), term(ua, -1.0)};
            break;
    }
    return {normalize_terms(std::move(first)), normalize_terms(std::move(second))};
}

std::vector<MapCondition> seam_conditions(const MapProblem& problem) {
    const CutGraph& cut = problem.cut;
    const std::vector<std::uint32_t>& opposite = problem.frames.topology.opposite;
    std::vector<MapCondition> out;
    // The shift across a cut edge is the same at both of its ends.
    const auto difference = [](const MapRow& start, const MapRow& end) {
        MapRow row = start;
        row.reserve(start.size() + end.size());
        for (const MapTerm& t : end) row.push_back({t.unknown, -t.coefficient});
        return MapCondition{normalize_terms(std::move(row)), 0.0};
    };
    for (std::uint32_t h = 0; h < cut.cut.size(); ++h) {
        if (!cut.cut[h]) continue;
        const std::uint32_t o = opposite[h];
        if (o == kNone || o < h) continue;
        const auto start = transition_row(problem, h, h, next_corner(o));
        const auto end = transition_row(problem, h, next_corner(h), o);
        out.push_back(difference(start.first, end.first));
        out.push_back(difference(start.second, end.second));
    }

    // One pinned map vertex per piece, at corner 0 of its lowest triangle.
    walk_triangle_pieces(
        opposite, cut.rotation.size(),
        [&](std::uint32_t s) {
            const std::uint64_t u = 2 * std::uint64_t{cut.map_vertex[3 * s]};
            out.push_back({{term(u, 1.0)}, 0.0});
            out.push_back({{term(u + 1, 1.0)}, 0.0});
        },
        [](std::uint32_t, std::uint32_t, std::uint32_t) {});
    return out;
}

LineConditions line_conditions(const MapProblem& problem) {
    LineConditions out;
    const std::vector<LineEdge> edges = classify_line_edges(problem);
    out.conditions.reserve(edges.size());
    out.quantities.reserve(edges.size());
    for (const LineEdge& e : edges) {
        const auto s = static_cast<std::uint32_t>(3 * e.triangle + e.edge);
        const auto end = static_cast<std::uint32_t>(3 * e.triangle + (e.edge + 1) % 3);
        const std::uint64_t offset = e.v_constant ? 1 : 0;
        const std::uint64_t ks = 2 * std::uint64_t{problem.cut.map_vertex[s]} + offset;
        const std::uint64_t ke = 2 * std::uint64_t{problem.cut.map_vertex[end]} + offset;
        out.conditions.push_back({normalize_terms({term(ks, 1.0), term(ke, -1.0)}), 0.0});
        out.quantities.push_back({term(ks, 1.0)});
    }
    return out;
}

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
    int faces = 0;  // faces round the vertex between the two edges
};

// The cost of a corner of `interior` radians over `faces` faces laid as
// `quarters` quarter turns: a corner of no angle presses the faces round it
// flat. So does a straight one in a single face (an ear of the border):
// the map holds each edge on its grid axis, not its sense, so both edges
// of the ear on one axis lay it flat with its tip turned back along its
// base, and a trace from the base then runs along the border into it.
double corner_cost(int quarters, double interior, int faces) {
    if (quarters <= 0 || (faces == 1 && quarters > 1)) return kInfinite;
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
            ++corner.faces;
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
                               corners[i].angle, corners[i].faces);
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
