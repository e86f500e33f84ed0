// The library's angle constants: pi and its turn fractions, and the factors
// between degrees and radians. Every file takes them from here, so that one
// angle converts the same way everywhere. Each is the double nearest to the
// exact value; the asserts pin them to the literals the code used before,
// so that no result changes by a rounding.
#pragma once

#include <numbers>

namespace quorvel {

inline constexpr double kPi = std::numbers::pi;  // half a turn
inline constexpr double kHalfPi = kPi / 2.0;     // a quarter turn
inline constexpr double kQuarterPi = kPi / 4.0;  // an eighth of a turn
inline constexpr double kTwoPi = 2.0 * kPi;      // a whole turn
inline constexpr double kDegreesPerRadian = 180.0 / kPi;
inline constexpr double kRadiansPerDegree = kPi / 180.0;

// Scaling by a power of two is exact; the two factors are the nearest
// doubles to 180 / pi and pi / 180.
static_assert(kHalfPi == 1.5707963267948966);
static_assert(kQuarterPi == 0.7853981633974483);
static_assert(kTwoPi == 6.283185307179586);
static_assert(kDegreesPerRadian == 57.29577951308232);
static_assert(kRadiansPerDegree == 0.017453292519943295);

}  // namespace quorvel
