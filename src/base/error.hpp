// The library's one error type and the value-or-error record that every
// fallible core operation returns. Expected failures (bad input, a failed
// solve, a stop request) travel as values; broken internal invariants throw
// `InternalFault` through QUORVEL_CHECK, and only the C boundary catches it.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {

// Tag values are fixed: code that switches on the variant relies on them.
enum class ErrorKind : std::uint8_t {
    Io = 0,
    Parse = 1,
    InvalidMesh = 2,
    InvalidParameters = 3,
    Numerical = 4,
    Stopped = 5,
    LockedCurves = 6,
};

class Error {
public:
    static Error io(std::error_code code);
    static Error parse(std::string message, std::uint64_t line);
    static Error invalid_mesh(std::string text);
    static Error invalid_parameters(std::string text);
    static Error numerical(std::string text);
    static Error stopped();
    // `curves` are 0-based; the text shows them from 1.
    static Error locked_curves(std::vector<std::uint64_t> curves, std::string reason);

    ErrorKind kind() const { return kind_; }
    // The variant's own text: the parse message, the mesh/parameter/numerical
    // text, or the locked-curves reason. Empty for Io and Stopped.
    const std::string& message() const { return text_; }
    std::uint64_t line() const { return line_; }
    const std::vector<std::uint64_t>& curves() const { return curves_; }
    const std::string& reason() const { return text_; }
    const std::error_code& io_code() const { return io_; }

    bool operator==(const Error& other) const = default;

private:
    explicit Error(ErrorKind kind) : kind_(kind) {}

    ErrorKind kind_;
    std::string text_;
    std::uint64_t line_ = 0;
    std::vector<std::uint64_t> curves_;
    std::error_code io_;
};

// Appends the error's text ("invalid mesh: ...", "stopped on request", ...).
void display_error(const Error& error, std::string& sink);
std::string display_error(const Error& error);

// A broken internal invariant: never caused by user input, contained at the
// C boundary.
class InternalFault : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

[[noreturn]] void internal_fault(std::string_view what);

#define QUORVEL_CHECK(condition, what)                  \
    do {                                                \
        if (!(condition)) ::quorvel::internal_fault(what); \
    } while (false)

// Checked indexing for containers whose index comes from mesh data.
[[noreturn]] void index_fault(std::size_t index, std::size_t size);

template <class Container>
decltype(auto) at(Container& c, std::size_t i) {
    if (i >= c.size()) index_fault(i, c.size());
    return c[i];
}

// Either a value or an Error.
template <class T>
class [[nodiscard]] Result {
public:
    Result(const T& value) : state_(std::in_place_index<0>, value) {}
    Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}
    template <class U>
        requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
                 !std::is_same_v<std::decay_t<U>, Error> &&
                 !std::is_same_v<std::decay_t<U>, Result>)
    Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}

    explicit operator bool() const { return state_.index() == 0; }
    bool has_value() const { return state_.index() == 0; }

    T& value() & { check_value(); return std::get<0>(state_); }
    const T& value() const& { check_value(); return std::get<0>(state_); }
    T&& value() && { check_value(); return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& {
        if (state_.index() != 1) internal_fault("the error of a result that holds a value");
        return std::get<1>(state_);
    }
    Error&& error() && {
        if (state_.index() != 1) internal_fault("the error of a result that holds a value");
        return std::get<1>(std::move(state_));
    }

private:
    void check_value() const {
        if (state_.index() != 0) internal_fault("the value of a result that holds an error");
    }
    std::variant<T, Error> state_;
};

// Success or an Error.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    explicit operator bool() const { return !error_; }
    bool has_value() const { return !error_; }
    const Error& error() const& {
        if (!error_) internal_fault("the error of a result that holds a value");
        return *error_;
    }
    Error&& error() && {
        if (!error_) internal_fault("the error of a result that holds a value");
        return std::move(*error_);
    }

private:
    std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace quorvel
