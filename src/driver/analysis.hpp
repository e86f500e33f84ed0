// Size questions about a triangle mesh before any remesh: the quad count a
// size range gives, the area share that would need sizes below a bound, how
// much of it is thin, the size each input vertex would get, the smallest
// size that goes with a largest one, and a size range for a wanted quad
// count. `analyse` prepares every connected piece once at the resolution of
// 4000 quads, whatever size the settings ask for, and keeps its per-vertex
// sizing data and where every input vertex lies on it; the questions are
// then answered from that record without preparing anything again. The
// record is read-only once built.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "mesh/guides.hpp"
#include "mesh/tri_mesh.hpp"
#include "run/settings.hpp"
#include "sizing/sizing.hpp"

namespace quorvel {

// Where an input vertex lies on a prepared piece.
struct VertexLocation {
    std::uint32_t found = 0;  // 1 when the vertex was located
    std::uint32_t piece = 0;  // index into Analysis::pieces
    std::array<std::uint32_t, 3> vertices{};  // corners of the nearest work triangle
    std::array<double, 3> weights{};          // barycentric, summing to 1
};

struct Analysis {
    std::vector<SizingAnalysis> pieces;     // pieces that could be prepared, largest first
    std::vector<VertexLocation> locations;  // one per input vertex
};

// InvalidMesh "a shape without a surface" for a mesh without area and "no
// piece of the shape could be looked at" when no piece could be prepared;
// settings and mesh validation errors as they are. A piece that cannot be
// prepared is skipped; its vertices stay not found. Weights are used only
// with one per input vertex.
Result<Analysis> analyse(const TriMesh& mesh, const Guides* guides, const Settings& settings);

// The range accessors take largest L and smallest S with 0 < S <= L, L
// finite: the caller checks. The quad count is +infinity for sizes whose
// squares underflow.
double quads_for_range(const Analysis& analysis, double largest, double smallest);
double share_below_size(const Analysis& analysis, double largest, double smallest);
// (share of the surface thinner than L, share of that thin part at least S thick).
std::pair<double, double> thin_share(const Analysis& analysis, double largest, double smallest);

struct VertexSize {
    double size = 0.0;  // NaN for a vertex not located
    bool below_smallest = false;
};
std::vector<VertexSize> vertex_sizes(const Analysis& analysis, double largest, double smallest);
// Sizes for `quads` quads (positive and finite: the caller checks).
std::vector<double> vertex_sizes_for_quads(const Analysis& analysis, double quads);
// The smallest size to pair with `largest` (positive and finite), in
// [largest / 16, largest].
double smallest_for_largest(const Analysis& analysis, double largest);
// (largest, smallest) for `quads` quads; none for a count below 1 or not finite.
std::optional<std::pair<double, double>> propose_for_quads(const Analysis& analysis,
                                                           double quads);

// (thickness size, vertex area) of every vertex whose thickness size is
// below `bound`, sorted by size (stable: piece then vertex order).
std::vector<ThinVertex> sorted_weighted_values(const std::vector<SizingAnalysis>& pieces,
                                               double bound);

}  // namespace quorvel
