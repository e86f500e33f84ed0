// Which points of a quad the fitting stage pulls onto the input surface.
// The run settings carry it under the key "fitter"; it is defined here, with
// the stage that gives it its meaning, so that the stage can take it without
// reaching up to the run.
#pragma once

#include <cstdint>

namespace quorvel {

// Enumerator values are fixed: reports and the C boundary write them as bytes.
enum class Fitter : std::uint8_t {
    LeastSquares = 0,  // "least-squares": bilinear points of each quad
    LimitSurface = 1,  // "limit-surface": fit the Catmull-Clark limit surface
};

}  // namespace quorvel
