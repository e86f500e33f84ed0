// The layout stage: solves the seamless map of a work surface, traces the
// T-mesh on it and judges the layout by its counters. When the layout is
// not sound and lines are still held, it lets go of the lines that come
// within two grid steps of the patches that are not rectangles (up to three
// rounds per let-go mode: sparing the angle lines first, then all lines),
// at last of every line that may go, mapping and tracing again each time.
// Locked lines are never let go. The input surface and field are never
// changed; an unaccepted layout is not an error: the first layout and map
// come back so that their counters say why.
#pragma once

#include <span>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "base/error.hpp"
#include "base/flat_hash_map.hpp"
#include "base/stop_token.hpp"
#include "crossfield/cross_field.hpp"
#include "parametrization/grid_map.hpp"
#include "preprocess/work_surface.hpp"
#include "tmesh/layout.hpp"

namespace quorvel {

struct LayoutResult {
    Layout layout;
    GridMap map;  // the map the layout was traced on
    // What the call built, retries included: seamless maps, T-meshes and
    // the traces of all those T-meshes (walls and moving traces).
    std::uint64_t maps_built = 0;
    std::uint64_t tmeshes_built = 0;
    std::uint64_t traces_built = 0;
};

struct LayoutStage {
    std::uint64_t max_rounds = 40;  // stiffening rounds of every map solve
    double trace_factor = 20.0;     // trace limit = max(sqrt(area) / h, 1) * factor
    // Report lost traces and overlaps on stderr; the method sets it from
    // QUORVEL_DEBUG_LOST.
    bool debug_lost = false;
    StopToken stop;  // the run's stop, read in every map solve and tracing
};

// All counters of an accepted layout: nothing lost, overlapping or off the
// grid, every patch a rectangle, the Euler characteristic of the surface,
// rectangle area equal to map area (1e-6) and opposite sides equal (1e-4).
bool layout_accepted(const Layout& layout);

// Every boundary point of every patch that is not a rectangle: the whole
// polyline of each boundary arc's wall, in patch and boundary order.
std::vector<Vec3> patch_boundary_points(const Layout& layout);

// Edges by their exact pair, as the surface's lists store them.
using ExactEdgeSet = std::unordered_set<std::uint64_t, U64Hash>;
std::uint64_t exact_edge_key(const VertexPair& edge);

// The lines that may go, in list order: all but the locked ones, and but
// the angle lines when they are spared.
std::vector<VertexPair> lines_to_let_go(std::span<const VertexPair> lines, bool spare_angle_lines,
                                        const ExactEdgeSet& angle_lines,
                                        const ExactEdgeSet& locked_lines);

// `edge_length` is the attempt's target edge length, one grid step.
// Errors: those of the seamless map (a bad edge length, numerical failure),
// and Stopped when the stage's stop token asks to stop.
Result<LayoutResult> build_layout(const LayoutStage& stage, const WorkSurface& surface,
                                  const CrossField& field, double edge_length);

}  // namespace quorvel
