// The worker threads of the pieces driver. Only the calling thread ever
// calls the caller's recorder: workers announce stages over a text channel
// that the calling thread forwards, and once the caller answers an error a
// shared stop flag makes every worker's next stage answer Stopped.
// Outcomes sit at their queue positions, so the result does not depend on
// which worker ran which piece.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "methods/pieces_queue.hpp"
#include "run/recorder.hpp"

namespace quorvel {

// Starts a thread running `body`, moved into it (a copy left behind would
// hold a sending end open); throws std::system_error when it cannot.
using ThreadStart = std::function<std::thread(std::function<void()> body)>;

// A plain std::thread running `body`.
std::thread start_plain_thread(std::function<void()> body);

// One queued piece meshed, its stages announced to the recorder given.
using QueueJob = std::function<PieceOutcome(const QueuedPiece& entry, Recorder& recorder)>;

// The pieces of the queue through `job` on `workers` threads (at least 2),
// each started by `start`. Answers the error the caller's recorder gave
// (the outcomes are then dropped) or the outcomes in queue order. A thread
// that cannot be started sets the stop flag, the started ones are drained
// and joined, and InvalidParameters is returned. A fault thrown in a
// worker is thrown again here once every worker has ended.
Result<std::vector<PieceOutcome>> run_queue_on_threads(std::uint64_t workers,
                                                       std::span<const QueuedPiece> queue,
                                                       const QueueJob& job, Recorder& recorder,
                                                       const ThreadStart& start);

}  // namespace quorvel
