#include "driver/symmetry_seam.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "base/flat_hash_map.hpp"
#include "driver/symmetry_cut.hpp"

namespace quorvel {
namespace {

using u32 = std::uint32_t;
// The faces at each seam edge of two or more faces, in face order.
using FacesAtEdge = std::map<EdgeKey, std::vector<u32>>;
// The vertex that splits each split edge.
using MidOf = FlatHashMap<EdgeKey, u32, ArrayHash<u32, 2>>;

// Side c of a face, from corner c to the next.
EdgeKey face_edge(const std::vector<u32>& face, std::size_t c) {
    return edge_key(face[c], face[(c + 1) % face.size()]);
}

// Which of the seam edges in `faces_at` are split: the doubled edge rule,
// then the standing flat face and the one-run rules until nothing changes.
std::set<EdgeKey> seam_edges_to_split(const PolyMesh& mesh, const EdgeUseMap& uses,
                                      const FacesAtEdge& faces_at, int k) {
    const auto edge_of = [](const std::vector<u32>& face, std::size_t c) {
        return face_edge(face, c);
    };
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
    return split;
}

// The lift rule: a new vertex per split edge, in key order, appended to the
// half's vertices.
MidOf add_split_vertices(MirrorHalf& half, const std::set<EdgeKey>& split,
                         const FacesAtEdge& faces_at, int k, double snap,
                         const PlaneEdgeLift& lift) {
    PolyMesh& mesh = half.mesh;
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
    return mid_of;
}

// The face rules: every face with a split side takes the new vertices, as
// two quads, a quad and a triangle, a fan, or a larger face; faces added
// follow the others.
void split_faces(MirrorHalf& half, const MidOf& mid_of) {
    PolyMesh& mesh = half.mesh;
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

// Splits the edges of two or more faces with both ends on the seam, as
// `keep_mirror_half` tells; the new vertices and faces are appended.
void split_plane_edges(MirrorHalf& half, int k, double snap, const PlaneEdgeLift& lift) {
    PolyMesh& mesh = half.mesh;
    const EdgeUseMap uses = edge_use_counts(mesh);
    const std::vector<char> seam = seam_vertices(mesh, uses, k, snap);
    // The faces at each such edge, in face order.
    FacesAtEdge faces_at;
    for (const auto& [edge, count] : uses)
        if (count >= 2 && seam[edge[0]] && seam[edge[1]]) faces_at.emplace(edge, std::vector<u32>{});
    if (faces_at.empty()) return;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        for (std::size_t c = 0; c < mesh.faces[f].size(); ++c)
            if (const auto entry = faces_at.find(face_edge(mesh.faces[f], c)); entry != faces_at.end())
                entry->second.push_back(static_cast<u32>(f));
    const std::set<EdgeKey> split = seam_edges_to_split(mesh, uses, faces_at, k);
    if (split.empty()) return;
    split_faces(half, add_split_vertices(half, split, faces_at, k, snap, lift));
}

// The cosine past which a seam corner counts as no corner: within about 5
// degrees of straight, or of folded back on itself.
constexpr double kStraightCorner = 0.996;

// A polygon's normal, not unit: the sum of its edges' cross products.
Vec3 newell_normal(const std::vector<u32>& face, const std::vector<Vec3>& positions) {
    Vec3 normal = Vec3::Zero();
    for (std::size_t c = 0; c < face.size(); ++c)
        normal += positions[face[c]].cross(positions[face[(c + 1) % face.size()]]);
    return normal;
}

// Drops from each face of four or more corners its first seam corner that
// is no corner: used by that face alone, between two of its border edges
// along the plane, and in line with its neighbours (straight on, or a
// spike back along the plane) or turned into the face. Instant meshes
// leaves such quads where three corners were moved onto the plane: the
// middle one folds the face and leaves a vertex of two faces on the seam.
// Without it the face keeps its shape up to that notch, one corner smaller.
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

MirrorHalf keep_mirror_half(const PolyMesh& mesh, SymmetryAxis axis, double snap,
                            const PlaneEdgeLift& lift) {
    const int k = mirror_axis(axis);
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

}  // namespace quorvel
