/*
 * Finishes a work surface by sorting its hard edges into feature lists and then letting some of
 * them go. The lists narrow step by step: hard edges give line edges, and those give angle edges
 * and curve edges, the latter also feeding the locked and guide lists. Two passes then remove
 * edges, first near locked curves and then at acute corners, and a last step splits triangles that
 * still hold a sharp corner between a plain line edge and another hard edge. The order matters,
 * since each pass reads the lists or curve records the one before it left behind.
 */
#include "preprocess/feature_edges.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/angles.hpp"
#include "base/flat_hash_map.hpp"

namespace quorvel {

namespace {

// cos 50 degrees: two hard edges closer than this at a vertex make it acute.
constexpr double kAcuteCos = 0.6427876096865394;

// The first vertex fills the high 32 bits, so sorted keys are grouped by first vertex and ordered
// by second within a group. `let_go_at_acute_corners` relies on this to walk the neighbours of one
// vertex as a run.
std::uint64_t directed_key(std::uint32_t a, std::uint32_t b) {
    return (std::uint64_t(a) << 32) | std::uint64_t(b);
}
// Both orders of a pair give one key: (7, 2) and (2, 7) both pack as 2 above 7. Look-ups that
// start from triangle sides need this, because the side may run against the stored pair.
std::uint64_t undirected_key(std::uint32_t a, std::uint32_t b) {
    return a < b ? directed_key(a, b) : directed_key(b, a);
}
std::uint64_t directed_key(const VertexPair& e) { return directed_key(e.first, e.second); }
std::uint64_t undirected_key(const VertexPair& e) { return undirected_key(e.first, e.second); }

// A set of packed edge keys, sorted once for look-ups.
class KeySet {
public:
    void add(std::uint64_t key) { keys_.push_back(key); }
    // Must run after the last `add` and before the first `contains`, whose binary search needs
    // sorted keys. A set that never received a key needs no sealing and contains nothing.
    void seal() {
        std::sort(keys_.begin(), keys_.end());
        keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
    }
    bool contains(std::uint64_t key) const {
        return std::binary_search(keys_.begin(), keys_.end(), key);
    }
    bool empty() const { return keys_.empty(); }

private:
    std::vector<std::uint64_t> keys_;
};

KeySet directed_set(const std::vector<VertexPair>& pairs) {
    KeySet set;
    for (const VertexPair& e : pairs) set.add(directed_key(e));
    set.seal();
    return set;
}

// The unit normals of the triangles along one edge (the first two; the
// count tells whether there were exactly two).
struct EdgeNormals {
    // Keeps counting past two, so an edge with three or more triangles can be told from a proper
    // two-sided one.
    std::uint32_t count = 0;
    Vec3 first = Vec3::Zero();
    Vec3 second = Vec3::Zero();
};

using EdgeNormalMap = FlatHashMap<std::uint64_t, EdgeNormals, U64Hash>;

// Only the given edges are looked up later, so only they are kept: a map
// over every edge of the mesh cost more to clear and fill than the tests.
EdgeNormalMap build_edge_normals(const TriMesh& mesh, const std::vector<VertexPair>& edges) {
    EdgeNormalMap map(edges.size() + 1);
    // Entering the wanted edges first lets the triangle loop use a plain `find`: a side without an
    // entry is skipped. Pairs repeated in either order share one entry.
    for (const VertexPair& e : edges) map.try_emplace(undirected_key(e), {});
    if (edges.empty()) return map;
    for (std::uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const Tri& tri = mesh.triangles[t];
        for (int k = 0; k < 3; ++k) {
            EdgeNormals* e = map.find(undirected_key(tri[k], tri[(k + 1) % 3]));
            if (e == nullptr) continue;
            // Computed after the look-up, so triangles without a wanted side cost no normal.
            const Vec3 normal = unit_or_zero(triangle_area_vector(mesh, t));
            // Both tests read the count before it is raised, so one visit fills at most one
            // normal; from the third triangle on just the count changes.
            if (e->count == 0) e->first = normal;
            if (e->count == 1) e->second = normal;
            ++e->count;
        }
    }
    return map;
}

// The dot product of the two triangle normals of a two-triangle edge.
std::optional<double> two_sided_dot(const EdgeNormalMap& map, const VertexPair& e) {
    const EdgeNormals* n = map.find(undirected_key(e));
    // Border edges (count 1) and edges with three or more triangles have no single dihedral angle,
    // so they give none and fail both the smooth and the angle test.
    if (n == nullptr || n->count != 2) return std::nullopt;
    return n->first.dot(n->second);
}

bool is_smooth_edge(const EdgeNormalMap& map, const VertexPair& e,
                    std::optional<double> crease_angle) {
    const std::optional<double> dot = two_sided_dot(map, e);
    if (!dot) return false;
    // Without a crease angle, any two-triangle edge passes. With 30 degrees the dot must exceed
    // about 0.866, so normals 20 degrees apart (0.940) pass and normals 40 degrees apart (0.766)
    // do not.
    return !crease_angle || *dot > std::cos(*crease_angle * kRadiansPerDegree);
}

Vec3 midpoint(const TriMesh& mesh, const VertexPair& e) {
    return 0.5 * (at(mesh.positions, e.first) + at(mesh.positions, e.second));
}

// Sharper than the edge angle and on an input hard edge: the nearest
// segment is one, or one is about as near as the nearest.
bool is_angle_edge(const EdgeNormalMap& map, const TriMesh& mesh, const VertexPair& e,
                   double edge_angle, const Bvh* segments, std::uint64_t input_hard_edges,
                   double slack) {
    const std::optional<double> dot = two_sided_dot(map, e);
    // The comparison is strict and negated, so a dot that is not a number is refused too. For an
    // edge angle of 20 degrees the limit is about 0.940: a dot of 0.9 goes on to the segment test,
    // 0.95 stops here.
    if (!dot || !(*dot < std::cos(edge_angle * kRadiansPerDegree))) return false;
    if (segments == nullptr) return false;
    const Vec3 mid = midpoint(mesh, e);
    const NearestHit nearest = nearest_point(*segments, mid);
    if (!nearest.found) return false;
    // The tree holds the input hard edges first and the curve segments after them, so an index
    // below `input_hard_edges` names an input hard edge.
    if (nearest.triangle < input_hard_edges) return true;
    // The nearest segment belongs to a curve here. An input hard edge at most `slack` farther
    // still wins, which settles near ties where a curve runs along a hard edge. The root is needed
    // because the slack is a length, not a square.
    return nearest_point_among_first(*segments, mid, input_hard_edges,
                                     std::sqrt(nearest.squared_distance) + slack)
        .found;
}

// The curve an edge lies along: its nearest segment is a curve segment and
// no input hard edge is about as near.
std::optional<std::uint32_t> curve_of_edge(const TriMesh& mesh, const VertexPair& e,
                                           const Bvh& segments, std::uint64_t input_hard_edges,
                                           const std::vector<std::uint32_t>& segment_curves,
                                           double slack) {
    const Vec3 mid = midpoint(mesh, e);
    const NearestHit nearest = nearest_point(segments, mid);
    if (!nearest.found || nearest.triangle < input_hard_edges) return std::nullopt;
    // The same tie rule as in `is_angle_edge`, with the opposite outcome. Given the same segments
    // and slack, an edge accepted there is therefore refused here, and angle edges and curve edges
    // stay disjoint.
    if (nearest_point_among_first(segments, mid, input_hard_edges,
                                  std::sqrt(nearest.squared_distance) + slack)
            .found)
        return std::nullopt;
    // Curve segments are numbered from `input_hard_edges` on in the tree: with 10 input hard
    // edges, segment 12 reads entry 2.
    return at(segment_curves, nearest.triangle - input_hard_edges);
}

// Points as degenerate triangles, for nearest-point look-ups.
Bvh point_tree(const std::vector<Vec3>& points) {
    std::vector<CornerTriple> corners;
    corners.reserve(points.size());
    for (const Vec3& p : points) corners.push_back({p, p, p});
    return build_bvh(std::move(corners));
}

// Whether p lies within `radius` (at most) of a point of the tree.
bool within(const Bvh& points, const Vec3& p, double radius) {
    const NearestHit hit = nearest_point(points, p);
    return hit.found && std::sqrt(hit.squared_distance) <= radius;
}

// Directed keys are enough because the feature lists copy their pairs from the hard edges without
// swapping the ends. A pair stored the other way round would not match.
void remove_pairs(std::vector<VertexPair>& list, const KeySet& gone) {
    std::erase_if(list, [&](const VertexPair& e) { return gone.contains(directed_key(e)); });
}

void remove_pairs(std::vector<CurveEdge>& list, const KeySet& gone) {
    std::erase_if(list, [&](const CurveEdge& e) { return gone.contains(directed_key(e.a, e.b)); });
}

// Appends to the lists without clearing them. Each list is drawn from a wider one, so the edge
// normals built for the hard edges serve all the later angle tests.
void fill_feature_lists(WorkSurface& s, const FeatureEdgeRequest& request,
                        std::uint64_t input_hard_edges, const Bvh* segments,
                        const CurveImprint& imprinted, double slack) {
    const EdgeNormalMap map = build_edge_normals(s.mesh, s.hard_edges);
    for (const VertexPair& e : s.hard_edges)
        if (is_smooth_edge(map, e, request.line_angle_deg)) s.line_edges.push_back(e);

    if (request.angle_edge_deg) {
        for (const VertexPair& e : s.line_edges)
            if (is_angle_edge(map, s.mesh, e, *request.angle_edge_deg, segments, input_hard_edges,
                              slack))
                s.angle_edges.push_back(e);
    }

    if (imprinted.curve_segments.empty() || segments == nullptr) return;
    for (const VertexPair& e : s.line_edges)
        if (const auto curve = curve_of_edge(s.mesh, e, *segments, input_hard_edges,
                                             imprinted.segment_curves, slack))
            s.curve_edges.push_back({e.first, e.second, *curve});

    // Curves whose imprinted edges stay hard: their pairs make guide_curve_edges.
    std::vector<std::uint32_t> sharp_curves;
    // One flagged segment makes its whole curve sharp. A curve may be entered several times, which
    // the binary search below tolerates.
    for (std::size_t i = 0; i < imprinted.segment_curves.size(); ++i)
        if (at(imprinted.segment_guide_edges, i) == 1)
            sharp_curves.push_back(imprinted.segment_curves[i]);
    std::sort(sharp_curves.begin(), sharp_curves.end());
    for (const CurveEdge& e : s.curve_edges) {
        // The two tests are independent, so an edge can enter both lists. A curve number beyond
        // the request's curves counts as not locked.
        if (e.curve < request.curves.size() && request.curves[e.curve].is_locked())
            s.locked_curve_edges.emplace_back(e.a, e.b);
        if (std::binary_search(sharp_curves.begin(), sharp_curves.end(), e.curve))
            s.guide_curve_edges.emplace_back(e.a, e.b);
    }
}

void let_go_near_locked_curves(WorkSurface& s, double lock_radius) {
    // The negated comparison also turns away a radius that is not a number, along with zero and
    // negative ones.
    if (!(lock_radius > 0.0) || s.locked_curve_edges.empty() || s.angle_edges.empty()) return;
    std::vector<Vec3> ends;
    for (const auto& [a, b] : s.locked_curve_edges) {
        ends.push_back(at(s.mesh.positions, a));
        ends.push_back(at(s.mesh.positions, b));
    }
    const Bvh tree = point_tree(ends);
    KeySet gone;
    // Distances run from end to end, not to the interior of an edge, and one near end is enough to
    // release the angle edge.
    for (const VertexPair& e : s.angle_edges)
        if (within(tree, s.mesh.positions[e.first], lock_radius) ||
            within(tree, s.mesh.positions[e.second], lock_radius))
            gone.add(directed_key(e));
    gone.seal();
    if (gone.empty()) return;
    // The curve lists need no removal, since an edge chosen as an angle edge is not chosen as a
    // curve edge.
    remove_pairs(s.hard_edges, gone);
    remove_pairs(s.line_edges, gone);
    remove_pairs(s.angle_edges, gone);
}

// The undirected keys of the line edges that are not angle edges.
KeySet plain_line_edges(const WorkSurface& s) {
    const KeySet angle = directed_set(s.angle_edges);
    KeySet plain;
    for (const VertexPair& e : s.line_edges)
        if (!angle.contains(directed_key(e))) plain.add(undirected_key(e));
    plain.seal();
    return plain;
}

void let_go_at_acute_corners(WorkSurface& s, double reach, bool curves_let_go) {
    if (s.line_edges.empty()) return;
    const double radius = 1.5 * reach;
    // Without curve segments the set stays empty: every acute pair then counts as `mixed` and
    // every line edge is tested against `for_other`, so all are treated alike. The caller must
    // have moved the curve segments into the surface before this call.
    const KeySet q = s.curve_segments.empty() ? KeySet{} : plain_line_edges(s);

    // Hard neighbours per vertex, each once, in vertex order.
    std::vector<std::uint64_t> arcs;
    arcs.reserve(2 * s.hard_edges.size());
    // Each edge is entered from both ends, so either vertex finds the other. A self-edge has no
    // direction and is left out.
    for (const auto& [a, b] : s.hard_edges) {
        if (a == b) continue;
        arcs.push_back(directed_key(a, b));
        arcs.push_back(directed_key(b, a));
    }
    std::sort(arcs.begin(), arcs.end());
    // Needed for correctness: an edge listed twice would otherwise form a pair with itself at
    // angle zero and make its vertex look acute.
    arcs.erase(std::unique(arcs.begin(), arcs.end()), arcs.end());

    std::vector<Vec3> for_plain;  // corners that let plain line edges go
    std::vector<Vec3> for_other;  // corners that let the other line edges go
    std::vector<std::uint32_t> around;
    std::vector<Vec3> directions;
    for (std::size_t i = 0; i < arcs.size();) {
        const auto v = static_cast<std::uint32_t>(arcs[i] >> 32);
        around.clear();
        // Moves `i` past the whole run of v, which is why the outer loop has no step of its own.
        // The cast keeps the low half of the key, the neighbour.
        for (; i < arcs.size() && (arcs[i] >> 32) == v; ++i)
            around.push_back(static_cast<std::uint32_t>(arcs[i]));
        if (around.size() < 2) continue;
        const Vec3& p = at(s.mesh.positions, v);
        directions.clear();
        for (const std::uint32_t w : around)
            directions.push_back(unit_or_zero(at(s.mesh.positions, w) - p));
        bool acute = false, mixed = false, both_lines = false;
        for (std::size_t x = 0; x < around.size(); ++x) {
            for (std::size_t y = x + 1; y < around.size(); ++y) {
                // Directions 40 degrees apart (dot 0.766) are acute, 60 degrees apart (0.5) are
                // not.
                if (!(directions[x].dot(directions[y]) > kAcuteCos)) continue;
                acute = true;
                const bool qx = q.contains(undirected_key(v, around[x]));
                const bool qy = q.contains(undirected_key(v, around[y]));
                // Set when neither edge of the pair is plain. A pair with exactly one plain edge
                // sets neither flag, so its corner releases edges just when `curves_let_go` is
                // set; otherwise `split_sharp_corners` deals with it.
                mixed = mixed || (!qx && !qy);
                both_lines = both_lines || (qx && qy);
            }
        }
        if (!acute) continue;
        // A corner with several acute pairs can enter both lists.
        if (both_lines || curves_let_go) for_plain.push_back(p);
        if (mixed) for_other.push_back(p);
    }
    if (for_plain.empty() && for_other.empty()) return;

    // One of the lists may be empty; `within` answers false when its tree finds nothing.
    const Bvh plain_tree = point_tree(for_plain);
    const Bvh other_tree = point_tree(for_other);
    KeySet gone;
    std::uint64_t count = 0;
    for (const VertexPair& e : s.line_edges) {
        const Bvh& tree = q.contains(undirected_key(e)) ? plain_tree : other_tree;
        if (within(tree, s.mesh.positions[e.first], radius) ||
            within(tree, s.mesh.positions[e.second], radius)) {
            gone.add(directed_key(e));
            ++count;
        }
    }
    gone.seal();
    if (count == 0) return;
    s.tip_edges_let_go += count;
    // An edge let go must leave all six lists, or a feature list would name an edge that is no
    // longer hard.
    remove_pairs(s.hard_edges, gone);
    remove_pairs(s.line_edges, gone);
    remove_pairs(s.guide_curve_edges, gone);
    remove_pairs(s.angle_edges, gone);
    remove_pairs(s.locked_curve_edges, gone);
    remove_pairs(s.curve_edges, gone);
}

// A corner of the triangle between two hard edges, sharper than 50 degrees,
// of which exactly one is a plain line edge.
bool has_sharp_feature_corner(const TriMesh& mesh, const Tri& tri, const KeySet& hard,
                              const KeySet& plain) {
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t v = tri[k];
        const std::uint32_t n = tri[(k + 1) % 3];
        const std::uint32_t p = tri[(k + 2) % 3];
        if (!hard.contains(undirected_key(v, n)) || !hard.contains(undirected_key(v, p))) continue;
        // Equal answers mean both sides are plain or neither is; the acute pass has its own rules
        // for those pairs.
        if (plain.contains(undirected_key(v, n)) == plain.contains(undirected_key(v, p))) continue;
        const Vec3& pv = at(mesh.positions, v);
        const Vec3 to_n = unit_or_zero(at(mesh.positions, n) - pv);
        const Vec3 to_p = unit_or_zero(at(mesh.positions, p) - pv);
        if (to_n.dot(to_p) > kAcuteCos) return true;
    }
    return false;
}

WorkSurface split_sharp_corners(WorkSurface s, std::optional<double> reach, bool curves_let_go) {
    if (s.curve_segments.empty() || s.hard_edges.empty()) return s;
    KeySet hard;
    for (const VertexPair& e : s.hard_edges) hard.add(undirected_key(e));
    hard.seal();
    const KeySet plain = plain_line_edges(s);
    const std::vector<Tri>& triangles = s.mesh.triangles;
    std::size_t first = 0;
    while (first < triangles.size() &&
           !has_sharp_feature_corner(s.mesh, triangles[first], hard, plain))
        ++first;
    // Nothing to split, or splitting is not wanted: the surface goes back as it came, without a
    // rebuild.
    if (first == triangles.size() || curves_let_go) return s;

    TriMesh mesh;
    // Copied rather than moved, because the loop still tests corners against the old mesh while
    // new points are appended here. Old vertices keep their indices, so the hard edges still fit.
    mesh.positions = s.mesh.positions;
    mesh.triangles.reserve(triangles.size() + 2);
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const Tri& tri = triangles[t];
        // Triangles before `first` were already found to have no such corner and are not tested
        // again.
        if (t < first || !has_sharp_feature_corner(s.mesh, tri, hard, plain)) {
            mesh.triangles.push_back(tri);
            continue;
        }
        QUORVEL_CHECK(mesh.positions.size() < kNone, "vertex indices fit below none");
        const auto m = static_cast<std::uint32_t>(mesh.positions.size());
        // The centroid: corners (0,0,0), (3,0,0) and (0,3,0) give (1,1,0).
        mesh.positions.push_back(
            (mesh.positions[tri[0]] + mesh.positions[tri[1]] + mesh.positions[tri[2]]) / 3.0);
        // Each child keeps one old side in its old direction, so orientation and neighbours are
        // unaffected. The two hard sides of the sharp corner end up in different triangles, parted
        // by an edge to the centroid.
        mesh.triangles.push_back({tri[0], tri[1], m});
        mesh.triangles.push_back({tri[1], tri[2], m});
        mesh.triangles.push_back({tri[2], tri[0], m});
    }
    WorkSurface split = build_work_surface(std::move(mesh), std::move(s.hard_edges), reach);
    move_curve_records(s, split);
    return split;
}

}  // namespace

WorkSurface finish_work_surface(WorkSurface surface, const FeatureEdgeRequest& request,
                                std::uint64_t input_hard_edges, const Bvh* segments,
                                CurveImprint imprinted, double base_edge, bool feature_lists) {
    QUORVEL_CHECK(imprinted.segment_curves.size() == imprinted.curve_segments.size() &&
                      imprinted.segment_guide_edges.size() == imprinted.curve_segments.size(),
                  "an imprint has a curve and a flag per segment");
    // Scales with the mesh: a base edge of 2 allows 0.000002.
    const double slack = 1e-6 * base_edge;
    if (feature_lists)
        fill_feature_lists(surface, request, input_hard_edges, segments, imprinted, slack);
    let_go_near_locked_curves(surface, request.lock_radius);

    // Moved after the lists are filled, which read the imprint, and before the acute pass, which
    // looks at the surface's own curve segments.
    surface.curve_segments = std::move(imprinted.curve_segments);
    surface.segment_curves = std::move(imprinted.segment_curves);
    surface.curve_gaps = imprinted.curve_gaps;

    if (request.acute_reach)
        let_go_at_acute_corners(surface, *request.acute_reach, request.curves_let_go);
    // Runs last, so corners whose edges were just let go cause no needless split.
    return split_sharp_corners(std::move(surface), request.acute_reach, request.curves_let_go);
}

}  // namespace quorvel
