/*
 * Moves traces through the mesh one triangle at a time until they end on a node, merge or are
 * lost. create_trace_state sets up the tables and the spokes of singular vertices,
 * run_trace_fronts steps the shortest trace first, and finish_traces hands over the result. Steps
 * leave segments in their triangle's list, and later steps search that list, so the stepping order
 * decides which trace stops on which. Direction codes count quarter turns: bit 0 picks the axis, 0
 * and 1 run up it, 2 and 3 down, and code ^ 2 turns back. A code holds only in its own triangle's
 * chart.
 */
#include "tmesh/trace_fronts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <queue>
#include <string>

#include "base/format.hpp"
#include "base/numeric.hpp"

namespace quorvel {

namespace {

constexpr double kNodeReuse = 4e-6;  // map length within which a stop reuses a node
constexpr double kTouch = 1e-6;      // map length within which pieces meet

void debug_line(const TraceState& state, const std::string& line) {
    if (state.debug_lost) std::fputs(line.c_str(), stderr);
}

Vec3 last_point(const Trace& trace) {
    return trace.points.empty() ? Vec3::Zero() : trace.points.back();
}

// A key clamped to [0, 255] and truncated; NaN counts 0.
int whole_key(double key) {
    if (!(key >= 0.0)) return 0;
    return int(std::min(key, 255.0));
}

// Follows a merged trace to the one it was merged into, mirroring the
// position along it and the relation.
void redirect_merged(const TraceState& state, std::uint32_t& j, double& y, std::uint8_t& relation) {
    // If the absorbing trace has length 10, position 3 becomes 7 and relation 1 becomes 3.
    // Following one link is enough: merge_head_on ends the absorbing trace, and only a trace that
    // still runs is merged, so the absorber is not merged later.
    if (const std::optional<std::uint32_t> k = state.traces[j].reverse_of) {
        j = *k;
        const double len = state.traces[j].length;
        y = std::min(len, std::max(0.0, len - y));
        relation ^= 2;
    }
}

struct Candidate {
    bool found = false;
    bool crossing = false;
    double distance = 0.0;
    std::size_t segment = 0;
};

Candidate find_collision(const TraceState& state, std::uint32_t i, std::uint64_t t,
                         const MapPoint& p, std::uint8_t c, double d, bool first_step) {
    const int a = c & 1, o = 1 - a;
    const double s = (c & 3) < 2 ? 1.0 : -1.0;
    Candidate best;
    const std::vector<TraceSegment>& list = state.triangle_segments[t];
    for (std::size_t n = 0; n < list.size(); ++n) {
        const TraceSegment& e = list[n];
        // The other spokes of a singular vertex start at this same point; without the skip a trace
        // would collide with them at distance 0.
        if (first_step && e.length_before == 0.0 && e.start == p) continue;
        const MapPoint de = code_direction(e.code);
        Candidate here;
        if ((e.code & 1) == (c & 1)) {
            // A trace does not block itself along its own line, but its own segments do count in
            // the crossing case below.
            if (e.owner == i || std::abs(p[o] - e.start[o]) > kTouch) continue;
            const double x0 = (e.start[a] - p[a]) * s;
            const double x1 = x0 + e.length * de[a] * s;
            // Cuts the overlap to the step from 0 to d. With p at 2, d = 3 and a segment running
            // from 6 down to 4, x0 = 4 and x1 = 2, so lo = 2, hi = 3 and the stop is at distance
            // 2. Pieces that merely touch end to end do not collide.
            const double lo = std::max(std::min(x0, x1), 0.0);
            const double hi = std::min(std::max(x0, x1), d);
            if (!(hi - lo > kTouch)) continue;
            here = {true, false, lo, n};
        } else {
            // to_line is the way forward to the other line and q the place along it. Both may
            // overshoot by kTouch, so a segment that ends right on the step still stops it.
            const double to_line = (e.start[a] - p[a]) * s;
            if (to_line < -kTouch || to_line > d + kTouch) continue;
            const double q = (p[o] - e.start[o]) * de[o];
            if (q < -kTouch || q > e.length + kTouch) continue;
            here = {true, true, std::min(d, std::max(0.0, to_line)), n};
        }
        // Distances within kTouch count as equal; a crossing then beats a segment on the same
        // line, and otherwise the earlier entry stays.
        if (!best.found || here.distance < best.distance - kTouch ||
            (here.distance <= best.distance + kTouch && here.crossing && !best.crossing))
            best = here;
    }
    return best;
}

void end_trace(Trace& trace, std::uint32_t node, double key) {
    trace.active = 0;
    trace.end = TraceEnd{node, key};
}

// Trace i meets the spoke trace j of singular node n head-on: j's hits move
// to i, mirrored, and j becomes void.
void merge_head_on(TraceState& state, std::uint32_t i, std::uint32_t j, std::uint32_t n,
                   double key) {
    Trace& ti = state.traces[i];
    Trace& tj = state.traces[j];
    // Trace i has reached the node where j starts, so j's position 0 is i's full length: with
    // length 10, a hit at 2 on j lands at 8 on i. Its key 0 becomes 2 because i runs the other
    // way.
    const double len = ti.length;
    for (const TraceHit& h : tj.hits)
        ti.hits.push_back({std::min(len, std::max(0.0, len - h.position)), h.node,
                           std::uint8_t((h.key & 3) ^ 2)});
    tj.hits.clear();
    tj.active = 0;
    tj.reverse_of = i;
    end_trace(ti, n, key);
}

void stop_on_candidate(TraceState& state, std::uint32_t i, const Candidate& hit) {
    const SurfaceWalker& w = *state.walker;
    Trace& tr = state.traces[i];
    const std::uint64_t t = tr.triangle;
    const std::uint8_t c = tr.code;
    const MapPoint p = tr.point;
    // Taken as a copy, because advance_trace appends to this same list and may move its storage.
    const TraceSegment e = state.triangle_segments[t][hit.segment];
    const MapPoint dc = code_direction(c);
    const MapPoint x{p[0] + hit.distance * dc[0], p[1] + hit.distance * dc[1]};
    advance_trace(state, i, t, p, c, x, hit.distance);
    const int ae = e.code & 1;
    std::uint32_t j = e.owner;
    // Map length along the hit trace: a segment starting at 5 with code 2 and length_before 10,
    // hit at 3.5, gives 11.5.
    double y = e.length_before +
               std::min(e.length, std::max(0.0, (x[ae] - e.start[ae]) * code_direction(e.code)[ae]));
    // Quarter turns from the hit trace's direction to that of trace i: code 0 against code 3 gives
    // 1. Both codes belong to triangle t, so they can be subtracted.
    std::uint8_t relation = std::uint8_t((c - e.code) & 3);
    redirect_merged(state, j, y, relation);
    const Trace& tj = state.traces[j];
    std::uint32_t node = kNone;
    if (y <= kNodeReuse)
        node = tj.start_node;
    else if (tj.end && y >= tj.length - kNodeReuse)
        node = tj.end->node;
    // Off the walls, a singular node numbers its keys by spoke and not by the four directions of a
    // junction, so the key has to come from the spoke list.
    if (node != kNone && state.nodes[node].singular != 0 && state.nodes[node].wall_corner == 0) {
        const std::array<double, 3> b = w.map_barycentric(t, x);
        std::uint64_t corner = 0;
        for (std::uint64_t k = 1; k < 3; ++k)
            if (b[k] >= b[corner]) corner = k;
        const double key = report_trace_into_singularity(state, node, t, corner, c);
        end_trace(state.traces[i], node, key);
        return;
    }
    report_trace_on_trace(state, i, j, relation, w.surface_point(t, x), y);
}

void exit_through_vertex(TraceState& state, std::uint32_t i, std::uint64_t t, std::uint64_t k) {
    const SurfaceWalker& w = *state.walker;
    const std::uint8_t c = state.traces[i].code;
    const std::uint32_t v = at(w.mesh.triangles, t)[k];
    if (const std::uint32_t n = state.vertex_node[v]; n != kNone) {
        // The reversed code looks back along the trace; if it matches a spoke, the trace has come
        // in exactly on that spoke's line.
        const std::optional<CornerDirection> r = w.entered_triangle_at_vertex(t, k, c ^ 2);
        if (r) {
            const std::vector<CornerDirection> spokes = w.spokes_at_vertex(v);
            const auto it = std::find(spokes.begin(), spokes.end(), *r);
            if (it != spokes.end()) {
                const double m = double(it - spokes.begin());
                for (std::uint32_t j = 0; j < state.traces.size(); ++j) {
                    const Trace& tj = state.traces[j];
                    if (tj.wall != 0 || tj.start_node != n || tj.start_key != m) continue;
                    // A spoke that has already stopped is not absorbed, and neither is trace i
                    // itself; both cases go on to the overlap report.
                    if (j != i && tj.active != 0) {
                        merge_head_on(state, i, j, n, m);
                        return;
                    }
                    break;
                }
            }
        }
        const double key = report_trace_into_singularity(state, n, t, k, c);
        end_trace(state.traces[i], n, key);
        return;
    }
    if (const std::optional<VertexStop>& s = state.vertex_stops[v]) {
        const VertexStop stop = *s;
        // The stored code belongs to the chart of the stored triangle. The direction is carried
        // round the vertex until that triangle comes up, and only there can the two codes be
        // compared.
        for (const CornerDirection& f : w.corners_around_vertex(t, k, c)) {
            if (f.triangle != stop.triangle) continue;
            const std::uint8_t relation = std::uint8_t((f.code - stop.code) & 3);
            report_trace_on_trace(state, i, stop.trace, relation, at(w.mesh.positions, v),
                                  stop.length);
            return;
        }
        lose_trace(state, i, "vertex A");
        return;
    }
    const std::optional<CornerDirection> r = w.first_entered_corner(t, k, c);
    if (!r) {
        lose_trace(state, i, "vertex B");
        return;
    }
    Trace& tr = state.traces[i];
    // Stored only once a way onward is found. The length already includes the step to this vertex,
    // because step_trace advances first.
    state.vertex_stops[v] = VertexStop{tr.length, r->triangle, r->code, i};
    tr.triangle = r->triangle;
    tr.code = r->code;
    tr.point = at(w.uv, 3 * r->triangle + r->corner);
}

void exit_through_edge(TraceState& state, std::uint32_t i, std::uint64_t t, const ExitResult& e) {
    const SurfaceWalker& w = *state.walker;
    const std::uint8_t c = state.traces[i].code;
    // A marked half-edge stops the trace before it changes triangle. Position 12, sign -1, length
    // 1 and parameter 0.25 put the hit at 11.75 along the wall.
    if (const std::optional<WallEdgeMark>& m = state.wall_marks[3 * t + e.index]) {
        const WallEdgeMark mark = *m;
        report_trace_on_trace(state, i, mark.wall, std::uint8_t((c - mark.code) & 3),
                              w.surface_point(t, e.point),
                              mark.position + e.parameter * mark.sign * mark.length);
        return;
    }
    const std::optional<CrossedEdge> x = w.cross_edge(t, e.index, c, e.parameter);
    if (!x) {
        lose_trace(state, i, "no triangle across the edge");
        return;
    }
    Trace& tr = state.traces[i];
    tr.triangle = x->triangle;
    tr.point = x->point;
    tr.code = x->code;
}

// One step of trace i: false when it no longer runs.
bool step_trace(TraceState& state, std::uint32_t i, std::uint64_t step_cap) {
    const SurfaceWalker& w = *state.walker;
    Trace& tr = state.traces[i];
    const bool first_step = tr.steps == 0;
    ++tr.steps;
    // Tested before moving, so a trace can pass the limit by its last step. The step count also
    // catches a trace whose steps add little or no length.
    if (tr.length > state.limit || tr.steps > step_cap) {
        lose_trace(state, i, "too long");
        return false;
    }
    const std::uint64_t t = tr.triangle;
    const MapPoint p = tr.point;
    const std::uint8_t c = tr.code;
    const ExitResult e = w.exit_triangle(t, p, c);
    if (e.kind == ExitKind::None) {
        lose_trace(state, i, "no way out of the triangle");
        return false;
    }
    // The search comes before the move, since an obstacle may lie short of the exit and the new
    // segment must not be in the list yet.
    const Candidate hit = find_collision(state, i, t, p, c, e.distance, first_step);
    if (hit.found) {
        stop_on_candidate(state, i, hit);
        return false;
    }
    advance_trace(state, i, t, p, c, e.point, e.distance);
    if (e.kind == ExitKind::Edge)
        exit_through_edge(state, i, t, e);
    else
        exit_through_vertex(state, i, t, e.index);
    return state.traces[i].active != 0;
}

}  // namespace

TraceState create_trace_state(const SurfaceWalker& walker, std::span<const std::uint8_t> singular,
                              std::span<const std::uint8_t> walls, double limit, bool debug_lost) {
    const std::size_t vertices = walker.mesh.positions.size();
    const std::size_t triangles = walker.mesh.triangles.size();
    QUORVEL_CHECK(singular.size() == vertices && walls.size() == 3 * triangles,
                  "trace flags have one entry per vertex and per half-edge");
    TraceState state;
    state.vertex_node.assign(vertices, kNone);
    state.triangle_segments.resize(triangles);
    state.vertex_stops.resize(vertices);
    state.wall_marks.resize(3 * triangles);
    // Only the address is kept, so the walker must outlive the state. It has to be set before
    // start_trace, which reads the map through it.
    state.walker = &walker;
    state.limit = limit;
    state.debug_lost = debug_lost;
    std::vector<std::uint8_t> on_wall(vertices, 0);
    for (std::size_t h = 0; h < walls.size(); ++h) {
        if (walls[h] == 0) continue;
        on_wall[walker.mesh.triangles[h / 3][h % 3]] = 1;
        on_wall[walker.mesh.triangles[h / 3][(h % 3 + 1) % 3]] = 1;
    }
    for (std::uint32_t v = 0; v < vertices; ++v) {
        if (singular[v] == 0 || on_wall[v] != 0) continue;
        const std::vector<CornerDirection> spokes = walker.spokes_at_vertex(v);
        const std::uint32_t node = std::uint32_t(state.nodes.size());
        state.vertex_node[v] = node;
        // The spoke count is the key period: three spokes get keys 0, 1 and 2, and going on from 2
        // to 0 is again one unit.
        state.nodes.push_back({1, v, walker.mesh.positions[v], double(spokes.size()), {0, 0, 0, 0}, 0});
        for (std::size_t k = 0; k < spokes.size(); ++k) start_trace(state, node, spokes[k], double(k));
    }
    return state;
}

void start_trace(TraceState& state, std::uint32_t node, const CornerDirection& spoke, double key) {
    Trace tr;
    tr.points.push_back(at(state.nodes, node).position);
    tr.start_node = node;
    tr.start_key = key;
    tr.triangle = spoke.triangle;
    tr.point = at(state.walker->uv, 3 * spoke.triangle + spoke.corner);
    tr.active = 1;
    tr.code = spoke.code;
    state.traces.push_back(std::move(tr));
}

void advance_trace(TraceState& state, std::uint32_t i, std::uint64_t t, const MapPoint& from,
                   std::uint8_t code, const MapPoint& to, double length) {
    Trace& tr = state.traces[i];
    const Vec3 p = state.walker->surface_point(t, to);
    // A step of length 0 adds a point but no segment, so the two lists need not match up. In the
    // triangle's list the owner is the trace; in the trace's own list it is the triangle.
    if (length > 0.0) {
        state.triangle_segments[t].push_back({from, length, tr.length, i, code});
        tr.segments.push_back({from, length, tr.length, std::uint32_t(t), code});
    }
    tr.length += length;
    tr.point = to;
    tr.points.push_back(p);
}

void lose_trace(TraceState& state, std::uint32_t i, std::string_view reason) {
    Trace& tr = state.traces[i];
    const Vec3 p = last_point(tr);
    debug_line(state, format("lost trace {}: {}, length {:.1}, {} steps, at ({:+.3}, {:+.3}, {:+.3})\n",
                             i, reason, tr.length, tr.steps, p.x(), p.y(), p.z()));
    // No end is set, so finish_traces counts the trace. Its segments stay in the lists and can
    // still stop others.
    tr.active = 0;
}

double report_trace_into_singularity(TraceState& state, std::uint32_t n, std::uint64_t t,
                                     std::uint64_t k, std::uint8_t code) {
    const SurfaceWalker& w = *state.walker;
    const TraceNode& node = at(state.nodes, n);
    QUORVEL_CHECK(node.singular != 0, "a trace runs into a singular node only");
    std::optional<std::uint64_t> rank;
    if (const std::optional<CornerDirection> r =
            w.entered_triangle_at_vertex(t, k, std::uint8_t((code & 3) ^ 2))) {
        const std::vector<CornerDirection> spokes = w.spokes_at_vertex(node.vertex);
        const auto it = std::find(spokes.begin(), spokes.end(), *r);
        if (it != spokes.end()) rank = std::uint64_t(it - spokes.begin());
    }
    ++state.overlaps;
    if (state.debug_lost) {
        const std::string rank_text = rank ? format("Some({})", *rank) : std::string("None");
        debug_line(state, format("overlap A: a trace runs into singularity {} at ({:+.4}, {:+.4}, "
                                 "{:+.4}), rank {}\n",
                                 n, node.position.x(), node.position.y(), node.position.z(),
                                 rank_text));
    }
    // Rank 2 gives 2.25, which sorts just behind spoke 2, while -0.5 sorts before all spokes. Such
    // keys are not whole, so the turns between them and a spoke come out as 0 in face_turn.
    return rank ? double(*rank) + 0.25 : -0.5;
}

// Finds or makes the node at position y of trace j and ends trace i there. Existing hits are tried
// first, then the start and the end of j, so stops within kNodeReuse share a node. base is the key
// of j's running direction at that node.
void report_trace_on_trace(TraceState& state, std::uint32_t i, std::uint32_t j,
                           std::uint8_t relation, const Vec3& point, double y) {
    redirect_merged(state, j, y, relation);
    Trace& tj = state.traces[j];
    std::uint32_t node = kNone;
    int base = 0;
    for (const TraceHit& h : tj.hits) {
        if (std::abs(h.position - y) <= kNodeReuse) {
            node = h.node;
            base = h.key;
            break;
        }
    }
    if (node == kNone) {
        if (y <= kNodeReuse) {
            node = tj.start_node;
            base = whole_key(tj.start_key);
        } else if (tj.end && y >= tj.length - kNodeReuse) {
            node = tj.end->node;
            // An end key points back along the trace, unlike start and hit keys, so it is flipped
            // to point onward too.
            base = whole_key(tj.end->key) ^ 2;
        } else {
            node = std::uint32_t(state.nodes.size());
            TraceNode junction{0, kNone, point, 4.0, {0, 0, 0, 0}, 0};
            if (relation % 2 == 0 && tj.active != 0 && y >= tj.length - kNodeReuse) {
                // Head-on along one line: the trace that was hit stops at its tip too.
                tj.active = 0;
                // Key 2 is the way back along j, and key 0 stays free for trace i: relation 2
                // gives ((0 + 2) & 3) ^ 2 = 0, so no overlap is counted.
                tj.end = TraceEnd{node, 2.0};
                junction.taken[2] = 1;
            } else {
                tj.hits.push_back({y, node, 0});
                junction.taken[0] = 1;
                junction.taken[2] = 1;
            }
            state.nodes.push_back(junction);
        }
    }
    // base + relation is the direction trace i runs in, and ^ 2 points back to where it came from:
    // base 0 and relation 1 give 3. The mask keeps k within the four slots.
    const int k = ((base + relation) & 3) ^ 2;
    // Fetched only now, because the push_back above may move the nodes.
    TraceNode& n = state.nodes[node];
    if (n.taken[k] != 0) {
        ++state.overlaps;
        debug_line(state, format("overlap B: trace {} stops on trace {} at ({:+.4}, {:+.4}, {:+.4}) "
                                 "where key {} is taken\n",
                                 i, j, point.x(), point.y(), point.z(), k));
    }
    n.taken[k] = 1;
    end_trace(state.traces[i], node, double(k));
}

void run_trace_fronts(TraceState& state) {
    // Steps beyond 64 per unit of the limit mean a trace circles in place.
    const std::uint64_t s = saturating_u64(64.0 * state.limit);
    const std::uint64_t step_cap =
        s > std::numeric_limits<std::uint64_t>::max() - 1024 ? std::numeric_limits<std::uint64_t>::max()
                                                              : s + 1024;
    using Entry = std::pair<double, std::uint32_t>;
    // The queue hands out its largest entry, so the order is reversed: the shortest trace comes
    // first, and on equal lengths the lower index.
    const auto later = [](const Entry& x, const Entry& y) {
        if (total_order_less(x.first, y.first)) return false;
        if (total_order_less(y.first, x.first)) return true;
        return x.second > y.second;
    };
    std::priority_queue<Entry, std::vector<Entry>, decltype(later)> queue(later);
    for (std::uint32_t i = 0; i < state.traces.size(); ++i)
        if (state.traces[i].active != 0) queue.push({0.0, i});
    // A step is short: reading the flag every few hundred of them keeps a
    // stop prompt at no measurable cost.
    constexpr std::uint64_t kStepsPerCheck = 256;
    for (std::uint64_t pops = 0; !queue.empty(); ++pops) {
        if (pops % kStepsPerCheck == 0 && state.stop.stop_requested("tracing")) {
            state.stopped = true;
            return;
        }
        const std::uint32_t i = queue.top().second;
        queue.pop();
        // A merge or a head-on meeting may have stopped this trace while its entry was still
        // waiting.
        if (state.traces[i].active == 0) continue;
        if (step_trace(state, i, step_cap)) queue.push({state.traces[i].length, i});
    }
}

TracedWalls finish_traces(TraceState&& state) {
    TracedWalls out;
    for (std::uint32_t i = 0; i < state.traces.size(); ++i) {
        const Trace& tr = state.traces[i];
        if (tr.end || tr.reverse_of) continue;
        ++state.traces_without_end;
        if (state.debug_lost) {
            const Vec3 p = last_point(tr);
            debug_line(state, format("no end: trace {}, running {}, wall {}, length {:.1}, {} steps, "
                                     "at ({:+.3}, {:+.3}, {:+.3})\n",
                                     i, tr.active != 0, tr.wall != 0, tr.length, tr.steps, p.x(),
                                     p.y(), p.z()));
        }
    }
    // Moved out only after the loop above, which still reads the traces; the state is used up
    // afterwards.
    out.nodes = std::move(state.nodes);
    out.traces = std::move(state.traces);
    out.off_grid_wall_edges = state.off_grid_wall_edges;
    out.traces_without_end = state.traces_without_end;
    out.overlaps = state.overlaps;
    out.stopped = state.stopped;
    return out;
}

}  // namespace quorvel
