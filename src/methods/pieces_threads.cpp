#include "methods/pieces_threads.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/format.hpp"

namespace quorvel {

namespace {

using u64 = std::uint64_t;

struct PieceSlot {
    std::mutex mutex;
    std::optional<PieceOutcome> outcome;
};

// Owned by the calling thread; workers use it by reference.
struct ThreadedSection {
    std::span<const QueuedPiece> queue;
    const QueueJob& job;
    std::atomic<u64> next{0};
    std::atomic<bool> stop{false};
    std::vector<PieceSlot> slots;
    std::mutex fault_mutex;
    std::exception_ptr fault;  // the first fault thrown in a worker

    ThreadedSection(std::span<const QueuedPiece> q, const QueueJob& j)
            : queue(q), job(j), slots(q.size()) {}
};

void piece_worker(ThreadedSection& section, TextSender sender, const StopCheckHook* hook) {
    // The recorder owns the sending end, so the channel closes for the
    // forwarding loop when the last worker leaves this function.
    ChannelRecorder channel(std::move(sender), section.stop, hook);
    try {
        for (;;) {
            const u64 position = section.next.fetch_add(1, std::memory_order_relaxed);
            if (position >= section.queue.size()) return;
            PieceOutcome outcome = section.job(section.queue[position], channel);
            PieceSlot& slot = section.slots[position];
            std::lock_guard lock(slot.mutex);
            slot.outcome.emplace(std::move(outcome));
        }
    } catch (...) {
        // The other workers go on; the calling thread throws it again once
        // all have ended.
        std::lock_guard lock(section.fault_mutex);
        if (!section.fault) section.fault = std::current_exception();
    }
}

// Joins every started worker when the calling thread leaves the section in
// any way; the stop flag makes workers still running end at their next stage.
struct WorkerJoiner {
    std::vector<std::thread>& threads;
    std::atomic<bool>& stop;

    ~WorkerJoiner() {
        for (std::thread& thread : threads) {
            if (!thread.joinable()) continue;
            stop.store(true, std::memory_order_relaxed);
            thread.join();
        }
    }
};

}  // namespace

std::thread start_plain_thread(std::function<void()> body) { return std::thread(std::move(body)); }

Result<std::vector<PieceOutcome>> run_queue_on_threads(std::uint64_t workers,
                                                       std::span<const QueuedPiece> queue,
                                                       const QueueJob& job, Recorder& recorder,
                                                       const ThreadStart& start) {
    QUORVEL_CHECK(workers >= 2, "a threaded section has at least two workers");
    ThreadedSection section(queue, job);
    auto [sender, receiver] = make_text_channel();
    std::optional<Error> held;

    std::vector<std::thread> threads;
    threads.reserve(workers);
    const WorkerJoiner joiner{threads, section.stop};
    const StopCheckHook* hook = recorder.stop_token().hook();
    for (u64 w = 0; w < workers; ++w) {
        try {
            threads.push_back(start([&section, hook, worker_end = sender]() mutable {
                piece_worker(section, std::move(worker_end), hook);
            }));
        } catch (const std::system_error& e) {
            // The workers already running see Stopped at their next stage;
            // the forwarding loop below drains them.
            section.stop.store(true, std::memory_order_relaxed);
            held = Error::invalid_parameters(
                format("piece worker {} of {} could not be started ({}): set QUORVEL_THREADS "
                       "lower",
                       w + 1, workers, e.code().message()));
            break;
        }
    }
    sender.close();

    while (std::optional<std::string> name = receiver.receive()) {
        if (held) continue;
        if (Status answer = recorder.stage(*name); !answer) {
            section.stop.store(true, std::memory_order_relaxed);
            held = std::move(answer).error();
        }
    }
    for (std::thread& thread : threads) thread.join();

    if (section.fault) std::rethrow_exception(section.fault);
    if (held) return std::move(*held);
    std::vector<PieceOutcome> outcomes;
    outcomes.reserve(queue.size());
    for (PieceSlot& slot : section.slots) {
        if (slot.outcome)
            outcomes.push_back(std::move(*slot.outcome));
        else
            outcomes.push_back(Error::stopped());
    }
    return outcomes;
}

}  // namespace quorvel
