// Creases of a result: edges of the result polygon mesh at which the input
// surface bends sharply, each with a weight in (0, 1] that a subdivision or a
// display can use as crease sharpness (1 for every hard edge). They travel
// with the result to the caller.
#pragma once

#include <cstdint>

namespace quorvel {

struct Crease {
    std::uint32_t a = 0;  // result vertex, a < b
    std::uint32_t b = 0;  // result vertex
    double weight = 0.0;  // in (0, 1]; 1 for a hard edge

    bool operator==(const Crease&) const = default;
};

}  // namespace quorvel
