// Shared rules of the C boundary: texts handed to the caller, and the
// containment of faults, so that nothing ever unwinds into the host.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace quorvel::capi {

// A text the handle owns and gives out as a C text: a text with a NUL byte
// inside would be cut short by the caller, so it is stored as empty instead.
inline std::string owned_c_text(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return {};
    return std::string(text);
}

// The message an unexpected fault carries, if it carries one.
inline std::string fault_message(std::exception_ptr fault) {
    try {
        std::rethrow_exception(fault);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return {};
}

}  // namespace quorvel::capi
