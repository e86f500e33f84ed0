/*
 * Decides which line edges a surface keeps so that its T-mesh comes out sound. A builder solves a
 * map of the untouched surface, traces it and judges the layout; on rejection it drops line edges
 * from a fresh copy of the surface, then maps and traces again until a layout is accepted or the
 * choices run out. The trace limit is worked out once, before the first tracing, and holds for the
 * retries too. Build counters run through all attempts and are copied into whichever result is
 * returned.
 */
#include "tmesh/layout_stage.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "parametrization/seamless.hpp"
#include "tmesh/tmesh.hpp"

namespace quorvel {

namespace {

// A growing set of lines to let go, with its edges in insertion order.
struct LineSet {
    // Holds the same edges as the vector below: the set answers membership and the vector keeps
    // the order.
    ExactEdgeSet keys;
    std::vector<VertexPair> edges;

    // A repeated edge changes nothing, so size() counts distinct edges and can tell whether a
    // round added any.
    void insert(const VertexPair& e) {
        if (keys.insert(exact_edge_key(e)).second) edges.push_back(e);
    }
    std::size_t size() const { return edges.size(); }
};

ExactEdgeSet exact_edge_set(std::span<const VertexPair> edges) {
    ExactEdgeSet set;
    for (const VertexPair& e : edges) set.insert(exact_edge_key(e));
    return set;
}

// Filters only the hard and line edges; the angle and locked lists stay as they were. Edges match
// by their ordered pair, so a key made from (3, 7) does not remove (7, 3).
WorkSurface without_lines(const WorkSurface& surface, const ExactEdgeSet& gone) {
    WorkSurface copy = surface;
    const auto drop = [&](std::vector<VertexPair>& list) {
        std::erase_if(list, [&](const VertexPair& e) { return gone.contains(exact_edge_key(e)); });
    };
    drop(copy.hard_edges);
    drop(copy.line_edges);
    return copy;
}

// The map's own let-go lines joined with the ones taken away before it was
// solved, sorted and without repeats.
void join_let_go(GridMap& map, std::span<const VertexPair> taken) {
    std::vector<VertexPair>& list = map.report.let_go_lines;
    list.insert(list.end(), taken.begin(), taken.end());
    // std::unique removes only neighbouring repeats, so the sort has to come first.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    map.report.lines_let_go = true;
}

class LayoutBuilder {
public:
    LayoutBuilder(const LayoutStage& stage, const WorkSurface& surface, const CrossField& field,
                  double h)
        : stage_(stage), surface_(surface), field_(field), h_(h) {}

    // An error from any solve or tracing ends the run, while an empty optional only means that
    // this choice failed and the next one is tried.
    Result<LayoutResult> run() {
        Result<GridMap> first_map = map_of(surface_);
        if (!first_map) return first_map.error();
        // Must be set before the first tmesh_of call, which reads it.
        limit_ = trace_limit();
        Result<Layout> traced = tmesh_of(surface_, *first_map);
        if (!traced) return traced.error();
        Layout first = std::move(*traced);
        // The second test also covers a surface without line edges (0 >= 0): with nothing left to
        // let go, the first layout is returned as it is.
        if (layout_accepted(first) ||
            first_map->report.let_go_lines.size() >= surface_.line_edges.size())
            return result(std::move(first), std::move(*first_map));

        angle_lines_ = exact_edge_set(surface_.angle_edges);
        locked_lines_ = exact_edge_set(surface_.locked_curve_edges);
        // Sparing makes sense only if there are angle lines to spare and some other line that
        // could go instead.
        const bool spare = !angle_lines_.empty() &&
                           std::any_of(surface_.line_edges.begin(), surface_.line_edges.end(),
                                       [&](const VertexPair& e) {
                                           return !angle_lines_.contains(exact_edge_key(e));
                                       });
        std::vector<bool> modes;  // true: spare the angle lines
        if (spare) modes.push_back(true);
        modes.push_back(false);

        for (const bool spare_angle_lines : modes) {
            Result<std::optional<LayoutResult>> r = rounds(first, *first_map, spare_angle_lines);
            if (!r) return r.error();
            if (*r) return std::move(**r);
        }
        // The last resort skips the nearness test and drops all lines the mode permits in a single
        // attempt.
        for (const bool spare_angle_lines : modes) {
            const std::vector<VertexPair> gone = lines_to_let_go(
                surface_.line_edges, spare_angle_lines, angle_lines_, locked_lines_);
            Result<std::optional<LayoutResult>> r = retry(exact_edge_set(gone), gone);
            if (!r) return r.error();
            if (*r) return std::move(**r);
        }
        return result(std::move(first), std::move(*first_map));
    }

private:
    Result<GridMap> map_of(const WorkSurface& surface) {
        ++maps_built_;
        SeamlessParametrizer parametrizer;
        parametrizer.parameters = {.penalty_factor = 1e4, .tolerance = 1e-9, .iterations = 400,
                                   .stuck_rounds = 12, .stop = stage_.stop};
        return parametrizer.parametrize(surface, field_,
                                        {.edge_length = h_, .max_rounds = stage_.max_rounds});
    }

    Result<Layout> tmesh_of(const WorkSurface& surface, const GridMap& map) {
        Result<Layout> layout = build_tmesh(surface, field_, map, limit_, stage_.debug_lost, stage_.stop);
        if (!layout) return layout;
        ++tmeshes_built_;
        traces_built_ += layout->walls.size();
        return layout;
    }

    LayoutResult result(Layout layout, GridMap map) const {
        return {std::move(layout), std::move(map), maps_built_, tmeshes_built_, traces_built_};
    }

    // The ratio is the side of a square of equal area, in grid steps. With area 4 and h 0.1 it is
    // 2 / 0.1 = 20, so a factor of 20 gives 400; a ratio below 1 counts as 1 and gives 20.
    double trace_limit() const {
        double area = -0.0;
        for (std::uint32_t t = 0; t < surface_.mesh.triangles.size(); ++t)
            area += triangle_area_vector(surface_.mesh, t).norm();
        if (surface_.mesh.triangles.empty()) return stage_.trace_factor;
        // fmax takes a NaN quotient to 1.
        return std::fmax(std::sqrt(area) / h_, 1.0) * stage_.trace_factor;
    }

    // Maps and traces the surface without the given lines; the accepted
    // pair, or nothing beside the failed layout and its map.
    struct Attempt {
        // Test this first: when it is set, the layout and map below are left default-constructed.
        std::optional<LayoutResult> accepted;
        Layout layout;
        GridMap map;
    };
    Result<Attempt> attempt(const ExactEdgeSet& gone, std::span<const VertexPair> gone_edges) {
        // Each attempt starts from the full input surface, so the caller has to pass the whole set
        // to drop, not just the latest additions.
        const WorkSurface work = without_lines(surface_, gone);
        Result<GridMap> map = map_of(work);
        if (!map) return map.error();
        Result<Layout> traced = tmesh_of(work, *map);
        if (!traced) return traced.error();
        Layout layout = std::move(*traced);
        Attempt out;
        if (layout_accepted(layout)) {
            // Done before the map is moved into the result, so that its report names the lines
            // removed beforehand as well as those the solve let go.
            join_let_go(*map, gone_edges);
            out.accepted = result(std::move(layout), std::move(*map));
            return out;
        }
        out.layout = std::move(layout);
        out.map = std::move(*map);
        return out;
    }

    Result<std::optional<LayoutResult>> retry(const ExactEdgeSet& gone,
                                              std::span<const VertexPair> gone_edges) {
        Result<Attempt> a = attempt(gone, gone_edges);
        if (!a) return a.error();
        return std::move(a->accepted);
    }

    // Up to three rounds that let go of the lines near the patches that
    // are not rectangles, growing one set of lines.
    Result<std::optional<LayoutResult>> rounds(const Layout& first, const GridMap& first_map,
                                               bool spare_angle_lines) {
        LineSet gone;
        // Lines the first solve gave up count as gone from the start.
        for (const VertexPair& e : first_map.report.let_go_lines) gone.insert(e);
        std::optional<Layout> retry_layout;
        const double reach = 2.0 * h_;
        for (int round = 0; round < 3; ++round) {
            // The first round looks at the original layout, later ones at the layout that failed
            // last.
            const std::vector<Vec3> points = patch_boundary_points(retry_layout ? *retry_layout : first);
            const std::size_t before = gone.size();
            // A layout can be rejected for other counters while all its patches are rectangles.
            // Then there are no points, nothing is added and the rounds end below.
            if (!points.empty()) {
                for (const VertexPair& e : surface_.line_edges) {
                    const std::uint64_t key = exact_edge_key(e);
                    if (spare_angle_lines && angle_lines_.contains(key)) continue;
                    if (locked_lines_.contains(key)) continue;
                    const Vec3& a = at(surface_.mesh.positions, e.first);
                    const Vec3& b = at(surface_.mesh.positions, e.second);
                    // Nearness is measured to the two end points of the edge, not to its middle.
                    // With h = 0.05 the reach is 0.1.
                    const bool near = std::any_of(points.begin(), points.end(), [&](const Vec3& q) {
                        return (q - a).norm() <= reach || (q - b).norm() <= reach;
                    });
                    if (near) gone.insert(e);
                }
            }
            // Stops when this round found no new line, or when the set is as large as the whole
            // line list; the caller then moves on to its next choice.
            if (gone.size() == before || gone.size() >= surface_.line_edges.size())
                return std::optional<LayoutResult>{};
            Result<Attempt> a = attempt(gone.keys, gone.edges);
            if (!a) return a.error();
            if (a->accepted) return std::move(a->accepted);
            // Lines the failed solve gave up are removed up front in the next round. They are
            // added before the next size is taken, so they do not count as that round's progress.
            for (const VertexPair& e : a->map.report.let_go_lines) gone.insert(e);
            retry_layout = std::move(a->layout);
        }
        return std::optional<LayoutResult>{};
    }

    // The inputs are borrowed and must outlive the builder.
    const LayoutStage& stage_;
    const WorkSurface& surface_;
    const CrossField& field_;
    const double h_;
    double limit_ = 0.0;
    std::uint64_t maps_built_ = 0;
    std::uint64_t tmeshes_built_ = 0;
    std::uint64_t traces_built_ = 0;
    // Both sets stay empty until the first layout has been rejected; rounds() relies on them being
    // filled by then.
    ExactEdgeSet angle_lines_;
    ExactEdgeSet locked_lines_;
};

}  // namespace

// The first vertex fills the high 32 bits: (1, 2) gives 4294967298 and (2, 1) gives 8589934593, so
// order matters. Widening comes before the shift because shifting a 32-bit value by 32 is
// undefined.
std::uint64_t exact_edge_key(const VertexPair& edge) {
    return (std::uint64_t(edge.first) << 32) | edge.second;
}

// A NaN in either mismatch fails its comparison, so such a layout is rejected.
bool layout_accepted(const Layout& layout) {
    return layout.traces_without_end == 0 && layout.overlaps == 0 &&
           layout.off_grid_wall_edges == 0 && layout.rectangle_count == layout.patch_count &&
           layout.layout_euler == layout.mesh_euler && std::abs(layout.area_mismatch) < 1e-6 &&
           layout.side_mismatch < 1e-4;
}

std::vector<Vec3> patch_boundary_points(const Layout& layout) {
    std::vector<Vec3> points;
    for (const Patch& patch : layout.patches) {
        if (patch.kind == 1) continue;
        // Two consecutive boundary numbers share an arc: 6 and 7 both give arc 3. A wall met
        // through several arcs is added each time, which does not alter a nearness test.
        for (const std::uint32_t h : patch.boundary) {
            const std::vector<Vec3>& wall = at(layout.walls, at(layout.arcs, h >> 1).trace).points;
            points.insert(points.end(), wall.begin(), wall.end());
        }
    }
    return points;
}

// Applies the same angle and locked tests as the rounds do, so a change to one belongs in the
// other.
std::vector<VertexPair> lines_to_let_go(std::span<const VertexPair> lines, bool spare_angle_lines,
                                        const ExactEdgeSet& angle_lines,
                                        const ExactEdgeSet& locked_lines) {
    std::vector<VertexPair> out;
    for (const VertexPair& e : lines) {
        const std::uint64_t key = exact_edge_key(e);
        if (spare_angle_lines && angle_lines.contains(key)) continue;
        if (locked_lines.contains(key)) continue;
        out.push_back(e);
    }
    return out;
}

Result<LayoutResult> build_layout(const LayoutStage& stage, const WorkSurface& surface,
                                  const CrossField& field, double edge_length) {
    // A fresh builder per call starts the counters at zero.
    return LayoutBuilder(stage, surface, field, edge_length).run();
}

}  // namespace quorvel
