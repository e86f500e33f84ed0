/*
 * Judges a quad mesh against its input and the work surface: which edges lie on hard lines or
 * curves, whether any were lost, and whether faces are folded or the surface torn. Lines and
 * curves are put into search trees as segments, and mesh vertices or edge midpoints are then
 * looked up by nearest point. Distances are compared squared, with tolerances scaled by the target
 * edge length. Apart from the fold repair, which replaces the mesh only by a better trial, the
 * checks leave the mesh unchanged and report through their return values.
 */
#include "methods/end_checks.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "base/error.hpp"
#include "base/flat_hash_map.hpp"
#include "base/format.hpp"
#include "extract/surface_repair.hpp"
#include "mesh/edge_sets.hpp"
#include "metrics/turned_faces.hpp"
#include "relax/line_targets.hpp"
#include "relax/pattern_search.hpp"
#include "relax/smoothing.hpp"
#include "vertex_field/hierarchy.hpp"

namespace quorvel {

namespace {

// Only an edge that comes from a line and is not also an angle edge of the input is let go. An
// edge in both sets is kept.
bool is_edge_to_keep(const EdgeKey& key, const EdgeKeyMap& line_edges,
                     const EdgeKeyMap& on_input_hard) {
    return !contains(line_edges, key) || contains(on_input_hard, key);
}

// The surface's hard edges the result must keep, as segments with a < b.
std::vector<CornerTriple> hard_edges_to_keep(const WorkSurface& surface) {
    const EdgeKeyMap lines = edge_set(surface.line_edges);
    const EdgeKeyMap on_input_hard = edge_set(surface.angle_edges);
    std::vector<CornerTriple> keep;
    for (const auto& [a, b] : surface.hard_edges) {
        const EdgeKey key = edge_key(a, b);
        if (!is_edge_to_keep(key, lines, on_input_hard)) continue;
        const Vec3& pb = at(surface.mesh.positions, key[1]);
        // The tree stores triangles, so a segment goes in as one with its second end repeated. The
        // midpoint of the first two corners is therefore the segment's midpoint.
        keep.push_back({at(surface.mesh.positions, key[0]), pb, pb});
    }
    return keep;
}

// An edge used by a single face is a border edge. The interior search asks for exactly two uses,
// so these have to be added separately.
void append_border_edges(const PolyMesh& mesh, std::vector<VertexPair>& edges) {
    for (const auto& [key, count] : edge_use_counts(mesh))
        if (count == 1) edges.emplace_back(key[0], key[1]);
}

// The candidates whose two ends both lie within max_squared of the tree.
std::vector<VertexPair> keep_edges_on_segments(const std::vector<VertexPair>& candidates,
                                               const Bvh& tree, std::span<const Vec3> positions,
                                               double max_squared) {
    // Only the two ends are tested, each against the whole tree; they may lie on different
    // segments, and the middle of the edge is not looked at.
    const auto near = [&](std::uint32_t v) {
        const NearestHit hit = nearest_point(tree, at(positions, v));
        return hit.found && hit.squared_distance <= max_squared;
    };
    std::vector<VertexPair> kept;
    for (const VertexPair& e : candidates)
        if (near(e.first) && near(e.second)) kept.push_back(e);
    return kept;
}

// Ends that coincide give 1 / 0, which is not finite, and so the zero vector. Its dot product with
// any direction is 0, so such an edge never counts as doubling back.
Vec3 unit_direction(const Vec3& from, const Vec3& to) {
    const Vec3 d = to - from;
    const double r = 1.0 / d.norm();
    return std::isfinite(r) && r > 0.0 ? Vec3(d * r) : Vec3::Zero();
}

}  // namespace

// Takes edges shared by exactly two faces, which leaves out borders and edges with three or more
// faces. Callers may rely on the ascending order, as the fold repair does for its binary search.
std::vector<VertexPair> collect_edges_near(const Bvh& segments, const PolyMesh& mesh) {
    std::vector<VertexPair> near;
    for (const auto& [key, count] : edge_use_counts(mesh))
        if (count == 2 && edge_on_lines(segments, mesh.positions, {key[0], key[1]}))
            near.emplace_back(key[0], key[1]);
    // Keys come in ascending order already; the sort keeps that promise.
    std::sort(near.begin(), near.end());
    return near;
}

ResultEdges find_result_edges(const PolyMesh& mesh, const TriMesh& input,
                              const WorkSurface& surface, const Bvh& input_tree,
                              const LineTargets* targets) {
    ResultEdges out;
    // Without held lines the list is empty and no edge becomes hard here; the crease search at the
    // end still runs.
    const std::vector<VertexPair> near = targets != nullptr
                                             ? collect_edges_near(targets->segments, mesh)
                                             : std::vector<VertexPair>{};
    if (surface.line_edges.empty()) {
        out.hard_edges = near;
    } else {
        // The segments go in in the order of the surface's hard edges, because a hit's triangle
        // number is used below as an index into that same list. Filtering or reordering one of
        // them alone would sort edges into the wrong class.
        const Bvh hard_tree =
            build_bvh(line_segment_items(surface.hard_edges, surface.mesh.positions));
        const EdgeKeyMap sharp = edge_set(surface.guide_curve_edges);
        const EdgeKeyMap on_input_hard = edge_set(surface.angle_edges);
        const EdgeKeyMap lines = edge_set(surface.line_edges);
        EdgeKeyMap curve_of(surface.curve_edges.size());
        for (const CurveEdge& e : surface.curve_edges)
            curve_of.try_emplace(edge_key(e.a, e.b), e.curve);
        for (const VertexPair& pair : near) {
            // The midpoint is looked up rather than an end, since an end at a corner is equally
            // near to several work edges.
            const Vec3 mid =
                0.5 * (at(mesh.positions, pair.first) + at(mesh.positions, pair.second));
            const NearestHit hit = nearest_point(hard_tree, mid);
            if (!hit.found) {
                out.hard_edges.push_back(pair);
                continue;
            }
            const VertexPair& work_edge = surface.hard_edges[hit.triangle];
            const EdgeKey key = edge_key(work_edge.first, work_edge.second);
            // The curve number is recorded apart from the classes below, so one edge can be both a
            // curve edge and a hard or guide edge.
            if (const std::uint32_t* curve = curve_of.find(key))
                out.curve_edges.push_back({pair.first, pair.second, *curve});
            // The order of these cases decides overlaps. A sharp curve edge enters two lists; an
            // edge that is both an angle edge and a line edge counts as hard; only a pure line
            // edge becomes a guide edge.
            if (contains(sharp, key)) {
                out.sharp_curve_edges.push_back(pair);
                out.hard_edges.push_back(pair);
            } else if (contains(on_input_hard, key)) {
                out.hard_edges.push_back(pair);
            } else if (contains(lines, key)) {
                out.guide_edges.push_back(pair);
            } else {
                out.hard_edges.push_back(pair);
            }
        }
    }
    // Needs the finished hard-edge list, so it follows the classification.
    out.creases = find_creases(kEndCheckCreases, mesh, input, input_tree, out.hard_edges);
    return out;
}

bool repair_folds(PolyMesh& mesh, const TriMesh& input, const Bvh& input_tree,
                  const LineTargets* targets) {
    const std::vector<std::uint32_t> folds = turned_over_faces(input, input_tree, mesh);
    if (folds.empty()) return false;
    // The relaxation works on a copy, so each refusal below leaves the caller's mesh as it was.
    PolyMesh trial = mesh;
    relax_quads(trial, input_tree, targets, folds);
    // The count must fall strictly: from 3 folds, a trial with 3 is refused and one with 2 may
    // pass. A caller that repeats this while it returns true therefore comes to an end.
    if (turned_over_faces(input, input_tree, trial).size() >= folds.size()) return false;
    // Nor may the trial fold what the mending of the back half has lifted.
    if (folded_faces(trial, input_tree).size() > folded_faces(mesh, input_tree).size())
        return false;
    if (targets != nullptr) {
        // Edges on the lines are compared as vertex pairs, so the trial must keep the numbering.
        // New edges on a line are welcome, but losing a single old one refuses the trial.
        const std::vector<VertexPair> kept = collect_edges_near(targets->segments, trial);
        for (const VertexPair& e : collect_edges_near(targets->segments, mesh))
            if (!std::binary_search(kept.begin(), kept.end(), e)) return false;
    }
    mesh = std::move(trial);
    return true;
}

// Returns true when a hard edge was lost or the result doubled back along one, and false when all
// is well or there is nothing to keep.
bool check_hard_edges_kept(const PolyMesh& mesh, const WorkSurface& surface, double edge_length) {
    const Bvh keep_tree = build_bvh(hard_edges_to_keep(surface));
    if (keep_tree.corners.empty()) return false;
    std::vector<VertexPair> candidates = collect_edges_near(keep_tree, mesh);
    // The two sources cannot overlap, as one takes edges with two uses and the other those with
    // one. An edge listed twice would give two equal directions at its ends and pass for a
    // doubled-back line.
    append_border_edges(mesh, candidates);
    const double on_tolerance = 1e-4 * edge_length;
    candidates =
        keep_edges_on_segments(candidates, keep_tree, mesh.positions, on_tolerance * on_tolerance);

    // Two result edges along the hard edges that leave a vertex almost the
    // same way mean the result doubled back along a hard edge.
    constexpr double kCos10Degrees = 0.984807753012208;
    // Each edge is entered at both ends, pointing away from the vertex. A line running straight on
    // gives a dot product of -1 and a right-angled corner 0; only directions less than 10 degrees
    // apart exceed the limit.
    std::vector<std::vector<Vec3>> leaving(mesh.positions.size());
    for (const auto& [a, b] : candidates) {
        const Vec3 d = unit_direction(mesh.positions[a], mesh.positions[b]);
        leaving[a].push_back(d);
        leaving[b].push_back(-d);
    }
    for (const std::vector<Vec3>& dirs : leaving)
        for (std::size_t i = 0; i < dirs.size(); ++i)
            for (std::size_t j = i + 1; j < dirs.size(); ++j)
                if (dirs[i].dot(dirs[j]) > kCos10Degrees) return true;

    const Bvh candidate_tree = build_bvh(line_segment_items(candidates, mesh.positions));
    // Every kept segment must have a result edge within a quarter edge length of its midpoint. For
    // edge length 2 that is 0.5, compared as 0.25 squared; finding no edge at all also counts as
    // lost.
    const double reach = 0.25 * edge_length;
    for (const CornerTriple& s : keep_tree.corners) {
        const NearestHit hit = nearest_point(candidate_tree, 0.5 * (s[0] + s[1]));
        if (!hit.found || hit.squared_distance > reach * reach) return true;
    }
    return false;
}

std::vector<std::uint32_t> check_curves_kept(const PolyMesh& mesh, const WorkSurface& surface,
                                             double edge_length) {
    // The two lists run in parallel, segment by segment; entries past the shorter one have no
    // partner and are ignored.
    const std::size_t n = std::min(surface.curve_segments.size(), surface.segment_curves.size());
    std::vector<std::pair<std::uint32_t, std::vector<CornerTriple>>> curves;
    {
        std::vector<std::size_t> order(n);
        for (std::size_t i = 0; i < n; ++i) order[i] = i;
        // Grouping below compares only with the last group, so a curve's segments must stand
        // together. Curve numbers 7, 3, 7 give the order 1, 0, 2 and two groups: curve 3 with one
        // segment, curve 7 with two.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
            return surface.segment_curves[x] < surface.segment_curves[y];
        });
        for (const std::size_t i : order) {
            const std::uint32_t curve = surface.segment_curves[i];
            if (curves.empty() || curves.back().first != curve) curves.push_back({curve, {}});
            const auto& [a, b] = surface.curve_segments[i];
            curves.back().second.push_back({a, b, b});
        }
    }
    const double tolerance = (0.1 * edge_length) * (0.1 * edge_length);
    std::vector<std::uint32_t> missing;
    // Shared by all curves to save allocations; each curve overwrites every entry before the faces
    // are read.
    std::vector<char> flagged(mesh.positions.size());
    for (auto& [curve, segments] : curves) {
        const Bvh tree = build_bvh(std::move(segments));
        for (std::size_t v = 0; v < mesh.positions.size(); ++v) {
            const NearestHit hit = nearest_point(tree, mesh.positions[v]);
            flagged[v] = hit.found && hit.squared_distance <= tolerance;
        }
        bool is_held = false;
        for (const std::vector<std::uint32_t>& face : mesh.faces) {
            // The remainder closes the face, pairing its last corner with its first. One edge with
            // both ends near the curve is enough; how much of the curve is covered is not
            // measured.
            for (std::size_t i = 0; i < face.size() && !is_held; ++i)
                is_held = at(flagged, face[i]) && at(flagged, face[(i + 1) % face.size()]);
            if (is_held) break;
        }
        if (!is_held) missing.push_back(curve);
    }
    // Groups were visited in ascending order, so this only secures the order of the returned
    // numbers.
    std::sort(missing.begin(), missing.end());
    return missing;
}

std::uint64_t count_folds_near_lines(const PolyMesh& mesh, const TriMesh& input,
                                     std::span<const std::array<Vec3, 2>> segments,
                                     double edge_length) {
    if (segments.empty()) return 0;
    std::vector<CornerTriple> items;
    items.reserve(segments.size());
    for (const auto& [a, b] : segments) items.push_back({a, b, b});
    const Bvh line_tree = build_bvh(std::move(items));
    const Bvh input_tree = build_bvh_for_mesh(input);
    // A turned-over face counts once when at least one corner lies within two edge lengths of a
    // segment: for edge length 3 that is 6, compared as 36 squared. A line passing through its
    // inside, far from all corners, does not count.
    const double reach = 2.0 * edge_length;
    std::uint64_t count = 0;
    for (const std::uint32_t f : turned_over_faces(input, input_tree, mesh)) {
        const std::vector<std::uint32_t>& face = mesh.faces[f];
        const bool is_near = std::any_of(face.begin(), face.end(), [&](std::uint32_t v) {
            const NearestHit hit = nearest_point(line_tree, at(mesh.positions, v));
            return hit.found && hit.squared_distance <= reach * reach;
        });
        if (is_near) ++count;
    }
    return count;
}

namespace {

std::optional<std::string> torn_between(const SurfaceTopology& before,
                                        const SurfaceTopology& after) {
    // A closed input must stay closed. For an open one the number of border edges may change with
    // the new edge lengths, so only the number of loops is compared.
    if (before.border_edges == 0 && after.border_edges > 0)
        return format("the closed surface came back with {} border edges", after.border_edges);
    if (after.border_loops != before.border_loops)
        return format("{} border loops came back for the input's {}", after.border_loops,
                      before.border_loops);
    // Defects the input already had are tolerated: with 3 non-manifold edges before, 3 or fewer
    // may come back, but not 4.
    if (after.non_manifold_edges > before.non_manifold_edges ||
        after.misoriented_edges > before.misoriented_edges)
        return format(
            "{} non-manifold and {} misoriented edges came back for the input's {} and {}",
            after.non_manifold_edges, after.misoriented_edges, before.non_manifold_edges,
            before.misoriented_edges);
    return std::nullopt;
}

}  // namespace

// Degenerate triangles are dropped from the input before it is measured, so they do not enter the
// counts the result is held to.
std::optional<std::string> torn_surface(const TriMesh& input, const PolyMesh& result) {
    return torn_between(surface_topology(drop_degenerate_triangles(input)),
                        surface_topology(result));
}

std::optional<std::string_view> refused_result(const TriMesh& input, const Bvh& input_tree,
                                               const PolyMesh& result) {
    const SurfaceTopology before = surface_topology(drop_degenerate_triangles(input));
    const SurfaceTopology after = surface_topology(result);
    // Only the presence of the text is used. It is a temporary, so returning a view of it would
    // dangle; a fixed reason is returned instead. The first failing test decides the reason.
    if (torn_between(before, after)) return kResultTorn;
    // The Euler number can be compared between triangles and quads because it does not depend on
    // how a surface is cut into faces: a torus has 0 either way, and closing its hole would give
    // 2.
    if (after.parts != before.parts || after.euler != before.euler) return kResultTopology;
    if (!folded_faces(result, input_tree).empty()) return kResultFolded;
    return std::nullopt;
}

}  // namespace quorvel
