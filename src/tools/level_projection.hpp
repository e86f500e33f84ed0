// Level projection: puts every vertex of a finer subdivision level onto the
// detailed source surface it must match. Border vertices and crease ends or
// junctions stay where they are, vertices inside a crease line slide onto the
// source's sharp edges, the rest follow rays along their normal (or the
// nearest facing source point); placements that turn, stretch or fold a face
// are then taken back, halfway per pass and fully on the last pass. Finally
// the placed level is measured against the source (level_measure.hpp).
// Input: any polygon level (the C interface gives quads), creases naming
// level vertices, a source TriMesh; validation errors are InvalidMesh.
// Placement and the put-back test run on the worker pool, collected in index
// order, so the result does not depend on the worker count.
// Left as it is on purpose: faces that still fail after the last pass keep
// their corners' PutBack status wherever those ended.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "base/vec3.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"
#include "spatial/bvh.hpp"
#include "tools/crease_value.hpp"
#include "tools/level_measure.hpp"
#include "tools/level_settings.hpp"

namespace quorvel {

inline constexpr int kLevelPutBackPasses = 12;  // the last one takes placements back fully

// What the placement of one vertex and the put-back test of one face read;
// built once per call, never written while the workers run.
struct LevelContext {
    const PolyMesh* level = nullptr;  // given positions and faces
    const LevelSettings* settings = nullptr;
    Bvh source;  // over the source triangles
    bool has_crease_lines = false;
    Bvh crease_lines;                    // source sharp edges as (a, b, b), when any
    std::vector<std::uint8_t> held;      // per level vertex: border, crease end or junction
    std::vector<std::uint32_t> creases;  // per level vertex: counted creases
    std::vector<Vec3> normals;           // unit, or zero where undefined
    std::vector<double> scales;          // shortest distance to a neighbour, 0 without one
    std::vector<Vec3> placed;            // filled by the placement, then the put-back
};

struct LevelPlacement {
    Vec3 position = Vec3::Zero();
    LevelStatus status = LevelStatus::NotFound;
};

// Border vertices (of an edge used by other than two face sides), and
// vertices with 1 or at least 3 creases.
std::vector<std::uint8_t> held_vertex_flags(std::span<const std::uint8_t> border,
                                            std::span<const std::uint32_t> creases);

// Per vertex the shortest distance to a neighbour; 0 without a neighbour or
// when not finite.
std::vector<double> level_vertex_scales(std::span<const Vec3> positions,
                                        const std::vector<std::vector<std::uint32_t>>& neighbours);

LevelPlacement place_level_vertex(const LevelContext& context, std::uint32_t vertex);

// Compares the given positions with context.placed.
bool level_face_fails(const LevelContext& context, std::uint32_t face);

// The face's corners whose placed position differs from the given one.
std::vector<std::uint32_t> moved_face_corners(const LevelContext& context, std::uint32_t face);

Result<LevelResult> project_level(const PolyMesh& level, std::span<const CreaseValue> creases,
                                  const TriMesh& source, const LevelSettings& settings,
                                  const CageAssignment* cage);

}  // namespace quorvel
