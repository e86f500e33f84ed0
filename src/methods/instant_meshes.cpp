#include "methods/instant_meshes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <tuple>
#include <utility>

#include "base/angles.hpp"
#include "base/parallel.hpp"
#include "base/format.hpp"
#include "base/random.hpp"
#include "extract/faces.hpp"
#include "extract/graph.hpp"
#include "extract/surface_repair.hpp"
#include "extract/vertex_classes.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/subdivide.hpp"
#include "mesh/topology.hpp"
#include "mesh/vertex_geometry.hpp"
#include "methods/instant_meshes_spacing.hpp"
#include "preprocess/work_surface.hpp"
#include "relax/fold_repair.hpp"
#include "relax/line_targets.hpp"
#include "relax/polygon_normals.hpp"
#include "relax/smoothing.hpp"
#include "run/size_target.hpp"
#include "spatial/bvh.hpp"
#include "vertex_field/constraints.hpp"
#include "vertex_field/hierarchy.hpp"
#include "vertex_field/orientation.hpp"
#include "vertex_field/position.hpp"

namespace quorvel {

namespace {

// A result of fewer faces is no mesh a caller can have asked for: the
// target was beyond what the surface can carry.
constexpr std::size_t kFewestFaces = 64;

// How many times in a row a lost part is meshed again finer before the
// whole surface is: each round costs faces only round what was lost, a
// whole-surface step doubles them all (the elephant at 500 quads needs six
// rounds round its legs and trunk, and went to 4000 faces by whole-surface
// steps; a block with 35 bores a lattice step across needs four or more).
constexpr std::size_t kFinerRounds = 8;

// The spacing within a zone against the spacing outside it: each round
// doubles the density round what was lost, and rounds stack where it is
// still lost. Halving the spacing at once, with a wider blend, made whole
// regions four times as dense where a part needed twice.
constexpr double kZoneFactor = 0.70710678118654752;

// A round round folded faces halves the spacing there, over a blend of
// three zone radii: a narrower one leaves the wall it joins across
// unresolved, so the field spans holes instead (couplingdown at 2000
// quads).
constexpr double kFoldZoneFactor = 0.5;
constexpr double kFoldZoneReach = 3.0;

// A round finer round folded faces may multiply the faces by at most this:
// a guard against a runaway count, loose because folds are the worse fault
// (couplingdown's folds cost it nearly two fifths more faces).
constexpr double kFoldRoundGrowth = 1.5;

// Rounds round folds at most, each round the folds the one before left:
// where a wall is much thinner than the lattice step (the fin block's fin,
// 0.04 thick, at 10000 quads) one halving leaves as many folds.
constexpr std::size_t kFoldRounds = 3;

// An attempt that keeps the topology but lies far from the input gives way
// to a finer one only when that is this much nearer, measured against what
// each may lie off (a share of its own edge length): where no density
// reaches a part (the sharp tip of a sliver, cut short wherever it is
// narrower than an edge), the gap shrinks only with the edge, and finer
// meshing there just multiplies the faces.
constexpr double kNearerBy = 0.75;

// Rays that measure the girth of a cross-section reach this many lattice
// steps of the spacing asked for: a girth past that asks for nothing finer.
constexpr double kGirthReach = 4.0;

// A sound result of more than this many times the quads asked for runs
// the girth ladder too, and the cheaper is kept.
constexpr double kCostly = 2.0;

// A result spaced alike throughout may miss the quads asked for by this
// share before it is meshed once more at an edge length scaled by the miss.
constexpr double kCountSlack = 0.1;

// Tries at most for such a result: the first at the edge length scaled by
// the miss, the others halving the step between tries on either side.
constexpr int kCountTries = 4;

// A face over a hole of the input is taken out only when the hole is at
// least this share of the face's reach (its farthest corner from its
// centre): the rim of a smaller hole crowds the face's corners onto a
// speck, and their faces fold.
constexpr double kLeastHoleOfFace = 0.35;

Result<double> target_edge_length(const TriMesh& clean, const SizeTarget& target) {
    // A range is not checked as a range: only the edge length it gives.
    double k = 0.0;
    if (const auto* quads = target.quads()) {
        if (auto ok = check_quad_count(*quads); !ok) return ok.error();
        k = std::sqrt(total_area(clean) / static_cast<double>(quads->count));
    } else if (const auto* length = target.edge_length()) {
        k = length->length;
    } else {
        const auto* range = target.range();
        k = std::sqrt(range->largest * range->smallest);
    }
    if (auto ok = check_edge_length(k); !ok) return ok.error();
    return k;
}

// The border edges of a mesh and the length of each border loop (edges
// joined at shared vertices).
struct InputBorders {
    std::vector<VertexPair> edges;
    std::vector<std::uint32_t> loop_of_edge;  // index into loop_lengths
    std::vector<double> loop_lengths;
};

InputBorders input_borders(const TriMesh& mesh, const Topology& topology) {
    InputBorders borders;
    borders.edges = feature_edges(mesh, topology, std::nullopt, true);
    VertexClasses loops(mesh.positions.size());
    for (const auto& [a, b] : borders.edges) {
        const std::uint32_t ra = loops.root(a), rb = loops.root(b);
        if (ra != rb) loops.join_at_smallest(ra, rb);
    }
    std::vector<double> length(mesh.positions.size(), -1.0);
    for (const auto& [a, b] : borders.edges) {
        double& l = length[loops.root(a)];
        l = std::max(l, 0.0) + (mesh.positions[a] - mesh.positions[b]).norm();
    }
    std::vector<std::uint32_t> loop_of_root(mesh.positions.size(), kNone);
    for (std::uint32_t v = 0; v < length.size(); ++v) {
        if (length[v] < 0.0) continue;
        loop_of_root[v] = static_cast<std::uint32_t>(borders.loop_lengths.size());
        borders.loop_lengths.push_back(length[v]);
    }
    for (const auto& [a, b] : borders.edges) borders.loop_of_edge.push_back(loop_of_root[loops.root(a)]);
    return borders;
}

// A hole of the input, as a point inside it: the centre of its border
// loop's vertices.
struct HoleMark {
    Vec3 centre;
    double radius = 0.0;  // from the centre to the nearest vertex of its loop
    std::uint32_t loop = 0;  // index into InputBorders::loop_lengths
};

// The holes of the input: the border loops whose centre lies off the
// surface, about as far as from the nearest vertex of the loop (a hole's
// centre does; a flat C-shaped border's lies on the surface, and a slit's
// on its own edges). Where the lattice is coarser than a hole, a traced
// face spans it.
std::vector<HoleMark> input_holes(const TriMesh& mesh, const InputBorders& borders,
                                  const Bvh& surface) {
    const std::size_t n_loops = borders.loop_lengths.size();
    // Each vertex of a loop starts one of its edges and ends another:
    // counting both ends weighs every vertex twice.
    std::vector<Vec3> sum(n_loops, Vec3::Zero());
    std::vector<std::uint32_t> count(n_loops, 0);
    for (std::size_t e = 0; e < borders.edges.size(); ++e) {
        const std::uint32_t loop = borders.loop_of_edge[e];
        sum[loop] += mesh.positions[borders.edges[e].first] + mesh.positions[borders.edges[e].second];
        count[loop] += 2;
    }
    std::vector<Vec3> centre(n_loops, Vec3::Zero());
    for (std::size_t l = 0; l < n_loops; ++l)
        if (count[l] > 0) centre[l] = sum[l] / double(count[l]);
    std::vector<double> nearest(n_loops, INFINITY);
    for (std::size_t e = 0; e < borders.edges.size(); ++e) {
        const std::uint32_t loop = borders.loop_of_edge[e];
        for (const std::uint32_t v : {borders.edges[e].first, borders.edges[e].second})
            nearest[loop] = std::min(nearest[loop], (mesh.positions[v] - centre[loop]).norm());
    }
    std::vector<HoleMark> holes;
    for (std::size_t l = 0; l < n_loops; ++l) {
        if (count[l] == 0 || !(nearest[l] > 0.0)) continue;
        const NearestHit hit = nearest_point(surface, centre[l]);
        if (hit.found && std::sqrt(hit.squared_distance) > 0.25 * nearest[l])
            holes.push_back({centre[l], nearest[l], std::uint32_t(l)});
    }
    return holes;
}

// Removes the traced faces that span a hole of the input: a face whose
// outline, seen along its normal, winds round the hole's centre, lying
// within `reach` of it along the normal, the hole not much smaller than the
// face (kLeastHoleOfFace). A face over two holes stays, and so do a face
// touching one taken already and one whose going would cut a part off:
// each would open one hole for two, or lose the band between them, no
// better than spanning them. Returns the number removed; the other faces
// keep their order. Cost: one search per face, and per face taken a search
// of its surroundings bounded by kReachedFaces.
std::size_t remove_faces_over_holes(PolyMesh& mesh, const std::vector<HoleMark>& holes, double reach) {
    std::vector<CornerTriple> items;
    for (const HoleMark& h : holes) items.push_back({h.centre, h.centre, h.centre});
    if (items.empty() || mesh.faces.empty()) return 0;
    const Bvh centres = build_bvh(items);
    // The holes by their centres, to name the centres the tree finds.
    const auto before = [](const Vec3& a, const Vec3& b) {
        return std::tie(a.x(), a.y(), a.z()) < std::tie(b.x(), b.y(), b.z());
    };
    std::vector<std::uint32_t> order(items.size());
    for (std::uint32_t h = 0; h < order.size(); ++h) order[h] = h;
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return before(items[a][0], items[b][0]); });
    // Per face, the hole whose centre lies inside it; kNone for none, and
    // for a face over two (taking it would merge them).
    const std::vector<std::uint32_t> over = parallel_map(mesh.faces.size(), [&](std::size_t f) {
        const std::vector<std::uint32_t>& face = mesh.faces[f];
        std::uint32_t found = kNone;
        if (face.size() < 3) return found;
        const Vec3 n = unit_or_zero(polygon_area_vector(mesh.positions, face));
        if (n == Vec3::Zero()) return found;
        Vec3 centre = Vec3::Zero();
        double extent = 0.0;
        for (const std::uint32_t v : face) centre += mesh.positions[v];
        centre /= double(face.size());
        for (const std::uint32_t v : face) extent = std::max(extent, (mesh.positions[v] - centre).norm());
        const Vec3 u = unit_or_zero(n.unitOrthogonal());
        const Vec3 w = n.cross(u);
        for (const Vec3& c : corners_within(centres, centre, extent, 16)) {
            const std::uint32_t h = *std::lower_bound(
                order.begin(), order.end(), c,
                [&](std::uint32_t g, const Vec3& q) { return before(items[g][0], q); });
            const Vec3 d = c - centre;
            if (std::abs(d.dot(n)) > reach) continue;
            if (holes[h].radius < kLeastHoleOfFace * extent) continue;
            // Winding of the outline round the centre, in the face's plane.
            double turn = 0.0;
            for (std::size_t i = 0; i < face.size(); ++i) {
                const Vec3 a = mesh.positions[face[i]] - c;
                const Vec3 b = mesh.positions[face[(i + 1) % face.size()]] - c;
                turn += std::atan2(a.dot(u) * b.dot(w) - a.dot(w) * b.dot(u),
                                   a.dot(u) * b.dot(u) + a.dot(w) * b.dot(w));
            }
            if (std::abs(turn) > std::numbers::pi) {
                if (found != kNone) return kNone;
                found = h;
            }
        }
        return found;
    });
    // Every side of every face, sorted, to find the faces across a side.
    std::vector<std::array<std::uint32_t, 3>> sides;  // (low end, high end, face)
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
        const std::vector<std::uint32_t>& face = mesh.faces[f];
        for (std::size_t i = 0; i < face.size(); ++i) {
            const std::uint32_t a = face[i], b = face[(i + 1) % face.size()];
            sides.push_back({std::min(a, b), std::max(a, b), f});
        }
    }
    std::sort(sides.begin(), sides.end());
    const auto across = [&](std::uint32_t f, std::uint32_t a, std::uint32_t b) {
        const std::array<std::uint32_t, 3> low{std::min(a, b), std::max(a, b), 0};
        std::vector<std::uint32_t> out;
        for (auto it = std::lower_bound(sides.begin(), sides.end(), low);
             it != sides.end() && (*it)[0] == low[0] && (*it)[1] == low[1]; ++it)
            if ((*it)[2] != f) out.push_back((*it)[2]);
        return out;
    };
    const auto neighbours = [&](std::uint32_t f) {
        std::vector<std::uint32_t> out;
        const std::vector<std::uint32_t>& face = mesh.faces[f];
        for (std::size_t i = 0; i < face.size(); ++i)
            for (const std::uint32_t g : across(f, face[i], face[(i + 1) % face.size()]))
                if (!mesh.faces[g].empty() && std::find(out.begin(), out.end(), g) == out.end())
                    out.push_back(g);
        return out;
    };
    // Whether the faces round f still reach each other across sides
    // without f: else taking it cuts a part off (a band between holes). A
    // search past kReachedFaces faces counts as reaching: f is then no
    // narrow band's only link.
    constexpr std::size_t kReachedFaces = 4096;
    std::vector<std::uint32_t> seen_at(mesh.faces.size(), kNone);
    const auto still_joined = [&](std::uint32_t f) {
        const std::vector<std::uint32_t> round = neighbours(f);
        if (round.size() < 2) return true;
        std::size_t missing = round.size() - 1;
        std::vector<std::uint32_t> queue{round[0]};
        seen_at[round[0]] = f;
        seen_at[f] = f;
        for (std::size_t next = 0; next < queue.size() && missing > 0; ++next) {
            if (queue.size() > kReachedFaces) return true;
            for (const std::uint32_t g : neighbours(queue[next])) {
                if (seen_at[g] == f) continue;
                seen_at[g] = f;
                queue.push_back(g);
                if (std::find(round.begin(), round.end(), g) != round.end()) --missing;
            }
        }
        return missing == 0;
    };
    // A hole goes with one face, and faces that touch are not both taken:
    // two openings side by side are one, which no input hole is. Nor is a
    // face whose going cuts a part off.
    std::vector<char> hole_taken(items.size(), 0), vertex_taken(mesh.positions.size(), 0);
    std::size_t removed = 0;
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
        if (over[f] == kNone || hole_taken[over[f]]) continue;
        std::vector<std::uint32_t>& face = mesh.faces[f];
        if (std::any_of(face.begin(), face.end(), [&](std::uint32_t v) { return vertex_taken[v] != 0; }))
            continue;
        if (!still_joined(f)) continue;
        hole_taken[over[f]] = 1;
        for (const std::uint32_t v : face) vertex_taken[v] = 1;
        face.clear();
        ++removed;
    }
    if (removed > 0)
        std::erase_if(mesh.faces, [](const std::vector<std::uint32_t>& face) { return face.empty(); });
    return removed;
}

// Per border loop of the input, whether a border vertex of the result lies
// within `reach` of it. `segments` holds the loops' edges in their order.
std::vector<char> loops_kept(const InputBorders& borders, const Bvh& segments,
                             const PolyMesh& result, double reach) {
    std::vector<char> kept(borders.loop_lengths.size(), 0);
    std::vector<char> on_result_border(result.positions.size(), 0);
    for (const auto& [edge, uses] : edge_use_counts(result))
        if (uses == 1) on_result_border[edge[0]] = on_result_border[edge[1]] = 1;
    for (std::size_t v = 0; v < result.positions.size(); ++v) {
        if (!on_result_border[v]) continue;
        const NearestHit hit = nearest_point_within(segments, result.positions[v], reach);
        if (hit.found) kept[borders.loop_of_edge[hit.triangle]] = 1;
    }
    return kept;
}

// The held lines of the relaxation: the feature edges less the border
// loops of the fine mesh along which the result has no border (holes it
// closed over). The vertices round a closed hole are inside the result, and
// holding them to the loop would pin them there and fold their faces. The
// corners of such loops (vertices on no other held line) lose their
// position weight. A loop is kept when a border vertex of the result lies
// within `reach` of it.
void let_go_of_closed_loops(const TriMesh& mesh, const Topology& topology, const PolyMesh& result,
                            double reach, std::vector<VertexPair>& held,
                            std::vector<double>& position_weights) {
    const InputBorders borders = input_borders(mesh, topology);
    if (borders.edges.empty()) return;
    const Bvh segments = build_bvh(line_segment_items(borders.edges, mesh.positions));
    const std::vector<char> loop_kept = loops_kept(borders, segments, result, reach);
    const auto key = [](const VertexPair& e) {
        return VertexPair{std::min(e.first, e.second), std::max(e.first, e.second)};
    };
    std::vector<VertexPair> gone;
    for (std::size_t e = 0; e < borders.edges.size(); ++e)
        if (!loop_kept[borders.loop_of_edge[e]]) gone.push_back(key(borders.edges[e]));
    if (gone.empty()) return;
    std::sort(gone.begin(), gone.end());
    std::vector<VertexPair> kept;
    std::vector<char> on_kept(mesh.positions.size(), 0), on_gone(mesh.positions.size(), 0);
    for (const VertexPair& e : held) {
        if (std::binary_search(gone.begin(), gone.end(), key(e))) {
            on_gone[e.first] = on_gone[e.second] = 1;
        } else {
            kept.push_back(e);
            on_kept[e.first] = on_kept[e.second] = 1;
        }
    }
    held = std::move(kept);
    for (std::size_t v = 0; v < position_weights.size(); ++v)
        if (on_gone[v] && !on_kept[v]) position_weights[v] = 0.0;
}

// The line targets of the relaxation, with the result's vertices marked.
// A vertex inside the result is held only to a crease: held to a border
// line it would slide along the border of a hole the result spans and fold
// the faces across it. Border vertices and those near a crease are on the
// lines when within `snap` of them; each line corner goes to the nearest of
// them within `snap` (the lowest on ties), which moves onto it and stays.
std::optional<LineTargets> relaxation_targets(const std::vector<VertexPair>& held,
                                              const std::vector<VertexPair>& creases,
                                              const TriMesh& mesh,
                                              std::span<const double> position_weights,
                                              std::span<const double> direction_weights,
                                              double snap, PolyMesh& result) {
    std::optional<LineTargets> targets = make_line_targets(
        held, mesh.positions, position_weights, direction_weights, snap, std::nullopt);
    if (!targets) return targets;
    const Bvh crease_tree = build_bvh(line_segment_items(creases, mesh.positions));
    std::vector<char> on_result_border(result.positions.size(), 0);
    for (const auto& [edge, uses] : edge_use_counts(result))
        if (uses != 2) on_result_border[edge[0]] = on_result_border[edge[1]] = 1;
    // Per vertex: held at all, and the nearest corner within reach.
    const std::vector<std::pair<char, NearestHit>> probes =
        parallel_map(result.positions.size(), [&](std::size_t v) {
            const Vec3& p = result.positions[v];
            const bool held_here =
                nearest_point_within(targets->segments, p, snap).found &&
                (on_result_border[v] || nearest_point_within(crease_tree, p, snap).found);
            return std::pair{char(held_here), held_here ? nearest_point_within(targets->corners, p, snap)
                                                        : NearestHit{}};
        });
    std::vector<std::uint32_t> claimed(targets->corners.corners.size(), kNone);
    MarkedVertices marked;
    for (std::uint32_t v = 0; v < probes.size(); ++v) {
        const auto& [held_here, corner] = probes[v];
        if (!held_here) continue;
        marked.on_line.push_back(v);
        if (!corner.found) continue;
        std::uint32_t& owner = claimed[corner.triangle];
        if (owner == kNone || probes[owner].second.squared_distance > corner.squared_distance)
            owner = v;
    }
    // A vertex that claimed several corners stays on the first.
    std::vector<char> is_fixed(result.positions.size(), 0);
    for (std::size_t c = 0; c < claimed.size(); ++c) {
        const std::uint32_t v = claimed[c];
        if (v == kNone || is_fixed[v]) continue;
        is_fixed[v] = 1;
        marked.fixed.push_back(v);
        result.positions[v] = targets->corners.corners[c][0];
    }
    targets->marked = std::move(marked);
    return targets;
}

// Whether a result is the input's kind of surface up to at most `closable`
// of the input's border loops closed over, each raising the Euler
// characteristic by 1: as many parts and handles.
bool same_kind_up_to_closed_loops(const SurfaceTopology& in, const SurfaceTopology& out,
                                  std::uint64_t closable) {
    if (out.parts != in.parts || out.non_manifold_edges > in.non_manifold_edges ||
        out.misoriented_edges > in.misoriented_edges)
        return false;
    if (out.border_loops > in.border_loops || out.border_loops + closable < in.border_loops)
        return false;
    return out.euler - in.euler == std::int64_t(in.border_loops - out.border_loops);
}

// Whether a result of edge length k is the input's kind of surface, up to
// the input's border loops too short for four edges of length k: those can
// only close.
bool keeps_topology(const SurfaceTopology& in, const InputBorders& borders,
                    const SurfaceTopology& out, double k) {
    std::uint64_t short_loops = 0;
    for (const double l : borders.loop_lengths) short_loops += l < 4.0 * k ? 1 : 0;
    return same_kind_up_to_closed_loops(in, out, short_loops);
}

// Per input triangle, the largest distance from its corners and centre to
// the result: where a part of the input was lost or capped over. A vertex no
// triangle uses is no part of the surface. Each corner is looked up once,
// not once per triangle round it, and a centre only within the distance to
// its corners' nearest points, which bounds its own: the same distances as
// a free search from every point, at about a third of the searches.
std::vector<double> input_distances(const TriMesh& clean, const PolyMesh& result) {
    const Bvh tree = build_bvh_for_mesh(triangulate_faces(result));
    std::vector<char> used(clean.positions.size(), 0);
    for (const Tri& tri : clean.triangles)
        for (const std::uint32_t v : tri) used[v] = 1;
    const std::vector<NearestHit> at_corner = parallel_map(clean.positions.size(), [&](std::size_t v) {
        return used[v] ? nearest_point(tree, clean.positions[v]) : NearestHit{};
    });
    const auto distance = [](const NearestHit& hit) {
        return hit.found ? std::sqrt(hit.squared_distance) : INFINITY;
    };
    return parallel_map(clean.triangles.size(), [&](std::size_t t) {
        const Tri& tri = clean.triangles[t];
        const Vec3 centre = (clean.positions[tri[0]] + clean.positions[tri[1]] + clean.positions[tri[2]]) / 3.0;
        double farthest = 0.0;
        double bound = INFINITY;
        for (const std::uint32_t v : tri) {
            const NearestHit& hit = at_corner[v];
            farthest = std::max(farthest, distance(hit));
            if (hit.found) bound = std::min(bound, (centre - hit.point).norm());
        }
        // Widened so that the search, which keeps only points strictly
        // nearer, still finds one lying exactly at the bound.
        NearestHit hit = std::isfinite(bound) ? nearest_point_within(tree, centre, 2.0 * bound + 1e-300)
                                              : NearestHit{};
        if (!hit.found) hit = nearest_point(tree, centre);
        return std::max(farthest, distance(hit));
    });
}

Vec3 face_centre(const PolyMesh& mesh, std::size_t f) {
    Vec3 centre = Vec3::Zero();
    for (const std::uint32_t v : mesh.faces[f]) centre += mesh.positions[v];
    return centre / double(mesh.faces[f].size());
}

// The result's faces of its `count` largest parts (by faces; the first
// on ties): a part torn off is as good as lost.
PolyMesh largest_parts(const PolyMesh& mesh, std::uint64_t count) {
    VertexClasses classes(mesh.positions.size());
    for (const auto& face : mesh.faces)
        for (std::size_t c = 1; c < face.size(); ++c) {
            const std::uint32_t a = classes.root(face[0]), b = classes.root(face[c]);
            if (a != b) classes.join_at_smallest(a, b);
        }
    std::vector<std::uint64_t> faces_of(mesh.positions.size(), 0);
    for (const auto& face : mesh.faces)
        if (!face.empty()) ++faces_of[classes.root(face[0])];
    std::vector<std::uint32_t> roots;
    for (std::uint32_t v = 0; v < faces_of.size(); ++v)
        if (faces_of[v] > 0) roots.push_back(v);
    std::stable_sort(roots.begin(), roots.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return faces_of[a] > faces_of[b]; });
    std::vector<char> kept(mesh.positions.size(), 0);
    for (std::size_t r = 0; r < roots.size() && r < count; ++r) kept[roots[r]] = 1;
    PolyMesh out;
    out.positions = mesh.positions;
    for (const auto& face : mesh.faces)
        if (!face.empty() && kept[classes.root(face[0])]) out.faces.push_back(face);
    return out;
}

// Where the field is spaced finer than the scale: around each zone's
// points, `factor` of the spacing within `radius`, rising back to the full
// spacing at `reach` times that distance. Zones multiply.
struct FinerZone {
    Bvh points;
    double radius = 0.0;
    double factor = kZoneFactor;
    double reach = 2.0;
};

// The smallest factor within `slack` of p.
double scale_factor_near(const std::vector<FinerZone>& zones, const Vec3& p, double slack) {
    double factor = 1.0;
    for (const FinerZone& zone : zones) {
        const NearestHit hit = nearest_point_within(zone.points, p, zone.reach * zone.radius + slack);
        if (!hit.found) continue;
        const double d = std::max(std::sqrt(hit.squared_distance) - slack, 0.0);
        factor *= d <= zone.radius ? zone.factor
                                   : zone.factor + (1.0 - zone.factor) * (d - zone.radius) /
                                                       ((zone.reach - 1.0) * zone.radius);
    }
    return factor;
}

double scale_factor_at(const std::vector<FinerZone>& zones, const Vec3& p) {
    return scale_factor_near(zones, p, 0.0);
}

// Puts in force the measured girths of the vertices within `scale` of the
// lost points that ask for a spacing finer than the scale and are not in
// force yet. Whether there was one.
bool take_girths_near(const TriMesh& clean, const std::vector<double>& measured, const Bvh& lost,
                      double scale, std::vector<double>& girths) {
    const GirthSpacingParams spacing;
    const std::vector<char> near = parallel_map(clean.positions.size(), [&](std::size_t v) {
        return char(measured[v] / spacing.steps_round < scale && !(girths[v] <= measured[v]) &&
                    nearest_point_within(lost, clean.positions[v], scale).found);
    });
    bool taken = false;
    for (std::size_t v = 0; v < near.size(); ++v)
        if (near[v]) {
            girths[v] = measured[v];
            taken = true;
        }
    return taken;
}

// Puts in force every measured girth that asks for a spacing finer than
// the scale and is not in force yet. Whether there was one.
bool take_girths_everywhere(const std::vector<double>& measured, double scale,
                            std::vector<double>& girths) {
    const GirthSpacingParams spacing;
    bool taken = false;
    for (std::size_t v = 0; v < measured.size(); ++v)
        if (measured[v] / spacing.steps_round < scale && !(girths[v] <= measured[v])) {
            girths[v] = measured[v];
            taken = true;
        }
    return taken;
}

struct Attempt {
    RemeshOutput output;
    SurfaceTopology topology;
    std::vector<double> distances;  // per input triangle, to the result
    double farthest = INFINITY;     // the largest of them
    std::vector<CornerTriple> folded;  // centres of the result's folded faces
    std::vector<CornerTriple> torn;    // centres of the faces that closed holes
    std::optional<LineTargets> targets;  // the held lines of its smoothing
    bool refined_locally = false;
};

// The attempt's result after the mending of folded faces, which the chosen
// result gets, and the mending's counts.
std::pair<PolyMesh, FoldRepairCounts> mended_result(const Attempt& attempt, const Bvh& surface) {
    PolyMesh mesh = attempt.output.mesh;
    const std::optional<LineTargets>& targets = attempt.targets;
    const FoldRepairCounts counts = mend_folded_faces(mesh, surface, targets ? &*targets : nullptr);
    return {std::move(mesh), counts};
}

// Whether the mending of folded faces leaves none on the attempt's result.
bool mends_every_fold(const Attempt& attempt, const Bvh& surface) {
    return mended_result(attempt, surface).second.folded_after == 0;
}

// The centres of the faces that the mending leaves folded on the attempt's
// result.
std::vector<CornerTriple> folds_left_by_mending(const Attempt& attempt, const Bvh& surface) {
    const PolyMesh mesh = mended_result(attempt, surface).first;
    std::vector<CornerTriple> centres;
    for (const std::uint32_t f : folded_faces(mesh, surface)) {
        const Vec3 centre = face_centre(mesh, f);
        centres.push_back({centre, centre, centre});
    }
    return centres;
}

// The end of one step of an attempt: its time is recorded and the caller's
// checkpoint, if any, may end the run.
Status step_done(const InstantMeshesParams& params, Stopwatch& stopwatch, RemeshOutput& output,
                 std::string_view step) {
    record_timing(stopwatch, output, step);
    return params.checkpoint ? params.checkpoint() : Status{};
}

// One meshing of the clean input at target edge length k, finer in the zones.
Result<Attempt> mesh_at_edge_length(const TriMesh& clean, const Topology& clean_topology,
                                    const InstantMeshesParams& params,
                                    const Bvh& surface, const Bvh& borders,
                                    const std::vector<HoleMark>& holes,
                                    const std::vector<double>& girths, double k,
                                    const std::vector<FinerZone>& zones, Stopwatch& stopwatch) {
    const double scale = params.split_to_quads ? 2.0 * k : k;
    Attempt attempt;
    const GirthSpacing girth_spacing = GirthSpacing::build(clean, girths, scale);
    const bool graded = !zones.empty() || girth_spacing.refines();
    attempt.refined_locally = graded;
    RemeshOutput& output = attempt.output;

    // A refinement past the triangle limit is refused rather than run out of
    // memory. The fine mesh has edges of half the field's spacing, finer in
    // the zones: an edge is as short as the smallest factor along it asks.
    LocalEdgeLength local_length;
    if (graded)
        local_length = [&](const Vec3& a, const Vec3& b) {
            const Vec3 middle = 0.5 * (a + b);
            const double half = 0.5 * (a - b).norm();
            return 0.5 * scale * girth_spacing.factor_near(middle, half) *
                   scale_factor_near(zones, middle, half);
        };
    auto fine = subdivide_to_local_edge_length(clean, 0.5 * scale, local_length);
    if (!fine) return fine.error();
    const TriMesh& mesh = *fine;
    // Where nothing was split the fine mesh is the clean input, whose
    // topology is known already.
    const bool unsplit = mesh.triangles == clean.triangles && mesh.positions == clean.positions;
    std::optional<Topology> own_topology;
    if (!unsplit) own_topology = build_topology(mesh);
    const Topology& topology = unsplit ? clean_topology : *own_topology;
    std::vector<Vec3> normals = vertex_normals(mesh);
    std::optional<double> angle;
    if (params.crease_angle) angle = *params.crease_angle * kRadiansPerDegree;
    const std::vector<VertexPair> features =
        feature_edges(mesh, topology, angle, params.border_features);
    FieldConstraints constraints = build_field_constraints(mesh.positions, normals, features);
    const std::vector<double> direction_weights = constraints.direction_weights;
    std::vector<double> held_weights = constraints.position_weights;
    if (auto go_on = step_done(params, stopwatch, output, "preprocess"); !go_on)
        return go_on.error();

    HierarchyLevel level0 =
        new_hierarchy_level(mesh.positions, normals, vertex_areas(mesh),
                            build_adjacency(topology.neighbours), std::move(constraints));
    std::vector<HierarchyLevel> levels = build_hierarchy(std::move(level0));
    if (graded) {
        std::vector<double> factors = parallel_map(mesh.positions.size(), [&](std::size_t v) {
            return girth_spacing.factor_near(mesh.positions[v]) * scale_factor_at(zones, mesh.positions[v]);
        });
        set_scale_factors(levels, std::move(factors));
    }
    if (auto go_on = step_done(params, stopwatch, output, "hierarchy"); !go_on)
        return go_on.error();

    SplitMix64 rng{params.seed};
    solve_orientation_field(levels, params.orientation_sweeps, rng);
    for (const SingularTriangle& s :
         orientation_singularities(mesh.triangles, levels[0].normals, levels[0].orientation)) {
        if (s.index == 1) ++output.report.valence_three_singularities;
        if (s.index == -1) ++output.report.valence_five_singularities;
    }
    if (auto go_on = step_done(params, stopwatch, output, "orientation field"); !go_on)
        return go_on.error();

    solve_position_field(levels, params.position_sweeps, rng, scale);
    if (auto go_on = step_done(params, stopwatch, output, "position field"); !go_on)
        return go_on.error();

    const HierarchyLevel& finest_level = levels[0];
    std::vector<std::uint32_t> links;
    links.reserve(finest_level.links.size());
    for (const HierarchyLink& link : finest_level.links) links.push_back(link.neighbour);
    std::vector<double> spacings;
    for (const double f : finest_level.scale_factors) spacings.push_back(f * scale);
    const PositionFieldLevel field{finest_level.positions, finest_level.normals,
                                   finest_level.orientation, finest_level.position,
                                   finest_level.offsets, links, spacings};
    const PositionCompat compat = [](const Vec3& p_i, const Vec3& n_i, const Vec3& q_i,
                                     const Vec3& o_i, const Vec3& p_j, double s, double inv_s,
                                     const Vec3& n_j, const Vec3& q_j, const Vec3& o_j) {
        const LatticeCompat c = position_compat(p_i, n_i, q_i, o_i, p_j, n_j, q_j, o_j, s, inv_s);
        return LatticePair{{c.i_along, c.i_across}, {c.j_along, c.j_across}, c.distance2};
    };
    QuadGraph graph = extract_position_graph(field, scale, compat);
    remove_weak_vertices(graph);
    remove_vertices_on_edges(graph, scale);
    prune_dangling_vertices(graph);
    sort_neighbours_by_angle(graph);
    TracedFaces traced = trace_graph_faces(graph, 8);
    output.report.untraced_loops = traced.n_long_loops;
    PolyMesh result = std::move(traced.mesh);
    // A part of the graph that is one loop comes out as a face and its
    // reverse: the pair covers nothing.
    remove_back_to_back_faces(result);
    remove_valence_two_vertices(result);
    // Tracing leaves the loops it could not take as faces open, and faces
    // that overlap others where the field tears: drop the overlaps, close
    // every hole that is not a border of the input, part sheets that touch.
    drop_conflicting_faces(result);
    const std::size_t traced_faces = result.faces.size();
    fill_holes(result, HoleFilling{.borders = &borders, .border_distance = 0.5 * scale});
    // The faces that close holes mark where the field tore the surface: a
    // cut handle or a torn-off part lies within the input's reach there.
    for (std::size_t f = traced_faces; f < result.faces.size(); ++f) {
        const Vec3 centre = face_centre(result, f);
        attempt.torn.push_back({centre, centre, centre});
    }
    // A face over a hole of the input is the hole, spanned where the
    // lattice is coarser than it. Taken out after the filling, which would
    // close it again: its corners may lie farther from the hole's rim than
    // those of a loop along a border of the input.
    remove_faces_over_holes(result, holes, scale);
    split_pinched_vertices(result);
    compact_vertices(result);
    if (params.split_to_quads) result = split_faces_into_quads(result);
    if (auto go_on = step_done(params, stopwatch, output, "extraction"); !go_on)
        return go_on.error();

    std::vector<VertexPair> held = features;
    std::optional<LineTargets> targets;
    if (params.border_features) {
        let_go_of_closed_loops(mesh, topology, result, 0.5 * scale, held, held_weights);
        const std::vector<VertexPair> creases =
            angle ? feature_edges(mesh, topology, angle, false) : std::vector<VertexPair>{};
        targets = relaxation_targets(held, creases, mesh, held_weights, direction_weights,
                                     0.35 * k, result);
    } else {
        targets = make_line_targets(held, mesh.positions, held_weights, direction_weights,
                                    0.35 * k, std::nullopt);
    }
    smooth_on_surface(result, surface, targets ? &*targets : nullptr, params.relax_rounds);
    if (auto go_on = step_done(params, stopwatch, output, "relaxation"); !go_on)
        return go_on.error();
    attempt.targets = std::move(targets);

    attempt.topology = surface_topology(result);
    for (const std::uint32_t f : folded_faces(result, surface)) {
        const Vec3 centre = face_centre(result, f);
        attempt.folded.push_back({centre, centre, centre});
    }
    if (!result.faces.empty()) {
        attempt.distances = input_distances(clean, result);
        attempt.farthest = 0.0;
        for (const double d : attempt.distances) attempt.farthest = std::max(attempt.farthest, d);
    }
    output.mesh = std::move(result);
    update_stats(output);
    output.report.target_edge_length = k;
    output.report.work_vertices = mesh.positions.size();
    output.report.work_hard_edges = features.size();
    return attempt;
}

}  // namespace

Result<RemeshOutput> run_instant_meshes(const TriMesh& input, const InstantMeshesParams& params) {
    if (auto valid = validate_mesh(input); !valid) return valid.error();
    const TriMesh clean = drop_degenerate_triangles(input);
    if (clean.triangles.empty()) return Error::invalid_mesh("mesh has no non-degenerate triangle");
    auto asked = target_edge_length(clean, params.size_target);
    if (!asked) return asked.error();
    Stopwatch stopwatch;

    const SurfaceTopology in = surface_topology(clean);
    const Topology clean_topology = build_topology(clean);
    const InputBorders borders = input_borders(clean, clean_topology);
    const Bvh border_tree = build_bvh(line_segment_items(borders.edges, clean.positions));
    const Bvh surface =
        build_bvh(triangle_corners(clean, 0, static_cast<std::uint32_t>(clean.triangles.size())));
    const std::vector<HoleMark> holes = input_holes(clean, borders, surface);

    // Where the field cannot resolve a part at the density asked for (a
    // thin part lost, torn off or cut short), the part is meshed again
    // finer, the spacing made kZoneFactor as wide round what was lost (and
    // round the faces that closed tears), up to kFinerRounds times; a sound
    // result with folded faces the mending does not lift gets such a round
    // round its folds, and round those it leaves, up to kFoldRounds, unless
    // that costs too many faces. A target too coarse for
    // the surface, or one that still tears it, is meshed again finer
    // throughout, the edge length by steps of
    // 1 / sqrt(2) (twice the quads), while the result is next to empty,
    // another kind of surface or far from parts of the input, up to four
    // times the quads asked for (at least 4096). An edge beyond a quarter of
    // the bounding box gives nothing anyway.
    const double area = total_area(clean);
    const double diagonal = bounding_box_diagonal(clean);
    const double asked_quads = area / (*asked * *asked);
    const double most_quads = std::max(4.0 * asked_quads, 4096.0);
    const auto is_coarse = [](const Attempt& a) { return a.output.mesh.faces.size() < kFewestFaces; };
    const auto keeps = [&](const Attempt& a) {
        return !is_coarse(a) &&
               keeps_topology(in, borders, a.topology, a.output.report.target_edge_length);
    };
    const auto farthest_allowed = [&](const Attempt& a) {
        return std::min(2.0 * a.output.report.target_edge_length, 0.08 * diagonal);
    };
    const auto is_sound = [&](const Attempt& a) {
        return keeps(a) && a.farthest <= farthest_allowed(a);
    };
    const auto how_far = [&](const Attempt& a) { return a.farthest / farthest_allowed(a); };
    // Whether the last attempt, of the input's topology but far from it, is
    // not nearer by kNearerBy, for its edge length, than an earlier one that
    // keeps the topology.
    const auto no_nearer = [&](const std::vector<Attempt>& so_far) {
        const Attempt& a = so_far.back();
        if (!keeps(a) || is_sound(a)) return false;
        for (std::size_t b = 0; b + 1 < so_far.size(); ++b)
            if (keeps(so_far[b]) && !(how_far(a) < kNearerBy * how_far(so_far[b]))) return true;
        return false;
    };
    std::vector<Attempt> attempts;
    // The centres of the input triangles an attempt lost (farther from it,
    // or from its parts beyond the input's count, than allowed), when they
    // are a small share of the surface (else none: nothing local to mend),
    // and, when the attempt is another kind of surface, the centres of its
    // faces off the input or folded. A part lost whole is lost locally too:
    // a small one (a lone triangle beside a solid) is meshed finer where it
    // is, not with the whole surface.
    const auto lost_points = [&](const Attempt& a) {
        std::vector<CornerTriple> points;
        if (is_coarse(a)) return points;
        std::vector<double> distances = a.distances;
        if (a.topology.parts > in.parts)
            distances = input_distances(clean, largest_parts(a.output.mesh, in.parts));
        const double allowed = farthest_allowed(a);
        double lost_area = 0.0;
        for (std::size_t t = 0; t < clean.triangles.size(); ++t) {
            if (!(distances[t] > allowed)) continue;
            const Tri& tri = clean.triangles[t];
            const Vec3& p0 = clean.positions[tri[0]];
            const Vec3& p1 = clean.positions[tri[1]];
            const Vec3& p2 = clean.positions[tri[2]];
            const Vec3 centre = (p0 + p1 + p2) / 3.0;
            points.push_back({centre, centre, centre});
            lost_area += 0.5 * (p1 - p0).cross(p2 - p0).norm();
        }
        if (lost_area > 0.25 * area) return std::vector<CornerTriple>{};
        // A result of another kind of surface may have joined across a gap
        // too narrow for the field: its faces there stand off the input or
        // turn against it.
        if (!keeps(a)) {
            const PolyMesh& mesh = a.output.mesh;
            const double off = 0.5 * a.output.report.target_edge_length;
            const std::vector<char> far = parallel_map(mesh.faces.size(), [&](std::size_t f) {
                return char(!nearest_point_within(surface, face_centre(mesh, f), off).found);
            });
            for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
                if (!far[f]) continue;
                const Vec3 centre = face_centre(mesh, f);
                points.push_back({centre, centre, centre});
            }
            points.insert(points.end(), a.folded.begin(), a.folded.end());
            points.insert(points.end(), a.torn.begin(), a.torn.end());
            // A loop of the input that no border of the result runs along was
            // spanned or closed over where the lattice is too coarse for it
            // (a hole a few lattice steps round, between narrow bands): its
            // rim, while that costs at most kFoldRoundGrowth times the faces
            // of the first attempt (where most holes are a lattice step or
            // less across, keeping them all multiplies the count many times).
            // Holes only, of four edges round at least: a slit, whose sides
            // touch, comes out with its faces crowded across it when kept.
            if (!holes.empty() && !attempts.empty() &&
                double(mesh.faces.size()) <= kFoldRoundGrowth * double(attempts.front().output.mesh.faces.size())) {
                const double scale = params.split_to_quads ? 2.0 * a.output.report.target_edge_length
                                                           : a.output.report.target_edge_length;
                const std::vector<char> kept = loops_kept(borders, border_tree, mesh, 0.5 * scale);
                std::vector<char> lost_hole(kept.size(), 0);
                // A loop too short for four edges may close (keeps_topology).
                for (const HoleMark& h : holes)
                    lost_hole[h.loop] = !kept[h.loop] &&
                                        borders.loop_lengths[h.loop] >= 4.0 * a.output.report.target_edge_length;
                for (std::size_t e = 0; e < borders.edges.size(); ++e) {
                    if (!lost_hole[borders.loop_of_edge[e]]) continue;
                    const Vec3 middle =
                        0.5 * (clean.positions[borders.edges[e].first] + clean.positions[borders.edges[e].second]);
                    points.push_back({middle, middle, middle});
                }
            }
        }
        return points;
    };
    const double first_k = std::min(*asked, 0.25 * diagonal);
    double k = first_k;
    // The girths of the input's cross-sections, measured when a part is
    // first lost, and those of them in force: round what was lost.
    const double first_scale = params.split_to_quads ? 2.0 * first_k : first_k;
    std::optional<std::vector<double>> measured_girths;
    std::vector<double> girths(clean.positions.size(), INFINITY);
    std::vector<FinerZone> zones;
    bool mending_folds = false;
    std::size_t fold_rounds = 0;  // rounds round folds so far
    std::size_t fold_base_faces = 0;  // the faces of the result before them
    std::vector<Timing> timings;
    // The sound attempt of [from, to) with the fewest folded faces (the
    // first of those); `to` when there is none.
    const auto soundest = [&](std::size_t from, std::size_t to) {
        std::size_t best = to;
        for (std::size_t a = from; a < to; ++a)
            if (is_sound(attempts[a]) && (best == to || attempts[a].folded.size() < attempts[best].folded.size()))
                best = a;
        return best;
    };
    // Folds the mending of the chosen result lifts cost no round.
    const auto needs_fold_round = [&](const Attempt& attempt) {
        return !attempt.folded.empty() && !mends_every_fold(attempt, surface);
    };
    const auto fold_zone = [&](std::vector<CornerTriple> folds) {
        const double scale = params.split_to_quads ? 2.0 * k : k;
        return FinerZone{build_bvh(std::move(folds)), 0.5 * scale, kFoldZoneFactor, kFoldZoneReach};
    };
    bool fold_zone_narrowed = false;  // the last fold zone is round the folds the mending leaves
    const auto add_fold_zone = [&](const Attempt& attempt) {
        zones.push_back(fold_zone(attempt.folded));
        fold_zone_narrowed = false;
    };
    // A fold round that is dropped is tried once more round only the folds
    // the mending leaves: a finer spacing round those it lifts (at a fin's
    // root) may join the fin to the block beside it (the fin block at 8000
    // quads). Whether that try is made.
    const auto narrow_fold_zone = [&](const Attempt& attempt) {
        if (fold_zone_narrowed) return false;
        std::vector<CornerTriple> left = folds_left_by_mending(attempt, surface);
        if (left.empty() || left.size() >= attempt.folded.size()) return false;
        zones.back() = fold_zone(std::move(left));
        fold_zone_narrowed = true;
        return true;
    };
    // Where the girth ladder ran against a costly sound result: its first attempt.
    std::size_t girth_ladder = kNone;
    std::size_t costly_faces = 0;  // the faces of that result
    // Where no attempt keeps the input's kind of surface (a handle so thin
    // that no narrowing round keeps it), the ladder runs once more, each
    // lost part meshed first at the spacing its cross-sections ask for.
    // Past the faces a caller can use, finer rounds only cost more.
    const auto past_most = [&](const Attempt& a) {
        return params.most_faces > 0 && a.output.mesh.faces.size() > params.most_faces;
    };
    bool ended = false;  // an attempt went past the faces a caller can use
    for (int ladder = 0; ladder < 2 && !ended; ++ladder) {
        bool by_girth = false;
        const std::size_t first_of_ladder = attempts.size();
        if (ladder == 1) {
            // Rays that leave through a border measure nothing: closed inputs only.
            if (in.border_loops > 0) break;
            // Also where the rounds kept the input's kind only at many times
            // the count (a block riddled with bores a lattice step across,
            // lost nearly all over): the girths may ask for fewer faces.
            const std::size_t sound = soundest(0, attempts.size());
            const bool costly = sound < attempts.size() &&
                                double(attempts[sound].output.mesh.faces.size()) > kCostly * asked_quads;
            if (std::any_of(attempts.begin(), attempts.end(), keeps) && !costly) break;
            // The first attempt is the same again: its lost parts start the ladder.
            std::vector<CornerTriple> lost = lost_points(attempts.front());
            if (lost.empty() || attempts.front().output.report.target_edge_length != first_k) break;
            if (!measured_girths) measured_girths = local_girths(clean, kGirthReach * first_scale);
            std::fill(girths.begin(), girths.end(), INFINITY);
            if (!take_girths_near(clean, *measured_girths, build_bvh(std::move(lost)), first_scale, girths))
                break;
            if (costly) {
                girth_ladder = attempts.size();
                costly_faces = attempts[sound].output.mesh.faces.size();
            }
            by_girth = true;
            k = first_k;
            zones.clear();
            mending_folds = false;
        }
        while (true) {
            auto attempt = mesh_at_edge_length(clean, clean_topology, params, surface, border_tree, holes,
                                               girths, k, zones, stopwatch);
            // A finer try past what a run can build leaves the results so far.
            if (!attempt && (attempts.empty() || attempt.error().kind() == ErrorKind::Stopped))
                return attempt.error();
            if (!attempt) break;
            merge_timings(timings, attempt->output.timings);
            attempts.push_back(std::move(*attempt));
            if (attempts.size() - first_of_ladder >= 24) break;
            if (past_most(attempts.back())) {
                ended = true;
                break;
            }
            // Later rounds only add faces: the girths cannot win any more.
            if (girth_ladder != kNone && attempts.back().output.mesh.faces.size() >= costly_faces) break;
            // A finer try for folds that is not sound, or costs too many faces
            // over the result before the first, leaves the sound one before it.
            if (mending_folds) {
                if (!is_sound(attempts.back()) || double(attempts.back().output.mesh.faces.size()) >
                                                      kFoldRoundGrowth * double(fold_base_faces)) {
                    attempts.pop_back();
                    if (narrow_fold_zone(attempts.back())) continue;
                    break;
                }
                // A round that leaves folds the mending does not lift (the
                // wall still thinner than its lattice step there): once more
                // round those left, finer again.
                if (fold_rounds >= kFoldRounds || !needs_fold_round(attempts.back())) break;
                add_fold_zone(attempts.back());
                ++fold_rounds;
                continue;
            }
            // Parts are meshed finer only at the density asked for: once the
            // whole surface is finer, finer parts on top only multiply the count.
            const bool at_asked = k == first_k;
            if (is_sound(attempts.back())) {
                // Folded faces where the field joins across a part too thin for
                // it (a wall thinner than a lattice step): that part finer,
                // after as many rounds as it took, when the mending does not
                // lift them (the fin block's fin 0.04 thick at 2000 quads).
                if (!at_asked || !needs_fold_round(attempts.back())) break;
                add_fold_zone(attempts.back());
                mending_folds = true;
                fold_rounds = 1;
                fold_base_faces = attempts.back().output.mesh.faces.size();
                continue;
            }
            if (zones.size() < kFinerRounds && at_asked) {
                std::vector<CornerTriple> lost = lost_points(attempts.back());
                // Another kind of surface with nothing lost in one place (a
                // strap fused to the shaft below it, or most of a set of thin
                // bones gone, or a handle cut where nothing lies far): the
                // spacing the cross-sections ask for, on the whole surface,
                // where only thin parts ask for any.
                // Rays that leave through a border measure nothing.
                if (lost.empty() && !keeps(attempts.back()) && in.border_loops == 0 &&
                    !is_coarse(attempts.back())) {
                    if (!measured_girths) measured_girths = local_girths(clean, kGirthReach * first_scale);
                    const double scale = params.split_to_quads ? 2.0 * k : k;
                    // In place of the rounds so far: on top of them it
                    // multiplies the density where they were.
                    if (take_girths_everywhere(*measured_girths, scale, girths)) {
                        zones.clear();
                        continue;
                    }
                }
                if (!lost.empty()) {
                    const double scale = params.split_to_quads ? 2.0 * k : k;
                    Bvh lost_tree = build_bvh(std::move(lost));
                    // First the spacing the cross-sections there ask for; where
                    // it asks for nothing more, the spacing narrowed by a step.
                    if (by_girth && take_girths_near(clean, *measured_girths, lost_tree, scale, girths))
                        continue;
                    zones.push_back({std::move(lost_tree), 0.5 * scale});
                    continue;
                }
            }
            // The whole surface finer did not bring the far parts nearer for
            // its edge length: no density reaches them, so stop.
            if (k != first_k && no_nearer(attempts)) break;
            zones.clear();
            std::fill(girths.begin(), girths.end(), INFINITY);
            const double next = k / std::sqrt(2.0);
            if (area / (next * next) > 1.01 * most_quads) break;
            k = next;
        }
    }

    // The sound result with the fewest folded faces (the first of those);
    // else the nearest to the input, for its edge length, of those that keep
    // the topology, a finer one only when nearer by kNearerBy; else the one
    // at the density asked for when it is not coarse; else the finest that
    // has faces.
    // Against a costly sound result, the girth ladder's soundest is taken
    // when it has fewer faces and no more folded ones, or none the mending
    // leaves.
    std::size_t chosen = attempts.size();
    if (girth_ladder == kNone) {
        chosen = soundest(0, attempts.size());
    } else {
        chosen = soundest(0, girth_ladder);
        const std::size_t by_girths = soundest(girth_ladder, attempts.size());
        if (by_girths < attempts.size() &&
            attempts[by_girths].output.mesh.faces.size() < attempts[chosen].output.mesh.faces.size() &&
            (attempts[by_girths].folded.size() <= attempts[chosen].folded.size() ||
             mends_every_fold(attempts[by_girths], surface)))
            chosen = by_girths;
    }
    for (std::size_t a = 0; a < attempts.size(); ++a)
        if (keeps(attempts[a]) && !(chosen < attempts.size() && is_sound(attempts[chosen])) &&
            (chosen == attempts.size() || how_far(attempts[a]) < kNearerBy * how_far(attempts[chosen])))
            chosen = a;
    // Where every attempt is of another kind (an input riddled with holes
    // a lattice step wide: the field spans some and cuts the narrow bands
    // between others), of the attempts at the density asked for whose only
    // fault is holes spanned, that cost at most kFoldRoundGrowth times the
    // faces of the first and have no more folded faces, the one that spans
    // the fewest holes (the first of those): it keeps every part and
    // handle, which the first need not.
    const Attempt& first = attempts.front();
    const bool all_differ = chosen == attempts.size();
    for (std::size_t a = 0; a < attempts.size() && all_differ; ++a)
        if (attempts[a].output.report.target_edge_length == first_k && !is_coarse(attempts[a]) &&
            !is_coarse(first) && same_kind_up_to_closed_loops(in, attempts[a].topology, in.border_loops) &&
            double(attempts[a].output.mesh.faces.size()) <=
                kFoldRoundGrowth * double(first.output.mesh.faces.size()) &&
            attempts[a].folded.size() <= first.folded.size() &&
            (chosen == attempts.size() || attempts[a].topology.euler < attempts[chosen].topology.euler))
            chosen = a;
    if (chosen == attempts.size() && !is_coarse(attempts.front())) chosen = 0;
    for (std::size_t a = attempts.size(); a-- > 0 && chosen == attempts.size();)
        if (!attempts[a].output.mesh.faces.empty()) chosen = a;
    if (chosen == attempts.size())
        return Error::invalid_parameters("the target is too coarse for the surface: no face came out");
    // A sound result at the density asked for, spaced alike throughout,
    // whose count misses the quads asked for by more than kCountSlack (a
    // lattice that fits a flat side a whole number of times, rounded off
    // at each): meshed once more with the edge length scaled by the miss,
    // and that kept when it is as sound and nearer the count. It reports
    // the edge length asked for: the density is that asked for.
    if (params.size_target.quads() && chosen < attempts.size() && first_k == *asked &&
        is_sound(attempts[chosen]) && !attempts[chosen].refined_locally &&
        attempts[chosen].output.report.target_edge_length == first_k) {
        const double faces = double(attempts[chosen].output.mesh.faces.size());
        const double miss = faces / asked_quads;
        // A lattice that then fits once more or less at every side misses
        // the other way: the next tries halve the step between the nearest
        // tries on either side of the count (in the logarithm of the edge
        // length), since the counts a lattice gives jump (the cube at 500
        // quads: 438 at the edge asked, then 600, 562 and 544).
        double step = std::sqrt(miss);
        double more_step = faces > asked_quads ? 1.0 : NAN;   // a try of too many faces
        double fewer_step = faces > asked_quads ? NAN : 1.0;  // a try of too few
        double best_miss = std::abs(faces - asked_quads);
        const std::vector<double> no_girths(clean.positions.size(), INFINITY);
        for (int retry = 0; retry < kCountTries && std::abs(miss - 1.0) > kCountSlack; ++retry) {
            const double k_again = first_k * step;
            auto again = mesh_at_edge_length(clean, clean_topology, params, surface, border_tree, holes,
                                             no_girths, k_again, {}, stopwatch);
            if (!again && again.error().kind() == ErrorKind::Stopped) return again.error();
            if (!again) break;
            merge_timings(timings, again->output.timings);
            const double got = double(again->output.mesh.faces.size());
            (got > asked_quads ? more_step : fewer_step) = step;
            if (is_sound(*again) && again->folded.size() <= attempts[chosen].folded.size() &&
                std::abs(got - asked_quads) < best_miss) {
                best_miss = std::abs(got - asked_quads);
                again->output.report.target_edge_length = *asked;
                attempts.push_back(std::move(*again));
                chosen = attempts.size() - 1;
            }
            // Without a try on either side there is nothing to halve.
            if (std::isnan(more_step) || std::isnan(fewer_step) || best_miss <= kCountSlack * asked_quads)
                break;
            step = std::sqrt(more_step * fewer_step);
        }
    }
    // Judged before the output moves out of it: an emptied attempt is coarse.
    const bool chosen_is_sound = is_sound(attempts[chosen]);
    RemeshOutput output = std::move(attempts[chosen].output);
    // The faces the smoothing left folded, most across the rim of a wall
    // thinner than an edge, are mended on the chosen result only: the
    // attempts are judged and refined by the folds the field and the
    // smoothing leave, which mark the parts too thin for the lattice.
    Stopwatch mending;
    const std::optional<LineTargets>& targets = attempts[chosen].targets;
    mend_folded_faces(output.mesh, surface, targets ? &*targets : nullptr);
    update_stats(output);
    RemeshOutput mended;
    record_timing(mending, mended, "relaxation");
    merge_timings(timings, mended.timings);
    output.timings = std::move(timings);
    if (output.report.target_edge_length != *asked)
        count_note(output.notes, "the target was too coarse for the surface and was made finer");
    else if (attempts[chosen].refined_locally)
        count_note(output.notes, "parts too thin for the target were meshed finer");
    if (!same_topology(in, attempts[chosen].topology))
        count_note(output.notes, "the result's topology differs from the input's");
    else if (!chosen_is_sound)
        count_note(output.notes, "the result lies far from parts of the input");
    return output;
}

Result<RemeshOutput> remesh_instant_meshes(const InstantMeshesConstants& constants,
                                           const TriMesh& mesh, const Settings& settings,
                                           std::uint64_t most_faces,
                                           std::function<Status()> checkpoint) {
    if (auto valid = validate_settings(settings); !valid) return valid.error();
    return run_instant_meshes(mesh, InstantMeshesParams{.crease_angle = settings.crease_angle,
                                                        .size_target = settings.size_target,
                                                        .orientation_sweeps = constants.orientation_sweeps,
                                                        .position_sweeps = constants.position_sweeps,
                                                        .relax_rounds = constants.relax_rounds,
                                                        .seed = settings.seed,
                                                        .split_to_quads = constants.double_scale,
                                                        .border_features = true,
                                                        .most_faces = most_faces,
                                                        .checkpoint = std::move(checkpoint)});
}

Result<FoundHardEdges> instant_meshes_hard_edges(HardEdgeFinder& finder, const Settings& settings) {
    if (auto valid = validate_settings(settings); !valid) return valid.error();
    return whole_mesh_hard_edges(finder, HardEdgeRule{settings.crease_angle, {}, {}});
}

}  // namespace quorvel
