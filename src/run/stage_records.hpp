// Writers that turn intermediate results of a run into named records for a
// watching Recorder. Each asks `enabled` first and builds nothing when the
// sink records nothing, so an unwatched run pays nothing. They only read.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "crossfield/cross_field.hpp"
#include "parametrization/grid_map.hpp"
#include "preprocess/work_surface.hpp"
#include "run/recorder.hpp"
#include "tmesh/layout.hpp"

namespace quorvel {

using RecordFunction = std::function<void(std::string_view, const RecordValue&)>;

// "{name}/hard-edges": one segment per hard edge; nothing without hard edges.
void record_hard_edges(const RecordFunction& record, std::string_view name,
                       const WorkSurface& surface);

// "work/surface", "work/hard-edges", "curvature/bend" (the larger absolute
// principal curvature per vertex), "curvature/hard-edges".
void record_work_surface(Recorder& recorder, const WorkSurface& surface);

// "sizing/edge-length" (the surface's size values), "sizing/hard-edges".
void record_sizing(Recorder& recorder, const WorkSurface& surface);

// "{name}/surface", "{name}/crosses" (two arms per triangle, left out when
// the surface's frames cannot be built), then "{name}/valence-3",
// "{name}/valence-5" and "{name}/valence-other" at the singular vertices.
void record_cross_field(Recorder& recorder, std::string_view name, const WorkSurface& surface,
                        const CrossField& field);

// "map/surface", the grid lines "map/u-lines" and "map/v-lines", the folded
// triangles, the hard edges sorted into creases and borders, lines kept and
// lines let go, the walls off the grid, and the notes "notes/map",
// "notes/map off the grid", "notes/map turned" and "notes/map folds".
// The surface's `line_edges` are the lines the map is to hold.
void record_map(Recorder& recorder, const WorkSurface& surface, const GridMap& map);

// "{name}/surface", then the walls' polylines in three layers:
// "{name}/cuts" (walls on neither a border nor a hard edge),
// "{name}/borders" and "{name}/hard-edges" (on a hard edge, not a border).
void record_surface_layers(const RecordFunction& record, std::string_view name,
                           const TriMesh& mesh, std::span<const Wall> walls);

// The surface layers under "layout", then the nodes by kind:
// "layout/singularities", "layout/corners", "layout/junctions".
void record_layout(Recorder& recorder, const WorkSurface& surface, const Layout& layout);

// The surface layers under "quantization", then "quantization/lengths": at
// the midpoint of each arc's end nodes, its whole length as a label; only
// with one length per arc and at least one arc.
void record_quantization(Recorder& recorder, const WorkSurface& surface, const Layout& layout,
                         std::span<const std::uint32_t> lengths);

}  // namespace quorvel
