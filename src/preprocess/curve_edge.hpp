// An edge along one of the caller's drawn curves: in the work mesh's vertex
// numbers on a work surface, in the result's on a result.
#pragma once

#include <cstdint>

namespace quorvel {

struct CurveEdge {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint32_t curve = 0;  // index into the run's curve list (its Guides curves)

    bool operator==(const CurveEdge&) const = default;
};

}  // namespace quorvel
