// The end of the triangles method's rim mend: the mended mesh back into
// the work surface it was made from.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "preprocess/dynamic_mesh.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvel {

// The triangles and positions of `edited` (built from `work`'s mesh, then
// mended; `merged_into` holds its merges (v into t) in order) back into the
// work surface. After merges the surviving vertices keep their order and
// every list its pairs, renumbered, the merged rim sides going with their
// corners. `rebuilt`: the surface is built again on them (its normals and
// areas anew), as after merges.
void write_back_rim_mend(WorkSurface& work, const DynamicMesh& edited,
                         std::span<const std::pair<std::uint32_t, std::uint32_t>> merged_into,
                         bool rebuilt);

}  // namespace quorvel
