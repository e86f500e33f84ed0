/*
 * Puts sparse linear forms into normal order, evaluates them and turns points made of them.
 * Sorting has to come before merging, because the merge joins only neighbouring terms of equal
 * arc.
 */
#include "quantization/length_form.hpp"

#include <algorithm>

namespace quorvel {

void sort_form_terms(LengthForm& form) {
    const auto by_arc = [](const FormTerm& a, const FormTerm& b) { return a.arc < b.arc; };
    // Both branches are stable, so equal arcs reach the merge in the order given and their
    // coefficients add up with the same rounding whichever branch ran.
    if (form.size() > 20) {
        std::stable_sort(form.begin(), form.end(), by_arc);
        return;
    }
    // Insertion keeps equal arcs in their order.
    for (std::size_t i = 1; i < form.size(); ++i) {
        const FormTerm t = form[i];
        std::size_t j = i;
        for (; j > 0 && by_arc(t, form[j - 1]); --j) form[j] = form[j - 1];
        form[j] = t;
    }
}

LengthForm normalize_form(LengthForm form) {
    sort_form_terms(form);
    return merge_equal_terms<&FormTerm::arc, &FormTerm::coefficient>(form);
}

namespace {

template <class T>
double value_of(const LengthForm& form, std::span<const T> lengths) {
    // -0.0 changes no first term: -0.0 + -0.0 stays -0.0, where a start of 0.0 would give 0.0.
    double sum = -0.0;
    for (const FormTerm& t : form) sum += t.coefficient * static_cast<double>(lengths[t.arc]);
    return sum;
}

}  // namespace

double form_value(const LengthForm& form, std::span<const double> lengths) {
    return value_of(form, lengths);
}

double form_value(const LengthForm& form, std::span<const std::int64_t> lengths) {
    return value_of(form, lengths);
}

LengthForm negate_form(LengthForm form) {
    for (FormTerm& t : form) t.coefficient = -t.coefficient;
    return form;
}

FormPoint rotate_quarter(const FormPoint& p, std::uint64_t quarters) {
    // Exact, since only signs and places change: 5 quarters leave 1, and the point (2, 3) becomes
    // (-3, 2).
    switch (quarters % 4) {
        case 1:
            return {negate_form(p.y), p.x};
        case 2:
            return {negate_form(p.x), negate_form(p.y)};
        case 3:
            return {p.y, negate_form(p.x)};
        default:
            return p;
    }
}

}  // namespace quorvel
