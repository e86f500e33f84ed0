#include "methods/instant_meshes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/parallel.hpp"
#include "extract/surface_repair.hpp"
#include "extract/vertex_classes.hpp"
#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"
#include "methods/instant_meshes_attempt.hpp"
#include "methods/instant_meshes_holes.hpp"
#include "methods/instant_meshes_retries.hpp"
#include "methods/instant_meshes_spacing.hpp"
#include "preprocess/work_surface.hpp"
#include "relax/fold_repair.hpp"
#include "relax/line_targets.hpp"
#include "run/size_target.hpp"
#include "spatial/bvh.hpp"
#include "vertex_field/hierarchy.hpp"

namespace quorvel {

namespace {

// A result of fewer faces is no mesh a caller can have asked for: the
// target was beyond what the surface can carry.
constexpr std::size_t kFewestFaces = 64;

// How many times in a row a lost part is meshed again finer before the
// whole surface is: each round costs faces only round what was lost, a
// whole-surface step doubles them all, and a long thin limb or a row of
// bores a lattice step across needs several.
constexpr std::size_t kFinerRounds = 8;

// The spacing within a zone round what was lost against the spacing
// outside it, and the zone's reach in zone radii: each round doubles the
// density there, and rounds stack where it is still lost. Halving the
// spacing at once, with a wider blend, made whole regions four times as
// dense where a part needed twice.
constexpr double kZoneFactor = 0.70710678118654752;
constexpr double kZoneReach = 2.0;

// A round round folded faces halves the spacing there, over a blend of
// three zone radii: a narrower one leaves the wall it joins across
// unresolved, so the field spans holes instead.
constexpr double kFoldZoneFactor = 0.5;
constexpr double kFoldZoneReach = 3.0;

// A round finer round folded faces may multiply the faces by at most this:
// a guard against a runaway count, loose because folds are the worse fault.
constexpr double kFoldRoundGrowth = 1.5;

// Rounds round folds at most, each round the folds the one before left:
// where a wall is much thinner than the lattice step one halving leaves as
// many folds.
constexpr std::size_t kFoldRounds = 3;

// Narrowing rounds at most on a fold round that lost a handle or a part:
// on a grille of bores each brings back one or two.
constexpr std::size_t kFoldRepairRounds = 6;

// Attempts of one ladder at most.
constexpr std::size_t kMostAttempts = 24;

// Rounds of the girth ladder in a row that bring back no handle or part
// before it gives up: on a grille of thin walls the rounds went on to the
// last attempt a few handles short, while ladders that got there had gone
// at most three rounds without one.
constexpr std::size_t kStalledRounds = 4;

// An attempt that keeps the topology but lies far from the input gives way
// to a finer one only when that is this much nearer, measured against what
// each may lie off (a share of its own edge length): where no density
// reaches a part (the sharp tip of a sliver, cut short wherever it is
// narrower than an edge), the gap shrinks only with the edge, and finer
// meshing there just multiplies the faces.
constexpr double kNearerBy = 0.75;

// Rays that measure the girth of a cross-section reach this many lattice
// steps of the spacing asked for: a girth past that asks for nothing finer.
constexpr double kGirthReach = 4.0;

// A sound result of more than this many times the quads asked for runs
// the girth ladder too, and the cheaper is kept: the narrowing rounds keep
// a set of thin bones at nearly twice the count, their girths at under one
// and a half.
constexpr double kCostly = 1.25;

Result<double> target_edge_length(const TriMesh& clean, const SizeTarget& target) {
    // A range is not checked as a range: only the edge length it gives.
    double k = 0.0;
    if (const auto* quads = target.quads()) {
        if (auto ok = check_quad_count(*quads); !ok) return ok.error();
        k = std::sqrt(total_area(clean) / static_cast<double>(quads->count));
    } else if (const auto* length = target.edge_length()) {
        k = length->length;
    } else {
        const auto* range = target.range();
        k = std::sqrt(range->largest * range->smallest);
    }
    if (auto ok = check_edge_length(k); !ok) return ok.error();
    return k;
}

// Whether a result is the input's kind of surface up to at most `closable`
// of the input's border loops closed over, each raising the Euler
// characteristic by 1: as many parts and handles.
bool same_kind_up_to_closed_loops(const SurfaceTopology& in, const SurfaceTopology& out,
                                  std::uint64_t closable) {
    if (out.parts != in.parts || out.non_manifold_edges > in.non_manifold_edges ||
        out.misoriented_edges > in.misoriented_edges)
        return false;
    if (out.border_loops > in.border_loops || out.border_loops + closable < in.border_loops)
        return false;
    return out.euler - in.euler == std::int64_t(in.border_loops - out.border_loops);
}

// Whether a result of edge length k is the input's kind of surface, up to
// the input's border loops too short for four edges of length k: those can
// only close.
bool keeps_topology(const SurfaceTopology& in, const InputBorders& borders,
                    const SurfaceTopology& out, double k) {
    std::uint64_t short_loops = 0;
    for (const double l : borders.loop_lengths) short_loops += l < 4.0 * k ? 1 : 0;
    return same_kind_up_to_closed_loops(in, out, short_loops);
}

// The result's faces of its `count` largest parts (by faces; the first
// on ties): a part torn off is as good as lost.
PolyMesh largest_parts(const PolyMesh& mesh, std::uint64_t count) {
    VertexClasses classes(mesh.positions.size());
    for (const auto& face : mesh.faces)
        for (std::size_t c = 1; c < face.size(); ++c) {
            const std::uint32_t a = classes.root(face[0]), b = classes.root(face[c]);
            if (a != b) classes.join_at_smallest(a, b);
        }
    std::vector<std::uint64_t> faces_of(mesh.positions.size(), 0);
    for (const auto& face : mesh.faces)
        if (!face.empty()) ++faces_of[classes.root(face[0])];
    std::vector<std::uint32_t> roots;
    for (std::uint32_t v = 0; v < faces_of.size(); ++v)
        if (faces_of[v] > 0) roots.push_back(v);
    std::stable_sort(roots.begin(), roots.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return faces_of[a] > faces_of[b]; });
    std::vector<char> kept(mesh.positions.size(), 0);
    for (std::size_t r = 0; r < roots.size() && r < count; ++r) kept[roots[r]] = 1;
    PolyMesh out;
    out.positions = mesh.positions;
    for (const auto& face : mesh.faces)
        if (!face.empty() && kept[classes.root(face[0])]) out.faces.push_back(face);
    return out;
}

// The state of one run's ladder of attempts: what every step reads, built
// once from the input, and the attempts so far with the spacing as it
// stands. The phases below are named steps over it.
struct Ladder {
    // Read throughout.
    const AttemptInputs& inputs;
    const SurfaceTopology& in;    // of the clean input
    const InputBorders& borders;  // of the clean input
    double asked = 0.0;           // the edge length asked for
    double area = 0.0;            // of the clean input
    double diagonal = 0.0;        // of its bounding box
    double asked_quads = 0.0;     // the quads the edge length asked gives
    double most_quads = 0.0;      // no finer step throughout past these
    double first_k = 0.0;         // the first attempt's edge length
    double first_scale = 0.0;     // its field scale
    Stopwatch& stopwatch;

    // As it stands.
    std::vector<Attempt> attempts;
    double k = 0.0;  // the next attempt's edge length
    // The girths of the input's cross-sections, measured when a part is
    // first lost, and those of them in force: round what was lost.
    std::optional<std::vector<double>> measured_girths;
    std::vector<double> girths;
    std::vector<FinerZone> zones;
    bool mending_folds = false;
    std::size_t fold_rounds = 0;      // rounds round folds so far
    std::size_t fold_base_faces = 0;  // the faces of the result before them
    bool fold_zone_narrowed = false;  // the last fold zone is round the folds the mending leaves
    std::size_t fold_repairs = 0;     // narrowing rounds on fold rounds that lost a part
    // Where the girth ladder ran against a costly sound result: its first attempt.
    std::size_t girth_ladder = kNone;
    std::size_t costly_faces = 0;  // the faces of that result
    // The girth ladder's fewest handles and parts off the input's so far,
    // and its attempts since that brought none back.
    std::uint64_t least_shortfall = std::numeric_limits<std::uint64_t>::max();
    std::size_t stalled_rounds = 0;
    bool ended = false;  // an attempt went past the faces a caller can use
    std::vector<Timing> timings;
};

// ---- Judging attempts ------------------------------------------------------

bool is_coarse(const Attempt& a) { return a.output.mesh.faces.size() < kFewestFaces; }

bool keeps(const Ladder& ladder, const Attempt& a) {
    return !is_coarse(a) && keeps_topology(ladder.in, ladder.borders, a.topology,
                                           a.output.report.target_edge_length);
}

double farthest_allowed(const Ladder& ladder, const Attempt& a) {
    return std::min(2.0 * a.output.report.target_edge_length, 0.08 * ladder.diagonal);
}

bool is_sound(const Ladder& ladder, const Attempt& a) {
    return keeps(ladder, a) && a.farthest <= farthest_allowed(ladder, a);
}

double how_far(const Ladder& ladder, const Attempt& a) {
    return a.farthest / farthest_allowed(ladder, a);
}

// Whether the last attempt, of the input's topology but far from it, is
// not nearer by kNearerBy, for its edge length, than an earlier one that
// keeps the topology.
bool no_nearer(const Ladder& ladder) {
    const Attempt& a = ladder.attempts.back();
    if (!keeps(ladder, a) || is_sound(ladder, a)) return false;
    for (std::size_t b = 0; b + 1 < ladder.attempts.size(); ++b)
        if (keeps(ladder, ladder.attempts[b]) &&
            !(how_far(ladder, a) < kNearerBy * how_far(ladder, ladder.attempts[b])))
            return true;
    return false;
}

// How many handles and parts the attempt is off the input's: the Euler
// characteristic's difference and the parts'.
std::uint64_t shortfall(const Ladder& ladder, const Attempt& a) {
    const auto off = [](auto x, auto y) { return std::uint64_t(x > y ? x - y : y - x); };
    return off(a.topology.euler, ladder.in.euler) + off(a.topology.parts, ladder.in.parts);
}

// Whether the last attempt of the girth ladder, of another kind of surface,
// ends kStalledRounds in a row that brought no handle or part back.
bool stalled(Ladder& ladder) {
    const Attempt& a = ladder.attempts.back();
    if (keeps(ladder, a)) return false;
    const std::uint64_t off = shortfall(ladder, a);
    if (off < ladder.least_shortfall) {
        ladder.least_shortfall = off;
        ladder.stalled_rounds = 0;
        return false;
    }
    return ++ladder.stalled_rounds >= kStalledRounds;
}

// Past the faces a caller can use, finer rounds only cost more.
bool past_most(const Ladder& ladder, const Attempt& a) {
    return ladder.inputs.params.most_faces > 0 &&
           a.output.mesh.faces.size() > ladder.inputs.params.most_faces;
}

// The sound attempt of [from, to) whose folded faces the mending lifts
// (a round round folds leaves more of them than the result before it, but
// none the mending cannot lift), else any, with the fewest folded faces
// (the first of those); `to` when there is none.
std::size_t soundest(const Ladder& ladder, std::size_t from, std::size_t to) {
    std::size_t best = to;
    bool best_mends = false;
    for (std::size_t a = from; a < to; ++a) {
        const Attempt& attempt = ladder.attempts[a];
        if (!is_sound(ladder, attempt)) continue;
        const bool mends =
            attempt.folded.empty() || mends_every_fold(attempt, ladder.inputs.surface);
        if (best == to || (mends && !best_mends) ||
            (mends == best_mends && attempt.folded.size() < ladder.attempts[best].folded.size())) {
            best = a;
            best_mends = mends;
        }
    }
    return best;
}

// Folds the mending of the chosen result lifts cost no round.
bool needs_fold_round(const Ladder& ladder, const Attempt& attempt) {
    return !attempt.folded.empty() && !mends_every_fold(attempt, ladder.inputs.surface);
}

// The rims of the input's holes that no border of the attempt runs along:
// spanned or closed over where the lattice is too coarse for them (a hole a
// few lattice steps round, between narrow bands), while the attempt costs
// at most kFoldRoundGrowth times the faces of the first (where most holes
// are a lattice step or less across, keeping them all multiplies the count
// many times). Holes only, of four edges round at least: a slit, whose
// sides touch, comes out with its faces crowded across it when kept.
void add_lost_hole_rims(const Ladder& ladder, const Attempt& a, std::vector<CornerTriple>& points) {
    const PolyMesh& mesh = a.output.mesh;
    const InputBorders& borders = ladder.borders;
    const TriMesh& clean = ladder.inputs.clean;
    if (ladder.inputs.holes.empty() || ladder.attempts.empty() ||
        double(mesh.faces.size()) >
            kFoldRoundGrowth * double(ladder.attempts.front().output.mesh.faces.size()))
        return;
    const double scale = field_scale(a.output.report.target_edge_length);
    const std::vector<char> kept = loops_kept(borders, ladder.inputs.borders, mesh, 0.5 * scale);
    std::vector<char> lost_hole(kept.size(), 0);
    // A loop too short for four edges may close (keeps_topology).
    for (const HoleMark& h : ladder.inputs.holes)
        lost_hole[h.loop] = !kept[h.loop] && borders.loop_lengths[h.loop] >=
                                                 4.0 * a.output.report.target_edge_length;
    for (std::size_t e = 0; e < borders.edges.size(); ++e) {
        if (!lost_hole[borders.loop_of_edge[e]]) continue;
        const Vec3 middle = 0.5 * (clean.positions[borders.edges[e].first] +
                                   clean.positions[borders.edges[e].second]);
        points.push_back({middle, middle, middle});
    }
}

// The centres of the input triangles an attempt lost (farther from it,
// or from its parts beyond the input's count, than allowed), when they
// are a small share of the surface (else none: nothing local to mend),
// and, when the attempt is another kind of surface, the centres of its
// faces off the input or folded, and the rims of holes it lost. A part
// lost whole is lost locally too: a small one (a lone triangle beside a
// solid) is meshed finer where it is, not with the whole surface.
std::vector<CornerTriple> lost_points(const Ladder& ladder, const Attempt& a) {
    const TriMesh& clean = ladder.inputs.clean;
    std::vector<CornerTriple> points;
    if (is_coarse(a)) return points;
    std::vector<double> distances = a.distances;
    if (a.topology.parts > ladder.in.parts)
        distances = input_distances(clean, largest_parts(a.output.mesh, ladder.in.parts));
    const double allowed = farthest_allowed(ladder, a);
    double lost_area = 0.0;
    for (std::size_t t = 0; t < clean.triangles.size(); ++t) {
        if (!(distances[t] > allowed)) continue;
        const Tri& tri = clean.triangles[t];
        const Vec3& p0 = clean.positions[tri[0]];
        const Vec3& p1 = clean.positions[tri[1]];
        const Vec3& p2 = clean.positions[tri[2]];
        const Vec3 centre = (p0 + p1 + p2) / 3.0;
        points.push_back({centre, centre, centre});
        lost_area += 0.5 * (p1 - p0).cross(p2 - p0).norm();
    }
    if (lost_area > 0.25 * ladder.area) return std::vector<CornerTriple>{};
    if (keeps(ladder, a)) return points;
    // A result of another kind of surface may have joined across a gap
    // too narrow for the field: its faces there stand off the input or
    // turn against it.
    const PolyMesh& mesh = a.output.mesh;
    const double off = 0.5 * a.output.report.target_edge_length;
    const std::vector<char> far = parallel_map(mesh.faces.size(), [&](std::size_t f) {
        return char(!nearest_point_within(ladder.inputs.surface, face_centre(mesh, f), off).found);
    });
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        if (!far[f]) continue;
        const Vec3 centre = face_centre(mesh, f);
        points.push_back({centre, centre, centre});
    }
    points.insert(points.end(), a.folded.begin(), a.folded.end());
    points.insert(points.end(), a.torn.begin(), a.torn.end());
    add_lost_hole_rims(ladder, a, points);
    return points;
}

// ---- Finer rounds ----------------------------------------------------------

FinerZone fold_zone(const Ladder& ladder, std::vector<CornerTriple> folds) {
    return FinerZone{build_bvh(std::move(folds)), 0.5 * field_scale(ladder.k), kFoldZoneFactor,
                     kFoldZoneReach};
}

void add_fold_zone(Ladder& ladder, const Attempt& attempt) {
    ladder.zones.push_back(fold_zone(ladder, attempt.folded));
    ladder.fold_zone_narrowed = false;
}

// A fold round that is dropped is tried once more round only the folds
// the mending leaves: a finer spacing round those it lifts (at a fin's
// root) may join the fin to the block beside it. Whether that try is made.
bool narrow_fold_zone(Ladder& ladder, const Attempt& attempt) {
    if (ladder.fold_zone_narrowed) return false;
    std::vector<CornerTriple> left = folds_left_by_mending(attempt, ladder.inputs.surface);
    if (left.empty() || left.size() >= attempt.folded.size()) return false;
    ladder.zones.back() = fold_zone(ladder, std::move(left));
    ladder.fold_zone_narrowed = true;
    return true;
}

// What the ladder does after an attempt.
enum class Next : std::uint8_t { Again, Stop };

bool girths_in_force(const Ladder& ladder) {
    return std::any_of(ladder.girths.begin(), ladder.girths.end(),
                       [](double g) { return std::isfinite(g); });
}

// A round finer round what the last attempt lost; whether there is one.
// Another kind of surface with nothing lost in one place (a strap fused to
// the shaft below it, most of a set of thin parts gone, a handle cut where
// nothing lies far) takes the spacing the cross-sections ask for on the
// whole surface, where only thin parts ask for any; rays that leave
// through a border measure nothing. Lost points take, in the girth ladder
// and wherever girths are in force already, first the spacing the
// cross-sections there ask for, then more steps round those
// cross-sections, and where that asks for nothing more, the spacing
// narrowed by a step round them.
bool finer_round_lost(Ladder& ladder, bool by_girth) {
    const Attempt& last = ladder.attempts.back();
    std::vector<CornerTriple> lost = lost_points(ladder, last);
    if (lost.empty() && !keeps(ladder, last) && ladder.in.border_loops == 0 && !is_coarse(last)) {
        if (!ladder.measured_girths)
            ladder.measured_girths =
                local_girths(ladder.inputs.clean, kGirthReach * ladder.first_scale);
        // In place of the rounds so far: on top of them it multiplies the
        // density where they were.
        if (take_girths_everywhere(*ladder.measured_girths, field_scale(ladder.k), ladder.girths)) {
            ladder.zones.clear();
            return true;
        }
    }
    if (lost.empty()) return false;
    const double scale = field_scale(ladder.k);
    Bvh lost_tree = build_bvh(std::move(lost));
    if ((by_girth || girths_in_force(ladder)) &&
        refine_girths_near(ladder.inputs.clean, *ladder.measured_girths, lost_tree, scale,
                           ladder.girths))
        return true;
    ladder.zones.push_back({std::move(lost_tree), 0.5 * scale, kZoneFactor, kZoneReach});
    return true;
}

// The whole surface finer: the edge length by a step of 1 / sqrt(2) (twice
// the quads), every zone and girth dropped; none past most_quads.
bool finer_throughout(Ladder& ladder) {
    ladder.zones.clear();
    std::fill(ladder.girths.begin(), ladder.girths.end(), INFINITY);
    const double next = ladder.k / std::sqrt(2.0);
    if (ladder.area / (next * next) > 1.01 * ladder.most_quads) return false;
    ladder.k = next;
    return true;
}

// After an attempt of the rounds round folds: a finer try for folds that
// is not sound, or costs too many faces over the result before the first,
// leaves the sound one before it; one that leaves folds the mending does
// not lift (the wall still thinner than its lattice step there) gets a
// round round those left, finer again. Where girths are in force, a
// narrowed try that lost a handle or a part elsewhere (round a row of bores
// a lattice step across, any change of spacing moves the field all over) is
// first meshed finer round what it lost, as in the first rounds, while it
// stays within the faces a fold round may cost.
Next after_fold_round(Ladder& ladder) {
    const bool within = double(ladder.attempts.back().output.mesh.faces.size()) <=
                        kFoldRoundGrowth * double(ladder.fold_base_faces);
    if (!is_sound(ladder, ladder.attempts.back()) && within && ladder.fold_zone_narrowed &&
        ladder.fold_repairs < kFoldRepairRounds && girths_in_force(ladder) &&
        finer_round_lost(ladder, true)) {
        ++ladder.fold_repairs;
        return Next::Again;
    }
    if (!is_sound(ladder, ladder.attempts.back()) || !within) {
        ladder.attempts.pop_back();
        return narrow_fold_zone(ladder, ladder.attempts.back()) ? Next::Again : Next::Stop;
    }
    if (ladder.fold_rounds >= kFoldRounds || !needs_fold_round(ladder, ladder.attempts.back()))
        return Next::Stop;
    add_fold_zone(ladder, ladder.attempts.back());
    ++ladder.fold_rounds;
    return Next::Again;
}

// After an attempt outside the rounds round folds. Parts are meshed finer
// only at the density asked for: once the whole surface is finer, finer
// parts on top only multiply the count. A sound result with folds the
// mending does not lift (where the field joins across a wall thinner than
// a lattice step) starts the rounds round folds.
Next after_attempt(Ladder& ladder, bool by_girth) {
    const bool at_asked = ladder.k == ladder.first_k;
    if (is_sound(ladder, ladder.attempts.back())) {
        if (!at_asked || !needs_fold_round(ladder, ladder.attempts.back())) return Next::Stop;
        add_fold_zone(ladder, ladder.attempts.back());
        ladder.mending_folds = true;
        ladder.fold_rounds = 1;
        ladder.fold_base_faces = ladder.attempts.back().output.mesh.faces.size();
        ladder.fold_repairs = 0;
        return Next::Again;
    }
    if (by_girth && stalled(ladder)) return Next::Stop;
    if (ladder.zones.size() < kFinerRounds && at_asked && finer_round_lost(ladder, by_girth))
        return Next::Again;
    // The whole surface finer did not bring the far parts nearer for its
    // edge length: no density reaches them, so stop.
    if (ladder.k != ladder.first_k && no_nearer(ladder)) return Next::Stop;
    return finer_throughout(ladder) ? Next::Again : Next::Stop;
}

// One ladder: attempts until one is good enough or no finer one is worth
// making. A finer try past what a run can build leaves the results so far;
// a stop, or a first attempt that fails, ends the run.
Status run_rounds(Ladder& ladder, bool by_girth) {
    const std::size_t first_of_ladder = ladder.attempts.size();
    while (true) {
        auto attempt = mesh_at_edge_length(ladder.inputs, ladder.girths, ladder.k, ladder.zones,
                                           ladder.stopwatch);
        if (!attempt && (ladder.attempts.empty() || attempt.error().kind() == ErrorKind::Stopped))
            return attempt.error();
        if (!attempt) return {};
        merge_timings(ladder.timings, attempt->output.timings);
        ladder.attempts.push_back(std::move(*attempt));
        if (ladder.attempts.size() - first_of_ladder >= kMostAttempts) return {};
        if (past_most(ladder, ladder.attempts.back())) {
            ladder.ended = true;
            return {};
        }
        // Later rounds only add faces: the girths cannot win any more.
        if (ladder.girth_ladder != kNone &&
            ladder.attempts.back().output.mesh.faces.size() >= ladder.costly_faces)
            return {};
        const Next next =
            ladder.mending_folds ? after_fold_round(ladder) : after_attempt(ladder, by_girth);
        if (next == Next::Stop) return {};
    }
}

// Sets up the second ladder, on a closed input where no attempt keeps the
// input's kind of surface (a handle so thin that no narrowing round keeps
// it), or where the rounds kept it only at many times the count (a block
// riddled with bores a lattice step across, lost nearly all over: the
// girths may ask for fewer faces). It starts again at the first attempt's
// edge length, each part the first attempt lost meshed first at the
// spacing its cross-sections ask for. Rays that leave through a border
// measure nothing: closed inputs only. Whether it runs.
bool start_girth_ladder(Ladder& ladder) {
    if (ladder.in.border_loops > 0) return false;
    const std::size_t sound = soundest(ladder, 0, ladder.attempts.size());
    const bool costly =
        sound < ladder.attempts.size() &&
        double(ladder.attempts[sound].output.mesh.faces.size()) > kCostly * ladder.asked_quads;
    if (std::any_of(ladder.attempts.begin(), ladder.attempts.end(),
                    [&](const Attempt& a) { return keeps(ladder, a); }) &&
        !costly)
        return false;
    // The first attempt is the same again: its lost parts start the ladder.
    std::vector<CornerTriple> lost = lost_points(ladder, ladder.attempts.front());
    if (lost.empty() || ladder.attempts.front().output.report.target_edge_length != ladder.first_k)
        return false;
    if (!ladder.measured_girths)
        ladder.measured_girths =
            local_girths(ladder.inputs.clean, kGirthReach * ladder.first_scale);
    std::fill(ladder.girths.begin(), ladder.girths.end(), INFINITY);
    if (!refine_girths_near(ladder.inputs.clean, *ladder.measured_girths,
                            build_bvh(std::move(lost)), ladder.first_scale, ladder.girths))
        return false;
    if (costly) {
        ladder.girth_ladder = ladder.attempts.size();
        ladder.costly_faces = ladder.attempts[sound].output.mesh.faces.size();
    }
    ladder.k = ladder.first_k;
    ladder.zones.clear();
    ladder.mending_folds = false;
    ladder.least_shortfall = std::numeric_limits<std::uint64_t>::max();
    ladder.stalled_rounds = 0;
    return true;
}

// ---- The choice ------------------------------------------------------------

// The sound result with the fewest folded faces (the first of those);
// else the nearest to the input, for its edge length, of those that keep
// the topology, a finer one only when nearer by kNearerBy; else, where
// every attempt is of another kind, the best of those whose only fault is
// holes spanned; else the one at the density asked for when it is not
// coarse; else the finest that has faces. attempts.size() for none.
// Against a costly sound result, the girth ladder's soundest is taken
// when it has fewer faces and no more folded ones, or none the mending
// leaves.
std::size_t choose_attempt(const Ladder& ladder) {
    const std::vector<Attempt>& attempts = ladder.attempts;
    std::size_t chosen = attempts.size();
    if (ladder.girth_ladder == kNone) {
        chosen = soundest(ladder, 0, attempts.size());
    } else {
        chosen = soundest(ladder, 0, ladder.girth_ladder);
        const std::size_t by_girths = soundest(ladder, ladder.girth_ladder, attempts.size());
        if (by_girths < attempts.size() &&
            attempts[by_girths].output.mesh.faces.size() <
                attempts[chosen].output.mesh.faces.size() &&
            (attempts[by_girths].folded.size() <= attempts[chosen].folded.size() ||
             mends_every_fold(attempts[by_girths], ladder.inputs.surface)))
            chosen = by_girths;
    }
    for (std::size_t a = 0; a < attempts.size(); ++a)
        if (keeps(ladder, attempts[a]) &&
            !(chosen < attempts.size() && is_sound(ladder, attempts[chosen])) &&
            (chosen == attempts.size() ||
             how_far(ladder, attempts[a]) < kNearerBy * how_far(ladder, attempts[chosen])))
            chosen = a;
    // Where every attempt is of another kind (an input riddled with holes
    // a lattice step wide: the field spans some and cuts the narrow bands
    // between others), of the attempts at the density asked for whose only
    // fault is holes spanned, that cost at most kFoldRoundGrowth times the
    // faces of the first and have no more folded faces, the one that spans
    // the fewest holes (the first of those): it keeps every part and
    // handle, which the first need not.
    const Attempt& first = attempts.front();
    const bool all_differ = chosen == attempts.size();
    for (std::size_t a = 0; a < attempts.size() && all_differ; ++a)
        if (attempts[a].output.report.target_edge_length == ladder.first_k &&
            !is_coarse(attempts[a]) && !is_coarse(first) &&
            same_kind_up_to_closed_loops(ladder.in, attempts[a].topology, ladder.in.border_loops) &&
            double(attempts[a].output.mesh.faces.size()) <=
                kFoldRoundGrowth * double(first.output.mesh.faces.size()) &&
            attempts[a].folded.size() <= first.folded.size() &&
            (chosen == attempts.size() ||
             attempts[a].topology.euler < attempts[chosen].topology.euler))
            chosen = a;
    if (chosen == attempts.size() && !is_coarse(attempts.front())) chosen = 0;
    for (std::size_t a = attempts.size(); a-- > 0 && chosen == attempts.size();)
        if (!attempts[a].output.mesh.faces.empty()) chosen = a;
    return chosen;
}

// The chosen attempt's output, its folds mended, with the run's timings
// and the notes of what differs from what was asked.
RemeshOutput finish(Ladder& ladder, std::size_t chosen) {
    Attempt& attempt = ladder.attempts[chosen];
    // Judged before the output moves out of it: an emptied attempt is coarse.
    const bool chosen_is_sound = is_sound(ladder, attempt);
    RemeshOutput output = std::move(attempt.output);
    // The faces the smoothing left folded, most across the rim of a wall
    // thinner than an edge, are mended on the chosen result only: the
    // attempts are judged and refined by the folds the field and the
    // smoothing leave, which mark the parts too thin for the lattice.
    Stopwatch mending;
    const std::optional<LineTargets>& targets = attempt.targets;
    mend_folded_faces(output.mesh, ladder.inputs.surface, targets ? &*targets : nullptr);
    update_stats(output);
    RemeshOutput mended;
    record_timing(mending, mended, "relaxation");
    merge_timings(ladder.timings, mended.timings);
    output.timings = std::move(ladder.timings);
    if (output.report.target_edge_length != ladder.asked)
        count_note(output.notes, "the target was too coarse for the surface and was made finer");
    else if (attempt.refined_locally)
        count_note(output.notes, "parts too thin for the target were meshed finer");
    if (!same_topology(ladder.in, attempt.topology))
        count_note(output.notes, "the result's topology differs from the input's");
    else if (!chosen_is_sound)
        count_note(output.notes, "the result lies far from parts of the input");
    return output;
}

}  // namespace

Result<RemeshOutput> run_instant_meshes(const TriMesh& input, const InstantMeshesParams& params) {
    if (auto valid = validate_mesh(input); !valid) return valid.error();
    // The fields read the front side from the corner order and walk edges
    // of two triangles, so the input is cleaned as for every method.
    const std::optional<WorkMesh> work = build_work_mesh(input);
    const TriMesh clean = drop_degenerate_triangles(work ? work->mesh : input);
    if (clean.triangles.empty()) return Error::invalid_mesh("mesh has no non-degenerate triangle");
    auto asked = target_edge_length(clean, params.size_target);
    if (!asked) return asked.error();
    Stopwatch stopwatch;

    const SurfaceTopology in = surface_topology(clean);
    const Topology clean_topology = build_topology(clean);
    const InputBorders borders = input_borders(clean, clean_topology);
    const Bvh border_tree = build_bvh(line_segment_items(borders.edges, clean.positions));
    const Bvh surface =
        build_bvh(triangle_corners(clean, 0, static_cast<std::uint32_t>(clean.triangles.size())));
    const std::vector<HoleMark> holes = input_holes(clean, borders, surface);
    const AttemptInputs inputs{clean, clean_topology, params, surface, border_tree, holes};

    // Up to four times the quads asked for (at least 4096); an edge beyond
    // a quarter of the bounding box gives nothing anyway.
    Ladder ladder{
        .inputs = inputs, .in = in, .borders = borders, .asked = *asked, .stopwatch = stopwatch};
    ladder.area = total_area(clean);
    ladder.diagonal = bounding_box_diagonal(clean);
    ladder.asked_quads = ladder.area / (ladder.asked * ladder.asked);
    ladder.most_quads = std::max(4.0 * ladder.asked_quads, 4096.0);
    ladder.first_k = std::min(ladder.asked, 0.25 * ladder.diagonal);
    ladder.first_scale = field_scale(ladder.first_k);
    ladder.k = ladder.first_k;
    ladder.girths.assign(clean.positions.size(), INFINITY);

    for (int pass = 0; pass < 2 && !ladder.ended; ++pass) {
        const bool by_girth = pass == 1;
        if (by_girth && !start_girth_ladder(ladder)) break;
        if (Status s = run_rounds(ladder, by_girth); !s) return s.error();
    }
    std::size_t chosen = choose_attempt(ladder);
    if (chosen == ladder.attempts.size())
        return Error::invalid_parameters(
            "the target is too coarse for the surface: no face came out");
    CountRetry retry{.inputs = inputs,
                     .asked = ladder.asked,
                     .first_k = ladder.first_k,
                     .asked_quads = ladder.asked_quads,
                     .stopwatch = stopwatch,
                     .attempts = ladder.attempts,
                     .timings = ladder.timings,
                     .is_sound = [&ladder](const Attempt& a) { return is_sound(ladder, a); }};
    if (Status s = retry_for_count(retry, chosen); !s) return s.error();
    if (Status s = retry_with_coarser_rest(retry, chosen); !s) return s.error();
    RemeshOutput output = finish(ladder, chosen);
    if (work) {
        output.report.welded_vertices = work->welded_vertices;
        output.report.edges_taken_apart = work->edges_taken_apart;
    }
    return output;
}

Result<RemeshOutput> remesh_instant_meshes(const InstantMeshesConstants& constants,
                                           const TriMesh& mesh, const Settings& settings,
                                           std::uint64_t most_faces,
                                           std::function<Status()> checkpoint) {
    if (auto valid = validate_settings(settings); !valid) return valid.error();
    return run_instant_meshes(
        mesh, InstantMeshesParams{.crease_angle = settings.crease_angle,
                                  .size_target = settings.size_target,
                                  .orientation_sweeps = constants.orientation_sweeps,
                                  .position_sweeps = constants.position_sweeps,
                                  .relax_rounds = constants.relax_rounds,
                                  .seed = settings.seed,
                                  .most_faces = most_faces,
                                  .checkpoint = std::move(checkpoint)});
}

Result<FoundHardEdges> instant_meshes_hard_edges(HardEdgeFinder& finder, const Settings& settings) {
    if (auto valid = validate_settings(settings); !valid) return valid.error();
    return whole_mesh_hard_edges(finder, HardEdgeRule{settings.crease_angle, {}, {}});
}

}  // namespace quorvel
