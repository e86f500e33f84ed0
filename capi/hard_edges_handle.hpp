// The handles of the hard-edge question: a finder that holds one read mesh
// and the core's preparation of it (built on its first find and reused by
// later finds with other settings or weights), and the hard-edges handle of
// one find with the kept edges and the candidate edges left out. A failed
// finder has no mesh and a non-empty error text, and every find on it fails
// with that text; a failed hard-edges handle has both lists empty and a
// non-empty error text. Hard-edges handles own their lists and may outlive
// the finder that made them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/vec3.hpp"
#include "driver/hard_edges.hpp"
#include "quorvel.h"
#include "read.hpp"

// The records behind the opaque C types. Their names are also those of the
// creator functions, so code names them through the aliases below.
struct quorvel_hard_edge_finder {
    // Absent when the creator failed. Held by pointer: the core's finder
    // guards its caches with a mutex and cannot move.
    std::unique_ptr<quorvel::HardEdgeFinder> finder;
    std::string error;             // empty on success
    std::size_t vertex_count = 0;  // the length of the weights a find reads
};

struct quorvel_hard_edges {
    std::vector<quorvel::VertexPair> kept;      // hard edges kept, input vertex numbers
    std::vector<quorvel::VertexPair> left_out;  // candidate edges not taken
    std::string error;                          // empty on success
};

namespace quorvel::capi {

using FinderHandle = struct ::quorvel_hard_edge_finder;
using HardEdgesHandle = struct ::quorvel_hard_edges;

inline constexpr std::string_view kReadMeshFault =
    "quorvel failed unexpectedly while reading the mesh";
inline constexpr std::string_view kFindFault =
    "quorvel failed unexpectedly while finding the hard edges";

// Failed handles carrying `error`; a text that could not be given out as a
// C text (empty, or holding a NUL byte) becomes the family's
// unexpected-fault text, so a failed handle never reads as a success.
std::unique_ptr<FinderHandle> failed_finder(std::string_view error);
std::unique_ptr<HardEdgesHandle> failed_hard_edges(std::string_view error);

// The handle of one outcome of a find: the core's lists as they are, or an
// error text with both lists empty.
std::unique_ptr<HardEdgesHandle> hard_edges_handle(ReadResult<FoundHardEdges> outcome);

// The finder that `make` builds, or a failed one with the reading-fault
// text. Nothing unwinds into the host; should even the failed handle not be
// allocated, the process ends here (noexcept).
template <class Make>
FinderHandle* contained_finder(Make&& make) noexcept {
    try {
        return make().release();
    } catch (...) {
        return failed_finder(kReadMeshFault).release();
    }
}

// The handle of the outcome that `find` gives, or a failed one with the
// finding-fault text; the same containment as above.
template <class Find>
HardEdgesHandle* contained_hard_edges(Find&& find) noexcept {
    try {
        return hard_edges_handle(find()).release();
    } catch (...) {
        return failed_hard_edges(kFindFault).release();
    }
}

}  // namespace quorvel::capi
