// The retries of an instant-meshes run for the count asked: once the
// ladder of attempts has chosen a sound result, one that misses the quads
// asked for is meshed a few times more, with the edge length or the rest
// of its spacing scaled by the miss, and the nearest to the count kept.
// Each retry is an attempt like the ladder's (instant_meshes_attempt), with
// its checkpoint; the same seed gives the same result whatever the number
// of workers.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "methods/instant_meshes_attempt.hpp"
#include "run/remesh_output.hpp"

namespace quorvel {

// What the retries read and add to, borrowed from the run's ladder.
struct CountRetry {
    const AttemptInputs& inputs;
    double asked = 0.0;        // the edge length asked for
    double first_k = 0.0;      // the ladder's first edge length
    double asked_quads = 0.0;  // the quads the edge length asked gives
    Stopwatch& stopwatch;
    std::vector<Attempt>& attempts;  // a kept retry is appended
    std::vector<Timing>& timings;    // every retry's timings are merged in
    // Whether an attempt keeps the input's kind of surface and lies near it.
    std::function<bool(const Attempt&)> is_sound;
};

// A sound result at the density asked for, spaced alike throughout, whose
// count misses the quads asked for by more than a tenth: meshed again with
// the edge length scaled by the miss (see the source). `chosen` moves to a
// kept retry. Only a stop ends it with an error.
Status retry_for_count(CountRetry& run, std::size_t& chosen);

// A sound result at the density asked for, finer round thin parts, more
// than a tenth over the quads asked: meshed again with the rest coarser
// (see the source). `chosen` moves to a kept retry. Only a stop ends it
// with an error.
Status retry_with_coarser_rest(CountRetry& run, std::size_t& chosen);

}  // namespace quorvel
