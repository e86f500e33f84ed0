// Placeholder bodies so the way jobs build before the repair lands.
#include "quantization/repair.hpp"

namespace quorvel {

// Leaves every length as it came and answers with constants: shifts are empty or 0, corridors
// count as kept, and both judges turn each walk down. With repair_lengths doing nothing, the
// lengths of the plain search pass through search_way unrepaired.
ShiftTracker make_shift_tracker(std::span<const Turn> turns, std::size_t) {
    ShiftTracker t;
    t.turns = turns;
    return t;
}
std::vector<double> turn_shifts(std::span<const Turn>, std::span<const std::int64_t>) { return {}; }
double total_shift(ShiftTracker&, std::span<const std::int64_t>) { return 0.0; }
double total_shift_after(ShiftTracker&, std::span<const std::int64_t>, std::span<const std::int64_t>) {
    return 0.0;
}
bool corridors_kept(std::span<const StripCorridor>, std::span<const std::int64_t>,
                    std::span<const std::int64_t>) {
    return true;
}
bool walk_stays_sound(const std::optional<QuadGuard>&, std::span<const PatchSideArcs>,
                      std::span<const std::int64_t>, std::span<const std::int64_t>,
                      std::span<const StripCorridor>, const Layout&, bool) {
    // False refuses the walk whatever the guard, arcs or corridors say, although corridors_kept
    // answers true for the same walk.
    return false;
}
bool judge_walk(JudgeContext&, std::span<const std::int64_t>, std::span<const std::int64_t>) {
    return false;
}
bool judge_aimed_walk(AimedJudgeContext&, std::span<const std::int64_t>, std::span<const std::int64_t>) {
    return false;
}
// Neither the lengths nor the work counters are written.
void repair_lengths(std::span<std::int64_t>, std::span<const double>, std::span<const std::int64_t>,
                    double, const RepairContext&, QuantizedLengths&) {}

}  // namespace quorvel
