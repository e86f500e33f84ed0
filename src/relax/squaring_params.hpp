// The parameters of the quad squaring relaxation. The quad-layout method
// carries them in its constants and hands them through unchanged; the
// squaring gives them their meaning.
#pragma once

#include <cstdint>

#include "base/stop_token.hpp"

namespace quorvel {

struct SquaringParams {
    std::uint64_t rounds = 60;  // relaxation rounds
    double max_drift = 0.5;     // farthest a vertex moves, in local edge lengths
    double smoothing = 0.25;    // weight of the neighbours' mean in a vertex's target
    double step = 0.6;          // fraction of the way to the target per round, in (0, 1]
    double sine_floor = 0.3;    // floor of the worst corner sine a move may leave
    double spare = 0.0;         // read by nothing
    // The run's stop, read at each round: a stop ends the rounds there and
    // leaves the mesh part relaxed, for a run that is ending anyway.
    StopToken stop;
};

}  // namespace quorvel
