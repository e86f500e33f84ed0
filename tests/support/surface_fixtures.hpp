// Input surfaces for the relaxation tests, built straight into a tree.
#pragma once

#include "spatial/bvh.hpp"

namespace quorvel::fixtures {

// Two triangles spanning [lo, hi]^2 in the plane z = 0, facing +z.
inline Bvh flat_surface(double lo, double hi) {
    return build_bvh({CornerTriple{Vec3(lo, lo, 0), Vec3(hi, lo, 0), Vec3(hi, hi, 0)},
                      CornerTriple{Vec3(lo, lo, 0), Vec3(hi, hi, 0), Vec3(lo, hi, 0)}});
}

}  // namespace quorvel::fixtures
