#include "run/piece_plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/format.hpp"
#include "base/numeric.hpp"
#include "base/parallel.hpp"
#include "mesh/topology.hpp"
#include "run/size_target.hpp"
#include "sizing/thickness.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr u64 kMostU64 = std::numeric_limits<u64>::max();

// A share is the piece weight over the summed weights; the floor keeps a
// zero sum from dividing by zero.
constexpr double kSmallestNormal = 2.2250738585072014e-308;
// Pieces smaller than this fraction of all the pieces' area are slivers left
// by cleaning, not parts worth meshing.
constexpr double kLeastAreaFraction = 1e-12;
// Edges need not come out shorter than this fraction of the run's target
// edge length to fit a thin tube.
constexpr double kThinEdgeFraction = 0.0625;
// The thin rule moves at most this fraction of the quad target.
constexpr double kMostMovedFraction = 0.5;

// Counts may reach the top of u64 (an edge length so small that its square
// is 0 asks for infinitely many quads): sums saturate instead of wrapping.
u64 add_saturating(u64 a, u64 b) { return a > kMostU64 - b ? kMostU64 : a + b; }

// Area with each triangle scaled by contrast^(mean painted weight of its
// corners); the weights are indexed by the split mesh's vertices.
double painted_piece_weight(const MeshPiece& piece, std::span<const double> weights,
                            double contrast) {
    double sum = 0.0;
    const auto n = static_cast<u32>(piece.mesh.triangles.size());
    for (u32 t = 0; t < n; ++t) {
        const Tri& tri = piece.mesh.triangles[t];
        double mean = 0.0;
        for (const u32 corner : tri) mean += at(weights, at(piece.vertex_origin, corner));
        mean /= 3.0;
        sum += triangle_area_vector(piece.mesh, t).norm() * std::pow(contrast, mean);
    }
    return sum;
}

struct ThinCandidate {
    u64 piece = 0;
    u64 share = 0;   // a, the count before the thin rule
    u64 needed = 0;  // h > a
};

// Moves quads from the other meshed pieces to the thin tubes: at most half
// the target, at most what the tubes need, and never a piece below 1.
void give_quads_to_thin_pieces(std::span<const MeshPiece> pieces, double target_quads,
                               double target_edge_length, const Settings& settings,
                               PiecePlan& plan) {
    // Each answer may cast rays over its piece: the pieces run side by side
    // and the answers are collected in piece order.
    const auto answers = parallel_map(plan.entries.size(), [&](std::size_t i) {
        const PlanEntry& entry = plan.entries[i];
        if (!entry.to_mesh || entry.count < 1) return std::optional<ThinPiece>();
        return thin_piece_quads(i, pieces[i].mesh, entry.to_mesh, entry.count,
                                target_edge_length, settings);
    });

    std::vector<char> is_thin(plan.entries.size(), 0);
    std::vector<ThinCandidate> thin;
    u64 extra = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (!answers[i]) continue;
        const ThinPiece& answer = *answers[i];
        QUORVEL_CHECK(answer.needed > answer.quads, "a thin piece needs more than its share");
        thin.push_back({answer.piece, answer.quads, answer.needed});
        is_thin[i] = 1;
        extra = add_saturating(extra, answer.needed - answer.quads);
    }
    // The counts of the meshed pieces that are not thin: what can be given.
    u64 rest = 0;
    for (std::size_t i = 0; i < plan.entries.size(); ++i)
        if (plan.entries[i].to_mesh && !is_thin[i]) rest = add_saturating(rest, plan.entries[i].count);
    const u64 take =
        std::min({extra, rest, saturating_u64(target_quads * kMostMovedFraction)});
    if (take == 0) return;

    const double p = static_cast<double>(take) / static_cast<double>(extra);
    const double q = 1.0 - static_cast<double>(take) / static_cast<double>(rest);
    auto next_thin = thin.begin();
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        PlanEntry& entry = plan.entries[i];
        if (!entry.to_mesh) continue;
        if (is_thin[i]) {
            const ThinCandidate& c = *next_thin++;
            entry.count = add_saturating(
                c.share, round_to_u64(static_cast<double>(c.needed - c.share) * p));
            plan.thin.push_back({c.piece, c.share, entry.count});
        } else {
            entry.count = std::max<u64>(round_to_u64(static_cast<double>(entry.count) * q), 1);
        }
    }
}

// Every piece's triangles in one tree, in piece order: one tree for a million
// pieces costs what one tree for their triangles costs.
struct PieceTree {
    Bvh tree;
    std::vector<u32> first_triangle;  // per piece, and the total at the end
};

PieceTree build_piece_tree(std::span<const MeshPiece> pieces) {
    PieceTree out;
    out.first_triangle.reserve(pieces.size() + 1);
    std::vector<CornerTriple> corners;
    for (const MeshPiece& piece : pieces) {
        QUORVEL_CHECK(corners.size() < kNone, "the pieces have fewer than 2^32 triangles");
        out.first_triangle.push_back(static_cast<u32>(corners.size()));
        for (const Tri& t : piece.mesh.triangles)
            corners.push_back({at(piece.mesh.positions, t[0]), at(piece.mesh.positions, t[1]),
                               at(piece.mesh.positions, t[2])});
    }
    out.first_triangle.push_back(static_cast<u32>(corners.size()));
    out.tree = build_bvh(std::move(corners));
    return out;
}

u32 piece_of(const PieceTree& pieces, u32 triangle) {
    const auto& first = pieces.first_triangle;
    return static_cast<u32>(std::upper_bound(first.begin(), first.end(), triangle) -
                            first.begin() - 1);
}

// The piece whose surface is nearest to p, the first on ties, piece 0 when
// none answers.
u32 owner_of(const PieceTree& pieces, const Vec3& p) {
    const NearestHit hit = nearest_point(pieces.tree, p);
    if (!hit.found) return 0;
    u32 owner = piece_of(pieces, hit.triangle);
    const double best = hit.squared_distance;
    // The search takes triangles strictly within a distance used squared: a
    // little over the best keeps an earlier piece at the same distance.
    const double reach = std::nextafter(std::nextafter(std::sqrt(best), kInfinity), kInfinity);
    while (owner > 0) {
        const NearestHit earlier = nearest_point_among_first(
            pieces.tree, p, pieces.first_triangle[owner], reach);
        if (!earlier.found || earlier.squared_distance > best) break;
        owner = piece_of(pieces, earlier.triangle);
    }
    return owner;
}

// Cuts a curve whose points have more than one owner into open runs, each
// handed to its owner; single-point runs carry no segment and are dropped.
void cut_into_runs(const Curve& curve, u32 curve_index, std::span<const u32> owners,
                   std::vector<PieceCurves>& out) {
    const std::size_t n = curve.points.size();
    std::size_t start = 0;
    // A closed curve starts its walk where an owner changes, so that no run
    // is split in two by the walk's start.
    if (curve.closed)
        while (start < n && owners[start] == owners[(start + n - 1) % n]) ++start;
    QUORVEL_CHECK(start < n, "a curve with several owners changes owner somewhere");

    std::vector<Vec3> run;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t j = (start + k) % n;
        run.push_back(curve.points[j]);
        const bool is_last = k + 1 == n;
        if (!is_last && owners[(j + 1) % n] == owners[j]) continue;
        if (run.size() >= 2) {
            PieceCurves& piece = at(out, owners[j]);
            piece.curves.push_back(
                Curve{std::move(run), false, curve.sharp, curve.may_let_go});
            piece.curve_origin.push_back(curve_index);
        }
        run.clear();
    }
}

}  // namespace

// ---- Piece measures --------------------------------------------------------

std::uint64_t fewest_quads_for_piece(const TriMesh& piece) {
    const Topology topology = build_topology(piece);
    const bool has_border = std::find(topology.opposite.begin(), topology.opposite.end(), kNone) !=
                            topology.opposite.end();
    if (has_border) return 1;
    const auto n_edges = static_cast<std::int64_t>(topology.neighbours.items.size() / 2);
    const std::int64_t euler = static_cast<std::int64_t>(piece.positions.size()) +
                               static_cast<std::int64_t>(piece.triangles.size()) - n_edges;
    return euler < 2 ? 16 : 6;
}

std::optional<ThinPiece> thin_piece_quads(std::uint64_t piece_index, const TriMesh& piece,
                                          bool marked, std::uint64_t quads,
                                          double target_edge_length, const Settings& settings) {
    if (!marked || quads < 1) return std::nullopt;
    const double area = total_area(piece);
    // Argument order lets a NaN setting yield to the floor of 4.
    const double around = std::max(4.0, settings.quads_around);
    const double edge = std::sqrt(area / static_cast<double>(quads));
    const double girth = thickness_all_along(piece, around * edge);
    // The longest edge that still puts `around` quads round the tube, but no
    // shorter than a fraction of the run's target; a NaN term yields.
    double longest = target_edge_length * kThinEdgeFraction;
    if (std::isnan(longest) || girth / around > longest) longest = girth / around;
    if (std::isnan(longest) || edge <= longest) return std::nullopt;
    const u64 needed = saturating_u64(std::ceil(area / (longest * longest)));
    if (quads >= needed) return std::nullopt;
    return ThinPiece{piece_index, quads, needed};
}

VertexPair map_piece_edge(VertexPair edge, std::span<const std::uint32_t> piece_map,
                          std::optional<std::span<const std::uint32_t>> second_map) {
    VertexPair mapped{at(piece_map, edge.first), at(piece_map, edge.second)};
    if (second_map) mapped = {at(*second_map, mapped.first), at(*second_map, mapped.second)};
    return mapped;
}

// ---- The plan --------------------------------------------------------------

Result<PiecePlan> share_target_over_pieces(const TriMesh& mesh, std::span<const MeshPiece> pieces,
                                           const Guides& guides, const Settings& settings) {
    const double mesh_area = total_area(mesh);
    const auto target = target_size(settings.size_target, mesh_area);
    if (!target) return target.error();
    if (guides.weights && guides.weights->size() != mesh.positions.size())
        return Error::invalid_parameters(format("{} weights painted for {} vertices",
                                                guides.weights->size(), mesh.positions.size()));

    const std::size_t n = pieces.size();
    std::vector<double> areas(n), weights(n);
    for (std::size_t i = 0; i < n; ++i) {
        areas[i] = total_area(pieces[i].mesh);
        weights[i] = guides.weights ? painted_piece_weight(pieces[i], *guides.weights,
                                                           settings.density_contrast)
                                    : areas[i];
    }
    double weight_sum = 0.0, pieces_area = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        weight_sum += weights[i];
        pieces_area += areas[i];
    }
    const double denominator = std::max(weight_sum, kSmallestNormal);

    PiecePlan plan;
    plan.total_area = mesh_area;
    plan.target_edge_length = target->edge_length;
    plan.keep_target = settings.size_target.range() != nullptr;
    plan.entries.resize(n);
    std::vector<u64> fewest(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const double share = weights[i] * target->quads / denominator;
        // Written so that a NaN share or area leaves the piece out.
        const bool to_mesh = share >= settings.skip_pieces_under &&
                             areas[i] > pieces_area * kLeastAreaFraction;
        if (!to_mesh) continue;
        fewest[i] = fewest_quads_for_piece(pieces[i].mesh);
        plan.entries[i] = {true, std::max(round_to_u64(share), fewest[i])};
    }

    // Rounding up to whole quads and to each piece's least count can ask for
    // more than the target: give the surplus back in proportion to what each
    // piece has above its least count.
    u64 total = 0, slack = 0;
    for (std::size_t i = 0; i < n; ++i) {
        total = add_saturating(total, plan.entries[i].count);
        slack = add_saturating(slack, plan.entries[i].count - fewest[i]);
    }
    const u64 goal = round_to_u64(target->quads);
    if (total > goal && slack != 0) {
        u64 left = total - goal;
        const double g =
            std::min(static_cast<double>(left) / static_cast<double>(slack), 1.0);
        for (std::size_t i = 0; i < n; ++i) {
            PlanEntry& entry = plan.entries[i];
            const double above = static_cast<double>(entry.count - fewest[i]);
            const u64 cut = std::min(saturating_u64(std::floor(above * g)), left);
            entry.count -= cut;
            left -= cut;
        }
    }

    if (plan.keep_target) return plan;
    give_quads_to_thin_pieces(pieces, target->quads, target->edge_length, settings, plan);
    return plan;
}

std::vector<PieceCurves> assign_curves_to_pieces(std::span<const MeshPiece> pieces,
                                                 std::span<const Curve> curves) {
    std::vector<PieceCurves> out(pieces.size());
    // Without pieces no curve has a place to go, and without curve points
    // nothing needs a tree.
    const bool any_point = std::any_of(curves.begin(), curves.end(),
                                       [](const Curve& c) { return !c.points.empty(); });
    if (pieces.empty() || !any_point) return out;
    const PieceTree trees = build_piece_tree(pieces);

    for (u32 k = 0; k < curves.size(); ++k) {
        const Curve& curve = curves[k];
        if (curve.points.empty()) continue;
        const std::vector<u32> owners = parallel_map(
            curve.points.size(), [&](std::size_t j) { return owner_of(trees, curve.points[j]); });
        const bool has_one_owner =
            std::all_of(owners.begin(), owners.end(), [&](u32 o) { return o == owners[0]; });
        if (has_one_owner) {
            PieceCurves& piece = at(out, owners[0]);
            piece.curves.push_back(curve);
            piece.curve_origin.push_back(k);
            continue;
        }
        cut_into_runs(curve, k, owners, out);
    }
    return out;
}

}  // namespace quorvel
