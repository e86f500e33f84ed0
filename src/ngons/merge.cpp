/*
 * Merges flat groups of faces by editing a private copy of the face list, while the caller's mesh
 * stays untouched as the state to fall back on. The Merger constructor builds the lookup tables in
 * dependency order: directed sides first, then the edge sets that read them, then components,
 * pinned faces and vertex adjacency. run() then takes the components by ascending number, tries
 * one polygon for the whole component and falls back to growing faces pair by pair. A last check
 * puts failing components back from the input until none fails, and output() renumbers what is
 * left. Faces keep their input index throughout, and alive_ tells which of them still count.
 */
#include "ngons/merge.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>

#include "base/error.hpp"
#include "mesh/edge_sets.hpp"
#include "ngons/acceptance.hpp"

namespace quorvel {
namespace {

using Face = std::vector<std::uint32_t>;

// Directed side (from, to) -> the face that has it; kNone marks a side taken
// out by a merge (the table has no erase).
class SideMap {
public:
    explicit SideMap(std::size_t expected) : map_(expected) {}

    // The previous face of the side, or kNone when it is new.
    std::uint32_t put(std::uint32_t from, std::uint32_t to, std::uint32_t face) {
        auto [value, inserted] = map_.try_emplace(EdgeKey{from, to}, face);
        if (inserted) return kNone;
        // A side taken out earlier holds kNone, so putting it again reports it as new, just like a
        // side not seen before.
        const std::uint32_t old = value;
        value = face;
        return old;
    }

    // Gives kNone both for a side that was not put and for one that was removed; callers treat the
    // two alike.
    std::uint32_t face(std::uint32_t from, std::uint32_t to) const {
        const std::uint32_t* value = map_.find(EdgeKey{from, to});
        return value ? *value : kNone;
    }

    void remove(std::uint32_t from, std::uint32_t to) {
        if (std::uint32_t* value = map_.find(EdgeKey{from, to})) *value = kNone;
    }

private:
    EdgeKeyMap map_;
};

// The start vertex fills the high 32 bits, so the two directions of an edge get different codes:
// (1, 2) becomes 4294967298 and (2, 1) becomes 8589934593.
std::uint64_t side_code(std::uint32_t from, std::uint32_t to) {
    return (std::uint64_t{from} << 32) | to;
}

// The directed sides of a face, sorted, for "is (from, to) a side of it".
class SideSet {
public:
    void assign(const Face& face) {
        codes_.clear();
        const std::size_t n = face.size();
        // The modulo closes the loop: corners 4, 7, 9 give the sides 4->7, 7->9 and 9->4. An empty
        // face adds nothing.
        for (std::size_t k = 0; k < n; ++k) codes_.push_back(side_code(face[k], face[(k + 1) % n]));
        std::sort(codes_.begin(), codes_.end());
    }

    // The binary search relies on the sort at the end of assign(), so a set must be assigned again
    // after its face changes.
    bool has(std::uint32_t from, std::uint32_t to) const {
        return std::binary_search(codes_.begin(), codes_.end(), side_code(from, to));
    }

private:
    std::vector<std::uint64_t> codes_;
};

// Does not look for duplicates: an edge passed twice is listed twice at both ends, so callers that
// count neighbours must pass it once.
void add_neighbours(VertexAdjacency& adjacency, std::uint32_t a, std::uint32_t b) {
    adjacency[a].push_back(b);
    adjacency[b].push_back(a);
}

// The sum is the face normal scaled to twice the area: a counter-clockwise unit square in the xy
// plane gives (0, 0, 2). Triangles of a concave face that fan outside it enter with the opposite
// sign and cancel. Fewer than three corners give zero.
Vec3 fan_sum(std::span<const Vec3> p, const Face& face) {
    Vec3 sum = Vec3::Zero();
    for (std::size_t k = 2; k < face.size(); ++k)
        sum += (p[face[k - 1]] - p[face[0]]).cross(p[face[k]] - p[face[0]]);
    return sum;
}

// The working state of one call.
class Merger {
public:
    Merger(const NgonOptions& options, const PolyMesh& mesh, std::span<const Crease> creases,
           std::span<const VertexPair> blocked, std::span<const std::uint32_t> groups)
        : options_(options),
          positions_(mesh.positions),
          input_(mesh.faces),
          faces_(mesh.faces),
          alive_(mesh.faces.size(), 1),
          merged_(mesh.faces.size(), 0),
          n_sides_(count_sides(mesh)),
          sides_(n_sides_),
          bad_(0),
          sharp_(creases.size()),
          no_merge_(creases.size() + blocked.size()),
          dissolved_(0),
          max_turn_(options.max_turn * std::numbers::pi / 180.0) {
        QUORVEL_CHECK(groups.empty() || groups.size() == mesh.faces.size(),
                      "face groups hold one entry per face");
        // Later code indexes positions_ and the per-vertex tables with corners unchecked, so they
        // are all tested here before any table is built.
        for (const Face& face : input_)
            for (const std::uint32_t v : face)
                QUORVEL_CHECK(v < positions_.size(), "a corner indexes the positions");
        // Turns the relative tolerance into a distance: a diagonal of 10 and a tolerance of 0.001
        // allow 0.01 on either side of the plane.
        tol_ = box_diagonal(positions_) * options.tolerance;
        fill_sides();
        fill_edge_sets(creases, blocked, groups);
        find_components();
        find_pinned();
        fill_adjacency();
    }

    // Components must run in ascending order from 0, because merge_component appends one entry to
    // planes_ and that entry's index has to be the component number.
    MergeResult run() {
        for (std::uint32_t c = 0; c < component_faces_.size(); ++c) merge_component(c);
        final_check();
        return output();
    }

private:
    static std::size_t count_sides(const PolyMesh& mesh) {
        std::size_t n = 0;
        for (const Face& face : mesh.faces) n += face.size();
        return n;
    }

    bool is_bad(const EdgeKey& e) const { return contains(bad_, e); }
    bool is_sharp(const EdgeKey& e) const { return contains(sharp_, e); }
    bool is_no_merge(const EdgeKey& e) const { return contains(no_merge_, e); }

    void fill_sides() {
        for (std::uint32_t f = 0; f < input_.size(); ++f) {
            const Face& face = input_[f];
            for (std::size_t k = 0; k < face.size(); ++k) {
                const std::uint32_t a = face[k];
                const std::uint32_t b = face[(k + 1) % face.size()];
                // Two properly oriented neighbours run along their edge in opposite directions, so
                // a direction met twice means flipped neighbours or more than two faces. With
                // three faces on one edge, two must share a direction, so that case is caught as
                // well.
                if (sides_.put(a, b, f) != kNone) bad_.try_emplace(edge_key(a, b), 1);
            }
        }
    }

    void fill_edge_sets(std::span<const Crease> creases, std::span<const VertexPair> blocked,
                        std::span<const std::uint32_t> groups) {
        for (const Crease& crease : creases) {
            const EdgeKey e = edge_key(crease.a, crease.b);
            // The weight is tested first, so light creases stay out of sharp_. Insertion into the
            // set then filters repeated creases, which keeps the neighbour counts in find_pinned
            // right.
            if (crease.weight >= options_.crease_limit && sharp_.try_emplace(e, 1).second)
                sharp_list_.push_back(e);
            // Creases of any weight land here, so a sharp edge is in both sets, while a light
            // crease blocks merging without splitting the component.
            no_merge_.try_emplace(e, 1);
        }
        for (const auto& [a, b] : blocked) no_merge_.try_emplace(edge_key(a, b), 1);
        if (groups.empty()) return;
        for (std::uint32_t f = 0; f < input_.size(); ++f) {
            const Face& face = input_[f];
            for (std::size_t k = 0; k < face.size(); ++k) {
                const std::uint32_t a = face[k];
                const std::uint32_t b = face[(k + 1) % face.size()];
                // On a bad edge sides_ remembers just the last face put on a direction, so its
                // answer cannot name the neighbour. Pairwise merging refuses bad edges by itself.
                if (is_bad(edge_key(a, b))) continue;
                const std::uint32_t other = sides_.face(b, a);
                if (other != kNone && groups[other] != groups[f])
                    no_merge_.try_emplace(edge_key(a, b), 1);
            }
        }
    }

    // Flood fill in which the list is both the queue and the result. Seeds are taken in index
    // order, so the first entry of a component is its lowest face index; merge_whole stores the
    // joined polygon there.
    void find_components() {
        component_.assign(input_.size(), kNone);
        for (std::uint32_t seed = 0; seed < input_.size(); ++seed) {
            if (component_[seed] != kNone) continue;
            const auto number = static_cast<std::uint32_t>(component_faces_.size());
            std::vector<std::uint32_t> list{seed};
            component_[seed] = number;
            for (std::size_t head = 0; head < list.size(); ++head) {
                const Face& face = input_[list[head]];
                for (std::size_t k = 0; k < face.size(); ++k) {
                    const std::uint32_t a = face[k];
                    const std::uint32_t b = face[(k + 1) % face.size()];
                    const EdgeKey e = edge_key(a, b);
                    if (is_sharp(e) || is_bad(e)) continue;
                    const std::uint32_t other = sides_.face(b, a);
                    if (other == kNone || component_[other] != kNone) continue;
                    // Numbered when queued rather than when visited, otherwise a face reached from
                    // two neighbours would be listed twice.
                    component_[other] = number;
                    list.push_back(other);
                }
            }
            component_faces_.push_back(std::move(list));
        }
    }

    // A face with a corner where a sharp line turns by more than max_turn is
    // kept out of pairwise merging: merging it would round the line's corner.
    void find_pinned() {
        // Sized before the early return because merge_pairwise reads pinned_ even when there are
        // no sharp edges.
        pinned_.assign(input_.size(), 0);
        if (sharp_list_.empty()) return;
        VertexAdjacency sharp(positions_.size());
        for (const EdgeKey& e : sharp_list_) add_neighbours(sharp, e[0], e[1]);
        for (std::uint32_t f = 0; f < input_.size(); ++f) {
            for (const std::uint32_t v : input_[f]) {
                // A line passes through a vertex with exactly two sharp edges. At a line's end or
                // at a junction there is no single turn to measure, so such a vertex pins nothing.
                if (sharp[v].size() != 2) continue;
                // d1 arrives at v and d2 leaves it, so a straight line measures 0 and a square
                // corner pi / 2. Which neighbour comes first does not matter, since swapping them
                // negates and exchanges both vectors.
                const Vec3 d1 = positions_[v] - positions_[sharp[v][0]];
                const Vec3 d2 = positions_[sharp[v][1]] - positions_[v];
                const double cosine =
                    std::clamp(d1.dot(d2) / std::sqrt(d1.squaredNorm() * d2.squaredNorm()),
                               -1.0, 1.0);
                // A zero-length sharp edge gives NaN, which never pins.
                if (std::acos(cosine) > max_turn_) {
                    pinned_[f] = 1;
                    break;
                }
            }
        }
    }

    // Describes the edges of the input and has to run before any merge, since try_merge removes
    // entries from sides_ and an interior edge would then pass for a border.
    void fill_adjacency() {
        all_edges_.assign(positions_.size(), {});
        feature_.assign(positions_.size(), {});
        EdgeKeyMap seen(n_sides_);
        for (const Face& face : input_) {
            for (std::size_t k = 0; k < face.size(); ++k) {
                const std::uint32_t a = face[k];
                const std::uint32_t b = face[(k + 1) % face.size()];
                const EdgeKey e = edge_key(a, b);
                // An inner edge is met from both of its faces; without this filter its ends would
                // be listed as neighbours twice.
                if (!seen.try_emplace(e, 1).second) continue;
                add_neighbours(all_edges_, e[0], e[1]);
                const bool border = sides_.face(e[0], e[1]) == kNone ||
                                    sides_.face(e[1], e[0]) == kNone;
                if (border || is_bad(e) || is_sharp(e)) add_neighbours(feature_, e[0], e[1]);
            }
        }
    }

    AcceptanceContext context() const {
        return {.positions = positions_, .max_turn = max_turn_, .feature = feature_,
                .all_edges = all_edges_};
    }

    // Fits one plane to the component and tests it in a second pass, as normal and centre are not
    // known until all faces are summed. Larger faces weigh more in the normal, and a vertex counts
    // in the centre once per face corner that uses it. An empty result means the component is not
    // flat enough to merge.
    std::optional<PolygonPlane> component_plane(const std::vector<std::uint32_t>& list) const {
        Vec3 total = Vec3::Zero();
        Vec3 centre = Vec3::Zero();
        std::size_t corners = 0;
        std::vector<Vec3> fans;
        fans.reserve(list.size());
        for (const std::uint32_t f : list) {
            fans.push_back(fan_sum(positions_, faces_[f]));
            total += fans.back();
            for (const std::uint32_t v : faces_[f]) centre += positions_[v];
            corners += faces_[f].size();
        }
        // Faces that cancel out or have no area leave a total too short to normalise. Passing this
        // test also means that some face has corners, so the division by corners below is not by
        // zero.
        if (!has_unit_reciprocal(total.norm())) return std::nullopt;
        const Vec3 normal = total / total.norm();
        centre /= static_cast<double>(corners);
        // The first test refuses a face that is folded over or has no area, even when all its
        // corners lie in the plane.
        for (std::size_t i = 0; i < list.size(); ++i) {
            // Written so that a NaN fails as well.
            if (!(normal.dot(fans[i]) > 0.0)) return std::nullopt;
            for (const std::uint32_t v : faces_[list[i]])
                if (!(std::abs(normal.dot(positions_[v] - centre)) <= tol_)) return std::nullopt;
        }
        return make_polygon_plane(normal, centre);
    }

    void merge_component(std::uint32_t c) {
        const std::vector<std::uint32_t>& list = component_faces_[c];
        // Added before the early returns so that planes_ stays in step with component_faces_; a
        // single face or a component that is not flat keeps an empty entry.
        planes_.emplace_back();
        if (list.size() < 2) return;
        const std::optional<PolygonPlane> plane = component_plane(list);
        if (!plane) return;
        planes_.back() = plane;
        // A refused whole merge has changed nothing, so the pairwise pass starts from the input
        // faces.
        if (merge_whole(c, *plane)) return;
        merge_pairwise(c, *plane);
        remove_two_edge_vertices(c, *plane);
    }

    bool merge_whole(std::uint32_t c, const PolygonPlane& plane) {
        const std::vector<std::uint32_t>& list = component_faces_[c];
        std::vector<VertexPair> boundary;
        EdgeKeyMap interior(0);
        bool whole = true;
        for (const std::uint32_t f : list) {
            const Face& face = faces_[f];
            for (std::size_t k = 0; k < face.size(); ++k) {
                const std::uint32_t a = face[k];
                const std::uint32_t b = face[(k + 1) % face.size()];
                const EdgeKey e = edge_key(a, b);
                const std::uint32_t other = sides_.face(b, a);
                // What is left after this test is an edge between two faces of this component. It
                // is met once from either face, and the set keeps it once.
                if (other == kNone || is_bad(e) || component_[other] != c) {
                    boundary.emplace_back(a, b);
                    continue;
                }
                interior.try_emplace(e, 1);
                if (is_no_merge(e)) whole = false;
            }
        }
        if (!whole) return false;
        // Gives nothing when the sides do not form one simple loop. A 3 x 3 grid without its
        // middle face has 12 outer and 4 inner sides; the walk closes after 12 or 4 of the 16, so
        // a component with a hole goes on to pairwise merging.
        std::optional<std::vector<std::uint32_t>> loop = chain_boundary_loop(boundary);
        if (!loop || !accept_merged_polygon(context(), plane, *loop, dissolved_, interior))
            return false;
        // sides_ still names the retired faces afterwards. Other components can live with that, as
        // they compare component_ of the face across, which a merge leaves alone.
        faces_[list.front()] = std::move(*loop);
        merged_[list.front()] = 1;
        for (std::size_t i = 1; i < list.size(); ++i) alive_[list[i]] = 0;
        return true;
    }

    // Grows each seed greedily and repeats the sweep until one makes no merge. Another sweep can
    // succeed where an earlier one was refused, because the neighbour may have grown in between.
    // Each merge retires a face, so the sweeps come to an end.
    void merge_pairwise(std::uint32_t c, const PolygonPlane& plane) {
        const std::vector<std::uint32_t>& list = component_faces_[c];
        SideSet seed_sides;
        SideSet other_sides;
        // Faces refused since the seed last changed. Until a merge happens
        // nothing that a try reads changes, so trying one again would give
        // the same refusal; a seed often meets one neighbour along many
        // sides.
        std::vector<std::uint32_t> refused;
        bool merged_any = true;
        while (merged_any) {
            merged_any = false;
            for (const std::uint32_t s : list) {
                if (pinned_[s] || !alive_[s] || faces_[s].empty()) continue;
                seed_sides.assign(faces_[s]);
                refused.clear();
                // The header has no increment because a merge replaces the corner list: k then
                // starts again at 0, as old side numbers mean nothing in the new loop.
                for (std::size_t k = 0; k < faces_[s].size();) {
                    const std::uint32_t t = candidate(s, c, k);
                    if (t != kNone && std::find(refused.begin(), refused.end(), t) == refused.end()) {
                        other_sides.assign(faces_[t]);
                        if (try_merge(s, t, plane, seed_sides, other_sides)) {
                            merged_any = true;
                            seed_sides.assign(faces_[s]);
                            refused.clear();
                            k = 0;
                            continue;
                        }
                        refused.push_back(t);
                    }
                    ++k;
                }
            }
        }
    }

    // The face across side k of seed s that it may try to merge with, or kNone.
    std::uint32_t candidate(std::uint32_t s, std::uint32_t c, std::size_t k) const {
        const Face& face = faces_[s];
        const std::uint32_t a = face[k];
        const std::uint32_t b = face[(k + 1) % face.size()];
        const EdgeKey e = edge_key(a, b);
        if (is_no_merge(e) || is_bad(e)) return kNone;
        const std::uint32_t t = sides_.face(b, a);
        // t == s happens when a grown polygon meets itself along an edge, where there is no second
        // face to join.
        if (t == kNone || t == s || !alive_[t] || component_[t] != c || pinned_[t]) return kNone;
        return t;
    }

    // Joins t into s along all the sides they share, not just the one that led here. For squares
    // 0, 1, 2, 3 and 1, 4, 5, 2 the shared side is 1->2, six sides remain, and the loop is 0, 1,
    // 4, 5, 2, 3. A refusal returns before any member is written, which the refused list in
    // merge_pairwise depends on.
    bool try_merge(std::uint32_t s, std::uint32_t t, const PolygonPlane& plane,
                   const SideSet& seed_sides, const SideSet& other_sides) {
        const Face& seed = faces_[s];
        const Face& other = faces_[t];
        EdgeKeyMap shared(0);
        std::vector<VertexPair> boundary;
        for (std::size_t k = 0; k < seed.size(); ++k) {
            const std::uint32_t a = seed[k];
            const std::uint32_t b = seed[(k + 1) % seed.size()];
            if (!other_sides.has(b, a)) {
                boundary.emplace_back(a, b);
                continue;
            }
            const EdgeKey e = edge_key(a, b);
            // The candidate was reached over a permitted edge, but the pair may also share a
            // forbidden one, and joining would dissolve that too.
            if (is_no_merge(e)) return false;
            shared.try_emplace(e, 1);
        }
        for (std::size_t k = 0; k < other.size(); ++k) {
            const std::uint32_t a = other[k];
            const std::uint32_t b = other[(k + 1) % other.size()];
            if (!seed_sides.has(b, a)) boundary.emplace_back(a, b);
        }
        std::optional<std::vector<std::uint32_t>> loop = chain_boundary_loop(boundary);
        if (!loop || !accept_merged_polygon(context(), plane, *loop, dissolved_, shared))
            return false;

        // The sides of t must pass to s before the next loop, which recognises a dissolved edge by
        // finding s on both directions. Before this step the far direction would still name t.
        for (std::size_t k = 0; k < other.size(); ++k)
            sides_.put(other[k], other[(k + 1) % other.size()], s);
        for (std::size_t k = 0; k < seed.size(); ++k) {
            const std::uint32_t a = seed[k];
            const std::uint32_t b = seed[(k + 1) % seed.size()];
            if (sides_.face(b, a) != s) continue;
            sides_.remove(a, b);
            sides_.remove(b, a);
            dissolved_.try_emplace(edge_key(a, b), 1);
        }
        alive_[t] = 0;
        // Written last because seed refers to this very entry and the loops above still read it.
        faces_[s] = std::move(*loop);
        merged_[s] = 1;
        return true;
    }

    // A vertex whose only edges are two, each shared by two faces of the
    // component, sits on a straight stretch between faces that did not merge
    // with each other: both can drop it.
    void remove_two_edge_vertices(std::uint32_t c, const PolygonPlane& plane) {
        const std::vector<std::uint32_t>& list = component_faces_[c];
        // Each side of a live face is entered under both of its ends, so after sorting a vertex
        // owns one run. Two edges with two faces each show up as e1, e1, e2, e2; a border edge
        // would appear once and break the pattern.
        std::vector<std::pair<std::uint32_t, EdgeKey>> listed;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> vertex_faces;
        for (const std::uint32_t f : list) {
            if (!alive_[f]) continue;
            const Face& face = faces_[f];
            for (std::size_t k = 0; k < face.size(); ++k) {
                const EdgeKey e = edge_key(face[k], face[(k + 1) % face.size()]);
                listed.emplace_back(e[0], e);
                listed.emplace_back(e[1], e);
                vertex_faces.emplace_back(face[k], f);
            }
        }
        std::sort(listed.begin(), listed.end());
        // Faces of each vertex in list order: a stable sort by vertex keeps it.
        std::stable_sort(vertex_faces.begin(), vertex_faces.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        const EdgeKeyMap no_interior(0);
        std::size_t at_face = 0;
        for (std::size_t i = 0; i < listed.size();) {
            const std::uint32_t v = listed[i].first;
            std::size_t end = i;
            while (end < listed.size() && listed[end].first == v) ++end;
            const bool two_pairs = end - i == 4 && listed[i].second == listed[i + 1].second &&
                                   listed[i + 2].second == listed[i + 3].second &&
                                   listed[i + 1].second != listed[i + 2].second;
            // When the pattern holds, the first and last entries of the run are the two different
            // edges. Otherwise they are not used, and i moves on before any continue can skip it.
            const EdgeKey e1 = listed[i].second;
            const EdgeKey e2 = listed[end - 1].second;
            i = end;
            while (at_face < vertex_faces.size() && vertex_faces[at_face].first < v) ++at_face;
            if (!two_pairs || is_no_merge(e1) || is_no_merge(e2)) continue;

            // A face that visits v twice has adjacent entries here, so comparing with the last
            // holder is enough to list it once.
            std::vector<std::uint32_t> holders;
            for (std::size_t j = at_face; j < vertex_faces.size() && vertex_faces[j].first == v;
                 ++j)
                if (holders.empty() || holders.back() != vertex_faces[j].second)
                    holders.push_back(vertex_faces[j].second);
            // All holders are shortened or none is. Dropping v from one face alone would leave it
            // as a loose corner in the middle of the other face's side.
            std::vector<Face> shortened;
            bool accepted = true;
            for (const std::uint32_t f : holders) {
                // Copied from the current face, not from the input, so corners removed earlier in
                // this pass stay removed.
                Face face = faces_[f];
                std::erase(face, v);
                // A triangle would be left with two corners, so it keeps the vertex and so do the
                // other holders.
                if (face.size() <= 2 ||
                    !accept_merged_polygon(context(), plane, face, dissolved_, no_interior)) {
                    accepted = false;
                    break;
                }
                shortened.push_back(std::move(face));
            }
            if (!accepted) continue;
            for (std::size_t j = 0; j < holders.size(); ++j)
                faces_[holders[j]] = std::move(shortened[j]);
        }
    }

    // Adjacency is built again in each round, because putting one component back changes the edges
    // that faces of its neighbours meet at shared vertices.
    void final_check() {
        for (;;) {
            VertexAdjacency feature_or_merged = feature_;
            VertexAdjacency final_adjacency(positions_.size());
            for (std::uint32_t f = 0; f < faces_.size(); ++f) {
                if (!alive_[f]) continue;
                const Face& face = faces_[f];
                for (std::size_t k = 0; k < face.size(); ++k) {
                    const std::uint32_t a = face[k];
                    const std::uint32_t b = face[(k + 1) % face.size()];
                    // An edge between two live faces is added from both of them, so its ends list
                    // each other twice, unlike in all_edges_.
                    add_neighbours(final_adjacency, a, b);
                    if (merged_[f] == 1) add_neighbours(feature_or_merged, a, b);
                }
            }
            const std::set<std::uint32_t> failing =
                check_merged_faces(faces_, alive_, merged_, component_, planes_,
                                   feature_or_merged, final_adjacency, positions_, max_turn_);
            if (failing.empty()) return;
            for (const std::uint32_t c : failing) {
                // The whole component goes back, retired faces included: a merged polygon covers
                // the area of several input faces, so restoring some of them would leave overlaps
                // or gaps.
                for (const std::uint32_t f : component_faces_[c]) {
                    faces_[f] = input_[f];
                    alive_[f] = 1;
                    merged_[f] = 0;
                }
            }
        }
    }

    MergeResult output() const {
        MergeResult result;
        result.vertex_map.assign(positions_.size(), kNone);
        for (std::uint32_t f = 0; f < faces_.size(); ++f) {
            if (!alive_[f]) continue;
            Face corners;
            corners.reserve(faces_[f].size());
            for (const std::uint32_t v : faces_[f]) {
                // Numbers vertices at first use: if the first live face is 7, 2, 9, they become 0,
                // 1, 2. A vertex that no live face uses keeps kNone.
                if (result.vertex_map[v] == kNone) {
                    result.vertex_map[v] = static_cast<std::uint32_t>(result.mesh.positions.size());
                    result.mesh.positions.push_back(positions_[v]);
                }
                corners.push_back(result.vertex_map[v]);
            }
            result.mesh.faces.push_back(std::move(corners));
            // For a merged face this is the index of the face that took in the others, since the
            // joined loop is stored there.
            result.face_source.push_back(f);
            result.merged.push_back(merged_[f]);
        }
        return result;
    }

    NgonOptions options_;
    // Views of the caller's mesh, not copies, so the mesh must outlive the Merger. input_ is also
    // what final_check restores from.
    std::span<const Vec3> positions_;
    std::span<const Face> input_;
    std::vector<Face> faces_;
    std::vector<std::uint8_t> alive_;
    std::vector<std::uint8_t> merged_;
    // Declared before sides_ because members are initialised in declaration order and sides_ takes
    // its size from it.
    std::size_t n_sides_ = 0;
    SideMap sides_;
    EdgeKeyMap bad_;
    EdgeKeyMap sharp_;
    std::vector<EdgeKey> sharp_list_;  // the sharp edges once each, in crease order
    EdgeKeyMap no_merge_;
    // Edges removed by pairwise merges. merge_whole passes its inner edges to the acceptance test
    // separately and adds none here.
    EdgeKeyMap dissolved_;
    double tol_ = 0.0;
    double max_turn_ = 0.0;  // radians
    std::vector<std::uint32_t> component_;
    std::vector<std::vector<std::uint32_t>> component_faces_;
    std::vector<std::optional<PolygonPlane>> planes_;
    std::vector<std::uint8_t> pinned_;
    VertexAdjacency all_edges_;
    VertexAdjacency feature_;
};

}  // namespace

// The temporary Merger lives until the result is complete, and the result holds its own positions
// and faces, so nothing in it refers back to the arguments.
MergeResult merge_coplanar_faces(const NgonOptions& options, const PolyMesh& mesh,
                                 std::span<const Crease> creases,
                                 std::span<const VertexPair> blocked,
                                 std::span<const std::uint32_t> groups) {
    return Merger(options, mesh, creases, blocked, groups).run();
}

}  // namespace quorvel
