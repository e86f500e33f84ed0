#include "preprocess/imprint.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/flat_hash_map.hpp"
#include "base/numeric.hpp"

namespace quorvel {

namespace {

// A vertex counts for a segment only when its normal agrees with the
// segment's; this keeps a curve from reaching through a thin wall.
constexpr double kNormalAgreement = 0.2;
// Crossings this close to an end (as a fraction of the edge) take the end
// vertex instead of splitting.
constexpr double kSnapFraction = 0.2;
// Most samples on one span between two kept points, per bounding-box
// diagonal over mean edge: a span between points on or near the surface is
// never longer than the diagonal, and a point far off must not make the
// sampling run for ever.
constexpr double kSpanSampleFactor = 2.0;
constexpr std::uint64_t kMostSpanSamples = std::uint64_t(1) << 24;

using Cell = std::array<std::int64_t, 3>;

// Vertices filed by cells of a fixed size. A vertex stays in the cell it
// was filed in when it moves; lookups only visit cells, so no result
// depends on the table's order.
class VertexGrid {
public:
    VertexGrid(double cell_size, std::size_t expected)
        : cell_size_(cell_size), index_(expected / 4) {}

    void file(std::uint32_t v, const Vec3& p) {
        const Cell cell = cell_of(p);
        const auto fresh = static_cast<std::uint32_t>(cells_.size());
        const std::uint32_t slot = index_.try_emplace(cell, fresh).first;
        if (slot == fresh) {
            cells_.push_back(cell);
            members_.emplace_back();
        }
        members_[slot].push_back(v);
    }

    // Visits every vertex filed in a cell that meets the box [lo, hi].
    template <class Visit>
    void for_each_in_box(const Vec3& lo, const Vec3& hi, Visit&& visit) const {
        const Cell a = cell_of(lo);
        const Cell b = cell_of(hi);
        double box_cells = 1.0;
        for (int k = 0; k < 3; ++k) box_cells *= double(b[k]) - double(a[k]) + 1.0;
        if (!(box_cells <= double(cells_.size()))) {
            // A long segment (a curve that jumps): walking the filed cells
            // costs less than walking the box.
            for (std::size_t i = 0; i < cells_.size(); ++i) {
                const Cell& c = cells_[i];
                bool inside = true;
                for (int k = 0; k < 3; ++k) inside = inside && a[k] <= c[k] && c[k] <= b[k];
                if (!inside) continue;
                for (const std::uint32_t v : members_[i]) visit(v);
            }
            return;
        }
        // Written so that a range ending at the largest i64 does not overflow.
        for (std::int64_t x = a[0];; ++x) {
            for (std::int64_t y = a[1];; ++y) {
                for (std::int64_t z = a[2];; ++z) {
                    if (const std::uint32_t* slot = index_.find(Cell{x, y, z}))
                        for (const std::uint32_t v : members_[*slot]) visit(v);
                    if (z >= b[2]) break;
                }
                if (y >= b[1]) break;
            }
            if (x >= b[0]) break;
        }
    }

private:
    Cell cell_of(const Vec3& p) const {
        return {saturating_i64(std::floor(p.x() / cell_size_)),
                saturating_i64(std::floor(p.y() / cell_size_)),
                saturating_i64(std::floor(p.z() / cell_size_))};
    }

    double cell_size_;
    FlatHashMap<Cell, std::uint32_t, ArrayHash<std::int64_t, 3>> index_;
    std::vector<Cell> cells_;                          // filed cells, in filing order
    std::vector<std::vector<std::uint32_t>> members_;  // vertices per filed cell
};

// The best segment of a curve for one vertex.
struct NearEntry {
    double distance = 0.0;   // to the segment
    double side = 0.0;       // signed, along the segment's side vector
    double parameter = 0.0;  // j + fraction along segment j
};

struct Crossing {
    double u = 0.0;  // curve parameter
    std::uint32_t a = 0;
    std::uint32_t b = 0;
};

// Vertex membership only: never iterated, so its order cannot leak out.
class VertexSet {
public:
    bool contains(std::uint32_t v) const { return index_.find(v) != nullptr; }
    bool insert(std::uint32_t v) { return index_.try_emplace(v, 1).second; }

private:
    FlatHashMap<std::uint64_t, char, U64Hash> index_;
};

// Imprints one curve after another; holds what the curves share.
class Imprinter {
public:
    Imprinter(DynamicMesh& mesh, const Bvh& bvh, std::span<const Vec3> normals, double mean_edge,
              std::uint64_t most_span_samples, CurveImprint& out)
        : mesh_(mesh),
          bvh_(bvh),
          normals_(normals),
          m_(mean_edge),
          most_span_samples_(most_span_samples),
          grid_(2.0 * mean_edge, mesh.positions.size()),
          out_(out) {
        for (std::size_t v = 0; v < mesh.positions.size(); ++v)
            if (!mesh.vertex_triangles[v].empty())
                grid_.file(static_cast<std::uint32_t>(v), mesh.positions[v]);
    }

    // False when the curve gave no segment and nothing was done.
    bool imprint(const Curve& curve, std::uint32_t index) {
        const std::vector<Vec3> kept = simplify(curve);
        if (kept.size() < 2) return false;
        const std::vector<CurveSample> samples = sample(kept, curve.closed);
        const std::vector<CurveSegment> segments = make_curve_segments(samples, m_);
        if (segments.empty()) return false;
        for (const CurveSegment& s : segments) {
            out_.curve_segments.push_back({s.start, s.start + s.length * s.tangent});
            out_.segment_guide_edges.push_back(curve.sharp ? 1 : 0);
            out_.segment_curves.push_back(index);
        }
        CurveState state;
        find_near_vertices(segments, state);
        const std::vector<Crossing> crossings = find_crossings(segments, curve.closed, state);
        for (const Crossing& c : crossings) place(c, segments, curve.closed, state);
        join(curve.closed, state);
        return true;
    }

    // Corner flags of every vertex the curves touched.
    void reclassify() {
        for (const std::uint32_t v : reclassify_) {
            classify_corner(mesh_, v);
            if (mesh_.hard_edges.empty()) continue;
            one_ring_into(mesh_, v, ring_);
            if (count_hard_edges(mesh_, v, ring_) == 2) mesh_.corner_flags[v] = 0;
        }
    }

private:
    struct CurveState {
        FlatHashMap<std::uint64_t, std::uint32_t, U64Hash> near_index;  // vertex -> entry of `near`
        std::vector<std::pair<std::uint32_t, NearEntry>> near;
        VertexSet placed;
        std::vector<std::pair<double, std::uint32_t>> placed_list;  // (parameter, vertex)
    };

    // Finite points only; each dropped when closer than 0.5 m to the last
    // kept one, except that an open curve always keeps its last point.
    std::vector<Vec3> simplify(const Curve& curve) const {
        std::vector<Vec3> points;
        points.reserve(curve.points.size());
        for (const Vec3& p : curve.points)
            if (p.allFinite()) points.push_back(p);
        std::vector<Vec3> kept;
        if (points.empty()) return kept;
        kept.push_back(points[0]);
        for (std::size_t i = 1; i < points.size(); ++i) {
            const Vec3& q = points[i];
            const bool near = (q - kept.back()).norm() < 0.5 * m_;
            if (!near) {
                kept.push_back(q);
            } else if (!curve.closed && i + 1 == points.size()) {
                if (kept.size() == 1)
                    kept.push_back(q);
                else
                    kept.back() = q;
            }
        }
        return kept;
    }

    void project(const Vec3& x, std::vector<CurveSample>& samples) const {
        if (!x.allFinite()) return;
        const NearestHit hit = nearest_point(bvh_, x);
        if (!hit.found) return;
        samples.push_back({hit.point, at(normals_, hit.triangle)});
    }

    std::vector<CurveSample> sample(const std::vector<Vec3>& kept, bool closed) const {
        std::vector<CurveSample> samples;
        const std::size_t spans = kept.size() - 1 + (closed ? 1 : 0);
        for (std::size_t i = 0; i < spans; ++i) {
            const Vec3& p = kept[i];
            const Vec3& q = kept[(i + 1) % kept.size()];
            const std::uint64_t count =
                clamp_count(std::ceil((q - p).norm() / m_), 1, most_span_samples_);
            for (std::uint64_t s = 0; s < count; ++s)
                project(p + (q - p) * double(s) / double(count), samples);
        }
        if (closed) {
            if (!samples.empty()) samples.push_back(samples.front());
        } else {
            project(kept.back(), samples);
        }
        return samples;
    }

    void find_near_vertices(const std::vector<CurveSegment>& segments, CurveState& state) {
        const double reach = 2.0 * m_;
        for (std::size_t j = 0; j < segments.size(); ++j) {
            const CurveSegment& seg = segments[j];
            const Vec3 end = seg.start + seg.length * seg.tangent;
            const Vec3 lo = seg.start.cwiseMin(end) - Vec3::Constant(reach);
            const Vec3 hi = seg.start.cwiseMax(end) + Vec3::Constant(reach);
            grid_.for_each_in_box(lo, hi, [&](std::uint32_t v) {
                const Vec3& x = mesh_.positions[v];
                const Vec3 rel = x - seg.start;
                const double tau = std::clamp(rel.dot(seg.tangent), 0.0, seg.length);
                const double d = (rel - tau * seg.tangent).norm();
                if (!(d < reach)) return;
                if (!(vertex_normal(mesh_, v).dot(seg.normal) >= kNormalAgreement)) return;
                const NearEntry entry{d, rel.dot(seg.side), double(j) + tau / seg.length};
                const auto fresh = static_cast<std::uint32_t>(state.near.size());
                const std::uint32_t slot = state.near_index.try_emplace(v, fresh).first;
                if (slot == fresh)
                    state.near.emplace_back(v, entry);
                else if (d < state.near[slot].second.distance)
                    state.near[slot].second = entry;  // strictly nearer: earliest segment wins ties
            });
        }
    }

    std::vector<Crossing> find_crossings(const std::vector<CurveSegment>& segments, bool closed,
                                         const CurveState& state) {
        const double k = double(segments.size());
        std::vector<Crossing> crossings;
        for (const auto& [a, ea] : state.near) {
            one_ring_into(mesh_, a, ring_);
            for (const std::uint32_t b : ring_) {
                if (b <= a) continue;
                const std::uint32_t* slot = state.near_index.find(b);
                if (slot == nullptr) continue;
                const NearEntry& eb = state.near[*slot].second;
                if ((ea.side > 0.0) == (eb.side > 0.0)) continue;
                const double f = ea.side / (ea.side - eb.side);
                const double ua = ea.parameter;
                const double ub = eb.parameter;
                const double delta = std::abs(ua - ub);
                double u = ua + (ub - ua) * f;
                if (!closed) {
                    if (!(0.0 < u && u < k && delta < 3.0)) continue;
                } else {
                    if (delta > 0.5 * k) {
                        // The edge straddles the start: interpolate the short way round.
                        if (ub > ua) {
                            const double from = ua + k;
                            u = from + (ub - from) * f;
                        } else {
                            const double to = ub + k;
                            u = ua + (to - ua) * f;
                        }
                        u = std::fmod(u, k);
                        if (u < 0.0) u += k;
                        if (u >= k) u = 0.0;
                    }
                    if (!(std::min(delta, k - delta) < 3.0)) continue;
                }
                crossings.push_back({u, a, b});
            }
        }
        std::sort(crossings.begin(), crossings.end(), [](const Crossing& x, const Crossing& y) {
            if (total_order_less(x.u, y.u)) return true;
            if (total_order_less(y.u, x.u)) return false;
            if (x.a != y.a) return x.a < y.a;
            return x.b < y.b;
        });
        return crossings;
    }

    void place(const Crossing& crossing, const std::vector<CurveSegment>& segments, bool closed,
               CurveState& state) {
        const std::uint32_t a = crossing.a;
        const std::uint32_t b = crossing.b;
        if (first_triangle_with(mesh_, a, b) == kNone) return;  // the edge has gone
        const auto j =
            static_cast<std::size_t>(clamp_count(std::floor(crossing.u), 0, segments.size() - 1));
        const CurveSegment& seg = segments[j];
        // Copies: a split appends to the positions.
        const Vec3 pa = mesh_.positions[a];
        const Vec3 pb = mesh_.positions[b];
        const double sa = (pa - seg.start).dot(seg.side);
        const double sb = (pb - seg.start).dot(seg.side);
        if (sa * sb > 0.0) return;  // no longer crosses
        const double f = sa == sb ? 0.0 : sa / (sa - sb);
        const Vec3 x = pa * (1.0 - f) + pb * f;

        std::uint32_t candidate = kNone;
        if (f < kSnapFraction)
            candidate = a;
        else if (f > 1.0 - kSnapFraction)
            candidate = b;

        std::uint32_t v = kNone;
        if (candidate != kNone) {
            if (state.placed.contains(candidate)) return;
            const Vec3& pc = mesh_.positions[candidate];
            bool move = false;
            if ((pc - x).norm() <= 1e-6 * m_) {
                move = true;
            } else {
                one_ring_into(mesh_, candidate, ring_);
                const bool on_hard_edge =
                    !mesh_.hard_edges.empty() && count_hard_edges(mesh_, candidate, ring_) > 0;
                // A vertex on a hard edge would drag that edge off its line.
                move = !on_hard_edge && move_keeps_triangles(mesh_, candidate, x, kNone);
            }
            if (move) {
                mesh_.positions[candidate] = x;
                v = candidate;
            }
        }
        if (v == kNone) {
            v = split_edge(mesh_, a, b, x);
            grid_.file(v, x);
        }
        if (state.placed.insert(v))
            state.placed_list.emplace_back(parameter_of(x, j, segments, closed), v);
    }

    // Where x lies along the curve: on the segment nearest to it among j and
    // its two neighbours (the previous one first on ties, as along the
    // curve), clamped to that segment. Segment j alone is not enough: j comes
    // from the crossing's interpolated parameter, and next to a short
    // segment the crossing point can lie well before j's start, which would
    // sort it ahead of vertices it follows and zigzag the chain.
    static double parameter_of(const Vec3& x, std::size_t j,
                               const std::vector<CurveSegment>& segments, bool closed) {
        const std::size_t k = segments.size();
        double best_distance = std::numeric_limits<double>::infinity();
        double best = double(j);
        for (const int step : {-1, 0, 1}) {
            std::size_t i = j;
            if (step < 0) {
                if (j == 0 && !closed) continue;
                i = j == 0 ? k - 1 : j - 1;
            } else if (step > 0) {
                if (j + 1 == k && !closed) continue;
                i = j + 1 == k ? 0 : j + 1;
            }
            const CurveSegment& seg = segments[i];
            const double tau = std::clamp((x - seg.start).dot(seg.tangent), 0.0, seg.length);
            const double d = (x - seg.start - tau * seg.tangent).norm();
            if (d < best_distance) {
                best_distance = d;
                best = double(i) + tau / seg.length;
            }
        }
        return best;
    }

    void join(bool closed, CurveState& state) {
        std::vector<std::pair<double, std::uint32_t>>& list = state.placed_list;
        std::sort(list.begin(), list.end(), [](const auto& x, const auto& y) {
            if (total_order_less(x.first, y.first)) return true;
            if (total_order_less(y.first, x.first)) return false;
            return x.second < y.second;
        });
        std::vector<std::uint32_t> chain;
        chain.reserve(list.size());
        for (const auto& entry : list) chain.push_back(entry.second);

        const auto link = [&](std::uint32_t x, std::uint32_t y) {
            if (x == y) return;
            if (first_triangle_with(mesh_, x, y) != kNone) {
                insert_hard_edge(mesh_, x, y);
                return;
            }
            if ((mesh_.positions[x] - mesh_.positions[y]).norm() > 3.0 * m_) {
                ++out_.curve_gaps;
                return;
            }
            const std::vector<std::uint32_t> path = find_path(x, y, state.placed);
            if (path.empty()) {
                ++out_.curve_gaps;
                return;
            }
            for (std::size_t i = 0; i + 1 < path.size(); ++i)
                insert_hard_edge(mesh_, path[i], path[i + 1]);
            reclassify_.insert(reclassify_.end(), path.begin(), path.end());
        };
        for (std::size_t i = 0; i + 1 < chain.size(); ++i) link(chain[i], chain[i + 1]);
        if (closed && chain.size() >= 3) link(chain.back(), chain.front());
        reclassify_.insert(reclassify_.end(), chain.begin(), chain.end());
    }

    // Best-first search by Euclidean path length from x to y through
    // vertices within 3 m of both and not on the chain (y excepted). The
    // path from x to y, or empty.
    std::vector<std::uint32_t> find_path(std::uint32_t x, std::uint32_t y, const VertexSet& chain) {
        struct Reached {
            std::uint32_t vertex;
            double length;
            std::uint32_t predecessor;  // entry of `reached`, kNone for x
            bool open;
        };
        const double bound = 3.0 * m_;
        const Vec3 px = mesh_.positions[x];
        const Vec3 py = mesh_.positions[y];
        std::vector<Reached> reached{{x, 0.0, kNone, true}};
        FlatHashMap<std::uint64_t, std::uint32_t, U64Hash> index;
        index.try_emplace(x, 0);
        std::vector<std::uint32_t> open{0};
        std::vector<std::uint32_t> ring;
        while (!open.empty()) {
            std::size_t best = 0;
            for (std::size_t i = 1; i < open.size(); ++i)
                if (reached[open[i]].length < reached[open[best]].length) best = i;
            const std::uint32_t current = open[best];
            open[best] = open.back();
            open.pop_back();
            reached[current].open = false;
            const std::uint32_t v = reached[current].vertex;
            if (v == y) {
                std::vector<std::uint32_t> path;
                for (std::uint32_t e = current; e != kNone; e = reached[e].predecessor)
                    path.push_back(reached[e].vertex);
                std::reverse(path.begin(), path.end());
                return path;
            }
            const Vec3 pv = mesh_.positions[v];
            const double length = reached[current].length;
            one_ring_into(mesh_, v, ring);
            for (const std::uint32_t w : ring) {
                const Vec3& pw = mesh_.positions[w];
                if (!((pw - px).norm() <= bound && (pw - py).norm() <= bound)) continue;
                if (w != y && chain.contains(w)) continue;
                const double next = length + (pw - pv).norm();
                const auto fresh = static_cast<std::uint32_t>(reached.size());
                const std::uint32_t slot = index.try_emplace(w, fresh).first;
                if (slot == fresh) {
                    reached.push_back({w, next, current, true});
                    open.push_back(slot);
                } else if (next < reached[slot].length) {
                    reached[slot].length = next;
                    reached[slot].predecessor = current;
                    if (!reached[slot].open) {
                        reached[slot].open = true;
                        open.push_back(slot);
                    }
                }
            }
        }
        return {};
    }

    DynamicMesh& mesh_;
    const Bvh& bvh_;
    std::span<const Vec3> normals_;
    double m_;
    std::uint64_t most_span_samples_;
    VertexGrid grid_;
    CurveImprint& out_;
    std::vector<std::uint32_t> reclassify_;  // over all curves, repeats allowed
    std::vector<std::uint32_t> ring_;        // scratch one-ring
};

// Square root of the summed squared extents of the vertices that have
// triangles; 0 when there is none.
double used_vertex_diagonal(const DynamicMesh& mesh) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    Vec3 lo = Vec3::Constant(inf), hi = Vec3::Constant(-inf);
    bool any = false;
    for (std::size_t v = 0; v < mesh.positions.size(); ++v) {
        if (mesh.vertex_triangles[v].empty()) continue;
        lo = lo.cwiseMin(mesh.positions[v]);
        hi = hi.cwiseMax(mesh.positions[v]);
        any = true;
    }
    return any ? (hi - lo).norm() : 0.0;
}

}  // namespace

std::optional<CurveSegment> segment_frame(const CurveSample& p, const CurveSample& q,
                                          double mean_edge) {
    CurveSegment s;
    const Vec3 d = q.point - p.point;
    s.start = p.point;
    s.tangent = unit_or_zero(d);
    s.normal = unit_or_zero(p.normal + q.normal);
    s.side = unit_or_zero(s.tangent.cross(s.normal));
    s.length = d.norm();
    if (!(s.length > 1e-9 * mean_edge) || !(s.side.squaredNorm() > 0.5)) return std::nullopt;
    return s;
}

std::vector<CurveSegment> make_curve_segments(std::span<const CurveSample> samples,
                                              double mean_edge) {
    std::vector<CurveSegment> segments;
    for (std::size_t i = 0; i + 1 < samples.size(); ++i)
        if (const auto s = segment_frame(samples[i], samples[i + 1], mean_edge))
            segments.push_back(*s);
    return segments;
}

CurveImprint imprint_curves(DynamicMesh& mesh, const Bvh& input_bvh,
                            std::span<const Vec3> input_normals, std::span<const Curve> curves) {
    QUORVEL_CHECK(curves.size() < kNone, "curve indices fit below none");
    CurveImprint out;
    const auto skip_all = [&] {
        for (std::size_t i = 0; i < curves.size(); ++i)
            out.skipped_curves.push_back(static_cast<std::uint32_t>(i));
    };
    const bool any = std::any_of(curves.begin(), curves.end(),
                                 [](const Curve& c) { return c.points.size() >= 2; });
    if (!any) {
        skip_all();
        return out;
    }
    const std::vector<EdgeKey> edges = unique_edges(mesh);
    double sum = 0.0;
    for (const EdgeKey& e : edges) sum += (mesh.positions[e[0]] - mesh.positions[e[1]]).norm();
    const double m = sum / double(std::max<std::size_t>(edges.size(), 1));
    if (!(std::isfinite(m) && m > 0.0)) {
        skip_all();
        return out;
    }
    const std::uint64_t most_span_samples = clamp_count(
        kSpanSampleFactor * std::ceil(used_vertex_diagonal(mesh) / m) + 2.0, 1, kMostSpanSamples);

    Imprinter imprinter(mesh, input_bvh, input_normals, m, most_span_samples, out);
    for (std::size_t i = 0; i < curves.size(); ++i) {
        const auto index = static_cast<std::uint32_t>(i);
        if (curves[i].points.size() < 2 || !imprinter.imprint(curves[i], index))
            out.skipped_curves.push_back(index);
    }
    imprinter.reclassify();
    return out;
}

}  // namespace quorvel
