// Way jobs: the search of one way repeated over cut rounds. Everything here
// works on the job's own copies; the context is only read.
#include "quantization/ways.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/clock.hpp"
#include "base/format.hpp"
#include "base/numeric.hpp"
#include "quantization/closing_measures.hpp"
#include "quantization/experiment_files.hpp"
#include "quantization/repair.hpp"

namespace quorvel {

namespace {

// Searches integer lengths for one way and, if the first result is close enough, searches again
// with more turns held. quantize_way calls search_way, walks strips at the lengths found, adds the
// shifted ones to the held turns and starts the next search from the last result. search_way
// projects the targets so that held shifts vanish, runs the plain search, repairs it and tries to
// widen corridors that lost their room. One QuantizedLengths counts the scans of all these steps
// against the job's share, and HeldConditions carries projector conditions from one search to the
// next.
std::vector<double> as_reals(std::span<const std::int64_t> lengths) {
    return std::vector<double>(lengths.begin(), lengths.end());
}

// Least value of the forms at x and the first form reaching it; +inf and 0
// for no form. A NaN value makes the least value NaN, so the corridor counts
// as having no room rather than endless room.
std::pair<double, std::uint64_t> least_form(std::span<const LengthForm> forms,
                                            std::span<const double> x) {
    double best = std::numeric_limits<double>::infinity();
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        const double v = form_value(forms[i], x);
        if (std::isnan(v)) return {v, i};
        if (v < best) {
            best = v;
            at = i;
        }
    }
    return {best, at};
}

bool still_shifted(const Turn& turn, std::span<const std::int64_t> lengths) {
    // With whole coefficients the value is whole too, so 0.5 parts a closed shift from one of 1 or
    // -1 and absorbs rounding error.
    return std::abs(form_value(turn.shift, lengths)) >= 0.5;
}

// The position of the start node of the first boundary arc of a patch.
Vec3 patch_start_at(const Layout& layout, std::uint64_t patch) {
    // An unknown patch or an empty boundary gives the origin, so debug lines and exports can call
    // this for any turn.
    if (patch >= layout.patches.size() || layout.patches[patch].boundary.empty()) return Vec3(0, 0, 0);
    // The arc index sits above the lowest bit of a boundary entry, so entries 6 and 7 both lead to
    // arc 3.
    const LayoutArc& arc = layout.arcs.at(layout.patches[patch].boundary.front() >> 1);
    return layout.nodes.at(arc.nodes[0]).at;
}

bool shift_among(const Turn& turn, std::span<const Turn> turns) {
    // Compares the forms as stored and not their turn_key, so a shift with all signs flipped does
    // not match.
    return std::any_of(turns.begin(), turns.end(),
                       [&](const Turn& t) { return t.shift == turn.shift; });
}

// Whether every coefficient of the form has one sign and some arc of it has
// a lower bound above 0: the floors alone keep such a shift from closing.
bool held_by_floors(const LengthForm& shift, std::span<const std::int64_t> lower) {
    // all_of is true for an empty form, which would otherwise pass as both positive and negative.
    if (shift.empty()) return false;
    const bool positive = std::all_of(shift.begin(), shift.end(),
                                      [](const FormTerm& t) { return t.coefficient > 0.0; });
    const bool negative = std::all_of(shift.begin(), shift.end(),
                                      [](const FormTerm& t) { return t.coefficient < 0.0; });
    if (!positive && !negative) return false;
    return std::any_of(shift.begin(), shift.end(), [&](const FormTerm& t) {
        // Example: for the shift 2a + b with lower bounds 1 and 0, the value is at least 2 and
        // cannot reach 0. With 2a - b the two arcs could cancel, so mixed signs have already
        // returned false.
        return t.arc < lower.size() && lower[t.arc] > 0;
    });
}

// The way file and the helices file of one way, under {export}/{key}.
void export_way(const WayJobContext& context, std::uint64_t way, std::span<const Turn> found,
                std::span<const Turn> held, std::span<const Turn> kept, const PlainLengths& result) {
    const Layout& layout = *context.layout;
    const std::span<const double> T = context.targets;
    const Way& w = search_ways().at(way);
    const std::string key = call_key(layout);
    const double spirals = score_lengths(layout, result.lengths);
    std::string text = "{";
    // The view skips the first five characters of the key and points into it, so key must outlive
    // this call; a key shorter than five characters would make substr throw.
    text += format("\"call\":\"{}\",\"way\":{},\"offsets\":{},\"most_lean\":{},\"longest\":{},",
                   std::string_view(key).substr(5), way, list_text(w.offsets, ", ", debug_real_text),
                   plain_real_text(w.most_lean), plain_real_text(w.longest));
    // JSON has no infinity or NaN, so a score that is not finite is written as -1.
    text += format("\"scale\":{},\"quads\":{},\"spirals\":{},\"real\":{},\"lengths\":{},\"lower\":{},",
                   plain_real_text(result.scale), result.quads,
                   plain_real_text(std::isfinite(spirals) ? spirals : -1.0), list_text(T, ", ", debug_real_text),
                   list_text(result.lengths, ", ", integer_text),
                   list_text(result.lower, ", ", integer_text));
    write_layout_json(text, layout);
    text += ",\"turns\":[";
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Turn& t = found[i];
        // The index of the first held turn with the same shift, or -1 for none. It counts
        // positions in held, the same numbering by which search_way reads the turn numbers of an
        // aimed file.
        std::int64_t held_index = -1;
        for (std::size_t h = 0; h < held.size(); ++h)
            if (held[h].shift == t.shift) {
                held_index = static_cast<std::int64_t>(h);
                break;
            }
        const bool is_kept = shift_among(t, kept);
        const Vec3 at = patch_start_at(layout, t.patch);
        if (i != 0) text += ',';
        text += format("{{\"shift\":{},\"along\":{},\"around\":{},\"lean\":{},\"patch\":{},",
                       form_text(t.shift), form_text(t.along), plain_real_text(t.around),
                       plain_real_text(std::abs(form_value(t.shift, T)) / t.around), t.patch);
        text += format("\"at\":[{},{},{}],\"held\":{},\"held_index\":{},\"kept\":{},\"side\":{},\"offset\":{},\"crossings\":",
                       plain_real_text(at.x()), plain_real_text(at.y()), plain_real_text(at.z()),
                       held_index >= 0, held_index, is_kept, t.side, plain_real_text(t.offset));
        text += list_text(crossing_texts(t), ",");
        text += '}';
    }
    text += "]}";
    const std::string directory = format("{}/{}", *context.request->switches.export_turns, key);
    write_export_file(directory, format("way-{}.json", way), text);

    // The walking limit grows with the square root of the quad count: 400 quads give 120, and 0 or
    // 1 quad gives the least value, 6. quantize_way uses the same formula for its cut rounds.
    const double limit = 6.0 * std::max(1.0, std::sqrt(static_cast<double>(result.quads)));
    const std::vector<Strip> strips =
        walk_strips(layout, as_reals(result.lengths), cell_middle_stations(), limit, false, true);
    write_export_file(directory, format("way-{}-helices.json", way),
                      list_text(helix_texts(strips, result.lengths, T, result.scale), ","));
}

WayCandidate scored(const Layout& layout, const PlainLengths& p, std::uint64_t held,
                    std::uint64_t with_room) {
    WayCandidate c;
    // The lengths are copied rather than moved because quantize_way goes on using the result as
    // the start of its next round.
    c.lengths = p.lengths;
    c.scale = p.scale;
    c.quads = p.quads;
    c.lower = p.lower;
    c.score = score_lengths(layout, c.lengths);
    c.held = held;
    c.with_room = with_room;
    return c;
}

}  // namespace

CorridorRoom corridor_room(const StripCorridor& corridor, std::span<const double> x) {
    const auto [above, i] = least_form(corridor.above, x);
    const auto [below, j] = least_form(corridor.below, x);
    // Room is the least form above plus the least form below, less 1: values 2 and 1 leave 2,
    // while 0.5 and 0.25 leave -0.25, which is no room. An empty side counts as infinite, so the
    // room is endless unless the other side is NaN. The indices tell search_way which two forms to
    // widen.
    return {above + below - 1.0, i, j};
}

CorridorRoom corridor_room(const Turn& turn, std::span<const double> x) {
    return corridor_room(corridor_of(turn), x);
}

std::vector<StripCorridor> corridors_with_room(std::span<const Turn> kept,
                                               std::span<const double> x, bool corridors_on) {
    std::vector<StripCorridor> out;
    // With corridors switched off the list is empty, so the repair gets none to keep and the
    // widening rounds find none lost.
    if (!corridors_on) return out;
    for (const Turn& t : kept)
        if (corridor_room(t, x).room >= 0.0) out.push_back(corridor_of(t));
    return out;
}

std::vector<std::uint64_t> corridors_without_room(std::span<const StripCorridor> corridors,
                                                  std::span<const double> x) {
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < corridors.size(); ++i)
        if (!(corridor_room(corridors[i], x).room >= 0.0)) out.push_back(i);
    return out;
}

std::vector<double> shift_residuals(std::span<const Turn> turns, std::span<const double> x) {
    std::vector<double> out;
    out.reserve(turns.size());
    // One entry per turn in the same order, since search_way uses the position of the largest to
    // erase from its kept turns.
    for (const Turn& t : turns) out.push_back(std::abs(form_value(t.shift, x)));
    return out;
}

std::uint64_t count_still_shifted(std::span<const Turn> turns,
                                  std::span<const std::int64_t> lengths) {
    return static_cast<std::uint64_t>(std::count_if(
        turns.begin(), turns.end(), [&](const Turn& t) { return still_shifted(t, lengths); }));
}

std::uint64_t count_turns_with_room(std::span<const Turn> turns,
                                    std::span<const std::int64_t> lengths) {
    const std::vector<double> x = as_reals(lengths);
    return static_cast<std::uint64_t>(std::count_if(
        turns.begin(), turns.end(), [&](const Turn& t) { return corridor_room(t, x).room >= 0.0; }));
}

TurnKey turn_key(const LengthForm& shift) {
    TurnKey key;
    if (shift.empty()) return key;
    const double first = shift.front().coefficient;
    // Dividing out the sign of the first coefficient gives a strip and its reverse one key: 2a - b
    // and -2a + b both become 2a - b. A NaN has no useful sign, so it is passed on as it is.
    const double sign = std::isnan(first) ? first : std::copysign(1.0, first);
    key.terms.reserve(shift.size());
    for (const FormTerm& t : shift) key.terms.emplace_back(t.arc, round_to_i64(t.coefficient * sign));
    return key;
}

std::size_t TurnKeyHash::operator()(const TurnKey& key) const {
    // SplitMix64's output mix over the terms, in order.
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ key.terms.size();
    const auto mix = [](std::uint64_t z) {
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    };
    for (const auto& [arc, value] : key.terms) {
        // Each mix takes in the hash so far, so the order of the terms counts, as does which
        // number is the arc and which the value.
        h = mix(h + arc);
        h = mix(h + static_cast<std::uint64_t>(value));
    }
    return static_cast<std::size_t>(h);
}

void insert_turn_keys(std::span<const Turn> turns, TurnKeySet& keys) {
    for (const Turn& t : turns) keys.insert(turn_key(t.shift));
}

std::vector<std::string> crossing_texts(const Turn& turn) {
    std::vector<std::string> out;
    out.reserve(turn.crossings.size());
    for (const StripCrossing& c : turn.crossings)
        out.push_back(format("[{},{},{},{}]", c.from_patch, c.element, c.to_patch, c.offset));
    return out;
}

std::uint64_t job_scans_left(const WayJobContext& context, const QuantizedLengths& work) {
    // No share means the largest 64-bit count, so the callers' minimum and their tests against 0
    // need no special case.
    if (!context.job_scans) return ~std::uint64_t{0};
    // Scans may overshoot the share, and unsigned subtraction would then wrap: a share of 100 with
    // 130 scanned must leave 0, not a huge number.
    return *context.job_scans > work.scanned ? *context.job_scans - work.scanned : 0;
}

namespace {

// The job's quantizer with its plain search held to what the share leaves.
Quantizer within_share(const WayJobContext& context, const QuantizedLengths& work) {
    // Works on a copy because the context's quantizer must keep its own budget.
    Quantizer bounded = *context.quantizer;
    bounded.scan_budget = std::min(bounded.scan_budget, job_scans_left(context, work));
    return bounded;
}

}  // namespace

PlainLengths search_way(const WayJobContext& context, std::uint64_t way,
                        std::span<const Turn> found, std::span<const Turn> held, bool cut_mode,
                        const PlainLengths* warm_start, bool files, QuantizedLengths& work,
                        HeldConditions* reuse) {
    (void)way;
    const Layout& layout = *context.layout;
    const QuantizeRequest& request = *context.request;
    const QuantizeSwitches& sw = request.switches;
    const std::span<const double> T = context.targets;
    const Stopwatch t0;

    std::vector<Turn> kept(held.begin(), held.end());
    std::vector<double> real(T.begin(), T.end());
    bool projecting = true;
    std::uint64_t projections = 0;
    if (files) {
        if (auto aimed_file = read_aimed_lengths(sw, layout, way)) {
            // The file's turn numbers choose the held turns to keep; numbers
            // naming no held turn are skipped.
            kept.clear();
            for (const std::uint64_t t : aimed_file->turns)
                if (t < held.size()) kept.push_back(held[t]);
            if (aimed_file->reals) {
                real = std::move(*aimed_file->reals);
                // Real lengths from the file replace the projection, and this also turns off the
                // corridor widening further down, which would project again.
                projecting = false;
            }
        }
    }

    // Without a projector (a precondition the driver meets) the search goes
    // on unprojected rather than failing.
    std::optional<ConditionSet> set;
    std::vector<std::uint64_t> rows;
    // The conditions of the last search's turns serve as far as this search
    // holds the same turns first.
    std::size_t reused = 0;
    DenseFactor factor;
    if (context.projector) {
        // Conditions are tied to the projector they were made with, so a set of another projector
        // is not taken over.
        if (reuse && reuse->set && reuse->set->projector == context.projector) {
            while (reused < kept.size() && reused < reuse->shifts.size() &&
                   reuse->shifts[reused] == kept[reused].shift)
                ++reused;
            set = std::move(reuse->set);
            // Everything after the common run of shifts is cut off. If the last search held A, B,
            // C and this one holds A, B, D, two conditions stay and D gets a new one.
            set->conditions.resize(reused);
            set->schur_rows.resize(reused);
            factor = std::move(reuse->first_factor);
            for (std::size_t k = 0; k < reused; ++k) rows.push_back(k);
        } else {
            set.emplace(ConditionSet{.projector = context.projector});
        }
        // The set and the factor have been moved out, so the rest is cleared too. If the search
        // returns early on a stop, reuse then has no set, and a later search would build its
        // conditions afresh.
        if (reuse) *reuse = HeldConditions{};
        for (std::size_t k = reused; k < kept.size(); ++k)
            rows.push_back(add_projector_condition(*set, kept[k].shift));
    }
    // Counted before the loop below erases rows, because the set still contains the conditions of
    // dropped turns and all of them go back to reuse.
    const std::size_t held_conditions = rows.size();
    // Copied while kept still matches the conditions one to one; dropping turns later would break
    // the pairing that the next search compares by.
    std::vector<LengthForm> held_shifts;
    if (reuse && set)
        for (const Turn& t : kept) held_shifts.push_back(t.shift);
    const bool active = !cut_mode && sw.active_set;
    // Projects the targets onto zero shift for all kept turns and checks how well that worked.
    // While the worst residual is above 0.001, that one turn is dropped and the projection
    // repeated. If the projection fails, the share runs out or no turn is left, real keeps the
    // values it had.
    if (projecting && set && !kept.empty()) {
        // Each round drops one turn: the Schur factor's rows of the turns
        // before it, and the later rows' entries before it, stay those of
        // the last factor. The first round's leading rows are those of the
        // last search's first factor.
        std::uint64_t same_rows = reused;
        bool dropped = false;
        for (;;) {
            if (request.stop_asked() || job_scans_left(context, work) == 0) break;
            ++projections;
            const std::vector<double> zeros(rows.size(), 0.0);
            std::optional<std::vector<double>> x =
                project_lengths(*set, rows, zeros, active, &factor, same_rows, dropped);
            // Only the first factor covers all held conditions, so it is the one kept for the next
            // search; later ones lack the dropped rows.
            if (projections == 1 && reuse) reuse->first_factor = factor;
            if (!x) break;
            const std::vector<double> r = shift_residuals(kept, *x);
            std::size_t m = 0;
            // On a tie the earlier turn goes. A NaN in first place is never replaced, as
            // comparisons with it are false, and it fails the test below too, so that turn is
            // dropped.
            for (std::size_t i = 1; i < r.size(); ++i)
                if (r[i] > r[m]) m = i;
            if (r[m] <= 0.001) {
                real = std::move(*x);
                break;
            }
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(m));
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(m));
            // With residuals 0, 0.4 and 0.2 the turn at index 1 goes, and just the one row before
            // it can be taken over from the last factor.
            same_rows = m;
            dropped = true;
            if (kept.empty()) break;
        }
    }
    if (sw.debug_tubes)
        quantizer_debug_line(format("  projected {} times, {} turns kept, {:.1} s\n", projections,
                          kept.size(), t0.elapsed().total_seconds()));

    const Stopwatch t1;
    // The search aims at the projected lengths and starts from the previous round's result in a
    // cut round, or else from the context's plain result.
    PlainLengths result = plain_search(within_share(context, work), layout, *context.move_graph,
                                       context.folds, real, request, work,
                                       warm_start ? warm_start : context.plain);
    if (request.stop_asked()) return result;  // not wanted: the quantization ends with the stop
    if (sw.debug_tubes)
        quantizer_debug_line(format("  searched in {:.1} s\n", t1.elapsed().total_seconds()));

    // The lengths at which corridors are judged before the repair: the warm start's own, or the
    // targets brought to the scale the search found.
    std::vector<double> start;
    if (warm_start) {
        start = as_reals(warm_start->lengths);
    } else {
        start.reserve(T.size());
        for (const double t : T) start.push_back(t * result.scale);
    }
    // A corridor already without room at the start is left out, so the repair is not asked to keep
    // what was not there.
    const std::vector<StripCorridor> corridors = corridors_with_room(kept, start, sw.corridors);
    std::optional<std::vector<std::int64_t>> imposed;
    if (files) imposed = read_way_lengths(sw, layout, way);
    // Only the lengths are replaced; scale and lower bounds stay those of the plain search. Repair
    // and widening are both skipped, so the imposed lengths come out unchanged.
    if (imposed) result.lengths = std::move(*imposed);

    std::optional<QuadGuard> quad_guard;
    std::span<const Turn> aimed;
    if (cut_mode) {
        const std::uint64_t wanted =
            request.quads ? *request.quads : count_quads(layout.patches, result.lengths);
        // The allowed distance is a share of the wanted count: 1000 quads with a tolerance of 0.05
        // allow about 50. In a cut round this guard takes the place of the aimed turns, which stay
        // empty.
        quad_guard = QuadGuard{wanted, saturating_u64(static_cast<double>(wanted) * request.tolerance)};
    } else if (sw.aimed_repair) {
        // This is a view into kept, so kept must not be changed while the repair context or its
        // widened copy is in use.
        aimed = kept;
    }
    const RepairContext repair{.layout = layout,
                               .move_graph = *context.move_graph,
                               .folds = context.folds,
                               .found = found,
                               .aimed = aimed,
                               .corridors = corridors,
                               .quad_guard = quad_guard,
                               .sphere_flags = context.sphere_flags,
                               .request = request,
                               .most_scans = job_scans_left(context, work)};
    if (!imposed) repair_lengths(result.lengths, real, result.lower, result.scale, repair, work);

    if (!imposed && projecting && set) {
        // The held turns keep their zero targets, and each lost corridor adds one condition that
        // demands width. Picks and targets must stay parallel. They carry over into the second
        // round, so widths asked for in the first are asked for again.
        std::vector<std::uint64_t> picks = rows;
        std::vector<double> targets(rows.size(), 0.0);
        for (int round = 0; round < 2; ++round) {
            if (request.stop_asked() || job_scans_left(context, work) == 0) break;
            const std::vector<double> here = as_reals(result.lengths);
            const std::vector<std::uint64_t> lost = corridors_without_room(corridors, here);
            if (lost.empty()) break;
            for (const std::uint64_t c : lost) {
                const StripCorridor& corridor = corridors[c];
                // A NaN room can come with an empty list: nothing to widen.
                if (corridor.above.empty() || corridor.below.empty()) continue;
                const CorridorRoom room = corridor_room(corridor, here);
                // The sum of the two narrowest forms, made by joining their terms, is the quantity
                // that has to grow for the corridor to have room.
                LengthForm m = corridor.above[room.above];
                m.insert(m.end(), corridor.below[room.below].begin(),
                         corridor.below[room.below].end());
                m = normalize_form(std::move(m));
                picks.push_back(add_projector_condition(*set, m));
                // The present width is raised by the missing room but to no less than 1.5, half a
                // unit above the 1 that room 0 needs. Example: a real width of 0.5 at scale 2 with
                // room -1 gives 0.5 * 2 + 1 = 2, and dividing by the scale turns it into the real
                // target 1.
                targets.push_back(std::max(form_value(m, real) * result.scale - room.room, 1.5) /
                                  result.scale);
            }
            std::optional<std::vector<double>> x = project_lengths(*set, picks, targets, active);
            if (!x) break;
            std::vector<double> real2 = std::move(*x);
            // Quads are counted afresh because the repair may have changed the lengths since the
            // search set result.quads.
            const PlainLengths current{result.lengths, result.scale,
                                       count_quads(layout.patches, result.lengths), result.lower};
            PlainLengths next = plain_search(within_share(context, work), layout, *context.move_graph,
                                             context.folds, real2, request, work, &current);
            if (request.stop_asked()) break;
            RepairContext widened = repair;
            // The search just before has used up scans, so the copied limit would let this repair
            // exceed the share.
            widened.most_scans = job_scans_left(context, work);
            repair_lengths(next.lengths, real2, next.lower, next.scale, widened, work);
            const std::size_t lost_after = corridors_without_room(corridors, as_reals(next.lengths)).size();
            const std::uint64_t shifted_before = count_still_shifted(kept, result.lengths);
            const std::uint64_t shifted_after = count_still_shifted(kept, next.lengths);
            if (sw.debug_corridors)
                quantizer_debug_line(format(
                    "  corridors widened: {} turns out of {} -> {}, {} held shifted -> {}\n",
                    lost.size(), corridors.size(), lost_after, shifted_before, shifted_after));
            // A round counts only if fewer corridors are lost and no more held turns are shifted:
            // 3 lost down to 2 is taken, 3 to 3 is not. A rejected result is dropped before
            // anything is moved, though its scans stay counted.
            if (lost_after >= lost.size() || shifted_after > shifted_before) break;
            result.lengths = std::move(next.lengths);
            result.scale = next.scale;
            result.lower = std::move(next.lower);
            real = std::move(real2);
        }
    }

    // Taken only after the widening rounds, since moving new lengths into result would leave an
    // earlier view dangling.
    const std::span<const std::int64_t> L = result.lengths;
    if (sw.debug_turns)
        for (const Turn& t : found) {
            if (!still_shifted(t, L)) continue;
            const Vec3 at = patch_start_at(layout, t.patch);
            quantizer_debug_line(format("  shifted {:+3}: round {:6.1} real shift {:+6.2} at ({:+.3}, {:+.3}, {:+.3}){}\n",
                              form_value(t.shift, L), t.around * result.scale,
                              form_value(t.shift, T) * result.scale, at.x(), at.y(), at.z(),
                              shift_among(t, kept) ? " held" : ""));
        }
    if (sw.debug_corridors) {
        const std::vector<double> here = as_reals(L);
        const auto with_room = [&](std::span<const double> x) {
            return std::count_if(kept.begin(), kept.end(),
                                 [&](const Turn& t) { return corridor_room(t, x).room >= 0.0; });
        };
        quantizer_debug_line(format("corridors round: {} kept, {} with room before, {} after\n", kept.size(),
                          with_room(start), with_room(here)));
    }
    if (sw.debug_tubes)
        quantizer_debug_line(format("  after the integer search: {} of {} kept turns, {} of {} held, {} of {} found still shifted\n",
                          count_still_shifted(kept, L), kept.size(), count_still_shifted(held, L), held.size(),
                          count_still_shifted(found, L), found.size()));

    // Neither the repair nor the widening updates result.quads, and both the export and
    // quantize_way depend on the final count.
    result.quads = count_quads(layout.patches, result.lengths);
    if (files && sw.export_turns)
        export_way(context, way, found, held, kept, result);
    if (reuse && set) {
        // The corridors' conditions came after the held ones: only those stay.
        set->conditions.resize(held_conditions);
        set->schur_rows.resize(held_conditions);
        reuse->set = std::move(set);
        reuse->shifts = std::move(held_shifts);
    }
    return result;
}

WayOutcome quantize_way(const WayJobContext& context, const WayTurns& way) {
    const Layout& layout = *context.layout;
    const QuantizeSwitches& sw = context.request->switches;
    // One counter for the whole job: every search adds to it, and job_scans_left measures it
    // against the share.
    QuantizedLengths work;

    HeldConditions held_conditions;
    // The only call that reads way files and may export; the cut rounds pass false, so they
    // neither reread nor overwrite them.
    const PlainLengths first = search_way(context, way.way, way.found, way.held, false, nullptr,
                                          true, work, &held_conditions);
    WayOutcome outcome;
    outcome.candidates.push_back(scored(layout, first, way.held.size(),
                                        count_turns_with_room(way.held, first.lengths)));

    // The larger is taken first because the counts are unsigned: 97 against 100 gives 3 and does
    // not wrap.
    const std::uint64_t off = first.quads > context.wanted ? first.quads - context.wanted
                                                           : context.wanted - first.quads;
    // Cutting is worth its scans only from a first result near the wanted quad count and within
    // the deviation cap. Lengths imposed by a file rule it out, as further searches would move
    // away from them.
    const bool cutting = off <= context.allowed &&
                         mean_deviation(first.lengths, context.targets, first.scale) <=
                             context.deviation_cap &&
                         sw.cut_rounds && !read_way_lengths(sw, layout, way.way);
    if (cutting) {
        // Own copies, since both lists grow from round to round while the way's turns are only
        // read.
        std::vector<Turn> found(way.found.begin(), way.found.end());
        std::vector<Turn> held(way.held.begin(), way.held.end());
        TurnKeySet found_keys, held_keys;
        insert_turn_keys(found, found_keys);
        insert_turn_keys(held, held_keys);
        PlainLengths current = first;
        for (std::uint64_t r = 0; r < 3; ++r) {
            // Stopped, or the share spent: the results so far are the job's.
            if (context.request->stop_asked() || job_scans_left(context, work) == 0) break;
            const double limit =
                6.0 * std::max(1.0, std::sqrt(static_cast<double>(current.quads)));
            // The corridors are read of the held strips only: the others
            // are walked without them, and the new held ones get theirs below.
            const std::vector<double> reals = as_reals(current.lengths);
            const std::vector<Strip> strips =
                walk_strips(layout, reals, cell_middle_stations(), limit, false, true, false);
            const std::size_t held_before = held.size();
            std::uint64_t more = 0;
            for (const Strip& s : strips) {
                // Strips that lean too far at the target lengths are passed over. The strips were
                // walked at integer lengths, so the target shift is scaled to compare: a shift of
                // 5 over 40 around exceeds 4.8 and is skipped.
                if (std::abs(form_value(s.shift, context.targets) * current.scale) > 0.12 * s.around)
                    continue;
                TurnKey key = turn_key(s.shift);
                // A strip is newly held only if the current lengths leave it open and no held turn
                // has its key. The key also catches the same strip walked in reverse or met twice
                // in this walk.
                if (std::abs(form_value(s.shift, current.lengths)) >= 0.5 &&
                    !held_keys.contains(key)) {
                    held_keys.insert(key);
                    ++more;
                    held.push_back(s);
                    if (held_by_floors(s.shift, current.lower))
                        spared_work().strips_held_never_closed.fetch_add(1, std::memory_order_relaxed);
                }
                // The key is moved here, so this must remain its last use.
                if (found_keys.insert(std::move(key)).second) found.push_back(s);
            }
            // Only the newly held tail gets corridors, and the view is taken after the loop
            // because push_back may have moved the storage.
            add_corridors(layout, reals, std::span(held).subspan(held_before));
            if (sw.debug_tubes)
                quantizer_debug_line(format("  cut round {}: {} strips more held, {} in all\n", r, more,
                                  held.size()));
            // With nothing new to hold, another search would get the same conditions as the last.
            if (more == 0) break;
            // New strips were appended to held, so its front still matches the shifts in
            // held_conditions and those conditions can be reused.
            PlainLengths next = search_way(context, way.way, found, held, true, &current, false,
                                           work, &held_conditions);
            // Unchanged lengths would give the same walk next round, so the loop ends without
            // adding a duplicate candidate.
            if (next.lengths == current.lengths) break;
            outcome.candidates.push_back(
                scored(layout, next, held.size(), count_turns_with_room(held, next.lengths)));
            current = std::move(next);
        }
    }
    // These are totals over all searches of the job, including rounds that added no candidate.
    outcome.moves = work.moves;
    outcome.scanned = work.scanned;
    outcome.ran_out = work.ran_out;
    return outcome;
}

}  // namespace quorvel
