// A flat set of pool tasks that may add more tasks as they run, and the
// progress texts that fall due as they finish. Loop closing runs its way
// jobs and its draws' plain searches and way jobs as one such set, so that
// no worker waits on a chunk of other work; the progress texts still come
// in the order of the chunks they would have formed. Only the calling
// thread sends texts, so the caller's progress is never called from a
// worker.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/parallel.hpp"
#include "quantization/quantizer.hpp"

namespace quorvel {

// Progress texts that come in order, each once as many jobs have finished
// as the chunk it opens waits for. Sent from the calling thread only.
class DueTexts {
public:
    void add(std::uint64_t after, std::string text) { texts_.emplace_back(after, std::move(text)); }

    Status send(std::uint64_t finished, QuantizationProgress& progress) {
        for (; sent_ < texts_.size() && texts_[sent_].first <= finished; ++sent_)
            if (Status s = progress.stage(texts_[sent_].second); !s) return s;
        return {};
    }

private:
    std::vector<std::pair<std::uint64_t, std::string>> texts_;
    std::size_t sent_ = 0;
};

// Runs job(item, add) for every item, and for every item jobs hand to add,
// as one flat set of pool tasks. The calling thread calls `send_due` between
// its own tasks for the progress texts that fall due; an Error of it calls
// `abandon`, so that the jobs end at their next check, skips the tasks not
// begun and is returned once the rest have ended.
template <class Item, class Job, class Send, class Abandon>
Status run_flat(const std::vector<Item>& items, const Job& job, const Send& send_due,
                const Abandon& abandon) {
    const std::thread::id caller = std::this_thread::get_id();
    std::optional<Error> failed;  // touched by the calling thread alone
    std::atomic<bool> failing{false};
    const auto send = [&] {
        if (std::this_thread::get_id() != caller || failed) return;
        if (Status s = send_due(); !s) {
            failed = s.error();
            failing.store(true, std::memory_order_relaxed);
            abandon();
        }
    };
    isolated_parallel_feed(items, [&](const Item& item, const auto& add) {
        if (!failing.load(std::memory_order_relaxed)) job(item, add);
        send();
    });
    send();
    if (failed) return *failed;
    return {};
}

}  // namespace quorvel
