/*
 * Turns the quads into weighted sample points once, then alternates gathering and moving: each
 * sample looks up a facing surface point, its stencil weights spread that pull over the vertices,
 * and each free vertex slides along its normal by the averaged pull. The stencils depend on
 * connectivity alone, so they stay valid while positions change. The positions right after line
 * snapping are the shared reference: the move limit, the blend by volume share and the fold check
 * all measure from them. The fold check runs last because it must judge the positions that remain.
 */
#include "relax/fitting.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/error.hpp"
#include "base/parallel.hpp"
#include "relax/polygon_normals.hpp"

namespace quorvel {

namespace {

// What one sample's lookup found: the way from the sample to the surface.
struct SampleHit {
    // Read only when `found` is set; a sample without a hit is skipped in the sums.
    Vec3 offset = Vec3::Zero();  // nearest facing point minus the sample
    bool found = false;
};

bool face_fails(std::span<const std::uint32_t> face, std::span<const Vec3> start,
                std::span<const Vec3> now, double cos_max) {
    const Vec3 a0 = polygon_area_vector(start, face);
    const Vec3 a1 = polygon_area_vector(now, face);
    for (std::size_t i = 0; i < face.size(); ++i)
        if (is_convex_corner(start, face, i, a0) && !is_convex_corner(now, face, i, a1))
            return true;
    // The angle test multiplied out, so that a face without area gives 0 > 0 and passes instead of
    // dividing by zero. With a fold angle of 20 degrees the cosine is about 0.94: unit area
    // vectors with dot product 0.9 fail, with 0.95 they pass.
    return a0.norm() * a1.norm() * cos_max > a0.dot(a1);
}

std::vector<char> failing_faces(const PolyMesh& mesh, std::span<const Vec3> start,
                                double cos_max) {
    // One char per face, not a packed bool vector, so that workers write to separate bytes.
    std::vector<char> fails(mesh.faces.size(), 0);
    parallel_for(mesh.faces.size(), 256, [&](std::size_t f) {
        fails[f] = face_fails(mesh.faces[f], start, mesh.positions, cos_max) ? 1 : 0;
    });
    return fails;
}

}  // namespace

// Putting a face's corners back also moves corners of its neighbours, which may fail only then;
// hence the repeated passes. The mesh must have the same faces and vertex order as when `start`
// was taken.
FittingResult put_back_failing_faces(PolyMesh& mesh, std::span<const Vec3> start,
                                     double fold_angle) {
    QUORVEL_CHECK(start.size() == mesh.positions.size(),
                  "start positions of another vertex count");
    const double cos_max = std::cos(fold_angle);
    FittingResult result;
    std::vector<char> flagged;
    for (std::uint64_t pass = 0; pass < kPutBackPasses; ++pass) {
        // All faces are tested before any vertex goes back, so the outcome of a pass does not
        // depend on face order.
        const std::vector<char> fails = failing_faces(mesh, start, cos_max);
        flagged.assign(mesh.positions.size(), 0);
        bool any = false;
        for (std::size_t f = 0; f < fails.size(); ++f) {
            if (!fails[f]) continue;
            for (const std::uint32_t v : mesh.faces[f]) flagged[v] = 1;
            any = true;
        }
        if (!any) return result;
        for (std::size_t v = 0; v < flagged.size(); ++v)
            if (flagged[v]) mesh.positions[v] = start[v];
        ++result.n_put_back_passes;
    }
    // The last pass moved vertices after its test, so the faces are tested once more for the
    // count; the early return above leaves that count at 0.
    const std::vector<char> fails = failing_faces(mesh, start, cos_max);
    for (const char f : fails) result.n_failing_faces += f ? 1 : 0;
    return result;
}

FittingSamples bilinear_samples(const PolyMesh& mesh, std::uint64_t samples) {
    std::vector<double> params(samples);
    // Midpoints of equal cells, so no sample falls on a side shared by two quads: 4 samples give
    // 0.125, 0.375, 0.625 and 0.875.
    for (std::uint64_t k = 0; k < samples; ++k) params[k] = (double(k) + 0.5) / double(samples);
    FittingSamples out;
    std::size_t n_quads = 0;
    for (const std::vector<std::uint32_t>& face : mesh.faces) n_quads += face.size() == 4 ? 1 : 0;
    const std::size_t n_samples = n_quads * samples * samples;
    out.faces.reserve(n_samples);
    out.stencils.offsets.reserve(n_samples + 1);
    out.stencils.vertices.reserve(4 * n_samples);
    out.stencils.weights.reserve(4 * n_samples);
    StencilAccumulator acc;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const std::vector<std::uint32_t>& c = mesh.faces[f];
        if (c.size() != 4) continue;
        for (const double u : params)
            for (const double v : params) {
                acc.add_weight(c[0], (1 - u) * (1 - v));
                acc.add_weight(c[1], u * (1 - v));
                acc.add_weight(c[2], u * v);
                acc.add_weight(c[3], (1 - u) * v);
                // One accumulator serves all samples, so this relies on append_to leaving it
                // empty. The face is pushed in the same step to keep both lists parallel.
                acc.append_to(out.stencils);
                out.faces.push_back(static_cast<std::uint32_t>(f));
            }
    }
    return out;
}

StencilTable face_centre_stencils(std::span<const Quad> faces) {
    StencilTable table;
    table.offsets.reserve(faces.size() + 1);
    StencilAccumulator acc;
    for (const Quad& face : faces) {
        for (const std::uint32_t c : face) acc.add_weight(c, 0.25);
        acc.append_to(table);
    }
    return table;
}

FittingSamples limit_surface_samples(const PolyMesh& mesh) {
    const std::size_t n0 = mesh.positions.size();
    const RefinedMesh once = catmull_clark_step(mesh.faces, n0);
    const std::size_t n1 = once.stencils.size();
    const RefinedMesh twice = catmull_clark_step(once.faces, n1);
    // Limit positions of the twice refined vertices over the mesh vertices;
    // each level is dropped as soon as the next is built.
    StencilTable limit = limit_stencils(twice.faces, twice.stencils.size());
    // Composition goes from the finest level down: rows over the twice refined vertices become
    // rows over the n1 once refined ones, then over the n0 mesh vertices. Swapping the two steps
    // would index the wrong vertex set.
    limit = compose_stencils(limit, twice.stencils, n1);
    limit = compose_stencils(limit, once.stencils, n0);
    const StencilTable all = compose_stencils(face_centre_stencils(twice.faces), limit, n0);

    FittingSamples out;
    out.faces.reserve(twice.faces.size());
    out.stencils.offsets.reserve(twice.faces.size() + 1);
    out.stencils.vertices.reserve(all.vertices.size());
    out.stencils.weights.reserve(all.weights.size());
    for (std::size_t f = 0; f < twice.faces.size(); ++f) {
        // Parents are followed back two levels, from the twice refined face to the once refined
        // one and on to the mesh face.
        const std::uint32_t face = once.parents[twice.parents[f]];
        if (mesh.faces[face].size() != 4) continue;
        const StencilView s = all[f];
        out.stencils.vertices.insert(out.stencils.vertices.end(), s.vertices.begin(),
                                     s.vertices.end());
        out.stencils.weights.insert(out.stencils.weights.end(), s.weights.begin(), s.weights.end());
        // An offset marks the end of the row just copied, so it is pushed after the row's
        // vertices.
        out.stencils.offsets.push_back(out.stencils.vertices.size());
        out.faces.push_back(face);
    }
    return out;
}

std::vector<FaceDiagonals> quad_diagonal_normals(const PolyMesh& mesh) {
    std::vector<FaceDiagonals> out(mesh.faces.size());
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const std::vector<std::uint32_t>& c = mesh.faces[f];
        if (c.size() != 4) continue;
        const std::span<const Vec3> p = mesh.positions;
        const Vec3 d0 = at(p, c[2]) - at(p, c[0]);
        const Vec3 d1 = at(p, c[3]) - at(p, c[1]);
        // The cross product of the diagonals is twice the area vector and also works for a quad
        // that is not flat: a unit square gives length 2, with diagonal about 1.41.
        out[f] = {d0.cross(d1), std::fmax(d0.norm(), d1.norm())};
    }
    return out;
}

std::vector<double> max_vertex_moves(const VertexLists& neighbours, std::span<const Vec3> positions,
                                     double max_move) {
    std::vector<double> limits(positions.size(), 0.0);
    for (std::size_t v = 0; v < positions.size(); ++v) {
        double shortest = std::numeric_limits<double>::infinity();
        for (const std::uint32_t u : neighbours[v]) {
            const double d = (at(positions, u) - positions[v]).norm();
            if (d < shortest) shortest = d;  // false for NaN
        }
        const double limit = max_move * shortest;
        // Without neighbours the shortest distance stays infinite, and the vertex keeps limit 0,
        // so it cannot move. With neighbours at distances 2 and 3 and max_move 0.25 the limit is
        // 0.5.
        if (std::isfinite(limit)) limits[v] = limit;
    }
    return limits;
}

FittingResult fit_to_surface(const FittingStage& stage, PolyMesh& mesh, const TriMesh& input,
                             const Bvh& bvh, const LineTargets* lines, double volume_fit) {
    // Written as a negation so that a NaN share also returns here.
    if (!(volume_fit > 0.0) || mesh.faces.empty()) return {};
    const VertexNeighbourhoods hoods = vertex_neighbourhoods(mesh, lines);
    // Copied after vertex_neighbourhoods has snapped the line vertices; a copy taken earlier would
    // let the blend and the put-back undo the snap.
    const std::vector<Vec3> start = mesh.positions;
    // Measured once at the start, so the limit bounds the total move over all iterations, not each
    // step.
    const std::vector<double> limits = max_vertex_moves(hoods.neighbours, start, stage.max_move);
    const FittingSamples samples = stage.fitter == Fitter::LimitSurface
                                       ? limit_surface_samples(mesh)
                                       : bilinear_samples(mesh, stage.samples);

    const std::size_t n = mesh.positions.size();
    std::vector<SampleHit> hits(samples.faces.size());
    std::vector<double> moves(n), weights(n);
    for (std::uint64_t iteration = 0; iteration < stage.iterations; ++iteration) {
        // Leaves only the loop: the blend and the fold check below still run on what has been
        // moved so far.
        if (stage.stop.stop_requested("fitting")) break;
        // Normals and diagonals are taken anew from the current positions, before any vertex of
        // this iteration moves.
        const std::vector<Vec3> normals = poly_vertex_normals(mesh);
        const std::vector<FaceDiagonals> diagonals = quad_diagonal_normals(mesh);
        parallel_for(hits.size(), 64, [&](std::size_t i) {
            const Vec3 p = evaluate_stencil(samples.stencils[i], mesh.positions);
            const FaceDiagonals& d = diagonals[samples.faces[i]];
            const NearestHit hit = nearest_point_facing(bvh, p, input, d.normal, d.diagonal);
            hits[i] = {hit.point - p, hit.found};
        });
        // Summed in sample order whatever the workers did.
        std::fill(moves.begin(), moves.end(), 0.0);
        std::fill(weights.begin(), weights.end(), 0.0);
        for (std::size_t i = 0; i < hits.size(); ++i) {
            if (!hits[i].found) continue;
            const StencilView s = samples.stencils[i];
            for (std::size_t k = 0; k < s.vertices.size(); ++k) {
                const std::uint32_t v = s.vertices[k];
                // Only the part of the pull along the vertex normal counts. Weights 0.5 and 0.25
                // with normal distances 0.2 and 0.8 sum to 0.3 over 0.75, a step of 0.4.
                moves[v] += s.weights[k] * normals[v].dot(hits[i].offset);
                weights[v] += s.weights[k];
            }
        }
        parallel_for(n, 1024, [&](std::size_t v) {
            // Line and fixed vertices keep their snapped places; a vertex that no successful
            // sample reached has weight 0 and would divide by it.
            if (hoods.marks[v] != kMarkFree || !(weights[v] > 0.0)) return;
            Vec3 q = mesh.positions[v] + (moves[v] / weights[v]) * normals[v];
            const Vec3 d = q - start[v];
            const double length = d.norm();
            // Pulls the vertex back onto the sphere of its limit round the start: a move of length
            // 2 with limit 0.5 is scaled by 0.25. The length is above 0 here as limits are not
            // negative for a max_move of 0 or more.
            if (length > limits[v]) q = start[v] + d * (limits[v] / length);
            mesh.positions[v] = q;
        });
    }

    // A share of 1 or more keeps the full move and is never extrapolated; 0.5 leaves each vertex
    // half-way from its start.
    if (volume_fit < 1.0)
        for (std::size_t v = 0; v < n; ++v)
            mesh.positions[v] = start[v] + (mesh.positions[v] - start[v]) * volume_fit;
    return put_back_failing_faces(mesh, start, stage.fold_angle);
}

}  // namespace quorvel
