// Index diagnostics of the singularity placer, for study outside the
// library: under QUORVEL_DEBUG_INDEX the placer reports on standard error
// where the vertex index seen by its AngleField differs from the one stored
// in the CrossField, with summary counts; under QUORVEL_DEBUG_INDEX_PATCH
// ("vertex:rings:path") it also writes a text patch (positions, sizes,
// triangles and their cross angles) of the triangles round one vertex.
// Normal runs never reach this code: the placer checks the switch once per
// placement. The patch file is written whole (a temporary file in the same
// folder, then renamed), so a failed write never leaves half a file; a
// failure is an internal fault "patch written: ..." since the diagnostic
// was asked for explicitly. Runs on the placing thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crossfield/cross_field.hpp"
#include "crossfield/frames.hpp"
#include "singularity/angle_field.hpp"
#include "singularity/pairs.hpp"

namespace quorvel {

struct IndexPatchRequest {
    std::uint32_t vertex = 0;
    std::uint64_t rings = 0;  // edge-adjacency steps, at least 6 are taken
    std::string path;

    bool operator==(const IndexPatchRequest&) const = default;
};

// "vertex:rings:path", decimal numbers with an optional leading "+";
// anything else (another count of parts, a bad number) is absent.
std::optional<IndexPatchRequest> parse_index_patch(std::string_view value);

// The disagreement lines and the summary line of one report.
std::string index_debug_text(const PlacementContext& context, const AngleField& field,
                             const Frames& frames, const CrossField& cross, std::string_view label);

// The text of the patch round `vertex` (which must touch a triangle).
std::string index_patch_text(const PlacementContext& context, const Frames& frames,
                             const CrossField& cross, std::uint32_t vertex, std::uint64_t rings);

// Replaces the file at `path` with the patch and notes it on standard
// error. Returns the number of triangles written.
std::size_t write_index_patch(const PlacementContext& context, const Frames& frames,
                              const CrossField& cross, std::uint32_t vertex, std::uint64_t rings,
                              const std::string& path);

// Writes index_debug_text to standard error and, with the label "entry" and
// a well-formed patch request (the QUORVEL_DEBUG_INDEX_PATCH value) naming a
// vertex of the mesh, the patch.
void dump_index_debug(const PlacementContext& context, const AngleField& field,
                      const Frames& frames, const CrossField& cross, std::string_view label,
                      const std::optional<std::string>& patch_request);

}  // namespace quorvel
