// The integer-grid method as a host asks for it: one map over the whole
// model, and each piece on a map of its own when that map loses part of the
// surface. It sits above the pieces driver, which the integer-grid run
// itself serves as a fallback.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "methods/integer_grid.hpp"

namespace quorvel {

// The method as a host asks for it: run_integer_grid on the whole model.
// When that map loses part of the surface of a model of several pieces
// (a piece too thin for the map's grid comes back without a face), each
// piece is meshed again on a map of its own through the pieces driver of
// the default method, whose last resort keeps a piece that still cannot be
// (counted in pieces_through_last_resort); the output then carries the
// note kPiecesOnOwnMaps. Any other outcome is run_integer_grid's.
Result<RemeshOutput> remesh_integer_grid(const IntegerGridConstants& constants, const TriMesh& mesh,
                                         const Guides& guides, const Settings& settings,
                                         Recorder& recorder);
inline constexpr std::string_view kPiecesOnOwnMaps =
    "each piece was mapped on its own: the whole model's map lost part of its surface";

}  // namespace quorvel
