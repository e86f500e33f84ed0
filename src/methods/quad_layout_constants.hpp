// The "quad-layout" method's fixed constants, apart from its run so that the
// pieces driver, a piece's run and a layout attempt can take them without
// reaching back to the run that calls them.
#pragma once

#include <cstdint>

#include "relax/squaring_params.hpp"

namespace quorvel {

// The method's fixed constants.
struct QuadLayoutConstants {
    double per_quad = 10.0;        // work-mesh triangles per wanted quad
    std::uint64_t least = 20000;   // fewest work-mesh triangles; the base of every piece's budget
    std::uint64_t most = 120000;   // most work-mesh triangles
    double quantize_tolerance = 0.02;
    SquaringParams relax_params;
    // Within this many target edge lengths of a locked curve the angle edges
    // are let go; 0 lets none go.
    double length_factor = 0.0;
};

}  // namespace quorvel
