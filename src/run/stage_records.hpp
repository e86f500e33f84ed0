// Writers that turn intermediate results of a run into named records for a
// watching Recorder. Each asks `enabled` first and builds nothing when the
// sink records nothing, so an unwatched run pays nothing. They only read.
#pragma once

#include <functional>
#include <string_view>

#include "preprocess/work_surface.hpp"
#include "run/recorder.hpp"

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

}  // namespace quorvel
