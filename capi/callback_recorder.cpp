#include "callback_recorder.hpp"

#include <string>

#include "boundary.hpp"

namespace quorvel::capi {

Status CallbackRecorder::stage(std::string_view name) {
    if (stopped_.load(std::memory_order_relaxed)) return Error::stopped();
    if (callback_ == nullptr) return {};
    // The host sees a NUL-terminated copy, valid during the call only.
    const std::string text = owned_c_text(name);
    if (callback_(text.c_str(), user_data_) != 0) {
        stopped_.store(true, std::memory_order_relaxed);
        return Error::stopped();
    }
    return {};
}

}  // namespace quorvel::capi
