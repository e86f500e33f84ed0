/*
 * Finds one complex number per triangle whose argument is four times the cross angle, then
 * quarters that argument to get the field. Frames and alignment weights make up one sparse
 * operator. If some triangle has a positive weight, a linear solve starts from the targets,
 * followed by normalisation rounds when a weight is hard; otherwise an inverse power iteration
 * starts from world-axis crosses. The operator keeps a pointer to the Frames, which must outlive
 * it. A stop request seen on the way ends the stage with an error instead of a field.
 */
#include "crossfield/power.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/format.hpp"
#include "base/numeric.hpp"
#include "linalg/cholesky.hpp"
#include "mesh/poly_mesh.hpp"

namespace quorvel {

namespace {

// Also the mark of a hard triangle: solve_power_field runs its normalisation rounds when some
// weight reaches this value.
constexpr double kHardWeight = 1e6;

// Plain complex arithmetic: the library's operator* takes a slow path to
// rescue infinities that these solves never need.
inline Complex mul(Complex a, Complex b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
inline double norm2(Complex a) { return a.real() * a.real() + a.imag() * a.imag(); }
inline Complex cis(double phi) { return {std::cos(phi), std::sin(phi)}; }

// The real part of the Hermitian product. For x against A x nothing is lost, since a Hermitian
// operator makes that product real.
double dot(std::span<const Complex> u, std::span<const Complex> v) {
    double s = 0.0;
    for (std::size_t i = 0; i < u.size(); ++i) s += u[i].real() * v[i].real() + u[i].imag() * v[i].imag();
    return s;
}

double frame_angle(const Frames& frames, std::uint32_t t, const Vec3& v) {
    return std::atan2(v.dot(frames.bitangent[t]), v.dot(frames.tangent[t]));
}

// Degenerate triangles add nothing to the sum but still count in the divisor. Needs at least one
// triangle.
double mean_area(const Frames& frames) {
    double sum = 0.0;
    for (const double a : frames.area) sum += a;
    return sum / double(frames.area.size());
}

// The world axis further from the normal (ties take Y), as a cross.
Complex axis_cross(const Frames& frames, std::uint32_t t) {
    const Vec3& n = frames.normal[t];
    // The squared cross product with a unit normal is the squared sine of the angle to the axis,
    // so the larger one is further away. Normal (0, 1, 0) gives to_y = 0 and to_x = 1 and picks X,
    // whose projection into the triangle is long enough to give a stable angle.
    const double to_y = n.cross(Vec3::UnitY()).squaredNorm();
    const double to_x = n.cross(Vec3::UnitX()).squaredNorm();
    const Vec3 axis = total_order_less(to_y, to_x) ? Vec3::UnitX() : Vec3::UnitY();
    return cis(4.0 * frame_angle(frames, t, axis));
}

// (A + diag(extra)) as a real symmetric system over the 2T real and
// imaginary parts, interleaved as the Complex lists lay them out. The
// operator is Hermitian, so the real form is symmetric positive definite
// wherever the operator is.
Result<SparseFactorization> factorize_field_operator(const FieldOperator& op,
                                                     std::span<const double> extra) {
    const std::size_t n = op.diagonal.size();
    std::vector<SparseEntry> entries;
    // Two diagonal entries per triangle, and four for each of its three half-edges.
    entries.reserve(2 * n + 12 * n);
    for (std::size_t t = 0; t < n; ++t) {
        const double d = op.diagonal[t] + extra[t];
        entries.push_back({2 * t, 2 * t, d});
        entries.push_back({2 * t + 1, 2 * t + 1, d});
        // Each coupled edge is entered from both of its triangles. The twin half-edge has the same
        // weight and the opposite angle, hence the conjugate coupling, which is what makes the
        // real matrix symmetric.
        for (std::size_t h = 3 * t; h < 3 * t + 3; ++h) {
            const Complex c = op.coupling[h];
            if (c == Complex{}) continue;
            const std::uint64_t g = op.across[h];
            // y_t -= c x_g, the complex product written out on (re, im).
            entries.push_back({2 * t, 2 * g, -c.real()});
            // The sign turns because i times i is -1: c = 2 + 3i and x_g = i give c x_g = -3 + 2i,
            // so subtracting it puts +3 in the real row and -2 in the imaginary one.
            entries.push_back({2 * t, 2 * g + 1, c.imag()});
            entries.push_back({2 * t + 1, 2 * g, -c.imag()});
            entries.push_back({2 * t + 1, 2 * g + 1, -c.real()});
        }
    }
    return factorize_sparse(2 * n, entries);
}

// Tallies the solves of one stage run for its outcome. The stop token has to be set before the
// first run, and `stopped` stays set once a solve has seen the request.
class SolveCounter {
public:
    ComplexSolve run(const FieldOperator& op, std::span<const Complex> b,
                     std::span<const double> extra, double tolerance,
                     std::span<const Complex> x0, std::uint64_t max_iterations) {
        ComplexSolve s = solve_complex_pcg(op, b, extra, tolerance, x0, max_iterations, stop);
        if (s.stopped) stopped = true;
        ++solves;
        iterations += s.iterations;
        if (!s.converged) ++unconverged;
        return s;
    }
    // A factored solve has no residual test and adds no iterations; it counts as unconverged when
    // the squared length of an entry is not finite.
    void count_direct(std::span<const Complex> x) {
        ++solves;
        if (!std::all_of(x.begin(), x.end(), [](Complex c) { return std::isfinite(norm2(c)); }))
            ++unconverged;
    }
    StopToken stop;
    bool stopped = false;  // a solve saw the run's stop
    std::uint64_t solves = 0;
    std::uint64_t unconverged = 0;
    std::uint64_t iterations = 0;
};

}  // namespace

Result<CrossFieldOutcome> PowerCrossFieldSolver::solve(const WorkSurface& surface,
                                                       const CrossFieldInput& input) const {
    return solve_power_field(*this, surface, input);
}

// Two passes whose order matters: the soft curvature wish is written first, and the hard edges
// then overwrite target and weight.
AlignmentConstraints alignment_constraints(const WorkSurface& surface, const Frames& frames,
                                           double alignment) {
    const TriMesh& mesh = surface.mesh;
    const std::size_t n = mesh.triangles.size();
    AlignmentConstraints c{std::vector<double>(n, 0.0), std::vector<Complex>(n, Complex{})};
    const double m = mean_area(frames);

    if (alignment > 0.0) {
        for (std::uint32_t t = 0; t < n; ++t) {
            if (frames.area[t] == 0.0) continue;
            Complex s{};
            for (const std::uint32_t v : mesh.triangles[t]) {
                const double phi = frame_angle(frames, t, at(surface.curvature.dir_major, v));
                // Multiplying the angle by four makes directions a quarter turn apart add up: 10
                // and 100 degrees become 40 and 400, the same point on the circle. Directions 45
                // degrees apart cancel instead.
                s += at(surface.bend, v) * cis(4.0 * phi);
            }
            const double e = std::sqrt(norm2(s));
            // Keeps the division by e away from zero. Three corners of bend 0.6 with equal crosses
            // give e = 1.8, so a triangle of mean area with alignment 1 gets weight 0.6.
            if (e / 3.0 > 0.0) {
                c.target[t] = s / e;
                c.weight[t] = (e / 3.0) * alignment * frames.area[t] / m;
            }
        }
    }

    if (!surface.hard_edges.empty()) {
        // A sorted key list instead of a hash set: look-ups only.
        std::vector<EdgeKey> hard;
        hard.reserve(surface.hard_edges.size());
        for (const auto& [a, b] : surface.hard_edges) hard.push_back(edge_key(a, b));
        std::sort(hard.begin(), hard.end());
        for (std::uint32_t t = 0; t < n; ++t) {
            if (!(frames.area[t] > 0.0)) continue;
            const Tri& tri = mesh.triangles[t];
            Complex acc{};
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t a = tri[k], b = tri[(k + 1) % 3];
                if (!std::binary_search(hard.begin(), hard.end(), edge_key(a, b))) continue;
                const Vec3 e = at(mesh.positions, b) - at(mesh.positions, a);
                // Which end of the side comes first does not matter, as a half turn times four is
                // two full turns.
                acc += cis(4.0 * frame_angle(frames, t, e));
            }
            const double len = std::sqrt(norm2(acc));
            // An equilateral triangle with three hard sides sums to zero, its fourfold angles
            // being 0, 120 and 240 degrees modulo a full turn. It then keeps whatever the
            // curvature pass gave it.
            if (len > 0.5) {
                c.target[t] = acc / len;
                c.weight[t] = kHardWeight;
            }
        }
    }
    return c;
}

FieldOperator make_field_operator(const Frames& frames, std::vector<Complex> rotation,
                                  std::vector<double> diagonal) {
    const std::size_t nh = frames.neighbour.size();
    QUORVEL_CHECK(rotation.size() == nh && diagonal.size() * 3 == nh,
                  "a field operator has a rotation per half-edge and a diagonal per triangle");
    FieldOperator op{std::move(rotation), std::move(diagonal), &frames, {}, {}};
    op.coupling.resize(nh);
    op.across.resize(nh);
    for (std::uint32_t h = 0; h < nh; ++h) {
        const std::uint32_t g = frames.neighbour[h];
        // A border half-edge points back at its own triangle, so the gather reads a valid index,
        // and the zero coupling removes the term.
        op.across[h] = g == kNone ? h / 3 : g;
        op.coupling[h] = g == kNone ? Complex{} : frames.weight[h] * op.rotation[h];
    }
    return op;
}

// x and y must not overlap: rows are written while later rows still read x. `extra` lets one
// operator serve the plain, mass-weighted and shifted systems without a rebuild.
void apply_field_operator(const FieldOperator& op, std::span<const Complex> x,
                          std::span<const double> extra, std::span<Complex> y) {
    const std::size_t n = op.diagonal.size();
    QUORVEL_CHECK(op.coupling.size() == 3 * n && op.across.size() == 3 * n,
                  "the field operator was made by make_field_operator");
    // Read through the double pairs that std::complex guarantees: copying
    // Complex values here makes the compiler bounce them through the stack,
    // which stalls every gather.
    const double* c = reinterpret_cast<const double*>(op.coupling.data());
    const double* xs = reinterpret_cast<const double*>(x.data());
    double* ys = reinterpret_cast<double*>(y.data());
    const std::uint32_t* g = op.across.data();
    for (std::size_t t = 0; t < n; ++t) {
        const double d = op.diagonal[t] + extra[t];
        double re = d * xs[2 * t], im = d * xs[2 * t + 1];
        for (std::size_t h = 3 * t; h < 3 * t + 3; ++h) {
            const double ar = c[2 * h], ai = c[2 * h + 1];
            const double br = xs[2 * std::size_t{g[h]}], bi = xs[2 * std::size_t{g[h]} + 1];
            re -= ar * br - ai * bi;
            im -= ar * bi + ai * br;
        }
        ys[2 * t] = re;
        ys[2 * t + 1] = im;
    }
}

ComplexSolve solve_complex_pcg(const FieldOperator& op, std::span<const Complex> b,
                               std::span<const double> extra, double tolerance,
                               std::span<const Complex> x0, std::uint64_t max_iterations,
                               const StopToken& stop) {
    const std::size_t n = op.diagonal.size();
    QUORVEL_CHECK(b.size() == n && extra.size() == n && x0.size() == n,
                  "a field solve has one value per triangle in every list");
    ComplexSolve s;
    s.x.assign(x0.begin(), x0.end());
    std::vector<Complex> r(n), z(n), p(n), q(n);
    std::vector<double> d(n);
    // This diagonal is also the preconditioner and is divided by below, so no entry may be zero.
    for (std::size_t t = 0; t < n; ++t) d[t] = op.diagonal[t] + extra[t];
    // The vector updates run over the 2n real parts (see apply_field_operator).
    const auto reals = [](std::vector<Complex>& v) { return reinterpret_cast<double*>(v.data()); };
    double *xs = reals(s.x), *rs = reals(r), *zs = reals(z), *ps = reals(p), *qs = reals(q);
    const double* bs = reinterpret_cast<const double*>(b.data());

    apply_field_operator(op, s.x, extra, q);
    double rz = 0.0;
    for (std::size_t i = 0; i < 2 * n; ++i) {
        rs[i] = bs[i] - qs[i];
        zs[i] = rs[i] / d[i / 2];
        ps[i] = zs[i];
        rz += rs[i] * zs[i];
    }
    constexpr double tiny = std::numeric_limits<double>::min();
    // r.z is a squared measure, hence the squared tolerance: 0.001 asks for a drop by a factor of
    // a million. The drop is relative to the residual of x0, not to b. The floor lets a start that
    // is already exact pass the first test.
    const double threshold = (rz > tiny ? rz : tiny) * tolerance * tolerance;

    for (; s.iterations < max_iterations; ++s.iterations) {
        if (rz <= threshold) break;
        // Read after the convergence test, so a solve that has already reached its threshold
        // returns as converged even if a stop is pending.
        if (s.iterations % 64 == 0 && stop.stop_requested("cross field")) {
            s.stopped = true;
            return s;
        }
        apply_field_operator(op, p, extra, q);
        double pq = 0.0;
        for (std::size_t i = 0; i < 2 * n; ++i) pq += ps[i] * qs[i];
        const double alpha = rz / pq;
        double rz_new = 0.0;
        for (std::size_t i = 0; i < 2 * n; ++i) {
            xs[i] += alpha * ps[i];
            rs[i] -= alpha * qs[i];
            zs[i] = rs[i] / d[i / 2];
            rz_new += rs[i] * zs[i];
        }
        // Needs both the old and the new r.z, so rz is replaced only after the search direction is
        // updated.
        const double beta = rz_new / rz;
        for (std::size_t i = 0; i < 2 * n; ++i) ps[i] = zs[i] + beta * ps[i];
        rz = rz_new;
    }
    // Tested again because the loop can also end at the iteration limit, where the last step may
    // or may not have reached the threshold. A NaN residual fails the comparison.
    s.converged = rz <= threshold &&
                  std::all_of(s.x.begin(), s.x.end(), [](Complex c) { return std::isfinite(norm2(c)); });
    return s;
}

Result<CrossFieldOutcome> solve_power_field(const PowerCrossFieldSolver& self,
                                            const WorkSurface& surface,
                                            const CrossFieldInput& input) {
    auto prepared = prepare_frames(surface);
    if (!prepared) return prepared.error();
    const Frames& frames = *prepared;
    const std::size_t n = surface.mesh.triangles.size();
    const AlignmentConstraints c = alignment_constraints(surface, frames, input.alignment);

    std::vector<Complex> rotation(3 * n);
    // Carries the neighbour's value back into this triangle's frame. A transport of 90 degrees
    // gives a full turn and leaves a cross unchanged; 45 degrees gives a half turn and negates its
    // number.
    for (std::size_t h = 0; h < 3 * n; ++h)
        rotation[h] = cis(-4.0 * (frames.transport[h] + frames.shift[h]));
    std::vector<double> diagonal(n);
    // Border sides add zero. The 1e-12 keeps the diagonal positive for a free triangle without
    // coupling weights, where the preconditioner would otherwise divide by zero.
    for (std::size_t t = 0; t < n; ++t)
        diagonal[t] = frames.weight[3 * t] + frames.weight[3 * t + 1] + frames.weight[3 * t + 2] +
                      c.weight[t] + 1e-12;
    const FieldOperator op = make_field_operator(frames, std::move(rotation), std::move(diagonal));

    SolveCounter counter;
    counter.stop = input.stop;
    CrossFieldOutcome outcome;
    std::vector<Complex> x;
    const bool constrained = std::any_of(c.weight.begin(), c.weight.end(), [](double w) { return w > 0.0; });
    if (constrained) {
        std::vector<Complex> b(n);
        // The weights already sit in the operator's diagonal; with this right-hand side the
        // solution minimises the smoothness energy plus weight times the squared distance to each
        // target.
        for (std::size_t t = 0; t < n; ++t) b[t] = c.weight[t] * c.target[t];
        const std::vector<double> zeros(n, 0.0);
        x = counter.run(op, b, zeros, self.tolerance, c.target, self.max_iterations).x;
        if (counter.stopped) return Error::stopped();
        const bool hard = std::any_of(c.weight.begin(), c.weight.end(),
                                      [](double w) { return w >= kHardWeight; });
        if (hard) {
            const double m = mean_area(frames);
            std::vector<double> mass(n);
            for (std::size_t t = 0; t < n; ++t) mass[t] = self.mass * frames.area[t] / m;
            std::vector<Complex> rhs(n);
            // The linear solve lets lengths shrink away from the constraints. Each round adds a
            // weak pull towards the previous solution scaled to unit length, so a value of length
            // 0.2 is drawn towards length 1 in its own direction; a zero value has no direction
            // and is drawn towards zero.
            for (std::uint64_t round = 0; round < self.hard_rounds; ++round) {
                for (std::size_t t = 0; t < n; ++t) {
                    const double len2 = norm2(x[t]);
                    const Complex unit = len2 > 0.0 ? x[t] / std::sqrt(len2) : Complex{};
                    rhs[t] = mass[t] * unit + b[t];
                }
                x = counter.run(op, rhs, mass, self.hard_tolerance, x, self.max_iterations).x;
                if (counter.stopped) return Error::stopped();
            }
        }
    } else {
        const double m = mean_area(frames);
        std::vector<double> mass(n), shifted(n);
        for (std::size_t t = 0; t < n; ++t) {
            mass[t] = frames.area[t] / m;
            // Without constraints a very smooth field has almost no energy, which leaves the
            // operator nearly singular. Adding a multiple of the mass makes it definite and moves
            // the eigenvalues of the mass-weighted problem without changing its eigenvectors.
            shifted[t] = 0.001 * mass[t];
        }
        x.resize(n);
        for (std::uint32_t t = 0; t < n; ++t) x[t] = axis_cross(frames, t);
        const std::vector<double> zeros(n, 0.0);
        std::vector<Complex> mx(n), y(n);
        // Every round solves the same shifted system, and on surfaces whose
        // smallest fields lie close together (a sphere) all the rounds run,
        // each a long conjugate-gradient solve: one factorisation serves them
        // all. Where it cannot be had the rounds fall back to the iterative
        // solve.
        const auto factor = factorize_field_operator(op, shifted);
        double previous = std::numeric_limits<double>::infinity();
        for (std::uint64_t round = 0; round < self.rounds; ++round) {
            ++outcome.n_power_rounds;
            if (input.stop.stop_requested("cross field")) return Error::stopped();
            for (std::size_t t = 0; t < n; ++t) mx[t] = mass[t] * x[t];
            if (factor) {
                // Reads the complex list as 2n reals, in the same interleaved order that
                // factorize_field_operator gave the unknowns.
                const std::vector<double> solved =
                    solve_factored(*factor, {reinterpret_cast<const double*>(mx.data()), 2 * n});
                for (std::size_t t = 0; t < n; ++t) x[t] = {solved[2 * t], solved[2 * t + 1]};
                counter.count_direct(x);
            } else {
                x = counter.run(op, mx, shifted, self.tolerance, x, self.max_iterations).x;
                if (counter.stopped) return Error::stopped();
            }
            double q = 0.0;
            for (std::size_t t = 0; t < n; ++t) q += mass[t] * norm2(x[t]);
            // A field that vanished cannot be rescaled; it stays zero and every angle below
            // becomes 0.
            if (q == 0.0) break;
            // Restores a mass-weighted squared length of n, the value of a field of unit length
            // everywhere. With n = 4 and q = 16 the scale is 0.5, and q becomes 4.
            const double scale = std::sqrt(double(n)) / std::sqrt(q);
            for (Complex& v : x) v *= scale;
            apply_field_operator(op, x, zeros, y);
            // Uses the operator without the shift, so this is the smoothness energy per triangle
            // of the normalised field.
            const double energy = dot(x, y) / double(n);
            if (input.trace)
                std::fprintf(stderr, "%s\n", format("round {}: energy {:.9}", round, energy).c_str());
            // Ends when the energy falls by no more than a ten-millionth of itself, or rises: at
            // energy 2 a drop of 2e-7 or less is enough. The infinite start value keeps a finite
            // first energy from ending the loop.
            if (std::abs(energy) * 1e-7 >= previous - energy) break;
            previous = energy;
        }
    }

    std::vector<double> angles(n, 0.0);
    // Angles land between -pi/4 and pi/4, one representative of the four directions. A zero value
    // has no argument and keeps angle 0.
    for (std::size_t t = 0; t < n; ++t)
        if (norm2(x[t]) > 0.0) angles[t] = std::atan2(x[t].imag(), x[t].real()) / 4.0;
    outcome.field = build_cross_field(surface.mesh, frames, std::move(angles));
    outcome.n_solves = counter.solves;
    outcome.n_unconverged_solves = counter.unconverged;
    outcome.n_iterations = counter.iterations;
    return outcome;
}

}  // namespace quorvel
