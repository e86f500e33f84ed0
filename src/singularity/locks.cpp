/*
 * Forces a quarter turn into corners between two hard edges that the cross field crosses without
 * one. The scan walks the fan of triangles round a vertex, cuts it into sectors at the hard
 * spokes, and compares the field at both ends of a sector through quarter_turn_at and the
 * matchings between them. It only reads the input field and collects half-edges. The turns then go
 * into one AngleField, which is solved over the whole mesh and converted back.
 */
#include "singularity/locks.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "base/angles.hpp"
#include "base/flat_hash_map.hpp"
#include "base/numeric.hpp"
#include "singularity/angle_field.hpp"

namespace quorvel {
namespace {

constexpr std::size_t kMaxFan = 64;

class EdgeSet {
public:
    explicit EdgeSet(const std::vector<VertexPair>& edges) : set_(edges.size()) {
        for (const VertexPair& e : edges) set_.try_emplace(key(e.first, e.second), 1);
    }
    bool contains(std::uint32_t a, std::uint32_t b) const { return set_.find(key(a, b)) != nullptr; }

private:
    // The smaller vertex goes into the high half, so (7, 2) and (2, 7) share the key 2 << 32 | 7
    // and repeated edges collapse.
    static std::uint64_t key(std::uint32_t a, std::uint32_t b) {
        const auto lo = std::min(a, b), hi = std::max(a, b);
        return (static_cast<std::uint64_t>(lo) << 32) | hi;
    }
    FlatHashMap<std::uint64_t, std::uint8_t, U64Hash> set_;
};

// The half-edge that ends where h starts, in the same triangle: 6 gives 8, 7 gives 6.
std::uint32_t prev_half_edge(std::uint32_t h) { return 3 * (h / 3) + (h % 3 + 2) % 3; }

// The interior angle at the start of h in its triangle.
double corner_angle(const TriMesh& mesh, std::uint32_t h) {
    const Tri& tri = at(mesh.triangles, h / 3);
    const std::uint32_t k = h % 3;
    const Vec3& c = mesh.positions[tri[k]];
    const Vec3 u = mesh.positions[tri[(k + 1) % 3]] - c;
    const Vec3 w = mesh.positions[tri[(k + 2) % 3]] - c;
    const double cosine = u.dot(w) / std::sqrt(u.squaredNorm() * w.squaredNorm());
    // Rounding can push the cosine just past 1 for a nearly flat corner, where acos would return
    // NaN.
    return std::acos(std::clamp(cosine, -1.0, 1.0));
}

}  // namespace

std::int32_t quarter_turn_at(const Frames& frames, const WorkSurface& surface, const Vec3& centre,
                             const CrossField& field, std::uint32_t t, std::uint32_t v) {
    const Vec3 d = at(surface.mesh.positions, v) - centre;
    // With theta 1.7 and a field angle of 0.1 the quotient is 1.6 / 1.571 = 1.02, which gives 1.
    // The result is not reduced modulo 4.
    const double theta = std::atan2(at(frames.bitangent, t).dot(d), at(frames.tangent, t).dot(d));
    return round_to_i32((theta - at(field.angle, t)) / kHalfPi);
}

Result<LockedCrossField> lock_acute_corners(const WorkSurface& surface, const CrossField& field,
                                            double alignment) {
    if (surface.curve_segments.empty() || surface.hard_edges.empty())
        return LockedCrossField{field, 0, 0, 0};
    const EdgeSet hard(surface.hard_edges), line(surface.line_edges), angle(surface.angle_edges);
    auto prepared = prepare_frames(surface);
    if (!prepared) return prepared.error();
    const Frames& frames = *prepared;
    const TriMesh& mesh = surface.mesh;
    const std::vector<std::uint32_t>& opposite = frames.topology.opposite;
    const auto head = [&](std::uint32_t h) { return half_edge_target(mesh, h); };
    const auto is_plain_line = [&](std::uint32_t a, std::uint32_t b) {
        return line.contains(a, b) && !angle.contains(a, b);
    };

    std::vector<std::uint32_t> out(mesh.positions.size(), kNone);
    for (std::uint32_t h = 0; h < 3 * mesh.triangles.size(); ++h) out[half_edge_origin(mesh, h)] = h;

    std::uint64_t without_turn = 0;
    std::vector<std::uint32_t> turns;
    std::vector<std::uint32_t> fan;
    std::vector<std::size_t> curve;
    std::vector<std::size_t> candidates;
    for (std::uint32_t c = 0; c < out.size(); ++c) {
        if (out[c] == kNone) continue;
        fan.assign(1, out[c]);
        bool usable = true;
        for (;;) {
            // The half-edge before the current one points at c, so its opposite leaves c along the
            // next spoke, and triangle i lies between spokes i and i + 1. Closing is tested before
            // the size limit, so a fan of exactly 64 still counts; kNone means a border.
            const std::uint32_t h = at(opposite, prev_half_edge(fan.back()));
            if (h == out[c]) break;
            if (h == kNone || fan.size() == kMaxFan) {
                usable = false;
                break;
            }
            fan.push_back(h);
        }
        if (!usable) continue;
        curve.clear();
        for (std::size_t i = 0; i < fan.size(); ++i)
            if (hard.contains(c, head(fan[i]))) curve.push_back(i);
        if (curve.size() < 2) continue;
        const std::size_t n = fan.size();
        const Vec3& pc = mesh.positions[c];
        for (std::size_t ci = 0; ci < curve.size(); ++ci) {
            const std::size_t a = curve[ci];
            const std::size_t b = curve[(ci + 1) % curve.size()];
            // Triangles from spoke a round to spoke b, wrapping past the fan's start: n = 6, a =
            // 4, b = 1 gives 3.
            const std::size_t m = (b + n - a) % n == 0 ? n : (b + n - a) % n;
            const auto sector = [&](std::size_t k) { return fan[(a + k) % n]; };
            const std::uint32_t end1 = head(fan[a]), end2 = head(fan[b]);
            if (is_plain_line(c, end1) == is_plain_line(c, end2)) continue;
            double width = 0.0;
            std::int32_t total = 0;
            for (std::size_t k = 0; k < m; ++k) width += corner_angle(mesh, sector(k));
            for (std::size_t k = 0; k + 1 < m; ++k)
                total += at(field.matching, prev_half_edge(sector(k)));
            const std::int32_t first = quarter_turn_at(frames, surface, pc, field, sector(0) / 3, end1);
            const std::int32_t last =
                quarter_turn_at(frames, surface, pc, field, sector(m - 1) / 3, end2);
            // The mask takes the turn modulo 4 for negative sums too: -4 gives 0 and -1 gives 3. A
            // nonzero remainder means the field already turns in this sector.
            if (((last + total - first) & 3) != 0 || width > kPi) continue;
            ++without_turn;
            // A single triangle has no inner edge to carry a jump, so it is counted but gets no
            // turn.
            if (m < 2) continue;
            candidates.clear();
            for (std::size_t k = 0; k + 1 < m; ++k) {
                const std::uint32_t f = head(sector(k + 1));
                bool touches_hard = false;
                for (const std::uint32_t d : frames.topology.neighbours[f])
                    if (hard.contains(f, d)) {
                        touches_hard = true;
                        break;
                    }
                if (!touches_hard) candidates.push_back(k);
            }
            if (candidates.empty()) continue;
            // Difference in triangle count between the two parts that the spoke after triangle k
            // separates: for m = 4, k = 0, 1, 2 give 2, 0, 2. On a tie the stable sort keeps the
            // smaller k.
            const auto unevenness = [m](std::size_t k) {
                const auto d = static_cast<std::int64_t>(2 * k + 2) - static_cast<std::int64_t>(m);
                return d < 0 ? -d : d;
            };
            std::stable_sort(candidates.begin(), candidates.end(),
                             [&](std::size_t x, std::size_t y) { return unevenness(x) < unevenness(y); });
            turns.push_back(prev_half_edge(sector(candidates.front())));
        }
    }
    // The input is copied without a solve; sectors that had no usable edge still show in
    // without_turn.
    if (turns.empty()) return LockedCrossField{field, without_turn, 0, 0};

    AngleField af = build_angle_field(surface, frames.topology, frames, field, alignment);
    for (const std::uint32_t h : turns) turn_half_edge(af, h, +1);
    std::vector<std::uint32_t> all(mesh.triangles.size());
    for (std::uint32_t t = 0; t < all.size(); ++t) all[t] = t;
    std::fill(af.in_region.begin(), af.in_region.end(), 1);
    const std::uint64_t unconverged = solve_angle_field(af, all);
    std::fill(af.in_region.begin(), af.in_region.end(), 0);
    const std::uint64_t given = turns.size();
    return LockedCrossField{cross_field_from_angle_field(std::move(af)), without_turn, given,
                            unconverged};
}

}  // namespace quorvel
