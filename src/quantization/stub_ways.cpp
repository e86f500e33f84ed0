// Stand-in bodies so the tree builds before the way jobs land; never reached.
#include "quantization/ways.hpp"

namespace quorvel {

// Returns default outcomes, empty lists and zero counts without reading the context or the turns.
// The search, the corridor checks and the key functions agree in this: none of them writes to an
// argument.
WayOutcome quantize_way(const WayJobContext&, const WayTurns&) { return {}; }
PlainLengths search_way(const WayJobContext&, std::uint64_t, std::span<const Turn>,
                        std::span<const Turn>, bool, const PlainLengths*, bool, QuantizedLengths&) {
    return {};
}
CorridorRoom corridor_room(const StripCorridor&, std::span<const double>) { return {}; }
CorridorRoom corridor_room(const Turn&, std::span<const double>) { return {}; }
std::vector<StripCorridor> corridors_with_room(std::span<const Turn>, std::span<const double>, bool) {
    return {};
}
std::vector<std::uint64_t> corridors_without_room(std::span<const StripCorridor>,
                                                  std::span<const double>) {
    return {};
}
std::vector<double> shift_residuals(std::span<const Turn>, std::span<const double>) { return {}; }
std::uint64_t count_still_shifted(std::span<const Turn>, std::span<const std::int64_t>) { return 0; }
std::uint64_t count_turns_with_room(std::span<const Turn>, std::span<const std::int64_t>) { return 0; }
// One hash for all keys still satisfies a hash set, since equal keys must hash alike; it only puts
// them all into one bucket.
std::size_t TurnKeyHash::operator()(const TurnKey&) const { return 0; }
TurnKey turn_key(const LengthForm&) { return {}; }
// The key set stays as it was, so a later lookup finds only what the caller put there.
void insert_turn_keys(std::span<const Turn>, TurnKeySet&) {}
std::vector<std::string> crossing_texts(const Turn&) { return {}; }

}  // namespace quorvel
