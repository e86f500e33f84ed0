/*
 * Turns a mesh into sizing records once and answers later size questions from them. The path in is
 * analyse: it splits the mesh, prepares and sizes the pieces side by side, then gathers them in
 * order so that a location's piece index matches that record's place in the list. Range questions
 * build SizeParams from (largest, smallest) and sum over the records. Per-vertex questions compute
 * sizes on the work vertices and carry them back to the input vertices through the locations. The
 * two searches at the end run those same sums again for trial sizes, and propose_for_quads calls
 * smallest_for_largest in its rounds.
 */
#include "driver/analysis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/numeric.hpp"
#include "base/parallel.hpp"
#include "preprocess/preprocessor.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

namespace {

// The floor for area divisors: a total of 0 then gives 0 / floor = 0 instead of NaN.
constexpr double kLeastNormal = std::numeric_limits<double>::min();
// 1.5^6 < 16 < 1.5^7: the rounds of smallest_for_largest that can stay at
// or above d / 16.
constexpr int kSmallestRounds = 7;

double area_of(const SizingAnalysis& piece) {
    double area = 0.0;
    for (double a : piece.vertex_areas) area += a;
    return area;
}

double total_area_of(const std::vector<SizingAnalysis>& pieces) {
    double area = 0.0;
    for (const auto& p : pieces) area += area_of(p);
    return area;
}

std::vector<double> graded_sizes(const SizingAnalysis& piece, const SizeParams& params) {
    const std::vector<double> logs = smooth_sizes(piece, params);
    return grade_sizes(piece, logs, params);
}

// Σ area / size² of the graded sizes of every piece: proportional to quads.
double density_under(const std::vector<SizingAnalysis>& pieces, const SizeParams& params) {
    double sum = 0.0;
    for (const auto& p : pieces) sum += sum_quad_density(p, params);
    return sum;
}

// The area share of all pieces whose unsmoothed size is below `smallest`.
double share_below(const std::vector<SizingAnalysis>& pieces, const SizeParams& params) {
    double below = 0.0;
    double total = 0.0;
    for (const auto& p : pieces) {
        const double area = area_of(p);
        // A piece's share is turned back into area before summing, so large pieces count for more:
        // shares 0.5 of area 2 and 0 of area 6 give 1 / 8, not 0.25.
        below += area_share_below_size(p, params) * area;
        total += area;
    }
    return below / std::max(total, kLeastNormal);
}

double interpolate(const VertexLocation& location, const std::vector<double>& values) {
    if (location.found == 0) return std::numeric_limits<double>::quiet_NaN();
    double value = 0.0;
    for (int k = 0; k < 3; ++k) value += location.weights[k] * at(values, location.vertices[k]);
    return value;
}

std::vector<double> sizes_at_locations(const Analysis& analysis,
                                       const std::vector<std::vector<double>>& per_piece) {
    std::vector<double> sizes;
    sizes.reserve(analysis.locations.size());
    // `found` is tested before per_piece is indexed, because an unlocated vertex still carries
    // piece 0. The outer order of per_piece must be that of analysis.pieces.
    for (const VertexLocation& location : analysis.locations)
        sizes.push_back(location.found ? interpolate(location, at(per_piece, location.piece))
                                       : std::numeric_limits<double>::quiet_NaN());
    return sizes;
}

// Barycentric weights of `x` in triangle (a, b, c) from the Gram system of
// its two edges; (1, 0, 0) when the system is singular.
std::array<double, 3> gram_weights(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& x) {
    const Vec3 e0 = b - a;
    const Vec3 e1 = c - a;
    const Vec3 e2 = x - a;
    const double d00 = e0.dot(e0), d01 = e0.dot(e1), d11 = e1.dot(e1);
    const double d20 = e2.dot(e0), d21 = e2.dot(e1);
    const double den = d00 * d11 - d01 * d01;
    // The negated comparison also sends a NaN determinant to the fallback.
    if (!(std::fabs(den) >= 1e-300)) return {1.0, 0.0, 0.0};
    // Cramer's rule on the 2x2 system. For a = (0,0,0), b = (2,0,0), c = (0,2,0), x = (0.5,1,0):
    // den = 16, v = 4 / 16 = 0.25, w = 8 / 16 = 0.5, and corner a gets the remaining 0.25.
    const double v = (d11 * d20 - d01 * d21) / den;
    const double w = (d00 * d21 - d01 * d20) / den;
    return {1.0 - v - w, v, w};
}

}  // namespace

Result<Analysis> analyse(const TriMesh& mesh, const Guides* guides, const Settings& settings) {
    if (auto valid = validate_settings(settings); !valid) return valid.error();
    if (auto valid = validate_mesh(mesh); !valid) return valid.error();
    const double area = total_area(mesh);
    // The area of one of 4000 equal quads, with h as its edge: a surface of 40 gives unit 0.01 and
    // h 0.1.
    const double unit = area / 4000.0;
    const double h = std::sqrt(unit);
    // A NaN area fails the first test as zero does; an infinite one fails the second.
    if (!(unit > 0.0) || !std::isfinite(h))
        return Error::invalid_mesh("a shape without a surface");

    Analysis analysis;
    analysis.locations.assign(mesh.positions.size(), VertexLocation{});
    const bool use_weights =
        guides && guides->weights && guides->weights->size() == mesh.positions.size();

    // Each piece is prepared and sized on its own, so the pieces are looked
    // at side by side (a model of many small parts costs a preparation a
    // part) and then gathered in their order, as one after another would.
    struct PieceLook {
        std::optional<Error> error;
        std::optional<SizingAnalysis> sized;  // none: left out, its vertices unlocated
        std::vector<std::pair<std::uint32_t, VertexLocation>> located;  // by input vertex
    };
    const std::vector<MeshPiece> pieces = split_into_pieces(mesh);
    // The workers read shared inputs and write just their own PieceLook; `analysis` is not touched
    // until the gathering loop.
    std::vector<PieceLook> looks = isolated_parallel_map(pieces.size(), [&](std::size_t k) {
        const MeshPiece& piece = pieces[k];
        PieceLook look;
        const double piece_area = total_area(piece.mesh);
        PreprocessRequest request;
        request.crease_angle = settings.crease_angle;
        request.reach = h;
        request.edge_angle = settings.edge_angle;
        // Ten triangles for each unit of area: a piece holding the whole surface asks for 40000,
        // while one with 1% of it would ask for 400 and is raised to 1500.
        request.triangles = clamp_count(10.0 * piece_area / unit, 1500, 120000);
        auto surface = build_isotropic_work_surface(IsotropicPreprocessor{}, piece.mesh, request);
        if (!surface) return look;  // an unprepared piece is left out

        std::vector<double> weights;
        SizingRequest sizing;
        sizing.edge_length = h;
        sizing.adaptivity = settings.adaptivity;
        sizing.quads_a_turn = settings.quads_a_turn;
        sizing.quads_around = settings.quads_around;
        if (use_weights) {
            weights.reserve(piece.vertex_origin.size());
            // Weights come by input vertex and are reordered to the piece's own numbering, to
            // match weights_mesh.
            for (std::uint32_t v : piece.vertex_origin) weights.push_back(at(*guides->weights, v));
            sizing.weights_mesh = &piece.mesh;
            sizing.weights = weights;
            sizing.density_contrast = settings.density_contrast;
        }
        auto sized = analyse_sizing(CurvatureSizer{}, *surface, sizing);
        // Unlike a failed preparation, a failed sizing ends the whole analysis.
        if (!sized) {
            look.error = sized.error();
            return look;
        }

        const TriMesh& work = surface->mesh;
        const Bvh bvh = build_bvh_for_mesh(work);
        for (std::size_t i = 0; i < piece.mesh.positions.size(); ++i) {
            const NearestHit hit = nearest_point(bvh, piece.mesh.positions[i]);
            if (!hit.found) continue;
            const Tri& t = at(work.triangles, hit.triangle);
            // `piece` is left at 0 here: the index depends on how many earlier pieces were left
            // out, which is known only while gathering.
            VertexLocation location;
            location.found = 1;
            location.vertices = t;
            // Weighted at the hit point on the work triangle, not at the input position, which may
            // lie off the work surface.
            location.weights = gram_weights(at(work.positions, t[0]), at(work.positions, t[1]),
                                            at(work.positions, t[2]), hit.point);
            look.located.emplace_back(at(piece.vertex_origin, i), location);
        }
        look.sized = std::move(*sized);
        return look;
    });
    for (PieceLook& look : looks) {
        // Looks are read in piece order, so with several failures the error of the first piece is
        // returned, whichever worker ended first.
        if (look.error) return std::move(*look.error);
        if (!look.sized) continue;
        // Taken before the push, so it is the place the record is about to get: if piece 1 of 0,
        // 1, 2 is left out, piece 2 gets index 1.
        const auto index = static_cast<std::uint32_t>(analysis.pieces.size());
        for (auto& [vertex, location] : look.located) {
            location.piece = index;
            at(analysis.locations, vertex) = location;
        }
        analysis.pieces.push_back(std::move(*look.sized));
    }
    if (analysis.pieces.empty())
        return Error::invalid_mesh("no piece of the shape could be looked at");
    return analysis;
}

double quads_for_range(const Analysis& analysis, double largest, double smallest) {
    return density_under(analysis.pieces, range_size_params(largest, smallest));
}

double share_below_size(const Analysis& analysis, double largest, double smallest) {
    return share_below(analysis.pieces, range_size_params(largest, smallest));
}

std::vector<ThinVertex> sorted_weighted_values(const std::vector<SizingAnalysis>& pieces,
                                               double bound) {
    std::vector<const SizingAnalysis*> records;
    for (const auto& p : pieces) records.push_back(&p);
    ThinVertexIterator walk(records, bound);
    std::vector<ThinVertex> pairs;
    while (const auto next = walk.next_thin_vertex()) pairs.push_back(*next);
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const ThinVertex& a, const ThinVertex& b) { return a.size < b.size; });
    return pairs;
}

// For area 10 with thin vertices (size 1, area 1) and (size 3, area 3), largest 4 and smallest 2
// give c = 4 and d = 3, so (0.4, 0.75). With nothing thin the second share is 1.
std::pair<double, double> thin_share(const Analysis& analysis, double largest, double smallest) {
    const auto pairs = sorted_weighted_values(analysis.pieces, largest);
    double c = 0.0;
    double d = 0.0;
    for (const ThinVertex& pair : pairs) {
        c += pair.area;
        if (pair.size >= smallest) d += pair.area;
    }
    const double e = std::max(total_area_of(analysis.pieces), kLeastNormal);
    return {std::max(c / e, 0.0), c > 0.0 ? std::max(d / c, 0.0) : 1.0};
}

std::vector<VertexSize> vertex_sizes(const Analysis& analysis, double largest, double smallest) {
    const SizeParams params = range_size_params(largest, smallest);
    std::vector<std::vector<double>> graded;
    std::vector<std::vector<double>> raw;
    for (const auto& p : analysis.pieces) {
        graded.push_back(graded_sizes(p, params));
        // The flag is judged on these sizes, taken before smoothing and grading, so it need not
        // agree with the graded size returned beside it.
        std::vector<double> unsmoothed(p.positions.size());
        for (std::uint32_t v = 0; v < unsmoothed.size(); ++v)
            unsmoothed[v] = size_at_vertex(p, v, params);
        raw.push_back(std::move(unsmoothed));
    }
    const std::vector<double> sizes = sizes_at_locations(analysis, graded);
    const std::vector<double> raws = sizes_at_locations(analysis, raw);
    std::vector<VertexSize> answer(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i)
        answer[i] = {sizes[i], smallest > raws[i]};  // false for a vertex not located
    return answer;
}

std::vector<double> vertex_sizes_for_quads(const Analysis& analysis, double quads) {
    // The edge of a square quad: area 100 and 400 quads give 0.5. Left-out pieces add no area, and
    // the pieces are fitted separately to this one length.
    const double h = std::sqrt(total_area_of(analysis.pieces) / quads);
    std::vector<std::vector<double>> fitted;
    for (const auto& p : analysis.pieces)
        fitted.push_back(graded_sizes(p, fit_size_scale(p, CurvatureSizer{}, h)));
    return sizes_at_locations(analysis, fitted);
}

double smallest_for_largest(const Analysis& analysis, double largest) {
    const double d = largest;
    const auto& pieces = analysis.pieces;
    // c and m hold the density and share of the last accepted candidate, so a round is weighed
    // against the step before it, not against d.
    double c = density_under(pieces, range_size_params(d, d));
    double m = share_below(pieces, range_size_params(d, d));
    double candidate = d;
    // Each round divides by 1.5 and stops below d / 16, so at most
    // kSmallestRounds rounds; the count also ends the walk when d / 16
    // underflows to 0 or candidate / 1.5 rounds back to a denormal d.
    for (int round = 0; round < kSmallestRounds; ++round) {
        const double s = candidate / 1.5;
        if (!(s > 0.0) || s < d / 16.0) break;
        const SizeParams params = range_size_params(d, s);
        const double h = density_under(pieces, params);
        // If density goes from 100 to 120, the cost is 20 * 0.25 = 5. A share falling from 0.10 to
        // 0.04 gains 6, so the step is taken; falling to 0.06 gains 4, and the walk stops.
        const double g = share_below(pieces, params);
        // Stop when the quads gained, weighted by a quarter, outweigh the
        // share of surface brought above the smallest size.
        if ((h / c - 1.0) * 100.0 * 0.25 >= (m - g) * 100.0) break;
        candidate = s;
        c = h;
        m = g;
    }
    const auto pairs = sorted_weighted_values(pieces, d);
    double total = 0.0;
    for (const ThinVertex& pair : pairs) total += pair.area;
    double running = 0.0;
    for (const ThinVertex& pair : pairs) {
        running += pair.area;
        // The smallest 5% of the thin area is passed over: areas 2, 2, 96 at sizes 0.1, 0.2, 0.5
        // run to 2, 4, 100, so 0.5 is the cap. Without thin vertices the candidate stays.
        if (running > 0.05 * total) {
            candidate = std::min(candidate, pair.size);
            break;
        }
    }
    // A thickness size can lie below d / 16, even though the walk above cannot go there.
    return std::clamp(candidate, d / 16.0, d);
}

std::optional<std::pair<double, double>> propose_for_quads(const Analysis& analysis,
                                                           double quads) {
    if (!(quads >= 1.0) || !std::isfinite(quads)) return std::nullopt;
    double d = std::sqrt(total_area_of(analysis.pieces) / quads);
    double best_error = std::numeric_limits<double>::infinity();
    // The uniform range is the answer if no round gives a finite error.
    std::pair<double, double> best{d, d};
    for (int round = 0; round < 8; ++round) {
        const double s = smallest_for_largest(analysis, d);
        const double o = density_under(analysis.pieces, range_size_params(d, s));
        const double u = std::fabs(o / quads - 1.0);
        // The best round is kept, not the last, since a correction can overshoot.
        if (u < best_error) {
            best = {d, s};
            best_error = u;
        }
        if (!(o > 0.0 && std::isfinite(o)) || u <= 0.01) break;
        // Density goes roughly with 1 / size², so 400 quads where 100 are wanted doubles d. The
        // smallest size is searched anew for the new d, so one correction may not be enough.
        d *= std::sqrt(o / quads);
    }
    return best;
}

}  // namespace quorvel
