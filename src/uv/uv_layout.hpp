// UV charts and seams of a finished result: two UV sets with one (u, v) pair
// per face corner, numbered face by face as the result's corners are, and the
// edges across which the atlas set jumps. Only the face list is read, so the
// UVs follow the quad structure of the result, not its geometry.
//  - grid UVs: every quad a unit square of an integer grid, laid out by a
//    breadth-first walk over shared sides, so a strip or a regular patch
//    gets consecutive whole numbers; any other face a regular polygon on the
//    circle inscribed in the unit square.
//  - atlas UVs: the quads regrouped into charts that lie flat (every grid
//    cell and grid point used once in a chart, at most L cells from the
//    quad that started it), packed into a square atlas and scaled into the
//    open unit square; charts never overlap.
//  - seams: the undirected edges shared by two faces across which the atlas
//    UVs are not continuous (different charts, or different UVs at an end),
//    sorted, without repeats; never a border side. A face that is not a quad
//    is a chart of its own, so every side it shares is a seam.
// Any face list is accepted (faces of any size, repeated or misoriented
// sides); the layout reports no error.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "mesh/poly_mesh.hpp"
#include "uv/atlas_packing.hpp"

namespace quorvel {

using Uv = std::pair<double, double>;

struct UvLayout {
    std::vector<Uv> grid_uvs;   // one per corner, chart-local grid coordinates
    std::vector<Uv> atlas_uvs;  // one per corner, each coordinate strictly in (0, 1)
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seams;  // (smaller, larger), sorted
    std::uint64_t chart_count = 0;

    bool operator==(const UvLayout&) const = default;
};

// Where a quad lies in a grid pass: corner j at cell + CORNER[(rotation + j) % 4].
struct GridPlacement {
    GridCell cell{0, 0};
    std::uint64_t rotation = 0;  // 0 to 3
};

// The atlas pass: charts grown breadth-first over shared quad sides from
// the first face without one, in face order; a quad joins when its cell is
// within reach and unused and its grid points agree with the vertices
// already there. Any other face is a chart of one cell.
struct AtlasCharts {
    std::vector<std::uint64_t> chart_of;   // per face
    std::vector<GridPlacement> placement;  // per face, in its chart's grid
    std::vector<UvChart> charts;           // boxes and cells, by chart number
};

AtlasCharts atlas_charts(const PolyMesh& mesh);

// The farthest a chart reaches from the quad that started it, in cells along
// either axis: 16, or the whole number nearest to sqrt(quads) / 6 when that
// is larger.
std::int64_t chart_reach(std::uint64_t quads);

// Cost: linear in the corners apart from hash work, plus the packing.
UvLayout layout_uvs(const PolyMesh& mesh);

}  // namespace quorvel
