// The front half of a layout attempt and the size arithmetic shared with
// the other methods: the checks of a size target, its target edge length and
// quad count (analysing a size range on a prepared surface), the size lookup
// a refinement run follows, and small helpers over per-vertex values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "mesh/guides.hpp"
#include "mesh/subdivide.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/isotropic.hpp"
#include "preprocess/work_surface.hpp"
#include "run/recorder.hpp"
#include "run/settings.hpp"
#include "sizing/sizing.hpp"

namespace quorvel {

// How many work-mesh triangles a method prepares per wanted quad, and the
// bounds of that count.
struct TriangleBudget {
    double per_quad = 10.0;
    std::uint64_t least = 20000;
    std::uint64_t most = 120000;
};

// clamp(saturating_u64(per_quad * quads), floor, most) with the floor
// following the count: min(least, max(kFewestWorkTriangles, saturating_u64(
// 10 per_quad quads))). A count of a few quads needs no work mesh of
// `least` triangles: ten times the usual rate of triangles a quad is ample,
// and a count that gives least at that rate or more (200 quads at 10 a quad
// and a least of 20000) keeps least as its floor. The floor never goes below
// kFewestWorkTriangles, the fewest a piece is ever given, which hold a small
// model's creases and borders; a least below that stands. Least above most
// is an internal fault.
inline constexpr std::uint64_t kFewestWorkTriangles = 1500;
std::uint64_t work_triangle_budget(const TriangleBudget& budget, double quads);

// The checks of a size target, each failing with InvalidParameters.
//
// A zero count fails with `zero_message`: the methods that read the count as
// a count of something else word it their own way.
inline constexpr std::string_view kZeroQuadCount = "target quad count is zero";
Status check_quad_count(const SizeTarget::Quads& quads,
                        std::string_view zero_message = kZeroQuadCount);
// Positive and finite, subnormal values passing: "edge length {} is not positive".
Status check_edge_length(double length);
// The smallest size positive and finite, the largest finite and not below
// it, a NaN failing: "quads from {} to {}: not a smallest and a largest size".
Status check_size_range(const SizeTarget::Range& range);

// The most faces, triangles or quads, a run may be asked for: what
// subdivision builds at most.
inline constexpr std::uint64_t kMostTargetFaces = kSubdivisionTriangleLimit;

// The fewest faces the settings' size target asks for on a surface of
// `area`: the count, area / e² for a length e, and for a range area /
// largest² (no size is above the largest) but at most `most_quads` (0 as
// 1), to which a run scales a range down. NaN for a target that fails its
// own checks above.
double fewest_target_faces(const Settings& settings, double area);
// Refused before any work of a run: InvalidParameters "the size target asks
// for more than the {} faces a run can build" when the fewest faces pass
// kMostTargetFaces. A target that fails its own checks passes here:
// each method words that refusal itself.
Status check_buildable_target(const Settings& settings, double area);

// The quad count and edge length a size target asks for on a surface of
// `area`, after the checks above: n and sqrt(area / n) for a count, area / e²
// and e for a length, area / (largest smallest) and sqrt(largest smallest)
// for a range.
struct TargetSize {
    double quads = 0.0;
    double edge_length = 0.0;
};
Result<TargetSize> target_size(const SizeTarget& target, double area);

// Whether a size target was analysed on a prepared surface.
enum class SizeTargetKind : std::uint8_t {
    CountOrLength = 0,  // nothing analysed
    Range = 1,          // a size range, analysed
};

struct SizeTargetAnalysis {
    SizeTargetKind kind = SizeTargetKind::CountOrLength;
    double largest = 0.0;    // the range after scaling (kind Range)
    double smallest = 0.0;
    bool ran = false;        // the range analysis ran
    double report_largest = 0.0;
    double report_smallest = 0.0;
    double quads_wanted = 0.0;    // the quad count the range calls for, at least 1
    double below_smallest = 0.0;  // area share whose local size is below the smallest
    double quads = 0.0;           // the quad count the run aims at
    double edge_length = 0.0;     // the target edge length
};

// The sizing request of a run: range fields for an analysed range, the
// painted weights (over `mesh`) when the guides carry them.
SizingRequest run_sizing_request(SizeTargetKind kind, double largest, double smallest,
                                 double edge_length, const Settings& settings,
                                 const TriMesh& mesh, const Guides* guides);

// One prepared surface of a range analysis, kept for the same budget,
// reach and angles.
struct SizeMemo {
    struct Entry {
        std::array<std::uint64_t, 6> key{};
        WorkSurface work_surface;
    };
    std::optional<Entry> entry;
};

// The target edge length and quad count of the settings' size target. A
// range is analysed on a surface prepared for it (stage "analysis"); that
// surface is taken from the memo when its key matches and left there.
// InvalidParameters for a zero quad count, a length that is not a positive
// number, or a range that is not a smallest and a largest size.
Result<SizeTargetAnalysis> analyse_size_target(const TriMesh& mesh, const Settings& settings,
                                               const TriangleBudget& budget,
                                               const Guides* guides, Recorder& recorder,
                                               SizeMemo& memo);

// The sizes of a refinement run, relative to the work mesh's mean edge and
// at most 1, raised so the expected triangle count stays within `limit`.
// None when nothing would be refined (no size below 0.75 of the mean edge),
// when the mean edge is no length, or when the sizes do not match the
// vertices.
std::optional<std::vector<double>> relative_sizes(const WorkSurface& surface,
                                                  std::span<const double> sizes,
                                                  std::uint64_t triangles, std::uint64_t limit);

// The relative sizes with the surface they lie on, for the refinement run to
// look them up.
std::optional<SizeLookup> build_size_lookup(const WorkSurface& surface,
                                            std::span<const double> sizes,
                                            std::uint64_t triangles, std::uint64_t limit);

// How many times the triangles of a plain preparation a refinement with
// these relative sizes (one per vertex of `mesh`) gives: over the surface's
// area, the mean of 1 / size² over each triangle's sides, a side taking the
// smaller of its ends' sizes as the refinement does. 1 for a surface
// without area.
double refined_density(const TriMesh& mesh, std::span<const double> relative);

// Each value times `factor`, in order.
std::vector<double> scale_values(std::span<const double> values, double factor);

}  // namespace quorvel
