#include "methods/triangles.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <queue>
#include <string_view>

#include "base/angles.hpp"
#include "base/flat_hash_map.hpp"
#include "base/format.hpp"
#include "base/numeric.hpp"
#include "base/parallel.hpp"
#include "mesh/edge_sets.hpp"
#include "mesh/intersections.hpp"
#include "mesh/poly_mesh.hpp"
#include "meshing/creases.hpp"
#include "methods/front_half.hpp"
#include "methods/triangles_chains.hpp"
#include "methods/triangles_rims.hpp"
#include "preprocess/dynamic_mesh.hpp"
#include "preprocess/face_groups.hpp"
#include "preprocess/isotropic.hpp"
#include "preprocess/isotropic_finish.hpp"
#include "relax/fold_repair.hpp"
#include "relax/line_targets.hpp"
#include "run/size_target.hpp"
#include "run/stage_records.hpp"
#include "sizing/sizing.hpp"
#include "vertex_field/constraints.hpp"

namespace quorvel {

namespace {

// The quad count is read as a triangle count here, so the message names no quads.
constexpr std::string_view kZeroTriangleCount = "target count is zero";

double sum_of(std::span<const double> values) {
    double sum = 0.0;
    for (double v : values) sum += v;
    return sum;
}

// Σ a_i / F_i² over Σ a_i: how much denser than uniform the field asks for.
double density_ratio(std::span<const double> areas, std::span<const double> field) {
    double weighted = 0.0;
    for (std::size_t i = 0; i < areas.size() && i < field.size(); ++i)
        weighted += areas[i] / (field[i] * field[i]);
    return weighted / sum_of(areas);
}

SizingRequest sizing_request(const TriangleTarget& target, const Settings& settings,
                             const TriMesh& mesh, const Guides& guides) {
    return run_sizing_request(target.kind, target.largest, target.smallest, target.edge_length,
                              settings, mesh, &guides);
}

// The input prepared at `count` triangles with sizes from the field of
// `work` (absolute edge lengths per vertex of `work`): refined towards
// them, or as it is when they ask for nothing finer.
Result<WorkSurface> sized_at(const Preprocessor& preprocessor, const TriMesh& mesh,
                             const PreprocessRequest& request, const WorkSurface& work,
                             std::span<const double> absolute, std::uint64_t count,
                             std::uint64_t limit) {
    PreprocessRequest at_count = request;
    at_count.triangles = count;
    auto refined = refine_triangles(limit, preprocessor, mesh, work, at_count, absolute);
    if (!refined) return refined.error();
    if (auto* better = std::get_if<WorkSurface>(&*refined)) return std::move(*better);
    if (count == request.triangles) return work;
    return preprocessor.prepare(mesh, at_count);
}

// The field of `work` as absolute sizes for a surface prepared at `count`
// triangles. Its sizes are relative to the mean edge of the surface they
// lie on, and a surface at `count` has edges sqrt(own count / count)
// times as long as `work`'s: scaled by the inverse, they ask for what the
// field of a surface prepared at `count` would ask for.
std::vector<double> sizes_for(const SizingField& field, double edge_length, std::uint64_t own_count,
                              std::uint64_t count) {
    const double scale = std::sqrt(static_cast<double>(count) /
                                   static_cast<double>(std::max<std::uint64_t>(own_count, 1)));
    return scale_values(field, edge_length * scale);
}

// The guides' lines, and the borders between the face groups when there are any.
std::vector<GuideLine> lines_to_imprint(const TriMesh& mesh, const Guides& guides) {
    std::vector<GuideLine> lines(guides.lines.begin(), guides.lines.end());
    if (guides.groups) {
        const auto borders = group_border_lines(mesh, *guides.groups);
        lines.insert(lines.end(), borders.begin(), borders.end());
    }
    return lines;
}

PreprocessRequest preprocess_request(const TriangleTarget& target, const Settings& settings,
                                     const Guides& guides, std::span<const GuideLine> lines) {
    PreprocessRequest request;
    request.crease_angle = settings.crease_angle;
    request.reach = target.edge_length;
    request.edge_angle = settings.edge_angle;
    request.curves = guides.curves;
    request.lines = lines;
    request.triangles = target.triangles;
    // Rims of chamfers narrower than the triangles are held as lines: lost,
    // they leave the part's outline ragged.
    request.chamfers_as_bends = true;
    return request;
}

bool needs_sizing(const TriangleTarget& target, const Settings& settings, const Guides& guides) {
    return settings.adaptivity > 0.0 || guides.weights.has_value() || settings.quads_around > 0.0 ||
           target.kind == SizeTargetKind::Range;
}

// Refining towards the field's sizes adds triangles: the count to prepare
// first so that the refined surface lands near `wanted`.
std::uint64_t first_count(const WorkSurface& work, const SizingField& field, std::uint64_t wanted,
                          std::uint64_t least) {
    // The field is normalised to a density of 1, so a density within
    // rounding of 1 is 1 and the surface at hand is the one a new
    // preparation would give.
    double density = density_ratio(work.vertex_areas, field);
    if (std::fabs(density - 1.0) < 1e-9) density = 1.0;
    return std::max(saturating_u64(static_cast<double>(wanted) / std::max(density, 1.0)), least);
}

// The least corner, in degrees, that mending a turned triangle may leave in
// a triangle round it that had no smaller one.
constexpr double kLeastMendedAngle = 10.0;

// How fast sizes graded to a border grow with the distance from it.
constexpr double kBorderGrade = 1.0;

// The sizes of `work` held down near borders whose edges are shorter: a
// border keeps its edges, and triangles much larger than the edges they
// stand on come out as slivers. At a border vertex the size is at most the
// mean length of its border edges, rising from there by kBorderGrade per
// unit of distance over the surface's edges (a multi-source shortest-path
// pass from the border vertices).
void grade_to_borders(const WorkSurface& work, std::vector<double>& sizes) {
    const TriMesh& mesh = work.mesh;
    const std::size_t n = mesh.positions.size();
    std::vector<std::vector<std::uint32_t>> neighbours(n);
    for (const Tri& t : mesh.triangles)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = t[k], b = t[(k + 1) % 3];
            neighbours[a].push_back(b);
            neighbours[b].push_back(a);
        }
    std::vector<double> border_length(n, 0.0);
    std::vector<std::uint32_t> border_count(n, 0);
    for (const auto& [a, b] : single_sides(mesh)) {
        const double length = (mesh.positions[a] - mesh.positions[b]).norm();
        for (const std::uint32_t v : {a, b}) {
            border_length[v] += length;
            ++border_count[v];
        }
    }
    using Entry = std::pair<double, std::uint32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    std::vector<double> grade(n, std::numeric_limits<double>::infinity());
    for (std::uint32_t v = 0; v < n; ++v)
        if (border_count[v] > 0) {
            grade[v] = border_length[v] / border_count[v];
            queue.emplace(grade[v], v);
        }
    if (queue.empty()) return;
    while (!queue.empty()) {
        const auto [g, v] = queue.top();
        queue.pop();
        if (g > grade[v]) continue;
        for (const std::uint32_t w : neighbours[v]) {
            const double next = g + kBorderGrade * (mesh.positions[v] - mesh.positions[w]).norm();
            if (next < grade[w]) {
                grade[w] = next;
                queue.emplace(next, w);
            }
        }
    }
    for (std::size_t v = 0; v < n && v < sizes.size(); ++v) sizes[v] = std::min(sizes[v], grade[v]);
}

// Sizes that refine a surface by more than 1 / kLeastStep mostly come from
// borders and thin parts (grading, thickness), where the estimate below is
// least sure: the count stands there, and the correction after the first
// pass works from what the sizes gave.
constexpr double kLeastStep = 0.75;

// The count to prepare at so that refining to `density` (the refined
// density of the sizes, 1 when they refine nothing) lands near `wanted`,
// `count` when it already would. A preparation gives about the work
// surface's triangles per triangle asked, and refining it multiplies that
// by the density; with the sizes held, both scale with the count asked, so
// one step of the proportion reaches the target.
std::uint64_t prepared_count(const WorkSurface& work, double density, std::uint64_t own,
                             std::uint64_t count, std::uint64_t wanted, std::uint64_t least) {
    const double expected = static_cast<double>(work.mesh.triangles.size()) *
                            static_cast<double>(count) /
                            static_cast<double>(std::max<std::uint64_t>(own, 1)) * density;
    if (!(expected > 0.0)) return count;
    const double step = static_cast<double>(wanted) / expected;
    if (std::fabs(step - 1.0) <= 0.05 || step < kLeastStep) return count;
    return std::max(saturating_u64(static_cast<double>(count) * step), least);
}

// A result within this factor of the target count is near it; the sized
// passes may land off by more only where the surface cannot follow its
// sizes (a thin shell whose coarse preparation folds between its sides
// asks for far finer sizes than it should), and then they are let go.
constexpr double kNearTarget = 1.5;

bool near_target(std::uint64_t reached, std::uint64_t wanted) {
    const double ratio = static_cast<double>(reached) / static_cast<double>(wanted);
    return ratio <= kNearTarget && ratio >= 1.0 / kNearTarget;
}

// How far a count is from the target, as a factor either way.
double miss(std::uint64_t reached, std::uint64_t wanted) {
    return std::fabs(std::log(static_cast<double>(std::max<std::uint64_t>(reached, 1)) /
                              static_cast<double>(wanted)));
}

// The input prepared again with sizes from the field of `work`, the
// unsized surface (sized once: the field of a surface prepared at another
// count asks for the same sizes), at a count that the sizes will refine to
// about the target; once more with the same sizes at a corrected count
// when it lands more than 5% off the target. Of the two, the one nearer
// the target; the unsized surface when neither is near it and it is
// nearer, with a note saying so.
Result<WorkSurface> size_to_target(const TrianglesConstants& constants,
                                   const Preprocessor& preprocessor, const TriMesh& mesh,
                                   const PreprocessRequest& request, const SizingRequest& sizing,
                                   const TriangleTarget& target, WorkSurface work,
                                   std::vector<NoteCount>& notes) {
    const CurvatureSizer sizer;
    const std::uint64_t wanted = target.triangles;
    const std::uint64_t limit =
        saturating_u64(constants.refine_limit * static_cast<double>(wanted));
    auto field = size_work_surface(sizer, work, sizing);
    if (!field) return field.error();
    const std::uint64_t own = request.triangles;
    const std::uint64_t base = first_count(work, *field, wanted, constants.least);
    std::vector<double> absolute = sizes_for(*field, target.edge_length, own, base);
    grade_to_borders(work, absolute);
    const auto relative = relative_sizes(work, absolute, base, limit);
    const std::uint64_t first =
        prepared_count(work, relative ? refined_density(work.mesh, *relative) : 1.0, own, base,
                       wanted, constants.least);
    // Sizes that refine nothing at the count the surface was prepared at
    // leave it as their pass there would give it, so it stands beside the
    // passes at other counts below.
    const bool unsized_is_sized = base == own && !relative;
    auto refined = sized_at(preprocessor, mesh, request, work, absolute, first, limit);
    if (!refined) return refined.error();
    const std::uint64_t reached = refined->mesh.triangles.size();
    const bool far_off =
        std::fabs(static_cast<double>(reached) / static_cast<double>(wanted) - 1.0) > 0.05;
    if (!far_off) return refined;

    // The same sizes at a corrected count: every size of the refinement is
    // a factor of the plain length of its count, so the count scales the
    // whole surface alike.
    const std::uint64_t corrected =
        std::max(saturating_u64(static_cast<double>(first) * static_cast<double>(wanted) /
                                static_cast<double>(std::max<std::uint64_t>(reached, 1))),
                 constants.least);
    auto second = sized_at(preprocessor, mesh, request, work, absolute, corrected, limit);
    if (!second) return second.error();
    // The nearer of the two; the corrected one on a tie. A correction that
    // lands farther off than the first pass met a surface that does not
    // follow its sizes (a shell thinner than the coarser triangles).
    const std::uint64_t second_reached = second->mesh.triangles.size();
    const bool second_better = miss(second_reached, wanted) <= miss(reached, wanted);
    const std::uint64_t best = second_better ? second_reached : reached;
    const bool unsized_nearer = miss(work.mesh.triangles.size(), wanted) < miss(best, wanted);
    if (unsized_is_sized && unsized_nearer) return work;
    if (near_target(best, wanted) || !unsized_nearer)
        return second_better ? std::move(second) : std::move(refined);
    count_note(notes, format("sizes let go: they gave {} triangles, not about {}", best, wanted),
               1);
    return work;
}

// The pair in the new numbering of a compaction.
VertexPair renumbered(const VertexPair& pair, std::span<const std::uint32_t> new_index) {
    return {at(new_index, pair.first), at(new_index, pair.second)};
}

// The vertices a chain thinning must keep: the ends of the surface's
// curve edges and its poles, which records other than edge lists name.
std::vector<char> curve_and_pole_vertices(const WorkSurface& work) {
    std::vector<char> kept(work.mesh.positions.size(), 0);
    const auto keep = [&](std::uint32_t v) {
        if (v < kept.size()) kept[v] = 1;
    };
    for (const CurveEdge& e : work.curve_edges) {
        keep(e.a);
        keep(e.b);
    }
    for (const SurfacePole& p : work.poles) keep(p.vertex);
    return kept;
}

CarriedEdges carried(std::span<const VertexPair> pairs) { return {edge_set(pairs), {}}; }

// A list after thinning and compaction, renumbered: its pairs that are
// left, in their order, then the sides thinning added to it, in order.
std::vector<VertexPair> list_after(std::span<const VertexPair> before, const CarriedEdges& list,
                                   std::span<const std::uint32_t> index) {
    std::vector<VertexPair> after;
    after.reserve(before.size());
    const auto keep = [&](const VertexPair& e) {
        if (!list.holds(e.first, e.second)) return;
        if (at(index, e.first) == kNone || at(index, e.second) == kNone) return;
        after.push_back(renumbered(e, index));
    };
    for (const VertexPair& e : before) keep(e);
    for (const VertexPair& e : list.made) keep(e);
    return after;
}

// The work surface with its slivers mended: hard chains and borders whose
// sides are much shorter than the triangles beside them thinned
// (thin_short_chains), then the slivers mended (improve_angles), on the
// hard edges it keeps: the preparations remesh round every hard edge the
// rule finds, and the ones let go afterwards (tips at acute corners) leave
// thin triangles behind where they ran. Borders count as hard. Only
// thinning merges hard edges, and never those of the other lists, so
// every list of the surface keeps its pairs, renumbered; the surface is
// built again on the mended triangles.
WorkSurface mend_slivers(WorkSurface work, const PreparedInput& prepared) {
    const TriMesh& mesh = work.mesh;
    const std::size_t n = mesh.positions.size();
    if (n == 0) return work;
    std::vector<VertexPair> hard = work.hard_edges;
    const std::vector<VertexPair> borders = single_sides(mesh);
    hard.insert(hard.end(), borders.begin(), borders.end());
    DynamicMesh dynamic = build_dynamic_mesh(mesh, hard);
    // Chain vertices slide along the surface's own chains.
    std::vector<CornerTriple> segments;
    segments.reserve(hard.size());
    for (const auto& [a, b] : hard)
        segments.push_back({mesh.positions[a], mesh.positions[b], mesh.positions[b]});
    const std::optional<Bvh> segment_bvh =
        segments.empty() ? std::nullopt : std::optional<Bvh>(build_bvh(std::move(segments)));
    // The lists whose pairs thinning may merge, carried along.
    std::vector<VertexPair>* const pair_lists[] = {&work.hard_edges, &work.line_edges,
                                                   &work.angle_edges, &work.guide_curve_edges,
                                                   &work.locked_curve_edges};
    std::vector<CarriedEdges> lists;
    for (const auto* pairs : pair_lists) lists.push_back(carried(*pairs));
    const std::uint64_t thinned = thin_short_chains(dynamic, curve_and_pole_vertices(work), lists);
    // The local size: the mean length of a vertex's edges.
    std::vector<double> sizes(n, 0.0);
    std::vector<std::uint32_t> counts(n, 0);
    for (const Tri& t : dynamic.triangles) {
        if (t[0] == kNone) continue;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = t[k], b = t[(k + 1) % 3];
            const double length = (dynamic.positions[a] - dynamic.positions[b]).norm();
            sizes[a] += length;
            sizes[b] += length;
            ++counts[a];
            ++counts[b];
        }
    }
    double total = 0.0;
    for (std::size_t v = 0; v < n; ++v) {
        total += sizes[v];
        sizes[v] = counts[v] > 0 ? sizes[v] / counts[v] : std::numeric_limits<double>::quiet_NaN();
    }
    std::uint64_t all = 0;
    for (const std::uint32_t c : counts) all += c;
    const double mean = all > 0 ? total / static_cast<double>(all) : 0.0;
    if (!(mean > 0.0 && std::isfinite(mean)) && thinned == 0) return work;
    const ProjectionTarget target{prepared.bvh(), prepared.normals(),
                                  segment_bvh ? &*segment_bvh : nullptr};
    const std::uint64_t improved =
        mean > 0.0 && std::isfinite(mean) ? improve_angles(dynamic, target, sizes, mean) : 0;
    if (improved + thinned == 0) return work;

    CompactedMesh compacted = dynamic_mesh_to_tri_mesh(std::move(dynamic));
    const std::vector<std::uint32_t>& index = compacted.new_index;
    for (std::size_t i = 0; i < lists.size(); ++i)
        *pair_lists[i] = list_after(*pair_lists[i], lists[i], index);
    WorkSurface mended =
        build_work_surface_without_curvature(std::move(compacted.mesh), std::move(work.hard_edges));
    for (CurveEdge& e : work.curve_edges) {
        e.a = at(index, e.a);
        e.b = at(index, e.b);
    }
    for (SurfacePole& p : work.poles) p.vertex = at(index, p.vertex);
    move_curve_records(work, mended);
    mended.skipped_curves = std::move(work.skipped_curves);
    return mended;
}

// Each work triangle as a face of three corners, in order.
PolyMesh triangle_faces(const TriMesh& mesh) {
    PolyMesh result;
    result.positions = mesh.positions;
    result.faces.reserve(mesh.triangles.size());
    for (const Tri& t : mesh.triangles) result.faces.push_back({t[0], t[1], t[2]});
    return result;
}

// The work surface's hard edges sorted into the output's lists, in their
// order: sharp-curve edges are sharp and hard, angle edges (line edges that
// lie on a hard edge of the input) hard, interior edges hard unless they are
// line edges, the other line edges guide edges; the rest (the borders of an
// open input) are dropped.
void sort_hard_edges(const WorkSurface& work, RemeshOutput& output) {
    EdgeKeyMap uses(3 * work.mesh.triangles.size() / 2);
    for (const Tri& t : work.mesh.triangles)
        for (const EdgeKey key : {edge_key(t[0], t[1]), edge_key(t[1], t[2]), edge_key(t[0], t[2])})
            ++uses.try_emplace(key, 0).first;
    const EdgeKeyMap sharp = edge_set(work.guide_curve_edges);
    const EdgeKeyMap confirmed = edge_set(work.angle_edges);
    const EdgeKeyMap lines = edge_set(work.line_edges);
    for (const auto& [a, b] : work.hard_edges) {
        const EdgeKey key = edge_key(a, b);
        const VertexPair pair{key[0], key[1]};
        const std::uint32_t* count = uses.find(key);
        const bool interior = count && *count == 2;
        if (contains(sharp, key)) {
            output.sharp_curve_edges.push_back(pair);
            output.hard_edges.push_back(pair);
        } else if (contains(confirmed, key)) {
            output.hard_edges.push_back(pair);
        } else if (interior && !contains(lines, key)) {
            output.hard_edges.push_back(pair);
        } else if (contains(lines, key)) {
            output.guide_edges.push_back(pair);
        }
    }
}

// Triangles turned against the input under them, as remeshing leaves them
// across walls thinner than an edge, mended by moving their corners: free
// ones on the input, those on hard edges along them, the corners of the
// hard edges only where nothing else unfolds a face. No triangle may come
// out with a corner under 10 degrees that had none, so that no sliver pays
// for an unfolded face. The work surface takes the new positions too.
void mend_turned_triangles(PolyMesh& result, WorkSurface& work, const Bvh& input_bvh) {
    std::optional<LineTargets> targets;
    if (!work.hard_edges.empty()) {
        // The held lines' corners as the back half takes them: ends,
        // junctions and turns, which a slide along the lines would cut.
        const FieldConstraints constraints =
            build_field_constraints(work.mesh.positions, work.vertex_normals, work.hard_edges);
        const std::uint32_t n = static_cast<std::uint32_t>(work.mesh.positions.size());
        MarkedVertices marked;
        for (std::uint32_t v = 0; v < n; ++v) {
            if (!(constraints.position_weights[v] > 0.0)) continue;
            if (constraints.direction_weights[v] == 0.0)
                marked.fixed.push_back(v);
            else
                marked.on_line.push_back(v);
        }
        targets = LineTargets{
            build_bvh(line_segment_items(work.hard_edges, work.mesh.positions)),
            build_bvh(corner_point_items(constraints.position_weights,
                                         constraints.direction_weights, 0, n, work.mesh.positions)),
            std::move(marked), 0.0};
    }
    mend_folded_faces(result, input_bvh, targets ? &*targets : nullptr,
                      std::sin(kLeastMendedAngle * kRadiansPerDegree));
    work.mesh.positions = result.positions;
}

// The creases and face groups of the result, measured on the input, and
// the work triangles that cross one another.
void measure_result(const PolyMesh& result, const WorkSurface& work, const TriMesh& mesh,
                    const Guides& guides, const PreparedInput& prepared, RemeshOutput& output) {
    // The preparations' tree serves when cleaning left the triangles as they were.
    const Bvh* shared = prepared.tree_of(mesh);
    const Bvh own = shared != nullptr ? Bvh{} : build_bvh_for_mesh(mesh);
    const Bvh& input_bvh = shared != nullptr ? *shared : own;
    // The crossing count goes beside the crease and group searches, each
    // writing its own part of the output.
    parallel_invoke(
        [&] {
            output.creases =
                find_creases(CreaseParams{}, result, mesh, input_bvh, output.hard_edges);
            if (guides.groups)
                output.face_groups = face_groups_by_nearest(
                    work.mesh.triangles, work.mesh.positions, input_bvh, *guides.groups);
        },
        [&] { output.report.crossing_faces = count_intersecting_triangles(work.mesh); });
}

}  // namespace

Result<TriangleTarget> triangle_target(std::uint64_t least, std::uint64_t most, const TriMesh& mesh,
                                       const Settings& settings, const Guides* guides,
                                       RemeshOutput& output, Recorder& recorder) {
    QUORVEL_CHECK(least <= most, "the fewest triangles are not more than the most");
    TriangleTarget target;
    double x = 0.0;
    if (const auto* quads = settings.size_target.quads()) {
        if (auto ok = check_quad_count(*quads, kZeroTriangleCount); !ok) return ok.error();
        x = static_cast<double>(quads->count);
        target.edge_length = std::sqrt(total_area(mesh) / (kUnitTriangleArea * x));
    } else {
        SizeMemo memo;
        auto analysis = analyse_size_target(mesh, settings, TriangleBudget{2.0, least, most},
                                            guides, recorder, memo);
        if (!analysis) return analysis.error();
        if (analysis->ran) {
            output.report.largest_edge = analysis->report_largest;
            output.report.smallest_edge = analysis->report_smallest;
            output.report.quads_wanted = analysis->quads_wanted / kUnitTriangleArea;
            output.report.below_smallest = analysis->below_smallest;
        }
        target.kind = analysis->kind;
        target.largest = analysis->largest;
        target.smallest = analysis->smallest;
        x = analysis->quads / kUnitTriangleArea;
        target.edge_length = analysis->edge_length;
    }
    target.triangles = clamp_count(x, least, most);
    return target;
}

Result<Refinement> refine_triangles(std::uint64_t limit, const Preprocessor& preprocessor,
                                    const TriMesh& input, const WorkSurface& surface,
                                    const PreprocessRequest& request,
                                    std::span<const double> sizes) {
    const auto lookup = build_size_lookup(surface, sizes, request.triangles, limit);
    if (!lookup) return Refinement{};
    PreprocessRequest sized = request;
    sized.sizing = &*lookup;
    auto refined = preprocessor.prepare(input, sized);
    if (!refined) return refined.error();
    return Refinement{std::move(*refined)};
}

std::vector<CurveEdge> order_curve_edges(std::span<const CurveEdge> edges) {
    std::vector<CurveEdge> ordered;
    ordered.reserve(edges.size());
    for (const auto& e : edges)
        ordered.push_back({std::min(e.a, e.b), std::max(e.a, e.b), e.curve});
    return ordered;
}

std::vector<std::uint32_t> face_groups_by_nearest(std::span<const Tri> triangles,
                                                  std::span<const Vec3> positions,
                                                  const Bvh& input_bvh,
                                                  std::span<const std::uint32_t> groups) {
    return parallel_map(triangles.size(), [&](std::size_t t) -> std::uint32_t {
        const Tri& tri = triangles[t];
        const Vec3 centroid =
            (at(positions, tri[0]) + at(positions, tri[1]) + at(positions, tri[2])) / 3.0;
        const NearestHit hit = nearest_point(input_bvh, centroid);
        if (!hit.found || hit.triangle >= groups.size()) return 0;
        return groups[hit.triangle];
    });
}

Result<RemeshOutput> run_triangles(const TrianglesConstants& constants, const TriMesh& mesh,
                                   const Guides& guides, const Settings& settings,
                                   Recorder& recorder) {
    if (auto valid = validate_settings(settings); !valid) return valid.error();
    if (auto valid = validate_mesh(mesh); !valid) return valid.error();
    Stopwatch stopwatch;
    RemeshOutput output;

    auto target =
        triangle_target(constants.least, constants.most, mesh, settings, &guides, output, recorder);
    if (!target) return target.error();
    output.report.target_edge_length = target->edge_length;

    if (auto stage = recorder.stage("preprocessing"); !stage) return stage.error();
    const std::vector<GuideLine> lines = lines_to_imprint(mesh, guides);
    // Every preparation of the run cleans and decimates the same input.
    PreparedInput prepared;
    PreprocessRequest request = preprocess_request(*target, settings, guides, lines);
    request.reuse = &prepared;
    // The surfaces' curvature is only recorded: it is measured on the one
    // kept, and only when there is a recorder to take it.
    request.without_curvature = true;
    const auto preprocessor = make_preprocessor(PreprocessKind::IsotropicRemesh);
    auto surface = preprocessor->prepare(mesh, request);
    if (!surface) return surface.error();
    WorkSurface work = std::move(*surface);

    if (needs_sizing(*target, settings, guides)) {
        if (auto stage = recorder.stage("sizing"); !stage) return stage.error();
        auto sized = size_to_target(constants, *preprocessor, mesh, request,
                                    sizing_request(*target, settings, mesh, guides), *target,
                                    std::move(work), output.notes);
        if (!sized) return sized.error();
        work = std::move(*sized);
        record_timing(stopwatch, output, "sizing");
    }

    work = mend_slivers(std::move(work), prepared);

    record_timing(stopwatch, output, "preprocess");
    PolyMesh result = triangle_faces(work.mesh);
    mend_turned_triangles(result, work, prepared.bvh());
    // Turned triangles at hole rims need their border corners moved or
    // their sides changed, which the mend above does not do.
    const RimMendCounts rims =
        mend_turned_rims(work, prepared.mesh(), prepared.hard_edges(), prepared.bvh());
    // Caps and slivers standing on rims and hard chains, which the sliver
    // mend cannot lift without sliding or merging their corners.
    const RimMendCounts thin =
        mend_thin_rim_triangles(work, prepared.mesh(), prepared.hard_edges(), prepared.bvh());
    if (rims.flips + rims.moves + rims.merges + thin.flips + thin.moves + thin.merges > 0)
        result = triangle_faces(work.mesh);
    // The surface counted, noted and recorded is the one returned (the rim
    // mends merge corners). A surface that cannot come near the count asked
    // for (hard edges finer than the target, or a target the preprocessing
    // cannot reach) is no silent success.
    if (!near_target(work.mesh.triangles.size(), target->triangles))
        count_note(output.notes,
                   format("came out at {} triangles, not about {}", work.mesh.triangles.size(),
                          target->triangles),
                   1);
    count_work_surface(work, output);
    note_skipped_curves(work, output);
    if (recorder.enabled()) measure_curvature(work, request.reach);
    record_work_surface(recorder, work);
    sort_hard_edges(work, output);
    output.curve_edges = order_curve_edges(work.curve_edges);
    measure_result(result, work, mesh, guides, prepared, output);
    record_timing(stopwatch, output, "intersections");

    output.mesh = std::move(result);
    update_stats(output);
    recorder.record("result/triangles", RecordValue::PolyMesh{output.mesh});
    return output;
}

Result<FoundHardEdges> triangles_hard_edges(const TrianglesConstants& constants,
                                            HardEdgeFinder& finder, const Settings& settings) {
    if (auto valid = validate_settings(settings); !valid) return valid.error();
    if (auto valid = validate_mesh(finder.mesh); !valid) return valid.error();
    RemeshOutput scratch;
    NullRecorder recorder;
    auto target = triangle_target(constants.least, constants.most, finder.mesh, settings, nullptr,
                                  scratch, recorder);
    if (!target) return target.error();
    return whole_mesh_hard_edges(finder, HardEdgeRule{.crease_angle = settings.crease_angle,
                                                      .reach = target->edge_length,
                                                      .edge_angle = settings.edge_angle,
                                                      .chamfers_as_bends = true});
}

}  // namespace quorvel
