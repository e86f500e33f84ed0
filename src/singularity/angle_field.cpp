/*
 * Holds the cross field as whole-number jumps plus real angles, relaxes the angles over a region
 * and measures the energy left. build_angle_field fixes the jumps first, derives the edge
 * differences from them, then lifts the alignment targets to the starting angles. From then on
 * turn_half_edge changes jumps and differences but leaves the angles alone, so solve_angle_field
 * has to run over the surrounding triangles before the angles fit the new jumps. Solve and energy
 * both read in_region, which must mark exactly the triangles in the list they are given.
 */
#include "singularity/angle_field.hpp"

#include <cmath>
#include <limits>

#include "base/angles.hpp"
#include "base/numeric.hpp"
#include "crossfield/power.hpp"

namespace quorvel {

namespace {

constexpr std::uint64_t kMaxIterations = 20000;

// One conjugate-gradient solve of the regional system; x holds the start
// and receives the result. True when the threshold was reached with
// finite values.
bool solve_region(const AngleField& field, std::span<const std::uint32_t> triangles,
                  std::span<const double> d, std::span<const double> b, std::vector<double>& x) {
    const Frames& f = *field.frames;
    const std::size_t n = triangles.size();
    // Multiplies by the system matrix without storing it: the diagonal d minus the weights to
    // neighbours inside the region. Neighbours outside are held, and solve_angle_field has already
    // put their terms into b. A triangle marked in_region but not listed would be looked up
    // through a stale local_index.
    const auto apply = [&](const std::vector<double>& in, std::vector<double>& out) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t t = triangles[i];
            double y = d[i] * in[i];
            for (std::uint32_t e = 3 * t; e < 3 * t + 3; ++e) {
                const std::uint32_t g = f.neighbour[e];
                if (g != kNone && field.in_region[g]) y -= f.weight[e] * in[field.local_index[g]];
            }
            out[i] = y;
        }
    };
    std::vector<double> r(n), z(n), p(n), q(n);
    apply(x, q);
    double rho = 0.0, scale = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        r[i] = b[i] - q[i];
        z[i] = r[i] / d[i];
        rho += r[i] * z[i];
        scale += b[i] * b[i] / d[i];
    }
    p = z;
    // rho is the squared residual weighted by 1/d and scale is b in the same measure, so 1e-14
    // asks for a residual about 1e-7 the size of b. The floor keeps tau above zero when b is all
    // zeros.
    const double tau = 1e-14 * (scale > 1e-300 ? scale : 1e-300);
    for (std::uint64_t it = 0; it < kMaxIterations && !(rho <= tau); ++it) {
        apply(p, q);
        double pq = 0.0;
        for (std::size_t i = 0; i < n; ++i) pq += p[i] * q[i];
        const double alpha = rho / pq;
        double rho_new = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            x[i] += alpha * p[i];
            r[i] -= alpha * q[i];
            z[i] = r[i] / d[i];
            rho_new += r[i] * z[i];
        }
        const double beta = rho_new / rho;
        for (std::size_t i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
        rho = rho_new;
    }
    // Negated rather than written as rho > tau, because a NaN rho fails every comparison and has
    // to count as not converged.
    if (!(rho <= tau)) return false;
    for (const double v : x)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

VertexLists build_outgoing_half_edges(const TriMesh& mesh) {
    const std::size_t nv = mesh.positions.size();
    VertexLists lists;
    // Counts go one slot up so that the running sum turns them into start offsets in place.
    // Triangles (0,1,2) and (2,1,3) give counts 1, 2, 2, 1, offsets 0, 1, 3, 5, 6 and items 0 | 1
    // 4 | 2 3 | 5.
    lists.offsets.assign(nv + 1, 0);
    for (const Tri& t : mesh.triangles)
        for (const std::uint32_t v : t) {
            if (v >= nv) index_fault(v, nv);
            ++lists.offsets[v + 1];
        }
    for (std::size_t v = 0; v < nv; ++v) lists.offsets[v + 1] += lists.offsets[v];
    lists.items.resize(lists.offsets[nv]);
    // A separate write cursor per vertex, since the offsets themselves must survive the filling.
    std::vector<std::uint32_t> fill(lists.offsets.begin(), lists.offsets.end() - 1);
    for (std::uint32_t t = 0; t < mesh.triangles.size(); ++t)
        for (std::uint32_t k = 0; k < 3; ++k) lists.items[fill[mesh.triangles[t][k]]++] = 3 * t + k;
    return lists;
}

AngleField build_angle_field(const WorkSurface& surface, const Topology& topology,
                             const Frames& frames, const CrossField& field, double alignment) {
    const std::size_t n = surface.mesh.triangles.size();
    QUORVEL_CHECK(field.angle.size() == n && field.matching.size() == 3 * n &&
                      topology.opposite.size() == 3 * n && frames.neighbour.size() == 3 * n,
                  "the cross field, topology and frames belong to the work mesh");
    AngleField af;
    af.surface = &surface;
    af.topology = &topology;
    af.frames = &frames;

    af.jump.assign(3 * n, 0);
    for (std::uint32_t h = 0; h < 3 * n; ++h) {
        const std::uint32_t o = topology.opposite[h];
        // Handles each interior edge once, from its lower half-edge; border half-edges keep the 0
        // from the assign.
        if (o == kNone || o < h) continue;
        const std::uint32_t f = h / 3, g = o / 3;
        const double r = (field.angle[g] - field.angle[f] - (frames.transport[h] + frames.shift[h]) -
                          field.matching[h] * kHalfPi) /
                         kTwoPi;
        // The matching fixes the jump only modulo 4; r adds the whole turns that bring it closest
        // to the actual angle difference. With matching 1 and a difference of -3pi/2 after the
        // connection, r is -1 and the jump is 1 - 4 = -3.
        const std::int64_t jump = std::int64_t{field.matching[h]} + 4 * std::int64_t{round_to_i32(r)};
        af.jump[h] = saturating_i32(double(jump));
        af.jump[o] = -af.jump[h];
    }

    AlignmentConstraints c = alignment_constraints(surface, frames, alignment);
    af.align_weight = std::move(c.weight);
    af.align_target.resize(n);
    // The target is a direction to the fourth power, which is the same for all four arms of a
    // cross, so a quarter of its argument is the angle: a target of i gives pi/2 and hence pi/8.
    for (std::size_t t = 0; t < n; ++t)
        af.align_target[t] = std::atan2(c.target[t].imag(), c.target[t].real()) * 0.25;

    AngleDefects defects = angle_defects(surface.mesh, frames);
    af.defect = std::move(defects.defect);
    af.border = std::move(defects.border);

    af.difference.assign(3 * n, 0.0);
    // Needs the finished jumps as well as the topology and frames pointers set above.
    for (std::uint32_t h = 0; h < 3 * n; ++h) update_edge_difference(af, h);

    af.angle = field.angle;
    af.in_region.assign(n, 0);
    af.local_index.assign(n, 0);
    af.lifted_target.assign(n, 0.0);
    std::vector<std::uint32_t> all(n);
    for (std::uint32_t t = 0; t < n; ++t) all[t] = t;
    // Must come last: it measures from the angles and compares with lifted_target, so both have to
    // be filled by now.
    relift_targets(af, all);
    return af;
}

void update_edge_difference(AngleField& field, std::uint32_t h) {
    const std::uint32_t o = at(field.topology->opposite, h);
    if (o == kNone) return;
    // Only the lower half-edge's connection is read, which makes the two stored differences exact
    // negatives of each other whichever side the caller names.
    const std::uint32_t m = std::min(h, o);
    const Frames& f = *field.frames;
    const double x = field.jump[m] * kHalfPi + f.transport[m] + f.shift[m];
    field.difference[m] = x;
    field.difference[std::max(h, o)] = -x;
}

void turn_half_edge(AngleField& field, std::uint32_t h, std::int32_t delta) {
    const std::uint32_t o = at(field.topology->opposite, h);
    QUORVEL_CHECK(o != kNone, "only interior half-edges are turned");
    field.jump[h] += delta;
    field.jump[o] -= delta;
    update_edge_difference(field, h);
}

bool relift_targets(AngleField& field, std::span<const std::uint32_t> triangles) {
    bool moved = false;
    for (const std::uint32_t t : triangles) {
        const double a = at(field.angle, t);
        const double d = a - field.align_target[t];
        // The bracket is the remainder of d after whole quarter turns, at most pi/4 in size. For a
        // = 3.3 and a target of 0.1, d = 3.2 rounds to two quarter turns, the remainder is 0.058
        // and the lifted target is 3.242, which is 0.1 + pi.
        const double lifted = a - (d - std::round(d / kHalfPi) * kHalfPi);
        if (std::abs(lifted - field.lifted_target[t]) > 1e-9) moved = true;
        field.lifted_target[t] = lifted;
    }
    return moved;
}

double vertex_index_sum(double start, std::span<const std::uint32_t> half_edges,
                        std::span<const std::int32_t> jumps, const Frames& frames) {
    double s = start;
    // The shift is left out here although the edge differences include it.
    for (const std::uint32_t h : half_edges) s += at(jumps, h) * kHalfPi + at(frames.transport, h);
    return s;
}

std::int32_t vertex_index(const VertexLists& outgoing, const AngleField& field, std::uint32_t v) {
    if (at(field.border, v)) return 0;
    const double s = vertex_index_sum(field.defect[v], outgoing[v], field.jump, *field.frames);
    // The sum is expected close to a multiple of pi/2, and rounding removes the floating-point
    // error: a sum of pi/2 gives 1.
    return round_to_i32(4.0 * s / kTwoPi);
}

std::vector<Singularity> list_singularities(const VertexLists& outgoing, const AngleField& field,
                                            std::uint32_t count) {
    std::vector<Singularity> out;
    for (std::uint32_t v = 0; v < count; ++v)
        if (const std::int32_t k = vertex_index(outgoing, field, v); k != 0) out.push_back({v, k});
    return out;
}

std::uint32_t solve_angle_field(AngleField& field, std::span<const std::uint32_t> triangles) {
    const Frames& f = *field.frames;
    const std::size_t n = triangles.size();
    std::uint32_t unconverged = 0;
    std::vector<double> d(n), b(n), x(n);
    for (int solve = 0; solve < 3; ++solve) {
        for (std::size_t i = 0; i < n; ++i) at(field.local_index, triangles[i]) = static_cast<std::uint32_t>(i);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t t = triangles[i];
            // Setting the derivative of the energy at t to zero gives this row: the diagonal times
            // the own angle, minus the weighted neighbour angles, equals the right-hand side built
            // here.
            double diag = 0.0, rhs = field.align_weight[t] * field.lifted_target[t];
            for (std::uint32_t e = 3 * t; e < 3 * t + 3; ++e) {
                const double w = f.weight[e];
                diag += w;
                const std::uint32_t g = f.neighbour[e];
                if (g == kNone) continue;
                rhs -= w * field.difference[e];
                // A neighbour outside the region is a known value, so its term moves to the
                // right-hand side.
                if (!field.in_region[g]) rhs += w * field.angle[g];
            }
            // The small addition keeps the matrix positive definite when no alignment weight or
            // outside neighbour pins the angles; otherwise adding one constant to all of them
            // would cost nothing.
            d[i] = diag + field.align_weight[t] + 1e-9;
            b[i] = rhs;
            x[i] = field.angle[t];
        }
        if (!solve_region(field, triangles, d, b, x)) ++unconverged;
        for (std::size_t i = 0; i < n; ++i) field.angle[triangles[i]] = x[i];
        // Re-lifting stands on the left of the || so that it also runs after the third solve,
        // leaving the lifted targets matched to the final angles that angle_field_energy reads.
        if (!relift_targets(field, triangles) || solve == 2) break;
    }
    return unconverged;
}

AngleFieldEnergy angle_field_energy(const AngleField& field,
                                    std::span<const std::uint32_t> triangles) {
    const Frames& fr = *field.frames;
    AngleFieldEnergy e;
    for (const std::uint32_t f : triangles) {
        for (std::uint32_t h = 3 * f; h < 3 * f + 3; ++h) {
            const std::uint32_t g = at(fr.neighbour, h);
            // An inner edge is seen from both triangles and counted from the higher-numbered one:
            // for 4 and 9 it is skipped at 4 and added at 9. An edge to an outside triangle is
            // seen once, so it is added whatever the numbers.
            if (g == kNone || (g > f && field.in_region[g])) continue;
            const double r = field.angle[g] - field.angle[f] - field.difference[h];
            e.smoothness += fr.weight[h] * r * r;
        }
        const double a = field.angle[f] - field.lifted_target[f];
        e.alignment += field.align_weight[f] * a * a;
    }
    return e;
}

// Takes an rvalue because the angles are handed on by move; do not read them from the field
// afterwards.
CrossField cross_field_from_angle_field(AngleField&& field) {
    return build_cross_field(field.surface->mesh, *field.frames, std::move(field.angle), field.jump);
}

}  // namespace quorvel
