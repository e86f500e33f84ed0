// Strips: rows of quads followed straight across the rectangles of a layout,
// from one side of a patch to the opposite one and over the arc there into
// the next patch. A row that comes back to the side it started from without
// a net quarter turn closes: it rings a tube of the surface, and unless the
// whole lengths line up it comes back shifted along that side and spirals.
// `walk_strips` finds the closed rows for given per-arc lengths, with the
// shift and the length round the loop as forms over the arc lengths, the
// path, the corridor of patch corners and singular nodes it passes, and on
// request the conditions that keep a unit band round the row on its arcs.
// Loop closing reads them as turns to hold, the way search as the strips
// that still spiral. Lengths must be finite and not negative.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quantization/length_form.hpp"
#include "quantization/patch_frames.hpp"
#include "tmesh/layout.hpp"

namespace quorvel {

struct StripCrossing {
    std::uint64_t from_patch = 0;  // the patch left
    std::uint64_t to_patch = 0;    // the patch entered
    std::uint32_t element = 0;     // the half-arc crossed, as the left patch lists it
    double offset = 0.0;           // where the row crosses it, from the element's start

    bool operator==(const StripCrossing&) const = default;
};

// Holds at lengths L when form_value(form, L) + constant >= 0.
struct StripCondition {
    LengthForm form;
    double constant = 0.0;

    bool operator==(const StripCondition&) const = default;
};

struct Strip {
    // Displacement of the row along its start side after one turn (the x
    // component of the holonomy for start sides 0 and 2, else y).
    LengthForm shift;
    LengthForm along;                      // the other component: the length round the loop
    std::vector<StripCrossing> crossings;  // one per arc crossed, in walking order
    std::vector<LengthForm> above;         // corridor forms of the nodes beyond the row
    std::vector<LengthForm> below;         // corridor forms, negated, of those at or before it
    double around = 0.0;                   // length walked round the loop
    std::uint64_t patch = 0;               // start patch
    std::uint64_t side = 0;                // start side 0..3
    double offset = 0.0;                   // the station along the start side
    std::vector<StripCondition> conditions;  // two per crossing when asked for, else empty

    bool operator==(const Strip&) const = default;
};

// A turn of loop closing is a strip found without conditions: its first
// nine fields, with `conditions` left empty.
using Turn = Strip;

// A view of one turn's corridor forms. At the walked lengths value(N) > x
// for N in `above` and value(N) >= -x for N in `below`, x the station.
struct StripCorridor {
    std::span<const LengthForm> above;
    std::span<const LengthForm> below;
};

StripCorridor corridor_of(const Strip& strip);

// [0.5, 1.5, ..., n - 0.5] with n = length rounded half away from zero,
// saturating; nothing for a negative or NaN length.
std::vector<double> cell_middles(double length);
// Every fraction times the length, in order.
std::vector<double> scaled_offsets(std::span<const double> fractions, double length);

// The stations of a side as a function of its length: one of the two kinds
// above, with the fractions it carries. Cheap to copy for a few fractions.
struct StationFunction {
    enum class Kind : std::uint8_t { CellMiddles, ScaledOffsets };
    Kind kind = Kind::CellMiddles;
    std::vector<double> fractions;  // ScaledOffsets only

    // Replaces `out` with the stations of a side of this length.
    void fill(double length, std::vector<double>& out) const;
    std::vector<double> operator()(double length) const;
};

StationFunction cell_middle_stations();
StationFunction scaled_offset_stations(std::vector<double> fractions);

// The closed strips at `lengths` (one per arc), in the order found: patch
// by patch, side 0..3, station by station. A walk gives up past `limit`
// walked, at a border arc, at a patch without frame or after 4 x
// max(1, patches) crossings. With `dedup` a strip whose shift, rounded to
// whole coefficients, was already met is dropped; the first one is kept.
// Without `with_corridors` (and without conditions) `above` and `below` are
// left empty: a caller that needs them for a few strips only adds them
// with `add_corridors`.
std::vector<Strip> walk_strips(const Layout& layout, std::span<const double> lengths,
                               const StationFunction& stations, double limit,
                               bool with_conditions, bool dedup, bool with_corridors = true);

// Gives strips walked at `lengths` the `above` and `below` that
// `walk_strips` with corridors gives them.
void add_corridors(const Layout& layout, std::span<const double> lengths, std::span<Strip> strips);

// Terms (arc of element k, 1.0) for k = a .. b - 1, not normalised: the sum
// of those elements' lengths. Empty when b <= a.
LengthForm elements_form(const PatchFrame& frame, std::uint64_t a, std::uint64_t b);

// "[[arc,coefficient],...]", the coefficient a plain real.
std::string form_text(const LengthForm& form);
// Per condition "[form,constant]".
std::vector<std::string> condition_texts(std::span<const StripCondition> conditions);
// Per turn the object {"shift":form,"around":..,"pitch":..,"field":..}: the
// pitch is the shift at the whole lengths, the field the shift at the real
// lengths times scale; both -0 for an empty shift.
std::vector<std::string> helix_texts(std::span<const Turn> turns,
                                     std::span<const std::int64_t> whole_lengths,
                                     std::span<const double> real_lengths, double scale);

}  // namespace quorvel
