// The measure of a placed subdivision level and what it tells the caller:
// how much of the source the level misses (percentiles of the distances
// from seeded random source points to the level, in percent of the source's
// bounding-box diagonal), a verdict per cage face when the level's faces name
// the coarser cage faces they lie in, one piece of advice for the next step
// of the caller's hierarchy, and the report text. Nothing here fails.
// Left as it is on purpose: a cage face that no sample reaches measures 0 and
// is OnTarget.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"
#include "metrics/level_cover.hpp"
#include "tools/level_settings.hpp"

namespace quorvel {

// What the placement did with a level vertex; the values are the bytes the
// caller copies out.
enum class LevelStatus : std::uint8_t {
    Moved = 0,     // onto the source along its normal or to the nearest facing point
    OnLine = 1,    // onto a crease line of the source
    Reached = 2,   // along its normal by at most reach x its scale, towards a farther point
    NotFound = 3,  // kept: nothing found near enough
    PutBack = 4,   // moved (part of the way) back because a face around it failed
    Held = 5,      // kept: on the border or at a crease end or junction
};

enum class CageVerdict : std::uint8_t {
    OnTarget = 0,     // measure at or below the target
    AboveTarget = 1,  // above it, but a denser cage face is not what would help
    Denser = 2,       // above target, stalled or stuck, and above the overall missing_p99
};

enum class LevelAdvice : std::uint8_t {
    Done = 0,
    More = 1,
    Denser = 2,
    None = 255,  // no measure was taken
};

// The cage face of every level face; `below` is empty or holds the measure
// the level below returned per cage face.
struct CageAssignment {
    std::vector<std::uint32_t> cage_of_face;  // one per level face, each below cage_faces
    std::uint64_t cage_faces = 0;
    std::vector<double> below;  // empty, or one per cage face
};

struct LevelCageResult {
    std::vector<double> missing;        // 0.99 percentile per cage face; 0 where no sample lands
    std::vector<CageVerdict> verdicts;  // one per cage face
};

struct LevelResult {
    std::optional<LevelStats> measure;  // absent when settings.samples is 0
    std::vector<Vec3> positions;        // placed position per level vertex
    std::vector<LevelStatus> status;    // one per level vertex
    std::optional<LevelCageResult> cage;  // with a cage assignment and a measure
    double seconds = 0.0;                 // placement and put-back, without the measure
    LevelAdvice advice = LevelAdvice::None;
};

// The sample distances to the level, sorted in the total order.
std::vector<double> sorted_level_distances(const TriMesh& source, const PolyMesh& level,
                                           std::uint64_t samples, std::uint64_t seed);

LevelStats measure_level(const TriMesh& source, const PolyMesh& level, std::uint64_t samples,
                         std::uint64_t seed);

// `stuck` and `corners` are the counts of the cage face's corners (one per
// face corner) that were not found or put back, and of all of them.
CageVerdict cage_face_verdict(double missing, std::optional<double> below, std::uint64_t stuck,
                              std::uint64_t corners, double overall, const LevelSettings& settings);

// Faces beyond the assignment's length are not counted.
std::vector<CageVerdict> judge_cage_faces(std::span<const std::vector<std::uint32_t>> faces,
                                          std::span<const LevelStatus> status,
                                          const CageAssignment& cage,
                                          std::span<const double> missing, double overall,
                                          const LevelSettings& settings);

// At least one Denser and no AboveTarget.
bool all_flagged_want_denser(std::span<const CageVerdict> verdicts);

// Done when the target is above missing_p99 (so never for NaN); else Denser
// when there are cage verdicts and all_flagged_want_denser, else More.
LevelAdvice advise_level(double target, double missing_p99, const LevelCageResult* cage);

// Fills measure, cage and advice of `result` from its placed positions and
// statuses; `placed` is the level at those positions. The cage assignment
// was validated by the caller.
void measure_and_advise(const TriMesh& source, const PolyMesh& placed,
                        const LevelSettings& settings, const CageAssignment* cage,
                        LevelResult& result);

// "key = value" lines, each ending in a line feed.
std::string level_report(const LevelResult& result);

}  // namespace quorvel
