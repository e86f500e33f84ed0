#include "crossfield/cross_field.hpp"

#include <cmath>

#include "base/angles.hpp"
#include "base/numeric.hpp"

namespace quorvel {

// Works in three passes: triangles, half-edges, vertices. The k taken off each angle corrects the
// jumps in the second pass, which also sums the turning at each vertex. The last pass adds that
// sum to the angle defect to get the index.
CrossField build_cross_field(const TriMesh& mesh, const Frames& frames, std::vector<double> angles,
                             std::span<const std::int32_t> jumps) {
    const std::size_t n = mesh.triangles.size();
    const std::size_t nv = mesh.positions.size();
    QUORVEL_CHECK(angles.size() == n, "a cross field has one angle per triangle");
    QUORVEL_CHECK(frames.neighbour.size() == 3 * n && frames.transport.size() == 3 * n &&
                      frames.shift.size() == 3 * n && frames.area.size() == n,
                  "the frames belong to the mesh of the cross field");
    QUORVEL_CHECK(jumps.empty() || jumps.size() == 3 * n, "jumps are given per half-edge");

    std::vector<std::int32_t> k(n);
    for (std::size_t t = 0; t < n; ++t) {
        // An angle of 2.0 gives k = 1 and leaves about 0.43.
        k[t] = round_to_i32(angles[t] / kHalfPi);
        angles[t] -= k[t] * kHalfPi;
    }

    CrossField field;
    field.matching.assign(3 * n, 0);
    // Per vertex the sum of v pi/2 + transport over its outgoing interior
    // half-edges, added in ascending half-edge order.
    std::vector<double> turning(nv, 0.0);
    for (std::uint32_t h = 0; h < 3 * n; ++h) {
        const std::uint32_t g = frames.neighbour[h];
        if (g == kNone) continue;
        const std::uint32_t t = h / 3;
        const std::int32_t v =
            jumps.empty()
                ? round_to_i32((at(angles, g) - angles[t] - (frames.transport[h] + frames.shift[h])) /
                               kHalfPi)
                : static_cast<std::int32_t>(static_cast<std::int64_t>(k[t]) + jumps[h] - at(k, g));
        // Unsigned arithmetic keeps the mask valid for negative v: -2 becomes 2, and 3 becomes -1.
        field.matching[h] = static_cast<std::int32_t>((static_cast<std::uint32_t>(v) + 1u) & 3u) - 1;
        // The sum takes v itself, not the reduced matching: storing 3 as -1 drops four quarter
        // turns, which would move the index by 4.
        at(turning, half_edge_origin(mesh, h)) += v * kHalfPi + frames.transport[h];
    }

    const AngleDefects defects = angle_defects(mesh, frames);
    field.index.assign(nv, 0);
    for (std::size_t i = 0; i < nv; ++i) {
        if (defects.border[i]) continue;
        // On an interior vertex x is near a multiple of pi/2, so rounding only removes
        // floating-point error.
        const double x = defects.defect[i] + turning[i];
        field.index[i] = static_cast<std::int8_t>(round_to_i32(x * 4.0 / kTwoPi));
    }
    field.angle = std::move(angles);
    return field;
}

}  // namespace quorvel
