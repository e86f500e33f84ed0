// The options of the reflection repair: those of the check, then the move
// and crease limits and the number of rounds.
#pragma once

#include <cstdint>

#include "tools/reflection_context.hpp"

namespace quorvel {

struct RepairOptions {
    double plane_tolerance = 0.002;  // as in ReflectionOptions; also the flat-face tolerance of moves
    double angle = 1.0;              // degrees, as in ReflectionOptions
    double ring_tolerance = 0.15;    // as in ReflectionOptions; also sets the widening targets
    double sharp_crease = 0.999;     // fixed
    double move_tolerance = 0.1;     // farthest a vertex ends from its input, share of its shortest edge
    double crease_turn = 30.0;       // degrees: smallest turn across an edge that may become a crease
    std::uint64_t max_rounds = 8;    // moving rounds at most; fixed

    ReflectionOptions check() const {
        return {plane_tolerance, angle, ring_tolerance, sharp_crease};
    }
};

}  // namespace quorvel
