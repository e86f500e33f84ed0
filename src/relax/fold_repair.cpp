#include "relax/fold_repair.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/parallel.hpp"
#include "relax/polygon_normals.hpp"
#include "relax/smoothing.hpp"
#include "relax/vertex_faces.hpp"

namespace quorvel {

namespace {

// Input corners tried per vertex: the rim of a thin wall is made of input
// edges, and their corners are the points a vertex across it must reach.
constexpr std::size_t kCornersTried = 16;

// Candidates tried per vertex when two move at once (the nearest ones).
constexpr std::size_t kPairOptions = 8;

// And when three move at once.
constexpr std::size_t kTripleOptions = 5;

// Passes over the folded faces; a pass that moves nothing ends it.
constexpr int kPasses = 8;

// A mended face's corners turn at least this way (the sine of the corner).
constexpr double kLeastSine = 1e-3;

// No side of a face the repair changes may be shorter than this share of
// its longest.
constexpr double kShortestSide = 1e-3;

// A mended face's normal has at least this dot product with the input's
// under it: a face standing on edge to the input is as good as turned.
constexpr double kLeastFacing = 0.05;

// Relative distance within which another input triangle ties with the one
// nearest a face's centre; its square, times the input's size, where that
// centre lies on the input.
constexpr double kTie = 1e-4;

// The least gain in shortfall (see Repairer::shortfall) a move must bring
// when it unfolds no face.
constexpr double kStep = 0.02;

Vec3 onto(const Bvh& tree, const Vec3& q) {
    const NearestHit hit = nearest_point(tree, q);
    return hit.found ? hit.point : q;
}

Vec3 unit_normal(const CornerTriple& c) { return unit_or_zero((c[1] - c[0]).cross(c[2] - c[0])); }

// How far face f is from clearly unfolded: 0 when it is, else 1 plus the
// larger of the amounts by which its normal turns against the input under
// it and its worst corner turns against its normal. Stricter than
// folded_faces, so that a mended face stays mended when positions are
// rounded: a corner must turn by kLeastSine, and an input triangle turned
// against the face as near to its centre as the nearest one (a centre
// midway between the sides of a plate) counts as under it too.
double fold_shortfall(const PolyMesh& mesh, std::uint32_t f, const Bvh& surface) {
    const std::vector<std::uint32_t>& face = mesh.faces[f];
    if (face.empty()) return 0.0;
    const Vec3 n = unit_or_zero(polygon_area_vector(mesh.positions, face));
    Vec3 centre = Vec3::Zero();
    for (const std::uint32_t v : face) centre += mesh.positions[v];
    centre /= double(face.size());
    double under = 1.0;
    const NearestHit hit = nearest_point(surface, centre);
    if (hit.found) {
        under = n.dot(unit_normal(surface.corners[hit.triangle]));
        const BvhNode& root = surface.nodes.front();
        const double reach = std::sqrt(hit.squared_distance) * (1.0 + kTie) +
                             kTie * kTie * (root.max - root.min).norm();
        const NearestHit turned = nearest_point_facing_corners(surface, centre, -n, reach);
        if (turned.found) under = std::min(under, n.dot(unit_normal(surface.corners[turned.triangle])));
    }
    const double sine = min_corner_sine(mesh, f, n);
    if (under >= kLeastFacing && sine >= kLeastSine) return 0.0;
    return 1.0 + std::max({kLeastFacing - under, kLeastSine - sine, 0.0});
}


// Whether a side of face f is next to nothing beside its longest: two
// corners moved onto one input point.
bool has_collapsed_side(const PolyMesh& mesh, std::uint32_t f) {
    const std::vector<std::uint32_t>& face = mesh.faces[f];
    double shortest = std::numeric_limits<double>::infinity(), longest = 0.0;
    for (std::size_t i = 0; i < face.size(); ++i) {
        const double side = (mesh.positions[face[i]] - mesh.positions[face[(i + 1) % face.size()]]).norm();
        shortest = std::min(shortest, side);
        longest = std::max(longest, side);
    }
    return !face.empty() && !(shortest > kShortestSide * longest);
}

// Where the repair changed a face, and what the face was before.
struct SavedFace {
    std::uint32_t face;
    std::vector<std::uint32_t> corners;
};

std::vector<Vec3> first_of(const std::vector<Vec3>& options, std::size_t most = kPairOptions) {
    return {options.begin(), options.begin() + std::ptrdiff_t(std::min(options.size(), most))};
}

struct Repairer {
    PolyMesh& mesh;
    const Bvh& surface;
    const LineTargets* targets;
    double least_sine;
    VertexNeighbourhoods hoods;
    VertexLists around;
    // Per vertex, the count of changes taken when it last moved or its faces
    // changed: a face tried since nothing round it changed is not tried again.
    std::vector<std::uint64_t> touched = std::vector<std::uint64_t>(mesh.positions.size(), 0);
    std::uint64_t n_changes = 0;

    void touch(std::span<const std::uint32_t> vertices) {
        ++n_changes;
        for (const std::uint32_t v : vertices) touched[v] = n_changes;
    }

    // The latest change at the corners of f or their neighbours.
    std::uint64_t last_change_near(std::uint32_t f) const {
        std::uint64_t last = 0;
        for (const std::uint32_t v : mesh.faces[f]) {
            last = std::max(last, touched[v]);
            for (const std::uint32_t u : hoods.neighbours[v]) last = std::max(last, touched[u]);
        }
        return last;
    }

    // After faces changed: the rows of neighbours and faces again. The marks
    // stay; the line and corner vertices are in place already, so the snap
    // of vertex_neighbourhoods has nothing to do, on a copy all the same.
    void refresh() {
        PolyMesh copy = mesh;
        const std::vector<std::uint8_t> marks = std::move(hoods.marks);
        hoods = vertex_neighbourhoods(copy, targets);
        hoods.marks = marks;
        around = vertex_face_lists(mesh);
    }

    bool is_free(std::uint32_t v) const {
        return hoods.marks[v] == kMarkFree && !hoods.neighbours[v].empty();
    }

    bool movable(std::uint32_t v) const {
        if (hoods.neighbours[v].empty()) return false;
        if (hoods.marks[v] == kMarkFree) return true;
        return hoods.marks[v] == kMarkOnLine && targets != nullptr;
    }

    // Points near p onto the tree v moves on (the input for a free vertex,
    // the lines for a line vertex): p's own projection, and those of the
    // input corners within `reach` of p. Without repeats and without `keep`.
    std::vector<Vec3> points_near(std::uint32_t v, std::vector<Vec3> points, const Vec3& p,
                                  double reach, const Vec3& keep) const {
        for (const Vec3& c : corners_within(surface, p, reach, kCornersTried)) points.push_back(c);
        const Bvh& tree = hoods.marks[v] == kMarkFree ? surface : targets->segments;
        std::vector<Vec3> out;
        for (const Vec3& q : points) {
            const Vec3 c = onto(tree, q);
            if (c != keep && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
        }
        return out;
    }

    // Where v may go: from its neighbours' mean and half-way to it, and the
    // input corners within its longest side.
    std::vector<Vec3> candidates(std::uint32_t v) const {
        const Vec3& p = mesh.positions[v];
        const std::span<const std::uint32_t> row = hoods.neighbours[v];
        Vec3 sum = Vec3::Zero();
        double longest = 0.0;
        for (const std::uint32_t u : row) {
            sum += mesh.positions[u];
            longest = std::max(longest, (mesh.positions[u] - p).norm());
        }
        const Vec3 mean = sum / double(row.size());
        return points_near(v, {mean, Vec3(0.5 * (p + mean))}, p, longest, p);
    }

    std::vector<std::uint32_t> ring_of(std::span<const std::uint32_t> vertices) const {
        std::vector<std::uint32_t> ring;
        for (const std::uint32_t v : vertices)
            for (const std::uint32_t f : around[v]) ring.push_back(f);
        std::sort(ring.begin(), ring.end());
        ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
        return ring;
    }

    double shortfall(std::uint32_t f) const { return fold_shortfall(mesh, f, surface); }
    bool folded(std::uint32_t f) const { return shortfall(f) > 0.0; }
    bool loosely_folded(std::uint32_t f) const {
        return !mesh.faces[f].empty() && face_is_folded(mesh.faces[f], mesh.positions, surface);
    }

    double worst_sine(std::span<const std::uint32_t> ring) const {
        double worst = std::numeric_limits<double>::infinity();
        for (const std::uint32_t f : ring) {
            if (mesh.faces[f].empty()) continue;
            const Vec3 n = unit_or_zero(polygon_area_vector(mesh.positions, mesh.faces[f]));
            worst = std::min(worst, min_corner_sine(mesh, f, n));
        }
        return worst;
    }

    // The state of a ring before a change: which faces were folded (or are
    // changed by it, and so may come out folded), how many fold by
    // folded_faces, and the score to beat.
    struct Before {
        std::vector<char> may_fold;
        std::vector<char> may_collapse;  // faces with a collapsed side already
        std::vector<double> floor;       // the least corner sine each face may come to
        std::size_t n_loose = 0;
        std::tuple<std::size_t, double, double> score;
    };

    using Score = std::tuple<std::size_t, double, double>;

    // (folded faces of the ring, their shortfall, minus the ring's worst
    // corner sine); none when a face of the ring folds that may not, a side
    // collapses that had not, or more faces fold by folded_faces than before.
    std::optional<Score> judge(std::span<const std::uint32_t> ring, const Before& b) const {
        return judge(ring, b.may_fold, b.may_collapse, b.n_loose, &b.floor);
    }

    double face_sine(std::uint32_t f) const {
        if (mesh.faces[f].empty()) return 1.0;
        return min_corner_sine(mesh, f, unit_or_zero(polygon_area_vector(mesh.positions, mesh.faces[f])));
    }

    std::optional<Score> judge(std::span<const std::uint32_t> ring, const std::vector<char>& may_fold,
                               const std::vector<char>& may_collapse, std::size_t n_loose,
                               const std::vector<double>* floor) const {
        std::size_t n = 0, loose = 0;
        double short_by = 0.0;
        for (std::size_t i = 0; i < ring.size(); ++i) {
            if (!may_collapse[i] && has_collapsed_side(mesh, ring[i])) return std::nullopt;
            if (floor != nullptr && face_sine(ring[i]) < (*floor)[i]) return std::nullopt;
            loose += loosely_folded(ring[i]) ? 1 : 0;
            const double s = shortfall(ring[i]);
            if (s == 0.0) continue;
            if (!may_fold[i]) return std::nullopt;
            ++n;
            short_by += s;
        }
        if (loose > n_loose) return std::nullopt;
        return Score{n, short_by, -worst_sine(ring)};
    }

    // The ring's state now, with the faces `changing` allowed to fold.
    std::optional<Before> before(std::span<const std::uint32_t> ring,
                                 std::span<const std::uint32_t> changing) const {
        Before b;
        b.may_fold.resize(ring.size());
        b.may_collapse.resize(ring.size());
        b.floor.resize(ring.size());
        std::size_t n_folded = 0;
        for (std::size_t i = 0; i < ring.size(); ++i) {
            b.n_loose += loosely_folded(ring[i]) ? 1 : 0;
            b.may_collapse[i] = char(has_collapsed_side(mesh, ring[i]));
            b.floor[i] = std::min(face_sine(ring[i]), least_sine);
            const bool is_folded = folded(ring[i]);
            n_folded += is_folded ? 1 : 0;
            b.may_fold[i] = char(is_folded || std::find(changing.begin(), changing.end(), ring[i]) !=
                                                  changing.end());
        }
        if (n_folded == 0) return std::nullopt;
        b.score = *judge(ring, b.may_fold, b.may_collapse, b.n_loose, nullptr);
        return b;
    }

    // Whether `score` beats the ring's state: fewer folded faces, or as many
    // nearer to unfolding by a clear step, so the passes end.
    static bool beats(const Score& score, const Score& now) {
        if (std::get<0>(score) != std::get<0>(now)) return std::get<0>(score) < std::get<0>(now);
        return std::get<1>(score) < std::get<1>(now) - kStep;
    }

    // The best move of the vertices `moved` (one or two) over their
    // candidate lists; true when one was taken.
    bool try_moves(std::span<const std::uint32_t> moved,
                   const std::vector<std::vector<Vec3>>& options) {
        for (const std::vector<Vec3>& o : options)
            if (o.empty()) return false;
        const std::vector<std::uint32_t> ring = ring_of(moved);
        const std::optional<Before> now = before(ring, {});
        if (!now) return false;
        std::vector<Vec3> start;
        for (const std::uint32_t v : moved) start.push_back(mesh.positions[v]);
        std::optional<Score> best;
        std::vector<Vec3> best_at;
        std::vector<std::size_t> pick(moved.size(), 0);
        const auto tried = [&] {
            for (std::size_t k = 0; k < moved.size(); ++k) mesh.positions[moved[k]] = options[k][pick[k]];
            const auto score = judge(ring, *now);
            if (score && beats(*score, now->score) && (!best || *score < *best)) {
                best = score;
                best_at.clear();
                for (const std::uint32_t v : moved) best_at.push_back(mesh.positions[v]);
            }
        };
        // Every combination of the vertices' options, the last vertex's
        // running fastest.
        while (true) {
            tried();
            std::size_t k = moved.size();
            while (k > 0 && ++pick[k - 1] == options[k - 1].size()) pick[--k] = 0;
            if (k == 0) break;
        }
        const std::vector<Vec3>& end = best_at.empty() ? start : best_at;
        for (std::size_t k = 0; k < moved.size(); ++k) mesh.positions[moved[k]] = end[k];
        if (!best_at.empty()) touch(moved);
        return !best_at.empty();
    }

    // One vertex of the face at a time, then two; true when a move was taken.
    bool move_corners(std::uint32_t f) {
        std::vector<std::uint32_t> corners;
        for (const std::uint32_t v : mesh.faces[f])
            if (movable(v) && std::find(corners.begin(), corners.end(), v) == corners.end())
                corners.push_back(v);
        std::vector<std::vector<Vec3>> options;
        for (const std::uint32_t v : corners) options.push_back(candidates(v));
        bool moved = false;
        for (std::size_t i = 0; i < corners.size() && folded(f); ++i) {
            const std::uint32_t one[1] = {corners[i]};
            moved = try_moves(one, {options[i]}) || moved;
        }
        for (std::size_t i = 0; i < corners.size() && folded(f); ++i)
            for (std::size_t j = i + 1; j < corners.size() && folded(f); ++j) {
                const std::uint32_t two[2] = {corners[i], corners[j]};
                moved = try_moves(two, {first_of(options[i]), first_of(options[j])}) || moved;
            }
        // Three at once, where the face lies across a wall with one corner
        // on the near side.
        for (std::size_t skip = 0; skip < corners.size() && corners.size() == 4 && folded(f); ++skip) {
            std::vector<std::uint32_t> three;
            std::vector<std::vector<Vec3>> three_options;
            for (std::size_t i = 0; i < 4; ++i)
                if (i != skip) {
                    three.push_back(corners[i]);
                    three_options.push_back(first_of(options[i], kTripleOptions));
                }
            moved = try_moves(three, three_options) || moved;
        }
        return moved;
    }

    // Whether a and b share a face side.
    bool joined(std::uint32_t a, std::uint32_t b) const {
        const std::span<const std::uint32_t> row = hoods.neighbours[a];
        return std::binary_search(row.begin(), row.end(), b);
    }

    // Takes a topology change (faces already rewritten as `saved` records
    // the old ones, `moved` vertices at the first of `places`) when some
    // place of the moved vertex leaves fewer folded faces in `ring`; else
    // puts everything back. True when taken.
    bool settle(const std::vector<std::uint32_t>& ring, const std::vector<SavedFace>& saved,
                const Before& now, std::uint32_t moved, const std::vector<Vec3>& places) {
        const Vec3 start = mesh.positions[moved];
        std::optional<Score> best;
        Vec3 best_at = start;
        for (const Vec3& q : places) {
            mesh.positions[moved] = q;
            const auto score = judge(ring, now);
            if (score && std::get<0>(*score) < std::get<0>(now.score) && (!best || *score < *best)) {
                best = score;
                best_at = q;
            }
        }
        if (best) {
            mesh.positions[moved] = best_at;
            refresh();
            for (const std::uint32_t f : ring) touch(mesh.faces[f]);
            for (const SavedFace& s : saved) touch(s.corners);
            return true;
        }
        mesh.positions[moved] = start;
        for (const SavedFace& s : saved) mesh.faces[s.face] = s.corners;
        return false;
    }

    // A free vertex v inside two quads only, (v, a, x, b) and (v, b, y, a):
    // its corners in them add up to a full turn, so one is reflex on any
    // smooth surface. The two become the quad (a, x, b, y) when a and b are
    // not joined already and x differs from y.
    bool dissolve_valence_two(std::uint32_t v) {
        if (!is_free(v) || hoods.neighbours[v].size() != 2 || around[v].size() != 2) return false;
        const std::uint32_t fa = around[v][0], fb = around[v][1];
        const auto turned_to = [&](std::uint32_t f) {
            std::vector<std::uint32_t> face = mesh.faces[f];
            const auto at_v = std::find(face.begin(), face.end(), v);
            std::rotate(face.begin(), at_v, face.end());
            return face;
        };
        const std::vector<std::uint32_t> A = turned_to(fa), B = turned_to(fb);
        if (A.size() != 4 || B.size() != 4 || A[1] != B[3] || A[3] != B[1] || A[2] == B[2]) return false;
        const std::uint32_t a = A[1], x = A[2], b = A[3], y = B[2];
        if (joined(a, b) || joined(x, y)) return false;
        const std::uint32_t keep[4] = {a, x, b, y};
        std::vector<std::uint32_t> ring = ring_of(keep);
        const std::uint32_t changing[2] = {fa, fb};
        const std::optional<Before> now = before(ring, changing);
        if (!now) return false;
        const std::vector<SavedFace> saved{{fa, mesh.faces[fa]}, {fb, mesh.faces[fb]}};
        mesh.faces[fa] = {a, x, b, y};
        mesh.faces[fb].clear();
        // The corners stay where they are; a is "moved" to its own place.
        return settle(ring, saved, *now, a, {mesh.positions[a]});
    }

    // Merges the opposite corners a and c of quad f into a, at a point of
    // the input near their middle or at either one's place: the face goes,
    // its other two corners lose a side each. Only for two free corners
    // whose only common neighbours are the face's other corners and whose
    // only common face is f, and when no corner drops to valence 2.
    bool collapse_diagonal(std::uint32_t f, std::size_t first) {
        const std::vector<std::uint32_t> face = mesh.faces[f];
        if (face.size() != 4) return false;
        const std::uint32_t a = face[first], b = face[first + 1], c = face[(first + 2) % 4],
                            d = face[(first + 3) % 4];
        if (!is_free(a) || !is_free(c) || a == c || b == d) return false;
        if (hoods.neighbours[b].size() < 4 || hoods.neighbours[d].size() < 4) return false;
        for (const std::uint32_t u : hoods.neighbours[a])
            if (u != b && u != d && joined(u, c)) return false;
        for (const std::uint32_t g : around[a])
            if (g != f && std::find(mesh.faces[g].begin(), mesh.faces[g].end(), c) != mesh.faces[g].end())
                return false;
        const std::uint32_t ends[2] = {a, c};
        const std::vector<std::uint32_t> ring = ring_of(ends);
        std::vector<std::uint32_t> changing(around[c].begin(), around[c].end());
        changing.push_back(f);
        const std::optional<Before> now = before(ring, changing);
        if (!now) return false;
        std::vector<SavedFace> saved{{f, face}};
        for (const std::uint32_t g : around[c]) {
            if (g == f) continue;
            saved.push_back({g, mesh.faces[g]});
            for (std::uint32_t& corner : mesh.faces[g])
                if (corner == c) corner = a;
        }
        mesh.faces[f].clear();
        const Vec3 middle = 0.5 * (mesh.positions[a] + mesh.positions[c]);
        const double reach = 0.5 * (mesh.positions[a] - mesh.positions[c]).norm();
        std::vector<Vec3> places =
            points_near(a, {middle, mesh.positions[a], mesh.positions[c]}, middle, reach, Vec3::Constant(NAN));
        return settle(ring, saved, *now, a, places);
    }

    // A border vertex v standing in face f alone, (v, p, c, q) with p and q
    // on the border beside it: the corner at v lies on the run of the
    // border, about half a turn, and no move along the border opens it. The
    // three border vertices become v, the face goes, and c loses a side:
    // only when p and q each have one other face, c keeps three sides and
    // p, q are not joined already.
    bool merge_border_run(std::uint32_t f, std::uint32_t v) {
        const std::vector<std::uint32_t> face = mesh.faces[f];
        if (face.size() != 4 || around[v].size() != 1 || hoods.marks[v] == kMarkFree) return false;
        const std::size_t i = std::size_t(std::find(face.begin(), face.end(), v) - face.begin());
        const std::uint32_t p = face[(i + 1) % 4], c = face[(i + 2) % 4], q = face[(i + 3) % 4];
        if (around[p].size() != 2 || around[q].size() != 2 || hoods.neighbours[c].size() < 4 ||
            hoods.marks[p] == kMarkFree || hoods.marks[q] == kMarkFree || joined(p, q))
            return false;
        const auto other_face = [&](std::uint32_t u) { return around[u][0] == f ? around[u][1] : around[u][0]; };
        const std::uint32_t fp = other_face(p), fq = other_face(q);
        if (fp == fq) return false;
        const std::uint32_t near[4] = {v, p, q, c};
        const std::vector<std::uint32_t> ring = ring_of(near);
        const std::uint32_t changing[3] = {f, fp, fq};
        const std::optional<Before> now = before(ring, changing);
        if (!now) return false;
        const std::vector<SavedFace> saved{{f, face}, {fp, mesh.faces[fp]}, {fq, mesh.faces[fq]}};
        for (std::uint32_t& corner : mesh.faces[fp])
            if (corner == p) corner = v;
        for (std::uint32_t& corner : mesh.faces[fq])
            if (corner == q) corner = v;
        mesh.faces[f].clear();
        return settle(ring, saved, *now, v, {mesh.positions[v]});
    }

    // The same run of the border where c, the corner across from v, is free
    // and in three faces only, f, (c, p, a, x) and (c, x, b, q): merging
    // would leave c inside two quads. c goes instead, and the six corners
    // round it become (v, p, a, x) and (v, x, b, q), splitting the half
    // turn at v, x where it is or at a point near it. Only when v and x are
    // not joined already.
    bool split_border_run(std::uint32_t f, std::uint32_t v) {
        const std::vector<std::uint32_t> face = mesh.faces[f];
        if (face.size() != 4 || around[v].size() != 1 || hoods.marks[v] == kMarkFree) return false;
        const std::size_t i = std::size_t(std::find(face.begin(), face.end(), v) - face.begin());
        const std::uint32_t p = face[(i + 1) % 4], c = face[(i + 2) % 4], q = face[(i + 3) % 4];
        if (!is_free(c) || around[c].size() != 3 || hoods.neighbours[c].size() != 3) return false;
        const auto from_c = [&](std::uint32_t g) {
            std::vector<std::uint32_t> turned = mesh.faces[g];
            std::rotate(turned.begin(), std::find(turned.begin(), turned.end(), c), turned.end());
            return turned;
        };
        std::uint32_t fp = f, fq = f;
        for (const std::uint32_t g : around[c]) {
            if (g == f || mesh.faces[g].size() != 4) continue;
            const std::vector<std::uint32_t> t = from_c(g);
            if (t[1] == p) fp = g;
            if (t[3] == q) fq = g;
        }
        if (fp == f || fq == f || fp == fq) return false;
        const std::vector<std::uint32_t> P = from_c(fp), Q = from_c(fq);
        const std::uint32_t a = P[2], x = P[3], b = Q[2];
        if (Q[1] != x || x == v || a == v || b == v || joined(v, x)) return false;
        const std::uint32_t near[5] = {v, p, q, c, x};
        const std::vector<std::uint32_t> ring = ring_of(near);
        const std::uint32_t changing[3] = {f, fp, fq};
        const std::optional<Before> now = before(ring, changing);
        if (!now) return false;
        const std::vector<SavedFace> saved{{f, face}, {fp, mesh.faces[fp]}, {fq, mesh.faces[fq]}};
        mesh.faces[f] = {v, p, a, x};
        mesh.faces[fp] = {v, x, b, q};
        mesh.faces[fq].clear();
        // x stays, or moves where the new side from v may need it.
        std::vector<Vec3> places{mesh.positions[x]};
        if (is_free(x))
            for (const Vec3& q_at : candidates(x)) places.push_back(q_at);
        return settle(ring, saved, *now, x, places);
    }

    // Vertex moves first; where they leave the face folded, its valence-2
    // corners, a run of its border, then a diagonal collapse. True when
    // anything changed.
    bool mend(std::uint32_t f) {
        bool changed = move_corners(f);
        if (!folded(f)) return changed;
        for (const std::uint32_t v : std::vector<std::uint32_t>(mesh.faces[f]))
            if (dissolve_valence_two(v)) return true;
        for (const std::uint32_t v : std::vector<std::uint32_t>(mesh.faces[f]))
            if (merge_border_run(f, v) || split_border_run(f, v)) return true;
        for (std::size_t first = 0; first < 2; ++first)
            if (collapse_diagonal(f, first)) return true;
        return move_fixed_corners(f) || changed;
    }

    // The last resort: a corner held at a line corner (the corner of a hole
    // the result keeps, the end of a hard edge) slides off it along its
    // lines. A fold is the worse fault than a corner cut by a little.
    bool move_fixed_corners(std::uint32_t f) {
        if (targets == nullptr) return false;
        bool moved = false;
        for (const std::uint32_t v : std::vector<std::uint32_t>(mesh.faces[f])) {
            if (!folded(f)) break;
            if (hoods.marks[v] != kMarkFixed || hoods.neighbours[v].empty()) continue;
            const std::uint32_t one[1] = {v};
            moved = try_moves(one, {candidates(v)}) || moved;
        }
        return moved;
    }
};

}  // namespace

FoldRepairCounts mend_folded_faces(PolyMesh& mesh, const Bvh& surface, const LineTargets* targets,
                                   double least_sine) {
    FoldRepairCounts counts;
    const auto strictly_folded = [&] {
        const std::vector<char> flags = parallel_map(mesh.faces.size(), [&](std::size_t f) {
            return char(fold_shortfall(mesh, std::uint32_t(f), surface) > 0.0);
        });
        std::vector<std::uint32_t> faces;
        for (std::uint32_t f = 0; f < flags.size(); ++f)
            if (flags[f]) faces.push_back(f);
        return faces;
    };
    counts.folded_before = folded_faces(mesh, surface).size();
    std::vector<std::uint32_t> folded = strictly_folded();
    // Nothing to mend leaves the mesh as it is, and the count with it.
    if (folded.empty()) {
        counts.folded_after = counts.folded_before;
        return counts;
    }
    // The marks only: the smoothing has put line and corner vertices in place.
    PolyMesh copy = mesh;
    Repairer repairer{mesh, surface, targets, least_sine, vertex_neighbourhoods(copy, targets),
                      vertex_face_lists(mesh)};
    std::vector<std::uint64_t> tried_at(mesh.faces.size(), 0);
    std::vector<char> tried(mesh.faces.size(), 0);
    for (int pass = 0; pass < kPasses && !folded.empty(); ++pass) {
        bool changed = false;
        for (const std::uint32_t f : folded) {
            if (!repairer.folded(f)) continue;
            if (tried[f] && repairer.last_change_near(f) <= tried_at[f]) continue;
            tried[f] = 1;
            tried_at[f] = repairer.n_changes;
            if (repairer.mend(f)) {
                changed = true;
                ++counts.moves;
            }
        }
        if (!changed) break;
        folded = strictly_folded();
    }
    const std::size_t n_faces = mesh.faces.size();
    std::erase_if(mesh.faces, [](const std::vector<std::uint32_t>& face) { return face.empty(); });
    counts.faces_removed = n_faces - mesh.faces.size();
    if (counts.faces_removed > 0) {
        // compact_vertices numbers by first use; the same walk gives the map.
        counts.renumbered.assign(mesh.positions.size(), kNone);
        std::uint32_t next = 0;
        for (const std::vector<std::uint32_t>& face : mesh.faces)
            for (const std::uint32_t v : face)
                if (counts.renumbered[v] == kNone) counts.renumbered[v] = next++;
        compact_vertices(mesh);
    }
    counts.folded_after = folded_faces(mesh, surface).size();
    return counts;
}

}  // namespace quorvel
