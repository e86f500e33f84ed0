// Settings of the level projection: a small record of its own, read from a
// "key = value" text over fixed defaults. Entries end at ";" or a line feed,
// "#" starts a comment that runs to the end of its entry, and a later entry
// for a key replaces an earlier one. The parse is pure and all or nothing:
// the first bad entry is the error and nothing of the text is kept.
// Guarantees: every field is finite and not below 0.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace quorvel {

struct LevelSettings {
    double reach = 1.0;         // farthest placement, in multiples of the vertex's scale (shortest
                                // distance to a neighbour)
    double far = 8.0;           // ray reach along the vertex normal, in multiples of the scale; the
                                // rays use the larger of reach and far
    double stretch = 4.0;       // largest accepted growth factor of a level edge before its face is
                                // put back
    double hug = 0.5;           // a stretched edge still passes when its placed midpoint lies within
                                // hug x its given length of the source; 0 turns this off
    double tilt = 180.0;        // degrees, at most 180: largest accepted turn of a face normal;
                                // 180 never triggers
    double crease_angle = 30.0;  // degrees, at most 180: source edges whose faces meet at more
                                 // than this become crease lines
    std::uint64_t samples = 60000;  // random source points of the coverage measure, at most
                                    // kLevelSamplesMax; 0 skips the measure
    std::uint64_t seed = 1;         // seed of the sample generator
    double target = 0.05;  // coverage target, percent of the source's bounding-box diagonal
    double stall = 0.25;   // at most 1: a cage face stalls above (1 - stall) x the level-below measure
    double stuck = 0.25;   // at most 1: a cage face is stuck when more than this share of its
                           // corners were not found or put back
};

// Each sample costs a surface lookup, so a count from a text is bounded.
inline constexpr std::uint64_t kLevelSamplesMax = std::uint64_t{1} << 24;

// Failures are InvalidParameters naming the entry, the key or the value.
Result<LevelSettings> parse_level_settings(std::string_view text);

}  // namespace quorvel
