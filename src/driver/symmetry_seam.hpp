// The seam repair of a mirror-symmetric remesh: the part of the inner result
// kept on the non-negative side, made ready to be welded to its image.
//
// The rules, in the order they run (symmetry_seam.cpp names them so):
//  - keep: a face stays when its corners' mean axis coordinate is >= 0;
//    a kept vertex shared with a dropped face or on the negative side is put
//    on the plane.
//  - doubled edge: an edge of two or more faces with both ends on the seam
//    would be its own image and carry four faces, so it is split by a vertex
//    off the plane, but for an edge between one face in the plane and one
//    off it, which becomes a border when the flat face goes.
//  - standing flat face: a face in the plane with a split edge stands off
//    the plane, so its other seam edges are split too.
//  - one run: a face in the plane that goes must take a single run of the
//    border with it and leave each corner on one border run; else its seam
//    edges are split as well. These three repeat until nothing changes.
//  - lift: the new vertex goes where `lift` says, else above the edge's
//    middle by a quarter of its length, at most half the height of its
//    faces' lowest corner off the plane.
//  - faces: a quad split on two opposite sides becomes two quads, one split
//    on one side a quad and a triangle; a triangle becomes a fan round its
//    first new vertex; a larger face takes the new corners.
//  - straight seam corner: a face of four or more corners loses its first
//    seam corner that is no corner (instant meshes leaves such notches).
//  - flat face: a face with every corner on the plane goes, and vertices
//    only such faces used are not kept.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "mesh/poly_mesh.hpp"
#include "run/settings.hpp"

namespace quorvel {

// A kept edge split by a vertex off the plane: from `a` through `mid` to `b`.
struct PlaneEdgeSplit {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint32_t mid = 0;

    bool operator==(const PlaneEdgeSplit&) const = default;
};

// The part of an inner result kept on the non-negative side.
struct MirrorHalf {
    PolyMesh mesh;
    std::vector<std::uint32_t> vertex_map;    // per inner vertex: its kept index, or kNone
    std::vector<std::uint32_t> face_sources;  // per kept face: the inner face it is
    std::vector<double> moves;                // per kept vertex: distance moved onto the plane
    std::vector<PlaneEdgeSplit> splits;       // edges split off the plane, in edge order
};

// Vertices on an edge of one face and within `snap` of the plane: the weld
// joins the half to its image there.
std::vector<char> seam_vertices(const PolyMesh& mesh, const EdgeUseMap& uses, int k, double snap);

// Where the vertex splitting a plane edge from a to b goes, strictly on the
// non-negative side; nothing leaves it to the rule below.
using PlaneEdgeLift = std::function<std::optional<Vec3>(const Vec3& a, const Vec3& b)>;

// Faces whose corners' mean axis coordinate is >= 0, renumbered; kept
// vertices shared with a dropped face or on the negative side are put on
// the plane. An edge of two faces with both ends on the seam (see
// `weld_mirror_halves`) would be its own image and carry four faces, and a
// face of such edges alone would lie in the plane, go, and pinch the border
// loops it joins; so each such edge is split by a vertex off the plane:
// where `lift` says, else above the edge's middle by a quarter of its
// length, at most half the height of its faces' lowest corner off the
// plane. A triangle becomes a fan round its first new vertex; a quad split
// on one side becomes a quad and a triangle, on two opposite sides two
// quads; a larger face takes the new corners. Faces added follow the
// others. Then faces lying in the plane are dropped, and vertices only they
// used are not kept.
MirrorHalf keep_mirror_half(const PolyMesh& mesh, SymmetryAxis axis, double snap,
                            const PlaneEdgeLift& lift = {});

}  // namespace quorvel
