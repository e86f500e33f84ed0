#include "parametrization/integer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <utility>

#include "base/flat_hash_map.hpp"
#include "base/format.hpp"

namespace quorvel {

namespace {

constexpr double kWhole = 1e-6;  // a distance this small counts as already whole

double row_value(const MapRow& row, std::span<const double> x) {
    double value = 0.0;
    for (const MapTerm& term : row) value += term.coefficient * at(x, term.unknown);
    return value;
}

double whole_distance(double value) { return std::abs(value - std::round(value)); }

// Distances in a total order: NaN after everything.
bool nearer(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
    return a < b;
}

// Rows compared term by term, unknown first, then coefficient; a prefix
// comes first.
bool row_less(const MapRow& a, const MapRow& b) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(), [](const MapTerm& x, const MapTerm& y) {
            if (x.unknown != y.unknown) return x.unknown < y.unknown;
            return x.coefficient < y.coefficient;
        });
}

// Union-find over indices: the larger root goes under the smaller, finds
// halve the path.
struct Unions {
    std::vector<std::uint32_t> parent;

    explicit Unions(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0u); }

    std::uint32_t find(std::uint32_t i) {
        while (parent[i] != i) {
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    }
    void unite(std::uint32_t a, std::uint32_t b) {
        a = find(a);
        b = find(b);
        if (a == b) return;
        if (a < b) parent[b] = a;
        else parent[a] = b;
    }
};

// The conditions of the rounding, kept in exact integer arithmetic to prove
// that a trial cannot hold before it is solved: a trial whose conditions
// combine into 0 = c, c not 0, has for every x a condition missed by at
// least |c| / (sum of the combination's |multipliers|), and when that is
// above the solve's tolerance, the solve is bound to fail. Such trials are
// counted as failed without being solved; every other trial is solved, so
// the rounding goes as it would without the test.
//
// Rows are reduced against the kept rows (Gaussian elimination without
// division: each step scales the row and subtracts a multiple of a kept
// row). A row with a coefficient or target that is not a whole number, an
// overflow or a row grown past a bound is left out: a proof is then only
// missed, never made wrong, since any subset of the conditions that cannot
// hold keeps the whole set from holding.
class ExactConditions {
public:
    struct Row {
        std::vector<std::pair<std::uint64_t, std::int64_t>> terms;  // by unknown, no zeros
        std::int64_t target = 0;
        double multipliers = 1.0;  // sum of |multiplier| over the given conditions
    };

    // Proves that `row` cannot hold beside the kept rows (answers true) or
    // keeps it (answers false; it may be left out).
    bool add(const MapCondition& condition, double tolerance) {
        std::optional<Row> row = exact_row(condition);
        if (!row || !reduce(*row)) return false;
        if (row->terms.empty()) {
            // 0 = target: held when the target is 0; else a proof when the
            // smallest miss it forces is clearly above the tolerance.
            const double miss = std::abs(double(row->target)) / row->multipliers;
            return row->target != 0 && miss > 2.0 * tolerance + 1e-6;
        }
        keep(std::move(*row));
        return false;
    }

    std::size_t mark() const { return rows_.size(); }
    void roll_back(std::size_t mark) {
        while (rows_.size() > mark) {
            pivot_row_[rows_.back().pivot] = kNone;
            rows_.pop_back();
        }
    }

private:
    static constexpr std::size_t kLongestRow = 64;
    static constexpr std::size_t kMostSteps = 256;

    struct Kept {
        Row row;
        std::uint64_t pivot = 0;
        std::int64_t pivot_coefficient = 0;
    };

    static std::optional<std::int64_t> whole(double value) {
        if (!(std::abs(value) < 1e15) || value != std::round(value)) return std::nullopt;
        return std::int64_t(value);
    }

    static std::optional<Row> exact_row(const MapCondition& condition) {
        Row row;
        for (const MapTerm& t : condition.terms) {
            const auto c = whole(t.coefficient);
            if (!c) return std::nullopt;
            if (*c == 0) continue;
            if (!row.terms.empty() && row.terms.back().first >= t.unknown) return std::nullopt;
            row.terms.emplace_back(t.unknown, *c);
        }
        const auto target = whole(condition.target);
        if (!target) return std::nullopt;
        row.target = *target;
        return row;
    }

    // a x r - b x kept, in place; false on overflow, a row grown too long or
    // the work spent.
    bool combine(Row& r, std::int64_t a, const Row& kept, std::int64_t b) {
        const std::int64_t work = std::int64_t(r.terms.size() + kept.terms.size()) + 1;
        if (work > work_left_) return false;
        work_left_ -= work;
        std::vector<std::pair<std::uint64_t, std::int64_t>> out;
        out.reserve(r.terms.size() + kept.terms.size());
        std::size_t i = 0, j = 0;
        while (i < r.terms.size() || j < kept.terms.size()) {
            std::uint64_t unknown;
            std::int64_t x = 0, y = 0;
            if (j == kept.terms.size() || (i < r.terms.size() && r.terms[i].first < kept.terms[j].first)) {
                unknown = r.terms[i].first;
                x = r.terms[i++].second;
            } else if (i == r.terms.size() || kept.terms[j].first < r.terms[i].first) {
                unknown = kept.terms[j].first;
                y = kept.terms[j++].second;
            } else {
                unknown = r.terms[i].first;
                x = r.terms[i++].second;
                y = kept.terms[j++].second;
            }
            std::int64_t ax = 0, by = 0, c = 0;
            if (__builtin_mul_overflow(a, x, &ax) || __builtin_mul_overflow(b, y, &by) ||
                __builtin_sub_overflow(ax, by, &c))
                return false;
            if (c != 0) out.emplace_back(unknown, c);
        }
        std::int64_t at = 0, bt = 0, t = 0;
        if (__builtin_mul_overflow(a, r.target, &at) || __builtin_mul_overflow(b, kept.target, &bt) ||
            __builtin_sub_overflow(at, bt, &t))
            return false;
        if (out.size() > kLongestRow) return false;
        r.terms = std::move(out);
        r.target = t;
        r.multipliers = std::abs(double(a)) * r.multipliers + std::abs(double(b)) * kept.multipliers;
        // Divided by the common factor of its coefficients and target.
        std::int64_t g = r.target < 0 ? -r.target : r.target;
        for (const auto& term : r.terms) g = std::gcd(g, term.second < 0 ? -term.second : term.second);
        if (g > 1) {
            for (auto& term : r.terms) term.second /= g;
            r.target /= g;
            r.multipliers /= double(g);
        }
        return true;
    }

    std::uint32_t pivot_of(std::uint64_t unknown) const {
        return unknown < pivot_row_.size() ? pivot_row_[unknown] : kNone;
    }

    // Eliminates every kept pivot from r, the oldest first: a kept row holds
    // no pivot of the rows kept before it, so each is used at most once.
    bool reduce(Row& r) {
        for (std::size_t step = 0;; ++step) {
            if (step > kMostSteps) return false;
            std::uint32_t oldest = kNone;
            std::int64_t coefficient = 0;
            for (const auto& [unknown, c] : r.terms) {
                const std::uint32_t k = pivot_of(unknown);
                if (k < oldest) {
                    oldest = k;
                    coefficient = c;
                }
            }
            if (oldest == kNone) return true;
            const Kept& kept = rows_[oldest];
            const std::int64_t g = std::gcd(coefficient, kept.pivot_coefficient);
            std::int64_t a = kept.pivot_coefficient / g, b = coefficient / g;
            if (!combine(r, a, kept.row, b)) return false;
        }
    }

    void keep(Row row) {
        // The pivot: a unit coefficient where there is one (no scaling when
        // it is used), the highest unknown among equals.
        std::size_t at = 0;
        for (std::size_t i = 0; i < row.terms.size(); ++i) {
            const bool unit = std::abs(row.terms[i].second) == 1;
            const bool unit_at = std::abs(row.terms[at].second) == 1;
            if (unit || !unit_at) at = i;
        }
        const std::uint64_t pivot = row.terms[at].first;
        if (pivot >= pivot_row_.size()) pivot_row_.resize(pivot + 1, kNone);
        pivot_row_[pivot] = std::uint32_t(rows_.size());
        const std::int64_t c = row.terms[at].second;
        rows_.push_back({std::move(row), pivot, c});
    }

    std::vector<Kept> rows_;
    std::vector<std::uint32_t> pivot_row_;  // per unknown: the kept row it is the pivot of
    // Term operations left for all reductions together (a few tens of
    // milliseconds): past it rows are left out, so a long chain of fill can
    // never cost more than the solves it may save.
    std::int64_t work_left_ = std::int64_t(1) << 24;
};

}  // namespace

std::vector<MapRow> integer_quantities(const MapProblem& problem, const CrossField& field) {
    const CutGraph& cut = problem.cut;
    const auto& opposite = problem.frames.topology.opposite;
    const TriMesh& mesh = problem.surface->mesh;
    const auto vertex_of = [&](std::uint32_t c) { return mesh.triangles[c / 3][c % 3]; };
    const auto singular = [&](std::uint32_t c) { return at(field.index, vertex_of(c)) != 0; };
    std::vector<MapRow> rows;

    // Singular map vertices sit on grid points.
    std::vector<std::uint8_t> met(cut.map_vertex_count, 0);
    for (std::uint32_t c = 0; c < cut.map_vertex.size(); ++c) {
        const std::uint32_t m = cut.map_vertex[c];
        if (!singular(c) || met[m] != 0) continue;
        met[m] = 1;
        rows.push_back({{2ull * m, 1.0}});
        rows.push_back({{2ull * m + 1, 1.0}});
    }

    // Seam arcs: cut edges joined through vertices with exactly two cut
    // edges, which show the same pair of map vertices from both sides.
    std::vector<std::uint32_t> edges;  // lower half-edge of every cut edge
    for (std::uint32_t h = 0; h < cut.cut.size(); ++h) {
        const std::uint32_t o = opposite[h];
        if (cut.cut[h] != 0 && o != kNone && o >= h) edges.push_back(h);
    }
    using PairKey = std::array<std::uint32_t, 2>;
    const auto pair_key = [](std::uint32_t a, std::uint32_t b) {
        return a < b ? PairKey{a, b} : PairKey{b, a};
    };
    FlatHashMap<PairKey, std::uint32_t, ArrayHash<std::uint32_t, 2>> first_edge(2 * edges.size());
    Unions arcs(edges.size());
    for (std::uint32_t e = 0; e < edges.size(); ++e) {
        const std::uint32_t h = edges[e];
        const std::uint32_t o = opposite[h];
        const PairKey ends[2] = {
            pair_key(cut.map_vertex[h], cut.map_vertex[next_corner(o)]),
            pair_key(cut.map_vertex[next_corner(h)], cut.map_vertex[o]),
        };
        for (const PairKey& key : ends) {
            const auto [recorded, inserted] = first_edge.try_emplace(key, e);
            if (!inserted) arcs.unite(recorded, e);
        }
    }
    std::vector<std::uint8_t> marked(edges.size(), 0);
    for (std::uint32_t e = 0; e < edges.size(); ++e)
        if (singular(edges[e]) || singular(next_corner(edges[e]))) marked[arcs.find(e)] = 1;

    // The shift of every seam arc free of singular vertices is whole.
    for (std::uint32_t e = 0; e < edges.size(); ++e) {
        if (arcs.find(e) != e || marked[e] != 0) continue;
        const std::uint32_t h = edges[e];
        auto [u_shift, v_shift] = transition_row(problem, h, h, next_corner(opposite[h]));
        rows.push_back(std::move(u_shift));
        rows.push_back(std::move(v_shift));
    }
    return rows;
}

Result<RoundingOutcome> round_quantities(std::vector<MapCondition> conditions,
                                         std::vector<MapRow> quantities,
                                         std::vector<double> solution,
                                         const MapParameters& parameters,
                                         const RoundingTrial& trial) {
    RoundingOutcome out;
    std::vector<MapRow>& open = quantities;
    ExactConditions exact;
    for (const MapCondition& c : conditions) static_cast<void>(exact.add(c, parameters.tolerance));
    // A trial of the conditions from `from` on; skipped as failed when they
    // provably cannot hold beside the kept ones.
    const auto try_conditions = [&](std::size_t from) -> Result<std::vector<double>> {
        const std::size_t mark = exact.mark();
        bool bound_to_fail = false;
        for (std::size_t c = from; c < conditions.size() && !bound_to_fail; ++c)
            bound_to_fail = exact.add(conditions[c], parameters.tolerance);
        exact.roll_back(mark);
        if (bound_to_fail) return Error::numerical("the conditions cannot all hold");
        auto tried = trial(conditions);
        if (tried)
            for (std::size_t c = from; c < conditions.size(); ++c)
                static_cast<void>(exact.add(conditions[c], parameters.tolerance));
        return tried;
    };
    while (!open.empty()) {
        const std::size_t z = open.size();
        std::vector<std::pair<double, std::size_t>> candidates(z);
        for (std::size_t i = 0; i < z; ++i)
            candidates[i] = {whole_distance(row_value(open[i], solution)), i};
        std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
            if (nearer(a.first, b.first)) return true;
            if (nearer(b.first, a.first)) return false;
            return a.second < b.second;
        });
        std::size_t k = 0;
        while (k < z && candidates[k].first <= kWhole) ++k;
        const auto share = static_cast<std::size_t>(
            std::ceil(static_cast<double>(z - k) * parameters.rounding_fraction));
        std::size_t near = 0;
        while (k + near < z && candidates[k + near].first <= parameters.rounding_distance) ++near;
        const std::size_t step = k == z ? 1 : std::min(std::max<std::size_t>(share, 1),
                                                       std::max<std::size_t>(near, 1));
        std::size_t end = k + std::min(step, z - k);

        // The trial's candidates: the first `end`, or one alone.
        std::vector<std::size_t> batch;
        const auto take_first = [&](std::size_t count) {
            batch.resize(count);
            std::iota(batch.begin(), batch.end(), std::size_t{0});
        };
        take_first(end);
        bool alone = false;
        for (;;) {
            if (auto go_on = parameters.stop.check("integer map"); !go_on) return std::move(go_on).error();
            const std::size_t kept = conditions.size();
            for (const std::size_t c : batch) {
                const MapRow& row = open[candidates[c].second];
                conditions.push_back({row, std::round(row_value(row, solution))});
            }
            auto tried = try_conditions(kept);
            if (tried) {
                solution = std::move(*tried);
                out.rounded_quantities += batch.size();
                std::vector<std::size_t> positions;
                for (const std::size_t c : batch) positions.push_back(candidates[c].second);
                std::sort(positions.rbegin(), positions.rend());
                for (const std::size_t p : positions) {
                    open[p] = std::move(open.back());
                    open.pop_back();
                }
                break;
            }
            conditions.resize(kept);
            if (tried.error().kind() != ErrorKind::Numerical) return std::move(tried).error();
            if (!alone && end > k + 1) {
                end = k + (end - k) / 2;
                take_first(end);
                continue;
            }
            if (!alone && end >= 2) {
                // The nearest candidate not yet whole alone; the whole ones
                // wait for a later batch.
                batch = {k < z ? k : 0};
                alone = true;
                continue;
            }
            // Giving up: quantities that all sit at a half are held at a
            // half by the others and become odd numbers once the map is
            // doubled. The whole ones are judged apart: they are whole
            // already, and fixing them one solve at a time would only drain
            // them. They are fixed together, and when that cannot hold no
            // map is made: left free, the last solve would move them off
            // their whole numbers while the map counted them as held.
            const auto no_whole_number = [z] {
                return Error::numerical(
                    format("no consistent whole number for one of the {} quantities left", z));
            };
            const bool halves = std::all_of(candidates.begin() + k, candidates.end(),
                                            [](const auto& c) {
                                                return std::abs(c.first - 0.5) <= kWhole;
                                            });
            if (!halves) return no_whole_number();
            if (k > 0) {
                const std::size_t kept_before_whole = conditions.size();
                for (std::size_t c = 0; c < k; ++c) {
                    const MapRow& row = open[candidates[c].second];
                    conditions.push_back({row, std::round(row_value(row, solution))});
                }
                auto whole = try_conditions(kept_before_whole);
                if (!whole) {
                    if (whole.error().kind() != ErrorKind::Numerical)
                        return std::move(whole).error();
                    return no_whole_number();
                }
                solution = std::move(*whole);
            }
            out.rounded_quantities += z;
            open.clear();
            break;
        }
    }
    out.conditions = std::move(conditions);
    out.solution = std::move(solution);
    return out;
}

Result<GridMap> round_integer_map(const MapParameters& parameters, const WorkSurface& surface,
                                  const CrossField& field, std::uint64_t max_rounds,
                                  bool hold_lines, double edge_length) {
    // Solved at twice the edge length and doubled at the end: whole numbers
    // become even, halves odd.
    auto assembled = assemble_map_problem(surface, field, 2.0 * edge_length);
    if (!assembled) return std::move(assembled).error();
    MapProblem& problem = *assembled;
    LineConditions lines;
    if (hold_lines) lines = line_conditions(problem);
    std::vector<MapCondition> conditions = seam_conditions(problem);
    conditions.insert(conditions.end(), std::make_move_iterator(lines.conditions.begin()),
                      std::make_move_iterator(lines.conditions.end()));
    std::vector<MapRow> quantities = integer_quantities(problem, field);
    quantities.insert(quantities.end(), std::make_move_iterator(lines.quantities.begin()),
                      std::make_move_iterator(lines.quantities.end()));
    std::sort(quantities.begin(), quantities.end(), row_less);
    quantities.erase(std::unique(quantities.begin(), quantities.end()), quantities.end());

    std::vector<double> weights(surface.mesh.triangles.size(), 1.0);
    MapReport report = fresh_map_report(problem.cut);
    auto first = stiffen_map(problem, conditions, weights, parameters, max_rounds, report, {});
    if (!first) return std::move(first).error();
    report.folded_at_first_solve = report.folded_before_stiffening;

    // When the stiffening stopped without touching the weights again, its
    // last solve is the start solve.
    std::optional<SolveOutcome> start = std::move(first->last);
    if (!start) {
        auto solved = solve_with_conditions(problem, weights, conditions, parameters);
        if (!solved) return std::move(solved).error();
        start = std::move(*solved);
    }
    // Every trial that succeeds is adopted, so the rounding's solution is the
    // outcome of the last successful solve (or the start) for its conditions
    // and these weights: the closing stiffening's first round.
    double mismatch = start->mismatch;
    auto rounded = round_quantities(
        std::move(conditions), std::move(quantities), std::move(start->solution), parameters,
        [&](std::span<const MapCondition> all) -> Result<std::vector<double>> {
            auto outcome = solve_with_conditions(problem, weights, all, parameters);
            if (!outcome) return std::move(outcome).error();
            mismatch = outcome->mismatch;
            return std::move(outcome->solution);
        });
    if (!rounded) return std::move(rounded).error();
    report.rounded_quantities = rounded->rounded_quantities;

    auto stiffened =
        stiffen_map(problem, rounded->conditions, weights, parameters, max_rounds, report,
                    SolveOutcome{std::move(rounded->solution), mismatch});
    if (!stiffened) return std::move(stiffened).error();
    for (MapPoint& p : stiffened->uv) {
        p[0] *= 2.0;
        p[1] *= 2.0;
    }
    report.condition_mismatch *= 2.0;
    return make_grid_map(problem, std::move(stiffened->uv), std::move(report));
}

Result<GridMap> parametrize_integer(const MapParameters& parameters, const WorkSurface& surface,
                                    const CrossField& field, const MapRequest& request) {
    auto held = round_integer_map(parameters, surface, field, request.max_rounds, true,
                                  request.edge_length);
    if (held || held.error().kind() != ErrorKind::Numerical || surface.hard_edges.empty())
        return held;
    auto free = round_integer_map(parameters, surface, field, request.max_rounds, false,
                                  request.edge_length);
    if (free) free->report.without_lines = true;
    return free;
}

Result<GridMap> IntegerParametrizer::parametrize(const WorkSurface& surface,
                                                 const CrossField& field,
                                                 const MapRequest& request) const {
    return parametrize_integer(parameters, surface, field, request);
}

}  // namespace quorvel
