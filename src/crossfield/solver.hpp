// The cross-field stage's interface: one solve from a work surface to a
// cross field, by one of two solvers (power.hpp, hierarchy_solver.hpp); the
// factory that picks one is make_solver.hpp, the only file above both.
#pragma once

#include <cstdint>

#include "base/error.hpp"
#include "base/stop_token.hpp"
#include "crossfield/cross_field.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvel {

enum class CrossFieldSolverKind : std::uint8_t {
    Power = 0,      // inverse power iteration (power.hpp)
    Hierarchy = 1,  // the orientation field of a vertex hierarchy (hierarchy_solver.hpp)
};

struct CrossFieldInput {
    double alignment = 0.05;  // strength of the pull to curvature directions, >= 0; 0 = none
    std::uint64_t seed = 0;   // for solvers that draw; the power solver ignores it
    bool trace = false;       // the energy of every power round to standard error (QUORVEL_TRACE)
    StopToken stop;           // the run's stop: read in every solve; the power solver ends there
};

// The stage's result: the field and how its linear solves went.
struct CrossFieldOutcome {
    CrossField field;
    std::uint64_t n_solves = 0;              // linear solves run (iterative or factored)
    std::uint64_t n_unconverged_solves = 0;  // of those: threshold not reached, or non-finite
    std::uint64_t n_iterations = 0;          // conjugate-gradient iterations, all iterative solves
    std::uint64_t n_power_rounds = 0;        // inverse power rounds run (0 with constraints)
};

class CrossFieldSolver {
public:
    virtual ~CrossFieldSolver() = default;
    virtual CrossFieldSolverKind kind() const = 0;
    virtual Result<CrossFieldOutcome> solve(const WorkSurface& surface,
                                            const CrossFieldInput& input) const = 0;
};

}  // namespace quorvel
