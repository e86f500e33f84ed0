#include "relax/smoothing.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/parallel.hpp"

namespace quorvel {

namespace {

// q itself when the tree has nothing to offer.
Vec3 onto(const Bvh& tree, const Vec3& q) {
    const NearestHit hit = nearest_point(tree, q);
    return hit.found ? hit.point : q;
}

}  // namespace

Vec3 smooth_vertex(std::uint32_t v, std::span<const Vec3> positions,
                   const VertexNeighbourhoods& hoods, const Bvh& surface,
                   const LineTargets* targets) {
    const Vec3& p = at(positions, v);
    const std::uint8_t mark = at(hoods.marks, v);
    if (mark == kMarkFixed) return p;
    const std::span<const std::uint32_t> row = hoods.neighbours[v];

    if (mark == kMarkFree) {
        if (row.empty()) return p;
        Vec3 sum = Vec3::Zero();
        for (const std::uint32_t u : row) sum += at(positions, u);
        const Vec3 q = 0.5 * (p + sum / double(row.size()));
        return onto(surface, q);
    }

    // On a line: only line and fixed neighbours pull, so the vertex slides
    // along its line instead of being dragged off it by the free ones.
    Vec3 sum = Vec3::Zero();
    std::size_t n_pulling = 0;
    for (const std::uint32_t u : row) {
        if (at(hoods.marks, u) == kMarkFree) continue;
        sum += at(positions, u);
        ++n_pulling;
    }
    // One such neighbour means the end of a line: it stays.
    if (n_pulling < 2) return p;
    const Vec3 q = 0.5 * (p + sum / double(n_pulling));
    return targets != nullptr ? onto(targets->segments, q) : q;
}

namespace {

// The unit normal of the input triangle nearest to q; zero when the tree
// answers nothing or the triangle has no normal.
Vec3 surface_normal_at(const Bvh& surface, const Vec3& q) {
    const NearestHit hit = nearest_point(surface, q);
    if (!hit.found) return Vec3::Zero();
    const CornerTriple& c = surface.corners[hit.triangle];
    return unit_or_zero((c[1] - c[0]).cross(c[2] - c[0]));
}

// Whether the face is folded: a corner turns against the face's own
// (Newell) normal, as in a bow-tie or a dented quad, or that normal turns
// against the normal n of the input under the face. A face without an input
// normal under it is judged by its corners alone.
bool is_folded(const std::vector<std::uint32_t>& face, std::span<const Vec3> positions,
               const Vec3& n) {
    const std::size_t k = face.size();
    Vec3 own = Vec3::Zero();
    for (std::size_t i = 0; i < k; ++i) own += at(positions, face[i]).cross(positions[face[(i + 1) % k]]);
    if (n != Vec3::Zero() && own.dot(n) < 0.0) return true;
    for (std::size_t i = 0; i < k; ++i) {
        const Vec3& p = positions[face[i]];
        const Vec3 a = positions[face[(i + 1) % k]] - p;
        const Vec3 b = positions[face[(i + k - 1) % k]] - p;
        if (!(own.dot(a.cross(b)) > 0.0)) return true;
    }
    return false;
}

Vec3 centroid(const std::vector<std::uint32_t>& face, std::span<const Vec3> positions) {
    Vec3 sum = Vec3::Zero();
    for (const std::uint32_t v : face) sum += at(positions, v);
    return face.empty() ? sum : Vec3(sum / double(face.size()));
}

// Per face, the input normal under its centroid.
std::vector<Vec3> face_reference_normals(const PolyMesh& mesh, std::span<const Vec3> positions,
                                         const Bvh& surface) {
    return parallel_map(mesh.faces.size(), [&](std::size_t f) {
        return surface_normal_at(surface, centroid(mesh.faces[f], positions));
    });
}

// Faces round each vertex, ascending.
std::vector<std::vector<std::uint32_t>> faces_of_vertices(const PolyMesh& mesh) {
    std::vector<std::vector<std::uint32_t>> around(mesh.positions.size());
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f)
        for (const std::uint32_t v : mesh.faces[f]) at(around, v).push_back(f);
    return around;
}

// Takes back the moves from `before` to `after` of every vertex of a face
// that they turn over, until no face is turned that was not turned before:
// each pass puts at least one more vertex back, so it ends.
void keep_faces_unfolded(const PolyMesh& mesh, std::span<const Vec3> before,
                         std::vector<Vec3>& after, const Bvh& surface) {
    const std::vector<Vec3> normals = face_reference_normals(mesh, before, surface);
    const auto folded_at = [&](std::span<const Vec3> positions) {
        return parallel_map(mesh.faces.size(), [&](std::size_t f) {
            return char(is_folded(mesh.faces[f], positions, normals[f]));
        });
    };
    const std::vector<char> was = folded_at(before);
    while (true) {
        const std::vector<char> now = folded_at(after);
        bool reverted = false;
        for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
            if (!now[f] || was[f]) continue;
            for (const std::uint32_t v : mesh.faces[f]) {
                if (after[v] != before[v]) reverted = true;
                after[v] = before[v];
            }
        }
        if (!reverted) return;
    }
}

// The smallest corner sine of the face about its own normal (1 for a
// square, 0 or less at a reflex or degenerate corner).
double worst_corner_sine(const std::vector<std::uint32_t>& face, std::span<const Vec3> positions) {
    const std::size_t k = face.size();
    Vec3 own = Vec3::Zero();
    for (std::size_t i = 0; i < k; ++i) own += at(positions, face[i]).cross(positions[face[(i + 1) % k]]);
    const Vec3 unit = unit_or_zero(own);
    double worst = 1.0;
    for (std::size_t i = 0; i < k; ++i) {
        const Vec3& p = positions[face[i]];
        const Vec3 a = positions[face[(i + 1) % k]] - p;
        const Vec3 b = positions[face[(i + k - 1) % k]] - p;
        const double lengths = a.norm() * b.norm();
        worst = std::min(worst, lengths > 0.0 ? unit.dot(a.cross(b)) / lengths : -1.0);
    }
    return worst;
}

// Where an untangled vertex may go: a free vertex to its neighbours' mean
// and half-way to it, on the surface; a line vertex the same along its held
// lines, once towards its line and fixed neighbours and once towards all
// (a corner pinned beside it may leave no room the first way).
std::vector<Vec3> untangle_candidates(std::uint32_t v, std::span<const Vec3> positions,
                                      const VertexNeighbourhoods& hoods, const Bvh& surface,
                                      const LineTargets* targets) {
    const Vec3& p = positions[v];
    const std::span<const std::uint32_t> row = hoods.neighbours[v];
    const auto mean_of = [&](bool line_only) {
        Vec3 sum = Vec3::Zero();
        std::size_t n = 0;
        for (const std::uint32_t u : row) {
            if (line_only && hoods.marks[u] == kMarkFree) continue;
            sum += positions[u];
            ++n;
        }
        return std::pair{Vec3(n > 0 ? Vec3(sum / double(n)) : p), n};
    };
    std::vector<Vec3> candidates;
    if (hoods.marks[v] == kMarkFree) {
        const Vec3 mean = mean_of(false).first;
        for (const Vec3& q : {mean, Vec3(0.5 * (p + mean))}) candidates.push_back(onto(surface, q));
        return candidates;
    }
    if (hoods.marks[v] != kMarkOnLine || targets == nullptr) return candidates;
    for (const bool line_only : {true, false}) {
        const auto [mean, n] = mean_of(line_only);
        if (n < 2) continue;
        for (const Vec3& q : {mean, Vec3(0.5 * (p + mean))})
            candidates.push_back(onto(targets->segments, q));
    }
    return candidates;
}

// Folded faces left by the extraction: each free or line vertex of one, in
// order, tries its untangle candidates and takes the one that leaves fewer
// folded faces round it, or as many with a better worst corner, if any
// beats staying.
void untangle(PolyMesh& mesh, const Bvh& surface, const VertexNeighbourhoods& hoods,
              const LineTargets* targets) {
    const std::vector<std::vector<std::uint32_t>> around = faces_of_vertices(mesh);
    // (folded faces round v, minus the worst corner sine round v): lower is better.
    const auto star_cost = [&](std::uint32_t v) {
        std::size_t n = 0;
        double worst = 1.0;
        for (const std::uint32_t g : around[v]) {
            const Vec3 normal = surface_normal_at(surface, centroid(mesh.faces[g], mesh.positions));
            n += is_folded(mesh.faces[g], mesh.positions, normal) ? 1 : 0;
            worst = std::min(worst, worst_corner_sine(mesh.faces[g], mesh.positions));
        }
        return std::pair{n, -worst};
    };
    for (int sweep = 0; sweep < 8; ++sweep) {
        const std::vector<std::uint32_t> folded = folded_faces(mesh, surface);
        if (folded.empty()) return;
        bool moved = false;
        for (const std::uint32_t f : folded) {
            for (const std::uint32_t v : mesh.faces[f]) {
                if (hoods.marks[v] == kMarkFixed || hoods.neighbours[v].empty()) continue;
                const Vec3 old = mesh.positions[v];
                auto best_cost = star_cost(v);
                if (best_cost.first == 0) continue;
                Vec3 best = old;
                for (const Vec3& candidate :
                     untangle_candidates(v, mesh.positions, hoods, surface, targets)) {
                    mesh.positions[v] = candidate;
                    const auto cost = star_cost(v);
                    if (cost < best_cost) {
                        best_cost = cost;
                        best = candidate;
                    }
                }
                mesh.positions[v] = best;
                moved = moved || best != old;
            }
        }
        if (!moved) return;
    }
}

}  // namespace

std::vector<std::uint32_t> folded_faces(const PolyMesh& mesh, const Bvh& surface) {
    const std::vector<Vec3> normals = face_reference_normals(mesh, mesh.positions, surface);
    std::vector<std::uint32_t> folded;
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f)
        if (is_folded(mesh.faces[f], mesh.positions, normals[f])) folded.push_back(f);
    return folded;
}

bool face_is_folded(const std::vector<std::uint32_t>& face, std::span<const Vec3> positions,
                    const Bvh& surface) {
    return is_folded(face, positions, surface_normal_at(surface, centroid(face, positions)));
}

void smooth_on_surface(PolyMesh& mesh, const Bvh& surface, const LineTargets* targets,
                       std::uint64_t count, StopToken stop) {
    const VertexNeighbourhoods hoods = vertex_neighbourhoods(mesh, targets);
    const std::size_t n = mesh.positions.size();
    for (std::uint64_t round = 0; round < count; ++round) {
        if (stop.stop_requested("smoothing")) return;
        std::vector<Vec3> next = parallel_map(n, [&](std::size_t v) {
            return smooth_vertex(static_cast<std::uint32_t>(v), mesh.positions, hoods, surface,
                                 targets);
        });
        keep_faces_unfolded(mesh, mesh.positions, next, surface);
        mesh.positions = std::move(next);
    }
    // Free vertices end on the input even where that folds a face: a
    // vertex off the surface is the worse fault, and untangling follows.
    parallel_for(n, [&](std::size_t v) {
        if (hoods.marks[v] == kMarkFree) mesh.positions[v] = onto(surface, mesh.positions[v]);
    });
    untangle(mesh, surface, hoods, targets);
}

}  // namespace quorvel
