/*
 * Turns the results of each stage of a run into layers that can be drawn (surfaces, lines and
 * points) and into short text notes, and hands them to a recorder under names such as
 * "map/u-lines". Functions that take the recorder return at once when it is disabled, before
 * building any geometry. The two that take a RecordFunction make no such test and leave it to
 * their caller; record_of adapts a recorder for them. Inputs are only read, and line or point
 * layers with nothing in them are left out. The map gets the most work: its grid lines, folds and
 * walls are worked out here from the (u, v) of each triangle's corners.
 */
#include "run/stage_records.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/angles.hpp"
#include "base/flat_hash_map.hpp"
#include "base/format.hpp"
#include "crossfield/frames.hpp"
#include "mesh/poly_mesh.hpp"
#include "parametrization/map_checks.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

namespace {

// Some entries share a value, such as kCutColour and kLengthColour, so the layer name and not the
// colour identifies what is drawn.
constexpr Colour kHardEdgeColour{255, 140, 40};
constexpr Colour kCrossColour{210, 210, 210};
constexpr Colour kValenceThreeColour{60, 160, 255};
constexpr Colour kValenceFiveColour{255, 80, 60};
constexpr Colour kValenceOtherColour{255, 0, 255};
constexpr Colour kULineColour{255, 170, 70};
constexpr Colour kVLineColour{90, 200, 255};
constexpr Colour kFoldedColour{255, 40, 40};
constexpr Colour kFoldedWithLinesColour{255, 0, 255};
constexpr Colour kLinesKeptColour{90, 230, 110};
constexpr Colour kLinesLetGoColour{150, 110, 255};
constexpr Colour kOffGridColour{255, 255, 255};
constexpr Colour kCutColour{255, 225, 80};
constexpr Colour kBorderColour{80, 220, 255};
constexpr Colour kSingularityColour{255, 80, 60};
constexpr Colour kCornerColour{120, 230, 120};
constexpr Colour kJunctionColour{245, 245, 245};
constexpr Colour kLengthColour{255, 225, 80};

// A triangle's map coordinates spanning more grid lines than this are not
// drawn: such a triangle is a fault of the map, and its lines would be noise.
constexpr double kMostGridSpan = 50.0;

using Polylines = std::vector<std::vector<Vec3>>;
using EdgeSet = FlatHashMap<EdgeKey, std::uint8_t, ArrayHash<std::uint32_t, 2>>;

RecordFunction record_of(Recorder& recorder) {
    // The recorder is captured by reference, so the returned function must not outlive it.
    return [&recorder](std::string_view name, const RecordValue& value) {
        recorder.record(name, value);
    };
}

// The larger absolute value, a NaN on one side giving the other.
double larger_magnitude(double a, double b) {
    // The NaN tests are needed because std::max with a NaN returns whichever argument comes first.
    // Two NaNs give NaN; -3 and 1 give 3.
    const double x = std::fabs(a);
    const double y = std::fabs(b);
    if (std::isnan(x)) return y;
    if (std::isnan(y)) return x;
    return std::max(x, y);
}

void record_lines(Recorder& recorder, std::string_view name, const Colour& colour,
                  const Polylines& lines) {
    // An empty set is not recorded, so a missing layer means that there was nothing of its kind.
    if (!lines.empty()) recorder.record(name, RecordValue::Lines{colour, lines});
}

void record_points(Recorder& recorder, std::string_view name, const Colour& colour,
                   const std::vector<Vec3>& points) {
    // The empty second field is where labels go; record_quantization fills it.
    if (!points.empty()) recorder.record(name, RecordValue::Points{colour, std::nullopt, points});
}

EdgeSet edge_set(std::span<const VertexPair> pairs) {
    EdgeSet set(pairs.size());
    // Only the keys matter, the 1 being a filler. A pair listed twice is stored once.
    for (const auto& [a, b] : pairs) set.try_emplace(edge_key(a, b), 1);
    return set;
}

bool contains(const EdgeSet& set, std::uint32_t a, std::uint32_t b) {
    return set.find(edge_key(a, b)) != nullptr;
}

std::vector<Vec3> segment(const WorkSurface& surface, const VertexPair& e) {
    const auto& p = surface.mesh.positions;
    return {at(p, e.first), at(p, e.second)};
}

// Positive when the corners run counter-clockwise in (u, v), zero when the triangle is flat and
// negative when it is turned over: (0,0), (1,0), (0,1) gives 0.5, and swapping the last two gives
// -0.5. The map holds three entries per triangle, one for each corner, so t must be below
// mapped_triangles.
double signed_map_area(const GridMap& map, std::size_t t) {
    const MapPoint& p0 = map.uv[3 * t];
    const MapPoint& p1 = map.uv[3 * t + 1];
    const MapPoint& p2 = map.uv[3 * t + 2];
    return ((p1[0] - p0[0]) * (p2[1] - p0[1]) - (p1[1] - p0[1]) * (p2[0] - p0[0])) / 2.0;
}

// The triangles the map has (u, v) for.
std::size_t mapped_triangles(const WorkSurface& surface, const GridMap& map) {
    // The smaller count keeps callers inside both arrays; an empty map gives 0 and their loops do
    // nothing.
    return std::min(surface.mesh.triangles.size(), map.uv.size() / 3);
}

std::vector<Vec3> outline(const WorkSurface& surface, std::size_t t) {
    const auto& p = surface.mesh.positions;
    const Tri& tri = surface.mesh.triangles[t];
    // The first corner is repeated to close the outline.
    return {at(p, tri[0]), at(p, tri[1]), at(p, tri[2]), at(p, tri[0])};
}

// The pieces of the grid lines where map coordinate `axis` is whole, one
// segment per triangle and whole value. A corner lying on the value counts
// for the edge it starts, so an edge along a grid line gives one point only
// and is not drawn.
Polylines grid_lines(const WorkSurface& surface, const GridMap& map, int axis) {
    Polylines lines;
    const auto& p = surface.mesh.positions;
    const std::size_t n = mapped_triangles(surface, map);
    for (std::size_t t = 0; t < n; ++t) {
        const Tri& tri = surface.mesh.triangles[t];
        const std::array<double, 3> c{map.uv[3 * t][axis], map.uv[3 * t + 1][axis],
                                      map.uv[3 * t + 2][axis]};
        if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2])) continue;
        const double low = std::min({c[0], c[1], c[2]});
        const double high = std::max({c[0], c[1], c[2]});
        // This also bounds the work, since a triangle that passes meets at most 51 whole values.
        if (high - low > kMostGridSpan) continue;
        const double first = std::ceil(low);
        const double span = std::floor(high) - first;
        if (span < 0.0) continue;
        // Counted in integers: at 2^53 and beyond adding 1 to a double
        // no longer moves it on.
        const auto count = static_cast<std::uint64_t>(span) + 1;
        for (std::uint64_t i = 0; i < count; ++i) {
            const double k = first + static_cast<double>(i);
            std::vector<Vec3> points;
            for (int j = 0; j < 3; ++j) {
                const double a = c[j];
                const double b = c[(j + 1) % 3];
                const Vec3& pa = at(p, tri[j]);
                const Vec3& pb = at(p, tri[(j + 1) % 3]);
                // Strictly between the ends, so b - a cannot be zero in the interpolation.
                if ((a < k && b > k) || (a > k && b < k))
                    points.push_back(pa + (k - a) / (b - a) * (pb - pa));
                else if (a == k && b != k)
                    points.push_back(pa);
            }
            // Corner values 1, 2, 3 with k = 2 give two points: the middle corner and a crossing
            // on the opposite side. Values 2, 2, 3 give one point, as does a triangle that only
            // touches the line with a corner, and one point draws nothing.
            if (points.size() == 2) lines.push_back(std::move(points));
        }
    }
    return lines;
}

// The points as degenerate triangles of a nearest-point tree.
Bvh point_tree(const std::vector<Vec3>& points) {
    std::vector<CornerTriple> items;
    items.reserve(points.size());
    for (const Vec3& q : points) items.push_back({q, q, q});
    return build_bvh(std::move(items));
}

bool within(const Bvh& tree, bool any, const Vec3& q, double radius) {
    // The flag says whether the tree holds points, so an empty tree is not searched.
    if (!any) return false;
    const NearestHit hit = nearest_point(tree, q);
    return hit.found && hit.squared_distance <= radius * radius;
}

// Where the folds with every line held lie against the hard edges: near a
// place where lines turn, meet or end, near a line at all, spanning from
// one line to the next, along two lines.
std::string folds_note(const WorkSurface& surface, const std::vector<std::uint64_t>& folded) {
    const auto& mesh = surface.mesh;
    const auto& pos = mesh.positions;
    const EdgeSet hard = edge_set(surface.hard_edges);
    // For each vertex, the other ends of its hard edges. An empty list means that the vertex is on
    // no line, which the corner count below relies on.
    std::vector<std::vector<std::uint32_t>> ends(pos.size());
    {
        // An edge listed twice would add an end to both of its vertices and make a plain run of
        // line look like a meeting, so repeats are dropped, as are edges from a vertex to itself.
        EdgeSet seen(surface.hard_edges.size());
        for (const auto& [a, b] : surface.hard_edges) {
            if (a == b || !seen.try_emplace(edge_key(a, b), 1).second) continue;
            at(ends, a).push_back(b);
            at(ends, b).push_back(a);
        }
    }
    std::vector<Vec3> places, on_lines;
    for (std::uint32_t v = 0; v < pos.size(); ++v) {
        const auto& e = ends[v];
        if (e.empty()) continue;
        on_lines.push_back(pos[v]);
        // Two ends mean that a line runs through; one end is where it stops, and three or more are
        // where lines meet.
        bool place = e.size() != 2;
        if (!place) {
            const Vec3 d0 = unit_or_zero(at(pos, e[0]) - pos[v]);
            const Vec3 d1 = unit_or_zero(at(pos, e[1]) - pos[v]);
            // Both directions point away from the vertex, so a straight line gives -1. A turn of
            // 30 degrees gives -cos 30°, about -0.866, which is just above the bound and counts as
            // a place.
            place = d0.dot(d1) > -0.87;
        }
        if (place) places.push_back(pos[v]);
    }
    const Bvh place_tree = point_tree(places);
    const Bvh line_tree = point_tree(on_lines);
    // Two mean edges, measured from a triangle's centroid to the nearest vertex in a tree; points
    // along the edges between vertices are not in the trees.
    const double reach = 2.0 * edge_length_stats(mesh).mean;
    std::uint64_t near_place = 0, near_line = 0, spanning = 0, two_sides = 0;
    for (const std::uint64_t t : folded) {
        if (t >= mesh.triangles.size()) continue;
        const Tri& tri = mesh.triangles[t];
        const Vec3 centroid = (at(pos, tri[0]) + at(pos, tri[1]) + at(pos, tri[2])) / 3.0;
        // Places are a subset of the vertices on lines and both tests use the same reach, so a
        // triangle near a place is also counted as near a line.
        if (within(place_tree, !places.empty(), centroid, reach)) ++near_place;
        if (within(line_tree, !on_lines.empty(), centroid, reach)) ++near_line;
        int corners_on_lines = 0, sides_along = 0;
        for (int k = 0; k < 3; ++k) {
            if (!at(ends, tri[k]).empty()) ++corners_on_lines;
            if (contains(hard, tri[k], tri[(k + 1) % 3])) ++sides_along;
        }
        // The two counts exclude each other, as one needs at most one side along a line and the
        // other at least two. Three corners on lines without those sides means that the triangle
        // bridges separate stretches of line.
        if (corners_on_lines == 3 && sides_along <= 1) ++spanning;
        if (sides_along >= 2) ++two_sides;
    }
    return format(
        "of the {} triangles folded with every line on a grid line, {} are within two edges of "
        "a place where lines turn by more than 30 degrees, meet or end ({} such places), {} "
        "within two edges of a line at all; {} span from one line to another a triangle away "
        "(three corners on lines, at most one side along one), {} have two sides along lines",
        folded.size(), near_place, places.size(), near_line, spanning, two_sides);
}

}  // namespace

void record_hard_edges(const RecordFunction& record, std::string_view name,
                       const WorkSurface& surface) {
    // Leaves out the layer when there are no hard edges, as record_lines does for layers sent
    // straight to a recorder.
    if (surface.hard_edges.empty()) return;
    const auto& p = surface.mesh.positions;
    std::vector<std::vector<Vec3>> lines;
    lines.reserve(surface.hard_edges.size());
    for (const auto& [a, b] : surface.hard_edges) lines.push_back({at(p, a), at(p, b)});
    record(format("{}/hard-edges", name), RecordValue::Lines{kHardEdgeColour, lines});
}

void record_work_surface(Recorder& recorder, const WorkSurface& surface) {
    if (!recorder.enabled()) return;
    const RecordFunction record = record_of(recorder);
    recorder.record("work/surface", RecordValue::Surface{std::nullopt, surface.mesh});
    record_hard_edges(record, "work", surface);
    const auto& k = surface.curvature;
    // Sized by the vertices and filled with zeros, so vertices without curvature values show as
    // unbent and the values still match the mesh one to one.
    std::vector<double> bend(surface.mesh.positions.size(), 0.0);
    for (std::size_t i = 0; i < bend.size() && i < k.k_major.size() && i < k.k_minor.size(); ++i)
        bend[i] = larger_magnitude(k.k_major[i], k.k_minor[i]);
    recorder.record("curvature/bend", RecordValue::Surface{bend, surface.mesh});
    record_hard_edges(record, "curvature", surface);
}

void record_sizing(Recorder& recorder, const WorkSurface& surface) {
    if (!recorder.enabled()) return;
    // Records size_scale as it stands, so the sizes must be set on the surface before this is
    // called.
    recorder.record("sizing/edge-length", RecordValue::Surface{surface.size_scale, surface.mesh});
    record_hard_edges(record_of(recorder), "sizing", surface);
}

void record_cross_field(Recorder& recorder, std::string_view name, const WorkSurface& surface,
                        const CrossField& field) {
    if (!recorder.enabled()) return;
    const auto& mesh = surface.mesh;
    const auto& pos = mesh.positions;
    recorder.record(format("{}/surface", name), RecordValue::Surface{std::nullopt, mesh});
    // If the frames cannot be built only the crosses are missing; the surface and the valence
    // points are still recorded.
    if (auto frames = build_work_frames(mesh)) {
        Polylines crosses;
        const std::size_t n = std::min(mesh.triangles.size(), field.angle.size());
        crosses.reserve(2 * n);
        for (std::size_t t = 0; t < n; ++t) {
            const Tri& tri = mesh.triangles[t];
            const Vec3& p0 = at(pos, tri[0]);
            const Vec3& p1 = at(pos, tri[1]);
            const Vec3& p2 = at(pos, tri[2]);
            const Vec3 c = (p0 + p1 + p2) / 3.0;
            // A tenth of the perimeter, or 0.3 of the mean side. Each stroke reaches that far both
            // ways from the centroid, so a triangle with sides of 1 gets strokes 0.6 long.
            const double h = 0.1 * ((p1 - p0).norm() + (p2 - p1).norm() + (p0 - p2).norm());
            const Vec3& x = frames->tangent[t];
            const Vec3& y = frames->bitangent[t];
            const double a = field.angle[t];
            // The angle is in radians, from the tangent towards the bitangent. A cross looks the
            // same after a quarter turn, so this second stroke completes it and each stroke covers
            // two opposite directions.
            const double b = a + kHalfPi;
            const Vec3 d1 = h * (std::cos(a) * x + std::sin(a) * y);
            const Vec3 d2 = h * (std::cos(b) * x + std::sin(b) * y);
            crosses.push_back({c - d1, c + d1});
            crosses.push_back({c - d2, c + d2});
        }
        recorder.record(format("{}/crosses", name), RecordValue::Lines{kCrossColour, crosses});
    }
    std::vector<Vec3> three, five, other;
    const std::size_t n = std::min(pos.size(), field.index.size());
    for (std::size_t v = 0; v < n; ++v) {
        const std::int8_t k = field.index[v];
        // The valence in the layer name is 4 minus the index: 1 gives 3 and -1 gives 5. Regular
        // vertices, with index 0, are not drawn.
        if (k == 1) three.push_back(pos[v]);
        else if (k == -1) five.push_back(pos[v]);
        else if (k != 0) other.push_back(pos[v]);
    }
    record_points(recorder, format("{}/valence-3", name), kValenceThreeColour, three);
    record_points(recorder, format("{}/valence-5", name), kValenceFiveColour, five);
    record_points(recorder, format("{}/valence-other", name), kValenceOtherColour, other);
}

void record_map(Recorder& recorder, const WorkSurface& surface, const GridMap& map) {
    if (!recorder.enabled()) return;
    const MapReport& report = map.report;
    recorder.record("map/surface", RecordValue::Surface{std::nullopt, surface.mesh});
    record_lines(recorder, "map/u-lines", kULineColour, grid_lines(surface, map, 0));
    record_lines(recorder, "map/v-lines", kVLineColour, grid_lines(surface, map, 1));

    const std::size_t n = mapped_triangles(surface, map);
    Polylines folded;
    // Zero counts as well, so flat triangles are drawn with the folded ones. A triangle with a NaN
    // area fails the comparison and is left out.
    for (std::size_t t = 0; t < n; ++t)
        if (signed_map_area(map, t) <= 0.0) folded.push_back(outline(surface, t));
    record_lines(recorder, "map/folded-or-flat", kFoldedColour, folded);
    Polylines with_lines;
    // These indices come from the report, so they are tested against the mesh before use.
    for (const std::uint64_t t : report.folded_with_every_line)
        if (t < surface.mesh.triangles.size()) with_lines.push_back(outline(surface, t));
    record_lines(recorder, "map/folded-with-every-line", kFoldedWithLinesColour, with_lines);

    const EdgeSet guide = edge_set(surface.line_edges);
    const EdgeSet let_go = edge_set(report.let_go_lines);
    Polylines creases, kept, gone;
    std::vector<VertexPair> walls;
    // Sorts each hard edge into one of three layers: not a guide, a guide that was kept, or a
    // guide let go. The list of walls is separate and takes every hard edge not let go, creases
    // and borders included.
    for (const VertexPair& e : surface.hard_edges) {
        const bool is_guide = contains(guide, e.first, e.second);
        const bool is_let_go = contains(let_go, e.first, e.second);
        if (!is_guide) creases.push_back(segment(surface, e));
        else if (!is_let_go) kept.push_back(segment(surface, e));
        else gone.push_back(segment(surface, e));
        if (!is_let_go) walls.push_back(e);
    }
    record_lines(recorder, "map/creases-and-borders", kHardEdgeColour, creases);
    record_lines(recorder, "map/lines-kept", kLinesKeptColour, kept);
    record_lines(recorder, "map/lines-let-go", kLinesLetGoColour, gone);

    // The last placeholder adds a clause, or nothing, to the end of the sentence, so it has no
    // space before it.
    const std::string summary = format(
        "{} triangles folded at the first solve, {} at the end after {} stiffening rounds; {} "
        "folded with every line on a grid line; {} of {} guide edges let go{}",
        report.folded_at_first_solve, report.folded_at_end, report.stiffening_rounds,
        report.folded_with_every_line.size(), report.let_go_lines.size(),
        surface.line_edges.size(),
        report.without_lines ? "; creases and borders off the grid lines too" : "");
    recorder.record("notes/map", RecordValue::Note{summary});

    // Only walls are passed in, so a guide let go is not reported for lying off the grid.
    const std::vector<VertexPair> off = lines_off_grid(map, surface, walls);
    if (!off.empty()) {
        Polylines segments;
        std::uint64_t on_guides = 0;
        for (const VertexPair& e : off) {
            segments.push_back(segment(surface, e));
            // The off-grid edges are all hard edges, so those that are not guides are creases or
            // borders and the note gets their number by subtraction.
            if (contains(guide, e.first, e.second)) ++on_guides;
        }
        record_lines(recorder, "map/off-the-grid", kOffGridColour, segments);
        const std::string text = format(
            "{} edges that are walls of the layout are off the grid lines of the map: {} of "
            "guide lines, {} of creases and borders",
            off.size(), on_guides, off.size() - on_guides);
        recorder.record("notes/map off the grid", RecordValue::Note{text});
    }

    const std::vector<std::uint64_t> turned = turned_over_triangles(map);
    if (!turned.empty()) {
        std::uint64_t aside = 0, turned_aside = 0;
        // Any nonzero flag marks a triangle as set aside, and the comparison adds 1 for it
        // whatever its value.
        for (const std::uint8_t e : map.excluded) aside += e != 0;
        for (const std::uint64_t t : turned)
            if (t < map.excluded.size() && map.excluded[t] != 0) ++turned_aside;
        const std::string text = format(
            "{} triangles are turned over in the map as the layout counts them, {} of them "
            "among the {} the map had set aside",
            turned.size(), turned_aside, aside);
        recorder.record("notes/map turned", RecordValue::Note{text});
    }

    // The note needs two nearest-point trees, so it is worked out only when there are folds to
    // describe.
    if (!report.folded_with_every_line.empty()) {
        const std::string text = folds_note(surface, report.folded_with_every_line);
        recorder.record("notes/map folds", RecordValue::Note{text});
    }
}

void record_surface_layers(const RecordFunction& record, std::string_view name,
                           const TriMesh& mesh, std::span<const Wall> walls) {
    record(format("{}/surface", name), RecordValue::Surface{std::nullopt, mesh});
    struct Layer {
        const char* part;
        Colour colour;
        // A plain function pointer is enough because the tests in the table capture nothing.
        bool (*takes)(const Wall&);
    };
    // The three tests put each wall in exactly one layer. Border comes first, so a wall that is
    // both a feature and a border is drawn with the borders; a wall that is neither is a cut. A
    // change to one test must be matched in the others to keep this so.
    const Layer layers[] = {
        {"cuts", kCutColour, [](const Wall& w) { return w.feature == 0 && w.border == 0; }},
        {"borders", kBorderColour, [](const Wall& w) { return w.border != 0; }},
        {"hard-edges", kHardEdgeColour, [](const Wall& w) { return w.feature != 0 && w.border == 0; }},
    };
    for (const Layer& layer : layers) {
        Polylines lines;
        for (const Wall& w : walls)
            if (w.points.size() >= 2 && layer.takes(w)) lines.push_back(w.points);
        if (!lines.empty())
            record(format("{}/{}", name, layer.part), RecordValue::Lines{layer.colour, lines});
    }
}

void record_layout(Recorder& recorder, const WorkSurface& surface, const Layout& layout) {
    if (!recorder.enabled()) return;
    record_surface_layers(record_of(recorder), "layout", surface.mesh, layout.walls);
    // Pairs each node kind with its layer name and colour. A node whose kind is not in this table
    // is not drawn, so a new kind needs a row here.
    const std::pair<NodeKind, std::pair<const char*, Colour>> kinds[] = {
        {NodeKind::Singularity, {"layout/singularities", kSingularityColour}},
        {NodeKind::Corner, {"layout/corners", kCornerColour}},
        {NodeKind::Junction, {"layout/junctions", kJunctionColour}},
    };
    for (const auto& [kind, layer] : kinds) {
        std::vector<Vec3> points;
        for (const LayoutNode& n : layout.nodes)
            if (n.kind == kind) points.push_back(n.at);
        record_points(recorder, layer.first, layer.second, points);
    }
}

void record_quantization(Recorder& recorder, const WorkSurface& surface, const Layout& layout,
                         std::span<const std::uint32_t> lengths) {
    if (!recorder.enabled()) return;
    record_surface_layers(record_of(recorder), "quantization", surface.mesh, layout.walls);
    // Labels are matched to arcs by position, so lengths of another count cannot be placed. The
    // surface and its walls have been recorded by then and stay.
    if (lengths.size() != layout.arcs.size() || lengths.empty()) return;
    std::vector<Vec3> points;
    std::vector<std::string> labels;
    points.reserve(lengths.size());
    labels.reserve(lengths.size());
    for (std::size_t a = 0; a < lengths.size(); ++a) {
        const LayoutArc& arc = layout.arcs[a];
        // Halfway between the arc's two end nodes in a straight line, so the label of a bent arc
        // can sit away from the arc itself. An arc that starts and ends at one node gets its label
        // on that node.
        points.push_back(0.5 * (at(layout.nodes, arc.nodes[0]).at + at(layout.nodes, arc.nodes[1]).at));
        labels.push_back(std::to_string(lengths[a]));
    }
    recorder.record("quantization/lengths",
                    RecordValue::Points{kLengthColour, std::span<const std::string>(labels), points});
}

}  // namespace quorvel
