// Turning the caller's C arrays and texts into the core's records: the
// triangle mesh (through an optional corner-to-vertex map), the settings from
// a preset name and a settings text over the defaults, and painted weights.
// Counts come from the caller, so every product is checked before any
// buffer is read; each routine gives its record or the first error text met.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mesh/tri_mesh.hpp"
#include "run/settings.hpp"

namespace quorvel::capi {

template <class T>
using ReadResult = std::variant<T, std::string>;  // the record, or the error text

// True for well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

ReadResult<TriMesh> read_triangle_mesh(const float* positions, std::size_t nv,
                                       const std::uint32_t* triangles, std::size_t nt,
                                       const std::uint32_t* corner_map, std::size_t nc);

ReadResult<Settings> read_preset_and_settings(const char* preset, const char* settings);

// The first n weights widened to f64; absent for a null pointer.
std::optional<std::vector<double>> read_weights(const float* weights, std::size_t n);

}  // namespace quorvel::capi
