// The default "quad-layout" method's whole-model operations. Its run checks
// the inputs, cleans the input into a work mesh, holds the borders between
// face groups as lines, hands the work mesh to the pieces driver, and then
// adds what only the whole result tells: the work-mesh counters, the pole
// records (located on the caller's input, never on the work mesh) and the
// face group of every result face. Its hard-edge
// query answers, piece by piece, which edges a remesh with these settings
// would keep hard, sizing the pieces exactly as the remesh would, and keeps
// the expensive steps (work mesh, pieces, analyses, size answers) in the
// finder so that repeated queries with other settings are fast.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "mesh/guides.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"
#include "methods/quad_layout_constants.hpp"
#include "run/hard_edge_cache.hpp"
#include "run/recorder.hpp"
#include "run/remesh_output.hpp"
#include "run/settings.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

// The method's recorded run. Painted weights must number the input's
// vertices and face groups its triangles; errors of validation, of those
// two checks and of the pieces driver come back unchanged.
Result<RemeshOutput> run_quad_layout(const QuadLayoutConstants& constants, const TriMesh& mesh,
                                     const Guides& guides, const Settings& settings,
                                     Recorder& recorder);

// One record per vertex of `result` that lies on no border edge and has a
// number of distinct edges other than 0 and 4 (counted up to 255), in vertex
// order, located on `input` through `input_tree` (built over `input`). A
// vertex answers the nearest guide pole of its valence within `pole_radius`
// (inclusive; the first of equally near ones).
std::vector<ResultPole> pole_records(const PolyMesh& result, const TriMesh& input,
                                     const Bvh& input_tree, std::span<const Pole> guide_poles,
                                     double pole_radius);

struct ResultFaceGroups {
    std::vector<std::uint32_t> face_groups;  // one per result face
    std::uint64_t faces_across_groups = 0;
};

// Each face takes the group of the work triangle nearest its centroid (0
// when none is found); it lies across groups when a point 80 % of the way
// from the centroid to one of its corners finds another group.
// `work_tree` is built over `work_mesh`, `work_groups` one per its triangle.
ResultFaceGroups assign_face_groups(const PolyMesh& result, const TriMesh& work_mesh,
                                    std::span<const std::uint32_t> work_groups,
                                    const Bvh& work_tree);

Result<FoundHardEdges> quad_layout_hard_edges(const QuadLayoutConstants& constants,
                                              HardEdgeFinder& finder, const Guides& guides,
                                              const Settings& settings);

}  // namespace quorvel
