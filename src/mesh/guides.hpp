// The guides of one remesh run: everything the caller draws or paints on the
// input besides the mesh itself (curves, straight lines, poles, density
// weights, face groups). The C interface fills them; the remesh entry, the
// methods, the pieces driver and the stages read them. `Guides` is a
// read-only view: it refers to lists that its maker owns (for example a
// `GuideLists`) and that must outlive every use of the view. Nothing here
// checks the guides; each stage checks what it uses (a weight per input
// vertex, a group per input triangle, pole valences 3 or 5).
//
// The words for edges and curves, used in this sense throughout the core:
// - hard edge: an edge the run keeps as an edge of the result: borders,
//   creases of the input sharper than the crease angle, lines and curves the
//   run holds. `hard_edges` lists always mean these.
// - line: a straight segment to keep (`GuideLine`, mirror lines), and a
//   line edge: a hard edge between two triangles across which the surface
//   does not crease (a held line or curve, not a fold of the input).
// - angle edge: a line edge that the edge angle finds sharp on the work mesh
//   and that lies on a hard edge of the input ("the hard edges found by
//   their angle"); the run may give them up.
// - guide: what the caller draws or paints. The caller's guide edges are
//   vertex pairs that the C interface chains into curves; a result's
//   `guide_edges` are its edges along angle edges that it does not keep hard.
// - sharp: a curve whose imprinted edges stay hard in the result. One flag
//   under several fixed names: `QUORVEL_CURVE_GUIDE_EDGE` in the C header,
//   `Curve::sharp` here, `guide_curve_edges` on the work surface and
//   `sharp_curve_edges` in the result and its report.
// - locked: a curve the run must hold (`Curve::may_let_go` clear; the C
//   header's `QUORVEL_CURVE_LOOSE` unset). A result that lets one go fails.
// - let go: given up by the run: a curve, a line or an angle edge that the
//   result does not follow (`guides_let_go`, `tip_edges_let_go`).
// - crease: a result edge at which the input bends sharply, with a weight
//   (meshing/creases.hpp); every hard edge is a crease of weight 1.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/vec3.hpp"

namespace quorvel {

// Bits of the caller's per-curve flag byte; bits 3 to 7 mean nothing.
inline constexpr std::uint8_t kCurveClosedBit = 1u << 0;
inline constexpr std::uint8_t kCurveSharpBit = 1u << 1;
inline constexpr std::uint8_t kCurveMayLetGoBit = 1u << 2;

// A polyline drawn on the input.
struct Curve {
    std::vector<Vec3> points;  // in order
    bool closed = false;       // the last point connects back to the first
    bool sharp = false;        // edges imprinted for it become sharp
    bool may_let_go = false;   // a layout may let it go; without it the curve is locked

    bool is_locked() const { return !may_let_go; }
    bool operator==(const Curve&) const = default;
};

// The curve of `points` with the flags of the caller's flag byte.
Curve curve_from_flags(std::vector<Vec3> points, std::uint8_t flags);

// A straight segment that must become edges of the work mesh; matched to
// mesh edges by exact equality of end positions.
struct GuideLine {
    Vec3 start = Vec3::Zero();
    Vec3 end = Vec3::Zero();

    bool operator==(const GuideLine&) const = default;
};

// A singular vertex the caller wants placed.
struct Pole {
    Vec3 position = Vec3::Zero();
    std::uint8_t valence = 0;  // 3 or 5

    bool operator==(const Pole&) const = default;
};

struct Guides {
    // The caller's curves in the caller's order, then the curves chained
    // from the caller's guide edges.
    std::span<const Curve> curves;
    // Segments to keep as edges; the core appends face-group borders and,
    // for a mirror run, the lines along the plane.
    std::span<const GuideLine> lines;
    // Lines along the mirror plane (each also in `lines`); empty except in
    // the inner run of mirror symmetry.
    std::span<const GuideLine> mirror_lines;
    std::span<const Pole> poles;
    std::optional<std::span<const double>> weights;        // one per input vertex, or none
    std::optional<std::span<const std::uint32_t>> groups;  // one per input triangle, or none
};

// Owned lists behind a `Guides` view, for code that builds guides of its own
// (the C interface, an inner run with added lines, a piece run).
struct GuideLists {
    std::vector<Curve> curves;
    std::vector<GuideLine> lines;
    std::vector<GuideLine> mirror_lines;
    std::vector<Pole> poles;
    std::optional<std::vector<double>> weights;
    std::optional<std::vector<std::uint32_t>> groups;

    // A view of these lists, valid while they are neither changed nor moved.
    Guides view() const;
    // Copies of every list of `guides`.
    static GuideLists copy_of(const Guides& guides);
};

}  // namespace quorvel
