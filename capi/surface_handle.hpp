// The handles of the surface questions: a surface that holds the query
// object over one read mesh, asked any number of times, and the laid curve
// of one lay with its points and torn segments. A failed surface has no
// query and a non-empty error text, and every question on it answers false
// or an empty laid curve. Laid handles own their lists and may outlive the
// surface that made them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel.h"
#include "read.hpp"
#include "tools/surface_curves.hpp"
#include "tools/surface_query.hpp"

// The records behind the opaque C types. The surface's name is also that of
// its creator function, so code names both through the aliases below.
struct quorvel_surface {
    std::optional<quorvel::SurfaceQuery> query;  // absent when the mesh was refused
    std::string error;                           // empty on success
};

struct quorvel_laid {
    std::vector<quorvel::Vec3> points;
    std::vector<std::uint32_t> torn;  // segment indices, ascending, narrowed to 32 bits
    std::string error;                // why nothing was laid; empty when laid
};

namespace quorvel::capi {

using SurfaceHandle = struct ::quorvel_surface;
using LaidHandle = struct ::quorvel_laid;

inline constexpr std::string_view kNoTriangle = "the mesh has no triangle";
inline constexpr std::string_view kSurfaceReadFault =
    "quorvel failed unexpectedly while reading the mesh";
inline constexpr std::string_view kLaidNoSurface = "no surface";
inline constexpr std::string_view kLaidBadSpacing = "the spacing is not a finite number above 0";
inline constexpr std::string_view kLaidBadCurve =
    "the curve is missing, has fewer than 2 points, has a coordinate or handle that is not "
    "finite, or has a point that cannot be placed";
inline constexpr std::string_view kLaidFault = "quorvel failed unexpectedly while laying the curve";

// A failed surface carrying `error`; a text that could not be given out as
// a C text becomes the reading-fault text.
std::unique_ptr<SurfaceHandle> failed_surface(std::string_view error);

// The surface over the caller's mesh, or a failed one with the reader's
// text or kNoTriangle.
std::unique_ptr<SurfaceHandle> make_surface(const MeshArgs& args);

// A curve as the caller passes it: three f64 per point in each array.
struct CurveArgs {
    const double* positions = nullptr;
    const double* in_handles = nullptr;
    const double* out_handles = nullptr;
    const std::uint8_t* flags = nullptr;  // may be null
    std::size_t n = 0;
};

// The control points located on the surface; absent when an array is
// missing, n is below 2 or too large for three f64 per point to be
// addressed, a coordinate of a position or handle is not finite, or a
// position cannot be located. Nothing is read before the count is checked.
std::optional<std::vector<CurvePoint>> read_surface_curve(const SurfaceQuery& query,
                                                          const CurveArgs& args);

// An empty laid handle that says why nothing was laid.
std::unique_ptr<LaidHandle> failed_laid(std::string_view error);

// The laid handle of a laid curve: its points and torn indices, or a failed
// one naming the segment over its bound.
std::unique_ptr<LaidHandle> laid_handle(const LaidCurve& laid);

}  // namespace quorvel::capi
