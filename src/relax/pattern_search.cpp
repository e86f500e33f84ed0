/*
 * Lowers, vertex by vertex, the corner penalties of the faces around a damaged spot. relax_quads
 * first measures what stays constant during the search: marks, reference normals, line edges and
 * edge lengths, all taken before the first move. The rounds then write each trial straight into
 * the mesh, because cost and keeps_line_edges read the positions from there, and end each visit by
 * storing the best point. An accepted move must strictly lower the cost of the faces around its
 * vertex, so costs from different rounds stay comparable.
 */
#include "relax/pattern_search.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "relax/vertex_faces.hpp"

namespace quorvel {

namespace {

constexpr int kRounds = 160;
constexpr double kFirstStep = 0.15;   // of the local edge length
// The last round still steps 0.15 * 0.97^159, about 0.0012 of the local edge length.
constexpr double kStepDecay = 0.97;   // per round
constexpr double kPhaseStep = 2.399963;  // the golden angle: successive vertices turn their trials
// In a flat face this is a corner of about 20.5 or 159.5 degrees; corners between the two cost
// nothing.
constexpr double kSineTarget = 0.35;
constexpr double kFoldWeights[2] = {1.0, 8.0};  // indexed by s < 0

void sort_unique(std::vector<std::uint32_t>& list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

// The vertices of `vertices` and of every face around them, ascending.
std::vector<std::uint32_t> grow(const PolyMesh& mesh, const VertexLists& vertex_faces,
                                std::vector<std::uint32_t> vertices) {
    // The count is taken before the list grows, so one call adds exactly one ring and the vertices
    // appended here are not expanded themselves.
    const std::size_t n = vertices.size();
    for (std::size_t i = 0; i < n; ++i)
        for (const std::uint32_t f : vertex_faces[vertices[i]])
            vertices.insert(vertices.end(), mesh.faces[f].begin(), mesh.faces[f].end());
    sort_unique(vertices);
    return vertices;
}

// Two tangent axes of a unit normal (the branch-free construction of Duff
// et al. 2017); a normal with z = -0 takes the lower branch.
std::pair<Vec3, Vec3> tangent_frame(const Vec3& n) {
    // sigma takes the sign of n.z, which keeps |sigma + n.z| at 1 or more and the division below
    // harmless even for n = (0, 0, -1).
    const double sigma = std::signbit(n.z()) ? -1.0 : 1.0;
    const double a = -1.0 / (sigma + n.z());
    const double b = n.x() * n.y() * a;
    return {Vec3(1.0 + sigma * n.x() * n.x() * a, sigma * b, -sigma * n.x()),
            Vec3(b, sigma + n.y() * n.y() * a, -n.y())};
}

// The reference normal of a face: the input triangle facing its
// surroundings nearest to its centre, within twice its radius; else the
// smoothed area vector of its surroundings.
Vec3 reference_normal(const PolyMesh& mesh, const VertexLists& vertex_faces, const Bvh& surface,
                      std::uint32_t f) {
    const std::vector<std::uint32_t>& face = mesh.faces[f];
    Vec3 around = Vec3::Zero();
    Vec3 centre = Vec3::Zero();
    for (const std::uint32_t v : face) {
        // The face itself is counted once per corner, so its neighbours must outvote it when it is
        // turned over: in a flat grid of unit quads a reversed face adds -4, its four side
        // neighbours 8 and its four diagonal ones 4, which leaves +8.
        for (const std::uint32_t g : vertex_faces[v]) around += fan_area_vector(mesh, g);
        centre += mesh.positions[v];
    }
    if (!face.empty()) centre /= double(face.size());
    double radius = 0.0;
    for (const std::uint32_t v : face) radius = std::max(radius, (mesh.positions[v] - centre).norm());
    Vec3 reference = around;
    if (!surface.corners.empty()) {
        const NearestHit hit = nearest_point_facing_corners(surface, centre, around, 2.0 * radius);
        if (hit.found) {
            const CornerTriple& c = surface.corners[hit.triangle];
            reference = 0.5 * (c[1] - c[0]).cross(c[2] - c[0]);
        }
    }
    return unit_or_zero(reference);
}

// Holds the mesh by reference, so the const methods see each trial as soon as it is written. The
// other tables are filled once by relax_quads and are indexed by mesh vertex or face, not by place
// in the region.
struct Search {
    PolyMesh& mesh;
    const Bvh& surface;
    const LineTargets* targets;
    VertexNeighbourhoods hoods;
    VertexLists vertex_faces;
    std::vector<Vec3> face_normal;
    std::vector<std::vector<std::uint32_t>> line_neighbours;

    double cost(std::uint32_t v) const {
        double sum = 0.0;
        for (const std::uint32_t f : vertex_faces[v])
            sum += corner_sine_penalty(min_corner_sine(mesh, f, face_normal[f]));
        return sum;
    }

    // Tests the line edges found before the first move against the current positions, so the trial
    // must already be in the mesh when this is called.
    bool keeps_line_edges(std::uint32_t v) const {
        if (targets == nullptr || line_neighbours.empty()) return true;
        for (const std::uint32_t w : line_neighbours[v])
            if (!edge_on_lines(targets->segments, mesh.positions, {v, w})) return false;
        return true;
    }

    // Where a step to q lands: on the held lines for a line vertex, on the
    // input surface (keeping the vertex's offset from it) for a free one,
    // at p when it cannot be projected.
    Vec3 trial_point(std::uint32_t v, const Vec3& p, const Vec3& q, const Vec3& n,
                     const Vec3& offset, double local_length) const {
        if (hoods.marks[v] == kMarkOnLine) {
            if (targets == nullptr) return p;
            const NearestHit hit = nearest_point(targets->segments, q);
            return hit.found ? hit.point : p;
        }
        // Returning p is a harmless refusal: its cost equals the starting cost, and only a
        // strictly lower one is accepted.
        if (surface.corners.empty()) return p;
        const NearestHit hit = nearest_point_facing_corners(surface, q, n, 2.0 * local_length);
        return hit.found ? Vec3(hit.point + offset) : p;
    }
};

}  // namespace

double corner_sine_penalty(double sine) {
    if (std::isnan(sine)) return 0.0;
    // A sine of 0.25 costs 0.1^2 = 0.01, one of -0.15 costs 8 * 0.5^2 = 2; the +inf of a face
    // without corners costs 0.
    const double short_of = std::max(0.0, kSineTarget - sine);
    return short_of * short_of * kFoldWeights[sine < 0.0 ? 1 : 0];
}

void relax_quads(PolyMesh& mesh, const Bvh& surface, const LineTargets* targets,
                 std::span<const std::uint32_t> faces) {
    if (faces.empty()) return;
    Search s{mesh, surface, targets, {}, {}, {}, {}};
    {
        // The snaps of the neighbourhood build must not reach the mesh.
        PolyMesh copy = mesh;
        s.hoods = vertex_neighbourhoods(copy, targets);
    }
    s.vertex_faces = vertex_face_lists(mesh);

    std::vector<std::uint32_t> region;
    for (const std::uint32_t f : faces) {
        const std::vector<std::uint32_t>& face = at(mesh.faces, f);
        region.insert(region.end(), face.begin(), face.end());
    }
    // For one quad inside a regular grid the region goes from 4 vertices to 16 and then to 36.
    region = grow(mesh, s.vertex_faces, std::move(region));
    region = grow(mesh, s.vertex_faces, std::move(region));
    std::vector<std::uint32_t> region_faces;
    for (const std::uint32_t v : region)
        region_faces.insert(region_faces.end(), s.vertex_faces[v].begin(), s.vertex_faces[v].end());
    sort_unique(region_faces);

    // Sized for all faces but filled only around the region, which covers every face that cost can
    // ask for.
    s.face_normal.assign(mesh.faces.size(), Vec3::Zero());
    for (const std::uint32_t f : region_faces)
        s.face_normal[f] = reference_normal(mesh, s.vertex_faces, surface, f);

    if (targets != nullptr) {
        s.line_neighbours.resize(mesh.positions.size());
        for (const EdgeKey& e : line_edges(targets->segments, mesh)) {
            s.line_neighbours[e[0]].push_back(e[1]);
            s.line_neighbours[e[1]].push_back(e[0]);
        }
    }

    std::vector<double> local_length(region.size());
    for (std::size_t i = 0; i < region.size(); ++i)
        local_length[i] = local_edge_length(mesh.positions, s.hoods.neighbours, region[i]);

    double phase = 0.0;
    for (int round = 0; round < kRounds; ++round) {
        const double step = kFirstStep * std::pow(kStepDecay, double(round));
        for (std::size_t i = 0; i < region.size(); ++i) {
            const std::uint32_t v = region[i];
            if (s.hoods.marks[v] == kMarkFixed || s.vertex_faces[v].empty()) continue;
            const double cost0 = s.cost(v);
            // A vertex whose faces all reach the target sine stays put and does not advance the
            // phase.
            if (!(cost0 > 0.0)) continue;
            Vec3 n = Vec3::Zero();
            for (const std::uint32_t f : s.vertex_faces[v]) n += s.face_normal[f];
            n = unit_or_zero(n);
            if (n == Vec3::Zero()) continue;

            const auto [t1, t2] = tangent_frame(n);
            const Vec3 p = mesh.positions[v];
            const double h = step * local_length[i];
            const NearestHit below = nearest_point(surface, p);
            const Vec3 offset = below.found ? Vec3(p - below.point) : Vec3::Zero();
            Vec3 best = p;
            double best_cost = cost0;
            for (int k = 0; k < 8; ++k) {
                // The eight directions repeat every 45 degrees, so the phase step of about 137.5
                // degrees turns the next vertex's set by about 2.5 degrees.
                const double theta = k * (std::numbers::pi / 4.0) + phase;
                const Vec3 q = p + h * (std::cos(theta) * t1 + std::sin(theta) * t2);
                const Vec3 trial = s.trial_point(v, p, q, n, offset, local_length[i]);
                // Drops projections that jump to a distant part of the surface or lines: with h =
                // 0.15, a landing point more than 0.3 from p.
                if ((trial - p).norm() > 2.0 * h) continue;
                mesh.positions[v] = trial;
                const double c = s.cost(v);
                // The cost is compared first, so the line queries run only for trials that would
                // win.
                if (c < best_cost && s.keeps_line_edges(v)) {
                    best = trial;
                    best_cost = c;
                }
            }
            // Needed even when no trial won, since the mesh still holds the last one tried.
            mesh.positions[v] = best;
            phase += kPhaseStep;
        }
    }
}

}  // namespace quorvel
