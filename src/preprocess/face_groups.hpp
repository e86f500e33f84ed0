// Borders between the caller's face groups. The methods hold them as lines
// of the work mesh, so that every result face stays within one group.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "mesh/guides.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel {

// One line per edge used by exactly two triangles of different groups,
// from its smaller vertex to its larger, sorted by (smaller, larger). Only
// triangles that have a group count.
std::vector<GuideLine> group_border_lines(const TriMesh& mesh,
                                          std::span<const std::uint32_t> groups);

}  // namespace quorvel
