// Placeholder bodies so the way jobs build before the length projection lands.
#include "quantization/length_projection.hpp"

namespace quorvel {

// Answers projection requests with no result: the functions that return an optional give nullopt,
// so search_way leaves its projection loop and goes on with the real lengths it already has. Only
// the condition bookkeeping does work, with add_projector_conditions calling
// add_projector_condition once for each pick.
std::optional<LengthProjector> build_balance_projector(std::span<const Patch>, std::span<const double>,
                                                       std::span<const double>, double) {
    return std::nullopt;
}
std::optional<LengthProjector> solve_length_step(std::span<const LengthForm>, std::span<const double>,
                                                 std::span<const double>, std::span<const double>,
                                                 std::span<const std::uint64_t>) {
    return std::nullopt;
}
std::uint64_t add_projector_condition(ConditionSet& set, const LengthForm& form) {
    set.conditions.push_back({form, {}, {}});
    // Both lists grow together so that one index serves the condition and its Schur row;
    // search_way later cuts both to the same count.
    set.schur_rows.emplace_back();
    return set.conditions.size() - 1;
}
std::vector<std::uint64_t> add_projector_conditions(ConditionSet& set, std::span<const LengthForm> forms,
                                                    std::span<const std::uint64_t> picks) {
    std::vector<std::uint64_t> out;
    // Picks are not checked, so each must be below forms.size(). A pick given twice adds two
    // conditions with two indices.
    for (const std::uint64_t p : picks) out.push_back(add_projector_condition(set, forms[p]));
    return out;
}
std::vector<double> condition_residuals(const ConditionSet&, std::span<const std::uint64_t> active,
                                        std::span<const double>) {
    // One zero for each active index keeps the result parallel to the caller's list.
    return std::vector<double>(active.size(), 0.0);
}
std::optional<ConditionedLengths> solve_conditioned_lengths(const ConditionSet&,
                                                            std::span<const std::uint64_t>,
                                                            std::span<const double>) {
    return std::nullopt;
}
std::optional<std::vector<double>> project_lengths(const ConditionSet&, std::span<const std::uint64_t>,
                                                   std::span<const double>, bool) {
    return std::nullopt;
}

}  // namespace quorvel
