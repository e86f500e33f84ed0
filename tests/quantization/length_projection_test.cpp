/*
 * Checks the weighted projection of arc lengths onto balanced rectangles, with optional linear
 * conditions, largely against dense Eigen solves. A test builds a projector from rows, start
 * lengths, weights and floors, points a ConditionSet at it, adds forms, and solves for the
 * condition indices it picks. The set holds a pointer, so the projector has to outlive it. The
 * last argument of project_lengths chooses between clamping to the floors once and an active set
 * that holds the arcs found below and solves again. Tolerances leave room for the 1e-9 added to
 * the diagonals of both linear systems.
 */
#include "quantization/length_projection.hpp"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <numeric>

#include "support/layout_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Weights of the squared change. The projector's spread is the reciprocal t + 1, so a longer arc
// is cheaper to move: t = 1 gives weight 0.5 and spread 2.
std::vector<double> inverse_plus_one(std::span<const double> lengths) {
    std::vector<double> w;
    for (const double t : lengths) w.push_back(1.0 / (t + 1.0));
    return w;
}

// Map lengths moved off balance by a fixed pattern, so that the projection
// has something to do.
std::vector<double> unbalanced_lengths(const Layout& layout) {
    // The offsets repeat every five arcs as −0.2, 0, 0.2, −0.1, 0.1, so opposite sides that were
    // equal generally stop being so.
    std::vector<double> t = fixtures::map_lengths(layout);
    for (std::size_t j = 0; j < t.size(); ++j) t[j] += 0.1 * double((j * 7) % 5) - 0.2;
    return t;
}

// One matrix row per form. Coefficients are added up, so a form that names an arc twice gives the
// same row as its normalised version.
Eigen::MatrixXd dense_forms(std::span<const LengthForm> forms, std::size_t n_arcs) {
    Eigen::MatrixXd m = Eigen::MatrixXd::Zero(Eigen::Index(forms.size()), Eigen::Index(n_arcs));
    for (std::size_t k = 0; k < forms.size(); ++k)
        for (const FormTerm& t : forms[k]) m(Eigen::Index(k), Eigen::Index(t.arc)) += t.coefficient;
    return m;
}

// The minimiser of Σ w (x − start)² subject to rows·x = 0, conditions·x =
// targets and x[f] = floors[f] for the fixed arcs, from the dense KKT
// system (a complete orthogonal decomposition copes with dependent rows).
std::vector<double> dense_projection(std::span<const LengthForm> rows,
                                     std::span<const LengthForm> conditions,
                                     std::span<const double> targets, std::span<const double> start,
                                     std::span<const double> weights,
                                     std::span<const std::uint64_t> fixed = {},
                                     std::span<const double> floors = {}) {
    const auto n = Eigen::Index(start.size());
    // The constraints are stacked as balance rows, then conditions, then fixed arcs. The
    // right-hand side below counts its offsets in the same order, so the two have to change
    // together.
    std::vector<LengthForm> all(rows.begin(), rows.end());
    all.insert(all.end(), conditions.begin(), conditions.end());
    for (const std::uint64_t f : fixed) all.push_back({{f, 1.0}});
    const Eigen::MatrixXd e = dense_forms(all, start.size());
    const Eigen::Index m = e.rows();
    Eigen::MatrixXd kkt = Eigen::MatrixXd::Zero(n + m, n + m);
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(n + m);
    for (Eigen::Index j = 0; j < n; ++j) {
        // Setting the gradient of w(x − start)² plus the multiplier terms to zero gives 2w·x + Eᵀλ
        // = 2w·start, which fills the first n equations.
        kkt(j, j) = 2.0 * weights[std::size_t(j)];
        rhs(j) = 2.0 * weights[std::size_t(j)] * start[std::size_t(j)];
    }
    kkt.topRightCorner(n, m) = e.transpose();
    kkt.bottomLeftCorner(m, n) = e;
    // The balance rows keep the 0 from the initialisation; only conditions and fixed arcs have a
    // right-hand side of their own.
    for (std::size_t i = 0; i < targets.size(); ++i) rhs(n + Eigen::Index(rows.size() + i)) = targets[i];
    for (std::size_t i = 0; i < fixed.size(); ++i)
        rhs(n + Eigen::Index(rows.size() + conditions.size() + i)) = floors[fixed[i]];
    // The solution holds the n lengths first and the multipliers after them. With dependent rows
    // the multipliers are not unique, but the lengths are, so only those are returned.
    const Eigen::VectorXd x = kkt.completeOrthogonalDecomposition().solve(rhs);
    return std::vector<double>(x.data(), x.data() + n);
}

// The largest |side 0 − side 2| and |side 1 − side 3| over the patches.
double largest_imbalance(const Layout& layout, std::span<const double> x) {
    double worst = 0.0;
    for (const Patch& p : layout.patches) {
        // A patch without four sides has no opposite pairs to compare and is passed over.
        const auto sides = patch_sides(p);
        if (!sides) continue;
        std::array<double, 4> sum{};
        // A boundary entry is a half-arc: its lowest bit is the direction, and the shift leaves
        // the arc index. Several arcs may add up to one side.
        for (std::size_t i = 0; i < p.boundary.size(); ++i) sum[(*sides)[i]] += x[p.boundary[i] >> 1];
        worst = std::max({worst, std::abs(sum[0] - sum[2]), std::abs(sum[1] - sum[3])});
    }
    return worst;
}

// A size mismatch ends only this helper, since ASSERT returns from the function it stands in; the
// calling test goes on.
void expect_near_all(std::span<const double> got, std::span<const double> want, double tolerance) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t j = 0; j < got.size(); ++j) EXPECT_NEAR(got[j], want[j], tolerance) << "arc " << j;
}

// Picks conditions 0 to n − 1 in the order in which they were added.
std::vector<std::uint64_t> first_indices(std::size_t n) {
    std::vector<std::uint64_t> k(n);
    std::iota(k.begin(), k.end(), std::uint64_t{0});
    return k;
}

TEST(LengthProjectionTest, balance_rows_subtract_opposite_sides_in_arc_order) {
    // A rectangle whose side 0 (right) is arc 3 and side 2 (left) arc 2:
    // its first row lists the arcs ascending, not in side order.
    fixtures::LayoutBuilder b;
    const std::uint32_t n0 = b.node(), n1 = b.node(), n2 = b.node(), n3 = b.node();
    // Arcs are numbered in order of creation: top 0, bottom 1, left 2, right 3. The expected rows
    // below depend on this order.
    const std::uint32_t top = b.arc(n2, n3, 2, true), bottom = b.arc(n0, n1, 2, true);
    const std::uint32_t left = b.arc(n3, n0, 1, true), right = b.arc(n1, n2, 1, true);
    b.patch({{bottom, false}, {right, false}, {top, false}, {left, false}}, {1, 1, 1, 1});
    const Layout reversed = b.finish();
    // One patch that is no rectangle: it gives no row.
    Layout with_face = fixtures::twisted_cylinder_layout(2, 2, 3, 1);
    with_face.patches.push_back(with_face.patches[0]);
    with_face.patches.back().kind = 0;

    struct Case {
        const char* what;
        Layout layout;
        std::vector<LengthForm> rows;
    };
    // Each rectangle gives two rows, side 0 − side 2 and then side 1 − side 3. The second layout
    // has three patches but four rows, because the copied face adds none.
    const Case cases[] = {
        {"side 0 names the later arc", reversed,
         {{{2, -1.0}, {3, 1.0}}, {{0, 1.0}, {1, -1.0}}}},
        // Patch 0: side 0 = e2, side 1 = e3, side 2 = e6 + e5, side 3 = e0;
        // patch 1: side 0 = e6 + e7, side 1 = e4, side 2 = e2, side 3 = e1.
        {"twisted cylinder with a face",
         with_face,
         {{{2, 1.0}, {5, -1.0}, {6, -1.0}},
          {{0, -1.0}, {3, 1.0}},
          {{2, -1.0}, {6, 1.0}, {7, 1.0}},
          {{1, -1.0}, {4, 1.0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> t = fixtures::map_lengths(c.layout);
        const auto p = build_balance_projector(c.layout.patches, t, inverse_plus_one(t), 0.25);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->rows, c.rows);
        for (std::size_t j = 0; j < t.size(); ++j) {
            // Scaling by 0.25 is exact in binary, so the floors compare with plain equality; the
            // spread went through two divisions and gets a few units of rounding.
            EXPECT_EQ(p->floors[j], t[j] * 0.25);
            EXPECT_DOUBLE_EQ(p->spread[j], t[j] + 1.0);
        }
    }
}

TEST(LengthProjectionTest, projection_matches_dense_least_squares) {
    struct Case {
        const char* what;
        Layout layout;
        std::vector<LengthForm> conditions;  // not normalised on purpose
        std::vector<double> targets;
    };
    // In the grid with two conditions, balance makes x1 = x4, so 1.5·x4 − x1 = 0.5 asks for a
    // middle column of width 1. It also makes x10 = x12, so the second condition asks for x10 = x0
    // + 0.5. In the twisted cylinder x5 − x7 is 0 by balance already, hence its target 0.
    const Case cases[] = {
        {"grid, rows alone", fixtures::grid_layout({2, 3, 1.5}, {2, 2.5}), {}, {}},
        {"grid, two conditions",
         fixtures::grid_layout({2, 3, 1.5}, {2, 2.5}),
         {{{4, 1.0}, {1, -1.0}, {4, 0.5}}, {{10, 1.0}, {12, 1.0}, {0, -2.0}}},
         {0.5, 1.0}},
        {"twisted cylinder, rows alone", fixtures::twisted_cylinder_layout(2, 3, 4, 1), {}, {}},
        {"twisted cylinder, shift and corridor",
         fixtures::twisted_cylinder_layout(2, 3, 4, 1),
         {{{5, 1.0}, {7, -1.0}}, {{6, 1.0}, {2, 0.5}}},
         {0.0, 3.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> t = unbalanced_lengths(c.layout);
        const std::vector<double> w = inverse_plus_one(t);
        const auto p = build_balance_projector(c.layout.patches, t, w, 0.0);
        ASSERT_TRUE(p);
        ConditionSet set{.projector = &*p};
        std::vector<std::uint64_t> k;
        // The returned indices, not the positions in the case table, are what the solve takes.
        for (const LengthForm& f : c.conditions) k.push_back(add_projector_condition(set, f));
        const auto x = project_lengths(set, k, c.targets, false);
        ASSERT_TRUE(x);
        // The dense solve knows no floors, so the two can agree only where the projection stays at
        // or above the floors of 0. The conditions go in unnormalised, which also checks that
        // normalising them keeps their meaning.
        const std::vector<double> want = dense_projection(p->rows, c.conditions, c.targets, t, w);
        expect_near_all(*x, want, 1e-7);
        EXPECT_LT(largest_imbalance(c.layout, *x), 1e-7);
        for (std::size_t i = 0; i < k.size(); ++i)
            EXPECT_NEAR(form_value(c.conditions[i], *x), c.targets[i], 1e-7);
    }
}

TEST(LengthProjectionTest, schur_rows_equal_the_dense_schur_complement) {
    struct Case {
        const char* what;
        Layout layout;
        std::vector<LengthForm> conditions;
    };
    // The last grid form differs from the first only in arc 9, so its row has a large entry
    // against an earlier condition and is not nearly diagonal.
    const Case cases[] = {
        {"grid",
         fixtures::grid_layout({2, 3}, {1, 2}),
         {{{0, 1.0}, {3, -1.0}}, {{3, 2.0}, {7, 1.0}}, {{1, 1.0}}, {{0, 1.0}, {3, -1.0}, {9, 0.5}}}},
        {"twisted cylinder",
         fixtures::twisted_cylinder_layout(2, 3, 4, 1),
         {{{5, 1.0}, {7, -1.0}}, {{2, 1.0}, {6, -1.0}}, {{0, 1.0}, {1, 1.0}, {7, 3.0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> t = unbalanced_lengths(c.layout);
        const auto p = build_balance_projector(c.layout.patches, t, inverse_plus_one(t), 0.0);
        ASSERT_TRUE(p);
        ConditionSet set{.projector = &*p};
        for (const LengthForm& f : c.conditions) add_projector_condition(set, f);

        const Eigen::MatrixXd a = dense_forms(p->rows, t.size());
        const Eigen::MatrixXd cm = dense_forms(c.conditions, t.size());
        Eigen::VectorXd d(Eigen::Index(t.size()));
        for (std::size_t j = 0; j < t.size(); ++j) d(Eigen::Index(j)) = t[j] + 1.0;
        // With A the balance rows, C the conditions and D the spreads, M = A·D·Aᵀ + 1e-9·I. The
        // small diagonal keeps M invertible even when balance rows depend on each other.
        const Eigen::MatrixXd m =
            a * d.asDiagonal() * a.transpose() + 1e-9 * Eigen::MatrixXd::Identity(a.rows(), a.rows());
        const Eigen::MatrixXd v = a * d.asDiagonal() * cm.transpose();  // column k = v_k
        // Column k is z_k = M⁻¹v_k, the vector that each condition stores as solved so that later
        // Schur entries need no new solve for it.
        const Eigen::MatrixXd z = m.ldlt().solve(v);
        // Eliminating the balance multipliers leaves S = C·D·Cᵀ − Vᵀ·M⁻¹·V, the system for the
        // condition multipliers alone.
        const Eigen::MatrixXd s = cm * d.asDiagonal() * cm.transpose() - v.transpose() * z;

        ASSERT_EQ(set.schur_rows.size(), c.conditions.size());
        for (std::size_t k = 0; k < c.conditions.size(); ++k) {
            const ProjectorCondition& got = set.conditions[k];
            EXPECT_EQ(got.form, normalize_form(c.conditions[k]));
            Eigen::VectorXd coupling = Eigen::VectorXd::Zero(a.rows());
            for (std::size_t i = 0; i < got.coupling.size(); ++i) {
                // The coupling is a sparse column: rows strictly ascending and no stored zeros.
                // Comparing the dense vectors alone would miss a wrong order or a needless zero
                // entry.
                if (i > 0) {
                    EXPECT_LT(got.coupling[i - 1].row, got.coupling[i].row);
                }
                EXPECT_NE(got.coupling[i].value, 0.0);
                coupling(Eigen::Index(got.coupling[i].row)) = got.coupling[i].value;
            }
            EXPECT_LT((coupling - v.col(Eigen::Index(k))).norm(), 1e-12);
            for (Eigen::Index r = 0; r < a.rows(); ++r)
                EXPECT_NEAR(got.solved[std::size_t(r)], z(r, Eigen::Index(k)), 1e-8);
            // S is symmetric, so row k stores only columns 0 to k. A new condition therefore
            // appends one row and leaves the earlier ones as they are.
            ASSERT_EQ(set.schur_rows[k].size(), k + 1);
            for (std::size_t j = 0; j < k; ++j)
                EXPECT_NEAR(set.schur_rows[k][j], s(Eigen::Index(k), Eigen::Index(j)), 1e-8);
            // The stored diagonal carries a 1e-9 of its own, on top of the one inside M.
            EXPECT_NEAR(set.schur_rows[k][k], s(Eigen::Index(k), Eigen::Index(k)) + 1e-9, 1e-8);
        }
    }
}

TEST(LengthProjectionTest, residuals_are_the_miss_of_the_rows_only_projection) {
    const Layout layout = fixtures::twisted_cylinder_layout(2, 3, 4, 1);
    const std::vector<double> t = unbalanced_lengths(layout);
    const auto p = build_balance_projector(layout.patches, t, inverse_plus_one(t), 0.0);
    ASSERT_TRUE(p);
    // With no conditions in the set, this is the projection onto the balance rows alone, the point
    // from which the misses are measured.
    const auto rows_only = project_lengths(ConditionSet{.projector = &*p}, {}, {}, false);
    ASSERT_TRUE(rows_only);
    ConditionSet set{.projector = &*p};
    const std::vector<LengthForm> forms{{{5, 1.0}, {7, -1.0}}, {{0, 2.0}, {6, 1.0}}, {{3, 1.0}}};
    for (const LengthForm& f : forms) add_projector_condition(set, f);
    // The picks are out of order on purpose: targets and residuals follow the pick order, so 1.5
    // belongs to forms[2] and −0.25 to forms[0].
    const std::vector<std::uint64_t> active{2, 0};
    const std::vector<double> targets{1.5, -0.25};
    const std::vector<double> r = condition_residuals(set, active, targets);
    ASSERT_EQ(r.size(), 2u);
    for (std::size_t i = 0; i < active.size(); ++i)
        EXPECT_NEAR(r[i], targets[i] - form_value(forms[active[i]], *rows_only), 1e-9);
}

TEST(LengthProjectionTest, fixed_arcs_keep_their_floor) {
    const Layout layout = fixtures::grid_layout({2, 3}, {1, 2});
    const std::vector<double> t = unbalanced_lengths(layout);
    std::vector<double> w = inverse_plus_one(t);
    std::vector<double> floors(t.size(), 0.0);
    const std::vector<std::uint64_t> fixed{0, 3};
    floors[0] = 1.25;
    floors[3] = 0.5;
    w[3] = 0.0;  // a fixed arc's weight is not read
    const auto base = build_balance_projector(layout.patches, t, inverse_plus_one(t), 0.0);
    ASSERT_TRUE(base);
    const auto p = solve_length_step(base->rows, t, w, floors, fixed);
    ASSERT_TRUE(p);
    // A fixed arc starts at its floor and has spread 0. Each correction is scaled by the spread,
    // so no multiplier can move the arc afterwards.
    EXPECT_EQ(p->start[0], 1.25);
    EXPECT_EQ(p->spread[0], 0.0);
    EXPECT_EQ(p->spread[3], 0.0);

    ConditionSet set{.projector = &*p};
    // A condition on fixed arcs only: nothing couples it, and its diagonal
    // is the regularisation alone.
    const std::uint64_t only_fixed = add_projector_condition(set, {{3, 1.0}, {0, -2.0}});
    EXPECT_TRUE(set.conditions[only_fixed].coupling.empty());
    EXPECT_EQ(set.schur_rows[only_fixed], std::vector<double>{1e-9});
    const std::uint64_t mixed = add_projector_condition(set, {{0, 1.0}, {4, 1.0}, {9, -1.0}});
    // Both conditions name arc 0, but its spread of 0 removes the shared term, so the entry is
    // exactly 0.
    EXPECT_EQ(set.schur_rows[mixed][0], 0.0);

    // Balance carries the fixed 1.25 from arc 0 through arc 2 to arc 4, so 1.25 + 1.25 − x9 = 2
    // leaves x9 near 0.5.
    const auto x = project_lengths(set, std::vector<std::uint64_t>{mixed}, std::vector<double>{2.0}, false);
    ASSERT_TRUE(x);
    // Exact equality is meant here: a fixed length is copied from its floor, not solved for.
    EXPECT_EQ((*x)[0], 1.25);
    EXPECT_EQ((*x)[3], 0.5);
    const std::vector<LengthForm> conditions{{{0, 1.0}, {4, 1.0}, {9, -1.0}}};
    expect_near_all(*x, dense_projection(p->rows, conditions, std::vector<double>{2.0}, t, w, fixed, floors),
                    1e-7);
    // The fixed-only condition at a target it already meets is harmless.
    EXPECT_TRUE(project_lengths(set, first_indices(2), std::vector<double>{-2.0, 2.0}, false));

    // The active set rebuilds from this projector's rows, start, weights
    // and floors; arc 0 stays held there while the lower heights (arcs 7, 9,
    // 11) are driven below 0 and fixed.
    const auto held = solve_length_step(base->rows, t, inverse_plus_one(t), floors,
                                        std::vector<std::uint64_t>{0});
    ASSERT_TRUE(held);
    ConditionSet driven{.projector = &*held};
    // Arcs 7, 9 and 11 are opposite sides of neighbouring patches and so share one length. Asking
    // for x8 − x9 = 5 pushes that length below 0; once it is held at 0, x8 has to be 5.
    const LengthForm drive{{8, 1.0}, {9, -1.0}};
    add_projector_condition(driven, drive);
    const auto active = project_lengths(driven, first_indices(1), std::vector<double>{5.0}, true);
    ASSERT_TRUE(active);
    EXPECT_EQ((*active)[0], 1.25);
    EXPECT_EQ((*active)[9], 0.0);
    EXPECT_NEAR(form_value(drive, *active), 5.0, 1e-7);
    // The arcs held at the end are the one given at the start and the three found by the active
    // set; the dense solve gets them as equalities.
    const std::vector<std::uint64_t> all_held{0, 7, 9, 11};
    expect_near_all(*active,
                    dense_projection(base->rows, std::vector<LengthForm>{drive}, std::vector<double>{5.0},
                                     t, inverse_plus_one(t), all_held, floors),
                    1e-7);
}

TEST(LengthProjectionTest, a_form_added_twice_differs_only_by_the_regularisation) {
    const Layout layout = fixtures::twisted_cylinder_layout(2, 3, 4, 1);
    const std::vector<double> t = unbalanced_lengths(layout);
    const auto p = build_balance_projector(layout.patches, t, inverse_plus_one(t), 0.0);
    ASSERT_TRUE(p);
    ConditionSet set{.projector = &*p};
    // Not a sum of balance rows (e7 − e5 is one), so the pair's diagonal is
    // far above the regularisation.
    const LengthForm seam{{2, 1.0}, {6, -1.0}};
    // With s the unregularised entry, the rows become [s + 1e-9] and [s, s + 1e-9]. Without the
    // extra diagonal the two-by-two system would be singular.
    add_projector_condition(set, seam);
    add_projector_condition(set, seam);
    EXPECT_GT(set.schur_rows[0][0], 0.1);
    ASSERT_EQ(set.schur_rows[1].size(), 2u);
    EXPECT_EQ(set.schur_rows[1][1], set.schur_rows[0][0]);
    EXPECT_NEAR(set.schur_rows[1][0], set.schur_rows[0][0] - 1e-9, 1e-15);
    // With one target for both, the pair projects as the single condition.
    const auto both = project_lengths(set, first_indices(2), std::vector<double>{0.5, 0.5}, false);
    // The pair splits one multiplier between two equal conditions: 2r / (2s + 1e-9) in total
    // against r / (s + 1e-9) for a single one, which differ only slightly when s is large.
    const auto one = project_lengths(set, first_indices(1), std::vector<double>{0.5}, false);
    ASSERT_TRUE(both && one);
    expect_near_all(*both, *one, 1e-6);
}

TEST(LengthProjectionTest, picked_conditions_are_added_as_copies_in_pick_order) {
    const Layout layout = fixtures::grid_layout({2, 3}, {1, 2});
    const std::vector<double> t = unbalanced_lengths(layout);
    const auto p = build_balance_projector(layout.patches, t, inverse_plus_one(t), 0.0);
    ASSERT_TRUE(p);
    const std::vector<LengthForm> forms{{{3, 1.0}, {1, 1.0}}, {{0, 1.0}}, {{7, -1.0}, {2, 1.0}}};
    ConditionSet set{.projector = &*p};
    add_projector_condition(set, forms[1]);
    // Picks index into forms, results index into the set. The set already holds one condition, so
    // three picks return 1, 2, 3, and picking form 2 twice gives two conditions.
    const std::vector<std::uint64_t> added =
        add_projector_conditions(set, forms, std::vector<std::uint64_t>{2, 0, 2});
    EXPECT_EQ(added, (std::vector<std::uint64_t>{1, 2, 3}));
    ConditionSet one_by_one{.projector = &*p};
    // The same sequence through the single-form call: form 1 first, then the picks 2, 0, 2. The
    // Schur rows have to agree bit for bit.
    for (const std::uint64_t k : {1, 2, 0, 2}) add_projector_condition(one_by_one, forms[k]);
    ASSERT_EQ(set.conditions.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(set.conditions[k].form, one_by_one.conditions[k].form);
        EXPECT_EQ(set.schur_rows[k], one_by_one.schur_rows[k]);
    }
    // Re-adding a set's own conditions reads them before the set grows.
    std::vector<LengthForm> own;
    for (const ProjectorCondition& c : set.conditions) own.push_back(c.form);
    const auto again = add_projector_conditions(set, own, std::vector<std::uint64_t>{0, 3});
    EXPECT_EQ(again, (std::vector<std::uint64_t>{4, 5}));
    EXPECT_EQ(set.conditions[5].form, set.conditions[3].form);
}

TEST(LengthProjectionTest, a_condition_left_out_is_as_if_never_added) {
    const Layout layout = fixtures::grid_layout({2, 3, 1.5}, {2, 2.5});
    const std::vector<double> t = unbalanced_lengths(layout);
    const auto p = build_balance_projector(layout.patches, t, inverse_plus_one(t), 0.0);
    ASSERT_TRUE(p);
    // Arcs 1 and 4 are opposite sides of one patch, so balance pulls x4 − x1 towards 0 while its
    // target is 0.5. Only forms[2] is therefore compared with its target at the end.
    const std::vector<LengthForm> forms{{{4, 1.0}, {1, -1.0}}, {{10, 1.0}, {0, -1.0}}, {{12, 1.0}}};
    ConditionSet all{.projector = &*p};
    for (const LengthForm& f : forms) add_projector_condition(all, f);
    ConditionSet picked{.projector = &*p};
    add_projector_condition(picked, forms[0]);
    add_projector_condition(picked, forms[2]);
    // Indices 2 and 0 here and 1 and 0 below name the same two forms in the same order with the
    // same targets; the first set merely has forms[1] as well.
    const auto x = project_lengths(all, std::vector<std::uint64_t>{2, 0}, std::vector<double>{3.0, 0.5}, false);
    const auto y = project_lengths(picked, std::vector<std::uint64_t>{1, 0}, std::vector<double>{3.0, 0.5}, false);
    ASSERT_TRUE(x && y);
    expect_near_all(*x, *y, 1e-12);
    EXPECT_NEAR(form_value(forms[2], *x), 3.0, 1e-7);
}

TEST(LengthProjectionTest, floors_clamp_and_the_active_set_holds_arcs_there) {
    // Two columns of width 1 over one row: the condition bottom-left minus
    // bottom-right = 3 drives both right widths below 0.
    const Layout layout = fixtures::grid_layout({1, 1}, {1});
    const std::vector<double> t = fixtures::map_lengths(layout);
    const std::vector<double> w = inverse_plus_one(t);
    const auto p = build_balance_projector(layout.patches, t, w, 0.0);
    ASSERT_TRUE(p);
    ConditionSet set{.projector = &*p};
    // Balance ties arc 0 to arc 2 and arc 1 to arc 3, with equal weights. Before any floor the
    // solution keeps the sum of 2 and reaches the difference of 3, so the widths are 2.5 and −0.5.
    const LengthForm drive{{0, 1.0}, {1, -1.0}};
    add_projector_condition(set, drive);
    const std::vector<std::uint64_t> k{0};
    const std::vector<double> target{3.0};

    const auto clamped = solve_conditioned_lengths(set, k, target);
    ASSERT_TRUE(clamped);
    // Arcs 1 and 3 are the bottom and top of the right column.
    EXPECT_EQ(clamped->below, (std::vector<std::uint64_t>{1, 3}));
    EXPECT_EQ(clamped->lengths[1], 0.0);
    EXPECT_EQ(clamped->lengths[3], 0.0);
    // Without the active set, project_lengths gives the clamped lengths as they are: widths 2.5
    // and 0, a difference of 2.5 where 3 was asked for.
    const auto passive = project_lengths(set, k, target, false);
    ASSERT_TRUE(passive);
    EXPECT_EQ(*passive, clamped->lengths);
    EXPECT_LT(form_value(drive, *passive), 3.0 - 0.1);  // clamping alone breaks the condition

    // Holding arcs 1 and 3 at 0 and solving again lets the left column take up the rest, so its
    // width becomes 3 and the condition holds again.
    const auto active = project_lengths(set, k, target, true);
    ASSERT_TRUE(active);
    const std::vector<std::uint64_t> held{1, 3};
    const std::vector<double> zeros(t.size(), 0.0);
    expect_near_all(*active,
                    dense_projection(p->rows, std::vector<LengthForm>{drive}, target, t, w, held, zeros),
                    1e-7);
    EXPECT_EQ((*active)[1], 0.0);
    EXPECT_EQ((*active)[3], 0.0);
    EXPECT_NEAR(form_value(drive, *active), 3.0, 1e-7);
    EXPECT_LT(largest_imbalance(layout, *active), 1e-7);
}

TEST(LengthProjectionTest, floors_decide_what_is_listed_below) {
    const Layout layout = fixtures::twisted_cylinder_layout(2, 3, 4, 1);
    const std::vector<double> t = unbalanced_lengths(layout);
    const std::vector<double> w = inverse_plus_one(t);
    const auto base = build_balance_projector(layout.patches, t, w, 0.0);
    ASSERT_TRUE(base);
    ConditionSet free_set{.projector = &*base};
    const LengthForm shift{{5, 1.0}, {7, -1.0}};
    add_projector_condition(free_set, shift);
    // Run with floors of 0 that nothing reaches, to learn the plain projected lengths. The shift
    // target is 0 because balance already implies x5 = x7.
    const auto free = solve_conditioned_lengths(free_set, first_indices(1), std::vector<double>{0.0});
    ASSERT_TRUE(free);
    ASSERT_TRUE(free->below.empty());
    const std::vector<double>& x = free->lengths;

    struct Case {
        const char* what;
        double above_x;  // floor of arc 2 minus its projected length
        bool listed;
        double length;   // of arc 2 afterwards, as an offset from x[2]
    };
    const Case cases[] = {
        {"within 1e-9 below: clamped, not listed", 5e-10, false, 5e-10},
        {"further below: clamped and listed", 2e-9, true, 2e-9},
        {"floor under the length: kept", -1.0, false, 0.0},
        {"NaN floor: kept", kNaN, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> floors(t.size(), 0.0);
        floors[2] = x[2] + c.above_x;
        // Rows, start and weights are unchanged, and floors do not enter the linear solve while no
        // arc is fixed. Arc 2 therefore comes out at x[2] again before clamping, which allows the
        // exact comparison below.
        const auto p = solve_length_step(base->rows, t, w, floors, {});
        ASSERT_TRUE(p);
        ConditionSet set{.projector = &*p};
        add_projector_condition(set, shift);
        const auto got = solve_conditioned_lengths(set, first_indices(1), std::vector<double>{0.0});
        ASSERT_TRUE(got);
        EXPECT_EQ(got->below, c.listed ? std::vector<std::uint64_t>{2} : std::vector<std::uint64_t>{});
        // A NaN floor never compares as greater than the length, so the length stays and nothing
        // is listed.
        const double want = std::isnan(c.above_x) ? x[2] : std::max(x[2], floors[2]);
        EXPECT_EQ(got->lengths[2], want);
        EXPECT_NEAR(got->lengths[2], x[2] + c.length, 1e-12);
    }
}

// Arcs with floor 1, spread D = 2¹⁰⁻ᵃ and start 1 + a·D under the one
// condition Σx = n: every round of the active set fixes exactly the next
// arc, so n arcs need n − 1 re-solves.
TEST(LengthProjectionTest, active_set_stops_after_twenty_rounds) {
    struct Case {
        const char* what;
        std::size_t n;
        bool meets;  // the condition holds at the end
    };
    const Case cases[] = {
        {"five rounds", 6, true},
        {"twenty rounds", 21, true},
        {"twenty-three rounds wanted", 24, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With m the mean of a over the free arcs, weighted by D, the solve gives x = 1 + D·(a −
        // m). As D halves from arc to arc, m lies between the first free arc and the next: for six
        // arcs it is about 0.90, so only arc 0 falls below its floor.
        std::vector<double> start(c.n), weights(c.n), floors(c.n, 1.0);
        LengthForm sum;
        for (std::size_t a = 0; a < c.n; ++a) {
            // Powers of two keep the weights, spreads and start lengths exact, so rounding does
            // not blur which arc falls below in a round.
            weights[a] = std::ldexp(1.0, int(a) - 10);
            start[a] = 1.0 + double(a) / weights[a];
            sum.push_back({a, 1.0});
        }
        // An empty row list is allowed: the conditions are then the only constraints.
        const auto p = solve_length_step({}, start, weights, floors, {});
        ASSERT_TRUE(p);
        ConditionSet set{.projector = &*p};
        add_projector_condition(set, sum);
        const std::vector<double> target{double(c.n)};
        const auto x = project_lengths(set, first_indices(1), target, true);
        ASSERT_TRUE(x);
        // Arcs 0 to n − 2 are held at 1, which leaves exactly 1 for the last one.
        if (c.meets) {
            EXPECT_NEAR(form_value(sum, *x), double(c.n), 1e-6);
            for (std::size_t a = 0; a + 1 < c.n; ++a) EXPECT_EQ((*x)[a], 1.0) << a;
            continue;
        }
        // After the twentieth re-solve arcs 0..19 are held, arc 20 is only
        // clamped, and the rest share what the condition still asks for.
        double free_start = 0.0, free_spread = 0.0;
        // The free arcs of the last solve start at 20, because arc 20 was still free there and was
        // raised to its floor only afterwards.
        for (std::size_t a = 20; a < c.n; ++a) {
            free_start += start[a];
            free_spread += 1.0 / weights[a];
        }
        // The multiplier is the remaining miss over the Schur diagonal. The held arcs supply the
        // 20, and the 1e-9 has to be included to match to 1e-12.
        const double y = (double(c.n) - 20.0 - free_start) / (free_spread + 1e-9);
        for (std::size_t a = 0; a <= 20; ++a) EXPECT_EQ((*x)[a], 1.0) << a;
        for (std::size_t a = 21; a < c.n; ++a) EXPECT_NEAR((*x)[a], start[a] + y / weights[a], 1e-12) << a;
        // Raising arc 20 by about 0.73·2⁻¹⁰ after the solve is not made up for elsewhere, so the
        // sum ends above n by roughly 7e-4.
        EXPECT_GT(form_value(sum, *x), double(c.n) + 1e-7);
    }
}

TEST(LengthProjectionTest, lengths_that_cannot_be_numbers_give_nothing) {
    const Layout layout = fixtures::grid_layout({2, 3}, {1, 2});
    const std::vector<double> t = unbalanced_lengths(layout);
    const std::vector<double> w = inverse_plus_one(t);
    const std::vector<double> floors(t.size(), 0.0);
    const auto base = build_balance_projector(layout.patches, t, w, 0.0);
    ASSERT_TRUE(base);

    struct StepCase {
        const char* what;
        std::size_t arc;
        double weight;
        double start;
    };
    // The spread is the reciprocal of the weight, so a free arc needs a positive finite weight and
    // a finite start. Each case spoils one of the two for arc 4.
    const StepCase steps[] = {
        {"zero weight", 4, 0.0, t[4]},
        {"negative weight", 4, -0.5, t[4]},
        {"NaN weight", 4, kNaN, t[4]},
        {"infinite weight", 4, kInf, t[4]},
        {"NaN start", 4, w[4], kNaN},
        {"infinite start", 4, w[4], kInf},
    };
    for (const StepCase& c : steps) {
        SCOPED_TRACE(c.what);
        std::vector<double> weights = w, start = t;
        weights[c.arc] = c.weight;
        start[c.arc] = c.start;
        EXPECT_FALSE(solve_length_step(base->rows, start, weights, floors, {}));
        EXPECT_FALSE(build_balance_projector(layout.patches, start, weights, 0.0));
        // Held at a finite floor, the arc's own weight and start are not read.
        EXPECT_TRUE(solve_length_step(base->rows, start, weights, floors,
                                      std::vector<std::uint64_t>{c.arc}));
    }
    // Weights and starts are good here; the NaN reaches the matrix through a row coefficient, so
    // the failure has to come from the factorisation.
    std::vector<LengthForm> nan_rows = base->rows;
    nan_rows[1][0].coefficient = kNaN;
    EXPECT_FALSE(solve_length_step(nan_rows, t, w, floors, {})) << "a NaN row cannot be factorised";

    struct SolveCase {
        const char* what;
        LengthForm form;
        double target;
    };
    const SolveCase solves[] = {
        {"NaN target", {{0, 1.0}, {4, -1.0}}, kNaN},
        {"infinite target", {{0, 1.0}, {4, -1.0}}, kInf},
        {"NaN coefficient", {{0, kNaN}, {4, -1.0}}, 1.0},
        {"infinite coefficient", {{0, kInf}}, 1.0},
    };
    for (const SolveCase& c : solves) {
        SCOPED_TRACE(c.what);
        ConditionSet set{.projector = &*base};
        // A good condition goes in first, at index 0. The bad one follows at index 1, so the last
        // check can leave it out and solve with the good one alone.
        add_projector_condition(set, {{7, 1.0}});
        add_projector_condition(set, c.form);
        const std::vector<double> targets{t[7], c.target};
        EXPECT_FALSE(solve_conditioned_lengths(set, first_indices(2), targets));
        // Both modes have to report the failure, since clamping or holding arcs cannot turn a NaN
        // into a length.
        for (const bool active : {false, true})
            EXPECT_FALSE(project_lengths(set, first_indices(2), targets, active));
        // Left out, the condition costs nothing.
        EXPECT_TRUE(project_lengths(set, first_indices(1), std::vector<double>{t[7]}, true));
    }
}

TEST(LengthProjectionTest, a_layout_of_ten_thousand_arcs_balances) {
    const std::vector<double> widths(100, 1.5), heights(50, 2.0);
    const Layout layout = fixtures::grid_layout(widths, heights);
    // There are 100·51 horizontal and 50·101 vertical arcs, 10150 in all, and two balance rows for
    // each of the 5000 patches.
    ASSERT_GT(layout.arcs.size(), 10000u);
    const std::vector<double> t = unbalanced_lengths(layout);
    const auto p = build_balance_projector(layout.patches, t, inverse_plus_one(t), 0.0);
    ASSERT_TRUE(p);
    ConditionSet set{.projector = &*p};
    const LengthForm across{{0, 1.0}, {50, 1.0}, {99, -1.0}};
    // Only the first of the three copies is picked for the solve; the other two show again that
    // unpicked conditions have no effect, now at this size.
    for (int i = 0; i < 3; ++i) add_projector_condition(set, across);
    // Arc 5000 is the top of the first column and arc 8000 a height in the bottom row, so this
    // condition ties a width to a height, which balance alone never does.
    add_projector_condition(set, {{5000, 1.0}, {8000, -1.0}});
    const auto x = project_lengths(set, std::vector<std::uint64_t>{0, 3}, std::vector<double>{4.0, 0.5}, true);
    ASSERT_TRUE(x);
    EXPECT_LT(largest_imbalance(layout, *x), 1e-6);
    EXPECT_NEAR(form_value(across, *x), 4.0, 1e-6);
    EXPECT_NEAR((*x)[5000] - (*x)[8000], 0.5, 1e-6);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
