// Which grid direction each border edge of a map problem keeps, chosen loop
// by loop rather than edge by edge: a border loop laid on grid lines is a
// polygon of quarter turns, and where the field alone picks each edge's
// nearest direction, a sharp turn of the border can get two edges of one
// direction (a spike pressed flat, folding the faces between them) and a
// border that wanders round 45 degrees gets corners where it runs straight.
// The choice here weighs, over a whole loop, how far each edge turns from
// its direction against how far each corner of the loop is from the whole
// quarter turns the map gives it, and never gives a corner no angle.
#pragma once

#include <cstdint>
#include <vector>

#include "parametrization/problem.hpp"

namespace quorvel {

// Per half-edge of the problem's surface: 0 when the border edge keeps u
// constant, 1 when it keeps v constant, -1 for a half-edge that is not on a
// border. Empty when a loop cannot be walked (a vertex where two loops
// touch, or an open fan). Linear in the border's size.
std::vector<std::int8_t> choose_border_kinds(const MapProblem& problem);

}  // namespace quorvel
