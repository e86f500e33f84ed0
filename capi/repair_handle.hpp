// The repair handle that quorvel_reflection_repair gives the host: the
// core's repair result as it is. A failed handle has no result and a
// non-empty error text, and answers every accessor with 0 or nothing.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "poly_read.hpp"
#include "boundary.hpp"
#include "quorvel.h"
#include "tools/reflection_repair.hpp"

// The record behind the opaque C type.
struct quorvel_repair {
    std::optional<quorvel::RepairResult> result;  // absent when the creator failed
    std::string error;                            // empty on success
};

namespace quorvel::capi {

using RepairHandle = ::quorvel_repair;

inline constexpr std::string_view kRepairFault = "quorvel failed unexpectedly while repairing";

// The longest face list: as many entries as u32 face numbers.
inline constexpr std::size_t kMostListedFaces = std::numeric_limits<std::uint32_t>::max();

// The caller's five options, each kept when finite and not negative.
struct RepairArgs {
    double plane_tolerance;
    double angle;
    double ring_tolerance;
    double move_limit;
    double pole_crease_angle;
    const std::uint32_t* faces;  // the faces to repair, or null for every face
    std::size_t n_faces;
};

std::unique_ptr<RepairHandle> failed_repair(std::string_view error);

std::unique_ptr<RepairHandle> make_repair(const PolyMeshArgs& mesh, const RepairArgs& args);

// The handle that `make` builds, or a failed one with the unexpected-fault
// text, or the out-of-memory handle; nothing unwinds into the host.
template <class Make>
RepairHandle* contained_repair(Make&& make) noexcept {
    return contained_handle<RepairHandle>(make, [] { return failed_repair(kRepairFault); });
}

}  // namespace quorvel::capi
