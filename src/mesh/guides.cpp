/*
 * Turns flag bytes into curve booleans, and converts between owned guide lists and a view of them,
 * keeping absent weights or groups absent both ways.
 */
#include "mesh/guides.hpp"

#include <utility>

namespace quorvel {

// Bits other than the three tested are ignored.
Curve curve_from_flags(std::vector<Vec3> points, std::uint8_t flags) {
    return Curve{.points = std::move(points),
                 .closed = (flags & kCurveClosedBit) != 0,
                 .sharp = (flags & kCurveSharpBit) != 0,
                 .may_let_go = (flags & kCurveMayLetGoBit) != 0};
}

Guides GuideLists::view() const {
    Guides guides{.curves = curves, .lines = lines, .mirror_lines = mirror_lines, .poles = poles};
    // The span points into this object's own vector, so the view must not outlive it or a
    // reallocation.
    if (weights) guides.weights = std::span<const double>(*weights);
    if (groups) guides.groups = std::span<const std::uint32_t>(*groups);
    return guides;
}

GuideLists GuideLists::copy_of(const Guides& guides) {
    GuideLists lists{
        .curves = {guides.curves.begin(), guides.curves.end()},
        .lines = {guides.lines.begin(), guides.lines.end()},
        .mirror_lines = {guides.mirror_lines.begin(), guides.mirror_lines.end()},
        .poles = {guides.poles.begin(), guides.poles.end()},
    };
    // Tests presence, not length: a present but empty list stays present.
    if (guides.weights) lists.weights.emplace(guides.weights->begin(), guides.weights->end());
    if (guides.groups) lists.groups.emplace(guides.groups->begin(), guides.groups->end());
    return lists;
}

}  // namespace quorvel
