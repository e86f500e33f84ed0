// The call file of one quantization, written under the export directory for
// study: the chosen candidate of loop closing against the plain lengths,
// with the lattice check and the strips of the chosen lengths. It sits above
// loop closing, whose candidates it describes; the other experiment files
// sit below it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "quantization/loop_closing.hpp"
#include "quantization/quantizer.hpp"
#include "tmesh/layout.hpp"

namespace quorvel {

// What the call file describes: the chosen candidate against the plain
// lengths, which are always the list's last entry.
struct CallExport {
    const Layout& layout;
    const QuantizeRequest& request;
    const LengthCandidate& chosen;
    const LengthCandidate& plain;
    std::span<const double> targets;      // T, the jittered map lengths
    std::span<const double> map_lengths;
    std::span<const Fold> folds;
};

// The call file D/{key}.json; export_call writes it and the lengths file
// D/{key}.txt.
std::string call_file_text(const CallExport& call);
void export_call(std::string_view directory, const CallExport& call);

}  // namespace quorvel
