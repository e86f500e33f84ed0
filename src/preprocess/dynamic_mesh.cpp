/*
 * Builds an editable triangle mesh from an indexed one, changes it by edge splits, collapses and
 * flips, and packs what is left back into an indexed mesh. Triangles live in numbered slots, and
 * each vertex has a list of the slots around it, so an edit rewrites the slots and the lists
 * together. The tests (`flip_candidate`, `can_flip`, `can_collapse`) only read the mesh, while the
 * edits check little beyond the indices, so a caller tests first and edits next, with no change in
 * between. Hard edges sit in an open-addressing hash set keyed by vertex pair, which splits and
 * collapses keep in step with the triangles.
 */
#include "preprocess/dynamic_mesh.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/flat_hash_map.hpp"
#include "base/parallel.hpp"

namespace quorvel {

namespace {

// A removed triangle leaves this value in its slot instead of being erased, so the slot numbers
// held in the incidence lists stay right.
const Tri kRemoved{kNone, kNone, kNone};

// A one-ring kept on the stack while it is short (almost always), so the
// edit tests allocate nothing; the same first-appearance order as one_ring.
class Ring {
public:
    // The ring is a snapshot: it does not follow later edits of v's triangles. The search for
    // repeats is quadratic in the ring size, which is cheap for rings this short.
    Ring(const DynamicMesh& mesh, std::uint32_t v) {
        for (const std::uint32_t s : at(mesh.vertex_triangles, v))
            for (const std::uint32_t c : mesh.triangles[s])
                if (c != v && !contains(c)) push(c);
    }
    bool contains(std::uint32_t w) const { return std::find(begin(), end(), w) != end(); }
    std::size_t size() const { return n_; }
    const std::uint32_t* begin() const { return spill_.empty() ? inline_.data() : spill_.data(); }
    const std::uint32_t* end() const { return begin() + n_; }

private:
    // Up to 30 entries stay inline. The 31st copies those 30 into `spill_` and is added there, and
    // from then on `begin()` reads the vector, so the sequence is contiguous in both states and
    // can be searched while it is still being filled.
    void push(std::uint32_t w) {
        if (spill_.empty() && n_ < inline_.size()) {
            inline_[n_++] = w;
            return;
        }
        if (spill_.empty()) spill_.assign(inline_.begin(), inline_.end());
        spill_.push_back(w);
        ++n_;
    }
    // Left uninitialised on purpose of cost: only the first `n_` entries are ever read.
    std::array<std::uint32_t, 30> inline_;
    std::vector<std::uint32_t> spill_;
    std::size_t n_ = 0;
};

// Removes the first occurrence of s, keeping the order of the others (the
// order of an incidence list is the order later passes walk).
bool remove_slot(std::vector<std::uint32_t>& list, std::uint32_t s) {
    const auto it = std::find(list.begin(), list.end(), s);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

// The caller must already know that the triangle holds both a and b; otherwise the first corner
// that is neither is returned without notice.
std::uint32_t third_corner(const Tri& tri, std::uint32_t a, std::uint32_t b) {
    for (const std::uint32_t c : tri)
        if (c != a && c != b) return c;
    internal_fault("a triangle on an edge has a third corner");
}

// The corner that follows v in the triangle, cyclically.
std::uint32_t next_corner(const Tri& tri, std::uint32_t v) {
    for (int k = 0; k < 3; ++k)
        if (tri[k] == v) return tri[(k + 1) % 3];
    internal_fault("a triangle of a vertex holds that vertex");
}

// Half the cross product: its length is the area and its direction follows the winding. For
// (0,0,0), (1,0,0), (0,1,0) it is (0,0,0.5).
Vec3 area_of_points(const Vec3& a, const Vec3& b, const Vec3& c) {
    return 0.5 * (b - a).cross(c - a);
}

// The two triples `flip_edge` would write for the candidate on (a, b).
std::array<Tri, 2> flipped_triples(const DynamicMesh& mesh, std::uint32_t a, std::uint32_t b,
                                   const FlipCandidate& fc) {
    const Tri& t0 = at(mesh.triangles, fc.first_slot);
    const std::uint32_t c = fc.first_opposite;
    const std::uint32_t f = fc.second_opposite;
    // The winding is kept. If the first triangle runs a to b, the pair is (a, b, c) and (b, a, f),
    // and the new triples (a, f, c) and (f, b, c) still walk the outer edges b-c, c-a, a-f and f-b
    // in their old directions. Otherwise a and b swap roles.
    if (next_corner(t0, a) == b) return {Tri{a, f, c}, Tri{f, b, c}};
    return {Tri{b, f, c}, Tri{f, a, c}};
}

std::uint64_t ring_size(const DynamicMesh& mesh, std::uint32_t v) {
    return Ring(mesh, v).size();
}

// More than interior_min triangles when v is interior, more than border_min
// (<= interior_min) on a border; the ring is built only when the count
// alone does not decide.
bool keeps_enough_triangles(const DynamicMesh& mesh, std::uint32_t v, std::size_t interior_min,
                            std::size_t border_min) {
    // With limits 3 and 2, four triangles pass at once and two fail at once; three pass only on a
    // border, and only that case pays for building the ring.
    const std::size_t n = at(mesh.vertex_triangles, v).size();
    if (n > interior_min) return true;
    if (n <= border_min) return false;
    return !is_interior_vertex(mesh, v);
}

}  // namespace

double angle_between(const Vec3& apex, const Vec3& p, const Vec3& q) {
    const Vec3 u = unit_or_zero(p - apex);
    const Vec3 w = unit_or_zero(q - apex);
    // Rounding can carry the dot product of two unit vectors just past 1, where acos would give
    // NaN.
    return std::acos(std::clamp(u.dot(w), -1.0, 1.0));
}

double smallest_angle_of_points(const Vec3& a, const Vec3& b, const Vec3& c) {
    return std::min({angle_between(a, b, c), angle_between(b, c, a), angle_between(c, a, b)});
}

HardEdgeSet::HardEdgeSet(std::initializer_list<EdgeKey> keys) {
    reserve(keys.size());
    for (const EdgeKey& key : keys) insert(key);
}

std::size_t HardEdgeSet::slot_of(std::uint64_t k) const {
    // The mask stands in for a modulo, which works only while the capacity is a power of two;
    // `reserve` and `insert` start at 16 and double.
    return static_cast<std::size_t>(mix_bits(k)) & mask_;
}

// Every key is placed again because its home slot depends on the mask. The old keys are distinct,
// so no comparison is needed, and `size_` does not change. The capacity must exceed the number of
// keys, or the probe loop would find no empty slot.
void HardEdgeSet::grow_to(std::size_t capacity) {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(capacity, kEmpty);
    mask_ = capacity - 1;
    for (const std::uint64_t k : old) {
        if (k == kEmpty) continue;
        std::size_t i = slot_of(k);
        while (slots_[i] != kEmpty) i = (i + 1) & mask_;
        slots_[i] = k;
    }
}

// Makes room for `expected` keys at half load and never shrinks the table: 8 keys fit in 16 slots,
// 10 keys need 32.
void HardEdgeSet::reserve(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < 2 * expected) capacity *= 2;
    if (capacity > slots_.size()) grow_to(capacity);
}

// Returns false when the key is already there. The room is made before the lookup, so even a
// repeated key can enlarge the table and move its entries.
bool HardEdgeSet::insert(const EdgeKey& key) {
    // At most half full, so probe runs stay short.
    if (2 * (size_ + 1) > slots_.size()) grow_to(std::max<std::size_t>(16, 2 * slots_.size()));
    const std::uint64_t k = packed(key);
    std::size_t i = slot_of(k);
    for (; slots_[i] != kEmpty; i = (i + 1) & mask_)
        if (slots_[i] == k) return false;
    slots_[i] = k;
    ++size_;
    return true;
}

std::size_t HardEdgeSet::erase(const EdgeKey& key) {
    // Also covers a table that has no slots yet, where the probe below would read out of range.
    if (size_ == 0) return 0;
    const std::uint64_t k = packed(key);
    std::size_t i = slot_of(k);
    // The loop ends at an empty slot at the latest, because the table is at most half full.
    for (; slots_[i] != k; i = (i + 1) & mask_)
        if (slots_[i] == kEmpty) return 0;
    // Keys further along the run move back into the gap when their home
    // slot does not lie (cyclically) after it, so no lookup meets a hole
    // before its key.
    for (std::size_t j = (i + 1) & mask_; slots_[j] != kEmpty; j = (j + 1) & mask_) {
        const std::size_t home = slot_of(slots_[j]);
        // Both distances are taken modulo the capacity, so runs that wrap round work too. With the
        // gap at 5 and a key at 6, a home of 4 gives 2 >= 1 and the key moves; a home of 6 gives 0
        // >= 1 and it stays.
        if (((j - home) & mask_) >= ((j - i) & mask_)) {
            slots_[i] = slots_[j];
            i = j;
        }
    }
    // The last gap becomes an ordinary empty slot, so erasing leaves no markers that would
    // lengthen later probes.
    slots_[i] = kEmpty;
    --size_;
    return 1;
}

// The capacity is kept, so refilling to the same size does not allocate.
void HardEdgeSet::clear() {
    std::fill(slots_.begin(), slots_.end(), kEmpty);
    size_ = 0;
}

// Keys are distinct within a set, so equal sizes and one-way containment prove equality, whatever
// the capacity or the insertion order.
bool HardEdgeSet::operator==(const HardEdgeSet& other) const {
    if (size_ != other.size_) return false;
    for (const EdgeKey key : *this)
        if (!other.contains(key)) return false;
    return true;
}

DynamicMesh build_dynamic_mesh(const TriMesh& mesh, const std::vector<VertexPair>& hard_edges) {
    // `kNone` marks an absent vertex or slot, so no real index may reach it.
    QUORVEL_CHECK(mesh.positions.size() < kNone && mesh.triangles.size() < kNone,
                  "vertex and slot indices fit below none");
    DynamicMesh dm;
    dm.positions = mesh.positions;
    dm.triangles = mesh.triangles;
    dm.vertex_triangles.resize(mesh.positions.size());
    // Lists sized once, in vertex order: fewer reallocations, and the lists
    // of nearby vertices lie near each other in memory.
    std::vector<std::uint32_t> valence(mesh.positions.size(), 0);
    for (const Tri& tri : mesh.triangles)
        for (const std::uint32_t c : tri) ++at(valence, c);
    // Two spare places let a list grow a little under later edits without moving.
    for (std::size_t v = 0; v < valence.size(); ++v) dm.vertex_triangles[v].reserve(valence[v] + 2);
    // Slots are visited in rising order, so each list starts out sorted; edits later append and
    // break that order.
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t)
        for (const std::uint32_t c : mesh.triangles[t])
            at(dm.vertex_triangles, c).push_back(static_cast<std::uint32_t>(t));
    dm.hard_edges.reserve(hard_edges.size());
    for (const auto& [a, b] : hard_edges) dm.hard_edges.insert(edge_key(a, b));
    dm.triangle_count = mesh.triangles.size();
    // The flags are sized before the parallel pass, which then writes in place. The pass also
    // needs the incidence lists and the hard edges complete, since `classify_corner` reads both.
    dm.corner_flags.assign(mesh.positions.size(), 0);
    // Each vertex reads the mesh and writes only its own flag.
    parallel_for(mesh.positions.size(), 1024,
                 [&](std::size_t v) { classify_corner(dm, static_cast<std::uint32_t>(v)); });
    return dm;
}

// Serves as an edge test as well: `kNone` means that no triangle joins a and b.
std::uint32_t first_triangle_with(const DynamicMesh& mesh, std::uint32_t a, std::uint32_t b) {
    for (const std::uint32_t s : at(mesh.vertex_triangles, a))
        if (triangle_has(mesh.triangles[s], b)) return s;
    return kNone;
}

// Clears the caller's buffer but keeps its capacity, so one buffer can serve many vertices without
// allocating.
void one_ring_into(const DynamicMesh& mesh, std::uint32_t v, std::vector<std::uint32_t>& ring) {
    ring.clear();
    for (const std::uint32_t s : at(mesh.vertex_triangles, v)) {
        for (const std::uint32_t c : mesh.triangles[s]) {
            if (c == v) continue;
            if (std::find(ring.begin(), ring.end(), c) == ring.end()) ring.push_back(c);
        }
    }
}

std::vector<std::uint32_t> one_ring(const DynamicMesh& mesh, std::uint32_t v) {
    std::vector<std::uint32_t> ring;
    one_ring_into(mesh, v, ring);
    return ring;
}

// In a closed fan every neighbour is shared by two triangles, so six triangles have six
// neighbours; an open fan has one more, as with three triangles and four neighbours. A vertex
// without triangles compares 0 with 0 and counts as interior.
bool is_interior_vertex(const DynamicMesh& mesh, std::uint32_t v) {
    return ring_size(mesh, v) == at(mesh.vertex_triangles, v).size();
}

// The result follows the ring order, so which neighbour comes first depends on the order of v's
// incidence list.
std::vector<std::uint32_t> hard_neighbours(const DynamicMesh& mesh, std::uint32_t v) {
    std::vector<std::uint32_t> hard;
    if (mesh.hard_edges.empty()) {
        (void)at(mesh.vertex_triangles, v);  // still an index check
        return hard;
    }
    for (const std::uint32_t w : Ring(mesh, v))
        if (mesh.hard_edges.contains(edge_key(v, w))) hard.push_back(w);
    return hard;
}

// Counts within the vertices given, normally a ring the caller already holds, which saves building
// it again. A vertex listed twice counts twice.
std::uint64_t count_hard_edges(const DynamicMesh& mesh, std::uint32_t v,
                               std::span<const std::uint32_t> vertices) {
    if (mesh.hard_edges.empty()) return 0;
    std::uint64_t n = 0;
    for (const std::uint32_t w : vertices)
        if (mesh.hard_edges.contains(edge_key(v, w))) ++n;
    return n;
}

// A vertex is a corner when its hard edges end, branch or turn sharply there. The edits in this
// code do not refresh the flags of existing vertices, so a caller that changes hard edges or
// positions has to run this again where it matters.
void classify_corner(DynamicMesh& mesh, std::uint32_t v) {
    const std::vector<std::uint32_t> h = hard_neighbours(mesh, v);
    bool corner = false;
    if (h.size() == 2) {
        const Vec3& p = mesh.positions[v];
        const Vec3 d1 = unit_or_zero(p - at(mesh.positions, h[0]));
        const Vec3 d2 = unit_or_zero(at(mesh.positions, h[1]) - p);
        // `d1` points into the vertex and `d2` out of it, so a straight chain gives 1. A turn of
        // 45 degrees gives about 0.707 and is no corner; one of 90 degrees gives 0 and is.
        corner = d1.dot(d2) < 0.7;
    } else {
        // One hard edge, or three and more, makes a corner at any angle; none makes no corner.
        corner = !h.empty();
    }
    at(mesh.corner_flags, v) = corner ? 1 : 0;
}

Vec3 area_vector(const DynamicMesh& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    return area_of_points(at(mesh.positions, a), at(mesh.positions, b), at(mesh.positions, c));
}

// Summing area vectors before normalising weights each triangle by its area, so slivers hardly
// tilt the result.
Vec3 vertex_normal(const DynamicMesh& mesh, std::uint32_t v) {
    Vec3 sum = Vec3::Zero();
    for (const std::uint32_t s : at(mesh.vertex_triangles, v)) {
        const Tri& tri = mesh.triangles[s];
        sum += area_vector(mesh, tri[0], tri[1], tri[2]);
    }
    return unit_or_zero(sum);
}

double smallest_angle_of_triangle(const DynamicMesh& mesh, std::uint32_t a, std::uint32_t b,
                                  std::uint32_t c) {
    return smallest_angle_of_points(at(mesh.positions, a), at(mesh.positions, b),
                                    at(mesh.positions, c));
}

std::vector<EdgeKey> unique_edges(const DynamicMesh& mesh) {
    // Packed as (smaller << 32 | larger): integer order is the pair order,
    // and integers sort faster than arrays.
    std::vector<std::uint64_t> keys;
    keys.reserve(3 * mesh.triangle_count);
    for (const Tri& tri : mesh.triangles) {
        if (!is_live(tri)) continue;
        for (int k = 0; k < 3; ++k) {
            const EdgeKey e = edge_key(tri[k], tri[(k + 1) % 3]);
            keys.push_back((std::uint64_t(e[0]) << 32) | e[1]);
        }
    }
    // An inner edge is pushed once by each of its triangles, and sorting puts the copies side by
    // side for `unique`. Two triangles sharing an edge push six keys and leave five.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<EdgeKey> edges;
    edges.reserve(keys.size());
    for (const std::uint64_t k : keys)
        edges.push_back({static_cast<std::uint32_t>(k >> 32), static_cast<std::uint32_t>(k)});
    return edges;
}

// Cuts each triangle on (a, b) in two at the new vertex n and returns n. The half near a keeps the
// slot and the half near b gets a new one. If no triangle holds the edge, n is still added,
// without triangles.
std::uint32_t split_edge(DynamicMesh& mesh, std::uint32_t a, std::uint32_t b, const Vec3& p) {
    QUORVEL_CHECK(a != b, "a split edge has two different ends");
    (void)at(mesh.vertex_triangles, b);
    QUORVEL_CHECK(mesh.positions.size() < kNone, "vertex indices fit below none");
    const auto n = static_cast<std::uint32_t>(mesh.positions.size());
    mesh.positions.push_back(p);
    mesh.vertex_triangles.emplace_back();
    mesh.corner_flags.push_back(0);

    std::vector<std::uint32_t> held;
    for (const std::uint32_t s : mesh.vertex_triangles[a])
        if (triangle_has(mesh.triangles[s], b)) held.push_back(s);

    for (const std::uint32_t s : held) {
        const Tri old = mesh.triangles[s];
        const std::uint32_t c = third_corner(old, a, b);
        // Replacing one corner in place keeps the winding: (a, b, c) becomes (a, n, c) and (n, b,
        // c).
        Tri near_a = old;
        Tri near_b = old;
        for (int k = 0; k < 3; ++k) {
            if (near_a[k] == b) near_a[k] = n;
            if (near_b[k] == a) near_b[k] = n;
        }
        mesh.triangles[s] = near_a;
        // b trades slot s for the new slot m, a keeps s, and c stays in s and also gains m. So the
        // counts of a and b do not change, while c has one triangle more for each cut.
        remove_slot(mesh.vertex_triangles[b], s);
        mesh.vertex_triangles[n].push_back(s);
        QUORVEL_CHECK(mesh.triangles.size() < kNone, "slot indices fit below none");
        const auto m = static_cast<std::uint32_t>(mesh.triangles.size());
        mesh.triangles.push_back(near_b);
        mesh.vertex_triangles[n].push_back(m);
        mesh.vertex_triangles[b].push_back(m);
        mesh.vertex_triangles[c].push_back(m);
        ++mesh.triangle_count;
    }

    // Both halves of a hard edge stay hard; without this the chain would break at n.
    if (!mesh.hard_edges.empty() && mesh.hard_edges.erase(edge_key(a, b)) > 0) {
        mesh.hard_edges.insert(edge_key(a, n));
        mesh.hard_edges.insert(edge_key(n, b));
    }
    return n;
}

// Merges v into t at p without testing the result, so `can_collapse` belongs before it.
// `v_on_hard_edge` may be false only when v has no hard edge: the key walk is then skipped, and
// any key naming v would stay behind.
void collapse_edge(DynamicMesh& mesh, std::uint32_t v, std::uint32_t t, const Vec3& p,
                   bool v_on_hard_edge) {
    QUORVEL_CHECK(v != t, "a collapse merges two different vertices");
    (void)at(mesh.vertex_triangles, t);
    // This has to come before the list of v is moved away below, because the ring is read from
    // that list.
    if (v_on_hard_edge && !mesh.hard_edges.empty()) {
        for (const std::uint32_t w : Ring(mesh, v)) {
            if (mesh.hard_edges.erase(edge_key(v, w)) == 0) continue;
            // Hard edges of v pass to t, except v-t itself, which vanishes. If t-w is already
            // hard, the set keeps one key.
            if (w != t) mesh.hard_edges.insert(edge_key(t, w));
        }
    }
    std::vector<std::uint32_t> taken = std::move(at(mesh.vertex_triangles, v));
    // A moved-from vector has no specified content, so it is cleared explicitly; v stays in the
    // arrays as a vertex without triangles.
    mesh.vertex_triangles[v].clear();
    for (const std::uint32_t s : taken) {
        Tri& tri = mesh.triangles[s];
        // Triangles on the edge (v, t) shrink to nothing and are dropped; the others keep their
        // slot and winding and only exchange v for t.
        if (triangle_has(tri, t)) {
            for (const std::uint32_t c : tri)
                if (c != v) remove_slot(mesh.vertex_triangles[c], s);
            tri = kRemoved;
            --mesh.triangle_count;
        } else {
            for (std::uint32_t& c : tri)
                if (c == v) c = t;
            mesh.vertex_triangles[t].push_back(s);
        }
    }
    mesh.positions[t] = p;
}

// Turns the edge between the first two triangles found on (a, b), with no test of shape or
// connectivity. Callers get those from `can_flip` or `flip_improves_angles`.
void flip_edge(DynamicMesh& mesh, std::uint32_t a, std::uint32_t b) {
    std::uint32_t slots[2] = {kNone, kNone};
    int found = 0;
    for (const std::uint32_t s : at(mesh.vertex_triangles, a)) {
        if (!triangle_has(mesh.triangles[s], b)) continue;
        slots[found++] = s;
        if (found == 2) break;
    }
    QUORVEL_CHECK(found == 2, "a flipped edge has two triangles");
    const FlipCandidate fc{slots[0], slots[1], third_corner(mesh.triangles[slots[0]], a, b),
                           third_corner(mesh.triangles[slots[1]], a, b)};
    // Both triples are worked out before either slot is rewritten, because the winding is read
    // from the first of them.
    const std::array<Tri, 2> next = flipped_triples(mesh, a, b, fc);
    for (int i = 0; i < 2; ++i) {
        const std::uint32_t s = slots[i];
        // The two slots are reused, so the triangle count stands. In all, a and b lose one
        // triangle each and the two opposite vertices gain one each; a rewritten slot moves to the
        // end of its lists.
        for (const std::uint32_t c : mesh.triangles[s]) remove_slot(mesh.vertex_triangles[c], s);
        mesh.triangles[s] = next[i];
        for (const std::uint32_t c : next[i]) mesh.vertex_triangles[c].push_back(s);
    }
}

// Tests connectivity only, not shape: the edge must be soft and have exactly two triangles, so
// border edges fail. The slots and opposite corners it returns are good only until the next edit.
std::optional<FlipCandidate> flip_candidate(const DynamicMesh& mesh, std::uint32_t a,
                                            std::uint32_t b) {
    (void)at(mesh.vertex_triangles, b);
    if (a == b || is_hard_edge(mesh, a, b)) return std::nullopt;
    std::uint32_t slots[2] = {kNone, kNone};
    int found = 0;
    for (const std::uint32_t s : at(mesh.vertex_triangles, a)) {
        if (!triangle_has(mesh.triangles[s], b)) continue;
        if (found == 2) return std::nullopt;  // more than two: not a manifold edge
        slots[found++] = s;
    }
    if (found != 2) return std::nullopt;
    const std::uint32_t c = third_corner(mesh.triangles[slots[0]], a, b);
    const std::uint32_t e = third_corner(mesh.triangles[slots[1]], a, b);
    // Equal opposite corners mean two triangles on the same three vertices, and the new edge would
    // join a vertex to itself.
    if (c == e) return std::nullopt;
    // The opposite corners may already share an edge elsewhere; the flip would add a second one
    // between the same two vertices.
    if (first_triangle_with(mesh, c, e) != kNone) return std::nullopt;
    // Each end loses one triangle, so an interior end needs four to keep three, and a border end
    // needs three to keep two.
    if (!keeps_enough_triangles(mesh, a, 3, 2)) return std::nullopt;
    if (!keeps_enough_triangles(mesh, b, 3, 2)) return std::nullopt;
    return FlipCandidate{slots[0], slots[1], c, e};
}

std::optional<VertexPair> can_flip(const DynamicMesh& mesh, std::uint32_t a, std::uint32_t b) {
    const std::optional<FlipCandidate> fc = flip_candidate(mesh, a, b);
    if (!fc) return std::nullopt;
    const Tri& t0 = mesh.triangles[fc->first_slot];
    const Tri& t1 = mesh.triangles[fc->second_slot];
    const auto m0 = unit_area_normal(area_vector(mesh, t0[0], t0[1], t0[2]));
    const auto m1 = unit_area_normal(area_vector(mesh, t1[0], t1[1], t1[2]));
    if (!m0 || !m1) return std::nullopt;
    // The two triangles must be nearly flat: 0.8 is the cosine of about 37 degrees. A flip across
    // a sharper fold would visibly change the surface.
    if (m0->dot(*m1) < 0.8) return std::nullopt;
    const std::array<Tri, 2> next = flipped_triples(mesh, a, b, *fc);
    const auto n0 = unit_area_normal(area_vector(mesh, next[0][0], next[0][1], next[0][2]));
    const auto n1 = unit_area_normal(area_vector(mesh, next[1][0], next[1][1], next[1][2]));
    if (!n0 || !n1) return std::nullopt;
    const Vec3 s = unit_or_zero(*m0 + *m1);
    // Each new triangle must lie within 60 degrees of the mean old normal, which rejects folded
    // ones. The negated form also rejects NaN.
    if (!(n0->dot(s) > 0.5 && n1->dot(s) > 0.5)) return std::nullopt;
    return VertexPair{fc->first_opposite, fc->second_opposite};
}

// Unlike `can_flip`, this compares with the area-weighted normal of the pair and sets no limit on
// the fold between them, so an old triangle of zero area need not block a flip that would get rid
// of it.
bool flip_improves_angles(const DynamicMesh& mesh, std::uint32_t a, std::uint32_t b) {
    const std::optional<FlipCandidate> fc = flip_candidate(mesh, a, b);
    if (!fc) return false;
    const Tri& t0 = mesh.triangles[fc->first_slot];
    const Tri& t1 = mesh.triangles[fc->second_slot];
    const Vec3 sum =
        area_vector(mesh, t0[0], t0[1], t0[2]) + area_vector(mesh, t1[0], t1[1], t1[2]);
    const auto s = unit_area_normal(sum);
    if (!s) return false;
    const std::array<Tri, 2> next = flipped_triples(mesh, a, b, *fc);
    double new_smallest = std::numeric_limits<double>::infinity();
    for (const Tri& tri : next) {
        const auto n = unit_area_normal(area_vector(mesh, tri[0], tri[1], tri[2]));
        if (!n || !(n->dot(*s) > 0.5)) return false;
        new_smallest =
            std::min(new_smallest, smallest_angle_of_triangle(mesh, tri[0], tri[1], tri[2]));
    }
    const double old_smallest = std::min(smallest_angle_of_triangle(mesh, t0[0], t0[1], t0[2]),
                                         smallest_angle_of_triangle(mesh, t1[0], t1[1], t1[2]));
    // The gain must be strict, so an exact tie, as between the two diagonals of a square, gives no
    // flip and passes do not keep turning the same edge.
    if (!(new_smallest > old_smallest)) return false;
    for (const Tri& tri : next) {
        int hard = 0;
        for (int k = 0; k < 3; ++k) hard += is_hard_edge(mesh, tri[k], tri[(k + 1) % 3]) ? 1 : 0;
        // A triangle with two hard edges has both of them meeting at one corner with no free edge
        // between; flips that make one are refused.
        if (hard > 1) return false;
    }
    return true;
}

bool move_keeps_triangles(const DynamicMesh& mesh, std::uint32_t v, const Vec3& p,
                          std::uint32_t skip) {
    return move_keeps_triangles_at(mesh, v, p, skip,
                                   [&](std::uint32_t w) -> const Vec3& { return mesh.positions[w]; });
}

// The tests run roughly from cheap to dear, and the first failure decides. They are not symmetric:
// a corner flag or a hard chain restricts v, which disappears, while t may have either.
bool can_collapse(const DynamicMesh& mesh, std::uint32_t v, std::uint32_t t, const Vec3& p,
                  bool merge_parallel_chains, double chain_share_squared) {
    (void)at(mesh.vertex_triangles, t);
    const std::vector<std::uint32_t>& around_v = at(mesh.vertex_triangles, v);
    if (around_v.empty() || v == t) return false;
    std::uint32_t shared[2] = {kNone, kNone};
    std::size_t k = 0;
    for (const std::uint32_t s : around_v) {
        if (!triangle_has(mesh.triangles[s], t)) continue;
        if (k < 2) shared[k] = s;
        ++k;
    }
    // None shared means that v and t have no edge; more than two means that the edge is not
    // manifold.
    if (k != 1 && k != 2) return false;
    if (mesh.corner_flags[v] != 0) return false;

    // Link condition: the two ends share exactly the third corners.
    const Ring ring_v(mesh, v);
    const Ring ring_t(mesh, t);
    // The triangle tests below read every ring position: asked for at
    // once, their reads from memory overlap.
    for (const std::uint32_t w : ring_v) __builtin_prefetch(&mesh.positions[w]);
    for (const std::uint32_t w : ring_t) __builtin_prefetch(&mesh.positions[w]);
    std::size_t common = 0;
    for (const std::uint32_t w : ring_v)
        if (ring_t.contains(w)) ++common;
    // A further common neighbour w means edges v-w and t-w with no triangle (v, t, w) between
    // them. Merging v and t would lay those edges on each other and pinch the surface there.
    if (common != k) return false;
    // Two border vertices joined across the inside: merging them would pinch
    // the surface into a non-manifold vertex.
    const bool v_interior = ring_v.size() == around_v.size();
    const bool t_interior = ring_t.size() == mesh.vertex_triangles[t].size();
    if (k == 2 && !v_interior && !t_interior) return false;

    for (std::size_t i = 0; i < k; ++i) {
        const std::uint32_t o = third_corner(mesh.triangles[shared[i]], v, t);
        // Each opposite corner loses one triangle, so an interior one needs at least four
        // beforehand and a border one at least two.
        if (!keeps_enough_triangles(mesh, o, 3, 1)) return false;
    }

    if (!mesh.hard_edges.empty()) {
        std::uint32_t hard[2] = {kNone, kNone};
        std::size_t n_hard = 0;
        for (const std::uint32_t w : ring_v) {
            if (!mesh.hard_edges.contains(edge_key(v, w))) continue;
            if (n_hard < 2) hard[n_hard] = w;
            ++n_hard;
        }
        if (n_hard == 2) {
            if (hard[0] == t || hard[1] == t) {
                // v lies on a chain that leads on to t, so after the collapse the single segment
                // from the other hard neighbour to p replaces both hard edges.
                const Vec3& pd = mesh.positions[hard[0] == t ? hard[1] : hard[0]];
                const Vec3& pv = mesh.positions[v];
                const double u = (p - pd).squaredNorm();
                // A replaced segment of length zero would also make the division below
                // meaningless.
                if (u == 0.0) return false;
                const double s = std::clamp((pv - pd).dot(p - pd) / u, 0.0, 1.0);
                const Vec3 nearest = pd + s * (p - pd);
                // The old v may lie off the new segment by a limited share of its length, here
                // squared on both sides. From (0, 0) to p = (2, 0), u is 4; with a squared share
                // of 0.01 the limit is 0.04, so v = (1, 0.1) passes with 0.01 and v = (1, 0.3)
                // fails with 0.09.
                if (!((nearest - pv).squaredNorm() <= chain_share_squared * u)) return false;
            } else if (!(merge_parallel_chains && is_hard_edge(mesh, t, hard[0]) &&
                         is_hard_edge(mesh, t, hard[1]))) {
                // Here the chain of v does not pass through t. That is accepted only if the caller
                // allows it and t has hard edges to both hard neighbours of v, so that the two
                // chains fall together into one.
                return false;
            }
        } else if (n_hard != 0) {
            // One hard edge means the end of a chain and three or more a junction; removing v
            // would shift either.
            return false;
        }
    }

    // Both ends move to p, so both fans are tested. Each call names the other end to skip, since
    // the triangles on the edge (v, t) disappear.
    return move_keeps_triangles(mesh, v, p, t) && move_keeps_triangles(mesh, t, p, v);
}

// Looks for vertices whose two hard neighbours are joined by a soft edge and flips that edge;
// where the triangle between the three is on it, v gains a free edge between its two hard ones.
// Returns the number of flips. Flips add no vertices and change no hard edge.
std::uint64_t tidy_hard_edges(DynamicMesh& mesh) {
    std::uint64_t total = 0;
    // A flip can make another one possible at a vertex already passed, hence the repeats; four
    // sweeps bound the work, and a sweep without flips ends it early.
    for (int sweep = 0; sweep < 4; ++sweep) {
        const std::size_t n = mesh.positions.size();
        if (n == 0) return total;
        std::uint64_t flips = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const auto v = static_cast<std::uint32_t>(i);
            if (mesh.vertex_triangles[v].empty()) continue;
            const std::vector<std::uint32_t> h = hard_neighbours(mesh, v);
            if (h.size() != 2) continue;
            if (first_triangle_with(mesh, h[0], h[1]) == kNone) continue;
            if (is_hard_edge(mesh, h[0], h[1])) continue;
            if (!can_flip(mesh, h[0], h[1])) continue;
            flip_edge(mesh, h[0], h[1]);
            ++flips;
        }
        total += flips;
        if (flips == 0) break;
    }
    return total;
}

// Numbers the vertices in the order in which live triangles first use them and leaves out the
// rest. If the live triangles are (7, 2, 9) and (2, 7, 4), then 7, 2, 9, 4 become 0, 1, 2, 3.
// Triangles keep their slot order.
CompactedMesh dynamic_mesh_to_tri_mesh(DynamicMesh&& mesh) {
    CompactedMesh out;
    std::vector<std::uint32_t> renumber(mesh.positions.size(), kNone);
    out.mesh.triangles.reserve(mesh.triangle_count);
    for (const Tri& tri : mesh.triangles) {
        if (!is_live(tri)) continue;
        Tri next;
        for (int k = 0; k < 3; ++k) {
            std::uint32_t& r = at(renumber, tri[k]);
            if (r == kNone) {
                r = static_cast<std::uint32_t>(out.mesh.positions.size());
                out.mesh.positions.push_back(mesh.positions[tri[k]]);
            }
            next[k] = r;
        }
        out.mesh.triangles.push_back(next);
    }
    const auto new_index = [&](std::uint32_t old) {
        return old < renumber.size() ? renumber[old] : kNone;
    };
    out.hard_edges.reserve(mesh.hard_edges.size());
    for (const EdgeKey& pair : mesh.hard_edges) {
        const std::uint32_t a = new_index(pair[0]);
        const std::uint32_t b = new_index(pair[1]);
        // A hard edge survives only if both of its ends did. The ends keep the order of the old
        // key, so the first new index may be the larger.
        if (a != kNone && b != kNone) out.hard_edges.emplace_back(a, b);
    }
    // Sorting makes the output independent of the order in which the hash set is walked.
    std::sort(out.hard_edges.begin(), out.hard_edges.end());
    // Callers can carry their own per-vertex data over with this map, where `kNone` marks a vertex
    // that was left out.
    out.new_index = std::move(renumber);
    mesh = DynamicMesh{};
    return out;
}

}  // namespace quorvel
