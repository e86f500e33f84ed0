// The level handle that quorvel_project_level gives the host: the placed
// level flattened to the C types, the per-cage-face results when the call
// carried a cage and a measure, and the two texts. A failed handle has empty
// lists, an empty report and a non-empty error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "boundary.hpp"
#include "quorvel.h"

// The record behind the opaque C type.
struct quorvel_level {
    std::vector<float> positions;       // three per level vertex
    std::vector<std::uint8_t> status;   // one LevelStatus per level vertex
    std::vector<float> missing;         // one per cage face, or empty
    std::vector<std::uint8_t> verdict;  // one CageVerdict per cage face, or empty
    std::string error;                  // empty on success
    std::string report;                 // empty on failure
};

namespace quorvel::capi {

using LevelHandle = ::quorvel_level;

inline constexpr std::string_view kLevelFault =
    "quorvel failed unexpectedly while placing the level";

// The caller's arguments, in the order of the C function.
struct LevelArgs {
    const float* positions = nullptr;  // 3 per level vertex
    std::size_t n_vertices = 0;
    const std::uint32_t* faces = nullptr;  // 4 per level face
    std::size_t n_faces = 0;
    const std::uint32_t* crease_pairs = nullptr;  // 2 per crease
    const float* crease_values = nullptr;         // 1 per crease
    std::size_t n_creases = 0;
    const std::uint32_t* cage_faces = nullptr;  // 1 per level face, or null
    std::size_t n_cage_faces = 0;
    const float* below = nullptr;  // 1 per cage face, or null
    const float* source_positions = nullptr;  // 3 per source vertex
    std::size_t n_source_vertices = 0;
    const std::uint32_t* source_triangles = nullptr;  // 3 per source triangle
    std::size_t n_source_triangles = 0;
    const char* settings = nullptr;  // null for the defaults
};

// A failed handle carrying `error`; a text that could not be given out as a
// C text becomes the unexpected-fault text.
std::unique_ptr<LevelHandle> failed_level(std::string_view error);

std::unique_ptr<LevelHandle> make_level(const LevelArgs& args);

// The handle that `make` builds, or a failed one with the unexpected-fault
// text, or the out-of-memory handle; nothing unwinds into the host.
template <class Make>
LevelHandle* contained_level(Make&& make) noexcept {
    return contained_handle<LevelHandle>(make, [] { return failed_level(kLevelFault); });
}

}  // namespace quorvel::capi
