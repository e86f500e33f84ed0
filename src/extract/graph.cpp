/*
 * Reads a graph off a position field, then simplifies and orders it in place. Extraction sorts
 * mesh links into merges and edges, gathers merged mesh vertices into classes, and averages each
 * class into one graph vertex. The clean-ups then edit the neighbour lists symmetrically, so
 * vertex indices held by callers stay valid throughout. Sample counts gathered during extraction
 * steer the weak-vertex test and the weights of later merges. Sorting by angle belongs after the
 * other edits, because new links are appended at the end of a list.
 */
#include "extract/graph.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <tuple>

#include "base/error.hpp"
#include "base/numeric.hpp"
#include "base/parallel.hpp"
#include "extract/vertex_classes.hpp"

namespace quorvel {
namespace {

// Keeps the order of the remaining entries and does nothing when the value is absent.
void erase_value(std::vector<std::uint32_t>& list, std::uint32_t value) {
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

// Appends without looking for an existing link, so callers test graph_has_edge first; a repeat
// would break the face walk later.
void link(QuadGraph& graph, std::uint32_t a, std::uint32_t b) {
    graph.neighbours[a].push_back(b);
    graph.neighbours[b].push_back(a);
}

// Picks, of the two frames (a, n x a) at each end, the pair of directions
// most nearly parallel, and flips the second to agree in sign with the first.
std::pair<Vec3, Vec3> match_orientations(const Vec3& qi, const Vec3& ni, const Vec3& qj,
                                         const Vec3& nj) {
    // Absolute values are compared because a direction and its opposite count as the same axis.
    // With both normals +z, qi = +x and qj = -y, bj is +x, so s01 = 1 and the pair (+x, +x) is
    // returned without a flip.
    const Vec3 ai = qi, bi = ni.cross(qi), aj = qj, bj = nj.cross(qj);
    double s00 = std::abs(ai.dot(aj));
    // Every comparison with NaN is false, which would let the pair (ai, aj) win by default; minus
    // infinity lets any ordinary value beat it.
    if (std::isnan(s00)) s00 = -INFINITY;
    const double s10 = std::abs(bi.dot(aj));
    const double s01 = std::abs(ai.dot(bj));
    const double s11 = std::abs(bi.dot(bj));
    Vec3 first = ai, second = aj;
    // The strict comparisons settle ties in the order s00, s01, s10, s11, so equal inputs give the
    // same pair on every run.
    if (s11 > s10 && s11 > s01 && s11 > s00) {
        first = bi;
        second = bj;
    } else if (s10 > s01 && s10 > s00) {
        first = bi;
        second = aj;
    } else if (s01 > s00) {
        first = ai;
        second = bj;
    }
    const double dot = first.dot(second);
    // The sign bit is tested rather than dot < 0, so a product of -0.0 flips as well.
    if (std::signbit(dot)) second = -second;
    return {first, second};
}

// A mesh link with i < j whose two ends chose the same lattice point; `distance` is the squared
// distance between their points.
struct MergeCandidate {
    double distance;
    std::uint32_t i, j;
};

// Height of d over the line (i, j) when (i, j) is the strictly longest side
// of the triangle (d, i, j); absent otherwise.
std::optional<double> height_over_edge(const Vec3& d, const Vec3& i, const Vec3& j) {
    // Heron's formula: sides a = 3, b = 4, c = 5 give a product of 576, an area of 6 and a height
    // of 2.4. Requiring c to be strictly longest places the foot of the height inside the edge and
    // rules out division by zero.
    const double a = (d - i).norm(), b = (d - j).norm(), c = (i - j).norm();
    if (!(c > a && c > b)) return std::nullopt;
    // Rounding can make a + b - c slightly negative when d lies on the line; the clamp keeps the
    // square root from giving NaN.
    const double product = std::max(0.0, (a + b + c) * (-a + b + c) * (a - b + c) * (a + b - c));
    const double area = 0.25 * std::sqrt(product);
    return 2.0 * area / c;
}

// Vertex d close to the edge (i, j), where i is a neighbour of d. When d neighbours both ends, the
// same triangle can appear twice, with i and j swapped.
struct EdgeCandidate {
    double height;
    std::uint32_t d, i, j;
};

// Folds d into t: samples-weighted position and normal, d's other
// neighbours carried over to t.
void merge_into(QuadGraph& graph, std::uint32_t d, std::uint32_t t) {
    // Both weights are read before samples[t] changes. With wd = 1 and wt = 3, t moves a quarter
    // of the way towards d.
    const double wd = graph.samples[d], wt = graph.samples[t];
    const double wsum = wd + wt;
    // Two vertices without evidence meet half-way rather than at 0 / 0.
    graph.positions[t] = wsum > 0.0 ? Vec3((wt * graph.positions[t] + wd * graph.positions[d]) / wsum)
                                    : Vec3(0.5 * (graph.positions[t] + graph.positions[d]));
    const Vec3 normal = unit_or_zero(wd * graph.normals[d] + wt * graph.normals[t]);
    // Opposite normals can cancel to zero, and so can two zero weights; t then keeps the normal it
    // had.
    if (normal != Vec3::Zero()) graph.normals[t] = normal;
    // The sum is taken in 64 bits and capped at kNone, so a huge count cannot wrap round to a
    // small one.
    graph.samples[t] = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t(graph.samples[t]) + graph.samples[d], kNone));
    // A copy is needed because removing d empties its list. Skipping t and existing links below
    // keeps t from listing itself or listing a neighbour twice.
    const std::vector<std::uint32_t> former = graph.neighbours[d];
    remove_graph_vertex(graph, d);
    for (const std::uint32_t k : former)
        if (k != t && !graph_has_edge(graph, t, k)) link(graph, t, k);
}

}  // namespace

// Works in four stages: judge each link in parallel, collect the verdicts serially, join classes
// greedily from the closest pair outwards, then average the members and carry the edges over to
// the classes.
QuadGraph extract_position_graph(const PositionFieldLevel& level, double scale,
                                 const PositionCompat& compat) {
    const std::size_t n = level.positions.size();
    QUORVEL_CHECK(std::isfinite(scale) && scale > 0.0, "the position field's scale is above 0");
    QUORVEL_CHECK(level.normals.size() == n && level.orientation.size() == n &&
                      level.position.size() == n,
                  "a hierarchy level has one normal, direction and origin per vertex");
    QUORVEL_CHECK(level.adjacency_offsets.size() == n + 1,
                  "a hierarchy level's adjacency has one row per vertex");
    QUORVEL_CHECK(level.scales.empty() || level.scales.size() == n,
                  "a hierarchy level has no spacings or one per vertex");
    const bool varying = !level.scales.empty();
    const auto spacing = [&](std::uint32_t v) { return varying ? level.scales[v] : scale; };

    // Each link's verdict on the pool (0: nothing, 1: merge, 2: edge), then
    // the merges and edges collected in link order.
    std::vector<std::uint8_t> verdict(level.adjacency_links.size(), 0);
    std::vector<double> distance(level.adjacency_links.size(), 0.0);
    // Each row writes only the slots of its own links, so threads share no output and the result
    // does not depend on scheduling.
    parallel_for(n, 256, [&](std::size_t v) {
        const auto i = static_cast<std::uint32_t>(v);
        const std::uint32_t begin = level.adjacency_offsets[i], end = level.adjacency_offsets[i + 1];
        QUORVEL_CHECK(begin <= end && end <= level.adjacency_links.size(),
                      "adjacency rows lie within the link list");
        for (std::uint32_t e = begin; e < end; ++e) {
            const std::uint32_t j = level.adjacency_links[e];
            QUORVEL_CHECK(j < n, "an adjacency link names a vertex of the level");
            // A link is judged once, from its smaller end, which also drops self-links.
            if (!(i < j)) continue;
            const auto [di, dj] = match_orientations(level.orientation[i], level.normals[i],
                                                     level.orientation[j], level.normals[j]);
            const double s = varying ? 0.5 * (spacing(i) + spacing(j)) : scale;
            const LatticePair pair =
                compat(level.positions[i], level.normals[i], di, level.position[i],
                       level.positions[j], s, 1.0 / s, level.normals[j], dj, level.position[j]);
            // Widening before the subtraction avoids 32-bit overflow. Equal offsets mean a merge;
            // (2, 0) against (1, 0) gives du + dv = 1 and an edge; (1, 1) against (0, 0) gives 2,
            // a diagonal, and is ignored.
            const std::int64_t du = std::llabs(std::int64_t(pair.k_i[0]) - pair.k_j[0]);
            const std::int64_t dv = std::llabs(std::int64_t(pair.k_i[1]) - pair.k_j[1]);
            if (du == 0 && dv == 0) {
                verdict[e] = 1;
                distance[e] = pair.squared_distance;
            } else if (du + dv == 1) {
                verdict[e] = 2;
            }
        }
    });
    std::vector<MergeCandidate> merges;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (std::uint32_t i = 0; i < n; ++i) {
        for (std::uint32_t e = level.adjacency_offsets[i]; e < level.adjacency_offsets[i + 1]; ++e) {
            if (verdict[e] == 1) merges.push_back({distance[e], i, level.adjacency_links[e]});
            if (verdict[e] == 2) edges.emplace_back(i, level.adjacency_links[e]);
        }
    }

    // Lists hold mesh vertices, not classes, so a reader must pass each entry through
    // classes.root. During the merging, the list at a class's root covers the edges of all its
    // members.
    std::vector<std::vector<std::uint32_t>> adjacency(n);
    for (const auto& [i, j] : edges) {
        adjacency[i].push_back(j);
        adjacency[j].push_back(i);
    }

    // (i, j) are unique, so the full key makes any sort give this order.
    parallel_sort(merges.begin(), merges.end(), [](const MergeCandidate& a, const MergeCandidate& b) {
        if (total_order_less(a.distance, b.distance)) return true;
        if (total_order_less(b.distance, a.distance)) return false;
        return std::tie(a.i, a.j) < std::tie(b.i, b.j);
    });

    // Closest pairs go first, so a near merge can block a farther one. Given merges (1, 2) and (2,
    // 3) and an edge (1, 3), joining 1 with 2 makes the class a neighbour of 3, and the second
    // merge is refused.
    VertexClasses classes(n);
    for (const MergeCandidate& m : merges) {
        const std::uint32_t c = classes.root(m.i), d = classes.root(m.j);
        if (c == d) continue;
        // Classes already joined by an edge stay apart: merging them would
        // fold an edge of the graph to a point.
        const bool d_shorter = adjacency[d].size() <= adjacency[c].size();
        // Each edge was entered at both ends, so either list answers the question; scanning the
        // shorter one keeps large classes cheap.
        const std::uint32_t scan = d_shorter ? d : c, other = d_shorter ? c : d;
        bool joined = false;
        for (const std::uint32_t member : adjacency[scan])
            if (classes.root(member) == other) {
                joined = true;
                break;
            }
        if (joined) continue;
        const auto [kept, attached] = classes.join_by_size(c, d);
        // The surviving root must take over the other list, or later tests would miss the edges
        // that came with the attached class.
        adjacency[kept].insert(adjacency[kept].end(), adjacency[attached].begin(),
                               adjacency[attached].end());
        adjacency[attached].clear();
        adjacency[attached].shrink_to_fit();
    }

    const ClassNumbering numbering = classes.number_classes();
    const std::size_t n_graph = numbering.n_classes;
    QuadGraph graph;
    graph.positions.assign(n_graph, Vec3::Zero());
    graph.normals.assign(n_graph, Vec3::Zero());
    graph.samples.assign(n_graph, 0);
    // Plain sums, for when every weight underflows.
    std::vector<Vec3> origin_sum(n_graph, Vec3::Zero()), normal_sum(n_graph, Vec3::Zero());
    std::vector<double> weight_sum(n_graph, 0.0);
    if (varying) graph.scales.assign(n_graph, 0.0);
    // Members whose lattice origin lies near their own vertex dominate the mean. An origin a third
    // of a spacing away weighs exp(-1), about 0.37; one a full spacing away weighs exp(-9), about
    // 0.0001.
    for (std::uint32_t m = 0; m < n; ++m) {
        const std::uint32_t g = numbering.class_of[m];
        const double inv_scale = 1.0 / spacing(m);
        const double w =
            std::exp(-9.0 * (level.position[m] - level.positions[m]).squaredNorm() * inv_scale * inv_scale);
        if (varying) graph.scales[g] += level.scales[m];
        graph.positions[g] += w * level.position[m];
        graph.normals[g] += w * level.normals[m];
        origin_sum[g] += level.position[m];
        normal_sum[g] += level.normals[m];
        weight_sum[g] += w;
        graph.samples[g] += 1;
    }
    for (std::size_t g = 0; g < graph.positions.size(); ++g) {
        // An origin far from every member vertex weighs nothing; the plain
        // mean then stands in for 0 / 0.
        if (varying) graph.scales[g] /= double(graph.samples[g]);
        if (weight_sum[g] > 0.0 && std::isfinite(weight_sum[g])) {
            graph.positions[g] /= weight_sum[g];
            graph.normals[g] = unit_or_zero(graph.normals[g]);
        } else {
            graph.positions[g] = origin_sum[g] / double(graph.samples[g]);
            graph.normals[g] = unit_or_zero(normal_sum[g]);
        }
    }

    // Starts again from the original mesh edges; the joined adjacency lists served only the merge
    // test.
    graph.neighbours = class_neighbours(edges, numbering.class_of, n_graph);
    return graph;
}

// One direction is enough because the graph is symmetric.
bool graph_has_edge(const QuadGraph& graph, std::uint32_t u, std::uint32_t v) {
    const auto& list = at(graph.neighbours, u);
    return std::find(list.begin(), list.end(), v) != list.end();
}

void remove_graph_vertex(QuadGraph& graph, std::uint32_t v) {
    // The list is moved out first so that the loop can edit other lists without touching the one
    // it iterates over. Position and normal stay behind, which keeps all arrays the same length.
    std::vector<std::uint32_t> former = std::move(at(graph.neighbours, v));
    graph.neighbours[v].clear();
    for (const std::uint32_t u : former) erase_value(at(graph.neighbours, u), v);
    at(graph.samples, v) = 0;
}

// Samples 20, 20, 1 and 0 have a non-zero mean of 41 / 3, so the threshold is about 1.37 and only
// the vertex with 1 goes. The floor of 1 on the count avoids 0 / 0 when no vertex has samples.
std::uint64_t remove_weak_vertices(QuadGraph& graph) {
    std::uint64_t sum = 0, nonzero = 0;
    for (const std::uint32_t s : graph.samples) {
        sum += s;
        nonzero += s > 0 ? 1 : 0;
    }
    const double threshold = 0.1 * double(sum) / double(std::max<std::uint64_t>(1, nonzero));
    std::uint64_t removed = 0;
    for (std::uint32_t v = 0; v < graph.samples.size(); ++v) {
        if (graph.samples[v] > 0 && double(graph.samples[v]) < threshold) {
            remove_graph_vertex(graph, v);
            ++removed;
        }
    }
    return removed;
}

// Works inwards from the loose ends: cutting a vertex may leave its neighbour with a single link,
// which is then pushed in turn. Closed rings are untouched.
void prune_dangling_vertices(QuadGraph& graph) {
    std::vector<std::uint32_t> stack;
    for (std::uint32_t v = 0; v < graph.neighbours.size(); ++v)
        if (graph.neighbours[v].size() == 1) stack.push_back(v);
    while (!stack.empty()) {
        const std::uint32_t a = stack.back();
        stack.pop_back();
        // An entry can be out of date. For a lone edge both ends are pushed, and handling one
        // empties the other's list.
        if (graph.neighbours[a].size() != 1) continue;
        const std::uint32_t b = graph.neighbours[a][0];
        graph.neighbours[a].clear();
        erase_value(at(graph.neighbours, b), a);
        if (graph.neighbours[b].size() == 1) stack.push_back(b);
    }
}

void remove_vertices_on_edges(QuadGraph& graph, double scale) {
    const std::size_t n = graph.neighbours.size();
    QUORVEL_CHECK(graph.positions.size() == n && graph.normals.size() == n && graph.samples.size() == n,
                  "a quad graph has one position, normal and sample count per vertex");
    QUORVEL_CHECK(graph.scales.empty() || graph.scales.size() == n,
                  "a quad graph has no spacings or one per vertex");
    // The nearness below which d lies on (i, j) or on one of its ends.
    const auto near = [&](std::uint32_t d, std::uint32_t i, std::uint32_t j) {
        if (graph.scales.empty()) return 0.3 * scale;
        return 0.3 * std::min({graph.scales[d], graph.scales[i], graph.scales[j]});
    };
    // Merges and splits move vertices and create new edges, which can bring up new near cases, so
    // the graph is scanned afresh each round; the cap bounds the work if it never settles.
    for (int round = 0; round < 64; ++round) {
        std::vector<EdgeCandidate> candidates;
        for (std::uint32_t d = 0; d < n; ++d) {
            // Only edges that start at a neighbour of d are tried, so a vertex close to an edge
            // elsewhere in the graph is not noticed.
            for (const std::uint32_t i : graph.neighbours[d]) {
                for (const std::uint32_t j : at(graph.neighbours, i)) {
                    if (j == d) continue;
                    const auto h = height_over_edge(graph.positions[d], graph.positions[i],
                                                    at(graph.positions, j));
                    if (h && *h < near(d, i, j)) candidates.push_back({*h, d, i, j});
                }
            }
        }
        if (candidates.empty()) return;
        std::sort(candidates.begin(), candidates.end(),
                  [](const EdgeCandidate& a, const EdgeCandidate& b) {
                      if (total_order_less(a.height, b.height)) return true;
                      if (total_order_less(b.height, a.height)) return false;
                      return std::tie(a.d, a.i, a.j) < std::tie(b.d, b.i, b.j);
                  });
        bool changed = false;
        for (const EdgeCandidate& c : candidates) {
            const auto [d, i, j] = std::tuple{c.d, c.i, c.j};
            // Candidates were collected before this round's changes. Earlier ones may have removed
            // an edge or moved a vertex, so both the links and the height are tested again on the
            // current graph.
            if (!graph_has_edge(graph, d, i) || !graph_has_edge(graph, i, j)) continue;
            const auto h = height_over_edge(graph.positions[d], graph.positions[i], graph.positions[j]);
            const double g = near(d, i, j);
            if (!(h && *h < g)) continue;
            // The ends are tried before the split, i first. With a limit of 0.3, a vertex 0.2 from
            // i is merged into i; one halfway along a unit edge at height 0.1 is about 0.51 from
            // both ends and splits it.
            if ((graph.positions[d] - graph.positions[i]).norm() < g) {
                merge_into(graph, d, i);
            } else if ((graph.positions[d] - graph.positions[j]).norm() < g) {
                merge_into(graph, d, j);
            } else {
                // d is already linked to i, so dropping (i, j) and adding (d, j) where absent
                // completes the path i, d, j.
                erase_value(graph.neighbours[i], j);
                erase_value(graph.neighbours[j], i);
                if (j != d && !graph_has_edge(graph, d, j)) link(graph, d, j);
            }
            changed = true;
        }
        if (!changed) return;
    }
}

void sort_neighbours_by_angle(QuadGraph& graph) {
    const std::size_t n = graph.neighbours.size();
    QUORVEL_CHECK(graph.positions.size() == n && graph.normals.size() == n,
                  "a quad graph has one position and normal per vertex");
    std::vector<std::pair<double, std::uint32_t>> keyed;
    for (std::uint32_t v = 0; v < n; ++v) {
        auto& list = graph.neighbours[v];
        if (list.size() < 2) continue;
        const Vec3& normal = graph.normals[v];
        const double x = normal.x(), y = normal.y(), z = normal.z();
        // A branch-free orthonormal frame (Duff et al. 2017), continuous
        // except across z = 0.
        const double sigma = std::signbit(z) ? -1.0 : 1.0;
        // sigma carries the sign of z, so the divisor is at least 1 in size and never zero.
        const double e = -1.0 / (z + sigma);
        const double f = x * y * e;
        const Vec3 t2(f, sigma + y * y * e, -y);
        // t2, t1 and the normal form a right-handed set, so angles from t2 towards t1 grow
        // counter-clockwise. For a normal of +z, t2 is +y and t1 is -x: a neighbour at +x gets -90
        // degrees, +y gets 0 and -x gets 90.
        const Vec3 t1 = normal.cross(t2);
        keyed.clear();
        for (const std::uint32_t u : list) {
            const Vec3 d = at(graph.positions, u) - graph.positions[v];
            keyed.emplace_back(std::atan2(d.dot(t1), d.dot(t2)), u);
        }
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            if (total_order_less(a.first, b.first)) return true;
            if (total_order_less(b.first, a.first)) return false;
            return a.second < b.second;
        });
        // trace_graph_faces takes its turns from this order, so a link added afterwards would need
        // another sort.
        for (std::size_t k = 0; k < list.size(); ++k) list[k] = keyed[k].second;
    }
}

}  // namespace quorvel
