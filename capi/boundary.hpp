// Shared rules of the C boundary: texts handed to the caller, and the
// containment of faults, so that nothing ever unwinds into the host.
#pragma once

#include <exception>
#include <memory>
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

// The error text of the handle a creator gives back when memory ran out
// even for a failed handle of its own.
inline constexpr std::string_view kOutOfMemory = "quorvel ran out of memory";

// One failed handle per handle type, made when the library is loaded, so
// that a creator still has a handle to give when no memory is left. It is
// never written after loading and never freed: each family's free function
// passes over it.
template <class Handle>
Handle make_out_of_memory_handle() {
    Handle handle{};
    handle.error = kOutOfMemory;
    return handle;
}

template <class Handle>
inline const Handle out_of_memory_handle = make_out_of_memory_handle<Handle>();

// The handle of the family's creators is given out as non-const.
template <class Handle>
Handle* out_of_memory() {
    return const_cast<Handle*>(&out_of_memory_handle<Handle>);
}

template <class Handle>
bool is_out_of_memory(const Handle* handle) {
    return handle == &out_of_memory_handle<Handle>;
}

// Releases a handle a creator gave out; the out-of-memory handle stays.
template <class Handle>
void free_handle(Handle* handle) {
    if (!is_out_of_memory(handle)) delete handle;
}

// The handle that `make` builds; when it throws, the failed handle that
// `fail` builds; when that throws too (no memory even for it), the
// out-of-memory handle. Nothing unwinds into the host.
template <class Handle, class Make, class Fail>
Handle* contained_handle(Make&& make, Fail&& fail) noexcept {
    try {
        return make().release();
    } catch (...) {
    }
    try {
        return fail().release();
    } catch (...) {
    }
    return out_of_memory<Handle>();
}

}  // namespace quorvel::capi
