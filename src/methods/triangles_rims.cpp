#include "methods/triangles_rims.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/angles.hpp"
#include "base/flat_hash_map.hpp"
#include "base/parallel.hpp"
#include "mesh/edge_sets.hpp"
#include "methods/triangles_rims_measures.hpp"
#include "methods/triangles_rims_write_back.hpp"
#include "methods/triangles_turned.hpp"
#include "preprocess/dynamic_mesh.hpp"
#include "preprocess/triangle_edits.hpp"

namespace quorvel {

namespace {

// No change may leave a corner under this, unless the triangles it
// changed had a smaller one before.
constexpr double kLeastAngleDeg = 10.0;

// Where nothing mends a turned triangle above kLeastAngleDeg, a change
// may leave a corner down to this: a sliver the remeshing itself would
// keep is the lesser fault beside a triangle turned over.
constexpr double kLastAngleDeg = 5.0;

// Passes over the turned triangles; a pass that changes nothing ends it.
constexpr int kPasses = 4;

// The triangles a mend may judge, per triangle of the surface, before it
// stops where it is. Sound inputs take a few thousand at most; a surface
// made almost wholly of thin triangles (a spike drawn out from a closed
// input) would take tens of thousands a pass, minutes in all.
constexpr std::size_t kJudgedPerTriangle = 8000;

// A mend tries at most this many changes per triangle of the surface, over
// all its passes, and then keeps what it has mended: ordinary surfaces take
// fewer than 80 (couplingdown at 2000 triangles, the most of the shared
// set, 72), while a grille whose walls between bores are thinner than an
// edge took 700 for each, a tenth of its thin triangles mended, and
// minutes.
constexpr std::uint64_t kTriesPerTriangle = 100;

// Where along each rim side of a corner its slides are tried, as shares
// of the side.
constexpr std::array<double, 7> kSlideSteps = {0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875};

// Where towards each neighbour a free corner's moves are tried.
constexpr std::array<double, 3> kMoveSteps = {0.25, 0.5, 0.75};

// A border corner merged along its rim lies within this share of the
// side that replaces its two (the rim stays as straight as it was).
constexpr double kStraightRim = 0.05;

// Thin triangles at rims: those with a corner under this are mended by
// the same changes, where they raise the least corner round them.
constexpr double kThinAngleDeg = 30.0;

// A flip for a thin triangle moves the surface by at most this share of
// its new side (as the sliver mend's flips).
constexpr double kFlipDeviation = 0.05;

// A rim corner slid or merged for a thin triangle leaves the rim within
// this share of the side next to it (as the chain thinning does).
constexpr double kRimShare = 0.125;

struct Judged {
    std::size_t turned = 0;
    std::size_t thin = 0;               // triangles with a corner under kThinAngleDeg
    double least_angle = kPi;           // smallest corner of all, radians
    double least_unturned_angle = kPi;  // smallest corner of those not turned
};

// The two mends the same changes serve: turned triangles, or thin ones
// standing on rims and hard chains. The thin mend asks more of a change
// (a larger least corner, no surface moved off) and holds rim corners.
enum class RimMendKind : std::uint8_t { turned, thin };

class RimMender {
public:
    RimMender(WorkSurface& work, const TriMesh& input, std::span<const VertexPair> input_hard_edges,
              const Bvh& input_bvh, RimMendKind kind)
            : work_(work), input_bvh_(input_bvh), kind_(kind) {
        std::vector<VertexPair> held = work.hard_edges;
        const auto hold = [&](const std::vector<VertexPair>& pairs) {
            held.insert(held.end(), pairs.begin(), pairs.end());
            for (const VertexPair& e : pairs) listed_.try_emplace(edge_key(e.first, e.second), 0);
        };
        hold(work.line_edges);
        hold(work.guide_curve_edges);
        hold(work.locked_curve_edges);
        hold(work.angle_edges);
        for (const CurveEdge& e : work.curve_edges) {
            held.emplace_back(e.a, e.b);
            listed_.try_emplace(edge_key(e.a, e.b), 0);
        }
        for (const SurfacePole& p : work.poles) poles_.push_back(p.vertex);
        std::sort(poles_.begin(), poles_.end());
        // Borders are held too, whether or not the surface lists them.
        for (const VertexPair& e : single_sides(work.mesh)) held.push_back(e);
        mesh_ = build_dynamic_mesh(work.mesh, held);
        judged_left_ = kJudgedPerTriangle * mesh_.triangles.size();
        most_tries_ = kTriesPerTriangle * work.mesh.triangles.size();
        if (mending_thin()) home_ = work.mesh.positions;
        std::vector<CornerTriple> rims;
        for (const auto& [a, b] : single_sides(input))
            rims.push_back({input.positions[a], input.positions[b], input.positions[b]});
        rims_ = build_bvh(std::move(rims));
        std::vector<CornerTriple> lines;
        for (const auto& [a, b] : input_hard_edges)
            lines.push_back({input.positions[a], input.positions[b], input.positions[b]});
        lines_ = build_bvh(std::move(lines));
    }

    RimMendCounts run(std::vector<std::uint32_t> turned) {
        RimMendCounts counts;
        counts.n_found = turned.size();
        for (int pass = 0; pass < kPasses && !turned.empty() && judged_left_ > 0; ++pass) {
            std::size_t changed = 0;
            for (const std::uint32_t s : turned) {
                if (judged_left_ == 0) break;
                const Tri tri = mesh_.triangles[s];
                if (!is_live(tri) || !is_mended_kind(tri)) continue;
                if (tries_ >= most_tries_) break;
                changed += mend(tri, counts) ? 1 : 0;
            }
            if (changed == 0) break;
            turned = mending_thin() ? thin_slots()
                                    : turned_slots();  // the kind mended, as the mesh is now
        }
        // The list is the mesh's as it is now: taken anew after every pass that changed.
        counts.n_left = turned.size();
        // The thin mend comes before the surface is measured: its normals and
        // areas are made again on the moved corners.
        if (counts.flips + counts.moves + counts.merges > 0)
            write_back_rim_mend(work_, mesh_, merged_into_, counts.merges > 0 || mending_thin());
        return counts;
    }

    // A triangle with a corner under kThinAngleDeg and a corner on a rim
    // or inside a hard chain.
    bool is_thin(const Tri& t) const {
        if (!(measures_of(t).least_angle < kThinAngleDeg * kRadiansPerDegree)) return false;
        return std::any_of(t.begin(), t.end(), [&](std::uint32_t v) {
            return rim_corner(v).has_value() || chain_corner(v).has_value();
        });
    }

    bool mending_thin() const { return kind_ == RimMendKind::thin; }

    // Whether the triangle is of the kind this mend is for.
    bool is_mended_kind(const Tri& t) const { return mending_thin() ? is_thin(t) : is_turned(t); }

    // The live thin triangles, by slot.
    std::vector<std::uint32_t> thin_slots() const {
        std::vector<std::uint32_t> slots;
        for (std::uint32_t s = 0; s < mesh_.triangles.size(); ++s)
            if (is_live(mesh_.triangles[s]) && is_thin(mesh_.triangles[s])) slots.push_back(s);
        return slots;
    }

private:
    const Vec3& at_vertex(std::uint32_t v) const { return mesh_.positions[v]; }

    using Measures = TriangleMeasures;

    // A triangle by its corners and where they stand.
    using Shape = std::pair<Tri, std::array<Vec3, 3>>;

    Shape shape_of(const Tri& t) const {
        return {t, {at_vertex(t[0]), at_vertex(t[1]), at_vertex(t[2])}};
    }

    Measures& measures_of(const Tri& t) const {
        const Shape shape = shape_of(t);
        return measures_at(shape.first, shape.second);
    }

    Measures& measures_at(const Tri& t, const std::array<Vec3, 3>& at) const {
        return measured_.at(t, at);
    }

    bool is_turned(const Tri& t) const {
        const Shape shape = shape_of(t);
        return is_turned_at(shape.first, shape.second);
    }

    bool is_turned_at(const Tri& t, const std::array<Vec3, 3>& at) const {
        Measures& m = measures_at(t, at);
        if (m.turned < 0)
            m.turned =
                quorvel::is_turned(std::span<const Vec3>(at), Tri{0, 1, 2}, input_bvh_) ? 1 : 0;
        return m.turned == 1;
    }

    std::vector<std::uint32_t> turned_slots() const {
        return quorvel::turned_slots(mesh_.positions, mesh_.triangles, input_bvh_);
    }

    template <class Triangles>
    Judged judge(const Triangles& triangles) const {
        std::vector<Shape> shapes;
        shapes.reserve(triangles.size());
        for (const Tri& t : triangles) shapes.push_back(shape_of(t));
        return judge_shapes(shapes);
    }

    Judged judge_shapes(std::span<const Shape> shapes) const {
        Judged j;
        for (const auto& [t, at] : shapes) {
            const double angle = measures_at(t, at).least_angle;
            j.least_angle = std::min(j.least_angle, angle);
            if (angle < kThinAngleDeg * kRadiansPerDegree) ++j.thin;
            if (is_turned_at(t, at))
                ++j.turned;
            else
                j.least_unturned_angle = std::min(j.least_unturned_angle, angle);
        }
        return j;
    }

    // Whether more than `most` of the shapes are turned, asking the
    // nearest-point queries of the turned test only until that is known:
    // a change that turns as many as it mends is never taken, and most
    // tried changes are such.
    bool turns_more_than(std::span<const Shape> shapes, std::size_t most) const {
        std::size_t turned = 0;
        for (const auto& [t, at] : shapes)
            if (is_turned_at(t, at) && ++turned > most) return true;
        return false;
    }

    // Whether `after` is a change worth taking over `before`, and better
    // than the best so far.
    bool better(const Judged& before, const Judged& after, const std::optional<Judged>& best,
                double least_angle_deg = kLeastAngleDeg) const {
        if (mending_thin()) {
            // Thin triangles: no more turned or thin ones, and a larger
            // least corner.
            if (after.turned > before.turned || after.thin > before.thin) return false;
            if (!(after.least_angle > before.least_angle + 1e-9)) return false;
            return !best || after.least_angle > best->least_angle;
        }
        if (after.turned >= before.turned) return false;
        const double floor =
            std::min(least_angle_deg * kRadiansPerDegree, before.least_unturned_angle);
        if (after.least_angle < floor) return false;
        if (!best) return true;
        if (after.turned != best->turned) return after.turned < best->turned;
        return after.least_angle > best->least_angle;
    }

    // The ends of v's border sides.
    std::vector<std::uint32_t> border_neighbours(std::uint32_t v) const {
        std::vector<std::uint32_t> ring;
        one_ring_into(mesh_, v, ring);
        std::vector<std::uint32_t> out;
        for (const std::uint32_t w : ring) {
            std::size_t shared = 0;
            for (const std::uint32_t s : mesh_.vertex_triangles[v])
                if (triangle_has(mesh_.triangles[s], w)) ++shared;
            if (shared == 1) out.push_back(w);
        }
        return out;
    }

    // A corner on one border run whose only held sides are its two border
    // sides, none of them listed otherwise: moving or merging it changes
    // no line, curve or hard edge other than the rim's.
    std::optional<std::array<std::uint32_t, 2>> rim_corner(std::uint32_t v) const {
        if (std::binary_search(poles_.begin(), poles_.end(), v)) return std::nullopt;
        const std::vector<std::uint32_t> sides = border_neighbours(v);
        if (sides.size() != 2) return std::nullopt;
        const std::vector<std::uint32_t> ring = one_ring(mesh_, v);
        if (count_hard_edges(mesh_, v, ring) != 2) return std::nullopt;
        for (const std::uint32_t w : sides)
            if (!is_hard_edge(mesh_, v, w) || contains(listed_, edge_key(v, w)))
                return std::nullopt;
        return std::array<std::uint32_t, 2>{sides[0], sides[1]};
    }

    // How many corners the border loop through v and w has, counted up to
    // `enough`.
    std::size_t loop_length(std::uint32_t v, std::uint32_t w, std::size_t enough) const {
        std::size_t n = 1;
        std::uint32_t previous = v, current = w;
        while (current != v && n < enough) {
            ++n;
            const std::vector<std::uint32_t> sides = border_neighbours(current);
            if (sides.size() != 2) return enough;  // a pinched loop: not ours to judge
            const std::uint32_t next = sides[0] == previous ? sides[1] : sides[0];
            previous = current;
            current = next;
        }
        return n;
    }

    // One step of a change: the flip of side (a, b), or a slide of rim
    // corner a to p.
    struct Step {
        bool flip = false;
        std::uint32_t a = kNone, b = kNone;
        Vec3 p = Vec3::Zero();
    };
    // What takes a change back: the sides to flip again and the positions
    // to restore, latest last.
    struct Undo {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> flips;
        std::vector<std::pair<std::uint32_t, Vec3>> moves;
        std::vector<bool> order;  // per step taken: was it a flip
    };

    // Takes the steps in order, noting the vertices whose triangles they
    // change; false, with what was taken undone, when a flip is not
    // allowed at its turn.
    bool apply(std::span<const Step> steps, Undo& undo, std::vector<std::uint32_t>& touched) {
        for (const Step& step : steps) {
            if (step.flip) {
                const std::optional<FlipCandidate> fc = flip_candidate(mesh_, step.a, step.b);
                if (!fc || (mending_thin() && !keeps_surface(step.a, step.b, fc->first_opposite,
                                                             fc->second_opposite))) {
                    take_back(undo);
                    return false;
                }
                flip_edge(mesh_, step.a, step.b);
                undo.flips.emplace_back(fc->first_opposite, fc->second_opposite);
                touched.insert(touched.end(),
                               {step.a, step.b, fc->first_opposite, fc->second_opposite});
            } else {
                undo.moves.emplace_back(step.a, mesh_.positions[step.a]);
                mesh_.positions[step.a] = step.p;
                touched.push_back(step.a);
            }
            undo.order.push_back(step.flip);
        }
        return true;
    }

    // Whether flipping (a, b) to (c, e) moves the surface by at most
    // kFlipDeviation of the new side: the two sides pass each other that
    // closely. A thin triangle is no reason to cut across a bend.
    bool keeps_surface(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t e) const {
        return flip_stays_near(at_vertex(a), at_vertex(b), at_vertex(c), at_vertex(e),
                               kFlipDeviation);
    }

    void take_back(Undo& undo) {
        while (!undo.order.empty()) {
            if (undo.order.back()) {
                flip_edge(mesh_, undo.flips.back().first, undo.flips.back().second);
                undo.flips.pop_back();
            } else {
                mesh_.positions[undo.moves.back().first] = undo.moves.back().second;
                undo.moves.pop_back();
            }
            undo.order.pop_back();
        }
    }

    // The live triangles of the vertices, each once.
    std::vector<Tri> triangles_round(std::vector<std::uint32_t> vertices) const {
        std::vector<std::uint32_t> slots;
        for (const std::uint32_t v : vertices)
            slots.insert(slots.end(), mesh_.vertex_triangles[v].begin(),
                         mesh_.vertex_triangles[v].end());
        std::sort(slots.begin(), slots.end());
        slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
        std::vector<Tri> out;
        for (const std::uint32_t s : slots) out.push_back(mesh_.triangles[s]);
        judged_left_ -= std::min(judged_left_, out.size());
        return out;
    }

    // The change's judgement before and after it, or nothing when it
    // cannot be made or would not be taken: below the least corner wanted
    // (thin) or under the floor (turned); the mesh is left as it was.
    std::optional<std::pair<Judged, Judged>> try_steps(std::span<const Step> steps,
                                                       double least_wanted, double floor,
                                                       std::optional<std::size_t> best_turned,
                                                       const Tri& mended) {
        if (judged_left_ == 0) return std::nullopt;
        Undo undo;
        std::vector<std::uint32_t> touched;
        if (tries_ >= most_tries_) return std::nullopt;
        ++tries_;
        if (!apply(steps, undo, touched)) return std::nullopt;
        if (mending_thin()) {
            // Only a change that raises the least corner is worth the
            // nearest-point queries of the turned test.
            const double after = least_angle_of(triangles_round(touched));
            take_back(undo);
            const double before = least_angle_of(triangles_round(touched));
            if (!(after > std::max(before + 1e-9, least_wanted))) return std::nullopt;
            const double before_off = farthest_off(triangles_round(touched));
            apply(steps, undo, touched);
            // Nor one that moves its triangles off the input.
            if (farthest_off(triangles_round(touched)) > std::max(before_off, kFlipDeviation)) {
                take_back(undo);
                return std::nullopt;
            }
        } else {
            // A change that leaves a corner under the floor is never taken
            // (better): it needs no nearest-point queries of the turned
            // test, which took most of the time where triangles span
            // holes an edge across.
            std::vector<Shape> moved;
            double after = kPi;
            for (const Tri& t : triangles_round(touched)) {
                moved.push_back(shape_of(t));
                after = std::min(after, measures_at(t, moved.back().second).least_angle);
            }
            take_back(undo);
            const Judged before = judge(triangles_round(touched));
            if (after < std::min(floor, before.least_unturned_angle)) return std::nullopt;
            // `better` takes a change only with fewer turned triangles than
            // before, and than the best change so far.
            if (before.turned == 0) return std::nullopt;
            std::size_t most = before.turned - 1;
            if (best_turned) most = std::min(most, *best_turned);
            // The triangles on the mended one's corners are the likeliest
            // still turned: tested first, they end most refused changes at
            // the first query.
            const auto shared = [&](const Shape& shape) {
                return std::count_if(shape.first.begin(), shape.first.end(),
                                     [&](std::uint32_t v) { return triangle_has(mended, v); });
            };
            std::stable_sort(moved.begin(), moved.end(), [&](const Shape& a, const Shape& b) {
                return shared(a) > shared(b);
            });
            if (turns_more_than(moved, most)) return std::nullopt;
            return std::pair{before, judge_shapes(moved)};
        }
        const Judged after = judge(triangles_round(touched));
        take_back(undo);
        return std::pair{judge(triangles_round(touched)), after};
    }

    // The largest distance from a triangle's centre to the input, as a
    // share of the triangle's longest side.
    double farthest_off(std::span<const Tri> triangles) const {
        double farthest = 0.0;
        for (const Tri& t : triangles) {
            Measures& m = measures_of(t);
            if (m.off < 0.0) m.off = off_share(t);
            farthest = std::max(farthest, m.off);
        }
        return farthest;
    }

    // The distance from the triangle's centre to the input as a share of
    // its longest side; 0 for a triangle of no size.
    double off_share(const Tri& t) const {
        const Vec3& a = at_vertex(t[0]);
        const Vec3& b = at_vertex(t[1]);
        const Vec3& c = at_vertex(t[2]);
        const double longest = std::max({(b - a).norm(), (c - b).norm(), (a - c).norm()});
        if (!(longest > 0.0)) return 0.0;
        const NearestHit hit = nearest_point(input_bvh_, (a + b + c) / 3.0);
        return hit.found ? std::sqrt(hit.squared_distance) / longest : 0.0;
    }

    double least_angle_of(std::span<const Tri> triangles) const {
        double least = kPi;
        for (const Tri& t : triangles) least = std::min(least, measures_of(t).least_angle);
        return least;
    }

    // Moves of v towards each of `towards` by the shares `steps`, each onto
    // the nearest point of `onto`.
    template <std::size_t N>
    std::vector<Step> moves_towards(std::uint32_t v, std::span<const std::uint32_t> towards,
                                    const std::array<double, N>& steps, const Bvh& onto) const {
        std::vector<Step> out;
        const Vec3& home = mesh_.positions[v];
        for (const std::uint32_t w : towards)
            for (const double s : steps) {
                const NearestHit hit = nearest_point(onto, home + s * (at_vertex(w) - home));
                if (hit.found) out.push_back(Step{false, v, w, hit.point});
            }
        return out;
    }

    // The slides of rim corner v along its rim.
    std::vector<Step> slides_of(std::uint32_t v) const {
        std::vector<Step> out;
        // A corner of a rim (where it turns, or meets a cut) stays where
        // it is for a thin triangle.
        if (mending_thin() && mesh_.corner_flags[v] != 0) return out;
        const auto sides = rim_corner(v);
        if (!sides) return out;
        out = moves_towards(v, *sides, kSlideSteps, rims_);
        if (mending_thin())
            std::erase_if(out, [&](const Step& step) { return !keeps_rim(v, *sides, step.p); });
        return out;
    }

    // Whether corner v, slid to p along its rim or chain, leaves the place
    // it came in at within kRimShare of one of its new sides: slides one
    // after another do not wear a rim's tip away.
    bool keeps_rim(std::uint32_t v, const std::array<std::uint32_t, 2>& sides,
                   const Vec3& p) const {
        for (const std::uint32_t w : sides)
            if (near_side(home_[v], p, at_vertex(w), kRimShare)) return true;
        return false;
    }

    // Whether free corner v, moved to p, leaves its place within
    // kFlipDeviation of its mean side off its triangles: a thin triangle
    // is no reason to wear a bulge or a tip away.
    bool keeps_place(std::uint32_t v, std::span<const std::uint32_t> ring, const Vec3& p) const {
        double sides = 0.0;
        for (const std::uint32_t w : ring) sides += (at_vertex(w) - p).norm();
        const double limit = kFlipDeviation * sides / static_cast<double>(ring.size());
        const Vec3& place = at_vertex(v);
        double nearest = std::numeric_limits<double>::infinity();
        for (const std::uint32_t s : mesh_.vertex_triangles[v]) {
            std::array<Vec3, 3> c;
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t x = mesh_.triangles[s][k];
                c[k] = x == v ? p : at_vertex(x);
            }
            nearest = std::min(nearest,
                               (closest_point_on_triangle(place, c[0], c[1], c[2]) - place).norm());
        }
        return nearest <= limit;
    }

    // Whether x lies within `share` of the side's length off the side (a, b).
    static bool near_side(const Vec3& x, const Vec3& a, const Vec3& b, double share) {
        const Vec3 d = b - a;
        const double u = d.squaredNorm();
        if (!(u > 0.0)) return false;
        const double s = std::clamp((x - a).dot(d) / u, 0.0, 1.0);
        return (a + s * d - x).squaredNorm() <= share * share * u;
    }

    // Moves of a free corner (no held side) towards each neighbour, onto
    // the input.
    std::vector<Step> moves_of(std::uint32_t v) const {
        std::vector<Step> out;
        if (std::binary_search(poles_.begin(), poles_.end(), v)) return out;
        const std::vector<std::uint32_t> ring = one_ring(mesh_, v);
        if (ring.size() != mesh_.vertex_triangles[v].size() ||
            count_hard_edges(mesh_, v, ring) != 0)
            return out;
        out = moves_towards(v, ring, kMoveSteps, input_bvh_);
        if (mending_thin())
            std::erase_if(out, [&](const Step& step) { return !keeps_place(v, ring, step.p); });
        return out;
    }

    // The slides of v along a chain of held sides it lies inside (two that
    // turn little), onto the input's hard edges. The sides stay where they
    // run, so any list may hold them.
    std::vector<Step> chain_slides_of(std::uint32_t v) const {
        std::vector<Step> out;
        const auto sides = chain_corner(v);
        if (!sides) return out;
        out = moves_towards(v, *sides, kSlideSteps, lines_);
        // A chain the input's hard edges do not run along (a drawn line)
        // is no chain to slide on: the slide stays on the side it shortens.
        if (mending_thin())
            std::erase_if(out, [&](const Step& step) {
                return !keeps_rim(v, *sides, step.p) ||
                       !near_side(step.p, at_vertex(v), at_vertex(step.b), kRimShare);
            });
        return out;
    }

    // The two held sides of v when it lies inside a chain (no corner, no
    // pole, off the borders) and the input has hard edges to slide on.
    std::optional<std::array<std::uint32_t, 2>> chain_corner(std::uint32_t v) const {
        if (lines_.corners.empty() || mesh_.corner_flags[v] != 0) return std::nullopt;
        if (std::binary_search(poles_.begin(), poles_.end(), v)) return std::nullopt;
        const std::vector<std::uint32_t> ring = one_ring(mesh_, v);
        if (ring.size() != mesh_.vertex_triangles[v].size()) return std::nullopt;  // on a border
        const std::vector<std::uint32_t> sides = hard_neighbours(mesh_, v);
        if (sides.size() != 2) return std::nullopt;
        return std::array<std::uint32_t, 2>{sides[0], sides[1]};
    }

    // The changes tried at a turned triangle, simplest first: each a list
    // of steps. The wider ones are tried only when the simpler ones mend
    // nothing.
    std::vector<std::vector<std::vector<Step>>> changes_at(const Tri& tri) const {
        std::vector<std::vector<Step>> single, double_;
        std::array<std::vector<Step>, 3> slides;
        for (int k = 0; k < 3; ++k) {
            slides[k] = slides_of(tri[k]);
            if (slides[k].empty()) slides[k] = chain_slides_of(tri[k]);
            if (slides[k].empty()) slides[k] = moves_of(tri[k]);
        }
        for (int k = 0; k < 3; ++k) {
            const Step flip{true, tri[k], tri[(k + 1) % 3], Vec3::Zero()};
            if (flip_candidate(mesh_, flip.a, flip.b)) {
                single.push_back({flip});
                for (const auto& corner : slides)
                    for (const Step& slide : corner) double_.push_back({flip, slide});
            }
        }
        for (const auto& corner : slides)
            for (const Step& slide : corner) single.push_back({slide});
        for (int k = 0; k < 3; ++k)
            for (int l = k + 1; l < 3; ++l)
                for (const Step& first : slides[k])
                    for (const Step& second : slides[l]) double_.push_back({first, second});
        // A slide that unturns the triangle may leave a sliver beside it
        // that a flip then mends: the sides round the moved corner.
        for (const auto& corner : slides) {
            if (corner.empty()) continue;
            const std::uint32_t v = corner.front().a;
            std::vector<EdgeKey> sides;
            for (const std::uint32_t s : mesh_.vertex_triangles[v]) {
                const Tri& t = mesh_.triangles[s];
                for (int k = 0; k < 3; ++k) sides.push_back(edge_key(t[k], t[(k + 1) % 3]));
            }
            std::sort(sides.begin(), sides.end());
            sides.erase(std::unique(sides.begin(), sides.end()), sides.end());
            for (const EdgeKey& side : sides) {
                if (!flip_candidate(mesh_, side[0], side[1])) continue;
                const Step flip{true, side[0], side[1], Vec3::Zero()};
                for (const Step& slide : corner) double_.push_back({slide, flip});
            }
        }
        return {std::move(single), std::move(double_)};
    }

    bool mend(const Tri& tri, RimMendCounts& counts) {
        std::optional<Judged> best;
        std::vector<Step> chosen;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> merge;

        const std::vector<std::vector<std::vector<Step>>> tiers = changes_at(tri);
        for (const double floor : {kLeastAngleDeg, kLastAngleDeg}) {
            for (const std::vector<std::vector<Step>>& tier : tiers) {
                for (const std::vector<Step>& change : tier) {
                    const auto judged =
                        try_steps(change, best ? best->least_angle : -1.0,
                                  floor * kRadiansPerDegree,
                                  best ? std::optional<std::size_t>(best->turned) : std::nullopt,
                                  tri);
                    if (judged && better(judged->first, judged->second, best, floor)) {
                        best = judged->second;
                        chosen = change;
                    }
                }
                if (best) break;
            }
            // A thin triangle has no lower floor to try again with.
            if (best || mending_thin()) break;
        }

        for (const std::uint32_t v : tri) {
            if (mending_thin() && mesh_.corner_flags[v] != 0) continue;
            const auto sides = rim_corner(v);
            if (!sides) continue;
            for (const std::uint32_t t : *sides) {
                const std::uint32_t other = t == (*sides)[0] ? (*sides)[1] : (*sides)[0];
                if (!straight_between(v, other, t) || !can_merge(v, t)) continue;
                const std::vector<Tri> joined = triangles_round({v, t});
                std::vector<Tri> merged;
                for (Tri m : joined) {
                    if (triangle_has(m, v) && triangle_has(m, t)) continue;
                    for (std::uint32_t& c : m)
                        if (c == v) c = t;
                    merged.push_back(m);
                }
                const Judged after = judge(merged);
                if (better(judge(joined), after, best)) {
                    best = after;
                    merge = std::pair{v, t};
                }
            }
        }

        if (!best) return false;
        if (merge) {
            collapse_edge(mesh_, merge->first, merge->second, mesh_.positions[merge->second]);
            merged_into_.push_back(*merge);
            ++counts.merges;
            return true;
        }
        Undo undo;
        std::vector<std::uint32_t> touched;
        apply(chosen, undo, touched);
        for (const Step& step : chosen) ++(step.flip ? counts.flips : counts.moves);
        return true;
    }

    // Whether v lies on the side from `from` to `to` within kStraightRim of
    // its length.
    bool straight_between(std::uint32_t v, std::uint32_t from, std::uint32_t to) const {
        return near_side(at_vertex(v), at_vertex(from), at_vertex(to),
                         mending_thin() ? kRimShare : kStraightRim);
    }

    // The topology of merging rim corner v into its rim neighbour t: one
    // triangle on the side, no other shared neighbour (the link
    // condition), the corner across keeps a triangle, and the loop keeps
    // three corners.
    bool can_merge(std::uint32_t v, std::uint32_t t) const {
        std::uint32_t across = kNone;
        std::size_t shared = 0;
        for (const std::uint32_t s : mesh_.vertex_triangles[v]) {
            const Tri& m = mesh_.triangles[s];
            if (!triangle_has(m, t)) continue;
            ++shared;
            for (const std::uint32_t c : m)
                if (c != v && c != t) across = c;
        }
        if (shared != 1 || across == kNone) return false;
        const std::vector<std::uint32_t> ring_v = one_ring(mesh_, v);
        const std::vector<std::uint32_t> ring_t = one_ring(mesh_, t);
        std::size_t common = 0;
        for (const std::uint32_t w : ring_v)
            if (std::find(ring_t.begin(), ring_t.end(), w) != ring_t.end()) ++common;
        if (common != 1) return false;
        if (mesh_.vertex_triangles[across].size() < 2) return false;
        return loop_length(v, t, 4) >= 4;
    }

    WorkSurface& work_;
    const Bvh& input_bvh_;
    DynamicMesh mesh_;
    Bvh rims_;           // the input's border sides
    Bvh lines_;          // the input's hard edges
    EdgeKeyMap listed_;  // edges of every list but the hard edges
    std::vector<std::uint32_t> poles_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> merged_into_;
    RimMendKind kind_ = RimMendKind::turned;
    std::vector<Vec3> home_;               // for the thin mend, the positions as they came in
    mutable std::size_t judged_left_ = 0;  // of the triangles the mend may judge
    std::uint64_t tries_ = 0;              // changes tried so far
    std::uint64_t most_tries_ = 0;         // kTriesPerTriangle for each live triangle
    mutable TriangleMeasureCache measured_;
};

}  // namespace

RimMendCounts mend_turned_rims(WorkSurface& work, const TriMesh& input,
                               std::span<const VertexPair> input_hard_edges, const Bvh& input_bvh) {
    std::vector<std::uint32_t> turned =
        turned_slots(work.mesh.positions, work.mesh.triangles, input_bvh);
    if (turned.empty()) return {};
    RimMender mender(work, input, input_hard_edges, input_bvh, RimMendKind::turned);
    return mender.run(std::move(turned));
}

RimMendCounts mend_thin_rim_triangles(WorkSurface& work, const TriMesh& input,
                                      std::span<const VertexPair> input_hard_edges,
                                      const Bvh& input_bvh) {
    if (single_sides(work.mesh).empty() && work.hard_edges.empty()) return {};
    RimMender mender(work, input, input_hard_edges, input_bvh, RimMendKind::thin);
    std::vector<std::uint32_t> thin = mender.thin_slots();
    if (thin.empty()) return {};
    return mender.run(std::move(thin));
}

}  // namespace quorvel
