/*
 * Flattens a polygon mesh into tables indexed by face corner, traces edge loops through them and
 * scores the mesh by how much of the loop length coils. The tables come first: they pair each side
 * with one running back along it and flag the vertices where a loop must stop. The tracer then
 * walks by taking next corners and opposite sides in turn, numbering loops as it meets them, and
 * the score adds up the lengths of those it marked. The tables and the mesh passed with them must
 * belong together, since corners and faces are matched by number alone.
 */
#include "metrics/quad_scores.hpp"

#include <algorithm>
#include <utility>

#include "base/error.hpp"

namespace quorvel {
namespace {

// Corner numbers fill the 32 bits below this one, so a set bit sorts a side after every side
// running the other way, and a cast to 32 bits gives the corner back. Corner 6 running from vertex
// 9 to 2 is stored under edge (2, 9) with this bit set and 6 below it.
constexpr std::uint32_t kDirectionBit = 32;

}  // namespace

QuadConnectivity quad_mesh_connectivity(const PolyMesh& mesh) {
    QuadConnectivity q;
    const std::size_t nv = mesh.positions.size();
    std::size_t n_corners = 0;
    for (const auto& face : mesh.faces) n_corners += face.size();
    // kNone marks a missing entry, so no real corner or face number may reach it.
    QUORVEL_CHECK(n_corners < kNone && mesh.faces.size() < kNone, "corner and face numbers fit u32");

    q.corner_vertex.reserve(n_corners);
    q.corner_next.reserve(n_corners);
    q.corner_face.reserve(n_corners);
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
        const auto& face = mesh.faces[f];
        const auto s = static_cast<std::uint32_t>(q.corner_vertex.size());
        const auto n = static_cast<std::uint32_t>(face.size());
        for (std::uint32_t k = 0; k < n; ++k) {
            // Checked once here, so that the tables sized by vertex can be indexed without checks
            // further down.
            if (face[k] >= nv) index_fault(face[k], nv);
            q.corner_vertex.push_back(face[k]);
            // The wrap is taken within the face before its start is added: a quad starting at
            // corner 8 gets 9, 10, 11, 8.
            q.corner_next.push_back(s + (k + 1) % n);
            q.corner_face.push_back(f);
        }
    }

    // Sides sorted by undirected edge, then direction (smaller to larger
    // first), then corner: each edge's sides are one run, and the first
    // corner of each direction heads its sub-run. Sorting keeps the result
    // free of any hashing order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sides(n_corners);
    for (std::uint32_t c = 0; c < n_corners; ++c) {
        const std::uint32_t a = q.corner_vertex[c], b = q.corner_vertex[q.corner_next[c]];
        const EdgeKey key = edge_key(a, b);
        sides[c] = {(std::uint64_t(key[0]) << 32) | key[1],
                    (std::uint64_t(a > b ? 1 : 0) << kDirectionBit) | c};
    }
    std::sort(sides.begin(), sides.end());

    q.corner_opposite.assign(n_corners, kNone);
    q.vertex_degree.assign(nv, 0);
    q.vertex_border.assign(nv, 0);
    for (std::size_t run = 0; run < n_corners;) {
        std::size_t end = run;
        while (end < n_corners && sides[end].first == sides[run].first) ++end;
        const auto smaller = static_cast<std::uint32_t>(sides[run].first >> 32);
        const auto larger = static_cast<std::uint32_t>(sides[run].first);
        std::size_t split = run;  // first side running larger to smaller
        while (split < end && (sides[split].second >> kDirectionBit) == 0) ++split;
        const std::size_t n_up = split - run, n_down = end - split;
        const std::uint32_t first_up = n_up ? static_cast<std::uint32_t>(sides[run].second) : kNone;
        const std::uint32_t first_down = n_down ? static_cast<std::uint32_t>(sides[split].second) : kNone;
        // A side from a vertex to itself runs back along itself.
        const std::uint32_t opposite_of_up = smaller == larger ? first_up : first_down;
        // On an edge with more than two sides the link is not mutual. With sides up at corners 3
        // and 7 and down at 12, both 3 and 7 point to 12, but 12 points back to 3 only.
        for (std::size_t i = run; i < split; ++i) q.corner_opposite[std::uint32_t(sides[i].second)] = opposite_of_up;
        for (std::size_t i = split; i < end; ++i) q.corner_opposite[std::uint32_t(sides[i].second)] = first_up;

        const auto count = static_cast<std::uint32_t>(end - run);
        q.edge_list.push_back({smaller, larger, count});
        // Counted per edge, not per side; an edge from a vertex to itself adds two.
        ++q.vertex_degree[smaller];
        ++q.vertex_degree[larger];
        if (count == 1) {
            q.vertex_border[smaller] = 1;
            q.vertex_border[larger] = 1;
        } else if (count == 2 && (n_up == 2 || n_down == 2)) {
            ++q.doubled_sides;
        }
        run = end;
    }

    std::vector<std::uint32_t> corners_at(nv, 0), last_corner(nv, kNone);
    for (std::uint32_t c = 0; c < n_corners; ++c) {
        ++corners_at[q.corner_vertex[c]];
        last_corner[q.corner_vertex[c]] = c;
    }
    // Walk round each vertex from its last corner: opposite side, then the
    // next corner of that face. One closed fan visits every corner once.
    q.vertex_fan_broken.assign(nv, 0);
    for (std::size_t v = 0; v < nv; ++v) {
        if (corners_at[v] == 0 || q.vertex_border[v]) continue;
        // The walk starts with c0 already counted and should meet all m corners before it returns.
        // Two closed fans of four touching at v give m = 8 but k = 4, so the vertex is flagged.
        const std::uint32_t c0 = last_corner[v], m = corners_at[v];
        std::uint32_t d = c0, k = 1;
        while (true) {
            const std::uint32_t o = q.corner_opposite[d];
            // As links need not be mutual, a walk can circle without meeting c0 again; the bound
            // stops it once k exceeds m, which also flags the vertex.
            if (o == kNone || m < k) break;
            d = q.corner_next[o];
            if (d == c0) break;
            ++k;
        }
        q.vertex_fan_broken[v] = k != m ? 1 : 0;
    }
    return q;
}

std::uint32_t continue_edge_loop(const QuadConnectivity& q, std::span<const std::uint8_t> off_quads,
                                 std::uint32_t g) {
    // Side g ends at v and this one starts there. Crossing it to its opposite and taking the next
    // corner passes over one edge, which at a vertex of four edges gives the side straight ahead.
    const std::uint32_t leaving = at(q.corner_next, g);
    const std::uint32_t v = q.corner_vertex[leaving];
    if (q.vertex_border[v] || q.vertex_degree[v] != 4 || at(off_quads, v) || q.vertex_fan_broken[v])
        return kNone;
    const std::uint32_t o = q.corner_opposite[leaving];
    return o == kNone ? kNone : q.corner_next[o];
}

EdgeLoops trace_edge_loops(const QuadConnectivity& q, const PolyMesh& mesh) {
    EdgeLoops loops;
    const std::size_t n_corners = q.corner_vertex.size();
    QUORVEL_CHECK(q.corner_face.size() == n_corners && q.corner_opposite.size() == n_corners,
                  "connectivity lists have one entry per corner");
    loops.face_is_quad.resize(mesh.faces.size());
    std::vector<std::uint8_t> off_quads(mesh.positions.size(), 0);
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const std::size_t n = mesh.faces[f].size();
        loops.face_is_quad[f] = n == 4 ? 1 : 0;
        if (n != 4 && n != 0)
            for (std::uint32_t c : mesh.faces[f]) at(off_quads, c) = 1;
    }
    auto is_quad = [&](std::uint32_t corner) { return at(loops.face_is_quad, q.corner_face[corner]) != 0; };
    auto opposite = [&](std::uint32_t corner) {
        const std::uint32_t o = q.corner_opposite[corner];
        QUORVEL_CHECK(o != kNone, "a side on an edge loop has an opposite side");
        return o;
    };

    loops.side_loop.assign(n_corners, kNone);
    loops.side_forward.assign(n_corners, 0);
    for (std::uint32_t i = 0; i < n_corners; ++i) {
        const std::uint32_t h = q.corner_opposite[i];
        // Both sides of an edge get the loop number together, so the edge is skipped when its
        // other corner comes up and is counted once.
        if (loops.side_loop[i] != kNone || h == kNone || !is_quad(i) || !is_quad(h)) continue;
        const auto loop = static_cast<std::uint32_t>(loops.loop_length.size());
        std::uint64_t length = 0;
        bool closed = false;
        for (std::uint32_t g = i; g != kNone; g = continue_edge_loop(q, off_quads, g)) {
            if (loops.side_loop[g] == loop) {
                closed = true;
                break;
            }
            if (loops.side_loop[g] != kNone) break;
            loops.side_loop[g] = loops.side_loop[opposite(g)] = loop;
            loops.side_forward[g] = 1;
            ++length;
        }
        // An open loop may have been entered in its middle, so the rest is walked from the other
        // side of the starting edge. Entered at the third of five edges, the first walk counts 3
        // and this one 2. A closed loop is already complete.
        if (!closed) {
            for (std::uint32_t g = continue_edge_loop(q, off_quads, h); g != kNone && loops.side_loop[g] == kNone;
                 g = continue_edge_loop(q, off_quads, g)) {
                const std::uint32_t o = opposite(g);
                loops.side_loop[g] = loops.side_loop[o] = loop;
                // This walk goes against the loop's direction, so the opposite side is the one
                // that points along it.
                loops.side_forward[o] = 1;
                ++length;
            }
        }
        loops.loop_length.push_back(length);
        loops.loop_coiled.push_back(0);
    }

    // Cross the strip of quads beyond each loop side, up to four quads deep.
    for (std::uint32_t p = 0; p < n_corners; ++p) {
        const std::uint32_t loop = loops.side_loop[p];
        if (loop == kNone || loops.loop_coiled[loop] || !is_quad(p)) continue;
        std::uint32_t x = p;
        for (int step = 0; step < 4; ++step) {
            // In a quad, two steps on is the side across from x. Both sides of a loop edge carry
            // its number, so the strips on either side of it are searched.
            const std::uint32_t facing = q.corner_next[q.corner_next[x]];
            const std::uint32_t g = q.corner_opposite[facing];
            if (loops.side_loop[facing] == loop) {
                // The facing side runs against p within the strip, so its opposite g is the one to
                // compare: equal flags mean that the loop passes here in the same direction. A
                // pass the other way ends the search without marking the loop.
                if (g != kNone && loops.side_forward[g] == loops.side_forward[p]) loops.loop_coiled[loop] = 1;
                break;
            }
            if (g == kNone || !is_quad(g)) break;
            x = g;
        }
    }
    return loops;
}

double quad_mesh_quality(const QuadConnectivity& q, const PolyMesh& mesh) {
    const EdgeLoops loops = trace_edge_loops(q, mesh);
    std::uint64_t sum = 0;
    for (std::uint64_t length : loops.loop_length) sum += length;
    // Without loops the divisor is 1, which avoids 0 / 0. Loops of 6 and 2 edges with only the
    // shorter coiled score 0.25.
    const double total = sum == 0 ? 1.0 : double(sum);
    double score = 0.0;
    for (std::size_t l = 0; l < loops.loop_length.size(); ++l)
        if (loops.loop_coiled[l]) score += double(loops.loop_length[l]) / total;
    return score;
}

}  // namespace quorvel
