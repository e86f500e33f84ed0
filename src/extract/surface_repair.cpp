/*
 * Counts a mesh's topology and repairs its faces in three steps. Dropping faces leaves each
 * directed side in use at most once; hole filling then follows the sides that lack an opposite,
 * cuts the walks into simple loops and closes them; splitting gives touching fans their own
 * vertices. The hole step shares one set of undirected edges with the class that cuts loops, so a
 * diagonal made for one loop is known to the next. Faces are changed in place and new vertices are
 * appended, so existing vertex indices stay valid.
 */
#include "extract/surface_repair.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <set>
#include <span>

#include "base/error.hpp"
#include "extract/vertex_classes.hpp"

namespace quorvel {
namespace {

// Key of a directed side: 3 to 7 and 7 to 3 differ. The origin sits in the high half, so an
// ordered set of keys runs by origin, then target.
std::uint64_t side_key(std::uint32_t a, std::uint32_t b) {
    return (std::uint64_t(a) << 32) | b;
}

std::uint64_t edge_set_key(std::uint32_t a, std::uint32_t b) {
    return a < b ? side_key(a, b) : side_key(b, a);
}

bool has_repeated_corner(const std::vector<std::uint32_t>& face) {
    std::vector<std::uint32_t> sorted = face;
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

// Sum of the Newell area vectors of the faces round each vertex.
std::vector<Vec3> corner_normals(const PolyMesh& mesh) {
    std::vector<Vec3> normals(mesh.positions.size(), Vec3::Zero());
    for (const auto& face : mesh.faces) {
        Vec3 area = Vec3::Zero();
        for (std::size_t k = 0; k < face.size(); ++k)
            area += at(mesh.positions, face[k]).cross(mesh.positions[face[(k + 1) % face.size()]]);
        for (const std::uint32_t v : face) normals[v] += area;
    }
    return normals;
}

// Angle of d about the normal n in a fixed frame of the plane normal to n.
double angle_about(const Vec3& n, const Vec3& d) {
    const Vec3 unit = unit_or_zero(n);
    // The helper axis changes when the normal comes near the x axis, where the cross product would
    // shrink towards zero. The frame depends on n alone, so angles from separate calls with the
    // same n can be compared.
    Vec3 t1 = unit.cross(std::abs(unit.x()) < 0.9 ? Vec3(1, 0, 0) : Vec3(0, 1, 0));
    t1 = unit_or_zero(t1);
    // t1, t2 and the normal form a right-handed frame: angles grow counter-clockwise seen from the
    // tip of n, and the part of d along n drops out.
    const Vec3 t2 = unit.cross(t1);
    return std::atan2(d.dot(t2), d.dot(t1));
}

// Cuts a simple loop (wound as the faces that fill it must run) into faces
// of three or four corners along short diagonals that are not edges yet.
class LoopFiller {
public:
    LoopFiller(PolyMesh& mesh, std::set<std::uint64_t>& edges) : mesh_(mesh), edges_(edges) {}

    void fill(std::vector<std::uint32_t> loop) {
        std::vector<std::vector<std::uint32_t>> pending{std::move(loop)};
        while (!pending.empty()) {
            std::vector<std::uint32_t> polygon = std::move(pending.back());
            pending.pop_back();
            const std::size_t n = polygon.size();
            if (n < 3) continue;
            if (n <= 4) {
                emit(polygon);
                continue;
            }
            const auto cut = best_diagonal(polygon);
            if (!cut) {
                fan(polygon);
                continue;
            }
            const auto [i, j] = *cut;
            // Recorded at once, so that neither piece nor a later loop can pick the same pair as a
            // new diagonal.
            edges_.insert(edge_set_key(polygon[i], polygon[j]));
            // The pieces share both ends of the cut and keep the loop's direction, so they run the
            // diagonal opposite ways. With n = 8 and cut (1, 4) they are corners 1 2 3 4 and 4 5 6
            // 7 0 1.
            pending.emplace_back(polygon.begin() + std::ptrdiff_t(i), polygon.begin() + std::ptrdiff_t(j) + 1);
            std::vector<std::uint32_t> rest(polygon.begin() + std::ptrdiff_t(j), polygon.end());
            rest.insert(rest.end(), polygon.begin(), polygon.begin() + std::ptrdiff_t(i) + 1);
            pending.push_back(std::move(rest));
        }
    }

private:
    void emit(const std::vector<std::uint32_t>& face) {
        for (std::size_t k = 0; k < face.size(); ++k)
            edges_.insert(edge_set_key(face[k], face[(k + 1) % face.size()]));
        mesh_.faces.push_back(face);
    }

    // The diagonal (i, j), i < j, with the lowest ratio of its length to the
    // shorter way round the loop between its ends: a waist of the loop. Both
    // pieces keep three corners, four where the loop has room; long loops
    // are cut near the middle so the work stays near n^2 log n.
    std::optional<std::pair<std::size_t, std::size_t>> best_diagonal(
        const std::vector<std::uint32_t>& polygon) const {
        const std::size_t n = polygon.size();
        std::vector<double> along(n + 1, 0.0);
        for (std::size_t k = 0; k < n; ++k)
            along[k + 1] = along[k] + (mesh_.positions[polygon[(k + 1) % n]] -
                                       mesh_.positions[polygon[k]]).norm();
        // Ends at least three sides apart leave both pieces four corners or more; a loop of five
        // can only part into a triangle and a quad.
        const std::size_t least = n >= 6 ? 3 : 2;
        // For n = 90 the ends must lie 30 to 60 sides apart, so both pieces are well below the
        // size of the loop.
        const std::size_t balanced = n > 64 ? n / 3 : least;
        std::optional<std::pair<std::size_t, std::size_t>> best;
        double best_score = INFINITY;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + least; j < n; ++j) {
                const std::size_t k = j - i;
                if (std::min(k, n - k) < std::max(least, balanced)) continue;
                if (edges_.contains(edge_set_key(polygon[i], polygon[j]))) continue;
                const double way = std::min(along[j] - along[i], along[n] - (along[j] - along[i]));
                const double length = (mesh_.positions[polygon[i]] - mesh_.positions[polygon[j]]).norm();
                // Corners that coincide along the loop would divide by zero; infinity never beats
                // the current best, so such a pair is not chosen here.
                const double score = way > 0.0 ? length / way : INFINITY;
                if (score < best_score) {
                    best_score = score;
                    best = std::pair{i, j};
                }
            }
        // Takes the first pair in index order that is not yet an edge; the bound n - 2 shuts out
        // (0, n - 1), which is a side of the loop. If this finds nothing either, the caller builds
        // a fan.
        if (!best && n > 4) {
            // Every diagonal exists already: fall back to any piece sizes.
            for (std::size_t i = 0; i < n && !best; ++i)
                for (std::size_t j = i + 2; j < n && !best; ++j)
                    if (j - i <= n - 2 && !edges_.contains(edge_set_key(polygon[i], polygon[j])))
                        best = std::pair{i, j};
        }
        return best;
    }

    // Quads (and a last triangle for an odd loop) round a new centre vertex.
    void fan(const std::vector<std::uint32_t>& polygon) {
        const std::size_t n = polygon.size();
        Vec3 centre = Vec3::Zero();
        for (const std::uint32_t v : polygon) centre += mesh_.positions[v];
        const auto c = static_cast<std::uint32_t>(mesh_.positions.size());
        mesh_.positions.push_back(centre / double(n));
        std::size_t k = 0;
        // Six corners give quads on 0 1 2, 2 3 4 and 4 5 0. Five give quads on 0 1 2 and 2 3 4,
        // and the leftover k = 4 closes with a triangle on 4 0.
        for (; k + 2 <= n; k += 2)
            emit({c, polygon[k], polygon[k + 1], polygon[(k + 2) % n]});
        if (k < n) emit({c, polygon[k], polygon[(k + 1) % n]});
    }

    PolyMesh& mesh_;
    std::set<std::uint64_t>& edges_;
};

}  // namespace

namespace {

// The topology counts of faces given by corner lists (corners(f) for face
// f). The face sides are bucketed by their smaller vertex, each side as its
// larger vertex and its direction, so that each edge's sides come together
// without a map; edges are then taken in order of (smaller, larger) vertex.
template <class Corners>
SurfaceTopology topology_of(std::size_t n_vertices, std::size_t n_faces, const Corners& corners) {
    SurfaceTopology t;
    std::vector<char> used(n_vertices, 0);
    VertexClasses parts(n_vertices);
    std::vector<std::uint32_t> start(n_vertices + 1, 0);
    for (std::size_t f = 0; f < n_faces; ++f) {
        const auto face = corners(f);
        for (std::size_t k = 0; k < face.size(); ++k) {
            const std::uint32_t a = face[k], b = face[(k + 1) % face.size()];
            at(used, a) = 1;
            at(used, b) = 1;
            // Counted one place up, so the running sum below turns the counts into the first index
            // of each vertex's bucket.
            ++start[std::min(a, b) + 1];
            const std::uint32_t ra = parts.root(a), rb = parts.root(b);
            if (ra != rb) parts.join_at_smallest(ra, rb);
        }
    }
    for (std::size_t v = 0; v < n_vertices; ++v) start[v + 1] += start[v];
    // Entry: larger vertex << 1 | 1 when the side runs from larger to smaller.
    std::vector<std::uint64_t> entries(start[n_vertices]);
    {
        std::vector<std::uint32_t> cursor(start.begin(), start.end() - 1);
        for (std::size_t f = 0; f < n_faces; ++f) {
            const auto face = corners(f);
            for (std::size_t k = 0; k < face.size(); ++k) {
                const std::uint32_t a = face[k], b = face[(k + 1) % face.size()];
                // Side 3 to 7 goes into bucket 3 as 14, side 7 to 3 into the same bucket as 15.
                // Sorting then puts all sides of an edge next to each other, forward ones first.
                entries[cursor[std::min(a, b)]++] = (std::uint64_t(std::max(a, b)) << 1) | (a > b);
            }
        }
    }
    VertexClasses loops(n_vertices);
    std::vector<char> on_border(n_vertices, 0);
    std::int64_t n_edges = 0;
    for (std::uint32_t lo = 0; lo < n_vertices; ++lo) {
        const auto first = entries.begin() + start[lo], last = entries.begin() + start[lo + 1];
        std::sort(first, last);
        for (auto run = first; run != last;) {
            const std::uint64_t hi = *run >> 1;
            std::uint32_t forward = 0, backward = 0;
            for (; run != last && (*run >> 1) == hi; ++run) ++((*run & 1) ? backward : forward);
            ++n_edges;
            if (forward > 1) ++t.misoriented_edges;
            if (backward > 1) ++t.misoriented_edges;
            const std::uint32_t count = forward + backward;
            if (count == 1) {
                ++t.border_edges;
                const auto b = static_cast<std::uint32_t>(hi);
                on_border[lo] = on_border[b] = 1;
                // Border edges that meet at a vertex fall into one group, so two borders touching
                // at a point count as one loop.
                const std::uint32_t ra = loops.root(lo), rb = loops.root(b);
                if (ra != rb) loops.join_at_smallest(ra, rb);
            }
            if (count > 2) ++t.non_manifold_edges;
        }
    }
    std::int64_t n_used = 0;
    for (std::uint32_t v = 0; v < used.size(); ++v) {
        if (!used[v]) continue;
        ++n_used;
        if (parts.root(v) == v) ++t.parts;
        if (on_border[v] && loops.root(v) == v) ++t.border_loops;
    }
    t.euler = n_used - n_edges + std::int64_t(n_faces);
    return t;
}

}  // namespace

SurfaceTopology surface_topology(const PolyMesh& mesh) {
    return topology_of(mesh.positions.size(), mesh.faces.size(), [&](std::size_t f) {
        return std::span<const std::uint32_t>(mesh.faces[f]);
    });
}

SurfaceTopology surface_topology(const TriMesh& mesh) {
    return topology_of(mesh.positions.size(), mesh.triangles.size(), [&](std::size_t f) {
        return std::span<const std::uint32_t>(mesh.triangles[f]);
    });
}

bool same_topology(const SurfaceTopology& input, const SurfaceTopology& result) {
    // The number of border edges is not compared, as the same border can be cut into more or fewer
    // edges.
    return input.parts == result.parts && input.euler == result.euler &&
           input.border_loops == result.border_loops &&
           result.non_manifold_edges <= input.non_manifold_edges &&
           result.misoriented_edges <= input.misoriented_edges;
}

std::uint64_t drop_conflicting_faces(PolyMesh& mesh) {
    const std::size_t n = mesh.faces.size();
    std::vector<std::uint32_t> order;
    order.reserve(n);
    for (std::uint32_t f = 0; f < n; ++f)
        if (mesh.faces[f].size() == 4) order.push_back(f);
    for (std::uint32_t f = 0; f < n; ++f)
        if (mesh.faces[f].size() != 4) order.push_back(f);
    // Holds directed sides. With each taken once at most, an edge ends up with no more than two
    // faces, and those run opposite ways: after face 0 1 2 3, face 1 0 4 fits and face 0 1 5 is
    // dropped.
    std::set<std::uint64_t> taken;
    std::vector<char> keep(n, 0);
    for (const std::uint32_t f : order) {
        const auto& face = mesh.faces[f];
        if (face.size() < 3 || has_repeated_corner(face)) continue;
        bool free = true;
        for (std::size_t k = 0; k < face.size() && free; ++k)
            free = !taken.contains(side_key(face[k], face[(k + 1) % face.size()]));
        if (!free) continue;
        // Sides are entered only after the whole face has passed, so a rejected face blocks
        // nothing.
        for (std::size_t k = 0; k < face.size(); ++k)
            taken.insert(side_key(face[k], face[(k + 1) % face.size()]));
        keep[f] = 1;
    }
    std::vector<std::vector<std::uint32_t>> kept;
    kept.reserve(n);
    for (std::uint32_t f = 0; f < n; ++f)
        if (keep[f]) kept.push_back(std::move(mesh.faces[f]));
    const std::uint64_t dropped = n - kept.size();
    mesh.faces = std::move(kept);
    return dropped;
}

std::uint64_t fill_holes(PolyMesh& mesh, const HoleFilling& filling) {
    std::set<std::uint64_t> sides, edges;
    for (const auto& face : mesh.faces)
        for (std::size_t k = 0; k < face.size(); ++k) {
            const std::uint32_t a = face[k], b = face[(k + 1) % face.size()];
            sides.insert(side_key(a, b));
            edges.insert(edge_set_key(a, b));
        }
    // Hole half-edges: the way back along every side that has no twin,
    // grouped by origin, in ascending (origin, target) order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> holes;
    for (const std::uint64_t s : sides) {
        const auto a = std::uint32_t(s >> 32), b = std::uint32_t(s & 0xFFFFFFFFu);
        // The half-edge is stored reversed: a side 3 to 7 without 7 to 3 gives (7, 3). A face
        // filled in along it therefore winds the same way as its neighbour.
        if (!sides.contains(side_key(b, a))) holes.emplace_back(b, a);
    }
    // The sides were visited by their own origin, which is the target here, so sorting is needed
    // before grouping by origin.
    std::sort(holes.begin(), holes.end());
    if (holes.empty()) return 0;
    std::vector<std::uint32_t> first(mesh.positions.size() + 1, 0);
    for (const auto& [a, b] : holes) ++first[a + 1];
    for (std::size_t v = 0; v < mesh.positions.size(); ++v) first[v + 1] += first[v];
    const std::vector<Vec3> normals = corner_normals(mesh);
    std::vector<char> used(holes.size(), 0);

    // The next hole half-edge out of t after arriving from b: where several
    // leave t, the one that closes the narrowest wedge back to b, so the
    // walk keeps to one hole as the face tracing keeps to one face.
    const auto next_from = [&](std::uint32_t b, std::uint32_t t, std::uint32_t start) {
        std::uint32_t chosen = kNone;
        double best = INFINITY;
        const double to_b = angle_about(normals[t], mesh.positions[b] - mesh.positions[t]);
        for (std::uint32_t h = first[t]; h < first[t + 1]; ++h) {
            // The starting half-edge stays eligible though used; otherwise the walk could never
            // close.
            if (used[h] && h != start) continue;
            if (first[t + 1] - first[t] == 1) return h;
            const double to_c =
                angle_about(normals[t], mesh.positions[holes[h].second] - mesh.positions[t]);
            // fmod keeps the sign, so a result of zero or less is moved up into (0, 2 pi]: -3 - 1
            // = -4 becomes 2.28. Going straight back along the arrival direction counts as a full
            // turn and so comes last.
            double wedge = std::fmod(to_b - to_c, 2.0 * std::numbers::pi);
            if (wedge <= 0.0) wedge += 2.0 * std::numbers::pi;
            if (wedge < best) {
                best = wedge;
                chosen = h;
            }
        }
        return chosen;
    };

    const auto is_input_border = [&](const std::vector<std::uint32_t>& loop) {
        if (filling.borders == nullptr || filling.borders->corners.empty()) return false;
        std::size_t near = 0;
        const double d2 = filling.border_distance * filling.border_distance;
        for (const std::uint32_t v : loop) {
            const NearestHit hit = nearest_point(*filling.borders, mesh.positions[v]);
            if (hit.found && hit.squared_distance <= d2) ++near;
        }
        return 2 * near >= loop.size();
    };

    LoopFiller filler(mesh, edges);
    std::uint64_t filled = 0;
    std::vector<std::uint32_t> walk, stack;
    // Index of each vertex on `stack`, or kNone when it is not there. Every push and pop has to
    // keep the two in step.
    std::vector<std::uint32_t> stack_position(mesh.positions.size(), kNone);
    std::vector<std::vector<std::uint32_t>> loops;
    const auto take_loop = [&](std::size_t from) {
        for (std::size_t p = from; p < stack.size(); ++p) stack_position[stack[p]] = kNone;
        if (stack.size() - from >= 3)
            loops.emplace_back(stack.begin() + std::ptrdiff_t(from), stack.end());
        stack.resize(from);
    };
    for (std::uint32_t start = 0; start < holes.size(); ++start) {
        if (used[start]) continue;
        walk.clear();
        bool closed = false;
        for (std::uint32_t h = start;;) {
            // Marking on the way makes the walk finite, since each step needs an unused half-edge
            // or ends at the start.
            used[h] = 1;
            walk.push_back(holes[h].first);
            const std::uint32_t next = next_from(holes[h].first, holes[h].second, start);
            if (next == start) {
                closed = true;
                break;
            }
            if (next == kNone) break;
            h = next;
        }
        if (!closed) continue;
        for (const std::uint32_t x : walk) {
            // A vertex met twice closes an inner loop, which is cut out. Walk 1 2 3 4 2 5 6 yields
            // loop 2 3 4 and goes on from 1 with 2 5 6, leaving loop 1 2 5 6.
            if (stack_position[x] != kNone) take_loop(stack_position[x]);
            stack_position[x] = std::uint32_t(stack.size());
            stack.push_back(x);
        }
        take_loop(0);
    }
    // Filling waits until all loops are known, because a fan adds vertices, while the offsets,
    // normals and stack positions above are sized for the vertices before it.
    for (auto& loop : loops) {
        if (is_input_border(loop)) continue;
        filler.fill(std::move(loop));
        ++filled;
    }
    return filled;
}

std::uint64_t split_pinched_vertices(PolyMesh& mesh) {
    const std::size_t n = mesh.positions.size();
    // Corners grouped by vertex: (face, slot).
    std::vector<std::uint32_t> first(n + 1, 0);
    for (const auto& face : mesh.faces)
        for (const std::uint32_t v : face) ++at(first, v + 1);
    for (std::size_t v = 0; v < n; ++v) first[v + 1] += first[v];
    std::vector<std::pair<std::uint32_t, std::uint32_t>> corners(first[n]);
    std::vector<std::uint32_t> fill = first;
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f)
        for (std::uint32_t k = 0; k < mesh.faces[f].size(); ++k)
            corners[fill[mesh.faces[f][k]]++] = {f, k};

    std::uint64_t copies = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;  // (other end, corner)
    for (std::uint32_t v = 0; v < n; ++v) {
        const std::uint32_t count = first[v + 1] - first[v];
        if (count < 2) continue;
        VertexClasses fans(count);
        seen.clear();
        for (std::uint32_t c = 0; c < count; ++c) {
            const auto [f, k] = corners[first[v] + c];
            const auto& face = mesh.faces[f];
            const std::uint32_t ends[2] = {face[(k + 1) % face.size()],
                                           face[(k + face.size() - 1) % face.size()]};
            // Two corners with the same other end w share the edge v-w, so their faces belong to
            // one fan.
            for (const std::uint32_t w : ends) {
                const auto it = std::find_if(seen.begin(), seen.end(),
                                             [&](const auto& e) { return e.first == w; });
                if (it == seen.end()) {
                    seen.emplace_back(w, c);
                    continue;
                }
                const std::uint32_t a = fans.root(it->second), b = fans.root(c);
                if (a != b) fans.join_at_smallest(a, b);
            }
        }
        const ClassNumbering numbering = fans.number_classes();
        if (numbering.n_classes < 2) continue;
        // The first group keeps v and the others get copies: two triangles 5 1 2 and 5 3 4 that
        // meet only at 5 form two groups, and the second one is moved to a new index.
        std::vector<std::uint32_t> copy_of(numbering.n_classes, v);
        for (std::size_t g = 1; g < numbering.n_classes; ++g) {
            copy_of[g] = static_cast<std::uint32_t>(mesh.positions.size());
            mesh.positions.push_back(mesh.positions[v]);
            ++copies;
        }
        for (std::uint32_t c = 0; c < count; ++c) {
            const auto [f, k] = corners[first[v] + c];
            // Later vertices see the renamed ends. Their grouping holds, because two faces sharing
            // the edge v-w are in one fan at v and so receive the same copy.
            mesh.faces[f][k] = copy_of[numbering.class_of[c]];
        }
    }
    return copies;
}

}  // namespace quorvel
