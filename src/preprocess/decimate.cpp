#include "preprocess/decimate.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "base/numeric.hpp"
#include "base/parallel.hpp"

namespace quorvel {

namespace {

// A heap entry: the pop key, the stamps (so that stale entries are found
// without touching the store) and the place of the position in the store.
// Costs are never negative nor NaN, so the order of their bit patterns is
// the order of the values.
struct HeapEntry {
    std::uint64_t cost_bits = 0;
    std::uint64_t ends = 0;  // removed << 32 | survivor
    std::uint32_t removed_stamp = 0;
    std::uint32_t survivor_stamp = 0;
    std::uint32_t index = 0;

    std::uint32_t removed() const { return static_cast<std::uint32_t>(ends >> 32); }
    std::uint32_t survivor() const { return static_cast<std::uint32_t>(ends); }
};

// Least cost first, then least removed index, then least survivor index;
// the store index (push order) only makes the order total.
struct PopsLater {
    bool operator()(const HeapEntry& x, const HeapEntry& y) const {
        if (x.cost_bits != y.cost_bits) return x.cost_bits > y.cost_bits;
        if (x.ends != y.ends) return x.ends > y.ends;
        return x.index > y.index;
    }
};

// A 4-ary min-heap: the children of a node lie side by side, so a pop walks
// half as many levels (and cache misses) as in a binary heap.
class CandidateHeap {
public:
    CandidateHeap() = default;
    // `room`: how many candidates to reserve space for, pushes included.
    CandidateHeap(const std::vector<CollapseCandidate>& initial, std::size_t room) {
        heap_.reserve(room);
        positions_.reserve(room);
        for (const CollapseCandidate& c : initial) heap_.push_back(store(c));
        for (std::size_t i = heap_.size() / kArity + 1; i-- > 0;) sift_down(i);
    }

    void push(const CollapseCandidate& c) {
        heap_.push_back(store(c));
        sift_up(heap_.size() - 1);
    }

    bool empty() const { return heap_.empty(); }

    HeapEntry pop() {
        const HeapEntry top = heap_.front();
        heap_.front() = heap_.back();
        heap_.pop_back();
        if (!heap_.empty()) sift_down(0);
        return top;
    }

    const Vec3& position(const HeapEntry& e) const { return positions_[e.index]; }

private:
    static constexpr std::size_t kArity = 4;

    HeapEntry store(const CollapseCandidate& c) {
        QUORVEL_CHECK(positions_.size() < kNone, "candidate indices fit below none");
        const auto index = static_cast<std::uint32_t>(positions_.size());
        positions_.push_back(c.position);
        return {std::bit_cast<std::uint64_t>(c.cost), (std::uint64_t(c.removed) << 32) | c.survivor,
                c.removed_stamp, c.survivor_stamp, index};
    }

    void sift_up(std::size_t i) {
        const HeapEntry moving = heap_[i];
        while (i > 0) {
            const std::size_t parent = (i - 1) / kArity;
            if (!PopsLater{}(heap_[parent], moving)) break;
            heap_[i] = heap_[parent];
            i = parent;
        }
        heap_[i] = moving;
    }

    void sift_down(std::size_t i) {
        const std::size_t n = heap_.size();
        if (i >= n) return;
        const HeapEntry moving = heap_[i];
        for (;;) {
            const std::size_t first = kArity * i + 1;
            if (first >= n) break;
            const std::size_t last = std::min(first + kArity, n);
            std::size_t best = first;
            for (std::size_t c = first + 1; c < last; ++c)
                if (PopsLater{}(heap_[best], heap_[c])) best = c;
            if (!PopsLater{}(moving, heap_[best])) break;
            heap_[i] = heap_[best];
            i = best;
        }
        heap_[i] = moving;
    }

    std::vector<HeapEntry> heap_;
    std::vector<Vec3> positions_;  // by store index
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
    for (const Tri& tri : mesh.triangles) {
        if (!is_live(tri)) continue;
        const Vec3 n = area_vector(mesh, tri[0], tri[1], tri[2]);
        const double area = n.norm();
        if (!has_unit_reciprocal(area)) continue;
        const Vec3 m = n / area;
        const double d = -m.dot(mesh.positions[tri[0]]);
        for (const std::uint32_t c : tri) quadrics[c].add_plane(m, d, area);
        if (!has_hard) continue;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t from = tri[k];
            const std::uint32_t to = tri[(k + 1) % 3];
            if (!is_hard_edge(mesh, from, to)) continue;
            const Vec3 e = mesh.positions[to] - mesh.positions[from];
            const Vec3 side = e.cross(m);
            if (!has_unit_reciprocal(side.norm())) continue;
            const Vec3 ms = unit_or_zero(side);
            const double ds = -ms.dot(mesh.positions[from]);
            quadrics[from].add_plane(ms, ds, 1000.0 * area);
            quadrics[to].add_plane(ms, ds, 1000.0 * area);
        }
    }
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
        const std::vector<EdgeKey> edges = unique_edges(mesh);
        const std::vector<std::optional<CollapseCandidate>> offered = parallel_map(
            edges.size(), [&](std::size_t i) { return cost(mesh, edges[i][0], edges[i][1]); });
        std::vector<CollapseCandidate> initial;
        initial.reserve(edges.size());
        for (const auto& candidate : offered)
            if (candidate) initial.push_back(*candidate);
        // Each collapse offers about one candidate per ring vertex.
        heap_ = CandidateHeap(initial, initial.size() + 3 * mesh.triangle_count);
    }

    // Collapses until `mesh` (the one this was made for, as the last call
    // left it) has at most `target` live triangles or nothing can be
    // collapsed; `made` (when given) is told every collapse.
    template <class Made>
    void run(DynamicMesh& mesh, std::uint64_t target, const Made& made) {
        while (mesh.triangle_count > target && !heap_.empty()) {
            const HeapEntry next = heap_.pop();
            const std::uint32_t v = next.removed();
            const std::uint32_t t = next.survivor();
            // Stale: one of the ends changed since the candidate was made.
            if (stamps_[v] != next.removed_stamp || stamps_[t] != next.survivor_stamp) continue;
            if (first_triangle_with(mesh, v, t) == kNone) continue;
            const Vec3 position = heap_.position(next);
            if (!can_collapse(mesh, v, t, position, false)) continue;
            collapse_edge(mesh, v, t, position);
            made(v, t, position, mesh.triangle_count);
            quadrics_[t] += quadrics_[v];
            ++stamps_[t];
            if (on_hard_[v] || on_hard_[t]) on_hard_[t] = has_hard_edge(mesh, t);
            one_ring_into(mesh, t, ring_);
            for (const std::uint32_t w : ring_)
                if (auto candidate = cost(mesh, t, w)) heap_.push(*candidate);
        }
    }

    bool exhausted() const { return heap_.empty(); }

private:
    std::optional<CollapseCandidate> cost(const DynamicMesh& mesh, std::uint32_t b,
                                          std::uint32_t c) const {
        return candidate_for(mesh, quadrics_, stamps_, b, c, on_hard_[b] != 0, on_hard_[c] != 0);
    }

    std::vector<Quadric> quadrics_;
    std::vector<std::uint32_t> stamps_;
    std::vector<char> on_hard_;
    CandidateHeap heap_;
    std::vector<std::uint32_t> ring_;
};

}  // namespace

void decimate_to_count(DynamicMesh& mesh, std::uint64_t target) {
    if (mesh.triangle_count <= target) return;
    Decimator decimator(mesh);
    decimator.run(mesh, target, [](std::uint32_t, std::uint32_t, const Vec3&, std::uint64_t) {});
}

struct DecimationSequence::State {
    explicit State(const DynamicMesh& start) : current(start), decimator(current) {}
    DynamicMesh current;  // the start with every collapse of `log` made
    Decimator decimator;
};

DecimationSequence::DecimationSequence(DynamicMesh start) : start_(std::move(start)) {}
DecimationSequence::~DecimationSequence() = default;

DynamicMesh DecimationSequence::at(std::uint64_t target) {
    if (start_.triangle_count <= target) return start_;
    if (!state_) state_ = std::make_unique<State>(start_);
    if (state_->current.triangle_count > target && !state_->decimator.exhausted())
        state_->decimator.run(state_->current, target,
                              [&](std::uint32_t v, std::uint32_t t, const Vec3& p,
                                  std::uint64_t left) { log_.push_back({v, t, p, left}); });
    // The first collapse that reached the target: the whole log when none did.
    std::size_t made = 0;
    while (made < log_.size() && log_[made].left > target) ++made;
    if (made < log_.size()) ++made;
    if (made == log_.size()) return state_->current;
    DynamicMesh mesh = start_;
    for (std::size_t i = 0; i < made; ++i) collapse_edge(mesh, log_[i].v, log_[i].t, log_[i].position);
    return mesh;
}

}  // namespace quorvel
