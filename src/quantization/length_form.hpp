// Sparse linear forms over arc lengths: turns, strips, rings and conditions
// of the quantizer are all sums of coefficient x length. Forms handed out by
// the quantizer are in normal order (ascending arc, one term per arc, no
// exact zero), so two forms compare equal exactly when they are the same sum.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace quorvel {

struct FormTerm {
    std::uint64_t arc = 0;
    double coefficient = 0.0;

    bool operator==(const FormTerm&) const = default;
};

using LengthForm = std::vector<FormTerm>;

// Stable sort of the terms by arc: insertion for the short forms that are
// the rule, a merge sort for longer ones.
void sort_form_terms(LengthForm& form);

// Sorts by arc (stable), merges equal arcs by adding their coefficients and
// drops exact zeros; a NaN coefficient is kept.
LengthForm normalize_form(LengthForm form);

// The terms, sorted by `Key`, with each run of equal keys merged into its
// first by adding the `Value`s in order, and the exact zeros dropped (a NaN
// is kept): the second half of normal order, for forms and other sparse
// rows alike.
template <auto Key, auto Value, class Term>
std::vector<Term> merge_equal_terms(const std::vector<Term>& sorted) {
    std::vector<Term> out;
    out.reserve(sorted.size());
    for (const Term& t : sorted) {
        if (!out.empty() && out.back().*Key == t.*Key)
            out.back().*Value += t.*Value;
        else
            out.push_back(t);
    }
    std::erase_if(out, [](const Term& t) { return t.*Value == 0.0; });
    return out;
}

// Sum of coefficient x lengths[arc] in term order, from -0.0 (so the empty
// form is -0.0). Every arc of the form lies within `lengths`.
double form_value(const LengthForm& form, std::span<const double> lengths);
double form_value(const LengthForm& form, std::span<const std::int64_t> lengths);

// A point of a patch frame whose coordinates are forms.
struct FormPoint {
    LengthForm x;
    LengthForm y;

    bool operator==(const FormPoint&) const = default;
};

LengthForm negate_form(LengthForm form);
// Turns p by `quarters` quarter turns counter-clockwise.
FormPoint rotate_quarter(const FormPoint& p, std::uint64_t quarters);

}  // namespace quorvel
