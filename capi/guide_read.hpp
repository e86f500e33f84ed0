// The guides of a remesh call read from the caller's C arrays: drawn curves
// with their flag bytes, poles with their valences, and guide edges chained
// into curves along the mesh, so the core receives one list of curves.
// Counts come from the caller, so they are checked before any product is
// formed or any buffer is read; each reader gives its list or the first
// error text met. Point coordinates are not checked here: the core checks
// what it uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh/guides.hpp"
#include "mesh/tri_mesh.hpp"
#include "read.hpp"

namespace quorvel::capi {

// Curve numbers leave the library as 32-bit signed integers, so a run has at
// most this many curves (drawn and chained together).
inline constexpr std::size_t kMostCurves = 0x7FFFFFFF;
// Curve points are imprinted as work-mesh vertices, which u32 numbers.
inline constexpr std::uint64_t kMostCurvePoints = 0xFFFFFFFE;
// Imposed-pole indices leave the library as 32-bit signed integers.
inline constexpr std::size_t kMostPoles = 0x7FFFFFFF;
// Each guide edge adds two neighbour entries, counted in u32.
inline constexpr std::size_t kMostGuideEdges = 0x7FFFFFFF;

// The caller's curves: none unless `n` > 0 and both `points` and `counts`
// are given. Curve i takes the next counts[i] point triples; its flag byte
// is flags[i], or 0 without flags.
ReadResult<std::vector<Curve>> read_curves(const float* points, const std::uint32_t* counts,
                                           const std::uint8_t* flags, std::size_t n);

// The caller's poles: none unless `n` > 0 and both arrays are given. The
// first valence other than 3 or 5 is the error.
ReadResult<std::vector<Pole>> read_poles(const float* positions, const std::uint8_t* valences,
                                         std::size_t n);

// Curves along the guide edges of `mesh`, in the order the chaining finds
// them: loose, marked as guide edges, closed when the path is a loop. None
// for a null pointer or `n` = 0. An edge with equal ends or an end that is
// not a vertex of `mesh` is the error.
ReadResult<std::vector<Curve>> read_guide_edge_curves(const std::uint32_t* edges, std::size_t n,
                                                      const TriMesh& mesh);

// The drawn curves followed by the chained ones, at most kMostCurves.
ReadResult<std::vector<Curve>> join_curves(std::vector<Curve> drawn, std::vector<Curve> chained);

}  // namespace quorvel::capi
