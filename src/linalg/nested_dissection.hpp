// Nested-dissection ordering of a sparse symmetric pattern (the multilevel
// scheme of Karypis and Kumar 1998: vertices merged along heavy edges down to
// a small graph, a vertex separator grown there, carried back level by level
// and refined by Fiduccia–Mattheyses moves; the two sides are ordered the
// same way, the separator after them, and pieces of a few hundred vertices by
// minimum degree). On the large systems of mesh problems it can leave less
// fill in a Cholesky factor than minimum degree does; the sparse layer
// compares the two and keeps the smaller.
//
// Assumes: the graph is the off-diagonal pattern of a symmetric matrix in
// compressed rows (xadj has n + 1 offsets, adjncy the neighbours, each edge
// given in both directions, no self loops).
// Guarantees: the same graph gives the same order on every run, machine and
// thread count: the draws come from generators of the call's own, seeded
// from a fixed seed per piece, and no state of the process is read or
// written (the C library's random() and rand() sequences in particular are
// left alone). The pieces are ordered on the shared pool. Returns nothing
// when memory runs out; the caller then keeps its other ordering.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace quorvel {

// order[k] is the input row that goes to position k of the permuted matrix.
std::optional<std::vector<int>> nested_dissection_order(std::span<const int> xadj,
                                                        std::span<const int> adjncy);

}  // namespace quorvel
