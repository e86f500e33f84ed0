// Guide edges (vertex pairs the caller marks) chained into paths, so that the
// core receives them as curves like the ones the caller draws. The order of
// the paths is fixed by sorting, never by hash-table order: ends and
// junctions first, by vertex and neighbour, then the closed loops.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvel::capi {

struct GuidePath {
    std::vector<std::uint32_t> vertices;  // in path order
    bool closed = false;                  // the last vertex joins the first

    bool operator==(const GuidePath&) const = default;
};

// `edges` are checked vertex pairs (different ends, both vertices of the mesh).
std::vector<GuidePath> chain_guide_edges(std::span<const std::array<std::uint32_t, 2>> edges);

}  // namespace quorvel::capi
