// The analysis handle that quorvel_analyse gives the host: the core's size
// analysis of one triangle mesh, made once and asked any number of times.
// The handle holds only the analysis record; every question runs its core
// query at call time, so answers are never cached and one handle may be
// asked from several threads at once. A failed handle has no analysis and a
// non-empty error text, and answers 0 to every question.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "driver/analysis.hpp"
#include "quorvel.h"

// The record behind the opaque C type.
struct quorvel_analysis {
    std::optional<quorvel::Analysis> analysis;  // absent when the creator failed
    std::string error;                          // empty on success
    std::size_t vertex_count = 0;               // bounds every per-vertex output
};

namespace quorvel::capi {

using AnalysisHandle = ::quorvel_analysis;

inline constexpr std::string_view kAnalyseFault = "quorvel failed unexpectedly while analysing";

// A failed handle carrying `error`; a text that could not be given out as a
// C text (empty, or holding a NUL byte) becomes the unexpected-fault text,
// so a failed handle always explains itself.
std::unique_ptr<AnalysisHandle> failed_analysis(std::string_view error);

// The handle that `make` builds, or a failed one with the unexpected-fault
// text: nothing unwinds into the host. Should even the failed handle not be
// allocated, the process ends here (noexcept).
template <class Make>
AnalysisHandle* contained_analysis(Make&& make) noexcept {
    try {
        return make().release();
    } catch (...) {
        return failed_analysis(kAnalyseFault).release();
    }
}

}  // namespace quorvel::capi
