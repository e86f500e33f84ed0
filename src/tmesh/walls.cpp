/*
 * Turns flagged wall half-edges into wall traces between nodes, then starts the free traces and
 * lets the fronts run. The wall edges round each vertex are first gathered into fans, whose sector
 * angles are rounded to quarter turns; these counts decide which fans get a node and become the
 * keys of the traces there. Walls are then followed from node to node, leaving marks and vertex
 * stops in the shared trace state for the fronts to meet. Each step reads what the earlier ones
 * stored, so the order is fixed.
 */
#include "tmesh/walls.hpp"

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

namespace quorvel {

namespace {

// One wall edge at a fan's vertex, with the sector that follows it
// counterclockwise.
struct WallSpoke {
    // At least one of the two half-edges is set: the first spoke of an open fan has only this one,
    // its closing spoke only the other.
    std::optional<std::uint64_t> leaving;   // wall half-edge leaving the vertex
    std::optional<std::uint64_t> arriving;  // its opposite, or the border edge closing the fan
    // At least 1 for a spoke with a sector; 0 marks the closing spoke of an open fan, which has
    // none.
    std::uint64_t turns = 0;                // quarter turns to the next wall edge
    std::uint64_t turns_before = 0;         // key of the spoke at the fan's node
    std::uint32_t far_vertex = kNone;

    // Identifies the undirected edge at both its ends.
    std::uint64_t key() const {
        // A border edge has a single half-edge, leaving at one end and arriving at the other, so
        // both ends give the same number. An inner edge of half-edges 7 and 12 gives 7 at both
        // ends.
        if (!arriving) return *leaving;
        if (!leaving) return *arriving;
        return std::min(*leaving, *arriving);
    }
};

// The wall edges met in one turn round a vertex. A vertex can have several fans, since an open fan
// covers only the triangles between two border edges.
struct WallFan {
    std::vector<WallSpoke> spokes;  // counterclockwise in the map
    std::uint32_t vertex = kNone;
    bool open = false;  // meets the border
    // Stays kNone where the wall runs straight on; trace_wall passes through such fans and ends at
    // the others.
    std::uint32_t node = kNone;

    std::uint64_t total_turns() const {
        std::uint64_t sum = 0;
        for (const WallSpoke& s : spokes) sum += s.turns;
        return sum;
    }
};

struct GridStep {
    std::uint8_t code = 0;  // the grid direction nearest the vector
    double major = 0.0;     // its component along that direction's axis
    double minor = 0.0;     // the other component
};

// Codes 0 to 3 are +x, +y, -x and -y, so adding 1 is a quarter turn and flipping bit 2 reverses.
// For (-3, 0.5) the axis is x, major -3, minor 0.5 and the code 2. A tie goes to x.
GridStep grid_step(const MapPoint& d) {
    const int axis = std::abs(d[0]) >= std::abs(d[1]) ? 0 : 1;
    const double major = d[axis];
    return {std::uint8_t(major >= 0.0 ? axis : axis + 2), major, d[1 - axis]};
}

bool off_grid(const GridStep& g) {
    return std::abs(g.minor) > std::max(0.001 * std::abs(g.major), 1e-6);
}

class WallTracer {
public:
    // Keeps references to both arguments, so they must outlive the tracer. The fan lists are per
    // vertex, the traced flags per half-edge index.
    WallTracer(const SurfaceWalker& walker, const WallTracingInput& input)
        : w_(walker), in_(input), cap_(3 * walker.mesh.triangles.size() + 3),
          state_(create_trace_state(walker, input.singular, input.walls, input.limit,
                                    input.debug_lost)),
          fans_of_(walker.mesh.positions.size()), traced_(3 * walker.mesh.triangles.size(), 0) {}

    // Works once per tracer, because every way out moves the state into the result.
    TracedWalls run() {
        // The fronts read the token from the state, so it has to be there before they run.
        state_.stop = in_.stop;
        // Each step before the fronts is one pass over the walls.
        const auto stopped = [&] {
            state_.stopped = in_.stop.stop_requested("walls");
            return state_.stopped;
        };
        build_fans();
        if (stopped()) return finish_traces(std::move(state_));
        make_wall_nodes();
        trace_wall_lines();
        if (stopped()) return finish_traces(std::move(state_));
        // Needs the marks of all walls, and has to come before the fronts, which stop on them.
        cut_corners();
        start_at_wall_nodes();
        start_at_seeds();
        if (stopped()) return finish_traces(std::move(state_));
        run_trace_fronts(state_);
        return finish_traces(std::move(state_));
    }

private:
    // Half-edge h starts at corner h % 3 of triangle h / 3 and runs to the next corner: 7 is in
    // triangle 2, from corner 1 to corner 2.
    std::uint32_t origin(std::uint64_t h) const { return w_.mesh.triangles[h / 3][h % 3]; }
    std::uint32_t target(std::uint64_t h) const { return w_.mesh.triangles[h / 3][(h % 3 + 1) % 3]; }
    std::uint32_t opposite(std::uint64_t h) const { return at(w_.topology.opposite, h); }
    // Coordinates are stored per corner, so the vector is in the chart of the half-edge's own
    // triangle; the opposite half-edge may give another direction for the same edge.
    MapPoint half_edge_vector(std::uint64_t h) const {
        const MapPoint& a = w_.uv[h];
        const MapPoint& b = w_.uv[next_corner(std::uint32_t(h))];
        return {b[0] - a[0], b[1] - a[1]};
    }
    // Turns a loop that would never close on inconsistent topology into a failed check.
    void count_step(std::uint64_t& steps, const char* what) const {
        QUORVEL_CHECK(++steps <= cap_, what);
    }

    // The map angle of the sector from wall half-edge h (leaving its
    // vertex) counterclockwise to the next wall or border half-edge, which
    // is returned with the angle.
    std::pair<double, std::uint64_t> sweep_sector(std::uint64_t h) const {
        double sum = 0.0;
        std::uint64_t c = h, steps = 0;
        for (;;) {
            count_step(steps, "a wall sector closes within 3 steps per triangle");
            const MapPoint& here = w_.uv[c];
            const MapPoint& next = w_.uv[next_corner(std::uint32_t(c))];
            // The side before corner c arrives at the vertex. Its opposite leaves the vertex in
            // the next triangle counterclockwise, which is how the sweep moves on.
            const std::uint64_t p = 3 * (c / 3) + (c % 3 + 2) % 3;
            const MapPoint& prev = w_.uv[p];
            const MapPoint a{next[0] - here[0], next[1] - here[1]};
            const MapPoint b{prev[0] - here[0], prev[1] - here[1]};
            const double cross = a[0] * b[1] - a[1] * b[0];
            const double dot = a[0] * b[0] + a[1] * b[1];
            // A nearly flat corner counts 0 or pi, never a negative angle.
            const double y = std::abs(cross) > 1e-9 * std::hypot(a[0], a[1]) * std::hypot(b[0], b[1])
                                 ? cross
                                 : std::abs(cross);
            sum += std::atan2(y, dot);
            if (in_.walls[p] != 0 || opposite(p) == kNone) return {sum, p};
            c = opposite(p);
        }
    }

    // Collects the spokes from `first` counterclockwise until the walk is back at it or meets the
    // border. The walk never goes clockwise, so an open fan is complete only when `first` is its
    // border half-edge.
    void build_fan(std::uint64_t first, std::vector<std::uint8_t>& visited) {
        WallFan fan;
        fan.vertex = origin(first);
        std::uint64_t h = first, turns_before = 0, steps = 0;
        for (;;) {
            count_step(steps, "a wall fan closes within 3 steps per triangle");
            visited[h] = 1;
            const auto [sum, p] = sweep_sector(h);
            // Rounds to the nearest quarter turn, at least one: 3.0 radians is 1.91 quarters and
            // gives 2, while 0.6 is 0.38 and is raised from 0 to 1, so that neighbouring spokes
            // never share a key. The inner max keeps a negative sum, possible with flipped
            // triangles, out of the unsigned conversion.
            const std::uint64_t turns =
                std::max<std::uint64_t>(1, std::uint64_t(std::max(0.0, std::round(sum / (std::numbers::pi / 2)))));
            WallSpoke spoke{h, std::nullopt, turns, turns_before, target(h)};
            if (opposite(h) != kNone) spoke.arriving = opposite(h);
            fan.spokes.push_back(spoke);
            turns_before += turns;
            if (opposite(p) == kNone) {
                fan.open = true;
                // The closing border edge only arrives here. Its key is the sum of all sectors:
                // after sectors of 1 and 2 turns it is 3.
                fan.spokes.push_back({std::nullopt, p, 0, turns_before, origin(p)});
                break;
            }
            h = opposite(p);
            if (h == first) break;
        }
        fans_of_[fan.vertex].push_back(std::uint32_t(fans_.size()));
        fans_.push_back(std::move(fan));
    }

    void build_fans() {
        std::vector<std::uint8_t> visited(in_.walls.size(), 0);
        // Open fans go first, each from the border half-edge that leaves the vertex. Taken in
        // plain index order, a fan could start at an inner wall and miss the spokes clockwise of
        // it.
        for (std::uint64_t h = 0; h < in_.walls.size(); ++h)
            if (in_.walls[h] != 0 && opposite(h) == kNone && visited[h] == 0) build_fan(h, visited);
        for (std::uint64_t h = 0; h < in_.walls.size(); ++h)
            if (in_.walls[h] != 0 && visited[h] == 0) build_fan(h, visited);
    }

    // Appends the node for this fan and stores its index in the fan. The node counts as singular
    // only when the fan is closed, even if the vertex is flagged.
    void give_node(WallFan& fan, std::uint8_t wall_corner) {
        fan.node = std::uint32_t(state_.nodes.size());
        const double period = double(fan.total_turns()) + (fan.open ? 2.0 : 0.0);
        state_.nodes.push_back({std::uint32_t(in_.singular[fan.vertex] != 0 && !fan.open), fan.vertex,
                                w_.mesh.positions[fan.vertex], period, {0, 0, 0, 0}, wall_corner});
    }

    // A fan is straight when it has two spokes half a turn apart on each side that exists. The
    // second spoke of an open fan has 0 turns, so only the first is tested there. A wall end, a
    // junction or a bend fails the test and gets a node.
    void make_wall_nodes() {
        for (WallFan& fan : fans_) {
            const bool straight = fan.spokes.size() == 2 && fan.spokes[0].turns == 2 &&
                                  (fan.open || fan.spokes[1].turns == 2);
            if (!straight) give_node(fan, 1);
        }
    }

    // The fan and spoke at vertex v that list the edge of key `key`.
    std::pair<std::uint32_t, std::size_t> spoke_at(std::uint32_t v, std::uint64_t key) const {
        for (const std::uint32_t f : fans_of_[v])
            for (std::size_t i = 0; i < fans_[f].spokes.size(); ++i)
                if (fans_[f].spokes[i].key() == key) return {f, i};
        internal_fault("a wall edge is listed at both its ends");
    }

    // Follows one wall from a spoke of a fan with a node to the next fan with a node, adding up
    // map length on the way. A loop ends at its own start, as that fan has a node.
    void trace_wall(std::uint32_t start_fan, std::size_t start_spoke) {
        // The index the trace will get when pushed at the end; marks and stops use it before that,
        // so no other trace may be added meanwhile.
        const std::uint32_t wall = std::uint32_t(state_.traces.size());
        Trace tr;
        tr.wall = 1;
        tr.all_border = 1;
        tr.all_held = 1;
        std::uint32_t v = fans_[start_fan].vertex;
        WallSpoke s = fans_[start_fan].spokes[start_spoke];
        double length = 0.0;
        std::uint64_t steps = 0;
        for (;;) {
            count_step(steps, "a wall ends within 3 steps per triangle");
            traced_[s.key()] = 1;
            const bool along = s.leaving.has_value();
            const std::uint64_t g = along ? *s.leaving : *s.arriving;
            const std::uint64_t t = g / 3;
            const std::uint64_t corner = along ? g : next_corner(std::uint32_t(g));
            GridStep step = grid_step(half_edge_vector(g));
            // Walked against its half-edge, so the edge starts at the half-edge's end corner and
            // the direction is reversed: 1 becomes 3.
            if (!along) step.code ^= 2;
            const double major = std::abs(step.major);
            const std::uint8_t code = step.code;
            tr.segments.push_back({w_.uv[corner], major, length, std::uint32_t(t), code});
            // The first wall to pass a vertex keeps the stop.
            if (!state_.vertex_stops[v]) state_.vertex_stops[v] = VertexStop{length, t, code, wall};
            if (s.leaving) {
                const GridStep own = grid_step(half_edge_vector(*s.leaving));
                if (off_grid(own)) ++state_.off_grid_wall_edges;
                state_.wall_marks[*s.leaving] =
                    WallEdgeMark{length, 1.0, std::abs(own.major), wall, own.code};
            }
            if (s.arriving) {
                const GridStep own = grid_step(half_edge_vector(*s.arriving));
                if (off_grid(own)) ++state_.off_grid_wall_edges;
                // This side starts at the far vertex and runs back. With length 5 and an edge of 2
                // its mark starts at 7 with sign -1, so its middle is at 6, the same as 5 + 1 from
                // the leaving side.
                state_.wall_marks[*s.arriving] = WallEdgeMark{
                    length + major, -1.0, std::abs(own.major), wall, std::uint8_t(own.code ^ 2)};
            }
            length += major;
            if (s.arriving) tr.all_border = 0;
            const bool held = (s.leaving && in_.held[*s.leaving] != 0) ||
                              (s.arriving && in_.held[*s.arriving] != 0);
            if (!held) tr.all_held = 0;
            tr.points.push_back(w_.mesh.positions[v]);
            const std::uint32_t far = s.far_vertex;
            // The same edge seen from its other end, found by key in whichever fan of that vertex
            // lists it.
            const auto [f, i2] = spoke_at(far, s.key());
            const WallFan& fan = fans_[f];
            if (fan.node != kNone) {
                if (!state_.vertex_stops[far])
                    state_.vertex_stops[far] = VertexStop{length, t, code, wall};
                tr.points.push_back(w_.mesh.positions[far]);
                // The end key is that of the spoke pointing back along the wall, as seen from the
                // end node.
                tr.end = TraceEnd{fan.node, double(fan.spokes[i2].turns_before)};
                break;
            }
            QUORVEL_CHECK(fan.spokes.size() == 2, "a wall runs on through a fan of two spokes");
            v = far;
            // Leaves by the other of the two spokes, index 0 for 1 and 1 for 0.
            s = fan.spokes[1 - i2];
        }
        tr.start_node = fans_[start_fan].node;
        tr.start_key = double(fans_[start_fan].spokes[start_spoke].turns_before);
        tr.length = length;
        state_.traces.push_back(std::move(tr));
    }

    // Traces the walls between nodes first, then the loops that have none. An edge still untraced
    // after the work list is empty must lie on such a loop, which is why the search waits until
    // then.
    void trace_wall_lines() {
        std::vector<std::pair<std::uint32_t, std::size_t>> work;
        for (std::uint32_t f = 0; f < fans_.size(); ++f)
            if (fans_[f].node != kNone)
                for (std::size_t i = 0; i < fans_[f].spokes.size(); ++i) work.push_back({f, i});
        std::size_t next = 0;
        for (;;) {
            for (; next < work.size(); ++next) {
                const auto [f, i] = work[next];
                const WallSpoke& s = fans_[f].spokes[i];
                // The closing spoke of an open fan is skipped, since its border wall is traced
                // from the other end. A wall between two nodes is listed at both and the flag
                // stops the second tracing.
                if (!s.leaving || traced_[s.key()] != 0) continue;
                trace_wall(f, i);
            }
            // A wall loop without any corner gets a node at its first fan.
            std::optional<std::uint32_t> loop;
            for (std::uint32_t f = 0; f < fans_.size() && !loop; ++f) {
                if (fans_[f].node != kNone) continue;
                for (const WallSpoke& s : fans_[f].spokes)
                    if (s.leaving && traced_[s.key()] == 0) {
                        loop = f;
                        break;
                    }
            }
            if (!loop) return;
            give_node(fans_[*loop], 0);
            // One spoke is enough: the trace goes round the loop and comes back by the other.
            work.push_back({*loop, 0});
        }
    }

    // A trace reaching the third side of a triangle whose other two sides
    // are on one wall stops on the wall, at a coordinate interpolated over
    // both sides.
    void cut_corners() {
        for (std::uint64_t t = 0; t < w_.mesh.triangles.size(); ++t) {
            for (std::uint64_t k = 0; k < 3; ++k) {
                const std::optional<WallEdgeMark>& m0 = state_.wall_marks[3 * t + k];
                const std::optional<WallEdgeMark>& m1 = state_.wall_marks[3 * t + (k + 1) % 3];
                if (!m0 || !m1 || m0->wall != m1->wall) continue;
                const std::uint32_t o = opposite(3 * t + (k + 2) % 3);
                // The mark goes on the neighbour's side of the third edge, where a trace arrives
                // from outside. A side that already carries a mark keeps it.
                if (o == kNone || state_.wall_marks[o]) continue;
                // Half-edge o runs from the start of the first side to the end of the second, so
                // position and sign carry over and the lengths add: sides of 1 and 2 from position
                // 4 put its middle at 5.5.
                state_.wall_marks[o] =
                    WallEdgeMark{m0->position, m0->sign, m0->length + m1->length, m0->wall, m0->code};
            }
        }
    }

    void start_at_wall_nodes() {
        for (const WallFan& fan : fans_) {
            if (fan.node == kNone) continue;
            for (const WallSpoke& s : fan.spokes) {
                if (!s.leaving) continue;
                const std::uint64_t h = *s.leaving;
                const std::uint8_t code = grid_step(half_edge_vector(h)).code;
                // Only directions strictly inside the sector start a trace, as its two edges are
                // walls. One turn gives none; three turns after key 2 give keys 3 and 4.
                for (std::uint64_t j = 1; j < s.turns; ++j) {
                    const std::uint8_t c = std::uint8_t((code + j) & 3);
                    for (const CornerDirection& e : w_.corners_around_vertex(h / 3, h % 3, c)) {
                        // The first corner the direction really enters takes the trace, and the
                        // break keeps it to one per direction.
                        if (!w_.enters_triangle(e.triangle, e.corner, e.code)) continue;
                        start_trace(state_, fan.node, e, double(s.turns_before + j));
                        break;
                    }
                }
            }
        }
    }

    // Each seed gets its own node of period 4, with the spoke's index as key; a vertex without
    // spokes keeps a node with no traces.
    void start_at_seeds() {
        for (const std::uint32_t v : in_.seeds) {
            const std::uint32_t node = std::uint32_t(state_.nodes.size());
            state_.nodes.push_back({0, kNone, at(w_.mesh.positions, v), 4.0, {0, 0, 0, 0}, 0});
            const std::vector<CornerDirection> spokes = w_.spokes_at_vertex(v);
            // Names the next free trace index as the owner, so it is read before the loop below
            // starts the seed's traces.
            if (!spokes.empty())
                state_.vertex_stops[v] = VertexStop{0.0, spokes[0].triangle, spokes[0].code,
                                                    std::uint32_t(state_.traces.size())};
            for (std::size_t m = 0; m < spokes.size(); ++m) start_trace(state_, node, spokes[m], double(m));
        }
    }

    const SurfaceWalker& w_;
    const WallTracingInput& in_;
    const std::uint64_t cap_;  // steps of a loop round a vertex or along a wall
    TraceState state_;
    std::vector<WallFan> fans_;
    std::vector<std::vector<std::uint32_t>> fans_of_;  // per vertex, in making order
    std::vector<std::uint8_t> traced_;                 // per edge key
};

}  // namespace

TracedWalls trace_walls(const SurfaceWalker& walker, const WallTracingInput& input) {
    const std::size_t half_edges = 3 * walker.mesh.triangles.size();
    // Both arrays are indexed by half-edge without bounds checks later on.
    QUORVEL_CHECK(input.walls.size() == half_edges && input.held.size() == half_edges,
                  "wall flags have one entry per half-edge");
    return WallTracer(walker, input).run();
}

}  // namespace quorvel
