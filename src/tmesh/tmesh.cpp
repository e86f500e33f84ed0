/*
 * Builds a graph of half-arcs from finished traces, reads its faces as patches and measures how
 * well they cover the map. build_tmesh flags walls and seeds, has the traces run, and then calls
 * make_arcs, sorts the node lists, and calls walk_faces and fill_nodes_and_counters; each stage
 * reads what the one before stored, so the order is fixed. All of them share one numbering: arc a
 * owns half 2a, which leaves its first node, and half 2a + 1, which leaves its second, so h ^ 1 is
 * the twin. Lengths and positions are in map units.
 */
#include "tmesh/tmesh.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <unordered_set>

#include "base/flat_hash_map.hpp"
#include "base/numeric.hpp"
#include "mesh/topology.hpp"
#include "parametrization/map_checks.hpp"
#include "tmesh/surface_walker.hpp"
#include "tmesh/walls.hpp"

namespace quorvel {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using EdgeSet = std::unordered_set<std::uint64_t, U64Hash>;

// Puts the smaller index in the high 32 bits, so both directions of an edge share one key: (7, 3)
// and (3, 7) both give 3 * 2^32 + 7.
std::uint64_t edge_key(std::uint32_t a, std::uint32_t b) {
    return (std::uint64_t(std::min(a, b)) << 32) | std::max(a, b);
}

// A place where a trace starts, stops on something or ends.
struct StopEvent {
    double position = 0.0;
    double leaving_key = kNaN;
    std::uint32_t node = kNone;
    // Direction pointing back along the trace, under which the arc that ends here is listed; NaN
    // at the start of a trace, where no arc arrives.
    double arriving_key = kNaN;
};

struct NodeEntry {
    double key = 0.0;
    // Half-arc that leaves the node owning the list; its twin half ^ 1 arrives there.
    std::uint32_t half = kNone;
};

// One seed vertex per connected piece that no flood from a marked vertex
// reaches; the piece is flagged reached by a walk with an explicit stack.
std::vector<std::uint32_t> choose_seeds(const Topology& topology, const TriMesh& mesh,
                                        std::vector<std::uint8_t> reached) {
    std::vector<std::uint32_t> seeds;
    std::vector<std::uint32_t> stack;
    for (std::uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        if (reached[t] != 0) continue;
        seeds.push_back(mesh.triangles[t][0]);
        reached[t] = 1;
        stack.push_back(t);
        while (!stack.empty()) {
            const std::uint32_t s = stack.back();
            stack.pop_back();
            for (std::uint32_t k = 0; k < 3; ++k) {
                const std::uint32_t o = topology.opposite[3 * s + k];
                if (o == kNone || reached[o / 3] != 0) continue;
                reached[o / 3] = 1;
                stack.push_back(o / 3);
            }
        }
    }
    return seeds;
}

// Cuts every trace that is not merged into arcs at its stop events and
// lists the half-arcs at every node.
void make_arcs(const TracedWalls& traced, Layout& layout,
               std::vector<std::vector<NodeEntry>>& adjacency) {
    std::vector<StopEvent> events;
    for (std::uint32_t i = 0; i < traced.traces.size(); ++i) {
        const Trace& tr = traced.traces[i];
        // A merged trace covers the same line as the one that absorbed it, which also took over
        // its hits; cutting both would create every arc twice.
        if (tr.reverse_of) continue;
        events.clear();
        events.push_back({0.0, tr.start_key, tr.start_node, kNaN});
        std::vector<TraceHit> hits = tr.hits;
        std::stable_sort(hits.begin(), hits.end(), [](const TraceHit& a, const TraceHit& b) {
            return total_order_less(a.position, b.position);
        });
        // A hit's key points onward along the trace and flipping bit 1 gives the way back: key 0
        // leaves as 0 and arrives as 2, key 3 arrives as 1.
        for (const TraceHit& h : hits)
            events.push_back({h.position, double(h.key), h.node, double((h.key & 3) ^ 2)});
        // Without an end there is no closing event: the stretch past the last hit yields no arc,
        // and a trace without hits yields none at all.
        if (tr.end) {
            events.push_back({tr.length, kNaN, tr.end->node, tr.end->key});
            layout.longest_trace = std::fmax(layout.longest_trace, tr.length);
        }
        for (std::size_t e = 1; e < events.size(); ++e) {
            const StopEvent& e0 = events[e - 1];
            const StopEvent& e1 = events[e];
            const std::uint32_t a = std::uint32_t(layout.arcs.size());
            LayoutArc arc;
            arc.span = {e0.position, e1.position};
            arc.nodes = {e0.node, e1.node};
            arc.length = e1.position - e0.position;
            arc.trace = i;
            arc.border = tr.all_border;
            arc.feature = tr.wall;
            arc.held = tr.all_held;
            layout.arcs.push_back(arc);
            // Each half is listed at the node it leaves: arc 5 puts half 10 at its start node and
            // half 11 at its end node. walk_faces needs this to find a twin at the far node.
            at(adjacency, e0.node).push_back({e0.leaving_key, a << 1});
            at(adjacency, e1.node).push_back({e1.arriving_key, a << 1 | 1});
        }
    }
}

// The turn inside a face at a node, from the key of the arriving arc's twin
// (p) back to the key of the next arc (q), in the node's key units.
std::uint8_t face_turn(double key_p, double key_q, std::size_t m, double period) {
    // With period 4, keys 0 and 3 give fmod -3, lifted to 1, which is a corner; keys 2 and 0 give
    // 2, a straight pass. A lone arc turns through the whole period.
    double t = std::fmod(key_p - key_q, period);
    if (m == 1) {
        t = period;
    } else {
        if (t < 0.0) t += std::abs(period);
        if (t == 0.0) t = period;
    }
    // The negated test also catches NaN. Fractional keys such as 2.25, given to traces that run
    // into a singular node, end up here, and a turn of 0 rules out a rectangle.
    if (!(t - std::trunc(t) == 0.0)) return 0;
    return std::uint8_t(std::clamp(t, 0.0, 255.0));
}

// Goes from a half to the entry just before its twin in the list of the node it reaches. That maps
// the halves one to one, so a walk returns to its start and each half lies in one face. It needs
// the lists sorted by key, with each half listed once.
void walk_faces(const TracedWalls& traced, const std::vector<std::vector<NodeEntry>>& adjacency,
                Layout& layout) {
    const std::uint32_t halves = std::uint32_t(2 * layout.arcs.size());
    std::vector<std::uint32_t> list_position(halves, 0);
    for (const std::vector<NodeEntry>& list : adjacency)
        for (std::uint32_t p = 0; p < list.size(); ++p) list_position[list[p].half] = p;
    // Must differ from kNone, which marks the halves of a dropped face; otherwise the outer loop
    // would walk that face again.
    constexpr std::uint32_t kUnassigned = kNone - 1;
    std::vector<std::uint32_t> face(halves, kUnassigned);
    std::vector<std::uint32_t> boundary;
    std::vector<std::uint8_t> turns;
    for (std::uint32_t s = 0; s < halves; ++s) {
        if (face[s] != kUnassigned) continue;
        boundary.clear();
        turns.clear();
        const std::uint32_t number = std::uint32_t(layout.patches.size());
        bool outside = false;
        std::uint32_t current = s;
        for (;;) {
            QUORVEL_CHECK(boundary.size() < halves, "a face of the arc graph closes");
            face[current] = number;
            boundary.push_back(current);
            const LayoutArc& arc = layout.arcs[current >> 1];
            if ((current & 1) != 0 && arc.border != 0) outside = true;
            const std::uint32_t node = (current & 1) == 0 ? arc.nodes[1] : arc.nodes[0];
            const std::vector<NodeEntry>& list = adjacency[node];
            const std::size_t m = list.size();
            const std::size_t p = list_position[current ^ 1];
            // Adding m first lets position 0 wrap to the last entry without unsigned underflow;
            // with a single entry the walk turns back along the twin.
            const std::size_t q = (p + m - 1) % m;
            turns.push_back(face_turn(list[p].key, list[q].key, m, traced.nodes[node].period));
            current = list[q].half;
            if (current == s) break;
        }
        // The number came from the current patch count, so a dropped face leaves no gap: the next
        // face that is kept takes the same number.
        if (outside) {
            for (const std::uint32_t h : boundary) face[h] = kNone;
            continue;
        }
        Patch patch;
        const auto corners = std::count(turns.begin(), turns.end(), std::uint8_t{1});
        const bool rectangle =
            corners == 4 && std::all_of(turns.begin(), turns.end(),
                                        [](std::uint8_t t) { return t == 1 || t == 2; });
        if (rectangle) {
            patch.kind = 1;
            const std::size_t n = boundary.size();
            // Starting just after the first corner keeps side 0 whole. Turns 2, 1, 1, 1, 1 give f
            // = 1 and the reading order 2, 3, 4, 0, 1, where entries 0 and 1 both add to side 3.
            // side reaches 4 only after the last addition.
            const std::size_t f =
                std::size_t(std::find(turns.begin(), turns.end(), 1) - turns.begin());
            std::size_t side = 0;
            for (std::size_t j = 0; j < n; ++j) {
                const std::size_t e = (f + 1 + j) % n;
                patch.side_lengths[side] += layout.arcs[boundary[e] >> 1].length;
                if (turns[e] == 1) ++side;
            }
        }
        patch.boundary = boundary;
        patch.turns = turns;
        layout.patches.push_back(std::move(patch));
    }
    for (std::uint32_t h = 0; h < halves; ++h) layout.arcs[h >> 1].patches[h & 1] = face[h];
}

void fill_nodes_and_counters(const TracedWalls& traced, const CrossField& field,
                             const std::vector<std::vector<NodeEntry>>& adjacency, Layout& layout) {
    // Layout nodes keep the indices of the traced nodes, because the arcs already refer to them; a
    // node without arcs must not be skipped either.
    for (std::size_t n = 0; n < traced.nodes.size(); ++n) {
        const TraceNode& tn = traced.nodes[n];
        LayoutNode node;
        for (const NodeEntry& e : adjacency[n]) node.halves.push_back(e.half);
        node.at = tn.position;
        if (tn.singular == 1) {
            node.kind = NodeKind::Singularity;
            node.vertex = tn.vertex;
            node.index = at(field.index, tn.vertex);
            ++layout.singular_nodes;
        } else {
            node.kind = tn.wall_corner != 0 ? NodeKind::Corner : NodeKind::Junction;
            if (node.kind == NodeKind::Junction && node.halves.size() == 3) ++layout.t_junctions;
        }
        layout.nodes.push_back(std::move(node));
    }
    for (const Trace& tr : traced.traces)
        if (tr.wall == 0) ++layout.moving_traces;
    layout.node_count = layout.nodes.size();
    layout.arc_count = layout.arcs.size();
    layout.patch_count = layout.patches.size();
    for (const Patch& p : layout.patches) layout.rectangle_count += p.kind;
    for (const LayoutArc& a : layout.arcs)
        if (a.length < 0.5) ++layout.short_arcs;
    layout.off_grid_wall_edges = traced.off_grid_wall_edges;
    layout.traces_without_end = traced.traces_without_end;
    layout.overlaps = traced.overlaps;
    // Outside faces are left out, since walk_faces stores no patch for them, which makes this the
    // counterpart of mesh_euler.
    layout.layout_euler = std::int64_t(layout.node_count) + std::int64_t(layout.patch_count) -
                          std::int64_t(layout.arc_count);
    for (const Patch& p : layout.patches) {
        if (p.kind != 1) continue;
        const std::array<double, 4>& s = p.side_lengths;
        // fmax and fmin leave a NaN difference or side out.
        layout.side_mismatch = std::fmax(layout.side_mismatch, std::abs(s[0] - s[2]));
        layout.side_mismatch = std::fmax(layout.side_mismatch, std::abs(s[1] - s[3]));
        if (std::fmin(s[0], s[1]) < 0.5) ++layout.thin_rectangles;
    }
}

Vec3 raw_triangle_normal(const TriMesh& mesh, std::uint32_t t) {
    const Tri& tri = at(mesh.triangles, t);
    const Vec3& a = mesh.positions[tri[0]];
    return (mesh.positions[tri[1]] - a).cross(mesh.positions[tri[2]] - a);
}

// Sums folds that lie close together: 20 degrees at 3.0 and 40 at 3.2 form one stretch from 3.0 to
// 3.2 with angle sum 60 and weighted sum 188, so its weighted centre is about 3.13.
std::vector<FoldStretch> fold_stretches(const std::vector<TraceSegment>& segments,
                                        const TriMesh& mesh) {
    std::vector<FoldStretch> stretches;
    for (std::size_t k = 1; k < segments.size(); ++k) {
        if (segments[k - 1].owner == segments[k].owner) continue;
        const Vec3 n0 = raw_triangle_normal(mesh, segments[k - 1].owner);
        const Vec3 n1 = raw_triangle_normal(mesh, segments[k].owner);
        const double c =
            std::clamp(n0.dot(n1) / std::sqrt(n0.squaredNorm() * n1.squaredNorm()), -1.0, 1.0);
        const double angle = std::acos(c) * kDegreesPerRadian;
        // A collapsed triangle has a zero normal and gives 0 / 0; the NaN passes through clamp and
        // acos and is dropped here, with the folds below 10 degrees.
        if (!(std::isfinite(angle) && angle >= 10.0)) continue;
        const double x = segments[k].length_before;
        if (!stretches.empty() && x - stretches.back().end <= 0.25) {
            FoldStretch& last = stretches.back();
            last.end = x;
            last.angle_sum += angle;
            last.weighted_sum += angle * x;
        } else {
            stretches.push_back({x, x, angle, angle * x});
        }
    }
    return stretches;
}

// Positive when the corners run counter-clockwise in the map and negative otherwise, so
// turned-over triangles subtract from the total in build_tmesh.
double signed_map_area(const GridMap& map, std::size_t t) {
    const MapPoint& a = map.uv[3 * t];
    const MapPoint& b = map.uv[3 * t + 1];
    const MapPoint& c = map.uv[3 * t + 2];
    return ((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2.0;
}

}  // namespace

std::vector<std::uint8_t> flood_marked_triangles(std::span<const std::uint32_t> opposite,
                                                 std::span<const Tri> triangles,
                                                 std::span<const std::uint8_t> marked) {
    std::vector<std::uint8_t> reached(triangles.size(), 0);
    std::deque<std::uint32_t> queue;
    for (std::uint32_t t = 0; t < triangles.size(); ++t) {
        const Tri& tri = triangles[t];
        if (at(marked, tri[0]) == 0 && at(marked, tri[1]) == 0 && at(marked, tri[2]) == 0) continue;
        reached[t] = 1;
        queue.push_back(t);
    }
    while (!queue.empty()) {
        const std::uint32_t t = queue.front();
        queue.pop_front();
        for (std::uint32_t k = 0; k < 3; ++k) {
            // The table holds half-edge numbers, three to a triangle, so o / 3 is the neighbour;
            // kNone is a border, where the flood stops.
            const std::uint32_t o = at(opposite, 3 * t + k);
            if (o == kNone || reached[o / 3] != 0) continue;
            reached[o / 3] = 1;
            queue.push_back(o / 3);
        }
    }
    return reached;
}

Result<Layout> build_tmesh(const WorkSurface& surface, const CrossField& field, const GridMap& map,
                           double limit, bool debug_lost, StopToken stop) {
    const TriMesh& mesh = surface.mesh;
    const std::size_t vertices = mesh.positions.size();
    const std::size_t half_edges = 3 * mesh.triangles.size();
    const Topology topology = build_topology(mesh);
    const SurfaceWalker walker =
        new_surface_walker(mesh, topology, map.uv, map.cut_graph.cut, map.cut_graph.transition);

    std::vector<std::uint8_t> singular(vertices, 0);
    for (std::size_t v = 0; v < vertices; ++v) singular[v] = at(field.index, v) != 0 ? 1 : 0;

    EdgeSet held_edges;
    for (const auto& [a, b] : surface.hard_edges) held_edges.insert(edge_key(a, b));
    // Erasing comes after all inserts, so a line the map let go is not held even if it is a hard
    // edge.
    for (const auto& [a, b] : map.report.let_go_lines) held_edges.erase(edge_key(a, b));

    std::vector<std::uint8_t> walls(half_edges, 0);
    for (std::size_t h = 0; h < half_edges; ++h) {
        const std::uint32_t a = half_edge_origin(mesh, std::uint32_t(h));
        const std::uint32_t b = half_edge_target(mesh, std::uint32_t(h));
        // The key has no direction, so both half-edges of a held inner edge become walls and a
        // trace is stopped from either side.
        walls[h] = topology.opposite[h] == kNone || held_edges.contains(edge_key(a, b)) ? 1 : 0;
    }
    EdgeSet curve_edges;
    for (const CurveEdge& e : surface.curve_edges)
        if (held_edges.contains(edge_key(e.a, e.b))) curve_edges.insert(edge_key(e.a, e.b));
    std::vector<std::uint8_t> held(half_edges, 0);
    for (std::size_t h = 0; h < half_edges; ++h)
        if (walls[h] != 0 &&
            curve_edges.contains(edge_key(half_edge_origin(mesh, std::uint32_t(h)),
                                          half_edge_target(mesh, std::uint32_t(h)))))
            held[h] = 1;

    std::vector<std::uint8_t> marked = singular;
    // Marking the origin is enough, because the half-edge's own triangle has that corner and so
    // becomes a start of the flood.
    for (std::size_t h = 0; h < half_edges; ++h)
        if (walls[h] != 0) marked[half_edge_origin(mesh, std::uint32_t(h))] = 1;
    const std::vector<std::uint32_t> seeds = choose_seeds(
        topology, mesh, flood_marked_triangles(topology.opposite, mesh.triangles, marked));

    const TracedWalls traced = trace_walls(walker, {.singular = singular,
                                                    .walls = walls,
                                                    .limit = limit,
                                                    .held = held,
                                                    .seeds = seeds,
                                                    .debug_lost = debug_lost,
                                                    .stop = stop});
    // Checked before any arc is made, because a stopped run leaves traces broken off in
    // mid-course.
    if (traced.stopped) return Error::stopped();

    Layout layout;
    std::vector<std::vector<NodeEntry>> adjacency(traced.nodes.size());
    make_arcs(traced, layout, adjacency);
    // walk_faces takes the neighbouring entry as the next arc round the node, so key order has to
    // be in place before it runs.
    for (std::vector<NodeEntry>& list : adjacency)
        std::stable_sort(list.begin(), list.end(), [](const NodeEntry& a, const NodeEntry& b) {
            return total_order_less(a.key, b.key);
        });
    walk_faces(traced, adjacency, layout);
    fill_nodes_and_counters(traced, field, adjacency, layout);

    // One wall is stored per trace, merged ones included and in the same order, so an arc's trace
    // number also finds its wall.
    for (const Trace& tr : traced.traces) {
        Wall wall;
        wall.points = tr.points;
        wall.segments = tr.segments;
        wall.feature = tr.wall;
        wall.border = tr.all_border;
        if (wall.feature == 0 && wall.segments.size() >= 2)
            wall.sharp_turns =
                sharp_turns(fold_stretches(wall.segments, mesh), wall.segments, mesh);
        layout.walls.push_back(std::move(wall));
    }

    layout.turned_over = turned_over_triangles(map).size();
    layout.mesh_euler = std::int64_t(vertices) + std::int64_t(mesh.triangles.size()) -
                        std::int64_t(topology.neighbours.items.size() / 2);

    // The seeds join the marks so that a piece with neither wall nor singular vertex adds to the
    // total area, just as its patches add to the rectangles.
    for (const std::uint32_t v : seeds) marked[v] = 1;
    const std::vector<std::uint8_t> reached =
        flood_marked_triangles(topology.opposite, mesh.triangles, marked);
    double total = 0.0;
    for (std::size_t t = 0; t < reached.size(); ++t) {
        if (reached[t] == 0)
            ++layout.unreached_triangles;
        else
            total += signed_map_area(map, t);
    }
    double rectangles = 0.0;
    for (const Patch& p : layout.patches)
        if (p.kind == 1) {
            const std::array<double, 4>& s = p.side_lengths;
            // Multiplies the means of opposite sides: 4, 3, 4.2, 3 give 8.2 * 6 / 4 = 12.3.
            // Against a total of 12 the mismatch is 0.025; a negative value means the rectangles
            // cover less than the map.
            rectangles += (s[0] + s[2]) * (s[1] + s[3]) / 4.0;
        }
    layout.area_mismatch = total > 0.0 ? rectangles / total - 1.0 : 0.0;
    return layout;
}

}  // namespace quorvel
