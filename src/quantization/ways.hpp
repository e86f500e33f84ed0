// Way jobs of loop closing. A way is one of the eight search variants
// (`search_ways`); the turn search finds the turns of each way, and one way
// job per distinct way then looks for whole lengths that close as many of its
// held turns as it can: it projects the real lengths so that every held
// turn's shift vanishes while patches stay balanced (dropping the turn that
// cannot be closed), runs the plain integer search on them, repairs the
// result with walks aimed at the held turns, widens lost corridors, and then
// cuts again: it holds the strips that still spiral at its own lengths and
// searches once more. Every result comes back scored; the job never fails.
//
// The context is read-only and shared by all jobs of one quantization, so
// jobs run in parallel without locks; each owns its lists and work record.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quantization/flow.hpp"
#include "quantization/length_form.hpp"
#include "quantization/length_projection.hpp"
#include "quantization/plain_search.hpp"
#include "quantization/quantizer.hpp"
#include "quantization/strips.hpp"
#include "tmesh/layout.hpp"

namespace quorvel {

// What every way job of one quantization reads; nothing in it is written.
struct WayJobContext {
    const Quantizer* quantizer = nullptr;  // with the closing share as its scan budget
    const Layout* layout = nullptr;
    const MoveGraph* move_graph = nullptr;
    std::span<const std::vector<FoldTerm>> folds;  // per arc
    std::span<const double> targets;               // T: jittered real length per arc
    const QuantizeRequest* request = nullptr;
    std::uint64_t wanted = 0;   // quad count aimed at
    std::uint64_t allowed = 0;  // quad deviation accepted
    double deviation_cap = std::numeric_limits<double>::infinity();  // +inf: no cap
    // Balance rows over T with weights 1 / (T + 1); must be present.
    const LengthProjector* projector = nullptr;
    std::span<const std::uint8_t> sphere_flags;  // per patch: closed component of Euler 2
    // The job's share of the closing work: the states all its plain
    // searches and repairs may scan together; absent, each keeps its own
    // budget. No search or projection starts once the share is spent.
    std::optional<std::uint64_t> job_scans;
    // The plain lengths of the call or draw (may be null): a way's first
    // integer search starts from them rather than from zero lengths, since
    // the way's projected lengths differ from the plain targets mostly
    // round its held turns.
    const PlainLengths* plain = nullptr;
};

// What `job_scans` leaves after the job's `work` so far; everything without a share.
std::uint64_t job_scans_left(const WayJobContext& context, const QuantizedLengths& work);

// The turns of one way that the turn search kept: what a way job is given.
struct WayTurns {
    std::vector<Turn> found;  // all turns that passed the turn search, in strip order
    std::vector<double> offsets;
    std::uint64_t way = 0;  // index into search_ways(), 0..7
    double most_lean = 0.0;
    double longest = 0.0;
    std::vector<Turn> held;  // the turns to close, one per turn key
};

// One scored result of a way job.
struct WayCandidate {
    std::vector<std::int64_t> lengths;  // per arc
    double scale = 1.0;
    std::uint64_t quads = 0;
    std::vector<std::int64_t> lower;  // per arc, of the plain search that made them
    double score = 0.0;               // score_lengths; smaller is better
    std::uint64_t held = 0;           // held turns of the search that made it
    std::uint64_t with_room = 0;      // of those, the ones whose corridor has room

    bool operator==(const WayCandidate&) const = default;
};

struct WayOutcome {
    std::vector<WayCandidate> candidates;  // the first search, then one per cut round taken
    std::uint64_t moves = 0;
    std::uint64_t scanned = 0;
    bool ran_out = false;

    bool operator==(const WayOutcome&) const = default;
};

// The parallel job of loop closing: the first search and up to three cut
// rounds. Always yields at least the first candidate.
WayOutcome quantize_way(const WayJobContext& context, const WayTurns& way);

// What the searches of one way job hand on to the next: the projection
// conditions of the last search's held turns, in their order, and the Schur
// factor of its first projection. A cut round holds the same turns first,
// so their conditions and the leading rows of that factor are the ones it
// would compute again.
struct HeldConditions {
    std::vector<LengthForm> shifts;  // the shifts the set's conditions are of, in order
    std::optional<ConditionSet> set;
    DenseFactor first_factor;
};

// One search of a way: projection, integer search, repair and corridor
// rounds. `warm_start` (may be null: then the context's plain lengths, when
// it has them) is where the plain search starts; `files`
// allows the way's experiment files; `work` gathers moves and scans.
// `reuse`, when given, is read and left for the job's next search.
PlainLengths search_way(const WayJobContext& context, std::uint64_t way,
                        std::span<const Turn> found, std::span<const Turn> held, bool cut_mode,
                        const PlainLengths* warm_start, bool files, QuantizedLengths& work,
                        HeldConditions* reuse = nullptr);

// Room of a corridor at per-arc lengths x: least above + least below - 1
// (an empty list counts +inf), and the first forms reaching those least
// values (0 for an empty list). The corridor has room when room >= 0; a NaN
// value makes the room NaN, which is no room.
struct CorridorRoom {
    double room = 0.0;
    std::uint64_t above = 0;
    std::uint64_t below = 0;
};
CorridorRoom corridor_room(const StripCorridor& corridor, std::span<const double> x);
CorridorRoom corridor_room(const Turn& turn, std::span<const double> x);

// The corridors of the kept turns that have room at x, in kept order; empty
// when corridors are off. The views point into `kept`.
std::vector<StripCorridor> corridors_with_room(std::span<const Turn> kept,
                                               std::span<const double> x, bool corridors_on);

// Indices of the corridors whose room at x is below 0, ascending.
std::vector<std::uint64_t> corridors_without_room(std::span<const StripCorridor> corridors,
                                                  std::span<const double> x);

// |value(shift, x)| per turn.
std::vector<double> shift_residuals(std::span<const Turn> turns, std::span<const double> x);

// Turns whose |shift| at whole lengths is at least 0.5.
std::uint64_t count_still_shifted(std::span<const Turn> turns,
                                  std::span<const std::int64_t> lengths);
// Turns whose corridor has room at whole lengths.
std::uint64_t count_turns_with_room(std::span<const Turn> turns,
                                    std::span<const std::int64_t> lengths);

// The shift form with its sign fixed by the first coefficient and rounded
// (half away from zero, saturating, NaN to 0): a strip and its reverse share
// one key.
struct TurnKey {
    std::vector<std::pair<std::uint64_t, std::int64_t>> terms;

    bool operator==(const TurnKey&) const = default;
};
struct TurnKeyHash {
    std::size_t operator()(const TurnKey& key) const;
};
using TurnKeySet = std::unordered_set<TurnKey, TurnKeyHash>;

TurnKey turn_key(const LengthForm& shift);
void insert_turn_keys(std::span<const Turn> turns, TurnKeySet& keys);

// One text "[from_patch,element,to_patch,offset]" per crossing.
std::vector<std::string> crossing_texts(const Turn& turn);

}  // namespace quorvel
