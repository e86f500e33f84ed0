#include "quantization/rings.hpp"

namespace quorvel {

bool ring_closed(const RingRecord&, std::span<const std::int64_t>) { return false; }

std::uint64_t count_closed_rings(std::span<const RingRecord>, std::span<const std::int64_t>) {
    return 0;
}

void ring_step(RingContext&, std::span<const std::int64_t>) {}

RingWindow ring_window(std::span<const double>, std::span<const std::int64_t>,
                       std::span<const std::int64_t>) {
    return {};
}

RingJudgement judge_ring_answer(const RingProblem&, std::span<const std::int64_t>) { return {}; }

std::array<RingRound, 3> solve_rings(const Layout&, std::span<const double>,
                                     const PlainLengths& start, std::uint64_t, double,
                                     std::uint64_t, const SlowBudget&, bool, bool) {
    const RingRound round{start.lengths, start.lower, 0};
    return {round, round, round};
}

}  // namespace quorvel
