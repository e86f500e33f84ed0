// Picks a cross-field solver by kind; it includes both solvers, which each
// include only the interface.
#pragma once

#include <memory>

#include "crossfield/solver.hpp"

namespace quorvel {

// The power solver with its defaults, or the hierarchy solver with 6 sweeps.
std::unique_ptr<CrossFieldSolver> make_cross_field_solver(CrossFieldSolverKind kind);

}  // namespace quorvel
