// Weighted least-squares projection of the real arc lengths onto linear
// conditions, used before the integer search when spiralling strips are to
// be closed: the lengths move as little as possible (weight w[j] per arc)
// so that opposite sides of every rectangle get equal sums (the balance
// rows) and every chosen condition (a turn's shift, a corridor) takes its
// target value.
//
// The balance rows A are factorised once, as M = A·D·Aᵀ + 1e-9·I with
// D = diag(1/w) (0 for a fixed arc), in a `LengthProjector`. Conditions are
// added one by one to a `ConditionSet` over it as rows of a dense Schur
// complement, S[j][k] = c_j·D·c_kᵀ − v_j·z_k with v = A·D·cᵀ and z = M⁻¹·v,
// each at the cost of one sparse solve and no new factorisation. A
// projection then solves the small bordered system for any subset of the
// conditions, clamps at the per-arc floors and, with the active set, holds
// the arcs that fell below their floor there and solves again (at most 20
// rounds).
//
// Assumes: every arc index (in rows, forms, fixed lists) lies below the arc
// count, and every condition index names a condition of the set; a
// ConditionSet's projector outlives it.
// Guarantees: a projector is immutable once built and may be read from
// many threads at once; a set's condition k depends only on the projector
// and conditions 0..k. Nothing non-finite is handed out
// as a result: what cannot be solved to finite numbers comes back as
// nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "linalg/cholesky.hpp"
#include "quantization/length_form.hpp"
#include "tmesh/layout.hpp"

namespace quorvel {

// One entry of a sparse vector over the balance rows.
struct RowTerm {
    std::uint64_t row = 0;
    double value = 0.0;

    bool operator==(const RowTerm&) const = default;
};

struct LengthProjector {
    std::vector<LengthForm> rows;        // conditions solved by factorisation; each must become 0
    std::vector<double> start;           // per arc, projected from; fixed arcs already at their floor
    std::vector<double> weights;         // per arc, w[j] > 0: the weight of moving arc j
    std::vector<double> floors;          // per arc, the least length; fixed arcs are set to it
    std::vector<double> spread;          // per arc, D[j] = 1 / w[j], 0 for a fixed arc
    std::vector<std::vector<RowTerm>> columns;  // per arc, (row, coefficient) of the rows naming it, in row order
    SparseFactorization factorization;  // of M = A·D·Aᵀ + 1e-9·I
    std::vector<double> multipliers;     // per row, λ = M⁻¹·(−A·start)
};

struct ProjectorCondition {
    LengthForm form;                // c, in normal order
    std::vector<RowTerm> coupling;  // v = A·D·cᵀ, ascending rows, no zeros
    std::vector<double> solved;     // per row, z = M⁻¹·v
};

// Conditions over one projector: a condition leaves a solve by being left
// out of the indices handed to it. Its owner may cut it back to its first
// k conditions, which stay as they were, and add others after them. Make one
// as `ConditionSet{.projector = &projector}`.
struct ConditionSet {
    std::vector<ProjectorCondition> conditions;  // in the order added
    // Row k: the Schur entries of condition k against conditions 0..k−1,
    // then its own diagonal entry (c·D·cᵀ − v·z + 1e-9).
    std::vector<std::vector<double>> schur_rows;
    const LengthProjector* projector = nullptr;  // shared, read-only
};

// Two balance rows per patch that has sides, in patch order: side 0 minus
// side 2, then side 1 minus side 3, each normalised. floors = lengths ×
// active_set_floor; the projector starts from `lengths` with nothing fixed.
// Nothing when it cannot be solved (see solve_length_step).
std::optional<LengthProjector> build_balance_projector(std::span<const Patch> patches,
                                                       std::span<const double> lengths,
                                                       std::span<const double> weights,
                                                       double active_set_floor);

// The projector of `rows` from `start`, with the arcs of `fixed` set to
// their floor and not moved. Nothing when M cannot be factorised, when a
// weight of a moving arc is not a finite positive number, or when the
// start lengths or the multipliers are not finite.
std::optional<LengthProjector> solve_length_step(std::span<const LengthForm> rows,
                                                 std::span<const double> start,
                                                 std::span<const double> weights,
                                                 std::span<const double> floors,
                                                 std::span<const std::uint64_t> fixed);

// Adds `form` (normalised) with its Schur row; gives its index. Cost: one
// sparse solve plus a merge with every earlier condition.
std::uint64_t add_projector_condition(ConditionSet& set, const LengthForm& form);

// add_projector_condition of a copy of forms[pick] for every pick in order;
// the new indices in pick order.
std::vector<std::uint64_t> add_projector_conditions(ConditionSet& set,
                                                    std::span<const LengthForm> forms,
                                                    std::span<const std::uint64_t> picks);

// Per active condition: target − value(form, start) − coupling·λ, how far
// the projection of the rows alone misses it (the Schur right-hand side).
std::vector<double> condition_residuals(const ConditionSet& set,
                                        std::span<const std::uint64_t> active,
                                        std::span<const double> targets);

struct ConditionedLengths {
    std::vector<double> lengths;       // per arc, clamped at the floors
    std::vector<std::uint64_t> below;  // arcs more than 1e-9 below their floor before clamping, ascending
};

// The exact projection onto the balance rows and the conditions of
// `conditions` (targets one per condition), clamped at the floors. Nothing
// when the Schur system is not positive definite or the lengths are not
// finite. With `factor`, the Schur factor is kept there, and its first
// `same_rows` rows are taken from it: the caller knows the first same_rows
// conditions are those of the last solve through it, over the same set;
// with `dropped`, that these conditions are the last solve's without the
// one at same_rows (see solve_dense_cholesky).
std::optional<ConditionedLengths> solve_conditioned_lengths(const ConditionSet& set,
                                                            std::span<const std::uint64_t> conditions,
                                                            std::span<const double> targets,
                                                            DenseFactor* factor = nullptr,
                                                            std::uint64_t same_rows = 0,
                                                            bool dropped = false);

// solve_conditioned_lengths; with `active`, the arcs below their floor are
// fixed there and the projection is solved again over a rebuilt projector,
// at most 20 times (the last clamped solution when that is spent or the
// projector cannot be rebuilt). Nothing when a Schur solve fails.
// `factor`, `same_rows` and `dropped` serve the first solve, over `set`,
// as in solve_conditioned_lengths.
std::optional<std::vector<double>> project_lengths(const ConditionSet& set,
                                                   std::span<const std::uint64_t> conditions,
                                                   std::span<const double> targets, bool active,
                                                   DenseFactor* factor = nullptr,
                                                   std::uint64_t same_rows = 0,
                                                   bool dropped = false);

}  // namespace quorvel
