// The "triangles" method: an isotropic triangle remesh of the input instead
// of quads. It picks a triangle count from the size target, prepares the
// work surface at that count, adapts count and local sizes to the sizing
// field when sizing is asked for, and returns the work surface itself with
// its hard edges, curve edges, creases and face groups.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "mesh/guides.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/preprocessor.hpp"
#include "preprocess/work_surface.hpp"
#include "run/hard_edge_cache.hpp"
#include "run/recorder.hpp"
#include "run/remesh_output.hpp"
#include "run/settings.hpp"
#include "run/size_target.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

// The method's fixed constants.
struct TrianglesConstants {
    std::uint64_t least = 100;     // fewest work-mesh triangles
    std::uint64_t most = 2000000;  // most work-mesh triangles
    double refine_limit = 3.0;     // refinement reaches at most this many times the target
};

// Area of an equilateral triangle of unit edge (sqrt(3) / 4).
inline constexpr double kUnitTriangleArea = 0.4330127018922193;

struct TriangleTarget {
    SizeTargetKind kind = SizeTargetKind::CountOrLength;
    double largest = 0.0;  // the analysed range (kind Range)
    double smallest = 0.0;
    std::uint64_t triangles = 0;  // target triangle count, in [least, most]
    double edge_length = 0.0;     // target edge length
};

// The triangle count and edge length of the settings' size target; a quad
// count is read as a triangle count. Fills the range fields of the report
// when a range was analysed.
Result<TriangleTarget> triangle_target(std::uint64_t least, std::uint64_t most, const TriMesh& mesh,
                                       const Settings& settings, const Guides* guides,
                                       RemeshOutput& output, Recorder& recorder);

// No refinement (nothing to refine) or the refined work surface.
using Refinement = std::variant<std::monostate, WorkSurface>;

// Prepares the input again with sizes from `surface` (absolute edge
// lengths per work vertex), the expected count held within `limit`.
Result<Refinement> refine_triangles(std::uint64_t limit, const Preprocessor& preprocessor,
                                    const TriMesh& input, const WorkSurface& surface,
                                    const PreprocessRequest& request,
                                    std::span<const double> sizes);

// Each pair as (smaller, larger), in order.
std::vector<CurveEdge> order_curve_edges(std::span<const CurveEdge> edges);

// The group of the input triangle nearest to each work triangle's centroid;
// 0 when none is found or it has no group.
std::vector<std::uint32_t> face_groups_by_nearest(std::span<const Tri> triangles,
                                                  std::span<const Vec3> positions,
                                                  const Bvh& input_bvh,
                                                  std::span<const std::uint32_t> groups);

Result<RemeshOutput> run_triangles(const TrianglesConstants& constants, const TriMesh& mesh,
                                   const Guides& guides, const Settings& settings,
                                   Recorder& recorder);

// The hard edges a triangles run keeps: the rule reaches as far as the
// run's target edge length.
Result<FoundHardEdges> triangles_hard_edges(const TrianglesConstants& constants,
                                            HardEdgeFinder& finder, const Settings& settings);

}  // namespace quorvel
