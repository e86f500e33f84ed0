#include "base/error.hpp"

#include "base/format.hpp"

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
    e.text_ = std::move(reason);
    return e;
}

void display_error(const Error& error, std::string& sink) {
    switch (error.kind()) {
        case ErrorKind::Io:
            sink += format("i/o error: {}", error.io_code().message());
            return;
        case ErrorKind::Parse:
            sink += format("parse error at line {}: {}", error.line(), error.message());
            return;
        case ErrorKind::InvalidMesh:
            sink += format("invalid mesh: {}", error.message());
            return;
        case ErrorKind::InvalidParameters:
            sink += format("invalid parameters: {}", error.message());
            return;
        case ErrorKind::Numerical:
            sink += format("numerical failure: {}", error.message());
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
                numbers += std::to_string(curves[i] + 1);
            }
            const char* pronoun = one ? "it" : "them";
            sink += format(
                "locked {} {} could not be held ({}): unlock {} to let the quads go their way "
                "there, or draw {} elsewhere",
                one ? "curve" : "curves", numbers, error.reason(), pronoun, pronoun);
            return;
        }
    }
    internal_fault("an error of unknown kind");
}

std::string display_error(const Error& error) {
    std::string text;
    display_error(error, text);
    return text;
}

void internal_fault(std::string_view what) { throw InternalFault(std::string(what)); }

void index_fault(std::size_t index, std::size_t size) {
    internal_fault(format("index {} out of range of {} entries", index, size));
}

}  // namespace quorvel
