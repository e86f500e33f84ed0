// The reflection repair: mends how a polygon mesh with crease values would
// reflect light. Rounds of small vertex moves (bounded by a share of each
// vertex's shortest input edge) mend folded and thin fans and n-gons off
// their plane; then smooth edges across which faces turn sharply become
// new creases. Every change is judged by a score of the faults near it and
// kept only when the score improves. The repair reports the repaired
// positions, the new creases, every fault left with the reason it was left,
// how far vertices moved, and three summaries: the input, the result with
// the input creases, and the result with the new creases added.
// Input: a PolyMesh whose corners and crease ends name existing vertices.
// Never fails; candidates that cannot be built are skipped.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "mesh/poly_mesh.hpp"
#include "tools/reflection_context.hpp"
#include "tools/reflection_faults.hpp"
#include "tools/reflection_repair_options.hpp"

namespace quorvel {

// Why a fault of the result is left.
enum class LeftReason : std::uint8_t {
    Turns = 0,      // a kind moving does not treat, or the last move turned the face
    Limit = 1,      // the last attempt's candidates went beyond the move limits
    NoGain = 2,     // no candidate of the last attempt helped
    Creased = 3,    // gone once the new creases count
    NotListed = 4,  // its face or vertex is not to be repaired
    NotTried = 5,   // no moving attempt was made for it
};

// The measure of every change, compared field by field in this order.
struct RepairScore {
    std::uint64_t degenerate = 0;
    std::uint64_t folded = 0;
    double turn_sum = 0.0;       // degrees, TurnedFaces and PoleTurn
    double off_plane_sum = 0.0;  // degrees, FaceOffPlane
    std::uint64_t thin = 0;
    double thin_shortfall = 0.0;  // sum of max(0, ring_tolerance - worst) over ThinFan
};

// Whether x is better than y: the first field differing by more than its
// tolerance (0.5, 0.5, 1e-6, 1e-6, 0.5, 1e-9) is lower in x. The same rule
// compares two differences of scores.
bool score_better(const RepairScore& x, const RepairScore& y);

struct RepairedCrease {
    std::uint32_t a = 0, b = 0;  // the edge, smaller vertex first
    double turn = 0.0;           // degrees between the edge's two faces
    FaultKind kind = FaultKind::TurnedFaces;  // the fault it was made for
    std::uint8_t pass = 0;
    std::uint32_t index = 0;
    double worst = 0.0;
    bool mended = false;  // that fault is gone once the new creases count
};

struct LeftFault {
    ReflectionFault fault;
    LeftReason reason = LeftReason::NotTried;
};

struct RepairResult {
    FaultSummary input_summary;
    FaultSummary result_summary;
    FaultSummary creased_summary;
    std::vector<Vec3> positions;
    std::vector<RepairedCrease> creases;
    std::vector<LeftFault> left;
    std::uint64_t moved_count = 0;
    double largest_displacement = 0.0;
    double largest_relative_displacement = 0.0;
    std::uint64_t rounds_run = 0;
    std::uint64_t repairs = 0;  // accepted candidates over all rounds
};

// faces: the faces to repair (and their corners), or every face when absent.
RepairResult repair_reflection(const PolyMesh& mesh, std::span<const CreaseValue> creases,
                               const std::optional<std::vector<std::uint32_t>>& faces,
                               const RepairOptions& options);

RepairScore repair_score(const ReflectionContext& context, std::span<const std::uint32_t> faces,
                         std::span<const std::uint32_t> vertices, const RepairOptions& options,
                         double limit);

// The faces and vertices whose faults a move of `moved` can change.
std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> recheck_sets(
    const ReflectionContext& context, std::span<const std::uint32_t> moved);

// Turn in radians between the two faces of an edge (position in edges);
// absent unless the edge has exactly two faces, both with a normal.
std::optional<double> crease_turn_angle(const ReflectionContext& context, std::size_t edge);

// Per vertex the shortest distance to a neighbour, +infinity without one.
std::vector<double> shortest_edge_lengths(const ReflectionContext& context);

}  // namespace quorvel
