/*
 * Lays a work surface out as a (u, v) map with its lines held on grid lines, and gives lines up in
 * steps when that map folds. The public entry solves once with the lines held; folded faces then
 * start a ladder of retries that drop lines from copies of the surface. Each solve builds its own
 * problem, joins seam and line conditions and runs the stiffening solver. A step that yields a map
 * ends the ladder, a folded answer leads to the next step, and an error ends the whole call. Last,
 * held lines found off the grid join the let-go list.
 */
#include "parametrization/seamless.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/parallel.hpp"
#include "parametrization/map_checks.hpp"

namespace quorvel {

namespace {

// Edge sets compare the exact pair, as the surface's lists store it.
using PairKey = std::array<std::uint32_t, 2>;
using EdgeSet = FlatHashMap<PairKey, std::uint8_t, ArrayHash<std::uint32_t, 2>>;

PairKey key_of(const VertexPair& edge) { return {edge.first, edge.second}; }

// A hash map used as a set: the stored 0 is never read, and try_emplace leaves a repeated edge as
// it is.
EdgeSet edge_set(std::span<const VertexPair> edges) {
    EdgeSet set(edges.size());
    for (const VertexPair& edge : edges) set.try_emplace(key_of(edge), 0);
    return set;
}

// The order of the two ends counts: with (3, 7) in the set, (7, 3) is not found, so the lists
// compared here must store an edge the same way round.
bool contains(const EdgeSet& set, const VertexPair& edge) {
    return set.find(key_of(edge)) != nullptr;
}

void sort_pairs(std::vector<VertexPair>& edges) { std::sort(edges.begin(), edges.end()); }

// Distinct edges in ascending order: a list taken from a set never depends
// on the set's order.
std::vector<VertexPair> distinct_sorted(std::vector<VertexPair> edges) {
    sort_pairs(edges);
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    return edges;
}

// Drops every edge of `gone` from the surface's hard edges and lines; both
// lists keep their order and nothing else changes.
void drop_edges(WorkSurface& surface, std::span<const VertexPair> gone) {
    if (gone.empty()) return;
    const EdgeSet set = edge_set(gone);
    const auto drop = [&](std::vector<VertexPair>& list) {
        std::erase_if(list, [&](const VertexPair& e) { return contains(set, e); });
    };
    drop(surface.hard_edges);
    drop(surface.line_edges);
}

WorkSurface without_edges(const WorkSurface& surface, std::span<const VertexPair> gone) {
    WorkSurface copy = surface;
    drop_edges(copy, gone);
    return copy;
}

// A vertex set that can be walked: a flag per vertex and its members.
struct VertexRegion {
    std::vector<std::uint8_t> in;
    std::vector<std::uint32_t> members;

    explicit VertexRegion(std::size_t vertices) : in(vertices, 0) {}

    // Keeps the flags and the list in step, so a vertex is listed once. v must be below the vertex
    // count; has() instead answers false for a vertex out of range.
    void insert(std::uint32_t v) {
        if (in[v] != 0) return;
        in[v] = 1;
        members.push_back(v);
    }
    bool has(std::uint32_t v) const { return v < in.size() && in[v] != 0; }
};

// Adds every vertex at graph distance 1 from the region.
void grow_ring(VertexRegion& region, const VertexLists& neighbours) {
    // Neighbours are gathered before the inserts: insert appends to members, which would
    // invalidate the loop over it and let one call spread further than one ring.
    std::vector<std::uint32_t> ring;
    for (const std::uint32_t v : region.members)
        for (const std::uint32_t w : neighbours[v]) ring.push_back(w);
    for (const std::uint32_t w : ring) region.insert(w);
}

// The lines with an end in the region, apart from the locked ones and, when
// asked, the angle lines; distinct, ascending.
std::vector<VertexPair> lines_in_region(std::span<const VertexPair> lines,
                                        const VertexRegion& region, bool spare_angle_lines,
                                        const EdgeSet& angle_lines, const EdgeSet& locked_lines) {
    std::vector<VertexPair> found;
    if (region.members.empty()) return found;
    for (const VertexPair& edge : lines) {
        if (!region.has(edge.first) && !region.has(edge.second)) continue;
        if (spare_angle_lines && contains(angle_lines, edge)) continue;
        if (contains(locked_lines, edge)) continue;
        found.push_back(edge);
    }
    return distinct_sorted(std::move(found));
}

// The copy of the surface without every edge of the groups, and those edges
// (distinct, ascending).
std::pair<WorkSurface, std::vector<VertexPair>> let_go_line_groups(
    const WorkSurface& surface, std::span<const std::vector<VertexPair>* const> groups) {
    std::vector<VertexPair> removed;
    for (const auto* group : groups) removed.insert(removed.end(), group->begin(), group->end());
    removed = distinct_sorted(std::move(removed));
    return {without_edges(surface, removed), std::move(removed)};
}

// The lines grouped by shared vertices, each group in list order, empty
// groups dropped.
std::vector<std::vector<VertexPair>> line_groups(const WorkSurface& surface) {
    constexpr std::uint32_t kNone = ~std::uint32_t{0};
    std::vector<std::uint32_t> group_of(surface.mesh.positions.size(), kNone);
    std::vector<std::vector<VertexPair>> groups;
    for (const VertexPair& edge : surface.line_edges) {
        const std::uint32_t ga = at(group_of, edge.first);
        const std::uint32_t gb = at(group_of, edge.second);
        std::uint32_t g = ga != kNone ? ga : gb;
        if (g == kNone) {
            g = static_cast<std::uint32_t>(groups.size());
            groups.emplace_back();
        } else if (ga != kNone && gb != kNone && ga != gb) {
            // The edge joins two groups, so the second's edges move to the first and their
            // vertices are relabelled. With edges (1, 2), (3, 4), (2, 3), the first two open
            // groups 0 and 1; the third finds ga = 0 and gb = 1, moves (3, 4) to group 0 and then
            // joins it. Group 1 stays as an empty slot until the end, because erasing it here
            // would shift the ids held in group_of.
            std::vector<VertexPair> moved = std::move(groups[gb]);
            groups[gb].clear();
            for (const VertexPair& e : moved) {
                group_of[e.first] = ga;
                group_of[e.second] = ga;
                groups[ga].push_back(e);
            }
        }
        groups[g].push_back(edge);
        group_of[edge.first] = g;
        group_of[edge.second] = g;
    }
    std::erase_if(groups, [](const auto& group) { return group.empty(); });
    return groups;
}

// One solve of the surface, with or without its line conditions. Folded
// answers carry the kept map's faults when `with_faults`.
Result<SeamlessOutcome> solve_map(const MapParameters& parameters, const WorkSurface& surface,
                                  const CrossField& field, std::uint64_t max_rounds,
                                  bool with_lines, bool with_faults, double edge_length,
                                  bool border_corners = false) {
    // The problem is built afresh for each call, so neither its solve caches nor stiffened weights
    // carry over from one attempt to the next.
    auto assembled = assemble_map_problem(surface, field, edge_length, border_corners);
    if (!assembled) return std::move(assembled).error();
    MapProblem& problem = *assembled;
    std::vector<MapCondition> conditions = seam_conditions(problem);
    if (with_lines) {
        LineConditions lines = line_conditions(problem);
        conditions.insert(conditions.end(), std::make_move_iterator(lines.conditions.begin()),
                          std::make_move_iterator(lines.conditions.end()));
    }
    // Stiffening changes these in place: each round multiplies a folded face's weight by 4 and its
    // neighbours' by 2, so a lone face folded in two rounds goes from 1 to 16.
    std::vector<double> weights(surface.mesh.triangles.size(), 1.0);
    MapReport report = fresh_map_report(problem.cut);
    auto uv = solve_with_stiffening(problem, conditions, weights, parameters, max_rounds, report);
    if (!uv) return std::move(uv).error();
    // The report that comes back is that of the kept round, the one with the fewest folded faces,
    // but its folded_before_stiffening is still the count of round 0.
    report.folded_at_first_solve = report.folded_before_stiffening;
    // Folds count as failure only while lines are held; without lines the folded map itself is the
    // answer, which the last step of let_lines_go relies on.
    if (with_lines && report.folded_at_end != 0)
        return SeamlessOutcome{with_faults ? map_jacobian_faults(problem, *uv) : JacobianFaults{}};
    return SeamlessOutcome{make_grid_map(problem, std::move(*uv), std::move(report))};
}

bool has_border(const Topology& topology) {
    return std::any_of(topology.opposite.begin(), topology.opposite.end(),
                       [](std::uint32_t o) { return o == kNone; });
}

// Null when the outcome holds faults. The pointer leads into the outcome, which must stay alive
// while it is used.
GridMap* map_of(SeamlessOutcome& outcome) { return std::get_if<GridMap>(&outcome); }

// Steps after the first solve folded: the map of some let-go attempt, with
// its let-go list and flags set.
Result<GridMap> let_lines_go(const MapParameters& parameters, const WorkSurface& surface,
                             const CrossField& field, const MapRequest& request,
                             const std::vector<std::uint64_t>& first_folded) {
    const double h = request.edge_length;
    const std::uint64_t r = request.max_rounds;
    const EdgeSet angle_lines = edge_set(surface.angle_edges);
    const EdgeSet locked_lines = edge_set(surface.locked_curve_edges);
    const bool has_angle_lines = !surface.angle_edges.empty();
    // Sparing angle lines needs both angle lines and others: with no angle lines the sparing mode
    // would equal the plain one, and with nothing else it would find no line to let go.
    const bool spare = has_angle_lines &&
                       std::any_of(surface.line_edges.begin(), surface.line_edges.end(),
                                   [&](const VertexPair& e) { return !contains(angle_lines, e); });
    // The steps drop edges from lists and leave the mesh alone, so one topology serves all the
    // copies.
    const Topology topology = build_topology(surface.mesh);
    const std::size_t vertices = surface.mesh.positions.size();

    // Region rounds: per mode, let go of the lines in growing regions round
    // the folded triangles.
    std::vector<bool> modes;
    if (spare) modes.push_back(true);
    modes.push_back(false);
    for (const bool spare_angle_lines : modes) {
        // Each mode starts again from the full surface and the first solve's folds; lines the
        // earlier mode let go are back.
        WorkSurface work = surface;
        std::vector<VertexPair> let_go;
        std::vector<std::uint64_t> bad = first_folded;
        for (int k = 0; k < 5; ++k) {
            VertexRegion region(vertices);
            for (const std::uint64_t t : bad)
                for (const std::uint32_t v : at(surface.mesh.triangles, t)) region.insert(v);
            // The growth doubles: 2, 4, 8, 16 and then 32 rings for k = 0 to 4, measured from the
            // corners of the latest folded triangles.
            for (int ring = 0; ring < (2 << k); ++ring) grow_ring(region, topology.neighbours);
            const std::vector<VertexPair> gone = lines_in_region(
                work.line_edges, region, spare_angle_lines, angle_lines, locked_lines);
            // With nothing to let go the next solve would repeat the last one, so the mode ends
            // here without trying a wider region.
            if (gone.empty()) break;
            drop_edges(work, gone);
            let_go.insert(let_go.end(), gone.begin(), gone.end());
            auto outcome = solve_map(parameters, work, field, r, true, true, h);
            // An error, such as conditions that cannot all be met, ends the whole search; it is
            // not treated like a fold.
            if (!outcome) return std::move(outcome).error();
            if (GridMap* map = map_of(*outcome)) {
                sort_pairs(let_go);
                map->report.let_go_lines = std::move(let_go);
                map->report.lines_let_go = true;
                return std::move(*map);
            }
            // No map means the outcome holds faults, so get cannot throw. These faces seed the
            // next region, which is why this solve asks for faults.
            bad = std::get<JacobianFaults>(*outcome).faces;
        }
    }

    // The locked step and the group step exclude each other: with locked curves on the surface, no
    // groups are formed.
    if (!surface.locked_curve_edges.empty()) {
        // Locked step: keep only the locked lines.
        std::vector<VertexPair> unlocked;
        for (const VertexPair& e : surface.line_edges)
            if (!contains(locked_lines, e)) unlocked.push_back(e);
        const WorkSurface work = without_edges(surface, unlocked);
        auto outcome = resolve_seamless_map(parameters, work, field, r, true, h);
        if (!outcome) return std::move(outcome).error();
        if (GridMap* map = map_of(*outcome)) {
            sort_pairs(unlocked);
            map->report.lines_let_go = !unlocked.empty();
            map->report.let_go_lines = std::move(unlocked);
            return std::move(*map);
        }
    } else if (!surface.line_edges.empty()) {
        // Group step: groups of lines joined by shared vertices.
        const std::vector<std::vector<VertexPair>> groups = line_groups(surface);
        const std::size_t n = groups.size();
        const auto groups_where = [&](const auto& go) {
            std::vector<const std::vector<VertexPair>*> chosen;
            for (std::size_t g = 0; g < n; ++g)
                if (go(g)) chosen.push_back(&groups[g]);
            return chosen;
        };
        std::vector<std::uint8_t> holdable(n, 0);
        // A single group held alone would be the full surface again, which has already folded.
        // Above eight groups the tries are skipped and holdable stays 0, so it gives no mask.
        if (n >= 2 && n <= 8) {
            // Each try holds one group alone; the tries are independent solves.
            auto tries = parallel_map(n, [&](std::size_t j) -> std::optional<Result<bool>> {
                const auto others = groups_where([&](std::size_t g) { return g != j; });
                const WorkSurface work = let_go_line_groups(surface, others).first;
                auto outcome = resolve_seamless_map(parameters, work, field, r, true, h);
                if (!outcome) return Result<bool>(std::move(outcome).error());
                return Result<bool>(map_of(*outcome) != nullptr);
            });
            for (std::size_t j = 0; j < n; ++j) {
                // The star opens the optional, and the Result inside is false on an error. Reading
                // in group order returns the lowest group's error, whichever solve ended first. In
                // the next line the second star reaches the bool.
                if (!*tries[j]) return tries[j]->error();
                holdable[j] = **tries[j] ? 1 : 0;
            }
        }
        std::vector<std::uint8_t> all_angle(n, 0);
        for (std::size_t g = 0; g < n; ++g)
            all_angle[g] = has_angle_lines &&
                           std::all_of(groups[g].begin(), groups[g].end(),
                                       [&](const VertexPair& e) { return contains(angle_lines, e); });
        const auto any = [](const std::vector<std::uint8_t>& flags) {
            return std::any_of(flags.begin(), flags.end(), [](std::uint8_t f) { return f != 0; });
        };
        // Ways to let groups go, tried in order until one gives a map; 1 means the group goes, 0
        // that it is held.
        std::vector<std::vector<std::uint8_t>> masks;
        if (any(holdable)) {
            masks.emplace_back(n);
            // Holds together the groups that each held alone: holdable {1, 0, 1} gives the mask
            // {0, 1, 0}. Together they may still fold, so later masks are needed.
            for (std::size_t g = 0; g < n; ++g) masks.back()[g] = holdable[g] ? 0 : 1;
        }
        // `spare` rules out a surface whose lines are all angle lines: the mask would be all 0 and
        // repeat the first solve.
        if (spare && any(all_angle)) {
            masks.emplace_back(n);
            for (std::size_t g = 0; g < n; ++g) masks.back()[g] = all_angle[g] ? 0 : 1;
        }
        masks.emplace_back(n, 1);
        for (const auto& mask : masks) {
            auto [work, removed] =
                let_go_line_groups(surface, groups_where([&](std::size_t g) { return mask[g]; }));
            auto outcome = resolve_seamless_map(parameters, work, field, r, true, h);
            if (!outcome) return std::move(outcome).error();
            if (GridMap* map = map_of(*outcome)) {
                map->report.let_go_lines = std::move(removed);
                map->report.lines_let_go = true;
                return std::move(*map);
            }
        }
    }

    // The borders alone, their grid directions chosen loop by loop: where
    // the nearest direction of each edge presses a sharp turn of a border
    // flat, the loop gets a corner there instead.
    if (has_border(topology)) {
        const WorkSurface work = without_edges(surface, surface.line_edges);
        // Line conditions stay on although no line is left: they are what ties the border edges,
        // in their chosen directions, to the grid.
        auto outcome = solve_map(parameters, work, field, r, true, false, h, true);
        if (!outcome) return std::move(outcome).error();
        if (GridMap* map = map_of(*outcome)) {
            map->report.border_corners = true;
            map->report.lines_let_go = !surface.line_edges.empty();
            map->report.let_go_lines = distinct_sorted(surface.line_edges);
            return std::move(*map);
        }
    }

    // Without lines: always a map, however folded.
    auto outcome = resolve_seamless_map(parameters, surface, field, r, false, h);
    if (!outcome) return std::move(outcome).error();
    GridMap* map = map_of(*outcome);
    // Holds because solve_map returns faults only when lines were asked for.
    QUORVEL_CHECK(map != nullptr, "without lines a map is always given");
    map->report.without_lines = true;
    map->report.lines_let_go = !surface.line_edges.empty();
    map->report.let_go_lines = surface.line_edges;
    return std::move(*map);
}

}  // namespace

MapReport fresh_map_report(const CutGraph& cut) {
    MapReport report;
    std::uint64_t flags = 0;
    for (const std::uint8_t c : cut.cut) flags += c != 0 ? 1 : 0;
    // Both half-edges of a cut edge carry the flag, so 12 flags make 6 cut edges.
    report.cut_edges = flags / 2;
    report.map_vertices = cut.map_vertex_count;
    return report;
}

GridMap make_grid_map(MapProblem& problem, std::vector<MapPoint> uv, MapReport report) {
    GridMap map;
    map.uv = std::move(uv);
    // A NaN weight is not "0 or less": such a face stays in.
    map.excluded.resize(problem.frames.area.size());
    for (std::size_t t = 0; t < map.excluded.size(); ++t)
        map.excluded[t] = problem.frames.area[t] <= 0.0 ? 1 : 0;
    map.report = std::move(report);
    // Leaves the problem without its cut, so it must not be solved or checked again afterwards.
    map.cut_graph = std::move(problem.cut);
    return map;
}

Result<SeamlessOutcome> solve_seamless_map(const MapParameters& parameters,
                                           const WorkSurface& surface, const CrossField& field,
                                           std::uint64_t max_rounds, double edge_length) {
    return solve_map(parameters, surface, field, max_rounds, true, true, edge_length);
}

// A folded answer here holds an empty JacobianFaults, which tells the caller that the map folded
// but not where.
Result<SeamlessOutcome> resolve_seamless_map(const MapParameters& parameters,
                                             const WorkSurface& surface, const CrossField& field,
                                             std::uint64_t max_rounds, bool with_lines,
                                             double edge_length) {
    return solve_map(parameters, surface, field, max_rounds, with_lines, false, edge_length);
}

Result<GridMap> parametrize_seamless(const MapParameters& parameters, const WorkSurface& surface,
                                     const CrossField& field, const MapRequest& request) {
    auto first = solve_seamless_map(parameters, surface, field, request.max_rounds,
                                    request.edge_length);
    if (!first) return std::move(first).error();
    GridMap map;
    if (GridMap* direct = map_of(*first)) {
        map = std::move(*direct);
    } else {
        const std::vector<std::uint64_t> first_folded = std::get<JacobianFaults>(*first).faces;
        auto let_go = let_lines_go(parameters, surface, field, request, first_folded);
        if (!let_go) return std::move(let_go).error();
        map = std::move(*let_go);
        // Set here because the map carries the report of a later solve, which knows nothing of the
        // first one's folds.
        map.report.folded_with_every_line = first_folded;
    }

    // Held lines the map lays off a grid direction count as let go too; the
    // map is not solved again.
    const EdgeSet gone = edge_set(map.report.let_go_lines);
    // After a solve without lines the let-go list is the full line list, so nothing is left to
    // test.
    std::vector<VertexPair> held;
    for (const VertexPair& e : surface.line_edges)
        if (!contains(gone, e)) held.push_back(e);
    const std::vector<VertexPair> off = lines_off_grid(map, surface, held);
    if (!off.empty()) {
        map.report.lines_let_go = true;
        // `off` is drawn from the held lines and so shares no edge with the let-go list; joining
        // the two needs only a new sort.
        map.report.let_go_lines.insert(map.report.let_go_lines.end(), off.begin(), off.end());
        sort_pairs(map.report.let_go_lines);
    }
    return map;
}

Result<GridMap> SeamlessParametrizer::parametrize(const WorkSurface& surface,
                                                  const CrossField& field,
                                                  const MapRequest& request) const {
    return parametrize_seamless(parameters, surface, field, request);
}

}  // namespace quorvel
