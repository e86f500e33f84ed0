// The report text of a successful remesh: one "key = value" line per
// counter, the size asked for first, then the counters in report order, then
// "seconds = {:.3}", and in the n-gon mode the merged face count last.
#pragma once

#include <string>

#include "run/remesh_output.hpp"
#include "run/settings.hpp"

namespace quorvel::capi {

std::string remesh_report_text(const Settings& settings, const RemeshOutput& output,
                               double seconds);

}  // namespace quorvel::capi
