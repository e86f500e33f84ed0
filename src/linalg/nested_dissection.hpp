// Nested-dissection ordering of a sparse symmetric pattern (METIS's
// multilevel node bisection, Karypis and Kumar 1998). On the large systems
// of mesh problems it leaves far less fill in a Cholesky factor than minimum
// degree does; the sparse layer compares the two and keeps the smaller.
//
// Assumes: the graph is the off-diagonal pattern of a symmetric matrix in
// compressed rows (xadj has n + 1 offsets, adjncy the neighbours, each edge
// given in both directions, no self loops).
// Guarantees: the same graph gives the same order on every run, machine and
// thread: the seed and options are fixed, calls are serialised, and METIS's
// random draws come from a state of its own, so a host's rand() sequence is
// left as it was. Returns nothing when METIS fails (out of memory); the
// caller then keeps its other ordering.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace quorvel {

// order[k] is the input row that goes to position k of the permuted matrix.
std::optional<std::vector<int>> nested_dissection_order(std::span<const int> xadj,
                                                        std::span<const int> adjncy);

}  // namespace quorvel
