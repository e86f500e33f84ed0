// Stand-in bodies so the tree builds before the length projection lands;
// never reached.
#include "quantization/length_projection.hpp"

namespace quorvel {

std::optional<LengthProjector> build_balance_projector(std::span<const Patch>, std::span<const double>,
                                                       std::span<const double>, double) {
    return std::nullopt;
}
std::optional<LengthProjector> solve_length_step(std::span<const LengthForm>, std::span<const double>,
                                                 std::span<const double>, std::span<const double>,
                                                 std::span<const std::uint64_t>) {
    return std::nullopt;
}
std::uint64_t add_projector_condition(ConditionSet&, const LengthForm&) { return 0; }
std::vector<std::uint64_t> add_projector_conditions(ConditionSet&, std::span<const LengthForm>,
                                                    std::span<const std::uint64_t>) {
    return {};
}
std::vector<double> condition_residuals(const ConditionSet&, std::span<const std::uint64_t>,
                                        std::span<const double>) {
    return {};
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
