// Turning the caller's C arrays and texts into the core's records: the
// triangle mesh (through an optional corner-to-vertex map) that every family
// takes with the same arguments, the settings from a preset name and a
// settings text over the defaults, and painted weights.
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

// The mesh arguments of a family, as the caller passed them.
struct MeshArgs {
    const float* positions = nullptr;  // 3 per vertex
    std::size_t n_vertices = 0;
    // 3 per triangle: vertex indices, or corners into corner_map when it is given.
    const std::uint32_t* triangles = nullptr;
    std::size_t n_triangles = 0;
    const std::uint32_t* corner_map = nullptr;  // null, or one vertex per corner
    std::size_t n_corners = 0;                  // read only with a corner map
};

// Whether a null array passes when its count is 0 (an empty mesh, which the
// core refuses later with its own text) or is refused whatever its count.
enum class NullMeshArrays { AllowedWhenEmpty, Refused };

// The mesh, or the first fault met: missing arrays, counts too large for
// u32 indices (checked before any count is multiplied or any array read),
// then per triangle a corner and then a vertex out of range.
ReadResult<TriMesh> read_mesh(const MeshArgs& args,
                              NullMeshArrays nulls = NullMeshArrays::AllowedWhenEmpty);

ReadResult<Settings> read_preset_and_settings(const char* preset, const char* settings);

// The first n weights widened to f64; absent for a null pointer.
std::optional<std::vector<double>> read_weights(const float* weights, std::size_t n);

}  // namespace quorvel::capi
