// The one module that reads the process environment: the worker-thread bound
// (`QUORVEL_THREADS`), the experiment switches that the quantizer takes from
// every layout attempt, the slow log (`QUORVEL_SLOW_LOG`), and plain reads
// for the diagnostic switches (`QUORVEL_TRACE`, `QUORVEL_DEBUG_...`,
// `QUORVEL_PASS_SEARCH`).
// Nothing is cached: every call reads the environment again, so a change
// between two calls takes effect at the next one. Normal runs set none of
// these variables. A variable is present when the environment holds it,
// whatever its value, also when it is empty.
// Every function may be called from several threads at once; none of them
// changes the environment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/slow_log.hpp"

namespace quorvel {

// Switches for experiments with the quantizer; the defaults are what a run
// without any of the variables does.
struct ExperimentSwitches {
    // Directories, as the environment holds their bytes; an empty value is absent.
    std::optional<std::string> export_turns;  // QUORVEL_EXPORT_TURNS: problems are written here
    std::optional<std::string> lengths;       // QUORVEL_LENGTHS: imposed lengths are read from here
    std::optional<std::string> aimed;         // QUORVEL_AIMED: aimed lengths are read from here
    // Phases of the search; each flag changes only by the variable's presence.
    bool cut_rounds = true;       // false under QUORVEL_NO_CUT_ROUNDS
    bool aimed_repair = true;     // false under QUORVEL_NO_AIMED_REPAIR
    bool corridors = false;       // true under QUORVEL_CORRIDORS
    bool active_set = true;       // false under QUORVEL_NO_ACTIVE_SET
    bool deviation_cap = true;    // false under QUORVEL_NO_DEVIATION_CAP
    bool deviation_floor = true;  // false under QUORVEL_NO_DEVIATION_FLOOR
    bool fold_guard = true;       // false under QUORVEL_NO_FOLD_GUARD
    std::uint64_t jitter_seed = 0;             // QUORVEL_JITTER_SEED: seeds the length jitter
    std::optional<std::uint64_t> extra_draws;  // QUORVEL_EXTRA_DRAWS; absent = the usual count
    double active_set_floor = 0.0;             // QUORVEL_ACTIVE_SET_FLOOR: a share in [0, 1]
    // QUORVEL_CLOSE_WAYS: the ways of closing loops to keep, each 0..7, in
    // the order written, repeats kept; present and empty keeps none.
    std::optional<std::vector<std::uint64_t>> close_ways;

    bool operator==(const ExperimentSwitches&) const = default;
};

// Diagnostic switches that stages take as fields of their params; each
// stays off when its variable is absent.
struct DiagnosticSwitches {
    bool trace = false;        // QUORVEL_TRACE: the cross field's power rounds
    bool debug_index = false;  // QUORVEL_DEBUG_INDEX: index disagreements of the placer
    std::optional<std::string> debug_index_patch;  // QUORVEL_DEBUG_INDEX_PATCH, as text

    bool operator==(const DiagnosticSwitches&) const = default;
};

DiagnosticSwitches read_diagnostic_switches();

// The upper bound on worker threads, at least 1: `QUORVEL_THREADS` when it
// is a plain decimal whole number (optional leading "+", no blanks; 0 counts
// as 1), otherwise the number of processors this process may run on.
// There is no other cap: a starter of threads must answer a failure to start
// one (std::system_error) with an error, not end the process.
std::uint64_t thread_count();

// The processors this process may run on (its affinity mask), at least 1.
std::uint64_t processor_count();

// Reads the switches in a fixed order and stops at the first malformed
// value: InvalidParameters "{name}={value}: expected {what}".
Result<ExperimentSwitches> read_experiment_switches();

// write_slow_log comes from base/slow_log.hpp, included above.

// Plain reads, for switches that need no parsing.
bool env_present(const char* name);
// The value's bytes as the environment holds them.
std::optional<std::string> env_bytes(const char* name);
// The value as text: every invalid UTF-8 sequence becomes U+FFFD.
std::optional<std::string> env_text(const char* name);

// `bytes` with each maximal invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quorvel
