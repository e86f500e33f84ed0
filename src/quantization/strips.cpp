#include "quantization/strips.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>
#include <utility>

#include "base/error.hpp"
#include "base/format.hpp"
#include "base/numeric.hpp"

namespace quorvel {

namespace {

constexpr std::uint32_t kAbsent = 0xffffffffu;

// One crossing of a walk: the element left in the from-patch's frame and
// its twin in the to-patch's frame.
struct Step {
    std::uint32_t from = 0;
    std::uint32_t from_element = 0;
    std::uint32_t to = 0;
    std::uint32_t to_element = 0;

    bool operator==(const Step&) const = default;
};

// Numeric sums of a frame's sides, so that the walk itself never sums or
// builds a form: the element range of each side, its length, and for each
// element the length of its side before it and up to its end.
struct SideTable {
    std::array<std::uint32_t, 4> begin{};
    std::array<std::uint32_t, 4> end{};
    std::array<double, 4> length{-0.0, -0.0, -0.0, -0.0};
    std::vector<double> before;
    std::vector<double> through;
};

struct HalfArcEntry {
    std::uint32_t patch = kAbsent;
    std::uint32_t element = 0;
};

// Where a row that leaves a patch through a half-arc goes on: the twin's
// patch, element and side, or nowhere (a border arc, or a twin without a
// frame). One record read per crossing instead of three lookups in turn.
struct Across {
    std::uint32_t patch = kAbsent;  // kAbsent: the row ends here
    std::uint32_t element = 0;
    std::uint32_t side = 0;
};

SideTable side_table(const PatchFrame& frame, std::span<const double> lengths) {
    SideTable t;
    const std::size_t n = frame.elements.size();
    t.before.resize(n);
    t.through.resize(n);
    for (std::uint32_t s = 0; s < 4; ++s) {
        t.begin[s] = static_cast<std::uint32_t>(frame.side_start[s]);
        t.end[s] = static_cast<std::uint32_t>(s < 3 ? frame.side_start[s + 1] : n);
        double acc = 0.0;
        for (std::uint32_t e = t.begin[s]; e < t.end[s]; ++e) {
            const double len = lengths[frame.elements[e].half_arc >> 1];
            t.before[e] = acc;
            acc += len;
            t.through[e] = acc;
            t.length[s] += len;
        }
    }
    return t;
}

struct Walker {
    const Layout& layout;
    std::span<const double> lengths;
    std::vector<std::optional<PatchFrame>> frames;
    std::vector<SideTable> sides;  // meaningful where a frame is present
    std::vector<HalfArcEntry> half_arcs;
    std::vector<Across> across;  // per half-arc
    double limit = 0.0;
    std::uint64_t most_crossings = 0;

    Walker(const Layout& l, std::span<const double> lens, double most_walked)
        : layout(l), lengths(lens), frames(patch_frames(l, lens)), limit(most_walked) {
        sides.resize(frames.size());
        half_arcs.resize(2 * layout.arcs.size());
        for (std::size_t p = 0; p < frames.size(); ++p) {
            if (!frames[p]) continue;
            sides[p] = side_table(*frames[p], lengths);
            const auto& elements = frames[p]->elements;
            for (std::size_t k = 0; k < elements.size(); ++k)
                at(half_arcs, elements[k].half_arc) = {static_cast<std::uint32_t>(p),
                                                       static_cast<std::uint32_t>(k)};
        }
        most_crossings = 4 * std::max<std::uint64_t>(1, frames.size());
        across.resize(half_arcs.size());
        for (std::size_t h = 0; h < half_arcs.size(); ++h) {
            if (layout.arcs[h >> 1].border) continue;
            const HalfArcEntry& twin = half_arcs[h ^ 1];
            if (twin.patch == kAbsent || !frames[twin.patch]) continue;
            across[h] = {twin.patch, twin.element,
                         static_cast<std::uint32_t>(frames[twin.patch]->elements[twin.element].side)};
        }
    }

    // Walks from station x on side s0 of p0; true when the row closes.
    bool walk(std::uint32_t p0, std::uint32_t s0, double x, std::vector<Step>& steps,
              std::vector<StripCrossing>& crossings, double& walked) const {
        steps.clear();
        crossings.clear();
        std::uint32_t c = p0, s = s0, turn = 0;
        double p = x;
        std::uint64_t count = 0;
        walked = 0.0;
        for (;;) {
            if (!frames[c]) return false;
            const PatchFrame& frame = *frames[c];
            const SideTable& t = sides[c];
            const std::uint32_t exit = s ^ 2;
            const double exit_length = t.length[exit];
            walked += t.length[(s + 1) & 3];
            if (walked > limit) return false;
            if (t.begin[exit] >= t.end[exit]) return false;
            ++count;
            double target = exit_length - p;
            if (target < 0.0) target = 0.0;
            if (target > exit_length) target = exit_length;
            // The first element reaching past the target; a target on an
            // element's end goes on to the next one, the last one takes the rest.
            const auto first = t.through.begin() + t.begin[exit];
            const auto last = t.through.begin() + (t.end[exit] - 1);
            const auto found = std::upper_bound(first, last, target);
            const auto e = static_cast<std::uint32_t>(found - t.through.begin());
            const std::uint32_t half = frame.elements[e].half_arc;
            const Across& next = across[half];
            if (next.patch == kAbsent) return false;
            const std::uint32_t n = next.patch, k = next.element, s_next = next.side;
            const double into = target - t.before[e];
            steps.push_back({c, e, n, k});
            crossings.push_back({c, n, half, into});
            turn = (turn - exit + (s_next ^ 2)) & 3;
            if (n == p0 && s_next == s0 && turn == 0) return true;
            p = lengths[half >> 1] - into + sides[n].before[k];
            if (count == most_crossings) return false;
            c = n;
            s = s_next;
        }
    }
};

void append(LengthForm& to, const LengthForm& from, double sign) {
    for (const FormTerm& t : from) to.push_back({t.arc, sign * t.coefficient});
}

// Appends sign x rotate_quarter(p, quarters) to (x, y) without copying p.
void append_rotated(LengthForm& x, LengthForm& y, const FormPoint& p, std::uint32_t quarters,
                    double sign) {
    switch (quarters & 3) {
        case 1:
            append(x, p.y, -sign);
            append(y, p.x, sign);
            break;
        case 2:
            append(x, p.x, -sign);
            append(y, p.y, -sign);
            break;
        case 3:
            append(x, p.y, sign);
            append(y, p.x, -sign);
            break;
        default:
            append(x, p.x, sign);
            append(y, p.y, sign);
            break;
    }
}

// The translation from the start patch's frame to the frame reached after
// the steps: every crossing maps the left frame onto the entered one by a
// quarter-turn rotation that takes the crossed element's start to the end
// of its twin. Every closed walk needs it for its key, and it grows with
// the loop, so it is kept as one coefficient per arc for each axis: a step
// swaps and negates the axes by flags and adds its few new terms where they
// fall, and only the finished walk is gathered into sorted forms. Per arc
// the sums run in the order of merging the normalized forms step by step
// (the old value, then the new terms in their order), and a sum of 0 counts
// as no term, so the forms come out the same.
struct Holonomy {
    FormPoint t;
    LengthForm added_x, added_y;
    // Per arc, the two axes' sums as stored; run() reads axis k (x, y) as
    // sign[k] times sums[axis[k]].
    std::vector<double> sums[2];
    std::vector<char> met;
    std::vector<std::uint64_t> arcs_met;

    explicit Holonomy(std::size_t n_arcs) {
        sums[0].assign(n_arcs, 0.0);
        sums[1].assign(n_arcs, 0.0);
        met.assign(n_arcs, 0);
    }

    void run(const Walker& w, std::span<const Step> steps) {
        std::size_t axis[2] = {0, 1};  // x, y: which stored sums
        double sign[2] = {1.0, 1.0};
        const auto add = [&](int k, const LengthForm& terms) {
            std::vector<double>& to = sums[axis[k]];
            for (const FormTerm& t : terms) {
                if (t.arc >= met.size()) {
                    sums[0].resize(t.arc + 1, 0.0);
                    sums[1].resize(t.arc + 1, 0.0);
                    met.resize(t.arc + 1, 0);
                }
                if (!met[t.arc]) {
                    met[t.arc] = 1;
                    arcs_met.push_back(t.arc);
                }
                // sign x (sign x stored + c), exactly, for a sign of +-1.
                to[t.arc] += sign[k] * t.coefficient;
            }
        };
        for (const Step& st : steps) {
            const PatchFrame& from = *w.frames[st.from];
            const PatchFrame& to = *w.frames[st.to];
            const FrameElement& twin = to.elements[st.to_element];
            const auto r = static_cast<std::uint32_t>(
                ((twin.side ^ 2) - from.elements[st.from_element].side) & 3);
            added_x.clear();
            added_y.clear();
            append(added_x, to.corners[st.to_element].x, 1.0);
            append(added_y, to.corners[st.to_element].y, 1.0);
            (twin.side % 2 == 0 ? added_x : added_y)
                .push_back({twin.half_arc >> 1, twin.side < 2 ? 1.0 : -1.0});
            append_rotated(added_x, added_y, from.corners[st.from_element], r, -1.0);
            // rotate_quarter(t, r): x from (x, -y, -x, y), y from (y, x, -y, -x).
            if (r % 2 == 1) {
                std::swap(axis[0], axis[1]);
                std::swap(sign[0], sign[1]);
            }
            if (r == 1 || r == 2) sign[0] = -sign[0];
            if (r == 2 || r == 3) sign[1] = -sign[1];
            add(0, added_x);
            add(1, added_y);
        }
        std::sort(arcs_met.begin(), arcs_met.end());
        t.x.clear();
        t.y.clear();
        for (const std::uint64_t arc : arcs_met) {
            const double x = sign[0] * sums[axis[0]][arc];
            const double y = sign[1] * sums[axis[1]][arc];
            if (x != 0.0) t.x.push_back({arc, x});
            if (y != 0.0) t.y.push_back({arc, y});
            sums[0][arc] = 0.0;
            sums[1][arc] = 0.0;
            met[arc] = 0;
        }
        arcs_met.clear();
    }
};

using StripKey = std::vector<std::pair<std::uint64_t, std::int64_t>>;

struct StripKeyHash {
    std::size_t operator()(const StripKey& key) const {
        std::uint64_t h = 0x9e3779b97f4a7c15ull ^ key.size();
        for (const auto& [arc, c] : key) {
            h ^= arc + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
            h ^= static_cast<std::uint64_t>(c) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        }
        return static_cast<std::size_t>(h);
    }
};

void strip_key(const LengthForm& shift, StripKey& key) {
    key.clear();
    for (const FormTerm& t : shift) key.emplace_back(t.arc, round_to_i64(t.coefficient));
}

LengthForm normalized_sum(std::initializer_list<std::pair<const LengthForm*, double>> parts) {
    LengthForm out;
    for (const auto& [form, sign] : parts) append(out, *form, sign);
    return normalize_form(std::move(out));
}

// The corridor of a closed strip and, when asked, its conditions. `o` is the
// offset of the row along the entry side beyond the station, as a form.
void finish_strip(const Walker& w, std::span<const Step> steps, bool with_conditions,
                  Strip& strip) {
    const double x = strip.offset;
    LengthForm o;
    for (const Step& st : steps) {
        if (!w.frames[st.from] || !w.frames[st.to]) break;
        const PatchFrame& frame = *w.frames[st.from];
        const PatchFrame& next = *w.frames[st.to];
        const SideTable& t = w.sides[st.from];
        const auto exit = static_cast<std::uint32_t>(frame.elements[st.from_element].side);
        const std::uint32_t entry = exit ^ 2;
        const double p = x + form_value(o, w.lengths);
        const LengthForm exit_side = elements_form(frame, t.begin[exit], t.end[exit]);
        for (std::uint32_t j = 0; j < frame.elements.size(); ++j) {
            const FrameElement& el = frame.elements[j];
            const std::uint32_t node = at(w.layout.arcs, el.half_arc >> 1).nodes[el.half_arc & 1];
            if (at(w.layout.nodes, node).kind == NodeKind::Junction) continue;
            LengthForm m;
            switch ((el.side - entry) & 3) {
                case 0: m = elements_form(frame, t.begin[entry], j); break;
                case 1: m = elements_form(frame, t.begin[entry], t.end[entry]); break;
                case 2: {
                    const LengthForm before = elements_form(frame, t.begin[exit], j);
                    m = exit_side;
                    append(m, before, -1.0);
                    break;
                }
                default: break;
            }
            m = normalize_form(std::move(m));
            LengthForm n = normalized_sum({{&m, 1.0}, {&o, -1.0}});
            if (form_value(m, w.lengths) > p)
                strip.above.push_back(std::move(n));
            else
                strip.below.push_back(negate_form(std::move(n)));
        }
        const LengthForm s_form = normalize_form(exit_side);
        const LengthForm p_form = normalize_form(elements_form(frame, t.begin[exit], st.from_element));
        const std::uint32_t twin_side = static_cast<std::uint32_t>(next.elements[st.to_element].side);
        const LengthForm q_form = normalize_form(
            elements_form(next, w.sides[st.to].begin[twin_side], st.to_element));
        const LengthForm crossed{{frame.elements[st.from_element].half_arc >> 1, 1.0}};
        if (with_conditions) {
            strip.conditions.push_back(
                {normalized_sum({{&s_form, 1.0}, {&o, -1.0}, {&p_form, -1.0}}), -x - 0.5});
            strip.conditions.push_back(
                {normalized_sum({{&p_form, 1.0}, {&crossed, 1.0}, {&o, 1.0}, {&s_form, -1.0}}),
                 x - 0.5});
        }
        o = normalized_sum(
            {{&crossed, 1.0}, {&q_form, 1.0}, {&o, 1.0}, {&s_form, -1.0}, {&p_form, 1.0}});
    }
}

}  // namespace

StripCorridor corridor_of(const Strip& strip) { return {strip.above, strip.below}; }

std::vector<double> cell_middles(double length) { return cell_middle_stations()(length); }

std::vector<double> scaled_offsets(std::span<const double> fractions, double length) {
    return scaled_offset_stations({fractions.begin(), fractions.end()})(length);
}

void StationFunction::fill(double length, std::vector<double>& out) const {
    out.clear();
    if (kind == Kind::ScaledOffsets) {
        for (const double f : fractions) out.push_back(f * length);
        return;
    }
    const std::uint64_t n = round_to_u64(length);
    for (std::uint64_t i = 0; i < n; ++i) out.push_back(static_cast<double>(i) + 0.5);
}

std::vector<double> StationFunction::operator()(double length) const {
    std::vector<double> out;
    fill(length, out);
    return out;
}

StationFunction cell_middle_stations() { return {}; }

StationFunction scaled_offset_stations(std::vector<double> fractions) {
    return {StationFunction::Kind::ScaledOffsets, std::move(fractions)};
}

std::vector<Strip> walk_strips(const Layout& layout, std::span<const double> lengths,
                               const StationFunction& stations, double limit,
                               bool with_conditions, bool dedup, bool with_corridors) {
    QUORVEL_CHECK(lengths.size() == layout.arcs.size(), "one length per arc");
    const Walker w(layout, lengths, limit);
    std::vector<Strip> strips;
    std::unordered_set<StripKey, StripKeyHash> seen;
    std::vector<Step> steps;
    std::vector<StripCrossing> crossings;
    std::vector<double> positions;
    Holonomy holonomy(layout.arcs.size());
    StripKey key;
    // Neighbouring stations mostly cross the same elements, and the
    // holonomy depends on nothing else: the last one is reused.
    std::vector<Step> holonomy_steps;
    bool holonomy_kept = false;
    for (std::uint32_t p0 = 0; p0 < w.frames.size(); ++p0) {
        if (!w.frames[p0]) continue;
        const SideTable& t = w.sides[p0];
        for (std::uint32_t s0 = 0; s0 < 4; ++s0) {
            if (t.begin[s0] >= t.end[s0]) continue;
            const double side_length = t.length[s0];
            if (side_length <= 0.0) continue;
            stations.fill(side_length, positions);
            for (const double x : positions) {
                double walked = 0.0;
                if (!w.walk(p0, s0, x, steps, crossings, walked)) continue;
                const bool same_path = holonomy_kept && steps == holonomy_steps;
                // Its key was met with the last path.
                if (same_path && dedup) continue;
                if (!same_path) {
                    holonomy.run(w, steps);
                    holonomy_steps = steps;
                    holonomy_kept = true;
                }
                const bool x_shift = s0 % 2 == 0;
                const LengthForm& shift = x_shift ? holonomy.t.x : holonomy.t.y;
                if (dedup) {
                    strip_key(shift, key);
                    if (seen.contains(key)) continue;
                    seen.insert(key);
                }
                Strip strip;
                strip.shift = shift;
                strip.along = x_shift ? holonomy.t.y : holonomy.t.x;
                strip.crossings = crossings;
                strip.around = walked;
                strip.patch = p0;
                strip.side = s0;
                strip.offset = x;
                if (with_corridors || with_conditions) finish_strip(w, steps, with_conditions, strip);
                strips.push_back(std::move(strip));
            }
        }
    }
    return strips;
}

void add_corridors(const Layout& layout, std::span<const double> lengths, std::span<Strip> strips) {
    QUORVEL_CHECK(lengths.size() == layout.arcs.size(), "one length per arc");
    if (strips.empty()) return;
    const Walker w(layout, lengths, 0.0);
    std::vector<Step> steps;
    for (Strip& strip : strips) {
        // The walk's steps again: each crossing names the half-arc left, and
        // the table of half-arcs gives it and its twin in their frames.
        steps.clear();
        for (const StripCrossing& c : strip.crossings)
            steps.push_back({static_cast<std::uint32_t>(c.from_patch), at(w.half_arcs, c.element).element,
                             static_cast<std::uint32_t>(c.to_patch), at(w.half_arcs, c.element ^ 1u).element});
        strip.above.clear();
        strip.below.clear();
        finish_strip(w, steps, false, strip);
    }
}

LengthForm elements_form(const PatchFrame& frame, std::uint64_t a, std::uint64_t b) {
    LengthForm out;
    if (b <= a) return out;
    out.reserve(b - a);
    for (std::uint64_t k = a; k < b; ++k) out.push_back({at(frame.elements, k).half_arc >> 1, 1.0});
    return out;
}

std::string form_text(const LengthForm& form) {
    std::string out = "[";
    for (std::size_t i = 0; i < form.size(); ++i) {
        if (i > 0) out += ',';
        out += format("[{},{}]", form[i].arc, number_text(form[i].coefficient));
    }
    out += ']';
    return out;
}

std::vector<std::string> condition_texts(std::span<const StripCondition> conditions) {
    std::vector<std::string> out;
    out.reserve(conditions.size());
    for (const StripCondition& c : conditions)
        out.push_back(format("[{},{}]", form_text(c.form), number_text(c.constant)));
    return out;
}

std::vector<std::string> helix_texts(std::span<const Turn> turns,
                                     std::span<const std::int64_t> whole_lengths,
                                     std::span<const double> real_lengths, double scale) {
    std::vector<std::string> out;
    out.reserve(turns.size());
    for (const Turn& turn : turns) {
        const bool empty = turn.shift.empty();
        const double pitch = empty ? -0.0 : form_value(turn.shift, whole_lengths);
        const double field = empty ? -0.0 : form_value(turn.shift, real_lengths) * scale;
        out.push_back(format("{{\"shift\":{},\"around\":{},\"pitch\":{},\"field\":{}}}",
                             form_text(turn.shift), number_text(turn.around), number_text(pitch),
                             number_text(field)));
    }
    return out;
}

}  // namespace quorvel
