// The measures the triangles method's rim mend judges a triangle by, kept
// per triangle and place of its corners: every try of a change judges the
// whole ring round it again, before and after, and most of the ring is the
// same each time (the nearest-point queries of the turned test took nearly
// all the time where many holes lie closer together than an edge). Each
// triangle, by its corners, keeps two places: as it is and as the try being
// judged moves it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/flat_hash_map.hpp"
#include "base/vec3.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel {

struct TriangleMeasures {
    double least_angle = 0.0;  // radians
    signed char turned = -1;   // -1 until asked
    double off = -1.0;         // the mend's off-surface share; -1 until asked
};

class TriangleMeasureCache {
public:
    // The measures of triangle t with its corners at `at`: kept ones when
    // either kept place is `at`, else new ones over the place met least
    // lately, the least corner filled in. The reference holds until the
    // next call. At most kMostMeasured triangles are kept: past that the
    // cache starts empty again.
    TriangleMeasures& at(const Tri& t, const std::array<Vec3, 3>& at);

    static constexpr std::size_t kMostMeasured = std::size_t(1) << 20;

private:
    struct MeasuredPlace {
        std::array<Vec3, 3> at;
        TriangleMeasures measures;
        bool is_set = false;
    };
    struct MeasuredTriangle {
        std::array<MeasuredPlace, 2> places;
        std::uint8_t last = 1;  // the place met last
    };
    using MeasureMap =
        FlatHashMap<std::array<std::uint32_t, 3>, MeasuredTriangle, ArrayHash<std::uint32_t, 3>>;
    MeasureMap measured_;
};

}  // namespace quorvel
