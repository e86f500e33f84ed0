/*
 * Builds lookup tables over a polygon mesh and answers neighbourhood questions from them. The
 * build lists the faces of each vertex, sorts the directed face sides into edges, marks open and
 * sharp edges, derives neighbour lists and ends with the face normals. Lists of varying length
 * share one flat array, where item i owns the range from offsets[i] up to offsets[i + 1]. Moving
 * vertices later refreshes the normals around them, while connectivity, marks and length unit stay
 * as built. The context points into the given mesh, which has to outlive it.
 */
#include "tools/reflection_context.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "base/parallel.hpp"

namespace quorvel {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// One run of a face along an edge; forward when it runs from the smaller end.
struct EdgeUse {
    u32 a, b, face;
    bool forward;

    bool operator<(const EdgeUse& o) const {
        if (a != o.a) return a < o.a;
        if (b != o.b) return b < o.b;
        if (face != o.face) return face < o.face;
        return forward < o.forward;
    }
};

// Per corner of a face: whether its vertex first occurs there, written
// into `first`. Faces are small as a rule; a long one is looked at through
// a sorted copy so that a face of many corners does not cost its size squared.
void first_occurrences(std::span<const u32> face, std::vector<char>& first) {
    const std::size_t n = face.size();
    first.assign(n, 1);
    if (n <= 32) {
        for (std::size_t i = 1; i < n; ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (face[j] == face[i]) {
                    first[i] = 0;
                    break;
                }
        return;
    }
    // Pairing vertex and corner index sorts equal vertices by corner, so the earliest keeps its
    // flag: 4, 7, 4, 9 would give 1, 1, 0, 1.
    std::vector<std::pair<u32, std::size_t>> sorted(n);
    for (std::size_t i = 0; i < n; ++i) sorted[i] = {face[i], i};
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t k = 1; k < n; ++k)
        if (sorted[k].first == sorted[k - 1].first) first[sorted[k].second] = 0;
}

// The value needs a full order too: a plain < is not a valid sort order once a not-a-number is
// among the values.
bool crease_less(const CreaseValue& x, const CreaseValue& y) {
    if (x.a != y.a) return x.a < y.a;
    if (x.b != y.b) return x.b < y.b;
    return total_order_less(x.value, y.value);
}

// The creases as (smaller, larger) pairs, ascending, each pair once with its
// smallest value.
std::vector<CreaseValue> sorted_creases(std::span<const CreaseValue> creases) {
    std::vector<CreaseValue> sorted(creases.begin(), creases.end());
    for (CreaseValue& c : sorted)
        if (c.b < c.a) std::swap(c.a, c.b);
    std::sort(sorted.begin(), sorted.end(), crease_less);
    // The first of each run has the smallest value. Creases (5, 2, 0.8) and (2, 5, 0.3) become (2,
    // 5, 0.3), which is not sharp at a threshold of 0.5.
    std::vector<CreaseValue> unique;
    for (const CreaseValue& c : sorted)
        if (unique.empty() || unique.back().a != c.a || unique.back().b != c.b) unique.push_back(c);
    return unique;
}

// Needs the output of sorted_creases and an edge with its smaller end first; the search compares
// the ends alone.
bool is_sharp(const std::vector<CreaseValue>& creases, const EdgeKey& edge, double sharp_crease) {
    const auto it = std::lower_bound(
        creases.begin(), creases.end(), edge, [](const CreaseValue& c, const EdgeKey& e) {
            return c.a != e[0] ? c.a < e[0] : c.b < e[1];
        });
    return it != creases.end() && it->a == edge[0] && it->b == edge[1] &&
           it->value >= sharp_crease;
}

}  // namespace

// The first call copies the mesh's positions into the context; later calls return that copy with
// the moves made so far. The given mesh stays unchanged.
std::vector<Vec3>& ReflectionContext::owned_positions() {
    if (!owns_positions) {
        own_positions = *mesh_positions;
        owns_positions = true;
    }
    return own_positions;
}

// Counts 2, 0, 3 give offsets 0, 2, 2, 5: an empty item has equal bounds and the last entry is the
// total.
std::vector<std::uint64_t> prefix_offsets(std::span<const std::uint32_t> counts) {
    std::vector<u64> offsets(counts.size() + 1, 0);
    for (std::size_t i = 0; i < counts.size(); ++i) offsets[i + 1] = offsets[i] + counts[i];
    return offsets;
}

// For a flat polygon the length is twice its area: the unit square (0, 0), (1, 0), (1, 1), (0, 1)
// in the xy plane gives (0, 0, 2). No points give zero.
Vec3 newell_vector(std::span<const Vec3> points) {
    Vec3 n = Vec3::Zero();
    const std::size_t count = points.size();
    for (std::size_t i = 0; i < count; ++i) {
        const Vec3& p = points[i];
        const Vec3& q = points[(i + 1) % count];
        n.x() += (p.y() - q.y()) * (p.z() + q.z());
        n.y() += (p.z() - q.z()) * (p.x() + q.x());
        n.z() += (p.x() - q.x()) * (p.y() + q.y());
    }
    return n;
}

// Forms the same sum as newell_vector straight from the face's indices. The length is returned
// even when it is too small, or not a number, and the normal is missing.
std::pair<std::optional<Vec3>, double> polygon_normal(std::span<const std::uint32_t> face,
                                                      const std::vector<Vec3>& positions,
                                                      double length_unit) {
    Vec3 n = Vec3::Zero();
    const std::size_t count = face.size();
    for (std::size_t i = 0; i < count; ++i) {
        const Vec3& p = positions[face[i]];
        const Vec3& q = positions[face[(i + 1) % count]];
        n.x() += (p.y() - q.y()) * (p.z() + q.z());
        n.y() += (p.z() - q.z()) * (p.x() + q.x());
        n.z() += (p.x() - q.x()) * (p.y() + q.y());
    }
    const double length = n.norm();
    if (length > least_newell_length(length_unit)) return {Vec3(n / length), length};
    return {std::nullopt, length};
}

std::vector<Vec3> gather_points(std::span<const std::uint32_t> vertices,
                                const std::vector<Vec3>& positions) {
    std::vector<Vec3> points;
    points.reserve(vertices.size());
    for (u32 v : vertices) points.push_back(positions[v]);
    return points;
}

// Corner indices are used unchecked and must be below the number of positions. A crease that names
// no edge of the mesh has no effect, since sharpness is looked up from the edges.
ReflectionContext build_reflection_context(const PolyMesh& mesh, std::span<const CreaseValue> creases,
                                           double sharp_crease) {
    ReflectionContext ctx;
    ctx.faces = &mesh.faces;
    ctx.mesh_positions = &mesh.positions;
    const std::size_t nv = mesh.positions.size();
    const std::size_t nf = mesh.faces.size();

    // Faces per vertex (first occurrences only), and the directed edge uses
    // bucketed by their smaller vertex: a counting pass, then a filling pass.
    std::vector<u32> face_counts(nv, 0), use_counts(nv, 0);
    std::vector<char> first;
    for (const auto& face : mesh.faces) {
        const std::size_t n = face.size();
        first_occurrences(face, first);
        for (std::size_t i = 0; i < n; ++i) {
            const u32 v = face[i], w = face[(i + 1) % n];
            if (first[i]) ++face_counts[v];
            // A side from a vertex to itself is no edge. The filling pass must use the same two
            // conditions, or its cursors would leave their ranges.
            if (v != w) ++use_counts[std::min(v, w)];
        }
    }
    ctx.face_offsets = prefix_offsets(face_counts);
    ctx.vertex_faces.resize(ctx.face_offsets[nv]);
    const std::vector<u64> use_offsets = prefix_offsets(use_counts);
    std::vector<EdgeUse> uses(use_offsets[nv]);
    {
        // The cursors are copies, so the offsets stay intact. Visiting faces in ascending order
        // leaves each vertex's face list ascending.
        std::vector<u64> face_cursor(ctx.face_offsets.begin(), ctx.face_offsets.end() - 1);
        std::vector<u64> use_cursor(use_offsets.begin(), use_offsets.end() - 1);
        for (std::size_t f = 0; f < nf; ++f) {
            const auto& face = mesh.faces[f];
            const std::size_t n = face.size();
            first_occurrences(face, first);
            for (std::size_t i = 0; i < n; ++i) {
                const u32 v = face[i], w = face[(i + 1) % n];
                if (first[i]) ctx.vertex_faces[face_cursor[v]++] = u32(f);
                const u32 a = std::min(v, w);
                if (v != w) uses[use_cursor[a]++] = {a, std::max(v, w), u32(f), v < w};
            }
        }
    }
    // Sorting each bucket sorts the whole list; equal uses are equal in
    // every field, so the order does not depend on the workers.
    parallel_for(nv, 1024, [&](std::size_t v) {
        std::sort(uses.begin() + use_offsets[v], uses.begin() + use_offsets[v + 1]);
    });
    ctx.edge_faces.resize(uses.size());
    // Most edges have two uses; reserving for that avoids regrowing the lists.
    ctx.edges.reserve(uses.size() / 2 + 1);
    ctx.edge_face_offsets.reserve(uses.size() / 2 + 2);
    ctx.edge_face_offsets.push_back(0);
    // A change of ends opens a new edge, and its start is the end of the edge before. Uses (0,1),
    // (0,1), (0,2) give offsets 0, 2, 3, the 3 being added after the loop.
    for (std::size_t k = 0; k < uses.size(); ++k) {
        const EdgeUse& use = uses[k];
        ctx.edge_faces[k] = use.face;
        if (ctx.edges.empty() || ctx.edges.back() != EdgeKey{use.a, use.b}) {
            if (!ctx.edges.empty()) ctx.edge_face_offsets.push_back(k);
            ctx.edges.push_back({use.a, use.b});
            continue;
        }
        const u64 count = k + 1 - ctx.edge_face_offsets.back();
        // Faces that agree on their side run a shared edge in opposite directions. The same
        // direction twice, or a third use, breaks that, and faces_turn_beyond then ignores the
        // sign of normals.
        if (use.forward == uses[k - 1].forward || count > 2) ctx.oriented = false;
    }
    if (!ctx.edges.empty()) ctx.edge_face_offsets.push_back(uses.size());
    uses = {};

    // Marks, border flags, sharp counts and the neighbour lists.
    const std::vector<CreaseValue> sorted = sorted_creases(creases);
    const std::size_t ne = ctx.edges.size();
    std::vector<u32> edge_counts(nv, 0);
    ctx.marked_edges.assign(ne, 0);
    ctx.border.assign(nv, 0);
    ctx.sharp_count.assign(nv, 0);
    for (std::size_t e = 0; e < ne; ++e) {
        const auto [a, b] = ctx.edges[e];
        ++edge_counts[a];
        ++edge_counts[b];
        const bool sharp = !sorted.empty() && is_sharp(sorted, ctx.edges[e], sharp_crease);
        // Border means exactly one use; an edge with three or more uses does not count as border
        // here.
        const bool once = ctx.edge_face_offsets[e + 1] - ctx.edge_face_offsets[e] == 1;
        if (once) ctx.border[a] = ctx.border[b] = 1;
        if (sharp) {
            ++ctx.sharp_count[a];
            ++ctx.sharp_count[b];
        }
        ctx.marked_edges[e] = once || sharp;
    }
    ctx.neighbour_offsets = prefix_offsets(edge_counts);
    ctx.neighbours.resize(ctx.neighbour_offsets[nv]);
    {
        std::vector<u64> cursor(ctx.neighbour_offsets.begin(), ctx.neighbour_offsets.end() - 1);
        for (const auto& [a, b] : ctx.edges) {
            ctx.neighbours[cursor[a]++] = b;
            ctx.neighbours[cursor[b]++] = a;
        }
    }
    // Edges sorted by (smaller, larger) give each vertex its smaller
    // neighbours first and then its larger ones, so every list is ascending.

    const double diagonal = box_diagonal(mesh.positions);
    // A zero or non-finite diagonal keeps the default unit. This must come before the normals,
    // whose smallest accepted length depends on it.
    if (diagonal > 0.0 && std::isfinite(diagonal)) ctx.length_unit = diagonal;
    ctx.face_normals = parallel_map(nf, [&](std::size_t f) {
        return polygon_normal(mesh.faces[f], mesh.positions, ctx.length_unit).first;
    });
    return ctx;
}

// Takes the ends in either order. The binary search relies on the build having appended the edges
// in ascending order.
std::optional<std::size_t> find_edge(const ReflectionContext& context, std::uint32_t a,
                                     std::uint32_t b) {
    const EdgeKey key{std::min(a, b), std::max(a, b)};
    const auto it = std::lower_bound(context.edges.begin(), context.edges.end(), key);
    if (it == context.edges.end() || *it != key) return std::nullopt;
    return std::size_t(it - context.edges.begin());
}

// The span views the context's own array. A face that runs along the edge twice is listed twice,
// and an unknown edge gives an empty span.
std::span<const std::uint32_t> faces_of_edge(const ReflectionContext& context, std::uint32_t a,
                                             std::uint32_t b) {
    const auto e = find_edge(context, a, b);
    if (!e) return {};
    const u64 begin = context.edge_face_offsets[*e], end = context.edge_face_offsets[*e + 1];
    return std::span<const u32>(context.edge_faces).subspan(begin, end - begin);
}

// A face that passes the vertex several times is listed once, because the build took first
// occurrences only.
std::span<const std::uint32_t> faces_of_vertex(const ReflectionContext& context, std::uint32_t v) {
    const u64 begin = context.face_offsets[v], end = context.face_offsets[v + 1];
    return std::span<const u32>(context.vertex_faces).subspan(begin, end - begin);
}

std::span<const std::uint32_t> neighbours_of(const ReflectionContext& context, std::uint32_t v) {
    const u64 begin = context.neighbour_offsets[v], end = context.neighbour_offsets[v + 1];
    return std::span<const u32>(context.neighbours).subspan(begin, end - begin);
}

std::vector<std::uint32_t> marked_neighbours(const ReflectionContext& context, std::uint32_t v) {
    std::vector<u32> out;
    for (u32 n : neighbours_of(context, v)) {
        const auto e = find_edge(context, v, n);
        if (e && context.marked_edges[*e]) out.push_back(n);
    }
    return out;
}

// Finds the largest angle, in radians, that exceeds limit; if none does, the result is not turned
// and carries limit itself. The given normal must have unit length, as the dot product is used as
// a cosine.
FaceTurn faces_turn_beyond(const ReflectionContext& context, std::span<const std::uint32_t> faces,
                           std::uint32_t skip_face, const Vec3& normal, double limit) {
    FaceTurn turn{false, limit};
    for (u32 f : faces) {
        if (f == skip_face || !context.face_normals[f]) continue;
        const double d = context.face_normals[f]->dot(normal);
        // Rounding can push the dot product just past 1, where acos gives not-a-number. Without
        // consistent sides the sign is dropped, so opposite normals count as angle 0 instead of
        // pi.
        const double a = context.oriented ? std::acos(std::clamp(d, -1.0, 1.0))
                                          : std::acos(std::min(std::abs(d), 1.0));
        if (limit < a && (!turn.turned || a > turn.angle)) turn = {true, a};
    }
    return turn;
}

// A face that touches several of the vertices is listed once for each of them.
std::vector<std::uint32_t> faces_of_vertices(const ReflectionContext& context,
                                             std::span<const std::uint32_t> vertices) {
    std::vector<u32> out;
    for (u32 v : vertices) {
        const auto faces = faces_of_vertex(context, v);
        out.insert(out.end(), faces.begin(), faces.end());
    }
    return out;
}

// Returns the replaced positions in the order of moves; passing them back undoes the change if
// each vertex occurs once. A vertex moved from p to q to r leaves records p and q, which must be
// applied in reverse.
std::vector<MoveRecord> apply_moved_positions(ReflectionContext& context,
                                              std::span<const MoveRecord> moves) {
    std::vector<Vec3>& positions = context.owned_positions();
    std::vector<MoveRecord> replaced;
    replaced.reserve(moves.size());
    std::vector<u32> moved;
    for (const MoveRecord& m : moves) {
        replaced.push_back({m.vertex, positions[m.vertex]});
        positions[m.vertex] = m.position;
        moved.push_back(m.vertex);
    }
    // Normals wait until all positions are written, since a face may have several moved corners.
    std::vector<u32> faces = faces_of_vertices(context, moved);
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
    for (u32 f : faces)
        context.face_normals[f] = polygon_normal(context.face(f), positions, context.length_unit).first;
    return replaced;
}

// Faces of up to four corners give no normal here. For larger ones flatness is relative: with the
// farthest corner 2 from the centre and a tolerance of 0.01, corners may lie up to 0.02 off the
// plane through the centre.
std::optional<Vec3> flat_face_normal(const ReflectionContext& context, std::uint32_t face,
                                     double tolerance) {
    const auto& corners = context.face(face);
    if (corners.size() <= 4 || !context.face_normals[face]) return std::nullopt;
    const Vec3& n = *context.face_normals[face];
    const auto& positions = context.positions();
    Vec3 c = Vec3::Zero();
    for (u32 v : corners) c += positions[v];
    c /= double(corners.size());
    double largest = 0.0, height = 0.0;
    for (u32 v : corners) {
        const Vec3 d = positions[v] - c;
        const double r = d.norm(), h = std::abs(d.dot(n));
        if (r > largest) largest = r;
        if (h > height) height = h;
    }
    if (largest > 1e-9 * context.length_unit && height <= largest * tolerance) return n;
    return std::nullopt;
}

// Directions that keep v in the planes of its flat faces, leaving out skip_face and adding first
// when given. Each independent normal takes one away: none leaves three axes, one a plane, two a
// line, three nothing.
std::vector<Vec3> free_directions(const ReflectionContext& context, std::uint32_t v,
                                  std::uint32_t skip_face, const std::optional<Vec3>& first,
                                  double flat_tolerance) {
    std::vector<Vec3> kept;
    const auto keep = [&](Vec3 r) {
        // What remains of a unit normal is as long as the sine of its angle to the span of those
        // kept. A face 0.01 radians off a kept one leaves about 0.01 and adds no constraint.
        for (const Vec3& k : kept) r -= r.dot(k) * k;
        const double length = r.norm();
        if (length > 0.0175) kept.push_back(r / length);
        return kept.size() < 3;
    };
    if (first && !keep(*first)) return {};
    for (u32 f : faces_of_vertex(context, v)) {
        if (f == skip_face) continue;
        const auto n = flat_face_normal(context, f, flat_tolerance);
        if (n && !keep(*n)) return {};
    }
    if (kept.size() == 2) return {kept[0].cross(kept[1]).normalized()};
    if (kept.size() == 1) {
        const Vec3& n = kept[0];
        // Taking the sign of n.z keeps s + n.z at least 1 in size, so the division cannot blow up.
        // For n = (0, 0, 1), a is -0.5, t is (0, 1, 0) and the second direction (-1, 0, 0).
        const double s = std::copysign(1.0, n.z());
        const double a = -1.0 / (s + n.z());
        const Vec3 t(n.x() * n.y() * a, s + n.y() * n.y() * a, -n.y());
        return {t, n.cross(t)};
    }
    return {Vec3::UnitX(), Vec3::UnitY(), Vec3::UnitZ()};
}

}  // namespace quorvel
