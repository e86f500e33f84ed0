/*
 * Builds each kind of error through a named factory and turns errors into readable text. The
 * private constructor sets only the kind; the factory then fills the fields which that kind uses,
 * and the others stay empty or zero. display_error switches on the kind and reads the same fields
 * back, so a new kind needs a factory and a case here. Broken invariants leave by exception
 * through internal_fault instead of as an Error value.
 */
#include "base/error.hpp"

#include <string>

// The texts are joined by hand rather than through base/format, which
// reports its own faults through this file.

namespace quorvel {

Error Error::io(std::error_code code) {
    Error e(ErrorKind::Io);
    e.io_ = code;
    return e;
}

Error Error::parse(std::string message, std::uint64_t line) {
    Error e(ErrorKind::Parse);
    e.text_ = std::move(message);
    e.line_ = line;
    return e;
}

Error Error::invalid_mesh(std::string text) {
    Error e(ErrorKind::InvalidMesh);
    e.text_ = std::move(text);
    return e;
}

Error Error::invalid_parameters(std::string text) {
    Error e(ErrorKind::InvalidParameters);
    e.text_ = std::move(text);
    return e;
}

Error Error::numerical(std::string text) {
    Error e(ErrorKind::Numerical);
    e.text_ = std::move(text);
    return e;
}

Error Error::stopped() { return Error(ErrorKind::Stopped); }

Error Error::locked_curves(std::vector<std::uint64_t> curves, std::string reason) {
    Error e(ErrorKind::LockedCurves);
    e.curves_ = std::move(curves);
    // The reason shares its field with the other kinds' messages, so message() and reason() return
    // the same string.
    e.text_ = std::move(reason);
    return e;
}

void display_error(const Error& error, std::string& sink) {
    switch (error.kind()) {
        case ErrorKind::Io:
            sink += "i/o error: ";
            sink += error.io_code().message();
            return;
        case ErrorKind::Parse:
            sink += "parse error at line " + std::to_string(error.line()) + ": ";
            sink += error.message();
            return;
        case ErrorKind::InvalidMesh:
            sink += "invalid mesh: ";
            sink += error.message();
            return;
        case ErrorKind::InvalidParameters:
            sink += "invalid parameters: ";
            sink += error.message();
            return;
        case ErrorKind::Numerical:
            sink += "numerical failure: ";
            sink += error.message();
            return;
        case ErrorKind::Stopped:
            sink += "stopped on request";
            return;
        case ErrorKind::LockedCurves: {
            const auto& curves = error.curves();
            const bool one = curves.size() == 1;
            std::string numbers;
            for (std::size_t i = 0; i < curves.size(); ++i) {
                if (i > 0) numbers += ", ";
                // Curves 0 and 4 read as "locked curves 1, 5 could not be held".
                numbers += std::to_string(curves[i] + 1);
            }
            const char* pronoun = one ? "it" : "them";
            sink += one ? "locked curve " : "locked curves ";
            sink += numbers;
            sink += " could not be held (";
            sink += error.reason();
            sink += "): unlock ";
            sink += pronoun;
            sink += " to let the quads go their way there, or draw ";
            sink += pronoun;
            sink += " elsewhere";
            return;
        }
    }
    // Each case above returns, so this is reached only by a value outside the enumeration.
    internal_fault("an error of unknown kind");
}

std::string display_error(const Error& error) {
    std::string text;
    display_error(error, text);
    return text;
}

// The view is copied into a string first, since it need not end in a null character and the
// exception must own its text.
void internal_fault(std::string_view what) { throw InternalFault(std::string(what)); }

// Called by at() before the element is touched; index 5 in 3 entries reads "index 5 out of range
// of 3 entries".
void index_fault(std::size_t index, std::size_t size) {
    internal_fault("index " + std::to_string(index) + " out of range of " + std::to_string(size) +
                   " entries");
}

}  // namespace quorvel
