/*
 * Moves, splits and cancels singularities of a cross field by turning half-edges of one AngleField
 * in place and re-solving the triangles nearby. place_singularities first spreads vertices of
 * index 2 or more in size, then cancels positive and negative pairs in rounds, cheapest path
 * first, undoing attempts that cost too much energy, and finally spreads what has stacked up
 * again. The region flags of the field are shared by the energy and solve steps: they are raised
 * for the triangles at hand and must be back at 0 before the next region. PlainPlacer only counts
 * and copies.
 */
#include "singularity/placer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "base/flat_hash_map.hpp"
#include "base/numeric.hpp"
#include "crossfield/frames.hpp"
#include "singularity/angle_field.hpp"
#include "singularity/diagnostics.hpp"
#include "singularity/pairs.hpp"

namespace quorvel {
namespace {

// Limits for one run of cancellation rounds; hard_edge_pass also shrinks the solved region and
// turns on the curvature test.
struct PlacementPass {
    std::optional<double> reach;  // absent: no limit
    double factor = 1.0;          // accepted total energy, relative to before
    bool hard_edge_pass = false;
};

std::vector<std::uint32_t> all_triangles(const AngleField& field) {
    std::vector<std::uint32_t> all(field.angle.size());
    for (std::uint32_t t = 0; t < all.size(); ++t) all[t] = t;
    return all;
}

void mark(AngleField& field, std::span<const std::uint32_t> region, std::uint8_t value) {
    for (const std::uint32_t t : region) at(field.in_region, t) = value;
}

// The flags end at 0 whatever they were before, so this must not be called while the caller still
// needs its own region marked.
AngleFieldEnergy energy_over(AngleField& field, std::span<const std::uint32_t> region) {
    mark(field, region, 1);
    const AngleFieldEnergy e = angle_field_energy(field, region);
    mark(field, region, 0);
    return e;
}

// How many of the region's solves stopped short.
std::uint32_t solve_over(AngleField& field, std::span<const std::uint32_t> region) {
    mark(field, region, 1);
    const std::uint32_t unconverged = solve_angle_field(field, region);
    mark(field, region, 0);
    return unconverged;
}

// Unlike interior_half_edge, a missing edge is a broken precondition here, since the path searches
// only step over interior edges.
std::uint32_t path_half_edge(const PlacementContext& context, std::uint32_t from,
                             std::uint32_t to) {
    const std::uint32_t h = interior_half_edge(context, from, to);
    QUORVEL_CHECK(h != kNone, "paths only use interior edges");
    return h;
}

bool is_pole(const WorkSurface& surface, std::uint32_t v) {
    for (const SurfacePole& p : surface.poles)
        if (p.vertex == v) return true;
    return false;
}

// Vertices a split looks at beyond the neighbours before it gives up: a
// unit that finds no regular vertex this near stays where it is.
constexpr std::size_t kSplitSearch = 256;

using PredecessorMap = FlatHashMap<std::uint64_t, std::uint32_t, U64Hash>;

// The path over interior edges from `v` to the nearest regular interior
// vertex, breadth first with neighbours ascending; empty when none is met
// among the first kSplitSearch vertices. Inner vertices keep their index
// when a unit moves along it, whatever their index is.
std::vector<std::uint32_t> path_to_regular(const PlacementContext& context, const AngleField& af,
                                           const Topology& topology, std::uint32_t v) {
    // This map is also the visited set; v is entered as its own predecessor so that the search
    // cannot come back to it.
    PredecessorMap prev(2 * kSplitSearch);
    prev.try_emplace(v, v);
    std::vector<std::uint32_t> queue{v};
    for (std::size_t head = 0; head < queue.size() && queue.size() < kSplitSearch; ++head) {
        const std::uint32_t b = queue[head];
        for (const std::uint32_t t : topology.neighbours[b]) {
            // Both directions must exist because spread_units walks the path backwards for a
            // negative index.
            if (at(af.border, t) != 0 || interior_half_edge(context, b, t) == kNone ||
                interior_half_edge(context, t, b) == kNone)
                continue;
            if (!prev.try_emplace(t, b).second) continue;
            // Tested on discovery rather than when taken from the queue, so the first hit has the
            // fewest edges.
            if (vertex_index(context.outgoing_half_edges, af, t) == 0) {
                std::vector<std::uint32_t> path{t};
                for (std::uint32_t u = b; u != v; u = *prev.find(u)) path.push_back(u);
                path.push_back(v);
                std::reverse(path.begin(), path.end());
                return path;
            }
            queue.push_back(t);
        }
    }
    return {};
}

// Moves up to `units` units of v's index, of the sign of `k`, each to the
// nearest regular interior vertex; where the regular neighbours ran out (a
// narrow handle whose every vertex is singular) a unit left at v would ask
// the quads for a vertex of valence 2 or less, or of 6 or more. Answers the
// units moved.
std::uint32_t spread_units(const PlacementContext& context, const Frames& frames, AngleField& af,
                           std::uint32_t v, std::int32_t k, std::int32_t units,
                           std::uint64_t& unconverged) {
    std::uint32_t moved = 0;
    for (; units > 0; --units) {
        // Searched afresh for each unit, because the vertex that took the last one is no longer
        // regular.
        std::vector<std::uint32_t> path = path_to_regular(context, af, frames.topology, v);
        if (path.empty()) break;
        // A turn of -1 takes one unit from the start of a half-edge and gives one to its end.
        // Walking out from v lowers a positive index; walking towards v raises a negative one, so
        // -3 becomes -2 and the far vertex gets -1. Inner vertices gain one and lose one.
        if (k < 0) std::reverse(path.begin(), path.end());
        for (std::size_t i = 0; i + 1 < path.size(); ++i)
            turn_half_edge(af, path_half_edge(context, path[i], path[i + 1]), -1);
        const auto region =
            faces_near_vertices(context.outgoing_half_edges, frames.neighbour, path, 4);
        unconverged += solve_over(af, region);
        ++moved;
    }
    return moved;
}

// Candidates by cost in the total order, ties by the vertex list.
bool candidate_before(const PartnerPath& a, const PartnerPath& b) {
    if (total_order_less(a.cost, b.cost)) return true;
    if (total_order_less(b.cost, a.cost)) return false;
    return std::lexicographical_compare(a.path.begin(), a.path.end(), b.path.begin(), b.path.end());
}

}  // namespace

Result<PlacedField> AngleFieldPlacer::place(const WorkSurface& surface, const CrossField& field,
                                            const PlacementParams& params) const {
    return place_singularities(*this, surface, field, params);
}

Result<PlacedField> PlainPlacer::place(const WorkSurface& surface, const CrossField& field,
                                       const PlacementParams& params) const {
    return plain_place_singularities(*this, surface, field, params);
}

// The caller owns the result; a kind outside the listed ones also yields the plain placer.
std::unique_ptr<SingularityPlacer> make_singularity_placer(PlacerKind kind) {
    switch (kind) {
        case PlacerKind::AngleField: return std::make_unique<AngleFieldPlacer>();
        case PlacerKind::Plain: break;
    }
    return std::make_unique<PlainPlacer>();
}

PlacedField plain_place_singularities(const PlainPlacer&, const WorkSurface&,
                                      const CrossField& field, const PlacementParams&) {
    PlacedField out;
    out.field = field;
    // Nothing is moved, so the nonzero entries of the stored index serve as both the before and
    // the after count.
    out.singular_before = static_cast<std::uint64_t>(
        std::count_if(field.index.begin(), field.index.end(), [](std::int8_t k) { return k != 0; }));
    out.singular_after = out.singular_before;
    return out;
}

Result<PlacedField> place_singularities(const AngleFieldPlacer& self, const WorkSurface& surface,
                                        const CrossField& input, const PlacementParams& params) {
    auto prepared = prepare_frames(surface);
    if (!prepared) return prepared.error();
    const Frames& frames = *prepared;
    // The context points into surface and frames, so both must stay alive and in place until the
    // function returns.
    const PlacementContext context = build_placement_context(surface, frames);
    const VertexLists& outgoing = context.outgoing_half_edges;
    const auto n_vertices = static_cast<std::uint32_t>(surface.mesh.positions.size());
    AngleField af = build_angle_field(surface, frames.topology, frames, input, params.alignment);
    const bool debug = params.debug_index;
    if (debug) dump_index_debug(context, af, frames, input, "entry", params.debug_index_patch);

    PlacedField out;
    const std::vector<std::uint32_t> all = all_triangles(af);
    const AngleFieldEnergy e0 = energy_over(af, all);
    out.energy_before = e0.smoothness + e0.alignment;
    const std::vector<Singularity> initial = list_singularities(outgoing, af, n_vertices);
    out.singular_before = initial.size();

    // Split step: a vertex of index k, |k| >= 2, hands |k| - 1 units of its
    // sign to regular interior neighbours.
    for (const Singularity& s : initial) {
        const std::int32_t k = s.index;
        // Index -3 gives 2 units to hand out; 1 and -1 give 0 and are skipped.
        std::int32_t units = (k < 0 ? -k : k) - 1;
        if (units <= 0) continue;
        for (const std::uint32_t t : frames.topology.neighbours[s.vertex]) {
            if (units == 0) break;
            // The index is read again from af, since an earlier split may already have used t.
            if (at(af.border, t) != 0 || vertex_index(outgoing, af, t) != 0) continue;
            if (interior_half_edge(context, s.vertex, t) == kNone) continue;
            const std::uint32_t from = k > 0 ? s.vertex : t;
            const std::uint32_t to = k > 0 ? t : s.vertex;
            turn_half_edge(af, path_half_edge(context, from, to), -1);
            const std::uint32_t ends[] = {from, to};
            const auto region = faces_near_vertices(outgoing, frames.neighbour, ends, 4);
            out.unconverged_solves += solve_over(af, region);
            ++out.splits;
            --units;
        }
        // The direct neighbours ran out, so the rest goes to vertices further away.
        if (units > 0)
            out.splits += spread_units(context, frames, af, s.vertex, k, units, out.unconverged_solves);
    }

    std::vector<PlacementPass> passes;
    passes.push_back({params.reach, 1.0 + params.tolerance, false});
    // Without a reach the first pass is already unlimited, so the second is added only when one is
    // set. It has no distance limit but accepts a pair only if the energy falls to a sixth or
    // less.
    if (params.reach && !surface.hard_edges.empty()) passes.push_back({std::nullopt, 1.0 / 6.0, true});
    // Kept over all rounds and both passes, so a pair that was undone once is not proposed again.
    RejectedPairs rejected;
    bool stopped = false;
    std::vector<std::uint32_t> path_edges;
    std::vector<double> saved_angle, saved_target;
    for (const PlacementPass& pass : passes) {
        if (stopped) break;
        const bool avoid_fixed = pass.hard_edge_pass || !params.cross_lines;
        const double reach = pass.reach ? *pass.reach : std::numeric_limits<double>::infinity();
        // An accepted move changes the indices and opens new paths, so the rounds repeat until one
        // accepts nothing or the attempt limit is hit.
        for (bool accepted = true; accepted && !stopped;) {
            accepted = false;
            const std::vector<Singularity> singular = list_singularities(outgoing, af, n_vertices);
            SingularMap map(singular.size());
            for (const Singularity& s : singular) map.try_emplace(s.vertex, s.index);
            std::vector<PartnerPath> candidates;
            for (const Singularity& s : singular) {
                if (s.index <= 0 || is_pole(surface, s.vertex)) continue;
                auto found = find_partner_paths(context, af, s.vertex, map, avoid_fixed, reach, rejected);
                for (PartnerPath& p : found) candidates.push_back(std::move(p));
            }
            std::stable_sort(candidates.begin(), candidates.end(), candidate_before);
            for (const PartnerPath& candidate : candidates) {
                if (out.attempts >= self.max_attempts) {
                    stopped = true;
                    break;
                }
                const std::vector<std::uint32_t>& p = candidate.path;
                const std::uint32_t first = p.front(), last = p.back();
                // Candidates were listed before this round's moves, so both ends are checked
                // again. If two paths lead to the same vertex of index -1 and the first is
                // accepted, that vertex is now 0 and the second path is skipped without counting
                // as an attempt.
                if (at(af.border, first) != 0 || vertex_index(outgoing, af, first) <= 0) continue;
                if (at(af.border, last) != 0 || vertex_index(outgoing, af, last) >= 0) continue;
                // faces_near_vertices adds 6 steps: a path of 5 vertices grows by 10 + 6 = 16
                // here, but by 2 + 6 = 8 in the hard-edge pass.
                std::uint64_t rings = 2 * static_cast<std::uint64_t>(p.size());
                if (pass.hard_edge_pass) {
                    rings = p.size() / 2;
                    const double curvature_reach =
                        params.reach ? *params.reach : std::numeric_limits<double>::infinity();
                    // A singularity that the surrounding curvature supports stays. The pair is not
                    // recorded as rejected.
                    if (curvature_calls_for(context, first, +1, curvature_reach) ||
                        curvature_calls_for(context, last, -1, curvature_reach))
                        continue;
                }
                const auto region = faces_near_vertices(outgoing, frames.neighbour, p, rings);
                // The flags stay up through both energy sums and the solve, so the two energies
                // cover the same triangles.
                mark(af, region, 1);
                const AngleFieldEnergy before = angle_field_energy(af, region);
                saved_angle.clear();
                saved_target.clear();
                for (const std::uint32_t t : region) {
                    saved_angle.push_back(af.angle[t]);
                    saved_target.push_back(af.lifted_target[t]);
                }
                path_edges.clear();
                for (std::size_t i = 0; i + 1 < p.size(); ++i)
                    path_edges.push_back(path_half_edge(context, p[i], p[i + 1]));
                for (const std::uint32_t h : path_edges) turn_half_edge(af, h, -1);
                out.unconverged_solves += solve_angle_field(af, region);
                const AngleFieldEnergy after = angle_field_energy(af, region);
                const double a = before.smoothness + before.alignment;
                const double a_new = after.smoothness + after.alignment;
                // With tolerance 0.1, smoothness 8 and alignment 2, the first pass accepts a total
                // up to 11 and an alignment up to 3; the second needs a total of at most 10 / 6 =
                // 1.67. A NaN energy fails the comparison and is undone.
                if (a_new <= pass.factor * a && after.alignment <= before.alignment + params.tolerance * a) {
                    ++out.moves;
                    accepted = true;
                } else {
                    // The opposite turns cancel the jumps first; the saved values are written
                    // afterwards, so they replace whatever the turns and the solve left in both
                    // arrays.
                    for (const std::uint32_t h : path_edges) turn_half_edge(af, h, +1);
                    for (std::size_t i = 0; i < region.size(); ++i) {
                        af.angle[region[i]] = saved_angle[i];
                        af.lifted_target[region[i]] = saved_target[i];
                    }
                    rejected.insert(first, last);
                }
                mark(af, region, 0);
                ++out.attempts;
            }
        }
    }

    // A cancellation next to a vertex the split left whole may stack its
    // units again; what is left of |index| >= 2 is spread once more.
    for (const Singularity& s : list_singularities(outgoing, af, n_vertices)) {
        const std::int32_t k = s.index;
        const std::int32_t units = (k < 0 ? -k : k) - 1;
        if (units > 0 && at(af.border, s.vertex) == 0)
            out.splits += spread_units(context, frames, af, s.vertex, k, units, out.unconverged_solves);
    }

    // Returns the input itself rather than a field converted back from af.
    if (out.moves == 0 && out.splits == 0) {
        // Rejected attempts solved too: their unconverged count stays.
        out.field = input;
        out.singular_after = out.singular_before;
        out.energy_after = out.energy_before;
        return out;
    }
    // Energy and count must be taken before the conversion below, which moves af away.
    const AngleFieldEnergy e1 = energy_over(af, all);
    out.energy_after = e1.smoothness + e1.alignment;
    out.singular_after = list_singularities(outgoing, af, n_vertices).size();
    out.field = cross_field_from_angle_field(std::move(af));
    if (debug) {
        // af is gone by now, so the report rebuilds an angle field from the result, which also
        // shows what survives the conversion.
        const AngleField placed =
            build_angle_field(surface, frames.topology, frames, out.field, params.alignment);
        dump_index_debug(context, placed, frames, out.field, "exit", std::nullopt);
    }
    return out;
}

}  // namespace quorvel
