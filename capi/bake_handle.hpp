// The baked handle that quorvel_bake_height gives the host: width x height
// heights, the baked report text and the error text. A failed handle has no
// heights, an empty report and a non-empty error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "boundary.hpp"
#include "quorvel.h"
#include "tools/height_bake.hpp"

// The record behind the opaque C type.
struct quorvel_baked {
    std::vector<float> heights;  // empty on failure
    std::string error;           // empty on success
    std::string report;          // empty on failure
};

namespace quorvel::capi {

using BakedHandle = ::quorvel_baked;

inline constexpr std::string_view kBakeFault = "quorvel failed unexpectedly while baking";

// The caller's arrays and numbers, as passed.
struct BakeArgs {
    const float* low_positions = nullptr;  // 3 per low vertex
    const float* low_normals = nullptr;    // 3 per low vertex
    std::size_t n_low_vertices = 0;
    const std::uint32_t* low_triangles = nullptr;  // 3 per low triangle
    const float* low_uvs = nullptr;                // 6 per low triangle
    std::size_t n_low_triangles = 0;
    float reach = 0.0f;
    const float* high_positions = nullptr;
    std::size_t n_high_vertices = 0;
    const std::uint32_t* high_triangles = nullptr;
    std::size_t n_high_triangles = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t margin = 0;
};

// The seven lines of the baked report, each ending with a line feed.
std::string baked_report_text(const BakeResult& result, double seconds);

std::unique_ptr<BakedHandle> failed_bake(std::string_view error);

std::unique_ptr<BakedHandle> make_bake(const BakeArgs& args);

// The handle that `make` builds, or a failed one with the unexpected-fault
// text, or the out-of-memory handle; nothing unwinds into the host.
template <class Make>
BakedHandle* contained_bake(Make&& make) noexcept {
    return contained_handle<BakedHandle>(make, [] { return failed_bake(kBakeFault); });
}

}  // namespace quorvel::capi
