// The cross-field stage ("cross field" of a layout attempt): a smooth cross
// field on the work surface, aligned exactly to its hard edges, pulled softly
// towards the major curvature direction where the surface is clearly bent,
// and bent by the connection's shift (size scale, imposed poles).
//
// A cross of angle a is the complex number u = exp(4ia), the same for its
// four directions. The field minimises, over interior edges,
// weight |u_g - exp(4i(transport + shift)) u_t|^2 (Knöppel, Crane, Pinkall,
// Schröder, "Globally optimal direction fields", SIGGRAPH 2013): with
// constraints by one linear solve (plus normalisation rounds for hard
// ones), without any by inverse power iteration towards the smoothest unit
// field. The operator is applied matrix-free from the Frames and solved by
// Jacobi-preconditioned conjugate gradients.
//
// Assumes a work surface whose per-vertex lists match its mesh. Errors are
// those of prepare_frames. A conjugate-gradient solve that stops short of
// its tolerance, or goes non-finite, is carried on with its last iterate;
// such solves are counted in the stage's outcome. Single-threaded: the
// stage runs on the thread of its piece; results are deterministic.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "base/stop_token.hpp"
#include "crossfield/cross_field.hpp"
#include "crossfield/frames.hpp"
#include "crossfield/solver.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvel {

using Complex = std::complex<double>;

class PowerCrossFieldSolver final : public CrossFieldSolver {
public:
    double tolerance = 1e-7;           // relative residual of the constrained and power solves
    std::uint64_t max_iterations = 20000;  // per conjugate-gradient solve; 0 returns the start
    std::uint64_t rounds = 200;        // limit of inverse power rounds
    std::uint64_t hard_rounds = 5;     // normalisation rounds when hard constraints exist
    double mass = 0.01;                // pull towards unit length in those rounds
    double hard_tolerance = 0.001;     // relative residual of the normalisation solves

    CrossFieldSolverKind kind() const override { return CrossFieldSolverKind::Power; }
    Result<CrossFieldOutcome> solve(const WorkSurface& surface,
                                    const CrossFieldInput& input) const override;
};

Result<CrossFieldOutcome> solve_power_field(const PowerCrossFieldSolver& self,
                                            const WorkSurface& surface,
                                            const CrossFieldInput& input);

// Per triangle: weight 0 (free), a soft curvature weight, or 1e6 (hard edge);
// target a unit exp(4i phi), 0 where the weight is 0.
struct AlignmentConstraints {
    std::vector<double> weight;
    std::vector<Complex> target;
};

// Curvature wish (alignment > 0): per triangle with area the bend-weighted
// sum of its corners' exp(4i phi) of `dir_major`; its length over 3 times
// alignment times area over the mean area is the weight. Hard edges
// (borders included) override: the sum of exp(4i phi) of the triangle's
// hard sides, when longer than 0.5, becomes a hard target. So one hard side,
// or two at a right angle, fix the cross; two at 45 degrees cancel.
AlignmentConstraints alignment_constraints(const WorkSurface& surface, const Frames& frames,
                                           double alignment);

// The Hermitian operator (A x)_t = diagonal[t] x_t - sum over t's interior
// half-edges h of weight[h] rotation[h] x_neighbour[h]. Borrows the Frames.
// Build it with make_field_operator, which also lays out the products
// weight x rotation and the triangles across in flat lists, so that a
// product is one pass of three gathers per triangle without branches.
struct FieldOperator {
    std::vector<Complex> rotation;  // per half-edge: exp(-4i (transport + shift))
    std::vector<double> diagonal;   // per triangle
    const Frames* frames = nullptr;
    std::vector<Complex> coupling;      // per half-edge: weight x rotation, 0 at a border
    std::vector<std::uint32_t> across;  // per half-edge: neighbour, own triangle at a border
};

FieldOperator make_field_operator(const Frames& frames, std::vector<Complex> rotation,
                                  std::vector<double> diagonal);

// y = (A + diag(extra)) x; all lists one entry per triangle.
void apply_field_operator(const FieldOperator& op, std::span<const Complex> x,
                          std::span<const double> extra, std::span<Complex> y);

struct ComplexSolve {
    std::vector<Complex> x;
    std::uint64_t iterations = 0;
    bool converged = false;  // threshold reached and every entry finite
    bool stopped = false;    // the run was asked to stop; x is the iterate reached
};

// Jacobi-preconditioned conjugate gradients on (A + diag(extra)) x = b from
// x0, until r.z <= max(r0.z0, DBL_MIN) tol^2 or max_iterations iterations
// (0: none). The last iterate is returned either way. `stop` is read before
// the first iteration and every 64 after it.
ComplexSolve solve_complex_pcg(const FieldOperator& op, std::span<const Complex> b,
                               std::span<const double> extra, double tolerance,
                               std::span<const Complex> x0, std::uint64_t max_iterations,
                               const StopToken& stop = {});

}  // namespace quorvel
