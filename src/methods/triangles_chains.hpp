// Thinning hard chains and borders whose sides are much shorter than the
// triangles beside them. A chain keeps the spacing of the input (a round
// bore's rim keeps every side of its polygon), and triangles of the
// surface's size that stand on sides a third as long come out as slivers
// whatever the later mends do. Here a chain vertex is merged into a chain
// neighbour where the side that replaces its two is no longer than the
// triangles round it and the chain stays close to it.
//
// Input: an editable mesh whose hard edges include its borders, and the
// vertices that must stay (ends of curve edges, poles), and the lists of
// edges to carry along (hard, line and angle edges).
// Guarantees: corners, chain ends and junctions stay; a merge keeps the
// removed vertex within 0.125 of the new side's length off it, turns
// the chain at either end of the new side by less than a corner does,
// leaves no triangle with two hard sides, turns no triangle round it by
// more than about 45 degrees and leaves the least corner round the removed
// vertex larger than it was, and passes `can_collapse` (link condition,
// no pinched border, no triangle turned over). A triangle standing on a
// vertex's two chain sides (a lid over a bore's mouth) is merged away
// without the size, angle and turn tests; the ends of its new side are
// classified as corners again. Sequential, in vertex order: the same
// result for any number of workers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "mesh/edge_sets.hpp"
#include "preprocess/dynamic_mesh.hpp"

namespace quorvel {

// An edge list that thinning carries along: a chain vertex is merged only
// where both its chain sides are in the list or neither is, and the side
// that replaces them joins the list.
struct CarriedEdges {
    EdgeKeyMap members;            // value 1 while a member, 0 once merged away
    std::vector<VertexPair> made;  // the sides thinning added, in merge order

    bool holds(std::uint32_t a, std::uint32_t b) const {
        const std::uint32_t* value = members.find(edge_key(a, b));
        return value != nullptr && *value != 0;
    }
};

// The number of chain vertices merged away.
std::uint64_t thin_short_chains(DynamicMesh& mesh, std::span<const char> kept,
                                std::span<CarriedEdges> lists);

}  // namespace quorvel
