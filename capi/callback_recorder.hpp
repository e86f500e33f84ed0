// The run's Recorder over the host's progress callback: every stage name goes
// to the callback on the calling thread, and a non-zero answer stops the run.
// A stop is final: some retries drop the error of the attempt they retry, so
// the sink remembers the stop and answers it again at every later stage
// without asking the host again. The remembered stop is the flag that the
// stages' tokens read.
#pragma once

#include <atomic>

#include "run/recorder.hpp"

namespace quorvel::capi {

using ProgressCallback = int (*)(const char* stage, void* user_data);

class CallbackRecorder final : public Recorder {
public:
    CallbackRecorder(ProgressCallback callback, void* user_data)
        : callback_(callback), user_data_(user_data) {}

    bool enabled() const override { return false; }
    void record(std::string_view, const RecordValue&) override {}
    Status stage(std::string_view name) override;
    StopToken stop_token() const override { return StopToken(stopped_); }

private:
    ProgressCallback callback_;
    void* user_data_;
    std::atomic<bool> stopped_ = false;
};

}  // namespace quorvel::capi
