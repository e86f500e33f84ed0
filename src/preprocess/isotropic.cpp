#include "preprocess/isotropic.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/angles.hpp"
#include "base/numeric.hpp"
#include "base/parallel.hpp"
#include "preprocess/triangle_edits.hpp"

namespace quorvel {

namespace {

constexpr double kLongFactor = 4.0 / 3.0;
constexpr double kShortFactor = 0.8;
// Triangles with a corner below 5 degrees are repaired.
constexpr double kNeedleAngle = 5.0 * kPi / 180.0;
static_assert(kNeedleAngle == 0.08726646259971647);
constexpr double kObtuseAngle = 150.0 * kPi / 180.0;
const double kNeedleNearCosine = std::cos(kNeedleAngle) - 1e-6;
constexpr int kSplitPasses = 16;
constexpr int kRepairPasses = 8;

bool is_finite(const Vec3& p) {
    return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z());
}

bool edge_alive(const DynamicMesh& mesh, std::uint32_t a, std::uint32_t b) {
    return !mesh.vertex_triangles[a].empty() && first_triangle_with(mesh, a, b) != kNone;
}

// Merging v into t keeps every ring vertex of v within 4/3 of the local
// size from t, so a collapse never makes an edge the next split would undo.
// Walks v's triangles directly: a vertex met twice is simply tested twice.
bool ring_stays_short(const DynamicMesh& mesh, std::span<const double> sizes, std::uint32_t v,
                      std::uint32_t t) {
    const Vec3& pt = mesh.positions[t];
    for (const std::uint32_t s : mesh.vertex_triangles[v]) {
        for (const std::uint32_t d : mesh.triangles[s]) {
            if (d == v) continue;
            const double limit = kLongFactor * edge_size(sizes[d], sizes[t]);
            if (!((mesh.positions[d] - pt).norm() <= limit)) return false;
        }
    }
    return true;
}

// The edges of the live triangles that pass `keep`, as (smaller, larger)
// pairs in lexicographic order: the entries of `unique_edges` that pass,
// found per vertex in parallel instead of by sorting every side. `keep`
// only reads.
template <class Keep>
std::vector<EdgeKey> edges_where(const DynamicMesh& mesh, const Keep& keep) {
    const std::size_t n = mesh.positions.size();
    // Each triangle of a gives at most two larger neighbours.
    std::vector<std::size_t> offsets(n + 1, 0);
    for (std::size_t a = 0; a < n; ++a)
        offsets[a + 1] = offsets[a] + 2 * mesh.vertex_triangles[a].size();
    std::vector<std::uint32_t> larger(offsets[n]);
    std::vector<std::uint32_t> counts(n, 0);
    parallel_for(n, [&](std::size_t i) {
        const auto a = static_cast<std::uint32_t>(i);
        std::uint32_t* const first = larger.data() + offsets[i];
        std::uint32_t* last = first;
        for (const std::uint32_t s : mesh.vertex_triangles[a])
            for (const std::uint32_t b : mesh.triangles[s])
                if (b > a && keep(a, b)) *last++ = b;
        std::sort(first, last);
        counts[i] = static_cast<std::uint32_t>(std::unique(first, last) - first);
    });
    std::size_t total = 0;
    for (const std::uint32_t c : counts) total += c;
    std::vector<EdgeKey> edges;
    edges.reserve(total);
    for (std::size_t a = 0; a < n; ++a)
        for (std::uint32_t k = 0; k < counts[a]; ++k)
            edges.push_back({static_cast<std::uint32_t>(a), larger[offsets[a] + k]});
    return edges;
}

// The entries of `edges_where(mesh, keep)` with an end numbered `from` or
// above, found from those vertices' triangles only.
template <class Keep>
std::vector<EdgeKey> edges_of_vertices_from(const DynamicMesh& mesh, std::size_t from,
                                            const Keep& keep) {
    std::vector<EdgeKey> edges;
    for (std::size_t i = from; i < mesh.positions.size(); ++i) {
        const auto m = static_cast<std::uint32_t>(i);
        for (const std::uint32_t s : mesh.vertex_triangles[m])
            for (const std::uint32_t w : mesh.triangles[s]) {
                if (w == m) continue;
                const EdgeKey key = edge_key(m, w);
                if (keep(key[0], key[1])) edges.push_back(key);
            }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    return edges;
}

// The third corners of the first two triangles in a's list that hold b,
// kNone for those missing.
struct Opposites {
    std::uint32_t first = kNone;
    std::uint32_t second = kNone;
};

// Which end of a short edge a collapse removes.
enum class Merge : std::uint8_t { none, first_into_second, second_into_first };

// A decision taken before the pass and the opposite corners it was taken
// with.
struct Decided {
    Merge merge = Merge::none;
    std::uint32_t first = kNone;
    std::uint32_t second = kNone;
};

Opposites opposites_on(const DynamicMesh& mesh, std::uint32_t a, std::uint32_t b) {
    Opposites found;
    for (const std::uint32_t s : mesh.vertex_triangles[a]) {
        const Tri& tri = mesh.triangles[s];
        if (!triangle_has(tri, b)) continue;
        std::uint32_t c = tri[2];
        if (tri[0] != a && tri[0] != b)
            c = tri[0];
        else if (tri[1] != a && tri[1] != b)
            c = tri[1];
        if (found.first != kNone) {
            found.second = c;
            break;
        }
        found.first = c;
    }
    return found;
}

// Merges one end of the side into the other, at the other's position.
bool collapse_side(DynamicMesh& mesh, const Side& side) {
    const Vec3 p_previous = mesh.positions[side.previous];
    if (can_collapse(mesh, side.next, side.previous, p_previous, true)) {
        collapse_edge(mesh, side.next, side.previous, p_previous);
        return true;
    }
    const Vec3 p_next = mesh.positions[side.next];
    if (can_collapse(mesh, side.previous, side.next, p_next, true)) {
        collapse_edge(mesh, side.previous, side.next, p_next);
        return true;
    }
    return false;
}

// One repair of a triangle still below the needle angle; true when
// something changed.
bool repair_triangle(DynamicMesh& mesh, const Tri& tri) {
    const std::array<Side, 3> sides = sides_by_length(mesh, tri);
    const Side& shortest = sides[0];
    const Side& longest = sides[2];
    const std::uint32_t g = longest.corner;
    const std::uint32_t l = longest.next;
    const std::uint32_t h = longest.previous;
    const Vec3 u = unit_or_zero(mesh.positions[l] - mesh.positions[g]);
    const Vec3 w = unit_or_zero(mesh.positions[h] - mesh.positions[g]);
    const double angle_g = std::acos(std::clamp(u.dot(w), -1.0, 1.0));
    if (angle_g > kObtuseAngle)
        return fix_bad_angle(mesh, l, h, g) || collapse_side(mesh, shortest);
    return collapse_side(mesh, shortest) || fix_bad_angle(mesh, l, h, g);
}

}  // namespace

void collapse_short_edges(DynamicMesh& mesh, std::span<const double> sizes) {
    QUORVEL_CHECK(sizes.size() == mesh.positions.size(), "there is one size per vertex");
    // Survivors keep their own positions and sizes do not change, so the
    // short edges can be picked before the pass.
    const auto is_short = [&](std::uint32_t a, std::uint32_t b) {
        return (mesh.positions[a] - mesh.positions[b]).norm() <
               kShortFactor * edge_size(sizes[a], sizes[b]);
    };
    const std::vector<EdgeKey> edges = edges_where(mesh, is_short);
    const auto decide = [&](std::uint32_t y, std::uint32_t z) {
        if (ring_stays_short(mesh, sizes, y, z) &&
            can_collapse(mesh, y, z, mesh.positions[z], false))
            return Merge::first_into_second;
        if (ring_stays_short(mesh, sizes, z, y) &&
            can_collapse(mesh, z, y, mesh.positions[y], false))
            return Merge::second_into_first;
        return Merge::none;
    };
    // Every edge is decided beforehand on the pool, on the mesh as the pass
    // found it. The tests read the triangles and lists of the two ends and
    // of their opposite corners, the hard edges at the ends and positions,
    // which no merge moves; a merge rewrites the triangles of its removed
    // vertex only, so it reaches no vertex outside that vertex's star, and
    // those it marks. An edge none of whose four vertices is marked is
    // decided as the serial pass would decide it.
    const std::vector<Decided> decided = parallel_map(edges.size(), [&](std::size_t i) {
        const auto [y, z] = edges[i];
        const Opposites o = opposites_on(mesh, y, z);
        return Decided{decide(y, z), o.first, o.second};
    });
    std::vector<char> touched(mesh.positions.size(), 0);
    const auto untouched = [&](std::uint32_t v) { return v == kNone || !touched[v]; };
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const auto [y, z] = edges[i];
        if (!edge_alive(mesh, y, z)) continue;
        const Decided& d = decided[i];
        const bool known =
            untouched(y) && untouched(z) && untouched(d.first) && untouched(d.second);
        const Merge merge = known ? d.merge : decide(y, z);
        if (merge == Merge::none) continue;
        const std::uint32_t v = merge == Merge::first_into_second ? y : z;
        const std::uint32_t t = merge == Merge::first_into_second ? z : y;
        for (const std::uint32_t s : mesh.vertex_triangles[v])
            for (const std::uint32_t c : mesh.triangles[s]) touched[c] = 1;
        collapse_edge(mesh, v, t, mesh.positions[t]);
    }
}

void flip_for_valence(DynamicMesh& mesh) {
    const std::vector<EdgeKey> edges =
        edges_where(mesh, [](std::uint32_t, std::uint32_t) { return true; });
    // Valences from the edge list, kept up to date through the flips: a flip
    // takes one from the ends of the old diagonal and gives one to the ends
    // of the new. A vertex's triangle count moves with its valence, so
    // whether it is interior does not change during the pass.
    const std::size_t n = mesh.positions.size();
    std::vector<int> valence(n, 0);
    for (const auto& [a, b] : edges) {
        ++valence[a];
        ++valence[b];
    }
    std::vector<char> interior(n, 0);
    for (std::size_t v = 0; v < n; ++v)
        interior[v] = std::size_t(valence[v]) == mesh.vertex_triangles[v].size();
    const auto defect = [&](std::uint32_t v, int change) {
        return std::abs(valence[v] + change - (interior[v] ? 6 : 4));
    };
    // Whether the valences call for the flip of an edge with those
    // opposite corners and `can_flip` allows it.
    const auto flips = [&](std::uint32_t y, std::uint32_t z, const Opposites& o) {
        const std::uint32_t c = o.first, e = o.second;
        const int before = defect(y, 0) + defect(z, 0) + defect(c, 0) + defect(e, 0);
        const int after = defect(y, -1) + defect(z, -1) + defect(c, 1) + defect(e, 1);
        return after < before && can_flip(mesh, y, z).has_value();
    };
    // Every edge is decided beforehand on the pool, on the mesh as the pass
    // found it. A flip rewrites two triangles and the lists and valences of
    // their four corners only, and the decision reads nothing else than
    // those of its own four: one whose four no flip has touched stands.
    struct FlipDecided {
        Opposites opposites;
        bool flip = false;
    };
    const std::vector<FlipDecided> found = parallel_map(edges.size(), [&](std::size_t i) {
        const auto [y, z] = edges[i];
        const Opposites o = opposites_on(mesh, y, z);
        return FlipDecided{o, o.second != kNone && flips(y, z, o)};
    });
    std::vector<char> touched(n, 0);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const auto [y, z] = edges[i];
        const Opposites o = touched[y] ? opposites_on(mesh, y, z) : found[i].opposites;
        if (o.second == kNone) continue;  // vanished, or a border
        const std::uint32_t c = o.first, e = o.second;
        const bool known = !touched[y] && !touched[z] && !touched[c] && !touched[e];
        if (!(known ? found[i].flip : flips(y, z, o))) continue;
        flip_edge(mesh, y, z);
        --valence[y];
        --valence[z];
        ++valence[c];
        ++valence[e];
        for (const std::uint32_t v : {y, z, c, e}) touched[v] = 1;
    }
}

void relax_vertices(DynamicMesh& mesh, std::span<const double> sizes,
                    const ProjectionTarget& target, double length) {
    const std::vector<std::optional<Vec3>> targets =
        parallel_map(mesh.positions.size(), [&](std::size_t i) {
            return relax_vertex(mesh, sizes, target, length, static_cast<std::uint32_t>(i));
        });
    // Each move tested ahead on the pool as the pass would test it if every
    // earlier vertex with a target had moved to it, as nearly all do. The
    // pass takes that answer for a vertex whose earlier corners all did,
    // and tests again where one stayed behind: the answers of the plain
    // pass, vertex by vertex.
    const std::vector<char> ahead = parallel_map(targets.size(), [&](std::size_t i) -> char {
        if (!targets[i]) return 0;
        const auto v = static_cast<std::uint32_t>(i);
        const auto position = [&](std::uint32_t w) -> const Vec3& {
            return w < v && targets[w] ? *targets[w] : mesh.positions[w];
        };
        return move_keeps_triangles_at(mesh, v, *targets[i], kNone, position);
    });
    std::vector<char> moved(targets.size(), 0);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!targets[i]) continue;
        const auto v = static_cast<std::uint32_t>(i);
        bool as_ahead = true;
        for (const std::uint32_t s : mesh.vertex_triangles[v])
            for (const std::uint32_t w : mesh.triangles[s])
                if (w < v && targets[w] && !moved[w]) as_ahead = false;
        const bool keeps =
            as_ahead ? ahead[i] != 0 : move_keeps_triangles(mesh, v, *targets[i], kNone);
        if (!keeps) continue;
        mesh.positions[v] = *targets[i];
        moved[v] = 1;
    }
}

void repair_angles(DynamicMesh& mesh) {
    for (int pass = 0; pass < kRepairPasses; ++pass) {
        // The search only reads the mesh; the triples are kept in slot order.
        const std::vector<char> bad = parallel_map(mesh.triangles.size(), [&](std::size_t s) {
            const Tri& tri = mesh.triangles[s];
            if (!is_live(tri)) return char(0);
            return char(has_corner_below(mesh, tri, kNeedleAngle, kNeedleNearCosine));
        });
        std::vector<Tri> needles;
        for (std::size_t s = 0; s < bad.size(); ++s)
            if (bad[s]) needles.push_back(mesh.triangles[s]);
        if (needles.empty()) return;
        // So many bad triangles are better left to the next round's edits
        // than repaired one by one.
        if (pass == 0 && needles.size() >= 17 && 10 * needles.size() > mesh.triangle_count) return;
        std::uint64_t fixes = 0;
        for (const Tri& tri : needles) {
            if (!triangle_alive(mesh, tri[0], tri[1], tri[2])) continue;
            if (!(smallest_angle_of_triangle(mesh, tri[0], tri[1], tri[2]) < kNeedleAngle))
                continue;
            if (repair_triangle(mesh, tri)) ++fixes;
        }
        if (fixes == 0) return;
    }
}

namespace {

// Sweeps of the mend of flat triangles before the first round.
constexpr int kFlatPasses = 64;

// Whether the triangle's corners lie on one line: its doubled area is at
// most a 1e-12 share of its longest side squared.
bool is_flat(const DynamicMesh& mesh, const Tri& tri) {
    const Vec3& a = mesh.positions[tri[0]];
    const Vec3& b = mesh.positions[tri[1]];
    const Vec3& c = mesh.positions[tri[2]];
    const double longest =
        std::max({(b - a).squaredNorm(), (c - b).squaredNorm(), (a - c).squaredNorm()});
    return (b - a).cross(c - a).norm() <= 1e-12 * longest;
}

// Flat triangles side by side, as where two parts of a model meet along a
// seam through a strip of them, are repaired before the first split: the
// splits would cut such a strip into hundreds of flat triangles, and a
// repair lifts only a flat triangle next to one with an area, so the
// rounds' few repair sweeps leave most of them. On the input the strip is
// short and a sweep lifts the triangles at its ends, the next sweep those
// after them. Nothing is done on a mesh without flat triangles.
void repair_flat_triangles(DynamicMesh& mesh) {
    for (int pass = 0; pass < kFlatPasses; ++pass) {
        const std::vector<char> flat = parallel_map(mesh.triangles.size(), [&](std::size_t s) {
            const Tri& tri = mesh.triangles[s];
            return char(is_live(tri) && is_flat(mesh, tri));
        });
        std::vector<Tri> found;
        for (std::size_t s = 0; s < flat.size(); ++s)
            if (flat[s]) found.push_back(mesh.triangles[s]);
        std::uint64_t fixes = 0;
        for (const Tri& tri : found) {
            if (!triangle_alive(mesh, tri[0], tri[1], tri[2]) || !is_flat(mesh, tri)) continue;
            if (repair_triangle(mesh, tri)) ++fixes;
        }
        if (fixes == 0) return;
    }
}

// A split edge whose triangle is a sliver no sound surface has, as a
// vertex thrown far off makes along its needle: the edge longer than this
// many times its size and a corner on it below this angle. Sound models
// have long slivers (CAD strips, degenerate triangles of scans), none both
// as long and as thin; on them the splits stay plain midpoint splits.
constexpr double kSliverLengthOfSize = 128.0;
constexpr double kSliverAngle = 0.5 * kPi / 180.0;
const double kSliverNearCosine = std::cos(kSliverAngle) - 1e-6;

// Whether a live triangle on (a, b) has a corner below `angle`.
bool edge_in_thin_triangle(const DynamicMesh& mesh, std::uint32_t a, std::uint32_t b,
                           double angle, double near_cosine) {
    for (const std::uint32_t s : mesh.vertex_triangles[a]) {
        const Tri& tri = mesh.triangles[s];
        if (triangle_has(tri, b) && has_corner_below(mesh, tri, angle, near_cosine)) return true;
    }
    return false;
}

// Whether the split of (a, b) is to be followed by flips: the edge is on a
// far sliver, or an end was made by such a split (the rest of the needle's
// slivers, shorter by then, are cut across as well) and a triangle on the
// edge has a corner below the needle angle.
bool split_cuts_sliver(const DynamicMesh& mesh, std::uint32_t a, std::uint32_t b, double size,
                       std::span<const char> on_needle) {
    if ((a < on_needle.size() && on_needle[a]) || (b < on_needle.size() && on_needle[b]))
        return edge_in_thin_triangle(mesh, a, b, kNeedleAngle, kNeedleNearCosine);
    return (mesh.positions[a] - mesh.positions[b]).norm() > kSliverLengthOfSize * size &&
           edge_in_thin_triangle(mesh, a, b, kSliverAngle, kSliverNearCosine);
}

// At most this many flips follow one split.
constexpr int kFlipsPerSplit = 32;
// A flip after a split keeps the surface where it is: the two triangles
// lie in one plane to about this share of the new diagonal.
constexpr double kSplitFlipDeviation = 1e-6;

// After the split of a far sliver's side at n: flips the sides across n,
// and then those the flips bring across it, where one of the two triangles
// has a corner below the needle angle, the flip passes `can_flip` and the
// smallest angle grows. So the splits walk along a sliver, each new vertex taking a
// cross edge to the other long side, instead of cutting it lengthwise into
// ever more slivers. Every new edge ends at n.
void flip_around_split(DynamicMesh& mesh, std::uint32_t n) {
    std::vector<EdgeKey> pending;
    for (const std::uint32_t s : mesh.vertex_triangles[n]) {
        const Tri& tri = mesh.triangles[s];
        for (int k = 0; k < 3; ++k)
            if (tri[k] == n) pending.push_back(edge_key(tri[(k + 1) % 3], tri[(k + 2) % 3]));
    }
    int flips = 0;
    while (!pending.empty() && flips < kFlipsPerSplit) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        if (!edge_alive(mesh, x, y)) continue;
        const Opposites o = opposites_on(mesh, x, y);
        if (o.second == kNone || (o.first != n && o.second != n)) continue;
        const std::uint32_t z = o.first == n ? o.second : o.first;
        const bool thin = has_corner_below(mesh, Tri{x, y, n}, kNeedleAngle, kNeedleNearCosine) ||
                          has_corner_below(mesh, Tri{x, y, z}, kNeedleAngle, kNeedleNearCosine);
        if (!thin ||
            !flip_stays_near(mesh.positions[x], mesh.positions[y], mesh.positions[n],
                             mesh.positions[z], kSplitFlipDeviation) ||
            !can_flip(mesh, x, y) || !flip_improves_angles(mesh, x, y))
            continue;
        flip_edge(mesh, x, y);
        ++flips;
        pending.push_back(edge_key(x, z));
        pending.push_back(edge_key(z, y));
    }
}

}  // namespace

void split_long_edges(DynamicMesh& mesh, std::vector<double>& sizes, std::uint64_t triangle_limit) {
    QUORVEL_CHECK(sizes.size() == mesh.positions.size(), "there is one size per vertex");
    const auto is_long = [&](std::uint32_t a, std::uint32_t b) {
        return (mesh.positions[a] - mesh.positions[b]).norm() >
               kLongFactor * edge_size(sizes[a], sizes[b]);
    };
    // Splits leave the positions and sizes of the vertices they had, and
    // every edge they make ends at a vertex they make, while every long
    // edge of a pass is split: after the first pass only the edges of the
    // last pass's vertices can be long.
    std::size_t made_from = 0;
    // The vertices made by splits that cut a sliver across.
    std::vector<char> on_needle;
    for (int pass = 0; pass < kSplitPasses; ++pass) {
        const std::vector<EdgeKey> longer = pass == 0
                                                ? edges_where(mesh, is_long)
                                                : edges_of_vertices_from(mesh, made_from, is_long);
        if (longer.empty()) return;
        made_from = mesh.positions.size();
        for (const auto& [a, b] : longer) {
            if (mesh.triangle_count >= triangle_limit) return;
            if (!edge_alive(mesh, a, b)) continue;
            const double size = edge_size(sizes[a], sizes[b]);
            sizes.push_back(size);
            split_at_midpoint(mesh, a, b, size, on_needle);
        }
    }
}

void split_to_length(DynamicMesh& mesh, std::uint64_t triangle_limit, double length) {
    std::vector<double> sizes(mesh.positions.size(), length);
    split_long_edges(mesh, sizes, triangle_limit);
}

std::uint32_t split_at_midpoint(DynamicMesh& mesh, std::uint32_t a, std::uint32_t b,
                                double size, std::vector<char>& on_needle) {
    const bool thin = split_cuts_sliver(mesh, a, b, size, on_needle);
    const std::uint32_t n = split_edge(mesh, a, b, 0.5 * (mesh.positions[a] + mesh.positions[b]));
    if (thin) {
        if (on_needle.size() <= n) on_needle.resize(n + 1, 0);
        on_needle[n] = 1;
        flip_around_split(mesh, n);
    }
    return n;
}

bool fix_bad_angle(DynamicMesh& mesh, std::uint32_t l, std::uint32_t h, std::uint32_t g) {
    if (flip_improves_angles(mesh, l, h)) {
        flip_edge(mesh, l, h);
        return true;
    }
    // A vertex on a hard chain stays on it: it is not moved onto the side.
    if (!mesh.hard_edges.empty() && count_hard_edges(mesh, g, one_ring(mesh, g)) > 0) return false;
    const Vec3 pl = at(mesh.positions, l);
    const Vec3 side = at(mesh.positions, h) - pl;
    const double e = side.squaredNorm();
    if (e == 0.0) return false;
    const double s = std::clamp((at(mesh.positions, g) - pl).dot(side) / e, 0.0, 1.0);
    const Vec3 foot = pl + s * side;
    const std::uint32_t n = split_edge(mesh, l, h, foot);
    if (can_collapse(mesh, g, n, foot, false)) {
        collapse_edge(mesh, g, n, foot);
        return true;
    }
    // Merging n back into l restores the side's triangles and hard edges.
    collapse_edge(mesh, n, l, pl);
    return false;
}

double size_at_point(const SizeLookup& lookup, const Vec3& point) {
    const NearestHit hit = nearest_point(lookup.bvh, point);
    if (!hit.found) return 1.0;
    const Tri& tri = at(lookup.mesh.triangles, hit.triangle);
    const Vec3& a = at(lookup.mesh.positions, tri[0]);
    const Vec3 e1 = at(lookup.mesh.positions, tri[1]) - a;
    const Vec3 e2 = at(lookup.mesh.positions, tri[2]) - a;
    const Vec3 e3 = hit.point - a;
    const double d11 = e1.dot(e1), d12 = e1.dot(e2), d22 = e2.dot(e2);
    const double d31 = e3.dot(e1), d32 = e3.dot(e2);
    const double den = d11 * d22 - d12 * d12;
    double u = 1.0, v = 0.0, w = 0.0;
    if (!(std::abs(den) < 1e-300)) {
        v = (d22 * d31 - d12 * d32) / den;
        w = (d11 * d32 - d12 * d31) / den;
        u = 1.0 - v - w;
    }
    // The hit may lie a rounding error outside its triangle.
    v = std::clamp(v, 0.0, 1.0);
    w = std::clamp(w, 0.0, 1.0);
    u = std::clamp(u, 0.0, 1.0);
    const double sum = std::max(u + v + w, std::numeric_limits<double>::min());
    return (u * at(lookup.sizes, tri[0]) + v * at(lookup.sizes, tri[1]) +
            w * at(lookup.sizes, tri[2])) /
           sum;
}

std::optional<Vec3> relax_vertex(const DynamicMesh& mesh, std::span<const double> sizes,
                                 const ProjectionTarget& target, double length, std::uint32_t v) {
    if (at(mesh.vertex_triangles, v).empty() || mesh.corner_flags[v] != 0) return std::nullopt;
    const Vec3& pv = mesh.positions[v];
    // One ring buffer per worker thread: this runs for every vertex of
    // every round.
    thread_local std::vector<std::uint32_t> ring;
    one_ring_into(mesh, v, ring);

    std::uint32_t hard[2] = {kNone, kNone};
    std::size_t n_hard = 0;
    if (!mesh.hard_edges.empty()) {
        for (const std::uint32_t w : ring) {
            if (!mesh.hard_edges.contains(edge_key(v, w))) continue;
            if (n_hard < 2) hard[n_hard] = w;
            ++n_hard;
        }
    }
    if (n_hard == 2) {
        // Along the chain only, then back onto the input's segments.
        Vec3 q = 0.5 * (pv + 0.5 * (mesh.positions[hard[0]] + mesh.positions[hard[1]]));
        if (target.segments != nullptr) {
            const NearestHit hit = nearest_point(*target.segments, q);
            if (hit.found) q = hit.point;
        }
        if (!is_finite(q)) return std::nullopt;
        return q;
    }
    if (n_hard != 0) return std::nullopt;

    // 1 / size weights pull the vertex towards the finer side; a size that
    // gives no finite positive weight falls back to the plain mean rather
    // than spreading NaN into the positions.
    Vec3 centroid = Vec3::Zero();
    bool weighted = !sizes.empty();
    if (weighted) {
        double total = 0.0;
        for (const std::uint32_t w : ring) {
            const double weight = 1.0 / at(sizes, w);
            if (!(std::isfinite(weight) && weight > 0.0)) {
                weighted = false;
                break;
            }
            centroid += weight * mesh.positions[w];
            total += weight;
        }
        if (weighted) centroid /= total;
    }
    if (!weighted) {
        centroid = Vec3::Zero();
        for (const std::uint32_t w : ring) centroid += mesh.positions[w];
        centroid /= static_cast<double>(ring.size());
    }
    const Vec3 m = vertex_normal(mesh, v);
    Vec3 q = centroid + (pv - centroid).dot(m) * m;
    if (!is_finite(q)) return std::nullopt;
    NearestHit hit = nearest_point_facing_normals(target.bvh, q, target.normals, m, 2.0 * length);
    if (!hit.found) hit = nearest_point(target.bvh, q);
    if (hit.found) q = hit.point;
    if (!is_finite(q)) return std::nullopt;
    return q;
}

void remesh_isotropic(DynamicMesh& mesh, const ProjectionTarget& target,
                      const IsotropicParams& params) {
    const double length = params.length;
    QUORVEL_CHECK(length > 0.0 && std::isfinite(length),
                  "the base edge length is a positive number");
    std::vector<double> sizes;
    // The sizes looked up in the last round and where: a vertex still there
    // (a third or so from the second round on, the removed ones among
    // them) has the same size, and a lookup is a tree search.
    std::vector<Vec3> looked_up_at;
    std::vector<double> looked_up;
    if (params.iterations > 0) repair_flat_triangles(mesh);
    for (std::uint64_t round = 0; round < params.iterations; ++round) {
        if (params.sizing != nullptr) {
            sizes = parallel_map(mesh.positions.size(), [&](std::size_t i) {
                // A vertex without triangles gets none back, so no pass of
                // the round reads its size.
                if (mesh.vertex_triangles[i].empty()) return length;
                if (i < looked_up_at.size() && looked_up_at[i] == mesh.positions[i])
                    return looked_up[i];
                return length * size_at_point(*params.sizing, mesh.positions[i]);
            });
            looked_up_at = mesh.positions;
            looked_up = sizes;
        } else {
            sizes.assign(mesh.positions.size(), length);
        }
        split_long_edges(mesh, sizes, params.triangle_limit);
        collapse_short_edges(mesh, sizes);
        flip_for_valence(mesh);
        const std::span<const double> weights =
            params.sizing != nullptr ? std::span<const double>(sizes) : std::span<const double>();
        relax_vertices(mesh, weights, target, length);
        repair_angles(mesh);
    }
}

}  // namespace quorvel