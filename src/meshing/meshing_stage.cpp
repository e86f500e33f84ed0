/*
 * Places the points of a quad lattice on a surface mesh and returns them with the lattice's quads.
 * mesh_layout_grids builds the patch grids and flags weak arcs first, because ranks depend on
 * those flags. It then sends each source record through rank_node or Placer into Accumulator,
 * where the strongest sources decide a point. Points whose count stays zero go to blend_along_grid
 * and then to blend_unplaced, which needs a placed point in each connected part of the lattice.
 * Both blends rely on the `placed` flags being current.
 */
#include "meshing/meshing_stage.hpp"

#include <algorithm>
#include <optional>

#include "meshing/patch_grids.hpp"
#include "mesh/topology.hpp"

namespace quorvel {

namespace {

// Running totals per lattice point; the position is sum / count at the end. A count of 0 means
// that no source has placed the point.
struct Accumulator {
    std::vector<Vec3> sum;
    std::vector<double> count;
    std::vector<std::uint8_t> priority;
    std::vector<std::uint8_t> line;

    explicit Accumulator(std::size_t n) : sum(n, Vec3::Zero()), count(n, 0.0), priority(n, 0), line(n, 0) {}

    // A higher priority starts over; odd priorities (nodes) keep their first
    // position, even ones average every contribution.
    void add(std::uint32_t v, std::uint8_t p, const Vec3& position) {
        // Two contributions of priority 2 average until one of priority 4 arrives and drops both;
        // a later 2 then fails the next test. For even priorities the order of the records affects
        // rounding alone.
        if (p > priority[v]) {
            priority[v] = p;
            sum[v] = Vec3::Zero();
            count[v] = 0.0;
        }
        if (p != priority[v]) return;
        // Averaging in a second node of the same rank would pull the point off the first one's
        // exact position.
        if (p % 2 == 1 && count[v] > 0.0) return;
        sum[v] += position;
        count[v] += 1.0;
    }
};

struct Placement {
    std::uint8_t priority = 0;
    std::optional<Vec3> position;  // none: every lookup and blend failed
};

struct NodeRank {
    std::uint8_t priority = 0;
    bool line = false;  // sets the point's line flag
};

// Ranks a node against arc and patch points that may share its lattice point: patches and free
// arcs have 0, weak held arcs 2, other held arcs 4. Junctions take the even rank of their
// strongest arc and so average with it; other nodes take odd ranks, which fix the position. With
// curve segments, a node whose held arcs are all weak gets 3, which beats those arcs but yields to
// a 4 from elsewhere.
NodeRank rank_node(const Layout& layout, std::uint32_t node, std::span<const std::uint8_t> weak_arcs,
                   bool has_curve_segments) {
    const LayoutNode& n = at(layout.nodes, node);
    bool line = false, strong = false;
    for (const std::uint32_t h : n.halves) {
        const LayoutArc& arc = at(layout.arcs, h >> 1);
        if (arc.feature == 0) continue;
        line = true;
        if (at(weak_arcs, h >> 1) == 0) strong = true;
    }
    NodeRank r;
    // A junction on a held line does not set the flag, so its rank of 2 or 4 can still list the
    // point as laid.
    r.line = n.kind == NodeKind::Corner || (n.kind != NodeKind::Junction && line);
    if (n.kind == NodeKind::Junction)
        r.priority = strong ? 4 : line ? 2 : 0;
    else if (has_curve_segments && line)
        r.priority = strong ? 5 : 3;
    else if (n.kind == NodeKind::Corner)
        r.priority = 5;
    else
        r.priority = line ? 5 : 1;
    return r;
}

// Holds views of the caller's data, which must outlive it. weak_arcs and lengths are indexed by
// arc, grids by patch. fallbacks grows with the calls, so read it after the last source.
struct Placer {
    const Layout& layout;
    const SurfaceWalker& walker;
    std::span<const std::uint8_t> weak_arcs;
    std::span<const std::optional<PatchGrid>> grids;
    std::span<const std::uint32_t> lengths;
    std::uint64_t fallbacks = 0;

    std::optional<Vec3> on_surface(const std::optional<WallPoint>& p) const {
        if (!p) return std::nullopt;
        return walker.surface_point(p->triangle, p->point);
    }

    // Spreads the points evenly over the arc's span: point 1 of 4 on a span from 2 to 6 has t =
    // 0.25 and wall position 3. Without a wall point the same t blends the end nodes in 3D, which
    // keeps the spacing but may leave the surface.
    Placement arc_point(const PointSource& s) {
        const LayoutArc& arc = at(layout.arcs, s.index);
        const double t = double(s.first) / double(at(lengths, s.index));
        const double along = arc.span[0] + (arc.span[1] - arc.span[0]) * t;
        Placement out;
        out.priority = arc.feature == 0 ? 0 : at(weak_arcs, s.index) != 0 ? 2 : 4;
        out.position = on_surface(point_along_wall(at(layout.walls, arc.trace), along));
        if (!out.position) {
            ++fallbacks;
            out.position = (1.0 - t) * at(layout.nodes, arc.nodes[0]).at + t * at(layout.nodes, arc.nodes[1]).at;
        }
        return out;
    }

    // Turns (i, j) into a distance u along side 0 and a depth w, then walks that depth into the
    // patch. The priority stays 0, so a source on a held line overrides the result.
    Placement patch_point(const PointSource& s) {
        const std::optional<PatchGrid>& slot = at(grids, s.index);
        QUORVEL_CHECK(slot.has_value(), "a patch with a grid is a rectangle");
        const PatchGrid& g = *slot;
        const std::array<std::vector<double>, 4>& l = g.lines;
        const std::size_t m = l[0].size(), n = l[1].size();
        const std::size_t i = s.first, j = s.second;
        QUORVEL_CHECK(i < m && j < n && m > 1 && n > 1, "a patch point lies on its grid");
        // Equal counts keep the mirrored indexes m - 1 - i and n - 1 - j within sides 2 and 3.
        QUORVEL_CHECK(l[2].size() == m && l[3].size() == n, "opposite sides of a grid match");
        QUORVEL_CHECK(g.lengths[0] >= 0.0 && g.lengths[1] >= 0.0, "grid sides are not negative");
        const double fs = double(i) / double(m - 1), ft = double(j) / double(n - 1);
        // Grid line i measured on side 0 and on side 2 (which runs the other
        // way), blended across the patch; the same for line j on sides 1, 3.
        const double u = std::max(0.0, ft * (g.lengths[2] - l[2][m - 1 - i]) + (1.0 - ft) * l[0][i]);
        // Side 3 is read from its far end: with n = 5 and lines at 0, 2, 4, 6, 8, j = 1 reads
        // entry 3 and gives 8 - 6 = 2. At fs = 0 side 3 alone counts, at fs = 1 side 1 alone.
        const double w = std::max(0.0, fs * l[1][j] + (1.0 - fs) * (g.lengths[3] - l[3][n - 1 - j]));
        Placement out;
        // The code from side_point is already turned into the patch, so it serves as the walking
        // direction. The upper limits keep the start on side 0 and the walk no longer than side 1.
        if (const std::optional<WallPoint> start = side_point(g, layout, 0, std::min(g.lengths[0], u))) {
            MapPoint p = start->point;
            if (const std::optional<WalkEnd> end =
                    walker.walk_straight(start->triangle, p, start->code, std::min(g.lengths[1], w))) {
                out.position = walker.surface_point(end->triangle, end->point);
                return out;
            }
        }
        // Counted once per source, even if the blend fails too. a and c are the ends of grid line
        // i, d and b those of line j; a pair counts only when both ends are found, since the blend
        // needs both.
        ++fallbacks;
        const std::optional<Vec3> a = on_surface(side_point(g, layout, 0, l[0][i]));
        const std::optional<Vec3> c = on_surface(side_point(g, layout, 2, l[2][m - 1 - i]));
        const std::optional<Vec3> d = on_surface(side_point(g, layout, 3, l[3][n - 1 - j]));
        const std::optional<Vec3> b = on_surface(side_point(g, layout, 1, l[1][j]));
        Vec3 sum = Vec3::Zero();
        int pairs = 0;
        if (a && c) {
            sum += (1.0 - ft) * *a + ft * *c;
            ++pairs;
        }
        if (d && b) {
            sum += (1.0 - fs) * *d + fs * *b;
            ++pairs;
        }
        // With neither pair the point stays unplaced rather than at the origin.
        if (pairs > 0) out.position = sum / double(pairs);
        return out;
    }
};

// The lattice points of each gridded patch as (i, j) from its block of
// quads: the lattice fills patches in patch order, m x n quads each, row
// by row, corners (i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1).
struct GridBlocks {
    std::span<const LatticeQuad> quads;
    std::vector<std::size_t> base;  // per patch: its first quad, or kNoBlock
    static constexpr std::size_t kNoBlock = ~std::size_t{0};

    // A grid of 5 by 3 lines has 4 * 2 = 8 quads, so the next gridded patch starts 8 further on.
    // Patches without quads keep kNoBlock. The final check stops a lattice that does not match the
    // grids from being indexed with wrong bases.
    GridBlocks(std::span<const LatticeQuad> q, std::span<const std::optional<PatchGrid>> grids)
        : quads(q), base(grids.size(), kNoBlock) {
        std::size_t next = 0;
        for (std::size_t p = 0; p < grids.size(); ++p) {
            if (!grids[p] || grids[p]->lines[0].size() < 2 || grids[p]->lines[1].size() < 2) continue;
            base[p] = next;
            next += (grids[p]->lines[0].size() - 1) * (grids[p]->lines[1].size() - 1);
        }
        QUORVEL_CHECK(next == quads.size(), "the lattice quads are the patch grids' quads");
    }

    // m and n count quads, one less than the lines. The last line has no quad of its own and uses
    // the far corner of the quad before it: with m = 4 and n = 2, point (4, 1) is corner 1 of quad
    // b + 7.
    std::uint32_t point(std::size_t b, std::size_t m, std::size_t n, std::size_t i, std::size_t j) const {
        const std::size_t qi = std::min(i, m - 1), qj = std::min(j, n - 1);
        const LatticeQuad& q = quads[b + qj * m + qi];
        return q[i > qi ? (j > qj ? 2 : 1) : (j > qj ? 3 : 0)];
    }
};

// A patch point no source placed: per grid direction the linear blend of
// the nearest placed points on both sides along its grid line, the two
// directions averaged. None when no line has placed points on both sides.
std::optional<Vec3> blend_along_grid(const GridBlocks& blocks, const PatchGrid& grid, std::size_t b,
                                     std::size_t i, std::size_t j, std::span<const Vec3> position,
                                     std::span<const std::uint8_t> placed) {
    const std::size_t m = grid.lines[0].size() - 1, n = grid.lines[1].size() - 1;
    Vec3 sum = Vec3::Zero();
    int lines = 0;
    for (const bool along_i : {true, false}) {
        const std::size_t at_k = along_i ? i : j, last = along_i ? m : n;
        const auto point = [&](std::size_t k) {
            return along_i ? blocks.point(b, m, n, k, j) : blocks.point(b, m, n, i, k);
        };
        // The searches run outwards from the point, so hi - lo is at least 2 and the division is
        // defined. Index 3 between lo = 2 and hi = 6 gives t = 0.25. At an end of the line one
        // search finds nothing and this direction is skipped.
        std::optional<std::size_t> lo, hi;
        for (std::size_t k = at_k; k-- > 0;)
            if (placed[point(k)] != 0) {
                lo = k;
                break;
            }
        for (std::size_t k = at_k + 1; k <= last; ++k)
            if (placed[point(k)] != 0) {
                hi = k;
                break;
            }
        if (!lo || !hi) continue;
        const double t = double(at_k - *lo) / double(*hi - *lo);
        sum += (1.0 - t) * position[point(*lo)] + t * position[point(*hi)];
        ++lines;
    }
    if (lines == 0) return std::nullopt;
    return sum / double(lines);
}

// Points no source placed take the mean of the neighbours placed before
// each wave, along the quads' edges, until every point is placed. Each wave
// looks only at the neighbours of the one before, in ascending order.
std::uint64_t blend_unplaced(std::span<const LatticeQuad> quads, std::vector<Vec3>& position,
                             std::vector<std::uint8_t>& placed) {
    const std::size_t n = position.size();
    if (std::all_of(placed.begin(), placed.end(), [](std::uint8_t p) { return p != 0; })) return 0;
    std::vector<std::vector<std::uint32_t>> neighbours(n);
    // An edge shared by two quads is entered twice and so weighs double in the means below. A
    // collapsed edge is skipped, or a point would be its own neighbour.
    for (const LatticeQuad& q : quads)
        for (int k = 0; k < 4; ++k) {
            const std::uint32_t a = q[k], b = q[(k + 1) % 4];
            if (a == b) continue;
            neighbours[a].push_back(b);
            neighbours[b].push_back(a);
        }
    std::vector<std::uint32_t> wave;
    for (std::uint32_t v = 0; v < n; ++v)
        if (placed[v] == 0 &&
            std::any_of(neighbours[v].begin(), neighbours[v].end(), [&](std::uint32_t w) { return placed[w] != 0; }))
            wave.push_back(v);
    std::uint64_t blended = 0;
    std::vector<Vec3> blend;
    while (!wave.empty()) {
        // The whole wave is computed before any of it is written; otherwise later points would
        // read earlier ones and the result would depend on their order.
        blend.assign(wave.size(), Vec3::Zero());
        for (std::size_t i = 0; i < wave.size(); ++i) {
            double count = 0.0;
            for (const std::uint32_t w : neighbours[wave[i]])
                if (placed[w] != 0) {
                    blend[i] += position[w];
                    count += 1.0;
                }
            // count is at least 1: the first wave was chosen for having a placed neighbour, and
            // later waves touch points just placed.
            blend[i] /= count;
        }
        for (std::size_t i = 0; i < wave.size(); ++i) {
            position[wave[i]] = blend[i];
            placed[wave[i]] = 1;
        }
        blended += wave.size();
        std::vector<std::uint32_t> next;
        for (const std::uint32_t v : wave)
            for (const std::uint32_t w : neighbours[v])
                if (placed[w] == 0) next.push_back(w);
        // Several members of a wave can reach the same point; a duplicate would be counted twice
        // in `blended`.
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        wave = std::move(next);
    }
    // The waves cannot reach a connected part without a placed point, so such a part stops here
    // instead of keeping zero positions.
    QUORVEL_CHECK(std::all_of(placed.begin(), placed.end(), [](std::uint8_t p) { return p != 0; }),
                  "every lattice point is joined to a placed one");
    return blended;
}

}  // namespace

Lattice grid_lattice(const QuantizedLengths& lengths, const Layout& layout) {
    const std::vector<std::int64_t> wide(lengths.lengths.begin(), lengths.lengths.end());
    return build_lattice(layout, wide);
}

std::vector<CornerTriple> line_edge_items(std::span<const VertexPair> edges, const TriMesh& mesh) {
    std::vector<CornerTriple> items;
    items.reserve(edges.size());
    for (const auto& [a, b] : edges) {
        const Vec3& pb = at(mesh.positions, b);
        items.push_back({at(mesh.positions, a), pb, pb});
    }
    return items;
}

std::vector<std::uint8_t> flag_arcs_on_lines(const Layout& layout, const SurfaceWalker& walker,
                                             const Bvh& segments, const ExactEdgeSet& weak_line_edges,
                                             const WorkSurface& surface) {
    std::vector<std::uint8_t> weak(layout.arcs.size(), 0);
    for (std::size_t a = 0; a < layout.arcs.size(); ++a) {
        const LayoutArc& arc = layout.arcs[a];
        // Skipped arcs keep 0, so a held border arc ranks as a full line.
        if (arc.feature == 0 || arc.border != 0) continue;
        const std::optional<WallPoint> mid =
            point_along_wall(at(layout.walls, arc.trace), (arc.span[0] + arc.span[1]) * 0.5);
        const Vec3 p = mid ? walker.surface_point(mid->triangle, mid->point)
                           : 0.5 * at(layout.nodes, arc.nodes[0]).at + 0.5 * at(layout.nodes, arc.nodes[1]).at;
        // The tree covers all hard edges, not just the weak ones, so a weak edge close by does not
        // flag an arc that lies nearer to another line.
        const NearestHit hit = nearest_point(segments, p);
        if (!hit.found) continue;
        weak[a] = weak_line_edges.contains(exact_edge_key(at(surface.hard_edges, hit.triangle))) ? 1 : 0;
    }
    return weak;
}

Result<GridQuads> mesh_layout_grids(const WorkSurface& surface, const Layout& layout,
                                    const GridMap& map, const QuantizedLengths& lengths) {
    // Must come before the lattice is built and before lengths are indexed by arc.
    if (!lengths.sides_equal || !lengths.sound || lengths.lengths.size() != layout.arcs.size())
        return Error::invalid_mesh("the quantization does not stand for a sound quad mesh");
    const Lattice lattice = grid_lattice(lengths, layout);
    if (!lattice.sound)
        return Error::invalid_mesh("the quantization does not stand for a sound quad mesh");

    const TriMesh& mesh = surface.mesh;
    const Topology topology = build_topology(mesh);
    const SurfaceWalker walker =
        new_surface_walker(mesh, topology, map.uv, map.cut_graph.cut, map.cut_graph.transition);

    std::vector<std::optional<PatchGrid>> grids;
    grids.reserve(layout.patches.size());
    for (std::size_t p = 0; p < layout.patches.size(); ++p)
        grids.push_back(build_patch_grid(layout, lengths.lengths, p));

    // Line edges the crease angle found that the edge angle does not confirm.
    ExactEdgeSet kept;
    for (const VertexPair& e : surface.angle_edges) kept.insert(exact_edge_key(e));
    ExactEdgeSet weak_edges;
    for (const VertexPair& e : surface.line_edges)
        if (!kept.contains(exact_edge_key(e))) weak_edges.insert(exact_edge_key(e));
    std::vector<std::uint8_t> weak_arcs(layout.arcs.size(), 0);
    if (!weak_edges.empty()) {
        const Bvh segments = build_bvh(line_edge_items(surface.hard_edges, mesh));
        weak_arcs = flag_arcs_on_lines(layout, walker, segments, weak_edges, surface);
    }

    const std::size_t n = lattice.points.size();
    Accumulator acc(n);
    Placer placer{layout, walker, weak_arcs, grids, lengths.lengths};
    const bool has_curve_segments = !surface.curve_segments.empty();
    // The two lists are read in step: entry r of one is the source, entry r of the other its
    // lattice point. Several sources may share a point.
    const std::size_t used = std::min(lattice.raw_sources.size(), lattice.raw_to_point.size());
    for (std::size_t r = 0; r < used; ++r) {
        const PointSource& s = lattice.raw_sources[r];
        const std::uint32_t v = lattice.raw_to_point[r];
        QUORVEL_CHECK(v < n, "a source places a lattice point");
        Placement place;
        switch (s.kind) {
            case PointKind::Node: {
                const NodeRank rank = rank_node(layout, s.index, weak_arcs, has_curve_segments);
                if (rank.line) acc.line[v] = 1;
                place = {rank.priority, at(layout.nodes, s.index).at};
                break;
            }
            case PointKind::Arc: place = placer.arc_point(s); break;
            case PointKind::Patch: place = placer.patch_point(s); break;
        }
        // A source without a position leaves the point's priority and count untouched, so it
        // cannot displace a weaker source that succeeded.
        if (place.position) acc.add(v, place.priority, *place.position);
    }

    GridQuads out;
    out.lattice_points = n;
    out.lattice_quads = lattice.quads.size();
    out.fallback_points = placer.fallbacks;
    // The line flag is tested first, which keeps the two lists disjoint. Unflagged points of rank
    // 0 or 1 enter neither.
    for (std::uint32_t v = 0; v < n; ++v) {
        if (acc.line[v] != 0)
            out.line_vertices.push_back(v);
        else if (acc.priority[v] == 4 || acc.priority[v] == 2)
            out.laid_vertices.push_back(v);
    }
    std::vector<std::uint8_t> placed(n, 0);
    out.mesh.positions.resize(n);
    for (std::size_t v = 0; v < n; ++v) {
        // The divisor of at least 1 turns an unplaced point into a zero vector instead of 0 / 0;
        // its flag of 0 keeps the blends from using that value.
        placed[v] = acc.count[v] > 0.0 ? 1 : 0;
        out.mesh.positions[v] = acc.sum[v] / std::max(acc.count[v], 1.0);
    }
    // Unplaced patch points first blend along their grid lines from points
    // that sources placed; whatever is left blends from its neighbours.
    if (std::any_of(placed.begin(), placed.end(), [](std::uint8_t p) { return p == 0; })) {
        const GridBlocks blocks(lattice.quads, grids);
        std::vector<std::pair<std::uint32_t, Vec3>> along;
        // Results are collected before any is written, so each of these blends reads positions
        // that came from sources, not from other blends.
        for (std::size_t r = 0; r < used; ++r) {
            const PointSource& s = lattice.raw_sources[r];
            const std::uint32_t v = lattice.raw_to_point[r];
            if (s.kind != PointKind::Patch || placed[v] != 0) continue;
            const std::size_t b = at(blocks.base, s.index);
            if (b == GridBlocks::kNoBlock) continue;
            if (const std::optional<Vec3> p = blend_along_grid(blocks, *grids[s.index], b, s.first, s.second,
                                                               out.mesh.positions, placed))
                along.emplace_back(v, *p);
        }
        // The flag is tested again because a point with several patch sources can appear more than
        // once; the first entry wins and is counted once.
        for (const auto& [v, p] : along)
            if (placed[v] == 0) {
                out.mesh.positions[v] = p;
                placed[v] = 1;
                ++out.blended_points;
            }
        out.blended_points += blend_unplaced(lattice.quads, out.mesh.positions, placed);
    }
    out.mesh.faces.reserve(lattice.quads.size());
    for (const LatticeQuad& q : lattice.quads) out.mesh.faces.push_back({q[0], q[1], q[2], q[3]});
    return out;
}

Result<GridQuads> MeshingStage::mesh(const WorkSurface& surface, const Layout& layout,
                                     const GridMap& map, const QuantizedLengths& lengths) const {
    return mesh_layout_grids(surface, layout, map, lengths);
}

}  // namespace quorvel
