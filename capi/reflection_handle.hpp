// The reflection handle that quorvel_reflection_check gives the host: the
// sorted faults of one check and the number of poles it examined. A failed
// handle has no faults, pole count 0 and a non-empty error text, and its
// accessors behave as on a check without faults.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "poly_read.hpp"
#include "boundary.hpp"
#include "quorvel.h"
#include "tools/reflection_faults.hpp"

// The record behind the opaque C type.
struct quorvel_reflection {
    std::vector<quorvel::ReflectionFault> faults;
    std::uint64_t pole_count = 0;
    std::uint64_t part_count = 0;  // parts of all faults; fits the u32 offsets
    std::string error;             // empty on success
};

namespace quorvel::capi {

using ReflectionHandle = ::quorvel_reflection;

inline constexpr std::string_view kCheckFault = "quorvel failed unexpectedly while checking";

// A failed handle carrying `error`; a text that could not be given out as a
// C text becomes the unexpected-fault text.
std::unique_ptr<ReflectionHandle> failed_reflection(std::string_view error);

// The handle of a finished check. A check with more parts than the u32
// offsets of the copy can count is an internal fault: never wrapped.
std::unique_ptr<ReflectionHandle> reflection_handle(ReflectionCheck check);

// The check of the caller's arrays with the caller's three options.
std::unique_ptr<ReflectionHandle> make_reflection(const PolyMeshArgs& args, double plane_tolerance,
                                                  double angle, double ring_tolerance);

// The handle that `make` builds, or a failed one with the unexpected-fault
// text, or the out-of-memory handle; nothing unwinds into the host.
template <class Make>
ReflectionHandle* contained_reflection(Make&& make) noexcept {
    return contained_handle<ReflectionHandle>(make, [] { return failed_reflection(kCheckFault); });
}

}  // namespace quorvel::capi
