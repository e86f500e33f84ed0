// The map problem of one work surface: what every map solve needs to know
// (per-face frames and weights, the cut, the unknowns, a target triangle per
// face that says how the face should look in the map) and the linear
// conditions a map must meet exactly: seams across the cut (the map jumps by
// a quarter-turn rotation and one shift along a whole cut edge), one pinned
// map vertex per connected piece, and held lines kept on grid lines.
//
// Rows are lists of (unknown, coefficient) terms kept normal: sorted by
// unknown, equal unknowns merged, exact zeros dropped. Unknown 2i is u and
// 2i + 1 is v of map vertex i. Every condition made here has target 0.
// A problem refers to the WorkSurface it was built for and must not outlive
// it. Everything runs on the caller's thread; the solve cache has its own
// lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/vec3.hpp"
#include "crossfield/cross_field.hpp"
#include "crossfield/frames.hpp"
#include "linalg/cholesky.hpp"
#include "linalg/large_buffer.hpp"
#include "parametrization/cut.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvel {

using MapPoint = std::array<double, 2>;  // (u, v), or a point of a target plane

struct MapTerm {
    std::uint64_t unknown = 0;
    double coefficient = 0.0;

    bool operator==(const MapTerm&) const = default;
};

using MapRow = std::vector<MapTerm>;

// sum of coefficient x unknown = target.
struct MapCondition {
    MapRow terms;
    double target = 0.0;
};

// A held line edge seen from one face: the face's edge from corner `edge` to
// corner (edge + 1) mod 3.
struct LineEdge {
    std::uint64_t triangle = 0;
    std::uint64_t edge = 0;
    bool v_constant = false;  // runs along the face's u axis, so v stays constant

    bool operator==(const LineEdge&) const = default;
};

struct LineConditions {
    std::vector<MapCondition> conditions;
    // Single terms with coefficient 1: the coordinates an integer grid makes whole.
    std::vector<MapRow> quantities;
};

// The energy part of the conditioned solves' normal equations, kept for the
// next solve with the same face weights (the integer rounding's trials all
// share theirs), and the entry buffer the solves fill. Valid for the problem
// as assembled: its frames, cut and targets are only read afterwards.
struct MapEnergyCache {
    std::vector<double> weights;       // the weights the energy was built for
    LargeVector<SparseEntry> entries;  // the energy's entries first, then the last solve's others
    std::size_t energy_entries = 0;
    std::vector<double> rhs;
    double diagonal_sum = 0.0;
    bool built = false;
};

struct MapProblem {
    // The surface's plain frames, except that `area` is the face's weight in
    // the energy: 0 for tiny and excluded faces, which take no part in it.
    Frames frames;
    CutGraph cut;
    std::vector<std::array<MapPoint, 3>> targets;  // per triangle, corners 0..2
    std::vector<std::array<Vec3, 2>> axes;         // per triangle: u axis, v axis
    const WorkSurface* surface = nullptr;
    // Per half-edge, when the border's directions were chosen loop by loop
    // (choose_border_kinds): 0 u constant, 1 v constant, -1 off the border.
    // Empty: every held edge takes its face's nearest grid direction.
    std::vector<std::int8_t> border_kinds;
    std::uint64_t unknown_count = 0;  // 2 x cut.map_vertex_count
    SparseSolveCache solve_cache;     // the symbolic analysis the conditioned solves reuse
    MapEnergyCache energy_cache;
};

// InvalidParameters "edge length {} is not positive" for an edge length that
// is not positive and finite; the frames' errors pass through. A size scale
// that is not finite and positive counts as 1.
// With `border_corners`, the border's grid directions are chosen loop by
// loop (choose_border_kinds) when its loops can be walked.
Result<MapProblem> assemble_map_problem(const WorkSurface& surface, const CrossField& field,
                                        double edge_length, bool border_corners = false);

// The held line edges that can lie on a grid line of their face, in face
// and edge order; an interior edge is classified once from each side. A
// border edge with a chosen direction takes it, however far it turns.
std::vector<LineEdge> classify_line_edges(const MapProblem& problem);

// Which grid direction each border edge of a map problem keeps, chosen loop
// by loop rather than edge by edge: a border loop laid on grid lines is a
// polygon of quarter turns, and where the field alone picks each edge's
// nearest direction, a sharp turn of the border can get two edges of one
// direction (a spike pressed flat, folding the faces between them) and a
// border that wanders round 45 degrees gets corners where it runs straight.
// The choice here weighs, over a whole loop, how far each edge turns from
// its direction against how far each corner of the loop is from the whole
// quarter turns the map gives it, and never gives a corner no angle.
//
// Per half-edge of the problem's surface: 0 when the border edge keeps u
// constant, 1 when it keeps v constant, -1 for a half-edge that is not on a
// border. Empty when a loop cannot be walked (a vertex where two loops
// touch, or an open fan). Linear in the border's size.
std::vector<std::int8_t> choose_border_kinds(const MapProblem& problem);

// The seam conditions (u then v for each cut edge, from its lower half-edge),
// then two pins (u = 0, v = 0) at corner 0 of each piece's lowest triangle.
std::vector<MapCondition> seam_conditions(const MapProblem& problem);

LineConditions line_conditions(const MapProblem& problem);

// The two rows that carry the map at corner a across cut half-edge h into
// corner b: (u_b, v_b) = R^t (u_a, v_a) + shift, t the half-edge's transition.
std::pair<MapRow, MapRow> transition_row(const MapProblem& problem, std::uint32_t half_edge,
                                         std::uint32_t corner_a, std::uint32_t corner_b);

// Sorted by unknown, equal unknowns added, exact zeros dropped (NaN stays).
MapRow normalize_terms(MapRow row);

}  // namespace quorvel
