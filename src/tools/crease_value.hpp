// One crease entry as the caller gave it: an edge (a, b) of the mesh and its
// value, widened from f32. The reflection check reads it as given; the
// level projection counts it for placement only with a != b and value > 0.
#pragma once

#include <cstdint>

namespace quorvel {

struct CreaseValue {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    double value = 0.0;
};

}  // namespace quorvel
