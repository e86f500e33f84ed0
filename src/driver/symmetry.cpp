#include "driver/symmetry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "base/format.hpp"
#include "base/parallel.hpp"
#include "driver/remesh.hpp"
#include "meshing/creases.hpp"
#include "preprocess/work_surface.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {
namespace {

using u32 = std::uint32_t;

int axis_index(SymmetryAxis axis) { return static_cast<int>(axis); }

// The mirror image; 0 - x rather than -x, so a point on the plane is its
// own image bit for bit (no -0 beside a +0).
Vec3 mirrored(Vec3 p, int axis) {
    p[axis] = 0.0 - p[axis];
    return p;
}

// The side value of a cut: 0 on the plane (within snap), the coordinate
// elsewhere; NaN stays NaN and so crosses nothing.
double side_value(double coordinate, double snap) {
    return std::abs(coordinate) > snap || std::isnan(coordinate) ? coordinate : 0.0;
}

// The three weights of `point` on triangle t, corner 0 first.
std::array<double, 3> barycentric_weights(const TriMesh& mesh, u32 t, const Vec3& point) {
    const SurfaceLocation on = barycentric_on_triangle(mesh, t, point);
    return {1.0 - on.weight1 - on.weight2, on.weight1, on.weight2};
}

// Plane edges, (smaller, larger) pairs, as lines from the smaller to the
// larger end: sorted by (larger, smaller), each once.
std::vector<GuideLine> plane_lines_of(std::vector<EdgeKey> edges, const std::vector<Vec3>& positions) {
    std::sort(edges.begin(), edges.end(), [](const EdgeKey& a, const EdgeKey& b) {
        return std::pair{a[1], a[0]} < std::pair{b[1], b[0]};
    });
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<GuideLine> lines;
    lines.reserve(edges.size());
    for (const EdgeKey& e : edges) lines.push_back({at(positions, e[0]), at(positions, e[1])});
    return lines;
}

struct RingItem {
    u32 vertex = 0;
    double value = 0.0;
};

// The mapping rule shared by the three side lists: an entry whose ends are
// kept becomes its kept edge and then its image, each only when it is an
// edge of the welded mesh not yet given out.
template <class Entry, class Make>
std::vector<Entry> mirror_entries(const MirrorWeld& weld, std::span<const Entry> entries,
                                  const Make& make) {
    std::vector<Entry> out;
    EdgeSet given(2 * entries.size());
    const auto give = [&](const Entry& entry, u32 m, u32 n) {
        const EdgeKey key = edge_key(m, n);
        if (weld.edges.find(key) == nullptr) return;
        if (!given.try_emplace(key, 1).second) return;
        out.push_back(make(entry, m, n));
    };
    const auto image = [&](u32 v) { return at(weld.mirror_map, v); };
    for (const Entry& entry : entries) {
        const auto [a, b] = make.ends(entry);
        const u32 m = at(weld.vertex_map, a), n = at(weld.vertex_map, b);
        if (m == kNone || n == kNone) continue;
        if (const u32* mid = weld.split_mids.find(edge_key(m, n))) {
            give(entry, m, *mid);
            give(entry, *mid, n);
            give(entry, image(m), image(*mid));
            give(entry, image(*mid), image(n));
            continue;
        }
        give(entry, m, n);
        give(entry, image(m), image(n));
    }
    return out;
}

struct PairRule {
    std::pair<u32, u32> ends(const VertexPair& p) const { return p; }
    VertexPair operator()(const VertexPair&, u32 m, u32 n) const { return {m, n}; }
};

struct CurveEdgeRule {
    std::pair<u32, u32> ends(const CurveEdge& e) const { return {e.a, e.b}; }
    CurveEdge operator()(const CurveEdge& e, u32 m, u32 n) const { return {m, n, e.curve}; }
};

struct CreaseRule {
    std::pair<u32, u32> ends(const Crease& c) const { return {c.a, c.b}; }
    Crease operator()(const Crease& c, u32 m, u32 n) const { return {m, n, c.weight}; }
};

}  // namespace

std::string_view axis_letter(SymmetryAxis axis) { return symmetry_axis_name(axis); }

double largest_mirror_distance(const TriMesh& mesh, SymmetryAxis axis) {
    const int k = axis_index(axis);
    const Bvh tree = build_bvh_for_mesh(mesh);
    const std::size_t nv = mesh.positions.size();
    const std::size_t n_samples = nv + 4 * mesh.triangles.size();
    const auto sample = [&](std::size_t i) -> Vec3 {
        if (i < nv) return mesh.positions[i];
        const std::size_t t = (i - nv) / 4;
        const Tri& tri = mesh.triangles[t];
        const Vec3& p0 = at(mesh.positions, tri[0]);
        const Vec3& p1 = at(mesh.positions, tri[1]);
        const Vec3& p2 = at(mesh.positions, tri[2]);
        switch ((i - nv) % 4) {
            case 0: return (p0 + p1 + p2) / 3.0;
            case 1: return 0.5 * (p0 + p1);
            case 2: return 0.5 * (p1 + p2);
            default: return 0.5 * (p0 + p2);
        }
    };
    // Distances collected by index; a miss stands as +infinity, which then
    // holds the largest there as the rule asks.
    std::vector<double> distances(n_samples);
    parallel_for(n_samples, 256, [&](std::size_t i) {
        const NearestHit hit = nearest_point(tree, mirrored(sample(i), k));
        distances[i] = hit.found ? std::sqrt(hit.squared_distance)
                                 : std::numeric_limits<double>::infinity();
    });
    double largest = 0.0;
    for (const double d : distances)
        if (!std::isnan(d)) largest = std::max(largest, d);
    return largest;
}

Status check_mirror_symmetry(const TriMesh& mesh, SymmetryAxis axis, double tolerance) {
    const int k = axis_index(axis);
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (const Vec3& p : mesh.positions) {
        if (std::isnan(p[k])) continue;
        lo = std::min(lo, p[k]);
        hi = std::max(hi, p[k]);
    }
    if (mesh.positions.empty() || !(lo < 0.0 && 0.0 < hi))
        return Error::invalid_parameters(format(
            "symmetry across {}: the model is not on both sides of the plane through its origin",
            axis_letter(axis)));
    const double diagonal = bounding_box_diagonal(mesh);
    const double d = largest_mirror_distance(mesh, axis);
    if (d > tolerance * diagonal)
        return Error::invalid_parameters(
            format("symmetry across {}: the model is not the same on both sides of the plane "
                   "through its origin (a point is {:.2} % of its size away from the mirror "
                   "image, {:.2} % allowed)",
                   axis_letter(axis), d * 100.0 / diagonal, tolerance * 100.0));
    return {};
}

CutMesh cut_at_mirror_plane(const TriMesh& mesh, SymmetryAxis axis, double snap) {
    const int k = axis_index(axis);
    CutMesh cut;
    cut.mesh.positions = mesh.positions;
    std::vector<double> side(mesh.positions.size());
    for (std::size_t v = 0; v < side.size(); ++v) {
        side[v] = side_value(mesh.positions[v][k], snap);
        if (side[v] == 0.0) cut.mesh.positions[v][k] = 0.0;
    }

    FlatHashMap<EdgeKey, u32, ArrayHash<u32, 2>> split_of(mesh.triangles.size());
    const auto split_vertex = [&](u32 a, u32 b) {
        const auto [entry, is_new] =
            split_of.try_emplace(edge_key(a, b), static_cast<u32>(cut.mesh.positions.size()));
        if (is_new) {
            QUORVEL_CHECK(cut.mesh.positions.size() < kNone, "cut vertex ids fit in u32");
            const double t = side[a] / (side[a] - side[b]);
            const Vec3& pa = mesh.positions[a];
            Vec3 p = pa + t * (mesh.positions[b] - pa);
            p[k] = 0.0;
            cut.mesh.positions.push_back(p);
            cut.splits.push_back({a, b, t});
        }
        return entry;
    };
    const auto on_plane = [&](u32 v) { return side[v] == 0.0; };

    std::vector<EdgeKey> plane_edges;
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        const Tri& tri = mesh.triangles[t];
        for (const u32 v : tri) at(side, v);  // a corner outside the mesh is a fault here
        RingItem ring[5];
        int n = 0;
        for (int c = 0; c < 3; ++c) {
            const u32 a = tri[c], b = tri[(c + 1) % 3];
            ring[n++] = {a, side[a]};
            if ((side[a] > 0.0 && side[b] < 0.0) || (side[a] < 0.0 && side[b] > 0.0))
                ring[n++] = {split_vertex(a, b), 0.0};
        }
        int zeros[2] = {-1, -1};
        int n_zeros = 0;
        for (int i = 0; i < n; ++i) {
            if (ring[i].value != 0.0) continue;
            if (n_zeros < 2) zeros[n_zeros] = i;
            ++n_zeros;
        }

        if (n == 3 || n_zeros != 2) {
            // Unsplit (a NaN corner splits one edge without a second zero:
            // such a triangle is left whole rather than cut wrongly).
            cut.mesh.triangles.push_back(tri);
            cut.triangle_map.push_back(static_cast<u32>(t));
            if (n != 3) continue;
            for (int c = 0; c < 3; ++c) {
                const u32 a = tri[c], b = tri[(c + 1) % 3];
                if (a < b && on_plane(a) && on_plane(b)) plane_edges.push_back({a, b});
            }
            continue;
        }
        // Two polygons between the zeros, z1 to z2 and z2 round to z1, each
        // fanned from its first item.
        for (const auto& [from, to] : {std::pair{zeros[0], zeros[1]}, std::pair{zeros[1], zeros[0]}}) {
            u32 polygon[5];
            int m = 0;
            for (int i = from;; i = (i + 1) % n) {
                polygon[m++] = ring[i].vertex;
                if (i == to) break;
            }
            for (int j = 1; j + 1 < m; ++j) {
                cut.mesh.triangles.push_back({polygon[0], polygon[j], polygon[j + 1]});
                cut.triangle_map.push_back(static_cast<u32>(t));
            }
        }
        plane_edges.push_back(edge_key(ring[zeros[0]].vertex, ring[zeros[1]].vertex));
    }

    cut.plane_lines = plane_lines_of(std::move(plane_edges), cut.mesh.positions);
    return cut;
}

std::vector<double> cut_weights(const CutMesh& cut, std::span<const double> weights) {
    std::vector<double> out(weights.begin(), weights.end());
    out.reserve(weights.size() + cut.splits.size());
    for (const PlaneSplit& s : cut.splits)
        out.push_back(s.t * at(weights, s.b) + (1.0 - s.t) * at(weights, s.a));
    return out;
}

std::vector<std::uint32_t> cut_groups(const CutMesh& cut, std::span<const std::uint32_t> groups) {
    std::vector<std::uint32_t> out;
    out.reserve(cut.triangle_map.size());
    for (const u32 t : cut.triangle_map) out.push_back(at(groups, t));
    return out;
}

namespace {

// Vertices on an edge of one face and within snap of the plane: the weld
// joins the half to its image there.
std::vector<char> seam_vertices(const PolyMesh& mesh, const EdgeUseMap& uses, int k,
                                double snap) {
    std::vector<char> seam(mesh.positions.size(), 0);
    for (const auto& [edge, count] : uses) {
        if (count != 1) continue;
        for (const u32 v : edge)
            if (std::abs(at(mesh.positions, v)[k]) <= snap) seam[v] = 1;
    }
    return seam;
}

// Splits the edges of two or more faces with both ends on the seam, as
// `keep_mirror_half` tells; the new vertices and faces are appended.
void split_plane_edges(MirrorHalf& half, int k, double snap, const PlaneEdgeLift& lift) {
    PolyMesh& mesh = half.mesh;
    const EdgeUseMap uses = edge_use_counts(mesh);
    const std::vector<char> seam = seam_vertices(mesh, uses, k, snap);
    // The faces at each such edge, in face order.
    std::map<EdgeKey, std::vector<u32>> faces_at;
    for (const auto& [edge, count] : uses)
        if (count >= 2 && seam[edge[0]] && seam[edge[1]]) faces_at.emplace(edge, std::vector<u32>{});
    if (faces_at.empty()) return;
    const auto edge_of = [&](const std::vector<u32>& face, std::size_t c) {
        return edge_key(face[c], face[(c + 1) % face.size()]);
    };
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        for (std::size_t c = 0; c < mesh.faces[f].size(); ++c)
            if (const auto entry = faces_at.find(edge_of(mesh.faces[f], c)); entry != faces_at.end())
                entry->second.push_back(static_cast<u32>(f));
    const auto flat = [&](u32 f) {
        const auto& face = mesh.faces[f];
        return std::all_of(face.begin(), face.end(),
                           [&](u32 v) { return mesh.positions[v][k] == 0.0; });
    };

    // An edge between a face in the plane and one off it becomes a border
    // when the flat face goes, and needs no split; one between two faces off
    // the plane, or two in it, does.
    std::set<EdgeKey> split;
    for (const auto& [edge, faces] : faces_at) {
        const auto n_flat = std::count_if(faces.begin(), faces.end(), flat);
        if (faces.size() != 2 || n_flat != 1) split.insert(edge);
    }
    // A flat face with a split edge stands off the plane, so its other plane
    // edges need splitting too. One that goes must take a single run of the
    // border with it (else it joins two loops, or opens a new one) and leave
    // each corner on one border run (a corner that would end with more than
    // two border edges pinches two loops there); one that does not is split
    // as well.
    const auto split_all_of = [&](u32 f) {
        bool added = false;
        const auto& face = mesh.faces[f];
        for (std::size_t c = 0; c < face.size(); ++c)
            if (faces_at.contains(edge_of(face, c)))
                added = split.insert(edge_of(face, c)).second || added;
        return added;
    };
    std::vector<u32> flat_faces;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        if (flat(static_cast<u32>(f))) flat_faces.push_back(static_cast<u32>(f));
    for (bool more = true; more;) {
        more = false;
        std::vector<u32> going;
        for (const u32 f : flat_faces) {
            const auto& face = mesh.faces[f];
            bool whole = true;
            for (std::size_t c = 0; c < face.size(); ++c)
                whole = whole && !split.contains(edge_of(face, c));
            if (whole) going.push_back(f);
            else more = split_all_of(f) || more;
        }
        if (more) continue;
        std::map<EdgeKey, std::uint32_t> gone_uses;
        std::map<u32, int> borders;  // border edges at the corners of going faces, after
        for (const u32 f : going) {
            const auto& face = mesh.faces[f];
            for (std::size_t c = 0; c < face.size(); ++c) {
                ++gone_uses[edge_of(face, c)];
                borders.emplace(face[c], 0);
            }
        }
        for (const auto& [edge, count] : uses) {
            if (!borders.contains(edge[0]) && !borders.contains(edge[1])) continue;
            const auto gone = gone_uses.find(edge);
            const std::uint32_t left = count - (gone == gone_uses.end() ? 0 : gone->second);
            if (left != 1) continue;
            for (const u32 v : edge)
                if (const auto b = borders.find(v); b != borders.end()) ++b->second;
        }
        for (const u32 f : going) {
            const auto& face = mesh.faces[f];
            const auto border_edge = [&](std::size_t c) { return uses.at(edge_of(face, c)) == 1; };
            std::size_t turns = 0, border_edges = 0;
            for (std::size_t c = 0; c < face.size(); ++c) {
                turns += border_edge(c) != border_edge((c + 1) % face.size());
                border_edges += border_edge(c);
            }
            const bool one_run = turns == 2 || border_edges == face.size();
            if (!one_run ||
                std::any_of(face.begin(), face.end(), [&](u32 v) { return borders[v] > 2; }))
                more = split_all_of(f) || more;
        }
    }
    if (split.empty()) return;

    // Each edge to split, in key order, with the lowest height off the plane
    // among the corners of its faces (+infinity while none is).
    std::map<EdgeKey, double> lowest;
    for (const EdgeKey& edge : split) {
        double low = std::numeric_limits<double>::infinity();
        for (const u32 f : faces_at.at(edge))
            for (const u32 v : mesh.faces[f])
                if (const double h = mesh.positions[v][k]; h > snap) low = std::min(low, h);
        lowest.emplace(edge, low);
    }

    FlatHashMap<EdgeKey, u32, ArrayHash<u32, 2>> mid_of(lowest.size());
    for (const auto& [edge, low] : lowest) {
        const Vec3 a = mesh.positions[edge[0]], b = mesh.positions[edge[1]];
        std::optional<Vec3> p = lift ? lift(a, b) : std::nullopt;
        if (!p || !((*p)[k] > snap)) {
            p = 0.5 * (a + b);
            (*p)[k] = std::min(0.25 * (b - a).norm(), 0.5 * low);
        }
        QUORVEL_CHECK(mesh.positions.size() < kNone, "kept vertex ids fit in u32");
        const auto mid = static_cast<u32>(mesh.positions.size());
        mesh.positions.push_back(*p);
        half.moves.push_back(0.0);
        half.splits.push_back({edge[0], edge[1], mid});
        mid_of.try_emplace(edge, mid);
    }

    const std::size_t nf = mesh.faces.size();
    for (std::size_t f = 0; f < nf; ++f) {
        const std::vector<u32> face = mesh.faces[f];
        std::vector<u32> corners;
        std::size_t first_mid = 0;
        for (std::size_t c = 0; c < face.size(); ++c) {
            corners.push_back(face[c]);
            if (const u32* mid = mid_of.find(edge_key(face[c], face[(c + 1) % face.size()]))) {
                if (corners.size() == c + 1) first_mid = corners.size();
                corners.push_back(*mid);
            }
        }
        if (corners.size() == face.size()) continue;
        const std::size_t e = first_mid - 1;  // the first split side, face[e] to face[e + 1]
        const auto corner = [&](std::size_t i) { return face[(e + i) % face.size()]; };
        if (face.size() == 4 && corners.size() == 6) {
            // A quad split on two opposite sides becomes two quads across
            // the new vertices, as a quad mesh would have them.
            if (const u32* far = mid_of.find(edge_key(corner(2), corner(3)))) {
                const u32 near = corners[first_mid];
                mesh.faces[f] = {near, corner(1), corner(2), *far};
                mesh.faces.push_back({corner(0), near, *far, corner(3)});
                half.face_sources.push_back(half.face_sources[f]);
                continue;
            }
        }
        std::rotate(corners.begin(), corners.begin() + static_cast<std::ptrdiff_t>(first_mid),
                    corners.end());
        if (face.size() == 4 && corners.size() == 5) {
            // One split side: the new vertex stands inside the quad's span,
            // where a pentagon would turn in; a quad and a triangle do not.
            mesh.faces[f] = {corners[0], corners[1], corners[2], corners[3]};
            mesh.faces.push_back({corners[0], corners[3], corners[4]});
            half.face_sources.push_back(half.face_sources[f]);
            continue;
        }
        if (face.size() != 3) {
            mesh.faces[f] = std::move(corners);
            continue;
        }
        // Every triangle of the fan has the new vertex, so none lies in the plane.
        mesh.faces[f] = {corners[0], corners[1], corners[2]};
        for (std::size_t j = 2; j + 1 < corners.size(); ++j) {
            mesh.faces.push_back({corners[0], corners[j], corners[j + 1]});
            half.face_sources.push_back(half.face_sources[f]);
        }
    }
}

// The cosine past which a seam corner counts as no corner: within about 5
// degrees of straight, or of folded back on itself.
constexpr double kStraightCorner = 0.996;

// Drops from each face of four or more corners its first seam corner that
// is no corner: used by that face alone, between two of its border edges
// along the plane, and in line with its neighbours (straight on, or a
// spike back along the plane) or turned into the face. Instant meshes
// leaves such quads where three corners were moved onto the plane: the
// middle one folds the face and leaves a vertex of two faces on the seam.
// Without it the face keeps its shape up to that notch, one corner smaller.
// A polygon's normal, not unit: the sum of its edges' cross products.
Vec3 newell_normal(const std::vector<u32>& face, const std::vector<Vec3>& positions) {
    Vec3 normal = Vec3::Zero();
    for (std::size_t c = 0; c < face.size(); ++c)
        normal += positions[face[c]].cross(positions[face[(c + 1) % face.size()]]);
    return normal;
}

void drop_straight_seam_corners(PolyMesh& mesh, int k, double snap) {
    const EdgeUseMap uses = edge_use_counts(mesh);
    const std::vector<char> seam = seam_vertices(mesh, uses, k, snap);
    std::vector<u32> faces_at(mesh.positions.size(), 0);
    for (const auto& face : mesh.faces)
        for (const u32 v : face) ++faces_at[v];
    const auto border = [&](u32 a, u32 b) {
        const auto found = uses.find(edge_key(a, b));
        return found != uses.end() && found->second == 1;
    };
    for (auto& face : mesh.faces) {
        const std::size_t n = face.size();
        if (n < 4) continue;
        for (std::size_t c = 0; c < n; ++c) {
            const u32 before = face[(c + n - 1) % n];
            const u32 v = face[c];
            const u32 after = face[(c + 1) % n];
            if (!seam[v] || !seam[before] || !seam[after] || faces_at[v] != 1 ||
                !border(before, v) || !border(v, after))
                continue;
            const Vec3 a = mesh.positions[before] - mesh.positions[v];
            const Vec3 b = mesh.positions[after] - mesh.positions[v];
            const double lengths = a.norm() * b.norm();
            if (!(lengths > 0.0)) continue;
            const bool in_line = std::abs(a.dot(b)) >= kStraightCorner * lengths;
            const bool turned_in = b.cross(a).dot(newell_normal(face, mesh.positions)) < 0.0;
            if (!in_line && !turned_in) continue;
            face.erase(face.begin() + static_cast<std::ptrdiff_t>(c));
            break;
        }
    }
}

}  // namespace

MirrorHalf keep_mirror_half(const PolyMesh& mesh, SymmetryAxis axis, double snap,
                            const PlaneEdgeLift& lift) {
    const int k = axis_index(axis);
    const std::size_t nv = mesh.positions.size();
    std::vector<char> kept(mesh.faces.size(), 0);
    std::vector<char> used_by_dropped(nv, 0);
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const auto& face = mesh.faces[f];
        double sum = 0.0;
        for (const u32 v : face) sum += at(mesh.positions, v)[k];
        const double mean = sum / static_cast<double>(face.size());
        kept[f] = !face.empty() && mean >= 0.0;  // a NaN mean is not >= 0
        if (!kept[f])
            for (const u32 v : face) used_by_dropped[v] = 1;
    }

    // Every kept face, its corners put on the plane where they must be, and
    // the plane edges split.
    MirrorHalf all;
    std::vector<u32> number(nv, kNone);
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        if (kept[f])
            for (const u32 v : mesh.faces[f]) number[v] = 0;
    for (std::size_t v = 0; v < nv; ++v) {
        if (number[v] == kNone) continue;
        number[v] = static_cast<u32>(all.mesh.positions.size());
        Vec3 p = mesh.positions[v];
        double move = 0.0;
        if (used_by_dropped[v] || p[k] < 0.0) {
            move = std::abs(p[k]);
            p[k] = 0.0;
        }
        all.mesh.positions.push_back(p);
        all.moves.push_back(move);
    }
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        if (!kept[f]) continue;
        std::vector<u32> face;
        face.reserve(mesh.faces[f].size());
        for (const u32 v : mesh.faces[f]) face.push_back(number[v]);
        all.mesh.faces.push_back(std::move(face));
        all.face_sources.push_back(static_cast<u32>(f));
    }
    split_plane_edges(all, k, snap, lift);
    drop_straight_seam_corners(all.mesh, k, snap);

    // A face with every corner on the plane lies in it: it would be its own
    // image, so it goes. Kept vertices are those of the faces that stay, in
    // order, so a vertex used only by faces in the plane does not stand alone.
    const auto lies_in_plane = [&](const std::vector<u32>& face) {
        return std::all_of(face.begin(), face.end(),
                           [&](u32 v) { return all.mesh.positions[v][k] == 0.0; });
    };
    MirrorHalf half;
    std::vector<u32> renumber(all.mesh.positions.size(), kNone);
    std::vector<char> face_stays(all.mesh.faces.size(), 0);
    for (std::size_t f = 0; f < all.mesh.faces.size(); ++f) {
        face_stays[f] = !lies_in_plane(all.mesh.faces[f]);
        if (face_stays[f])
            for (const u32 v : all.mesh.faces[f]) renumber[v] = 0;
    }
    for (std::size_t v = 0; v < renumber.size(); ++v) {
        if (renumber[v] == kNone) continue;
        renumber[v] = static_cast<u32>(half.mesh.positions.size());
        half.mesh.positions.push_back(all.mesh.positions[v]);
        half.moves.push_back(all.moves[v]);
    }
    half.vertex_map.assign(nv, kNone);
    for (std::size_t v = 0; v < nv; ++v)
        if (number[v] != kNone) half.vertex_map[v] = renumber[number[v]];
    for (std::size_t f = 0; f < all.mesh.faces.size(); ++f) {
        if (!face_stays[f]) continue;
        std::vector<u32> face = std::move(all.mesh.faces[f]);
        for (u32& v : face) v = renumber[v];
        half.mesh.faces.push_back(std::move(face));
        half.face_sources.push_back(all.face_sources[f]);
    }
    // The fan of a split edge never lies in the plane, so its three
    // vertices all stay.
    for (const PlaneEdgeSplit& split : all.splits)
        half.splits.push_back({renumber[split.a], renumber[split.b], renumber[split.mid]});
    return half;
}

MirrorWeld weld_mirror_halves(MirrorHalf half, SymmetryAxis axis, double snap) {
    const int k = axis_index(axis);
    MirrorWeld weld;
    const std::vector<char> seam =
        seam_vertices(half.mesh, edge_use_counts(half.mesh), k, snap);
    weld.vertex_map = std::move(half.vertex_map);
    weld.moves = std::move(half.moves);
    weld.mesh.positions = std::move(half.mesh.positions);
    const std::size_t nv = weld.mesh.positions.size();
    for (const PlaneEdgeSplit& split : half.splits)
        weld.split_mids.try_emplace(edge_key(split.a, split.b), split.mid);
    weld.mirror_map.resize(nv);
    for (std::size_t v = 0; v < nv; ++v) {
        if (seam[v]) {
            weld.mesh.positions[v][k] = 0.0;
            weld.mirror_map[v] = static_cast<u32>(v);
            continue;
        }
        QUORVEL_CHECK(weld.mesh.positions.size() < kNone, "welded vertex ids fit in u32");
        weld.mirror_map[v] = static_cast<u32>(weld.mesh.positions.size());
        weld.mesh.positions.push_back(mirrored(weld.mesh.positions[v], k));
    }

    const std::size_t nf = half.mesh.faces.size();
    weld.mesh.faces = std::move(half.mesh.faces);
    weld.mesh.faces.reserve(2 * nf);
    for (std::size_t f = 0; f < nf; ++f) {
        const auto& face = weld.mesh.faces[f];
        std::vector<u32> image(face.rbegin(), face.rend());
        for (u32& v : image) v = weld.mirror_map[v];
        weld.mesh.faces.push_back(std::move(image));
    }
    weld.face_map = half.face_sources;
    weld.face_map.insert(weld.face_map.end(), half.face_sources.begin(), half.face_sources.end());

    for (const auto& face : weld.mesh.faces)
        for (std::size_t c = 0; c < face.size(); ++c)
            weld.edges.try_emplace(edge_key(face[c], face[(c + 1) % face.size()]), 1);
    return weld;
}

MirrorWeld mirror_and_weld(const PolyMesh& inner, SymmetryAxis axis, double snap,
                           const PlaneEdgeLift& lift) {
    return weld_mirror_halves(keep_mirror_half(inner, axis, snap, lift), axis, snap);
}

std::vector<VertexPair> mirror_edge_pairs(const MirrorWeld& weld,
                                          std::span<const VertexPair> pairs) {
    return mirror_entries(weld, pairs, PairRule{});
}

std::vector<CurveEdge> mirror_curve_edges(const MirrorWeld& weld,
                                          std::span<const CurveEdge> edges) {
    return mirror_entries(weld, edges, CurveEdgeRule{});
}

std::vector<Crease> mirror_creases(const MirrorWeld& weld, std::span<const Crease> creases) {
    return mirror_entries(weld, creases, CreaseRule{});
}

CutHalf half_of_cut(const CutMesh& cut, SymmetryAxis axis) {
    const int k = axis_index(axis);
    const TriMesh& mesh = cut.mesh;
    const auto x = [&](u32 v) { return at(mesh.positions, v)[k]; };
    CutHalf half;
    std::vector<char> used(mesh.positions.size(), 0);
    std::vector<std::size_t> kept;
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        const Tri& tri = mesh.triangles[t];
        // A cut triangle lies on one side; those in the plane would be their
        // own images, like the result faces there.
        const bool off_plane = x(tri[0]) > 0.0 || x(tri[1]) > 0.0 || x(tri[2]) > 0.0;
        if (!off_plane || x(tri[0]) < 0.0 || x(tri[1]) < 0.0 || x(tri[2]) < 0.0) continue;
        kept.push_back(t);
        for (const u32 v : tri) used[v] = 1;
    }
    std::vector<u32> number(mesh.positions.size(), kNone);
    for (std::size_t v = 0; v < used.size(); ++v) {
        if (!used[v]) continue;
        number[v] = static_cast<u32>(half.mesh.positions.size());
        half.mesh.positions.push_back(mesh.positions[v]);
        half.vertex_origin.push_back(static_cast<u32>(v));
    }
    std::vector<EdgeKey> plane_edges;
    for (const std::size_t t : kept) {
        const Tri& tri = mesh.triangles[t];
        const Tri renumbered{number[tri[0]], number[tri[1]], number[tri[2]]};
        half.mesh.triangles.push_back(renumbered);
        half.triangle_origin.push_back(at(cut.triangle_map, t));
        for (int c = 0; c < 3; ++c)
            if (x(tri[c]) == 0.0 && x(tri[(c + 1) % 3]) == 0.0)
                plane_edges.push_back(edge_key(renumbered[c], renumbered[(c + 1) % 3]));
    }
    half.plane_lines = plane_lines_of(std::move(plane_edges), half.mesh.positions);
    return half;
}

HalfCurves clip_curves_to_half(std::span<const Curve> curves, SymmetryAxis axis) {
    const int k = axis_index(axis);
    const auto dropped = [&](const Vec3& p) { return p[k] < 0.0; };
    HalfCurves out;
    for (std::size_t c = 0; c < curves.size(); ++c) {
        const Curve& curve = curves[c];
        const std::vector<Vec3>& points = curve.points;
        const std::size_t n = points.size();
        const auto first_dropped = static_cast<std::size_t>(
            std::find_if(points.begin(), points.end(), dropped) - points.begin());
        if (first_dropped == n) {
            out.curves.push_back(curve);
            out.origin.push_back(static_cast<u32>(c));
            continue;
        }
        // A closed curve is walked from a dropped point round to it again,
        // so that no run wraps past the start.
        const std::size_t start = curve.closed ? first_dropped : 0;
        const std::size_t count = curve.closed ? n + 1 : n;
        std::vector<Vec3> run;
        const auto finish = [&] {
            if (run.size() >= 2) {
                out.curves.push_back(Curve{.points = std::move(run),
                                           .closed = false,
                                           .sharp = curve.sharp,
                                           .may_let_go = curve.may_let_go});
                out.origin.push_back(static_cast<u32>(c));
            }
            run.clear();
        };
        for (std::size_t j = 0; j < count; ++j) {
            const Vec3& p = points[(start + j) % n];
            if (j > 0) {
                const Vec3& q = points[(start + j - 1) % n];
                if (dropped(q) != dropped(p)) {
                    // A point already on the plane ends or starts the run
                    // itself; otherwise the run ends or starts at the crossing.
                    if (q[k] != 0.0 && p[k] != 0.0) {
                        Vec3 crossing = q + q[k] / (q[k] - p[k]) * (p - q);
                        crossing[k] = 0.0;
                        run.push_back(crossing);
                    }
                    if (!dropped(q)) finish();
                }
            }
            if (!dropped(p)) run.push_back(p);
        }
        finish();
    }
    return out;
}

std::vector<double> put_border_on_plane(PolyMesh& inner, const CutHalf& half, SymmetryAxis axis) {
    const int k = axis_index(axis);
    std::vector<double> moves(inner.positions.size(), 0.0);
    // The half's border edges as segments, those in the plane marked.
    std::map<EdgeKey, std::uint32_t> sides;
    for (const Tri& t : half.mesh.triangles)
        for (int c = 0; c < 3; ++c) ++sides[edge_key(t[c], t[(c + 1) % 3])];
    std::vector<CornerTriple> segments;
    std::vector<char> in_plane;
    for (const auto& [edge, count] : sides) {
        if (count != 1) continue;
        const Vec3& a = at(half.mesh.positions, edge[0]);
        const Vec3& b = at(half.mesh.positions, edge[1]);
        segments.push_back({a, b, b});
        in_plane.push_back(a[k] == 0.0 && b[k] == 0.0);
    }
    if (std::find(in_plane.begin(), in_plane.end(), 1) == in_plane.end()) return moves;
    const Bvh tree = build_bvh(std::move(segments));
    std::vector<char> on_border(inner.positions.size(), 0);
    for (const auto& [edge, count] : edge_use_counts(inner))
        if (count == 1) at(on_border, edge[0]) = at(on_border, edge[1]) = 1;
    for (std::size_t v = 0; v < inner.positions.size(); ++v) {
        if (!on_border[v]) continue;
        Vec3& p = inner.positions[v];
        const NearestHit hit = nearest_point(tree, p);
        if (!hit.found || !in_plane[hit.triangle]) continue;
        moves[v] = std::abs(p[k]);
        p[k] = 0.0;
    }
    return moves;
}

namespace {

// The whole cut as the inner run's input.
CutHalf whole_of_cut(const CutMesh& cut) {
    CutHalf all{.mesh = cut.mesh,
                .plane_lines = cut.plane_lines,
                .vertex_origin = std::vector<u32>(cut.mesh.positions.size()),
                .triangle_origin = cut.triangle_map};
    for (std::size_t v = 0; v < all.vertex_origin.size(); ++v)
        all.vertex_origin[v] = static_cast<u32>(v);
    return all;
}

HalfCurves all_curves(std::span<const Curve> curves) {
    HalfCurves all{.curves = {curves.begin(), curves.end()}, .origin = {}};
    for (std::size_t c = 0; c < curves.size(); ++c) all.origin.push_back(static_cast<u32>(c));
    return all;
}

// The settings of the inner run: no symmetry, and a quad count (and the cap
// of a size range) for the half. Lengths stay as they are.
Settings half_settings(const Settings& settings) {
    Settings half = settings;
    half.symmetry.reset();
    if (const auto* quads = half.size_target.quads())
        half.size_target = SizeTarget::Quads{std::max<std::uint64_t>(1, quads->count / 2 +
                                                                            quads->count % 2)};
    half.most_quads = std::max<std::uint64_t>(1, half.most_quads / 2 + half.most_quads % 2);
    return half;
}

std::vector<std::uint64_t> caller_curves(std::span<const std::uint64_t> inner,
                                         std::span<const u32> origin) {
    std::vector<std::uint64_t> out;
    for (const std::uint64_t c : inner) out.push_back(at(origin, c));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

Result<RemeshOutput> remesh_symmetric(const Settings& settings, const TriMesh& mesh,
                                      const Guides& guides, SymmetryAxis axis,
                                      Recorder& recorder) {
    if (Status checked = check_mirror_symmetry(mesh, axis, kMirrorTolerance); !checked)
        return std::move(checked).error();
    const int k = axis_index(axis);
    const double diagonal = bounding_box_diagonal(mesh);
    const double snap = kMirrorSnap * diagonal;
    const CutMesh cut = cut_at_mirror_plane(mesh, axis, snap);
    // Instant meshes holds neither lines nor borders: it closes a border its
    // field does not follow, so a half would come back capped at the plane.
    // It meshes the whole cut input instead, and the weld snaps the kept
    // half's ragged seam onto the plane.
    const bool whole = settings.method == MethodKind::InstantMeshes;
    const CutHalf half = whole ? whole_of_cut(cut) : half_of_cut(cut, axis);

    std::optional<std::vector<double>> weights;
    std::optional<std::vector<std::uint32_t>> groups;
    if (guides.weights) {
        const std::vector<double> cut_weight = cut_weights(cut, *guides.weights);
        weights.emplace();
        for (const u32 v : half.vertex_origin) weights->push_back(at(cut_weight, v));
    }
    if (guides.groups) {
        groups.emplace();
        for (const u32 t : half.triangle_origin) groups->push_back(at(*guides.groups, t));
    }
    const HalfCurves curves = whole ? all_curves(guides.curves)
                                    : clip_curves_to_half(guides.curves, axis);
    std::vector<Pole> poles;
    std::vector<u32> pole_origin;
    for (std::size_t i = 0; i < guides.poles.size(); ++i) {
        if (!whole && guides.poles[i].position[k] < 0.0) continue;
        poles.push_back(guides.poles[i]);
        pole_origin.push_back(static_cast<u32>(i));
    }
    std::vector<GuideLine> lines;
    for (const GuideLine& line : guides.lines)
        if (whole || !(line.start[k] < 0.0 || line.end[k] < 0.0)) lines.push_back(line);
    // The half's plane edges are its border, which every method but instant
    // meshes keeps; held as lines as well, they only send the quad layout
    // up its ladder of retries. The whole cut holds them as lines.
    const std::span<const GuideLine> mirror_lines =
        whole ? std::span<const GuideLine>(half.plane_lines) : std::span<const GuideLine>();
    lines.insert(lines.end(), mirror_lines.begin(), mirror_lines.end());
    Guides inner_guides{.curves = curves.curves,
                        .lines = lines,
                        .mirror_lines = mirror_lines,
                        .poles = poles};
    if (weights) inner_guides.weights = std::span<const double>(*weights);
    if (groups) inner_guides.groups = std::span<const std::uint32_t>(*groups);

    Settings inner_settings = settings;
    inner_settings.symmetry.reset();
    if (!whole) inner_settings = half_settings(settings);
    Result<RemeshOutput> inner = remesh(inner_settings, half.mesh, inner_guides, recorder);
    if (!inner) {
        Error error = std::move(inner).error();
        if (error.kind() == ErrorKind::LockedCurves)
            return Error::locked_curves(caller_curves(error.curves(), curves.origin),
                                        error.reason());
        return error;
    }
    RemeshOutput output = std::move(*inner);
    // A size range asked the half for its quads; the report speaks of the whole.
    if (!whole) output.report.quads_wanted *= 2.0;

    const std::vector<double> border_moves =
        whole ? std::vector<double>{} : put_border_on_plane(output.mesh, half, axis);
    // A plane edge's new vertex goes onto the input straight above the
    // edge's middle, within the edge's length: the roof of a hollow, or the
    // far wall of a thin part, that the inner run's coarse faces spanned
    // flat.
    std::optional<Bvh> half_tree;
    const auto onto_input = [&](const Vec3& a, const Vec3& b) -> std::optional<Vec3> {
        if (!half_tree) half_tree = build_bvh_for_mesh(half.mesh);
        Vec3 up = Vec3::Zero();
        up[k] = 1.0;
        const Vec3 middle = 0.5 * (a + b);
        const double reach = (b - a).norm();
        const RayHit front = cast_ray_front(*half_tree, middle, up, reach);
        const RayHit back = cast_ray_back(*half_tree, middle, up, reach);
        if (!front.found && !back.found) return std::nullopt;
        const double t = !back.found ? front.distance
                         : !front.found ? back.distance
                                        : std::min(front.distance, back.distance);
        return middle + t * up;
    };
    MirrorWeld weld = mirror_and_weld(output.mesh, axis, snap, onto_input);
    for (std::size_t v = 0; v < border_moves.size(); ++v)
        if (const u32 m = weld.vertex_map[v]; m != kNone)
            weld.moves[m] = std::max(weld.moves[m], border_moves[v]);
    output.hard_edges = mirror_edge_pairs(weld, output.hard_edges);
    output.guide_edges = mirror_edge_pairs(weld, output.guide_edges);
    output.sharp_curve_edges = mirror_edge_pairs(weld, output.sharp_curve_edges);
    output.curve_edges = mirror_curve_edges(weld, output.curve_edges);
    for (CurveEdge& edge : output.curve_edges) edge.curve = at(curves.origin, edge.curve);
    {
        const std::vector<std::uint64_t> inner_let_go(output.curves_let_go.begin(),
                                                      output.curves_let_go.end());
        const std::vector<std::uint64_t> let_go = caller_curves(inner_let_go, curves.origin);
        output.curves_let_go.assign(let_go.begin(), let_go.end());
    }
    output.creases = mirror_creases(weld, output.creases);
    normalize_creases(output.creases);
    if (!output.face_groups.empty()) {
        std::vector<std::uint32_t> face_groups;
        face_groups.reserve(weld.face_map.size());
        for (const u32 f : weld.face_map) face_groups.push_back(at(output.face_groups, f));
        output.face_groups = std::move(face_groups);
    }
    // Pole records name triangles of what the inner run meshed; the caller
    // knows only its own, so each pole on the kept side goes to the input
    // triangle its triangle came from, located there anew (a cut triangle
    // lies in its input triangle's plane). The poles of the image follow,
    // located on the input by their nearest point; they answer no pole.
    std::vector<ResultPole> poles_kept;
    for (ResultPole pole : output.poles) {
        if (pole.point[k] < 0.0) continue;
        pole.triangle = at(half.triangle_origin, pole.triangle);
        pole.barycentric = barycentric_weights(mesh, pole.triangle, pole.point);
        if (pole.imposed) pole.imposed = at(pole_origin, *pole.imposed);
        poles_kept.push_back(pole);
    }
    const Bvh input_tree = poles_kept.empty() ? Bvh{} : build_bvh_for_mesh(mesh);
    output.poles = poles_kept;
    for (const ResultPole& pole : poles_kept) {
        if (pole.point[k] == 0.0) continue;
        const NearestHit hit = nearest_point(input_tree, mirrored(pole.point, k));
        if (!hit.found) continue;
        output.poles.push_back(ResultPole{
            .triangle = hit.triangle,
            .barycentric = barycentric_weights(mesh, hit.triangle, hit.point),
            .point = hit.point,
            .valence = pole.valence,
            .imposed = std::nullopt});
    }

    const double faces = static_cast<double>(std::max<std::size_t>(weld.mesh.faces.size(), 1));
    const double far = diagonal / std::sqrt(faces) * 0.6;
    output.report.off_the_plane = static_cast<std::uint64_t>(
        std::count_if(weld.moves.begin(), weld.moves.end(), [&](double m) { return m > far; }));
    output.mesh = std::move(weld.mesh);
    update_stats(output);
    return output;
}

}  // namespace quorvel
