#include "preprocess/decimate.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "base/numeric.hpp"
#include "base/parallel.hpp"

namespace quorvel {

namespace {

// The candidates waiting in a decimation, grouped by the vertex they
// remove. Pops least cost first, then least removed index, then least
// survivor index, as one heap of all candidates would, but ranks the groups
// instead of the candidates: a group's key is its least candidate, groups
// whose key costs nothing sit in a bit set by vertex index (flat parts tie
// at zero by the thousand), the others in a heap of vertices. A collapse
// ends every candidate of both its ends, and here most of them go with
// their group at once instead of being popped one by one from a heap many
// times larger than the cache. Within a group the order of the entries
// does not matter: no two current candidates join the same pair of
// vertices, so (cost, survivor) tells them apart. A group is filed again
// under its new key only when the next pop looks: a collapse changes the
// groups of both its ends several times, and only where they end up
// decides what comes next.
class CandidateQueue {
public:
    CandidateQueue() = default;
    // Starts with what `offer(a, b)` gives for every side (a, b), a < b, of
    // the live triangles; costed on the pool.
    template <class Offer>
    CandidateQueue(const DynamicMesh& mesh, const Offer& offer)
        : groups_(mesh.positions.size()),
          least_(mesh.positions.size(), 0),
          zero_(mesh.positions.size()),
          heap_(mesh.positions.size()) {
        const std::size_t n = groups_.size();
        // Candidates that remove the larger end, by smaller end: only hard
        // edges make them, and they go to their groups afterwards.
        std::vector<std::vector<CollapseCandidate>> larger(mesh.hard_edges.empty() ? 0 : n);
        parallel_for(n, 256, [&](std::size_t i) {
            const auto a = static_cast<std::uint32_t>(i);
            std::vector<std::uint32_t> ends;
            for (const std::uint32_t s : mesh.vertex_triangles[a])
                for (const std::uint32_t b : mesh.triangles[s])
                    if (b > a) ends.push_back(b);
            std::sort(ends.begin(), ends.end());
            ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
            groups_[a].reserve(ends.size());
            for (const std::uint32_t b : ends) {
                const std::optional<CollapseCandidate> c = offer(a, b);
                if (!c) continue;
                if (c->removed == a)
                    groups_[a].push_back(entry_of(*c));
                else
                    larger[a].push_back(*c);
            }
        });
        for (const std::vector<CollapseCandidate>& list : larger)
            for (const CollapseCandidate& c : list) groups_[c.removed].push_back(entry_of(c));
        parallel_for(n, 1024, [&](std::size_t v) {
            if (!groups_[v].empty()) least_[v] = least_in(groups_[v]);
        });
        std::vector<HeapSlot> positive;
        for (std::size_t v = 0; v < n; ++v) {
            if (groups_[v].empty()) continue;
            const std::uint64_t key = groups_[v][least_[v]].cost_bits;
            if (key == 0)
                zero_.insert(static_cast<std::uint32_t>(v));
            else
                positive.push_back({key, static_cast<std::uint32_t>(v)});
        }
        heap_.assign(std::move(positive));
    }

    // A candidate made with the current stamps of both its ends.
    void push(const CollapseCandidate& c) {
        std::vector<Entry>& group = at(groups_, c.removed);
        group.push_back(entry_of(c));
        const auto i = static_cast<std::uint32_t>(group.size() - 1);
        if (i == 0 || precedes(group[i], group[least_[c.removed]])) {
            least_[c.removed] = i;
            mark(c.removed);
        }
    }

    // Asks for where v's group is kept, which a collapse of v reads.
    void prefetch_group(std::uint32_t v) const { __builtin_prefetch(&groups_[v]); }

    // Every candidate that removes v goes: v's stamp changed or v is gone
    // (`release`: its room goes too).
    void drop_group(std::uint32_t v, bool release) {
        std::vector<Entry>& group = at(groups_, v);
        if (group.empty()) return;
        if (release)
            std::vector<Entry>().swap(group);
        else
            group.clear();
        mark(v);
    }

    // The least candidate whose survivor still has the stamp it was made
    // with, taken out; none when no such candidate is left. The removed end
    // always has its stamp: its group goes whenever that stamp changes.
    std::optional<CollapseCandidate> pop(std::span<const std::uint32_t> stamps) {
        for (;;) {
            flush();
            std::uint32_t r = kNone;
            if (!zero_.empty())
                r = zero_.first();
            else if (!heap_.empty())
                r = heap_.top();
            else
                return std::nullopt;
            std::vector<Entry>& group = groups_[r];
            const Entry e = group[least_[r]];
            group[least_[r]] = group.back();
            group.pop_back();
            // Candidates of survivors changed since are of no more use.
            std::erase_if(group, [&](const Entry& x) {
                return stamps[x.survivor] != x.survivor_stamp;
            });
            if (!group.empty()) least_[r] = least_in(group);
            mark(r);
            if (stamps[e.survivor] != e.survivor_stamp) continue;
            return CollapseCandidate{
                .cost = std::bit_cast<double>(e.cost_bits),
                .position = e.position,
                .removed_stamp = stamps[r],
                .survivor_stamp = e.survivor_stamp,
                .removed = r,
                .survivor = e.survivor,
            };
        }
    }

    // Files every group changed since the last pop under its key.
    void flush() {
        for (const std::uint32_t v : pending_) settle(v);
        pending_.clear();
    }

    // Exact only after a flush.
    bool empty() const { return zero_.empty() && heap_.empty(); }

private:
    // Costs are never negative nor NaN, so the order of their bit patterns
    // is the order of the values.
    struct Entry {
        std::uint64_t cost_bits = 0;
        Vec3 position = Vec3::Zero();
        std::uint32_t survivor = kNone;
        std::uint32_t survivor_stamp = 0;
    };

    static Entry entry_of(const CollapseCandidate& c) {
        return {std::bit_cast<std::uint64_t>(c.cost), c.position, c.survivor, c.survivor_stamp};
    }
    static bool precedes(const Entry& x, const Entry& y) {
        if (x.cost_bits != y.cost_bits) return x.cost_bits < y.cost_bits;
        return x.survivor < y.survivor;
    }
    static std::uint32_t least_in(const std::vector<Entry>& group) {
        std::uint32_t best = 0;
        for (std::uint32_t i = 1; i < group.size(); ++i)
            if (precedes(group[i], group[best])) best = i;
        return best;
    }

    // A group to file again before the next pop; a collapse marks a few.
    void mark(std::uint32_t v) {
        if (std::find(pending_.begin(), pending_.end(), v) == pending_.end())
            pending_.push_back(v);
    }

    // Files v under the key of its least entry: nowhere when its group is
    // empty, in the bit set at zero cost, in the heap otherwise.
    void settle(std::uint32_t v) {
        const std::vector<Entry>& group = groups_[v];
        const std::uint64_t key = group.empty() ? kNoKey : group[least_[v]].cost_bits;
        if (key == 0)
            zero_.insert(v);
        else
            zero_.erase(v);
        if (key == 0 || key == kNoKey)
            heap_.erase(v);
        else
            heap_.set(v, key);
    }

    // Vertex indices in a tree of 64-bit words, each bit of a level saying
    // whether the word below it has any bit: the least member in a few
    // word reads whatever the count.
    class VertexSet {
    public:
        VertexSet() = default;
        explicit VertexSet(std::size_t n) {
            do {
                n = std::max<std::size_t>(1, (n + 63) / 64);
                levels_.emplace_back(n, 0);
            } while (n > 1);
        }
        bool empty() const { return levels_.empty() || levels_.back()[0] == 0; }
        void insert(std::uint32_t v) {
            std::size_t i = v;
            for (std::vector<std::uint64_t>& level : levels_) {
                std::uint64_t& word = level[i / 64];
                const bool had_any = word != 0;
                word |= std::uint64_t{1} << (i % 64);
                if (had_any) return;
                i /= 64;
            }
        }
        void erase(std::uint32_t v) {
            std::size_t i = v;
            for (std::vector<std::uint64_t>& level : levels_) {
                std::uint64_t& word = level[i / 64];
                word &= ~(std::uint64_t{1} << (i % 64));
                if (word != 0) return;
                i /= 64;
            }
        }
        // The least member of a set that is not empty.
        std::uint32_t first() const {
            std::size_t i = 0;
            for (std::size_t l = levels_.size(); l-- > 0;)
                i = 64 * i + static_cast<std::size_t>(std::countr_zero(levels_[l][i]));
            return static_cast<std::uint32_t>(i);
        }

    private:
        std::vector<std::vector<std::uint64_t>> levels_;  // leaves first
    };

    struct HeapSlot {
        std::uint64_t key = 0;
        std::uint32_t vertex = kNone;
    };

    // An 8-ary min-heap of vertices by (key, index) that knows where each
    // vertex sits, so a key can change in place. Eight children rather
    // than four: a key that rises walks down fewer levels, each one a read
    // from memory on a heap this size.
    class VertexHeap {
    public:
        VertexHeap() = default;
        explicit VertexHeap(std::size_t n) : place_(n, kNone) {}
        bool empty() const { return slots_.empty(); }
        std::uint32_t top() const { return slots_.front().vertex; }
        void assign(std::vector<HeapSlot> slots) {
            slots_ = std::move(slots);
            for (std::size_t i = 0; i < slots_.size(); ++i)
                place_[slots_[i].vertex] = static_cast<std::uint32_t>(i);
            for (std::size_t i = slots_.size() / kArity + 1; i-- > 0;) sift_down(i);
        }
        void set(std::uint32_t v, std::uint64_t key) {
            const std::uint32_t i = place_[v];
            if (i == kNone) {
                place_[v] = static_cast<std::uint32_t>(slots_.size());
                slots_.push_back({key, v});
                sift_up(slots_.size() - 1);
            } else if (key != slots_[i].key) {
                const bool lower = key < slots_[i].key;
                slots_[i].key = key;
                if (lower)
                    sift_up(i);
                else
                    sift_down(i);
            }
        }
        void erase(std::uint32_t v) {
            const std::uint32_t i = place_[v];
            if (i == kNone) return;
            place_[v] = kNone;
            const HeapSlot last = slots_.back();
            slots_.pop_back();
            if (i == slots_.size()) return;
            const bool lower = before(last, slots_[i]);
            put(i, last);
            if (lower)
                sift_up(i);
            else
                sift_down(i);
        }

    private:
        static constexpr std::size_t kArity = 8;
        static bool before(const HeapSlot& x, const HeapSlot& y) {
            return x.key != y.key ? x.key < y.key : x.vertex < y.vertex;
        }
        void put(std::size_t i, const HeapSlot& s) {
            slots_[i] = s;
            place_[s.vertex] = static_cast<std::uint32_t>(i);
        }
        void sift_up(std::size_t i) {
            const HeapSlot moving = slots_[i];
            while (i > 0) {
                const std::size_t parent = (i - 1) / kArity;
                if (!before(moving, slots_[parent])) break;
                put(i, slots_[parent]);
                i = parent;
            }
            put(i, moving);
        }
        void sift_down(std::size_t i) {
            const std::size_t n = slots_.size();
            if (i >= n) return;
            const HeapSlot moving = slots_[i];
            for (;;) {
                const std::size_t first = kArity * i + 1;
                if (first >= n) break;
                const std::size_t last = std::min(first + kArity, n);
                std::size_t best = first;
                for (std::size_t c = first + 1; c < last; ++c)
                    if (before(slots_[c], slots_[best])) best = c;
                if (!before(slots_[best], moving)) break;
                put(i, slots_[best]);
                i = best;
            }
            put(i, moving);
        }

        std::vector<HeapSlot> slots_;
        std::vector<std::uint32_t> place_;  // by vertex; kNone when absent
    };

    static constexpr std::uint64_t kNoKey = ~std::uint64_t{0};  // above every cost's bits

    std::vector<std::vector<Entry>> groups_;  // by removed vertex
    std::vector<std::uint32_t> least_;        // by vertex: where its group's least entry is
    VertexSet zero_;                          // groups whose least entry costs nothing
    VertexHeap heap_;                         // the other groups that are not empty
    std::vector<std::uint32_t> pending_;      // groups changed since their last filing
};

// Whether v has at least one hard edge; the same as a positive
// count_hard_edges over its ring, without building the ring.
bool has_hard_edge(const DynamicMesh& mesh, std::uint32_t v) {
    for (const std::uint32_t s : at(mesh.vertex_triangles, v))
        for (const std::uint32_t w : mesh.triangles[s])
            if (w != v && mesh.hard_edges.contains(edge_key(v, w))) return true;
    return false;
}

Eigen::Matrix3d block_a(const Quadric& q) {
    const auto& v = q.values;
    Eigen::Matrix3d a;
    a << v[0], v[1], v[2], v[1], v[3], v[4], v[2], v[4], v[5];
    return a;
}

// The minimiser -A^-1 g when A is well conditioned for its size.
std::optional<Vec3> quadric_minimiser(const Quadric& q) {
    const Eigen::Matrix3d a = block_a(q);
    const double det = a.determinant();
    const double trace = a.trace();
    if (!(std::abs(det) > 1e-9 * trace * trace * trace)) return std::nullopt;
    const Vec3 g(q.values[6], q.values[7], q.values[8]);
    const Vec3 x = -(a.inverse() * g);
    if (!x.allFinite()) return std::nullopt;
    return x;
}

// Errors below zero (rounding) count as zero; NaN, whatever its sign bit,
// never beats a number.
double clamped_error(double e) {
    if (std::isnan(e)) return std::numeric_limits<double>::infinity();
    return e < 0.0 ? 0.0 : e;
}

// collapse_cost with whether b and c have hard edges already known.
std::optional<CollapseCandidate> candidate_for(const DynamicMesh& mesh,
                                               std::span<const Quadric> quadrics,
                                               std::span<const std::uint32_t> stamps,
                                               std::uint32_t b, std::uint32_t c, bool hb,
                                               bool hc) {
    Quadric q = at(quadrics, b);
    q += at(quadrics, c);
    const Vec3& pb = at(mesh.positions, b);
    const Vec3& pc = at(mesh.positions, c);

    // b goes into c at P_c unless a hard end decides otherwise: a free end
    // goes into a hard one, and along a hard edge a corner stays.
    std::uint32_t removed = b;
    std::uint32_t survivor = c;
    Vec3 position = pc;
    if (hb && hc) {
        // Two hard chains are never joined: only an edge along one.
        if (!is_hard_edge(mesh, b, c)) return std::nullopt;
        if (at(mesh.corner_flags, b) != 0) {
            removed = c;
            survivor = b;
            position = pb;
        }
    } else if (hb) {
        removed = c;
        survivor = b;
        position = pb;
    }
    double e = 0.0;  // the error at `position`
    if (!hb && !hc) {
        const Vec3 mid = 0.5 * (pb + pc);
        double best = std::numeric_limits<double>::quiet_NaN();  // the clamped error
        const auto offer = [&](const Vec3& x) {
            const double raw = q.error(x);
            const double clamped = clamped_error(raw);
            if (std::isnan(best) || total_order_less(clamped, best)) {
                best = clamped;
                e = raw;
                position = x;
            }
        };
        if (const std::optional<Vec3> x = quadric_minimiser(q);
            x && (*x - mid).norm() <= (pb - pc).norm())
            offer(*x);
        offer(pb);
        offer(pc);
        offer(mid);
    } else {
        e = q.error(position);
    }
    return CollapseCandidate{
        .cost = e > 0.0 ? e : 0.0,  // +0 for negative, -0 and NaN
        .position = position,
        .removed_stamp = at(stamps, removed),
        .survivor_stamp = at(stamps, survivor),
        .removed = removed,
        .survivor = survivor,
    };
}

}  // namespace

void Quadric::add_plane(const Vec3& m, double d, double w) {
    auto& v = values;
    v[0] += w * m.x() * m.x();
    v[1] += w * m.x() * m.y();
    v[2] += w * m.x() * m.z();
    v[3] += w * m.y() * m.y();
    v[4] += w * m.y() * m.z();
    v[5] += w * m.z() * m.z();
    v[6] += w * d * m.x();
    v[7] += w * d * m.y();
    v[8] += w * d * m.z();
    v[9] += w * d * d;
}

Quadric& Quadric::operator+=(const Quadric& other) {
    for (std::size_t i = 0; i < values.size(); ++i) values[i] += other.values[i];
    return *this;
}

double Quadric::error(const Vec3& p) const {
    const auto& v = values;
    const double x = p.x(), y = p.y(), z = p.z();
    return v[0] * x * x + 2.0 * v[1] * x * y + 2.0 * v[2] * x * z + v[3] * y * y +
           2.0 * v[4] * y * z + v[5] * z * z + 2.0 * (v[6] * x + v[7] * y + v[8] * z) + v[9];
}

std::vector<Quadric> initial_quadrics(const DynamicMesh& mesh) {
    std::vector<Quadric> quadrics(mesh.positions.size());
    const bool has_hard = !mesh.hard_edges.empty();
    // Each vertex adds the planes of its triangles in slot order, so every
    // sum comes out as one pass over the triangles would make it.
    parallel_for(quadrics.size(), 256, [&](std::size_t i) {
        const auto v = static_cast<std::uint32_t>(i);
        Quadric& q = quadrics[i];
        const std::vector<std::uint32_t>& listed = mesh.vertex_triangles[v];
        std::span<const std::uint32_t> slots = listed;
        std::vector<std::uint32_t> sorted;  // only for a list edits have reordered
        if (std::adjacent_find(listed.begin(), listed.end(), std::greater_equal<>()) !=
            listed.end()) {
            sorted = listed;
            std::sort(sorted.begin(), sorted.end());
            sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
            slots = sorted;
        }
        for (const std::uint32_t s : slots) {
            const Tri& tri = mesh.triangles[s];
            const Vec3 n = area_vector(mesh, tri[0], tri[1], tri[2]);
            const double area = n.norm();
            if (!has_unit_reciprocal(area)) continue;
            const Vec3 m = n / area;
            const double d = -m.dot(mesh.positions[tri[0]]);
            for (const std::uint32_t c : tri)
                if (c == v) q.add_plane(m, d, area);
            if (!has_hard) continue;
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t from = tri[k];
                const std::uint32_t to = tri[(k + 1) % 3];
                if ((from != v && to != v) || !is_hard_edge(mesh, from, to)) continue;
                const Vec3 e = mesh.positions[to] - mesh.positions[from];
                const Vec3 side = e.cross(m);
                if (!has_unit_reciprocal(side.norm())) continue;
                const Vec3 ms = unit_or_zero(side);
                const double ds = -ms.dot(mesh.positions[from]);
                if (from == v) q.add_plane(ms, ds, 1000.0 * area);
                if (to == v) q.add_plane(ms, ds, 1000.0 * area);
            }
        }
    });
    return quadrics;
}

std::optional<CollapseCandidate> collapse_cost(const DynamicMesh& mesh,
                                               std::span<const Quadric> quadrics,
                                               std::span<const std::uint32_t> stamps,
                                               std::uint32_t b, std::uint32_t c) {
    const bool any = !mesh.hard_edges.empty();
    return candidate_for(mesh, quadrics, stamps, b, c, any && has_hard_edge(mesh, b),
                         any && has_hard_edge(mesh, c));
}

namespace {

// The state of one decimation between calls: the heap and what it is
// checked against. Works on a mesh it does not own.
class Decimator {
public:
    explicit Decimator(const DynamicMesh& mesh)
        : quadrics_(initial_quadrics(mesh)),
          stamps_(mesh.positions.size(), 0),
          on_hard_(mesh.positions.size(), 0) {
        // Whether each vertex has a hard edge, kept up to date below: a
        // collapse changes it only for the survivor.
        if (!mesh.hard_edges.empty())
            parallel_for(on_hard_.size(), [&](std::size_t v) {
                on_hard_[v] = has_hard_edge(mesh, static_cast<std::uint32_t>(v));
            });
        queue_ = CandidateQueue(
            mesh, [&](std::uint32_t a, std::uint32_t b) { return cost(mesh, a, b); });
    }

    // Collapses until `mesh` (the one this was made for, as the last call
    // left it) has at most `target` live triangles or nothing can be
    // collapsed; `made` (when given) is told every collapse.
    template <class Made>
    void run(DynamicMesh& mesh, std::uint64_t target, const Made& made) {
        while (mesh.triangle_count > target) {
            const std::optional<CollapseCandidate> next = queue_.pop(stamps_);
            if (!next) break;
            const std::uint32_t v = next->removed;
            const std::uint32_t t = next->survivor;
            // The tests and the collapse walk the triangles of both ends
            // and read the quadrics of their corners: asked for together,
            // their reads from memory overlap instead of queueing.
            prefetch_vertex(v);
            prefetch_vertex(t);
            queue_.prefetch_group(v);
            queue_.prefetch_group(t);
            for (const std::uint32_t s : mesh.vertex_triangles[v]) prefetch(&mesh.triangles[s]);
            for (const std::uint32_t s : mesh.vertex_triangles[t]) prefetch(&mesh.triangles[s]);
            // An edge gone since refuses too: no triangle holds both ends.
            if (!can_collapse(mesh, v, t, next->position, false)) continue;
            for (const std::uint32_t end : {v, t})
                for (const std::uint32_t s : mesh.vertex_triangles[end])
                    for (const std::uint32_t w : mesh.triangles[s]) prefetch_vertex(w);
            collapse_edge(mesh, v, t, next->position, on_hard_[v] != 0);
            made(v, t, next->position, mesh.triangle_count);
            quadrics_[t] += quadrics_[v];
            // Both ends' candidates are stale now; v takes part in nothing
            // more, so its stamp may move as well.
            ++stamps_[t];
            ++stamps_[v];
            queue_.drop_group(v, true);
            queue_.drop_group(t, false);
            if (on_hard_[v] || on_hard_[t]) on_hard_[t] = has_hard_edge(mesh, t);
            one_ring_into(mesh, t, ring_);
            for (const std::uint32_t w : ring_)
                if (auto candidate = cost(mesh, t, w)) queue_.push(*candidate);
        }
        queue_.flush();
    }

    bool exhausted() const { return queue_.empty(); }

private:
    static void prefetch(const void* p) { __builtin_prefetch(p); }
    // What costing a candidate with w reads of w.
    void prefetch_vertex(std::uint32_t w) const {
        const char* q = reinterpret_cast<const char*>(&quadrics_[w]);
        prefetch(q);
        prefetch(q + sizeof(Quadric) - 1);
        prefetch(&stamps_[w]);
        prefetch(&on_hard_[w]);
    }

    std::optional<CollapseCandidate> cost(const DynamicMesh& mesh, std::uint32_t b,
                                          std::uint32_t c) const {
        return candidate_for(mesh, quadrics_, stamps_, b, c, on_hard_[b] != 0, on_hard_[c] != 0);
    }

    std::vector<Quadric> quadrics_;
    std::vector<std::uint32_t> stamps_;
    std::vector<char> on_hard_;
    CandidateQueue queue_;
    std::vector<std::uint32_t> ring_;
};

}  // namespace

void decimate_to_count(DynamicMesh& mesh, std::uint64_t target) {
    if (mesh.triangle_count <= target) return;
    Decimator decimator(mesh);
    decimator.run(mesh, target, [](std::uint32_t, std::uint32_t, const Vec3&, std::uint64_t) {});
}

struct DecimationSequence::State {
    explicit State(DynamicMesh start) : current(std::move(start)), decimator(current) {}
    DynamicMesh current;  // the start with every collapse of `log` made
    Decimator decimator;
};

DecimationSequence::DecimationSequence(DynamicMesh start)
        : start_(std::move(start)), start_triangles_(start_->triangle_count) {}

DecimationSequence::DecimationSequence(std::function<DynamicMesh()> make_start)
        : make_start_(std::move(make_start)),
          start_(make_start_()),
          start_triangles_(start_->triangle_count) {}

DecimationSequence::~DecimationSequence() = default;

DynamicMesh DecimationSequence::start_copy() const { return start_ ? *start_ : make_start_(); }

DynamicMesh DecimationSequence::take_start() {
    if (!make_start_) return *start_;
    if (!start_) return make_start_();
    DynamicMesh start = std::move(*start_);
    start_.reset();
    return start;
}

DynamicMesh DecimationSequence::at(std::uint64_t target) {
    if (start_triangles_ <= target) return start_copy();
    if (!state_) {
        state_ = std::make_unique<State>(take_start());
        // A collapse mostly takes two triangles: room for the way down
        // without moving the log as it grows.
        log_.reserve((start_triangles_ - target) / 2 + 1);
    }
    if (state_->current.triangle_count > target && !state_->decimator.exhausted())
        state_->decimator.run(state_->current, target,
                              [&](std::uint32_t v, std::uint32_t t, const Vec3& p,
                                  std::uint64_t left) { log_.push_back({v, t, p, left}); });
    // The first collapse that reached the target: the whole log when none did.
    std::size_t made = 0;
    while (made < log_.size() && log_[made].left > target) ++made;
    if (made < log_.size()) ++made;
    if (made == log_.size()) return state_->current;
    DynamicMesh mesh = start_copy();
    for (std::size_t i = 0; i < made; ++i) collapse_edge(mesh, log_[i].v, log_[i].t, log_[i].position);
    return mesh;
}

}  // namespace quorvel
