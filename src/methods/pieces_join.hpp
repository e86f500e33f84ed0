// The join of the pieces driver: the pieces' outcomes, in queue order, into
// one output. Faces and every list of edges are renumbered into the joined
// vertex numbering, counters added and notes merged; a piece on the quick
// road is split into quads here, and a small piece that failed stands as
// its bounding box. The joined numbering is u32: a join that would pass it
// fails instead.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"
#include "methods/pieces_queue.hpp"
#include "run/recorder.hpp"
#include "run/remesh_output.hpp"

namespace quorvel {

// The most vertices a joined mesh may have: its indices are u32.
inline constexpr std::uint64_t kMostJoinedVertices = 0xFFFF'FFFFu;

// InvalidParameters when `joined` vertices and `added` more would pass
// kMostJoinedVertices; checked before a piece is appended.
Status check_joined_vertex_count(std::uint64_t joined, std::uint64_t added);

// The piece's bounding box: 8 vertices and 6 quads, or for a flat piece one
// quad facing along its area vector.
PolyMesh piece_box(const TriMesh& piece);

// A piece smaller than one target edge that fails is left to the join,
// which boxes it; the zero diagonal of a point-like piece is no size.
bool is_boxed_size(const TriMesh& piece, double target_edge_length);

// Joins the outcomes in queue order into `run`. Answers the error that ends
// the run: a locked curve let go, a joined mesh past the u32 numbering, or,
// when no face came out, the first error of a piece that was not boxed.
// `quick` flags the queue positions on the quick road, whose quads are made
// here rather than held as outcomes (a soup of many tiny pieces would hold
// a whole output per triangle); `outcomes` holds the others in queue order.
Status join_outcomes(std::span<const QueuedPiece> queue, std::span<const std::uint8_t> quick,
                     std::vector<PieceOutcome>& outcomes, const PieceRunInputs& inputs,
                     Recorder& recorder, RemeshOutput& run);

}  // namespace quorvel
