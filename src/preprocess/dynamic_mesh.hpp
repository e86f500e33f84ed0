// The editable triangle mesh of the work-surface pipeline. Decimation,
// isotropic remeshing and curve imprinting edit the mesh locally many
// thousands of times; this form makes each edit cost O(valence): triangle
// slots are rewritten in place or appended and never move, removed
// triangles are only marked (all three corners kNone), every vertex keeps
// the list of its live slots, and the hard edges and corner flags travel
// with every split, collapse and flip.
//
// Input: a TriMesh whose triangles reference existing vertices, ideally the
// cleaned work mesh. The pipeline always includes border edges among the
// hard edges; that is what keeps borders in place. Guarantees: the edits
// (`split_edge`, `collapse_edge`, `flip_edge`) test nothing, their callers
// test first (`can_collapse`, `can_flip`, `flip_improves_angles`,
// `flip_candidate`); an edit its test allowed keeps a manifold mesh
// manifold. Nothing reports an error; an index the mesh never made is an
// internal fault. Vertex and slot indices stay valid until
// `dynamic_mesh_to_tri_mesh`, which renumbers vertices by first use.
// No result depends on the hash set's order: only compaction walks it, and
// it sorts what it gets.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <initializer_list>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel {

// Undirected edges, each stored as (smaller vertex, larger vertex): an
// open-addressing set on flat slots (linear probing, erasure by shifting
// the probe run back), since every edit test asks it about the edges
// round a vertex. Its order is the slots' and nothing may depend on it.
class HardEdgeSet {
public:
    HardEdgeSet() = default;
    HardEdgeSet(std::initializer_list<EdgeKey> keys);

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    // Room for `expected` keys without growing.
    void reserve(std::size_t expected);
    bool contains(const EdgeKey& key) const {
        if (size_ == 0) return false;
        const std::uint64_t k = packed(key);
        for (std::size_t i = slot_of(k);; i = (i + 1) & mask_) {
            if (slots_[i] == k) return true;
            if (slots_[i] == kEmpty) return false;
        }
    }
    // Whether the key was new.
    bool insert(const EdgeKey& key);
    // How many keys went: 0 or 1.
    std::size_t erase(const EdgeKey& key);
    void clear();

    class const_iterator {
    public:
        using value_type = EdgeKey;
        using difference_type = std::ptrdiff_t;
        const_iterator() = default;
        const_iterator(const std::uint64_t* at, const std::uint64_t* end) : at_(at), end_(end) {
            skip();
        }
        EdgeKey operator*() const {
            return {static_cast<std::uint32_t>(*at_ >> 32), static_cast<std::uint32_t>(*at_)};
        }
        const_iterator& operator++() {
            ++at_;
            skip();
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }

    private:
        void skip() {
            while (at_ != end_ && *at_ == kEmpty) ++at_;
        }
        const std::uint64_t* at_ = nullptr;
        const std::uint64_t* end_ = nullptr;
    };
    using iterator = const_iterator;
    const_iterator begin() const { return {slots_.data(), slots_.data() + slots_.size()}; }
    const_iterator end() const {
        return {slots_.data() + slots_.size(), slots_.data() + slots_.size()};
    }

    // The same keys, whatever the slots.
    bool operator==(const HardEdgeSet& other) const;

private:
    // No edge joins the none vertex to itself.
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    static std::uint64_t packed(const EdgeKey& key) {
        return (std::uint64_t(key[0]) << 32) | key[1];
    }
    std::size_t slot_of(std::uint64_t k) const;
    void grow_to(std::size_t capacity);

    std::vector<std::uint64_t> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

struct DynamicMesh {
    std::vector<Vec3> positions;  // one per vertex ever made; never shrinks
    std::vector<Tri> triangles;   // slots; a removed slot holds kNone three times
    std::vector<std::vector<std::uint32_t>> vertex_triangles;  // live slots per vertex, push order
    std::vector<std::uint8_t> corner_flags;  // 1: corner of the hard-edge network
    HardEdgeSet hard_edges;
    std::uint64_t triangle_count = 0;  // live slots
};

// What `flip_candidate` found on an edge (a, b).
struct FlipCandidate {
    std::uint32_t first_slot = kNone;        // first slot of a's list holding b
    std::uint32_t second_slot = kNone;       // second such slot
    std::uint32_t first_opposite = kNone;    // third corner of the first slot
    std::uint32_t second_opposite = kNone;   // third corner of the second slot
};

// The compacted mesh and its hard edges in the new numbering.
struct CompactedMesh {
    TriMesh mesh;
    // Pairs keep the stored (smaller, larger) order of the old numbering, so
    // the first index may be the larger one; sorted lexicographically.
    std::vector<VertexPair> hard_edges;
    // Per vertex of the editable mesh, its index in `mesh`, or kNone for
    // a dead or isolated vertex.
    std::vector<std::uint32_t> new_index;
};

// ---- Building and small queries --------------------------------------------

// Copies the mesh, builds the incidence lists in slot order, stores each
// pair once as (smaller, larger) and classifies every vertex.
DynamicMesh build_dynamic_mesh(const TriMesh& mesh, const std::vector<VertexPair>& hard_edges);

inline bool is_live(const Tri& tri) {
    return !(tri[0] == kNone && tri[1] == kNone && tri[2] == kNone);
}
inline bool triangle_has(const Tri& tri, std::uint32_t v) {
    return tri[0] == v || tri[1] == v || tri[2] == v;
}

inline bool is_hard_edge(const DynamicMesh& mesh, std::uint32_t a, std::uint32_t b) {
    return !mesh.hard_edges.empty() && mesh.hard_edges.contains(edge_key(a, b));
}
inline void insert_hard_edge(DynamicMesh& mesh, std::uint32_t a, std::uint32_t b) {
    mesh.hard_edges.insert(edge_key(a, b));
}

// The first slot of a's list whose triangle holds b, or kNone: the test of
// whether a and b still share an edge.
std::uint32_t first_triangle_with(const DynamicMesh& mesh, std::uint32_t a, std::uint32_t b);

// Neighbours of v in first-appearance order over its incidence list.
std::vector<std::uint32_t> one_ring(const DynamicMesh& mesh, std::uint32_t v);
// The same into a caller's buffer (cleared first), for hot loops.
void one_ring_into(const DynamicMesh& mesh, std::uint32_t v, std::vector<std::uint32_t>& ring);

// Interior: the ring has as many vertices as v has triangles.
bool is_interior_vertex(const DynamicMesh& mesh, std::uint32_t v);

// The ring entries joined to v by a hard edge, in ring order.
std::vector<std::uint32_t> hard_neighbours(const DynamicMesh& mesh, std::uint32_t v);

// How many entries of `vertices` are joined to v by a hard edge.
std::uint64_t count_hard_edges(const DynamicMesh& mesh, std::uint32_t v,
                               std::span<const std::uint32_t> vertices);

// Sets the flag when v ends a chain, joins three or more hard edges, or has
// exactly two whose directions turn by more than about 45.57 degrees
// (dot < 0.7; a zero-length hard edge counts as a turn); clears it otherwise.
void classify_corner(DynamicMesh& mesh, std::uint32_t v);

// 0.5 * (P_b - P_a) x (P_c - P_a).
Vec3 area_vector(const DynamicMesh& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t c);

// Unit sum of the area vectors of v's triangles, or zero.
Vec3 vertex_normal(const DynamicMesh& mesh, std::uint32_t v);

// The corner at `apex` between the directions to p and q, radians (a zero
// direction counts as perpendicular).
double angle_between(const Vec3& apex, const Vec3& p, const Vec3& q);
// The smallest of the three corners of a triangle given by its points.
double smallest_angle_of_points(const Vec3& a, const Vec3& b, const Vec3& c);

// Smallest corner angle in radians; a zero-length side gives 90 degrees at
// its ends and 0 at the third corner.
double smallest_angle_of_triangle(const DynamicMesh& mesh, std::uint32_t a, std::uint32_t b,
                                  std::uint32_t c);

// Sides of the live triangles as (smaller, larger), sorted, without repeats.
std::vector<EdgeKey> unique_edges(const DynamicMesh& mesh);

// ---- Edits (untested: callers test first) ----------------------------------

// Splits every triangle on (a, b) at p; a hard (a, b) becomes the hard
// halves (a, n) and (n, b). Returns the new vertex n, which has no corner
// flag; when no triangle holds the edge, n is isolated.
std::uint32_t split_edge(DynamicMesh& mesh, std::uint32_t a, std::uint32_t b, const Vec3& p);

// Merges v into t and places t at p: triangles holding both go, the others
// take t for v, and t takes over v's hard edges (a hard (v, t) vanishes).
// v keeps its position and flag but no triangles. `v_on_hard_edge` false
// says the caller knows v has no hard edge, which spares the search.
void collapse_edge(DynamicMesh& mesh, std::uint32_t v, std::uint32_t t, const Vec3& p,
                   bool v_on_hard_edge = true);

// Replaces the first two triangles on (a, b) by the two on the other
// diagonal, keeping their orientation. Fewer than two is an internal fault.
void flip_edge(DynamicMesh& mesh, std::uint32_t a, std::uint32_t b);

// ---- Tests of the edits ----------------------------------------------------

// The topological test of a flip: (a, b) is not hard, has exactly two
// triangles with distinct, not yet joined third corners, and each end keeps
// at least three triangles (interior) or two (border) afterwards.
std::optional<FlipCandidate> flip_candidate(const DynamicMesh& mesh, std::uint32_t a,
                                            std::uint32_t b);

// The flip test of remeshing and tidying: a candidate on a nearly flat
// edge (unit normals' dot >= 0.8) whose new triangles both face within 60
// degrees of the mean normal. Gives the new diagonal (c, e).
std::optional<VertexPair> can_flip(const DynamicMesh& mesh, std::uint32_t a, std::uint32_t b);

// The flip test of the angle repair: no dihedral limit, but the smallest
// angle must grow strictly and each new triangle may have one hard side.
bool flip_improves_angles(const DynamicMesh& mesh, std::uint32_t a, std::uint32_t b);

// Whether moving v to p keeps every triangle of v that does not hold `skip`
// (kNone skips nothing) from degenerating or turning its normal by about
// 78.46 degrees or more; an already degenerate triangle always passes.
bool move_keeps_triangles(const DynamicMesh& mesh, std::uint32_t v, const Vec3& p,
                          std::uint32_t skip);

// The normal of a triangle's area vector when it has one (the length's
// reciprocal a positive number), else none.
inline std::optional<Vec3> unit_area_normal(const Vec3& area) {
    const double r = 1.0 / area.norm();
    if (!(std::isfinite(r) && r > 0.0)) return std::nullopt;
    return Vec3(area * r);
}

// move_keeps_triangles with every corner w (v's own among them) at
// position(w) instead of where the mesh has it: the same arithmetic, for
// tests taken ahead of the moves that come before them.
template <class Position>
bool move_keeps_triangles_at(const DynamicMesh& mesh, std::uint32_t v, const Vec3& p,
                             std::uint32_t skip, const Position& position) {
    for (const std::uint32_t s : at(mesh.vertex_triangles, v)) {
        const Tri& tri = mesh.triangles[s];
        if (skip != kNone && triangle_has(tri, skip)) continue;
        const Vec3& a = position(tri[0]);
        const Vec3& b = position(tri[1]);
        const Vec3& c = position(tri[2]);
        const Vec3& ma = tri[0] == v ? p : a;
        const Vec3& mb = tri[1] == v ? p : b;
        const Vec3& mc = tri[2] == v ? p : c;
        const Vec3 before = 0.5 * (b - a).cross(c - a);
        const Vec3 after = 0.5 * (mb - ma).cross(mc - ma);
        const auto u_before = unit_area_normal(before);
        const auto u_after = unit_area_normal(after);
        if (u_before && u_after) {
            if (!(u_before->dot(*u_after) > 0.2)) return false;
        } else if (before.squaredNorm() != 0.0) {
            return false;
        }
    }
    return true;
}

// Whether v may be merged into t with t placed at p: topology (link
// condition, opposite valences, no pinching of two border stretches),
// corners and hard chains, and the triangles around both ends.
// `merge_parallel_chains` lets a chain vertex merge into a vertex on a
// second hard path between its two chain neighbours. A chain vertex merged
// along its chain lies within sqrt(`chain_share_squared`) of the new chain
// side's length off that side.
bool can_collapse(const DynamicMesh& mesh, std::uint32_t v, std::uint32_t t, const Vec3& p,
                  bool merge_parallel_chains, double chain_share_squared = 0.0025);

// ---- Whole-mesh passes -----------------------------------------------------

// Flips the third side of triangles whose two other sides are hard edges
// meeting at a chain vertex, in sweeps over the vertices until a sweep
// flips nothing (at most four). Returns the number of flips.
std::uint64_t tidy_hard_edges(DynamicMesh& mesh);

// Live triangles in slot order, vertices numbered by first use; dead and
// isolated vertices, removed slots and corner flags are dropped, as are
// hard pairs with an end that received no new number.
CompactedMesh dynamic_mesh_to_tri_mesh(DynamicMesh&& mesh);

}  // namespace quorvel
