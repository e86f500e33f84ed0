/*
 * Moves vertices within limits to remove folded, thin and off-plane faults, then marks edges as
 * sharp creases where that lowers the remaining turns. repair_reflection drives this: it checks
 * the input, lets a Repairer run its rounds on a working context, checks the moved mesh afresh and
 * passes those faults back to the same Repairer for creases. Each trial is applied, scored on the
 * faces and vertices it can affect, and undone unless it wins. The rounds must end before creases
 * are added, because the crease step relies on the faults of the moved mesh. The caller's mesh and
 * creases stay unchanged.
 */
#include "tools/reflection_repair.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>

#include "base/angles.hpp"
#include "base/numeric.hpp"
#include "tools/repair_candidates.hpp"

namespace quorvel {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

using Ledger = std::map<std::pair<u32, std::uint8_t>, LeftReason>;
using FaultKey = std::tuple<std::uint8_t, std::uint8_t, u32>;  // kind, pass, index

// Differences up to these values count as equal, in the order of fields. Half a unit on the three
// counts lets a difference of one decide, while the sums only have to exceed rounding noise.
constexpr std::array<double, 6> kTolerance{0.5, 0.5, 1e-6, 1e-6, 0.5, 1e-9};

// The order is the priority of the score, most important first, and must match kTolerance entry by
// entry.
std::array<double, 6> fields(const RepairScore& s) {
    return {double(s.degenerate), double(s.folded), s.turn_sum,
            s.off_plane_sum,      double(s.thin),   s.thin_shortfall};
}

// The score rule on field lists; counts of a difference may be negative.
bool fields_better(const std::array<double, 6>& x, const std::array<double, 6>& y) {
    // The first field that differs by more than its tolerance decides, and later fields are not
    // looked at. One folded face fewer wins even if three more faces become thin.
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::abs(x[i] - y[i]) > kTolerance[i]) return total_order_less(x[i], y[i]);
    return false;
}

// Near ties do not chain: x may tie with y and y with z while x and z differ. The relation suits
// comparing pairs, not sorting.
bool fields_tied(const std::array<double, 6>& x, const std::array<double, 6>& y) {
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::abs(x[i] - y[i]) > kTolerance[i]) return false;
    return true;
}

// After minus before, so a gain is negative: folded faces going from 3 to 1 give -2. Candidates
// are ranked by this change because each is scored on its own set of faces, which makes their
// absolute scores incomparable.
std::array<double, 6> field_difference(const RepairScore& after, const RepairScore& before) {
    const auto a = fields(after), b = fields(before);
    std::array<double, 6> d;
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = a[i] - b[i];
    return d;
}

void sort_unique(std::vector<u32>& list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

// The pass belongs to the key because index names a face in pass 0 and a vertex in pass 1. The
// worst value is left out, so a fault that only got milder keeps its key.
FaultKey key_of(const ReflectionFault& f) { return {std::uint8_t(f.kind), f.pass, f.index}; }

std::set<FaultKey> keys_of(const ReflectionCheck& check) {
    std::set<FaultKey> keys;
    for (const ReflectionFault& f : check.faults) keys.insert(key_of(f));
    return keys;
}

ReflectionCheck check_mesh(const PolyMesh& mesh, std::span<const CreaseValue> creases,
                           const RepairOptions& options) {
    return check_reflection(mesh, creases, options.check());
}

// The moves that change a position (a NaN coordinate counts as a change).
std::vector<MoveRecord> retain_changed_moves(const ReflectionContext& context,
                                             std::vector<MoveRecord> moves) {
    const auto& positions = context.positions();
    std::erase_if(moves, [&](const MoveRecord& m) { return m.position == positions[m.vertex]; });
    return moves;
}

bool is_movable(FaultKind kind) {
    return kind == FaultKind::FoldedFan || kind == FaultKind::FaceOffPlane ||
           kind == FaultKind::ThinFan;
}

struct Marks {
    std::vector<char> faces;
    std::vector<char> vertices;
};

// Without a list everything may be repaired; with an empty list nothing may. Indices beyond the
// last face are ignored.
Marks repair_marks(const PolyMesh& mesh, const std::optional<std::vector<u32>>& listed) {
    Marks marks;
    if (!listed) {
        marks.faces.assign(mesh.faces.size(), 1);
        marks.vertices.assign(mesh.positions.size(), 1);
        return marks;
    }
    marks.faces.assign(mesh.faces.size(), 0);
    marks.vertices.assign(mesh.positions.size(), 0);
    for (u32 f : *listed) {
        if (f >= mesh.faces.size()) continue;
        marks.faces[f] = 1;
        // A corner shared with an unlisted face is marked too, so repairing a listed face can
        // still reshape its unlisted neighbours.
        for (u32 v : mesh.faces[f]) marks.vertices[v] = 1;
    }
    return marks;
}

// One moving attempt on target (face, kind): the best candidate's moves, or
// the reason none was taken.
struct Attempt {
    std::optional<std::vector<MoveRecord>> best;
    LeftReason reason = LeftReason::NoGain;
};

class Repairer {
public:
    // Members are initialised in the order they are declared, and shortest_ reads work_, so work_
    // must stay declared before it. The edge lengths are taken before any move and are not updated
    // later.
    Repairer(const PolyMesh& mesh, std::span<const CreaseValue> creases,
             const std::optional<std::vector<u32>>& faces, const RepairOptions& options)
        : mesh_(mesh),
          options_(options),
          work_(build_reflection_context(mesh, creases, options.sharp_crease)),
          marks_(repair_marks(mesh, faces)),
          shortest_(shortest_edge_lengths(work_)),
          limit_(options.angle * kRadiansPerDegree) {
        limits_.resize(shortest_.size());
        // A vertex without neighbours has an infinite shortest edge and gets limit 0, so it stays
        // put. With a move_tolerance of 0.1 and a shortest edge of 2, the limit is 0.2.
        for (std::size_t v = 0; v < shortest_.size(); ++v)
            limits_[v] = std::isfinite(shortest_[v]) ? options.move_tolerance * shortest_[v] : 0.0;
    }

    void run_rounds(RepairResult& result) {
        for (u64 round = 0; round < options_.max_rounds; ++round) {
            // The faults are a snapshot taken at the start of the round, worst first within a
            // group. Repairs accepted during the round can cure or change later entries, so
            // attempt tests each one again.
            const ReflectionCheck check = find_reflection_faults(work_, options_.check());
            u64 accepted = 0;
            for (const ReflectionFault& f : check.faults) {
                if (f.pass != 0 || !is_movable(f.kind) || !marks_.faces[f.index]) continue;
                accepted += attempt(f.index, f.kind) ? 1 : 0;
            }
            ++result.rounds_run;
            result.repairs += accepted;
            // With nothing accepted the context is unchanged, and another round would repeat the
            // same trials. The fruitless round is still counted in rounds_run.
            if (accepted == 0) break;
        }
    }

    // Tries new creases for the faults of check, on the working context.
    void add_creases(const ReflectionCheck& check, RepairResult& result) {
        const double c = options_.crease_turn * kRadiansPerDegree;
        for (const ReflectionFault& f : check.faults) {
            std::vector<EdgeKey> pairs;
            if (f.pass == 1 && f.kind == FaultKind::PoleTurn && marks_.vertices[f.index]) {
                for (u32 w : neighbours_of(work_, f.index)) {
                    // An edge of the pole is offered only if at least one face along it may be
                    // repaired.
                    bool listed = false;
                    for (u32 face : faces_of_edge(work_, f.index, w)) listed |= marks_.faces[face] != 0;
                    if (listed) pairs.push_back({std::min(f.index, w), std::max(f.index, w)});
                }
            } else if (f.pass == 0 && f.kind == FaultKind::TurnedFaces && marks_.faces[f.index]) {
                const auto& face = work_.face(f.index);
                for (std::size_t i = 0; i < face.size(); ++i) {
                    const u32 v = face[i], w = face[(i + 1) % face.size()];
                    pairs.push_back({std::min(v, w), std::max(v, w)});
                }
            }
            std::vector<std::pair<std::size_t, double>> taken;
            for (const EdgeKey& pair : pairs) {
                const auto e = find_edge(work_, pair[0], pair[1]);
                if (!e || work_.marked_edges[*e]) continue;
                // A face that repeats a vertex can name the same edge twice; taking it twice would
                // record two creases for it.
                if (std::any_of(taken.begin(), taken.end(), [&](const auto& t) { return t.first == *e; }))
                    continue;
                const auto t = crease_turn_angle(work_, *e);
                // The negated comparison also refuses a NaN angle. An edge turning by exactly
                // crease_turn is taken.
                if (!t || !(*t >= c)) continue;
                taken.push_back({*e, *t});
            }
            if (taken.empty()) continue;
            std::vector<u32> ends;
            for (const auto& [e, t] : taken) ends.insert(ends.end(), work_.edges[e].begin(), work_.edges[e].end());
            sort_unique(ends);
            // A mark changes the tests of faces with a corner at one of its ends and the pole
            // tests of those ends, so scoring these faces and vertices covers the whole effect.
            std::vector<u32> faces = faces_of_vertices(work_, ends);
            sort_unique(faces);
            const RepairScore before = repair_score(work_, faces, ends, options_, limit_);
            // The edges are marked together and judged as a group. A single mark at a smooth
            // vertex changes little: the corner test switches rule at two marked edges, and a pole
            // drops out at two sharp creases.
            std::vector<std::size_t> set;
            for (const auto& [e, t] : taken) {
                if (work_.marked_edges[e]) continue;
                mark(e, true);
                set.push_back(e);
            }
            const RepairScore after = repair_score(work_, faces, ends, options_, limit_);
            // Accepted marks stay in the working context, so later faults are judged with them in
            // place. A rejected group is unmarked completely.
            if (score_better(after, before)) {
                for (const auto& [e, t] : taken)
                    result.creases.push_back({work_.edges[e][0], work_.edges[e][1],
                                              t * kDegreesPerRadian, f.kind, f.pass, f.index,
                                              f.worst, false});
            } else {
                for (std::size_t e : set) mark(e, false);
            }
        }
    }

    const ReflectionContext& work() const { return work_; }
    const Marks& marks() const { return marks_; }
    const Ledger& ledger() const { return ledger_; }
    const std::vector<double>& shortest() const { return shortest_; }

private:
    // Each call must flip the state of the edge, or sharp_count goes wrong. Adding u32(-1) wraps
    // round and subtracts one. Border edges are already marked, so add_creases never brings them
    // here and cannot clear their mark.
    void mark(std::size_t e, bool on) {
        work_.marked_edges[e] = on;
        for (u32 v : work_.edges[e]) work_.sharp_count[v] += on ? 1u : u32(-1);
    }

    // Tests the face as the working context stands now. turned is only ever set, never cleared, so
    // the caller must start it at false.
    bool has_fault(u32 face, FaultKind kind, bool* turned = nullptr) const {
        std::vector<ReflectionFault> faults;
        check_face(work_, face, options_.check(), faults, limit_);
        bool found = false;
        for (const ReflectionFault& f : faults) {
            if (f.kind == kind) found = true;
            if (turned && f.kind == FaultKind::TurnedFaces) *turned = true;
        }
        return found;
    }

    std::vector<RepairCandidate> candidates(u32 face, FaultKind kind) const {
        // With a ring_tolerance of 0.15 these are 0.165, just above the thin limit, and 0.03,
        // above the folded limit but still thin. A folded fan is offered both, so the smaller
        // demand remains if the larger one is refused.
        const double wide = options_.ring_tolerance * 1.1, narrow = options_.ring_tolerance * 0.2;
        switch (kind) {
            case FaultKind::FoldedFan:
                return {widen_fan_triangles(work_, face, options_, wide),
                        widen_fan_triangles(work_, face, options_, narrow)};
            case FaultKind::FaceOffPlane: return plane_candidates(work_, face, options_);
            default: return {widen_fan_triangles(work_, face, options_, wide)};
        }
    }

    // Judges the candidates for (face, kind) and applies the best; true
    // when one was applied.
    bool attempt(u32 face, FaultKind kind) {
        const auto key = std::make_pair(face, std::uint8_t(kind));
        // An earlier repair in this round may have cured the fault already; an old failure reason
        // is then dropped as well.
        if (!has_fault(face, kind)) {
            ledger_.erase(key);
            return false;
        }
        bool limit_hit = false, turned = false;
        std::optional<std::vector<MoveRecord>> best;
        std::array<double, 6> best_delta{};
        double best_displacement = 0.0;
        for (RepairCandidate& candidate : candidates(face, kind)) {
            if (!candidate) continue;
            std::vector<MoveRecord> moves = retain_changed_moves(work_, std::move(*candidate));
            if (moves.empty()) continue;
            // A candidate moving a vertex that is not to be repaired is
            // skipped whole, like one that goes beyond the move limits.
            if (std::any_of(moves.begin(), moves.end(),
                            [&](const MoveRecord& m) { return !marks_.vertices[m.vertex]; }))
                continue;
            double displacement = 0.0;
            bool beyond = false;
            for (const MoveRecord& m : moves) {
                // Measured from the input position, not the current one, so small moves over
                // several rounds cannot add up past the limit.
                const double d = (m.position - mesh_.positions[m.vertex]).norm();
                // The factor leaves room for rounding when a candidate moves a vertex exactly to
                // its limit.
                if (d > limits_[m.vertex] * 1.000000001) beyond = true;
                if (d > displacement) displacement = d;
            }
            if (beyond) {
                limit_hit = true;
                continue;
            }
            std::vector<u32> moved;
            for (const MoveRecord& m : moves) moved.push_back(m.vertex);
            // Both scores must use the same sets, and these depend on the faces alone, so they
            // hold before and after the move.
            const auto [faces, vertices] = recheck_sets(work_, moved);
            const RepairScore before = repair_score(work_, faces, vertices, options_, limit_);
            const std::vector<MoveRecord> replaced = apply_moved_positions(work_, moves);
            const RepairScore after = repair_score(work_, faces, vertices, options_, limit_);
            bool turns = false;
            // Flattening a face can tilt it against its neighbours. Such a candidate is refused
            // outright, whatever its score.
            if (kind == FaultKind::FaceOffPlane) has_fault(face, kind, &turns);
            // Reverse order matters when a vertex occurs twice in moves: its first replaced
            // position has to be written last. Restoring before any verdict lets each candidate
            // start from the same state.
            const std::vector<MoveRecord> back(replaced.rbegin(), replaced.rend());
            apply_moved_positions(work_, back);
            if (turns) {
                turned = true;
                continue;
            }
            if (!score_better(after, before)) continue;
            const auto delta = field_difference(after, before);
            // Among equal gains the smaller largest displacement wins; if that is equal too, the
            // earlier candidate stays.
            const bool replaces = !best || fields_better(delta, best_delta) ||
                                  (fields_tied(delta, best_delta) && displacement < best_displacement);
            if (replaces) {
                best = std::move(moves);
                best_delta = delta;
                best_displacement = displacement;
            }
        }
        if (best) {
            apply_moved_positions(work_, *best);
            ledger_.erase(key);
            return true;
        }
        // One reason is kept although several may apply, and a refusal by the move limit takes
        // precedence. NoGain also covers having no candidate, or only candidates that would move
        // unmarked vertices.
        ledger_[key] = limit_hit ? LeftReason::Limit : turned ? LeftReason::Turns : LeftReason::NoGain;
        return false;
    }

    const PolyMesh& mesh_;
    RepairOptions options_;
    ReflectionContext work_;
    Marks marks_;
    std::vector<double> shortest_;
    std::vector<double> limits_;
    double limit_;
    // The outcome of the latest failed attempt per face and kind. repair_reflection reads it to
    // explain the faults that are left.
    Ledger ledger_;
};

}  // namespace

bool score_better(const RepairScore& x, const RepairScore& y) {
    return fields_better(fields(x), fields(y));
}

// Runs the real checks on the given faces and vertices only, so two scores compare only over the
// same sets. Turned faces and poles share one sum of degrees.
RepairScore repair_score(const ReflectionContext& context, std::span<const std::uint32_t> faces,
                         std::span<const std::uint32_t> vertices, const RepairOptions& options,
                         double limit) {
    std::vector<ReflectionFault> faults;
    const ReflectionOptions check = options.check();
    for (u32 f : faces) check_face(context, f, check, faults, limit);
    u64 examined = 0;
    for (u32 v : vertices)
        if (auto pole = check_pole_normals(context, v, examined, limit)) faults.push_back(*pole);
    RepairScore score;
    for (const ReflectionFault& f : faults) {
        switch (f.kind) {
            case FaultKind::DegenerateFace: ++score.degenerate; break;
            case FaultKind::FoldedFan: ++score.folded; break;
            case FaultKind::TurnedFaces:
            case FaultKind::PoleTurn: score.turn_sum += f.worst; break;
            case FaultKind::FaceOffPlane: score.off_plane_sum += f.worst; break;
            case FaultKind::ThinFan:
                ++score.thin;
                // A smallest share of 0.05 against a tolerance of 0.15 adds 0.10, so widening a
                // fan that stays thin still registers as progress.
                score.thin_shortfall += std::max(0.0, options.ring_tolerance - f.worst);
                break;
        }
    }
    return score;
}

// Moving a vertex changes the normals of the faces round it, and these enter the tests of any face
// or pole touching one of their corners. Hence two steps outward: inside a regular quad grid, one
// moved vertex gives 4 faces, their 9 vertices and the 16 faces round those.
std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> recheck_sets(
    const ReflectionContext& context, std::span<const std::uint32_t> moved) {
    std::vector<u32> around = faces_of_vertices(context, moved);
    sort_unique(around);
    std::vector<u32> vertices;
    for (u32 f : around) vertices.insert(vertices.end(), context.face(f).begin(), context.face(f).end());
    sort_unique(vertices);
    std::vector<u32> faces = faces_of_vertices(context, vertices);
    sort_unique(faces);
    return {std::move(faces), std::move(vertices)};
}

// Absent unless the edge is used exactly twice and both faces have a normal, so border edges and
// edges with three or more uses never become new creases.
std::optional<double> crease_turn_angle(const ReflectionContext& context, std::size_t edge) {
    const u64 begin = context.edge_face_offsets[edge], end = context.edge_face_offsets[edge + 1];
    if (end - begin != 2) return std::nullopt;
    const auto& n0 = context.face_normals[context.edge_faces[begin]];
    const auto& n1 = context.face_normals[context.edge_faces[begin + 1]];
    if (!n0 || !n1) return std::nullopt;
    const double d = n0->dot(*n1);
    return context.oriented ? std::acos(std::clamp(d, -1.0, 1.0))
                            : std::acos(std::min(std::abs(d), 1.0));
}

// A vertex without neighbours keeps infinity, while one with a zero-length edge gets 0 and so a
// move limit of 0.
std::vector<double> shortest_edge_lengths(const ReflectionContext& context) {
    const auto& positions = context.positions();
    std::vector<double> shortest(positions.size(), std::numeric_limits<double>::infinity());
    for (u32 v = 0; v < positions.size(); ++v)
        for (u32 n : neighbours_of(context, v)) {
            const double d = (positions[n] - positions[v]).norm();
            if (d < shortest[v]) shortest[v] = d;
        }
    return shortest;
}

RepairResult repair_reflection(const PolyMesh& mesh, std::span<const CreaseValue> creases,
                               const std::optional<std::vector<std::uint32_t>>& faces,
                               const RepairOptions& options) {
    RepairResult result;
    const ReflectionCheck input = check_mesh(mesh, creases, options);
    Repairer repairer(mesh, creases, faces, options);
    repairer.run_rounds(result);

    const PolyMesh repaired{repairer.work().positions(), mesh.faces};
    // This check builds a new context with the caller's creases, so its length unit comes from the
    // moved positions, while the working context keeps that of the input.
    const ReflectionCheck after = check_mesh(repaired, creases, options);
    repairer.add_creases(after, result);

    std::vector<CreaseValue> combined(creases.begin(), creases.end());
    // The value 1.0 lies above the default sharp limit of 0.999, so the final check sees the new
    // edges as sharp.
    for (const RepairedCrease& c : result.creases) combined.push_back({c.a, c.b, 1.0});
    const ReflectionCheck creased = check_mesh(repaired, combined, options);
    const std::set<FaultKey> remaining = keys_of(creased);
    // A crease counts as mended when the fault that asked for it is gone, so all creases added for
    // one fault share the answer.
    for (RepairedCrease& c : result.creases)
        c.mended = !remaining.contains({std::uint8_t(c.kind), c.pass, c.index});

    const Marks& marks = repairer.marks();
    for (const ReflectionFault& f : after.faults) {
        LeftReason reason;
        const bool listed = f.pass == 1 ? marks.vertices[f.index] : marks.faces[f.index];
        // The order of these tests is the precedence: a fault cured by creases is reported as such
        // even if its face or vertex was not listed. Without new creases that case is ruled out at
        // once.
        if (!result.creases.empty() && !remaining.contains(key_of(f))) reason = LeftReason::Creased;
        else if (!listed) reason = LeftReason::NotListed;
        else if (!is_movable(f.kind)) reason = LeftReason::Turns;
        else {
            const auto it = repairer.ledger().find({f.index, std::uint8_t(f.kind)});
            // No entry means the last attempt did not fail or there was none, as when max_rounds
            // is 0 or the fault arose after its face was last tried.
            reason = it == repairer.ledger().end() ? LeftReason::NotTried : it->second;
        }
        result.left.push_back({f, reason});
    }

    result.positions = repaired.positions;
    const auto& shortest = repairer.shortest();
    for (std::size_t v = 0; v < mesh.positions.size(); ++v) {
        const Vec3& p = repaired.positions[v];
        const Vec3& q = mesh.positions[v];
        // Compared with the input, so a vertex moved and later returned to its exact place is not
        // counted, while a NaN coordinate is.
        if (p.x() == q.x() && p.y() == q.y() && p.z() == q.z()) continue;
        ++result.moved_count;
        // The relative value uses the shortest edge of the input, the same length the move limit
        // is a share of.
        const double d = (p - q).norm(), r = d / shortest[v];
        if (d > result.largest_displacement) result.largest_displacement = d;
        if (r > result.largest_relative_displacement) result.largest_relative_displacement = r;
    }
    result.input_summary = summarise_faults(input, creases.size());
    result.result_summary = summarise_faults(after, creases.size());
    result.creased_summary = summarise_faults(creased, combined.size());
    return result;
}

}  // namespace quorvel
