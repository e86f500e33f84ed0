/*
 * Moves arc lengths by weighted least squares onto balance rows and chosen conditions.
 * solve_length_step factorises the rows once into a projector, and add_projector_condition reduces
 * each condition against it to one Schur row. solve_conditioned_lengths then solves a small dense
 * system for the conditions in use and turns the multipliers back into lengths; project_lengths
 * repeats this over rebuilt projectors while arcs fall below their floors. A set reads its
 * projector through a pointer, so the projector must stay in place and unchanged as long as the
 * set is used.
 */
#include "quantization/length_projection.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <Eigen/Core>

#include "base/error.hpp"

namespace quorvel {

namespace {

// Rows that depend on each other would make M singular; the small diagonal keeps it positive
// definite. An empty row has nothing but this 1e-9 on its diagonal and gets the multiplier 0.
constexpr double kRegularization = 1e-9;  // on every diagonal of M and of the Schur system
constexpr double kBelowTolerance = 1e-9;  // how far below its floor an arc may end unlisted
constexpr int kActiveRounds = 20;

bool all_finite(std::span<const double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Sorted by row (stable), equal rows merged, exact zeros dropped.
std::vector<RowTerm> normalize_row_terms(std::vector<RowTerm> terms) {
    std::stable_sort(terms.begin(), terms.end(),
                     [](const RowTerm& a, const RowTerm& b) { return a.row < b.row; });
    return merge_equal_terms<&RowTerm::row, &RowTerm::value>(terms);
}

// Σ a·b·D[arc] over the arcs both sorted forms name.
double spread_product(const LengthForm& a, const LengthForm& b, std::span<const double> spread) {
    double sum = 0.0;
    std::size_t i = 0, j = 0;
    // Walks both forms once in step, which needs ascending arcs without repeats, as normalize_form
    // leaves them. Forms over arcs {1, 4} and {4, 7} meet at 4 alone.
    while (i < a.size() && j < b.size()) {
        if (a[i].arc < b[j].arc) {
            ++i;
        } else if (b[j].arc < a[i].arc) {
            ++j;
        } else {
            // A fixed arc has spread 0 and adds nothing here, since no condition can move it.
            sum += a[i].coefficient * b[j].coefficient * spread[a[i].arc];
            ++i;
            ++j;
        }
    }
    return sum;
}

// Σ value·z[row] over a coupling.
double coupling_dot(std::span<const RowTerm> coupling, std::span<const double> z) {
    double sum = 0.0;
    for (const RowTerm& t : coupling) sum += t.value * z[t.row];
    return sum;
}

const LengthProjector& projector_of(const ConditionSet& set) {
    QUORVEL_CHECK(set.projector != nullptr, "a condition set is made over a projector");
    return *set.projector;
}

}  // namespace

std::optional<LengthProjector> build_balance_projector(std::span<const Patch> patches,
                                                       std::span<const double> lengths,
                                                       std::span<const double> weights,
                                                       double active_set_floor) {
    std::vector<LengthForm> rows;
    for (const Patch& patch : patches) {
        const auto sides = patch_sides(patch);
        // A patch without sides adds no rows, so a row's index is not in general twice its patch's
        // index.
        if (!sides) continue;
        LengthForm across, up;  // side 0 minus side 2, side 1 minus side 3
        const std::size_t n = std::min(patch.boundary.size(), sides->size());
        for (std::size_t i = 0; i < n; ++i) {
            // The lowest bit is not part of the arc index: entries 6 and 7 both name arc 3.
            const std::uint64_t arc = patch.boundary[i] >> 1;
            // With arcs 1 and 2 on side 0 and arc 5 on side 2, across reads x1 + x2 - x5, which
            // the projection brings to 0.
            switch ((*sides)[i]) {
                case 0:
                    across.push_back({arc, 1.0});
                    break;
                case 2:
                    across.push_back({arc, -1.0});
                    break;
                case 1:
                    up.push_back({arc, 1.0});
                    break;
                case 3:
                    up.push_back({arc, -1.0});
                    break;
                default:
                    break;
            }
        }
        // An arc that lies on both opposite sides cancels here: +1 and -1 merge to 0 and the term
        // is dropped, as its length cannot unbalance the patch.
        rows.push_back(normalize_form(std::move(across)));
        rows.push_back(normalize_form(std::move(up)));
    }
    std::vector<double> floors(lengths.size());
    // A length of 8 with a factor of 0.25 gets the floor 2.
    for (std::size_t j = 0; j < lengths.size(); ++j) floors[j] = lengths[j] * active_set_floor;
    return solve_length_step(rows, lengths, weights, floors, {});
}

// Minimises the sum of w·(x - start)² under rows·x = 0, whose solution is x = start + D·Aᵀ·λ with
// M·λ = -A·start. Only λ is worked out here; the lengths follow in solve_conditioned_lengths. For
// the row x0 - x1 with start (3, 5) and weights 1, M is 2 (leaving out the 1e-9), the right side
// is 2 and λ is 1, so both lengths become 4.
std::optional<LengthProjector> solve_length_step(std::span<const LengthForm> rows,
                                                 std::span<const double> start,
                                                 std::span<const double> weights,
                                                 std::span<const double> floors,
                                                 std::span<const std::uint64_t> fixed) {
    const std::size_t n_arcs = start.size();
    QUORVEL_CHECK(weights.size() == n_arcs && floors.size() == n_arcs,
                  "start lengths, weights and floors hold one value per arc");
    // The projector keeps its own copies of all inputs, which lets project_lengths rebuild one
    // from these fields with more arcs fixed.
    LengthProjector p;
    p.rows.assign(rows.begin(), rows.end());
    p.start.assign(start.begin(), start.end());
    p.weights.assign(weights.begin(), weights.end());
    p.floors.assign(floors.begin(), floors.end());
    p.spread.resize(n_arcs);
    for (std::size_t j = 0; j < n_arcs; ++j) p.spread[j] = 1.0 / weights[j];
    std::vector<char> is_fixed(n_arcs, 0);
    for (const std::uint64_t f : fixed) {
        QUORVEL_CHECK(f < n_arcs, "a fixed arc lies below the arc count");
        // Start and spread change together: the arc enters the right side as a constant, its
        // floor, while the spread of 0 takes it out of M.
        p.start[f] = floors[f];
        // This also replaces the infinity that a weight of 0 gave above, so the weight of a fixed
        // arc does not matter and the check below passes it over.
        p.spread[f] = 0.0;
        is_fixed[f] = 1;
    }
    // A weight that is not a finite positive number has no spread to move
    // by (0 gives inf, a negative one turns the minimum into a maximum), and
    // a start that is not finite cannot be projected: either would hand out
    // lengths that are not numbers.
    for (std::size_t j = 0; j < n_arcs; ++j)
        if (!is_fixed[j] && !(std::isfinite(weights[j]) && weights[j] > 0.0)) return std::nullopt;
    if (!all_finite(p.start)) return std::nullopt;

    // The rows turned round, arc by arc. Going through k in ascending order keeps each column in
    // row order.
    p.columns.resize(n_arcs);
    for (std::size_t k = 0; k < rows.size(); ++k)
        for (const FormTerm& t : rows[k]) {
            QUORVEL_CHECK(t.arc < n_arcs, "a balance row names an arc below the arc count");
            p.columns[t.arc].push_back({k, t.coefficient});
        }

    std::vector<SparseEntry> triplets;
    for (std::size_t j = 0; j < n_arcs; ++j)
        for (const RowTerm& e1 : p.columns[j])
            for (const RowTerm& e2 : p.columns[j]) {
                // Each arc couples every pair of rows that name it. The same place in M can come
                // up for several arcs and again for the diagonal, so the factorisation has to add
                // such entries together.
                const double value = e1.value * e2.value * p.spread[j];
                if (value != 0.0) triplets.push_back({e1.row, e2.row, value});  // NaN is kept
            }
    for (std::size_t k = 0; k < rows.size(); ++k) triplets.push_back({k, k, kRegularization});
    auto factorization = factorize_sparse(rows.size(), triplets);
    if (!factorization) return std::nullopt;
    p.factorization = std::move(*factorization);

    std::vector<double> b(rows.size());
    // The right side uses p.start rather than start, so that fixed arcs count with their floors.
    for (std::size_t k = 0; k < rows.size(); ++k) b[k] = -form_value(rows[k], p.start);
    p.multipliers = solve_factored(p.factorization, b);
    if (!all_finite(p.multipliers)) return std::nullopt;
    return p;
}

// Eliminates the balance rows from one new condition. Its coupling to the rows is solved against
// the finished factorisation, and what is left of its products with the earlier conditions and
// itself becomes one row of the Schur matrix. Earlier conditions are read and not changed, so
// indices already handed out stay valid.
std::uint64_t add_projector_condition(ConditionSet& set, const LengthForm& form) {
    const LengthProjector& p = projector_of(set);
    ProjectorCondition c;
    // Normal order is needed by spread_product, which would miss common arcs in an unsorted form.
    c.form = normalize_form(form);
    std::vector<RowTerm> coupling;
    for (const FormTerm& t : c.form) {
        QUORVEL_CHECK(t.arc < p.spread.size(), "a condition names an arc below the arc count");
        for (const RowTerm& e : p.columns[t.arc])
            coupling.push_back({e.row, e.value * t.coefficient * p.spread[t.arc]});
    }
    c.coupling = normalize_row_terms(std::move(coupling));
    if (c.coupling.empty()) {
        // M⁻¹·0 is 0: a condition no row shares an arc with costs no solve.
        c.solved.assign(p.rows.size(), 0.0);
    } else {
        std::vector<double> r(p.rows.size(), 0.0);
        // The solve takes a dense right side, so the few coupled rows are spread over a vector of
        // zeros.
        for (const RowTerm& t : c.coupling) r[t.row] = t.value;
        c.solved = solve_factored(p.factorization, r);
    }

    std::vector<double> schur;
    schur.reserve(set.conditions.size() + 1);
    // The Schur matrix is symmetric, so entries against earlier conditions suffice: row k ends up
    // with k + 1 values, the diagonal last.
    for (const ProjectorCondition& earlier : set.conditions)
        schur.push_back(spread_product(c.form, earlier.form, p.spread) -
                        coupling_dot(c.coupling, earlier.solved));
    schur.push_back(spread_product(c.form, c.form, p.spread) - coupling_dot(c.coupling, c.solved) +
                    kRegularization);

    set.conditions.push_back(std::move(c));
    set.schur_rows.push_back(std::move(schur));
    return set.conditions.size() - 1;
}

std::vector<std::uint64_t> add_projector_conditions(ConditionSet& set,
                                                    std::span<const LengthForm> forms,
                                                    std::span<const std::uint64_t> picks) {
    std::vector<std::uint64_t> added;
    added.reserve(picks.size());
    for (const std::uint64_t pick : picks) {
        QUORVEL_CHECK(pick < forms.size(), "a pick names one of the forms");
        const LengthForm copy = forms[pick];  // forms may live in the set itself
        added.push_back(add_projector_condition(set, copy));
    }
    return added;
}

std::vector<double> condition_residuals(const ConditionSet& set,
                                        std::span<const std::uint64_t> active,
                                        std::span<const double> targets) {
    const LengthProjector& p = projector_of(set);
    QUORVEL_CHECK(targets.size() == active.size(), "one target per active condition");
    std::vector<double> out(active.size());
    for (std::size_t i = 0; i < active.size(); ++i) {
        QUORVEL_CHECK(active[i] < set.conditions.size(), "an active condition lies in the set");
        const ProjectorCondition& c = set.conditions[active[i]];
        // The lengths with the rows alone solved are start + D·Aᵀ·λ. Their value under the form is
        // form(start) + coupling·λ, so the miss is found without working out those lengths.
        out[i] = targets[i] - form_value(c.form, p.start) - coupling_dot(c.coupling, p.multipliers);
    }
    return out;
}

// Solves the Schur system for one multiplier y per condition, corrects the row multipliers to mu =
// λ - Σ y·z, and sets each length to start + D·(Aᵀ·mu + Cᵀ·y), where C holds the condition forms
// as rows. The clamp at the floors comes last, so a clamped result may no longer meet the rows and
// conditions exactly.
std::optional<ConditionedLengths> solve_conditioned_lengths(
    const ConditionSet& set, std::span<const std::uint64_t> conditions,
    std::span<const double> targets, DenseFactor* factor, std::uint64_t same_rows, bool dropped) {
    const LengthProjector& p = projector_of(set);
    const std::vector<double> rhs = condition_residuals(set, conditions, targets);
    const std::size_t m = conditions.size();
    // The dense solve reads the lower triangle alone.
    std::vector<double> g_matrix(m * m);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            // A stored row reaches only up to its own index, while conditions may be listed in any
            // order. For conditions {5, 2} the entry (1, 0) is read from schur_rows[5][2]; the
            // other way round would run past the end of row 2.
            const std::uint64_t later = std::max(conditions[i], conditions[j]);
            const std::uint64_t earlier = std::min(conditions[i], conditions[j]);
            g_matrix[i * m + j] = set.schur_rows[later][earlier];
        }
    auto y = factor ? solve_dense_cholesky(m, g_matrix, rhs, *factor, same_rows, dropped)
                    : solve_dense_cholesky(m, g_matrix, rhs);
    if (!y) return std::nullopt;

    // Four conditions at a time over all rows, in packets: every row still
    // sums its terms one by one in condition order, so the bits are those of
    // a plain loop, but each row is loaded and stored once per four.
    const std::size_t n_rows = p.rows.size();
    std::vector<double> mu(n_rows, 0.0);
    {
        using Column = Eigen::Map<const Eigen::ArrayXd>;
        // A view of the stored vector, without a copy; it relies on each solved vector holding one
        // value per row.
        const auto solved = [&](std::size_t i) {
            return Column(set.conditions[conditions[i]].solved.data(),
                          static_cast<Eigen::Index>(n_rows));
        };
        Eigen::Map<Eigen::ArrayXd> sum(mu.data(), static_cast<Eigen::Index>(n_rows));
        const std::vector<double>& yv = *y;
        std::size_t i = 0;
        for (; i + 4 <= m; i += 4)
            sum = (((sum + yv[i] * solved(i)) + yv[i + 1] * solved(i + 1)) +
                   yv[i + 2] * solved(i + 2)) +
                  yv[i + 3] * solved(i + 3);
        // Takes what the packets leave over: of 6 conditions, four go in one packet and two come
        // here.
        for (; i < m; ++i) sum = sum + yv[i] * solved(i);
        sum = Column(p.multipliers.data(), static_cast<Eigen::Index>(n_rows)) - sum;
    }
    const std::size_t n_arcs = p.start.size();
    std::vector<double> from_conditions(n_arcs, 0.0);
    for (std::size_t i = 0; i < m; ++i)
        for (const FormTerm& t : set.conditions[conditions[i]].form)
            from_conditions[t.arc] += (*y)[i] * t.coefficient;

    ConditionedLengths out;
    out.lengths.resize(n_arcs);
    for (std::size_t a = 0; a < n_arcs; ++a) {
        double from_rows = 0.0;
        for (const RowTerm& e : p.columns[a]) from_rows += e.value * mu[e.row];
        // For a fixed arc the spread is 0, so x is its start, which is its floor.
        double x = p.start[a] + p.spread[a] * (from_rows + from_conditions[a]);
        // A NaN target or form coefficient gets through the Schur solve,
        // which only judges the matrix: such lengths are no projection.
        if (!std::isfinite(x)) return std::nullopt;
        // Tested before the clamp, which would hide the shortfall. With a floor of 2, a length of
        // 1.5 is listed and raised to 2, while 1.9999999999 is raised without being listed, so
        // rounding alone does not cause another round.
        if (p.floors[a] - kBelowTolerance > x) out.below.push_back(a);
        if (p.floors[a] > x) x = p.floors[a];  // a NaN floor leaves x as it is
        out.lengths[a] = x;
    }
    return out;
}

// The active set only grows: arcs found below their floors are fixed there and the whole
// projection is solved again from the projector's own start, not from the last clamped lengths.
std::optional<std::vector<double>> project_lengths(const ConditionSet& set,
                                                   std::span<const std::uint64_t> conditions,
                                                   std::span<const double> targets, bool active,
                                                   DenseFactor* factor, std::uint64_t same_rows,
                                                   bool dropped) {
    auto solved = solve_conditioned_lengths(set, conditions, targets, factor, same_rows, dropped);
    if (!solved) return std::nullopt;
    if (!active) return std::move(solved->lengths);

    const LengthProjector& p = projector_of(set);
    std::vector<LengthForm> forms;
    forms.reserve(conditions.size());
    // The forms are copied because each round needs them in a new set over a new projector. There
    // they are numbered 0, 1, 2 and so on in the given order, which keeps them in line with
    // targets.
    for (const std::uint64_t k : conditions) forms.push_back(set.conditions[k].form);
    std::vector<std::uint64_t> picks(forms.size());
    std::iota(picks.begin(), picks.end(), std::uint64_t{0});

    // Arcs the given projector already holds stay held: a rebuild from its
    // rows, start, weights and floors would otherwise free them.
    std::vector<std::uint64_t> fixed;
    for (std::size_t a = 0; a < p.spread.size(); ++a)
        if (p.spread[a] == 0.0) fixed.push_back(a);

    for (int round = 0; round < kActiveRounds; ++round) {
        if (solved->below.empty()) break;
        // No arc comes in twice: a fixed arc ends exactly at its floor and so is not listed in
        // below again.
        fixed.insert(fixed.end(), solved->below.begin(), solved->below.end());
        const auto rebuilt = solve_length_step(p.rows, p.start, p.weights, p.floors, fixed);
        // A failed rebuild still leaves the last clamped lengths to hand out, unlike a failed
        // solve further down, which gives nothing.
        if (!rebuilt) break;
        // The set points at this round's projector and both end with the round; next holds plain
        // vectors and keeps no link to them.
        ConditionSet again{.projector = &*rebuilt};
        const std::vector<std::uint64_t> indices = add_projector_conditions(again, forms, picks);
        // The caller's factor is left out here, since it belongs to the Schur matrix of the first
        // set and the rebuilt one has other values.
        auto next = solve_conditioned_lengths(again, indices, targets);
        if (!next) return std::nullopt;
        solved = std::move(next);
    }
    return std::move(solved->lengths);
}

}  // namespace quorvel
