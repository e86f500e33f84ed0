/*
 * Builds the JSON text of one finished quantization by appending pieces to a single string, then
 * writes it beside a plain lengths file. The measures are worked out afresh here: deviations of
 * the chosen and plain lengths, the lattice check, and last the strips walked over the chosen
 * lengths. Both files take their name from the layout's key, which is also how read_call_lengths
 * finds a lengths file again. No state is kept between calls.
 */
#include "quantization/call_export.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/format.hpp"
#include "quantization/experiment_files.hpp"
#include "quantization/lattice.hpp"
#include "quantization/lattice_check.hpp"
#include "quantization/strips.hpp"

namespace quorvel {

std::string call_file_text(const CallExport& call) {
    const Layout& layout = call.layout;
    const QuantizeSwitches& sw = call.request.switches;
    const PlainLengths& c = call.chosen.lengths;
    const PlainLengths& p = call.plain.lengths;
    // Without an asked quad count the plain count stands in for it, so the miss inside
    // allowed_quads is zero and the tolerance share alone sets the allowance.
    const std::uint64_t wanted = call.request.quads.value_or(p.quads);
    const std::uint64_t allowed = allowed_quads(wanted, call.request.tolerance, p.quads);
    const double plain_deviation = mean_deviation(p.lengths, call.targets, p.scale);
    const double spirals = score_lengths(layout, c.lengths);
    const LatticeCheck check =
        check_lattice(build_lattice(layout, c.lengths), layout, call.request.merge_singularities);
    const std::string key = call_key(layout);

    std::string text = "{";
    // The key starts with the five characters "call-", which substr drops: "call-12-6-3500" is
    // written as "12-6-3500".
    text += format("\"call\":\"{}\",\"scale\":{},\"quads\":{},\"wanted\":{},\"allowed\":{},",
                   std::string_view(key).substr(5), plain_real_text(c.scale), c.quads, wanted,
                   allowed);
    text += format("\"plain_quads\":{},\"plain_scale\":{},\"plain_deviation\":{},\"deviation\":{},",
                   p.quads, plain_real_text(p.scale), plain_real_text(plain_deviation),
                   plain_real_text(mean_deviation(c.lengths, call.targets, c.scale)));
    // Both limits are +inf when their switch is off. JSON has no infinity, so json_number turns
    // them into null.
    text += format("\"most_deviation\":{},\"off_folds\":{},\"most_off_folds\":{},",
                   json_number(deviation_cap(plain_deviation, sw)),
                   plain_real_text(integer_deviation(call.folds, c.lengths)),
                   json_number(fold_allowance(call.folds, p.lengths, sw)));
    // A score that is not finite is written as -1, which keeps the field a number.
    text += format("\"spirals\":{},\"turns_held\":{},\"from_selector\":{},",
                   plain_real_text(std::isfinite(spirals) ? spirals : -1.0), call.chosen.held,
                   call.chosen.from_selector);
    if (call.chosen.way)
        text += format("\"way\":{},\"round\":{},", *call.chosen.way, call.chosen.round);
    else
        text += "\"way\":null,\"round\":null,";
    const auto debug = [](double v) { return debug_real_text(v); };
    text += "\"real\":";
    text += list_text(call.targets, ", ", debug);
    text += ",\"exact\":";
    text += list_text(call.map_lengths, ", ", debug);
    const std::pair<const char*, std::span<const std::int64_t>> lists[] = {
        {"lengths", c.lengths}, {"plain_lengths", p.lengths}, {"lower", c.lower}, {"plain_lower", p.lower}};
    for (const auto& [name, values] : lists) {
        text += format(",\"{}\":", name);
        text += list_text(values, ", ", integer_text);
    }
    text += ",\"folds\":[";
    for (std::size_t i = 0; i < call.folds.size(); ++i) {
        const Fold& f = call.folds[i];
        if (i != 0) text += ',';
        text += format("[{},{},{}]", f.arc, plain_real_text(f.t), plain_real_text(f.weight));
    }
    text += "],\"reopen\":";
    text += list_text(check.reopen, ", ", [](std::uint64_t v) { return std::to_string(v); });
    text += format(",\"unexplained\":{},\"wrong_singularities\":{},", check.unexplained,
                   check.wrong_singularities);
    write_layout_json(text, layout);

    // The strips of the chosen lengths, with the conditions that keep them.
    const std::vector<double> whole(c.lengths.begin(), c.lengths.end());
    // The limit grows with the square root of the quad count: 400 quads give 120. The inner max
    // keeps it at 6 for an empty result.
    const double limit = 6.0 * std::max(1.0, std::sqrt(static_cast<double>(c.quads)));
    const std::vector<Strip> strips =
        walk_strips(layout, whole, cell_middle_stations(), limit, true, true);
    text += ",\"strips\":[";
    for (std::size_t i = 0; i < strips.size(); ++i) {
        const Strip& s = strips[i];
        if (i != 0) text += ',';
        // Doubled braces come out as single ones. "pitch" evaluates the shift form on the whole
        // lengths and "field" on the targets; the factor c.scale brings the latter to the same
        // unit, so the two can be compared.
        text += format("{{\"shift\":{},\"around\":{},\"pitch\":{},\"field\":{},\"conditions\":",
                       form_text(s.shift), plain_real_text(s.around),
                       plain_real_text(form_value(s.shift, c.lengths)),
                       plain_real_text(form_value(s.shift, call.targets) * c.scale));
        text += list_text(condition_texts(s.conditions), ",");
        text += '}';
    }
    text += "]}";
    return text;
}

// One key names both files, so they stay a pair. A failed write is reported by write_export_file
// and does not stop the second one.
void export_call(std::string_view directory, const CallExport& call) {
    const std::string key = call_key(call.layout);
    write_export_file(directory, key + ".json", call_file_text(call));
    write_export_file(directory, key + ".txt", lengths_file_text(call.chosen.lengths));
}

}  // namespace quorvel
