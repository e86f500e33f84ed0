/*
 * Maps a solver kind to a newly allocated solver with default settings; any value other than
 * Hierarchy ends at the power solver.
 */
#include "crossfield/make_solver.hpp"

#include "crossfield/hierarchy_solver.hpp"
#include "crossfield/power.hpp"

namespace quorvel {

std::unique_ptr<CrossFieldSolver> make_cross_field_solver(CrossFieldSolverKind kind) {
    switch (kind) {
        case CrossFieldSolverKind::Hierarchy: return std::make_unique<HierarchyCrossFieldSolver>();
        case CrossFieldSolverKind::Power: break;
    }
    return std::make_unique<PowerCrossFieldSolver>();
}

}  // namespace quorvel
