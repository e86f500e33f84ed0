// A stage's view of its run's stop request. A host stops a run by answering a
// progress call; the run then sets a flag that every long loop of a stage
// reads at its head (each solve round, rounding trial, draw, trace round,
// smoothing round, ...), so that the stage ends within moments instead of at
// the next progress call. A token is two pointers, copied into a stage's
// params by the method that calls it; a default token never asks to stop.
//
// A check that sees the flag answers `Error::stopped()`, which the stage
// returns unchanged, as it returns a Stopped answer of the recorder's stage.
// Without a stop the checks change nothing a stage computes.
//
// `where` names the loop that checks, in a few words of the stage's own
// terms ("map solve", "integer map", "tracing", "walls", "draws", "smoothing"):
// only the check hook reads it.
#pragma once

#include <atomic>
#include <string_view>

#include "base/error.hpp"

namespace quorvel {

// A seam for tests: sees every check of the tokens that carry it, on the
// checking thread. `before_check` runs before the flag is read (a test may
// wait there until the flag is set, to stop a run inside a chosen loop);
// `saw_stop` runs when the check found the flag set.
class StopCheckHook {
public:
    virtual ~StopCheckHook() = default;
    virtual void before_check(std::string_view where, const std::atomic<bool>& flag) const = 0;
    virtual void saw_stop(std::string_view where) const = 0;
};

class StopToken {
public:
    // Never asks to stop.
    StopToken() = default;
    // Reads `flag`, which must outlive the token and its copies.
    explicit StopToken(const std::atomic<bool>& flag, const StopCheckHook* hook = nullptr)
        : flag_(&flag), hook_(hook) {}

    // True once the run was asked to stop.
    bool stop_requested(std::string_view where) const {
        if (flag_ == nullptr) return false;
        if (hook_ != nullptr) return hooked_check(where);
        // Only the flag itself is shared: no other memory is ordered with it.
        return flag_->load(std::memory_order_relaxed);
    }

    // `Error::stopped()` once the run was asked to stop, else success.
    Status check(std::string_view where) const {
        if (stop_requested(where)) return Error::stopped();
        return {};
    }

    // The hook carried on to the token of another flag (a piece worker's).
    const StopCheckHook* hook() const { return hook_; }

private:
    bool hooked_check(std::string_view where) const;

    const std::atomic<bool>* flag_ = nullptr;
    const StopCheckHook* hook_ = nullptr;
};

}  // namespace quorvel
