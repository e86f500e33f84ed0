// Placeholder bodies so the way jobs build before the strips land.
#include "quantization/strips.hpp"

namespace quorvel {

// Yields empty stations, strips, forms and texts, apart from two functions that use their input:
// corridor_of pairs a strip's above and below lists, and scaled_offset_stations keeps the
// fractions it is given.
StripCorridor corridor_of(const Strip& strip) { return {strip.above, strip.below}; }
std::vector<double> cell_middles(double) { return {}; }
std::vector<double> scaled_offsets(std::span<const double>, double) { return {}; }
// Clearing matters when the caller reuses the buffer, as old stations would otherwise remain in
// it.
void StationFunction::fill(double, std::vector<double>& out) const { out.clear(); }
std::vector<double> StationFunction::operator()(double) const { return {}; }
StationFunction cell_middle_stations() { return {}; }
StationFunction scaled_offset_stations(std::vector<double> fractions) {
    return {StationFunction::Kind::ScaledOffsets, std::move(fractions)};
}
std::vector<Strip> walk_strips(const Layout&, std::span<const double>, const StationFunction&,
                               double, bool, bool) {
    return {};
}
LengthForm elements_form(const PatchFrame&, std::uint64_t, std::uint64_t) { return {}; }
// An empty list in JSON, so export_way can put it in as a value and the text still parses.
std::string form_text(const LengthForm&) { return "[]"; }
std::vector<std::string> condition_texts(std::span<const StripCondition>) { return {}; }
std::vector<std::string> helix_texts(std::span<const Turn>, std::span<const std::int64_t>,
                                     std::span<const double>, double) {
    return {};
}

}  // namespace quorvel
