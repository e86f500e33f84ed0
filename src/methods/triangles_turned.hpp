// The turned test of the triangles method's rim mend: a triangle is turned
// when it faces away from the input triangle nearest to its centre (or
// stands on edge to it) or has a corner of no width. An input triangle
// turned against it as near to its centre as the nearest counts as under
// it too, so that which of them a judge takes is no matter of rounding.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/tri_mesh.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

// Whether triangle t of the positions is turned against the input.
// Cost: two nearest-point queries.
bool is_turned(std::span<const Vec3> positions, const Tri& t, const Bvh& input);

// The live turned triangles, by slot; parallel, stored by slot.
std::vector<std::uint32_t> turned_slots(std::span<const Vec3> positions,
                                        std::span<const Tri> triangles, const Bvh& input);

}  // namespace quorvel
