/*
 * Builds the report by appending formatted lines to one string, so the order of the statements is
 * the order of the lines.
 */
#include "report.hpp"

#include "base/format.hpp"

namespace quorvel::capi {

std::string remesh_report_text(const Settings& settings, const RemeshOutput& output,
                               double seconds) {
    std::string text;
    const SizeTarget& target = settings.size_target;
    // Each of these accessors gives null unless the target is of its kind, so at most one branch
    // writes. A range writes two lines, the largest first.
    if (const auto* quads = target.quads()) {
        text += format("quads_asked = {}\n", quads->count);
    } else if (const auto* length = target.edge_length()) {
        text += format("edge_length_asked = {}\n", length->length);
    } else if (const auto* range = target.range()) {
        text += format("largest_asked = {}\nsmallest_asked = {}\n", range->largest, range->smallest);
    }
    for (const ReportEntry& entry : report_entries(output))
        text += format("{} = {}\n", entry.key, report_value_text(entry.value));
    text += format("seconds = {:.3}\n", seconds);
    // In other face modes the key is left out altogether rather than given as 0.
    if (settings.faces == FaceKind::Ngons)
        text += format("merged_faces = {}\n", output.report.merged_faces);
    return text;
}

}  // namespace quorvel::capi
