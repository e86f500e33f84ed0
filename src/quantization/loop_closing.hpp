// Loop closing: the part of the quantizer that looks for whole lengths whose
// strips of quads close on themselves instead of spiralling. It judges the
// plain lengths, finds for each of the eight search ways the turns worth
// holding, runs one way job per distinct set of held turns on the shared
// pool, then the slow quality (three rounds of the ring search, when an
// engine takes it on) and the extra draws (whole quantizations under other
// jitter seeds, as many as the closing budget affords), and keeps every
// result that beats the plain lengths under the same limits (quad count,
// deviation from the targets, distance of folds from grid lines). It hands
// back at most three kept candidates, best first, and the plain lengths last.
//
// The judge and the setup every search shares are in loop_closing_judge,
// the draws in loop_closing_draws, each public so that it can be tried on
// its own.
//
// Assumes: one length per arc everywhere; the plain lengths come from the
// plain search over the same Layout and targets.
// Guarantees: the candidate list does not depend on the number of workers;
// the plain lengths are always its last entry.
#pragma once

#include <vector>

#include "base/error.hpp"
#include "quantization/loop_closing_draws.hpp"
#include "quantization/loop_closing_judge.hpp"
#include "quantization/quantizer.hpp"

namespace quorvel {

// The candidate list of loop closing; adds the way jobs' work to `header`
// (moves, scanned, most_found, ran_out; the draws keep their own work but
// set ran_out when the budget cuts them down). An Error of the progress
// ends it, and so does the request's stop flag ("stopped on request").
// Writes the slow log's lines of the slow quality and the draws.
//
// The way jobs run as one flat set of pool tasks, and so do the draws: each
// draw's plain search, then its way jobs, without waiting for other draws.
// A draw is the quantization `run_extra_draw` makes, except that it takes
// the turn search from here (it reads only the map lengths). With closing
// work, each way job draws all its searches and repairs from one share of
// it, and the draws divide what the way jobs leave.
Result<std::vector<LengthCandidate>> close_loops(const LoopClosingInput& input,
                                                 QuantizedLengths& header,
                                                 QuantizationProgress& progress);

}  // namespace quorvel
