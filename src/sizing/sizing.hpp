// The sizing field: one factor per work-surface vertex saying how long the
// result's edges should be there, as a multiple of the run's target edge
// length. Factors shrink where the surface bends, where a part is too thin
// for its quads around, and where density weights are painted; they are
// smoothed, graded (sizes grow at most half the distance walked) and
// normalised so that the expected quad count stays that of the target edge
// length. The same per-vertex arithmetic answers the size analysis: the
// quad count of a size range, the area share below a smallest size, the
// thin parts.
//
// Every failure is InvalidParameters; nothing else fails. No state of its
// own: a SizingAnalysis may be read from several threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "base/vec3.hpp"
#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvel {

// The constants of the sizing stage.
struct CurvatureSizer {
    double curvature_variation = 3.0;  // curvature factor within [1/3, 3] of the reference
    double smallest_divisor = 4.0;     // smallest size = L / 4 (count and length targets)
    double curvature_floor = 0.05;     // added curvature 0.05 / L, so flat parts get a size
    double curvature_reach = 0.5;      // curvature averaging rings from (0.5 L / mean edge)^2
    double smoothing_reach = 1.5;      // smoothing passes from (1.5 L / mean edge)^2
    double thickness_reach = 3.0;      // thickness rays reach quads_around * L * 3
    double thickness_ratio = 4.0;      // thin: width at most 4 times the thickness
    double grade = 0.5;                // size growth per unit of edge length walked
};

// Relative edge length per work-surface vertex; uniform = all 1.0.
using SizingField = std::vector<double>;

struct SizingRequest {
    bool range_given = false;   // the target is a size range
    double largest = 0.0;       // range targets: largest quad size
    double smallest = 0.0;      // range targets: smallest quad size
    double edge_length = 0.0;   // L, the run's target edge length
    double adaptivity = 0.0;
    double quads_a_turn = 0.0;
    // The input mesh the painted weights belong to; present exactly when
    // weights are painted. Borrowed for the call.
    const TriMesh* weights_mesh = nullptr;
    std::span<const double> weights;  // meant as one per vertex of weights_mesh
    double density_contrast = 1.0;
    double quads_around = 0.0;
};

// Per-vertex data every size is computed from.
struct SizingAnalysis {
    std::vector<Vec3> positions;
    std::vector<double> vertex_areas;    // the weights of every sum
    Topology topology;                   // of the work-surface mesh
    std::vector<double> curvature_sizes;  // +inf where no curvature is taken
    std::vector<double> thickness_sizes;  // +inf where not thin
    std::vector<double> weight_factors;   // in (0, 1]; 1 where nothing is painted
    double power = 0.0;                   // exponent of curvature ratios
    std::uint64_t passes = 1;             // smoothing passes, 1 to 400
    double grade = 0.5;
};

// How factors become absolute sizes; smallest <= largest and variation >= 1.
struct SizeParams {
    double reference = 1.0;  // the curvature size that gets factor 1
    double base = 1.0;       // the size of factor 1
    double variation = 1.0;  // curvature factor bound; +inf: none
    double largest = 0.0;
    double smallest = 0.0;
};

Result<SizingField> size_work_surface(const CurvatureSizer& sizer, const WorkSurface& surface,
                                      const SizingRequest& request);
Result<SizingAnalysis> analyse_sizing(const CurvatureSizer& sizer, const WorkSurface& surface,
                                      const SizingRequest& request);
SizeParams fit_size_scale(const SizingAnalysis& analysis, const CurvatureSizer& sizer,
                          double edge_length);
// The range form of SizeParams.
SizeParams range_size_params(double largest, double smallest);
std::vector<double> smooth_sizes(const SizingAnalysis& analysis, const SizeParams& params);
std::vector<double> grade_sizes(const SizingAnalysis& analysis, std::span<const double> logs,
                                const SizeParams& params);
double size_at_vertex(const SizingAnalysis& analysis, std::uint32_t vertex,
                      const SizeParams& params);
double sum_quad_density(const SizingAnalysis& analysis, const SizeParams& params);
double area_share_below_size(const SizingAnalysis& analysis, const SizeParams& params);

// Walks the thin vertices of several analyses in order (records, then
// vertices), yielding those whose thickness size is below the bound.
struct ThinVertex {
    double size = 0.0;
    double area = 0.0;
};
class ThinVertexIterator {
public:
    ThinVertexIterator(std::span<const SizingAnalysis* const> analyses, double bound);
    std::optional<ThinVertex> next_thin_vertex();

private:
    std::span<const SizingAnalysis* const> analyses_;
    double bound_;
    std::size_t record_ = 0;
    std::size_t vertex_ = 0;
};

}  // namespace quorvel
