#include "mesh/poly_mesh.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/flat_hash_map.hpp"
#include "base/numeric.hpp"

namespace quorvel {
namespace {

using Face = std::vector<std::uint32_t>;

std::uint64_t pack(std::uint32_t a, std::uint32_t b) {
    return (std::uint64_t(a) << 32) | b;
}

struct FaceKeyHash {
    std::size_t operator()(const Face& key) const {
        std::uint64_t h = key.size();
        for (std::uint32_t c : key) h = mix_bits(h ^ (c + 0x9e3779b97f4a7c15ULL));
        return static_cast<std::size_t>(h);
    }
};

// Every corner must name a position; anything else is a broken invariant.
void check_corners(const PolyMesh& mesh) {
    const std::size_t n = mesh.positions.size();
    for (const Face& face : mesh.faces)
        for (std::uint32_t c : face)
            if (c >= n) index_fault(c, n);
}

std::size_t corner_total(const PolyMesh& mesh) {
    std::size_t total = 0;
    for (const Face& face : mesh.faces) total += face.size();
    return total;
}

bool repeats_a_vertex(Face corners) {
    std::sort(corners.begin(), corners.end());
    return std::adjacent_find(corners.begin(), corners.end()) != corners.end();
}

// Cuts an even face of six or more corners into quads along the fan whose
// inner diagonals are shortest in sum; ties go to the smallest start.
void cut_even_face(const PolyMesh& mesh, const Face& face, std::vector<Face>& out) {
    const std::size_t n = face.size();
    std::size_t best_start = 0;
    double best_cost = 0.0;
    for (std::size_t s = 0; s < n; ++s) {
        const Vec3& from = mesh.positions[face[s]];
        double cost = 0.0;
        for (std::size_t d = 3; d + 3 <= n; d += 2) cost += (from - mesh.positions[face[(s + d) % n]]).norm();
        if (s == 0 || total_order_less(cost, best_cost)) {
            best_start = s;
            best_cost = cost;
        }
    }
    const std::size_t s = best_start;
    for (std::size_t j = 0; j < (n - 2) / 2; ++j)
        out.push_back({face[s], face[(s + 2 * j + 1) % n], face[(s + 2 * j + 2) % n], face[(s + 2 * j + 3) % n]});
}

// Takes vertex v out of face f: a triangle is emptied, any other face loses
// every corner equal to v. The face's corners before the change are marked
// touched, since their degree and corner counts may now differ.
void take_out(std::vector<Face>& faces, std::uint32_t f, std::uint32_t v,
              std::vector<std::uint32_t>& corner_count, std::vector<char>& touched,
              std::vector<std::uint32_t>& touched_list) {
    Face& face = faces[f];
    for (std::uint32_t w : face) {
        if (!touched[w]) {
            touched[w] = 1;
            touched_list.push_back(w);
        }
    }
    if (face.size() == 3) {
        for (std::uint32_t w : face) --corner_count[w];
        face.clear();
        return;
    }
    const auto kept = std::remove(face.begin(), face.end(), v);
    corner_count[v] -= static_cast<std::uint32_t>(face.end() - kept);
    face.erase(kept, face.end());
}

struct CornerAt {
    std::uint32_t face;
    std::uint32_t position;
};

// Degree of v and whether every edge at v has exactly two face sides, from
// the sides next to its two corners: every side on an edge at v has v as an
// end, so these are all of them.
bool is_interior_of_degree_two(const std::vector<Face>& faces, std::uint32_t v,
                               const CornerAt (&corners)[2]) {
    std::array<std::pair<std::uint32_t, std::uint32_t>, 4> sides{};  // (face, side index)
    std::size_t n_sides = 0;
    for (const CornerAt& c : corners) {
        const std::size_t n = faces[c.face].size();
        const std::uint32_t both[2] = {c.position, static_cast<std::uint32_t>((c.position + n - 1) % n)};
        for (std::uint32_t s : both) {
            const std::pair<std::uint32_t, std::uint32_t> side{c.face, s};
            if (std::find(sides.begin(), sides.begin() + n_sides, side) == sides.begin() + n_sides)
                sides[n_sides++] = side;
        }
    }
    std::array<std::pair<std::uint32_t, std::uint32_t>, 4> ends{};  // (other end, sides on the edge)
    std::size_t n_ends = 0;
    for (std::size_t i = 0; i < n_sides; ++i) {
        const Face& face = faces[sides[i].first];
        const std::uint32_t a = face[sides[i].second];
        const std::uint32_t b = face[(sides[i].second + 1) % face.size()];
        const std::uint32_t other = a == v ? b : a;
        auto it = std::find_if(ends.begin(), ends.begin() + n_ends, [&](const auto& e) { return e.first == other; });
        if (it == ends.begin() + n_ends) ends[n_ends++] = {other, 1};
        else ++it->second;
    }
    std::uint32_t degree = 0;
    for (std::size_t i = 0; i < n_ends; ++i) {
        if (ends[i].second != 2) return false;
        degree += ends[i].first == v ? 2 : 1;  // an edge from v to itself counts at both ends
    }
    return degree == 2;
}

}  // namespace

TriMesh triangulate_faces(const PolyMesh& mesh) {
    check_corners(mesh);
    TriMesh out{mesh.positions, {}};
    for (const Face& q : mesh.faces)
        for (std::size_t j = 1; j + 1 < q.size(); ++j) out.triangles.push_back({q[0], q[j], q[j + 1]});
    return out;
}

PolyMesh split_faces_into_quads(const PolyMesh& mesh) {
    check_corners(mesh);
    const std::size_t corners = corner_total(mesh);
    QUORVEL_CHECK(mesh.positions.size() + 2 * corners < kNone, "split vertices fit u32 indices");
    PolyMesh out{mesh.positions, {}};
    out.positions.reserve(mesh.positions.size() + corners + mesh.faces.size());
    out.faces.reserve(corners);
    FlatHashMap<std::uint64_t, std::uint32_t, U64Hash> midpoints(corners);
    std::vector<std::uint32_t> m;
    for (const Face& face : mesh.faces) {
        const std::size_t n = face.size();
        if (n == 0) continue;  // no corners: no sides and no centre to place
        m.resize(n);
        Vec3 centre = Vec3::Zero();
        for (std::size_t u = 0; u < n; ++u) {
            const std::uint32_t a = face[u], b = face[(u + 1) % n];
            const EdgeKey key = edge_key(a, b);
            const auto next = static_cast<std::uint32_t>(out.positions.size());
            const auto [number, inserted] = midpoints.try_emplace(pack(key[0], key[1]), next);
            if (inserted) out.positions.push_back(0.5 * (mesh.positions[a] + mesh.positions[b]));
            m[u] = number;
            centre += mesh.positions[a];
        }
        const auto c = static_cast<std::uint32_t>(out.positions.size());
        out.positions.push_back(centre / double(n));
        for (std::size_t u = 0; u < n; ++u) out.faces.push_back({face[u], m[u], c, m[(u + n - 1) % n]});
    }
    return out;
}

std::uint64_t quadrangulate_faces(PolyMesh& mesh) {
    check_corners(mesh);
    std::vector<Face>& faces = mesh.faces;
    const std::size_t n_faces = faces.size();
    QUORVEL_CHECK(n_faces < kNone, "face numbers fit u32");
    // A face of one corner has no real side to share; only odd faces of three
    // or more corners are paired.
    auto pairs_up = [](const Face& f) { return f.size() % 2 == 1 && f.size() >= 3; };

    std::size_t odd_sides = 0;
    for (const Face& face : faces)
        if (pairs_up(face)) odd_sides += face.size();
    FlatHashMap<std::uint64_t, std::uint32_t, U64Hash> side_face(odd_sides);
    for (std::uint32_t f = 0; f < n_faces; ++f) {
        const Face& face = faces[f];
        if (!pairs_up(face)) continue;
        for (std::size_t k = 0; k < face.size(); ++k) {
            // A later face with the same directed side replaces the earlier one.
            side_face.try_emplace(pack(face[k], face[(k + 1) % face.size()]), f).first = f;
        }
    }

    std::vector<char> merged(n_faces, 0);
    std::vector<Face> merged_faces;
    for (std::uint32_t f = 0; f < n_faces; ++f) {
        const Face& face = faces[f];
        if (merged[f] || !pairs_up(face)) continue;
        const std::size_t s = face.size();
        for (std::size_t c = 0; c < s; ++c) {
            const std::size_t t = (c + 1) % s;
            const std::uint32_t* found = side_face.find(pack(face[t], face[c]));
            if (found == nullptr || *found == f || merged[*found]) continue;
            const std::uint32_t g = *found;
            const Face& other = faces[g];
            const std::size_t ng = other.size();
            std::size_t i = 0;
            while (i < ng && !(other[i] == face[t] && other[(i + 1) % ng] == face[c])) ++i;
            QUORVEL_CHECK(i < ng, "a merge partner has the shared side");
            Face polygon;
            polygon.reserve(s + ng - 2);
            for (std::size_t j = 1; j <= s; ++j) polygon.push_back(face[(c + j) % s]);
            for (std::size_t j = 2; j < ng; ++j) polygon.push_back(other[(i + j) % ng]);
            if (!repeats_a_vertex(polygon)) {
                merged[f] = 1;
                merged[g] = 1;
                merged_faces.push_back(std::move(polygon));
            }
            break;  // the first partner found decides
        }
    }

    std::vector<Face> joined;
    joined.reserve(n_faces);
    for (std::size_t f = 0; f < n_faces; ++f)
        if (!merged[f]) joined.push_back(std::move(faces[f]));
    for (Face& polygon : merged_faces) joined.push_back(std::move(polygon));

    std::vector<Face> out;
    out.reserve(joined.size());
    std::uint64_t not_quads = 0;
    for (Face& face : joined) {
        if (face.size() >= 6 && face.size() % 2 == 0) {
            cut_even_face(mesh, face, out);
            continue;
        }
        if (face.size() != 4) ++not_quads;
        out.push_back(std::move(face));
    }
    faces = std::move(out);
    return not_quads;
}

std::uint64_t remove_back_to_back_faces(PolyMesh& mesh) {
    check_corners(mesh);
    std::vector<Face>& faces = mesh.faces;
    QUORVEL_CHECK(faces.size() < kNone, "face numbers fit u32");
    std::unordered_map<Face, std::uint32_t, FaceKeyHash> by_corner_set;
    by_corner_set.reserve(faces.size());
    std::vector<char> removed(faces.size(), 0);
    std::uint64_t pairs = 0;
    for (std::uint32_t j = 0; j < faces.size(); ++j) {
        Face key = faces[j];
        std::sort(key.begin(), key.end());
        auto [it, inserted] = by_corner_set.try_emplace(std::move(key), j);
        if (inserted) continue;
        const Face& a = faces[it->second];
        const Face& b = faces[j];
        const std::size_t n = a.size();
        bool reversed = n != 0 && b.size() == n;
        if (reversed) {
            const std::size_t p = static_cast<std::size_t>(std::find(a.begin(), a.end(), b[0]) - a.begin());
            for (std::size_t k = 0; k < n && reversed; ++k) reversed = b[k] == a[(p + n - k) % n];
        }
        if (reversed) {
            removed[it->second] = 1;
            removed[j] = 1;
            by_corner_set.erase(it);
            ++pairs;
        } else {
            it->second = j;
        }
    }
    if (pairs == 0) return 0;
    std::vector<Face> kept;
    kept.reserve(faces.size() - 2 * pairs);
    for (std::size_t f = 0; f < faces.size(); ++f)
        if (!removed[f]) kept.push_back(std::move(faces[f]));
    faces = std::move(kept);
    compact_vertices(mesh);
    return pairs;
}

// A vertex is a candidate again only when a face at it changed in the last
// round: nothing else can change its degree, its border status or its corner
// count, so each round looks at those vertices alone, in index order, and the
// rounds give what full recounts of the whole mesh would give.
std::uint64_t remove_valence_two_vertices(PolyMesh& mesh) {
    check_corners(mesh);
    std::vector<Face>& faces = mesh.faces;
    const std::size_t nv = mesh.positions.size();
    QUORVEL_CHECK(faces.size() < kNone, "face numbers fit u32");

    // Faces at each vertex, one entry per corner, in face order (CSR).
    std::vector<std::uint32_t> corner_count(nv, 0);
    for (const Face& face : faces)
        for (std::uint32_t c : face) ++corner_count[c];
    std::vector<std::size_t> first(nv + 1, 0);
    for (std::size_t v = 0; v < nv; ++v) first[v + 1] = first[v] + corner_count[v];
    std::vector<std::uint32_t> faces_at(first[nv]);
    {
        std::vector<std::size_t> fill(first.begin(), first.end() - 1);
        for (std::uint32_t f = 0; f < faces.size(); ++f)
            for (std::uint32_t c : faces[f]) faces_at[fill[c]++] = f;
    }

    std::vector<char> changed(faces.size(), 0);
    std::vector<std::uint32_t> changed_list;
    std::vector<char> touched(nv, 0);
    std::vector<std::uint32_t> touched_list;
    std::vector<std::uint32_t> candidates(nv);
    for (std::size_t v = 0; v < nv; ++v) candidates[v] = static_cast<std::uint32_t>(v);

    std::uint64_t total = 0;
    while (true) {
        std::uint64_t removed = 0;
        for (std::uint32_t v : candidates) {
            if (corner_count[v] != 2 || touched[v]) continue;
            CornerAt corners[2]{};
            std::size_t found = 0;
            for (std::size_t e = first[v]; e < first[v + 1] && found < 2; ++e) {
                const std::uint32_t f = faces_at[e];
                if (e > first[v] && faces_at[e - 1] == f) continue;  // face already scanned
                const Face& face = faces[f];
                for (std::size_t k = 0; k < face.size() && found < 2; ++k)
                    if (face[k] == v) corners[found++] = {f, static_cast<std::uint32_t>(k)};
            }
            QUORVEL_CHECK(found == 2, "a vertex's corner count matches its faces");
            const std::uint32_t a = corners[0].face, b = corners[1].face;
            if (changed[a] || changed[b]) continue;
            if (faces[a].size() == 3 && faces[b].size() == 3) continue;
            if (!is_interior_of_degree_two(faces, v, corners)) continue;
            for (std::uint32_t f : {a, b}) {
                if (changed[f]) continue;  // a and b are one face: take v out once
                changed[f] = 1;
                changed_list.push_back(f);
                take_out(faces, f, v, corner_count, touched, touched_list);
            }
            ++removed;
        }
        if (removed == 0) break;
        total += removed;
        for (std::uint32_t f : changed_list) changed[f] = 0;
        changed_list.clear();
        std::sort(touched_list.begin(), touched_list.end());
        for (std::uint32_t w : touched_list) touched[w] = 0;
        candidates.swap(touched_list);
        touched_list.clear();
    }

    if (total > 0) std::erase_if(faces, [](const Face& face) { return face.empty(); });
    compact_vertices(mesh);
    return total;
}

}  // namespace quorvel
