#include "preprocess/curvature.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "base/parallel.hpp"
#include "mesh/vertex_geometry.hpp"

namespace quorvel {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;
using RowMat3 = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;

Eigen::Map<const RowMat3> as_matrix(const CurvatureTensor& t) { return Eigen::Map<const RowMat3>(t.data()); }

// A rotation matrix in row order, as the averaging loop reads it.
using Rotation = std::array<double, 9>;

// acc += weight * (r t r^T), all in row order.
[[gnu::always_inline]] inline void add_turned(CurvatureTensor& acc, const Rotation& r, const CurvatureTensor& t, double weight) {
    double rt[9];
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            rt[3 * i + k] = r[3 * i] * t[k] + r[3 * i + 1] * t[3 + k] + r[3 * i + 2] * t[6 + k];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            acc[3 * i + j] += weight * (rt[3 * i] * r[3 * j] + rt[3 * i + 1] * r[3 * j + 1] +
                                        rt[3 * i + 2] * r[3 * j + 2]);
}

bool is_zero(const Vec3& v) { return v.x() == 0.0 && v.y() == 0.0 && v.z() == 0.0; }

// +1 or -1 with the sign of z (so -0 gives -1), NaN for NaN: the branch of
// the branch-free orthonormal basis of Duff et al. (JCGT 2017).
double basis_sign(double z) { return std::isnan(z) ? z : std::copysign(1.0, z); }

// A unit vector perpendicular to unit n, continuous except across n_z = 0.
Vec3 perpendicular_of(const Vec3& n) {
    const double s = basis_sign(n.z());
    const double c = -1.0 / (s + n.z());
    return {n.x() * n.y() * c, s + n.y() * n.y() * c, -n.y()};
}

void check_vertex_lists(std::size_t n, std::size_t n_normals, std::size_t n_areas) {
    QUORVEL_CHECK(n_normals == n, "curvature is given one normal per vertex");
    QUORVEL_CHECK(n_areas == n, "curvature is given one area per vertex");
}

u32 find_root(std::vector<u32>& parent, u32 x) {
    while (parent[x] != x) {
        const u32 next = parent[x];
        QUORVEL_CHECK(next < parent.size(), "union-find entries are in range");
        parent[x] = parent[next];
        x = next;
    }
    return x;
}

bool is_listed(const std::vector<u64>& sorted_keys, u32 a, u32 b) {
    const u64 key = (u64(std::min(a, b)) << 32) | std::max(a, b);
    return std::binary_search(sorted_keys.begin(), sorted_keys.end(), key);
}

// The mesh cut open along listed edges: one vertex per class of corners that
// meet across uncut edges, remembering the vertex it was cut from.
struct CutMesh {
    TriMesh mesh;
    std::vector<u32> origin;
};

CutMesh cut_along(const TriMesh& mesh, std::span<const VertexPair> edges) {
    std::vector<u64> cut_keys;
    cut_keys.reserve(edges.size());
    for (const auto& [a, b] : edges) cut_keys.push_back((u64(std::min(a, b)) << 32) | std::max(a, b));
    std::sort(cut_keys.begin(), cut_keys.end());
    cut_keys.erase(std::unique(cut_keys.begin(), cut_keys.end()), cut_keys.end());

    const std::vector<u32> opposite = opposite_half_edges(mesh).first;
    const u32 n_corners = u32(opposite.size());
    std::vector<u32> parent(n_corners);
    std::iota(parent.begin(), parent.end(), 0u);
    for (u32 h = 0; h < n_corners; ++h) {
        const u32 o = opposite[h];
        if (o == kNone || o <= h) continue;
        const u32 t = h / 3, k = h % 3, next = 3 * t + (k + 1) % 3;
        const Tri& tri = mesh.triangles[t];
        if (is_listed(cut_keys, tri[k], tri[(k + 1) % 3])) continue;
        // o runs back along h: its end is h's start and its start h's end.
        union_corners(parent, h, 3 * (o / 3) + (o % 3 + 1) % 3);
        union_corners(parent, next, o);
    }

    CutMesh cut;
    std::vector<u32> number(n_corners, kNone);
    cut.mesh.triangles.resize(mesh.triangles.size());
    for (u32 c = 0; c < n_corners; ++c) {
        const u32 root = find_root(parent, c);
        const u32 vertex = mesh.triangles[c / 3][c % 3];
        if (number[root] == kNone) {
            number[root] = u32(cut.mesh.positions.size());
            cut.mesh.positions.push_back(mesh.positions[vertex]);
            cut.origin.push_back(vertex);
        }
        cut.mesh.triangles[c / 3][c % 3] = number[root];
    }
    return cut;
}

// A triangle's least-squares shape operator and a third of its area; not
// used when the triangle has no area or a zero-length first edge.
struct FaceShare {
    CurvatureTensor tensor;
    double third_area = 0.0;
    bool used = false;
};

FaceShare face_share(const TriMesh& mesh, std::span<const Vec3> normals, std::size_t t) {
    FaceShare share;
    const Tri& q = mesh.triangles[t];
    const Vec3 &p0 = mesh.positions[q[0]], &p1 = mesh.positions[q[1]], &p2 = mesh.positions[q[2]];
    const Vec3 &n0 = normals[q[0]], &n1 = normals[q[1]], &n2 = normals[q[2]];
    // Edge i is opposite corner i; each normal difference runs along its edge.
    const Vec3 e[3] = {p2 - p1, p0 - p2, p1 - p0};
    const Vec3 d[3] = {n2 - n1, n0 - n2, n1 - n0};

    const double e0_length = e[0].norm();
    if (!has_unit_reciprocal(e0_length)) return share;
    const Vec3 u = e[0] / e0_length;
    const Vec3 cross = e[0].cross(e[1]);
    const double cross_length = cross.norm();
    if (!has_unit_reciprocal(cross_length)) return share;
    const Vec3 w = (cross / cross_length).cross(u);

    double x = 0, y = 0, qq = 0, r0 = 0, r1 = 0, r2 = 0;
    for (int i = 0; i < 3; ++i) {
        const double a = e[i].dot(u), b = e[i].dot(w);
        const double du = d[i].dot(u), dw = d[i].dot(w);
        x += a * a;
        y += b * b;
        qq += a * b;
        r0 += a * du;
        r1 += a * dw + b * du;
        r2 += b * dw;
    }
    // Normal equations [[x, q, 0], [q, x + y, q], [0, q, y]] (E, F, G) = r,
    // solved with the adjugate (the matrix is symmetric, so is its adjugate).
    const double det = x * ((x + y) * y - qq * qq) - qq * qq * y;
    // NaN (from non-finite normals) is skipped too, so it cannot spread.
    if (!(std::abs(det) >= 1e-300)) return share;
    const double c00 = (x + y) * y - qq * qq, c01 = -qq * y, c02 = qq * qq;
    const double c11 = x * y, c12 = -x * qq, c22 = x * (x + y) - qq * qq;
    const double ff_e = (c00 * r0 + c01 * r1 + c02 * r2) / det;
    const double ff_f = (c01 * r0 + c11 * r1 + c12 * r2) / det;
    const double ff_g = (c02 * r0 + c12 * r1 + c22 * r2) / det;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            share.tensor[3 * i + j] = ff_e * (u[i] * u[j]) + ff_f * (u[i] * w[j] + w[i] * u[j]) +
                                      ff_g * (w[i] * w[j]);
    share.third_area = (p1 - p0).cross(p2 - p0).norm() / 2.0 / 3.0;
    share.used = true;
    return share;
}

}  // namespace

std::vector<CurvatureTensor> vertex_curvature_tensors(const TriMesh& mesh,
                                                      std::span<const Vec3> normals,
                                                      std::span<const double> areas) {
    const std::size_t n = mesh.positions.size();
    check_vertex_lists(n, normals.size(), areas.size());
    for (const Tri& tri : mesh.triangles)
        QUORVEL_CHECK(tri[0] < n && tri[1] < n && tri[2] < n, "triangle corners are vertices");
    QUORVEL_CHECK(mesh.triangles.size() < kNone / 3, "corner ids of a mesh fit in u32");

    // The triangles of each vertex in triangle order, once per corner.
    std::vector<u32> start(n + 1, 0);
    for (const Tri& q : mesh.triangles)
        for (const u32 v : q) ++start[v + 1];
    for (std::size_t v = 0; v < n; ++v) start[v + 1] += start[v];
    std::vector<u32> corner_triangle(start[n]);
    {
        std::vector<u32> fill(start.begin(), start.end() - 1);
        for (std::size_t t = 0; t < mesh.triangles.size(); ++t)
            for (const u32 v : mesh.triangles[t]) corner_triangle[fill[v]++] = u32(t);
    }

    // Each vertex sums its triangles' shares in triangle order, as one pass
    // over the triangles would. A triangle's share is worked out at each of
    // its corners: cheaper here than a list of shares the size of the mesh.
    std::vector<CurvatureTensor> out(n, CurvatureTensor{});
    parallel_for(n, 256, [&](std::size_t v) {
        if (!(areas[v] > 0.0)) return;
        for (u32 c = start[v]; c < start[v + 1]; ++c) {
            const FaceShare face = face_share(mesh, normals, corner_triangle[c]);
            if (!face.used) continue;
            const double weight = face.third_area / areas[v];
            for (int i = 0; i < 9; ++i) out[v][i] += face.tensor[i] * weight;
        }
    });
    return out;
}

namespace {

// The unit quaternion (x, y, z, w) of the shortest arc from unit `from` onto
// unit `to`; (0, 0, 0, 1) when they (nearly) agree.
using Quaternion = std::array<double, 4>;

Quaternion arc_quaternion(const Vec3& from, const Vec3& to) {
    const double d = from.dot(to);
    if (d > 0.9999999999999996) return {0.0, 0.0, 0.0, 1.0};
    if (d < -0.9999999999999996) {
        // Half a turn about a perpendicular of `from`; w is cos(pi / 2) as rounded.
        const Vec3 p = perpendicular_of(from);
        return {p.x(), p.y(), p.z(), 6.123233995736766e-17};
    }
    const Vec3 axis = from.cross(to);
    const double s = 1.0 + d;
    const double length = std::sqrt(axis.squaredNorm() + s * s);
    return {axis.x() / length, axis.y() / length, axis.z() / length, s / length};
}

// The rotation matrix of a unit quaternion in row order; (0, 0, 0, 1) gives
// the identity exactly.
Rotation rotation_of(const Quaternion& q) {
    const auto [x, y, z, w] = q;
    return {1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w),
            2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
            2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)};
}

}  // namespace

Eigen::Matrix3d shortest_arc_rotation(const Vec3& from, const Vec3& to) {
    const Rotation r = rotation_of(arc_quaternion(from, to));
    Eigen::Matrix3d m;
    m << r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8];
    return m;
}

std::vector<CurvatureTensor> spread_curvature_tensors(std::span<const CurvatureTensor> tensors,
                                                      const VertexLists& neighbours,
                                                      std::span<const Vec3> normals,
                                                      std::span<const double> areas,
                                                      std::uint64_t rings) {
    const std::size_t n = tensors.size();
    check_vertex_lists(n, normals.size(), areas.size());
    std::vector<CurvatureTensor> current(tensors.begin(), tensors.end());
    if (rings == 0 || n == 0) return current;
    QUORVEL_CHECK(neighbours.size() == n, "curvature is given one neighbour list per vertex");
    QUORVEL_CHECK(neighbours.offsets.back() == neighbours.items.size(),
                  "neighbour rows cover the neighbour items");
    for (const u32 j : neighbours.items) QUORVEL_CHECK(j < n, "neighbours are vertices");

    // Entry i turns the tensor of neighbour items[i] into the frame of the
    // row's vertex: computed once when several rounds reuse it, inside the
    // round when there is only one.
    auto unturned = [&](std::size_t v) {
        const std::span<const u32> row = neighbours[v];
        return is_zero(normals[v]) ||
               std::any_of(row.begin(), row.end(), [&](u32 j) { return is_zero(normals[j]); });
    };
    const Quaternion none{0.0, 0.0, 0.0, 1.0};
    std::vector<Rotation> rotation;
    if (rings > 1) {
        rotation.resize(neighbours.items.size());
        parallel_for(n, 256, [&](std::size_t v) {
            const std::span<const u32> row = neighbours[v];
            const std::size_t first = neighbours.offsets[v];
            const bool keep = unturned(v);
            for (std::size_t i = 0; i < row.size(); ++i)
                rotation[first + i] = rotation_of(keep ? none : arc_quaternion(normals[row[i]], normals[v]));
        });
    }

    std::vector<CurvatureTensor> next(n);
    for (std::uint64_t round = 0; round < rings; ++round) {
        parallel_for(n, 256, [&](std::size_t v) {
            const std::span<const u32> row = neighbours[v];
            const std::size_t first = neighbours.offsets[v];
            const bool keep = rotation.empty() && unturned(v);
            double total = areas[v];
            CurvatureTensor sum;
            for (int i = 0; i < 9; ++i) sum[i] = areas[v] * current[v][i];
            for (std::size_t i = 0; i < row.size(); ++i) {
                const u32 j = row[i];
                total += areas[j];
                if (!rotation.empty())
                    add_turned(sum, rotation[first + i], current[j], areas[j]);
                else
                    add_turned(sum, rotation_of(keep ? none : arc_quaternion(normals[j], normals[v])),
                               current[j], areas[j]);
            }
            if (total > 0.0) {
                for (int i = 0; i < 9; ++i) next[v][i] = sum[i] / total;
            } else {
                next[v] = current[v];
            }
        });
        std::swap(current, next);
    }
    return current;
}

std::vector<CurvatureTensor> curvature_tensors(const TriMesh& mesh, std::span<const Vec3> normals,
                                               std::span<const double> areas,
                                               const VertexLists& neighbours,
                                               std::span<const VertexPair> edges,
                                               std::uint64_t rings) {
    const std::size_t n = mesh.positions.size();
    check_vertex_lists(n, normals.size(), areas.size());
    if (edges.empty() || mesh.triangles.empty())
        return spread_curvature_tensors(vertex_curvature_tensors(mesh, normals, areas), neighbours,
                                        normals, areas, rings);
    for (const Tri& tri : mesh.triangles)
        QUORVEL_CHECK(tri[0] < n && tri[1] < n && tri[2] < n, "triangle corners are vertices");

    const CutMesh cut = cut_along(mesh, edges);
    const std::vector<Vec3> cut_normals = vertex_normals(cut.mesh);
    const std::vector<double> cut_areas = vertex_areas(cut.mesh);
    const Topology cut_topology = build_topology(cut.mesh);
    const std::vector<CurvatureTensor> cut_tensors = spread_curvature_tensors(
        vertex_curvature_tensors(cut.mesh, cut_normals, cut_areas), cut_topology.neighbours,
        cut_normals, cut_areas, rings);

    // Each vertex: the area-weighted mean of its cut copies, turned into its frame.
    // The turned terms on the pool, their sums in copy order.
    const std::vector<CurvatureTensor> terms = parallel_map(cut_tensors.size(), [&](std::size_t k) {
        CurvatureTensor term{};
        if (!(cut_areas[k] > 0.0)) return term;
        const u32 o = cut.origin[k];
        const Quaternion q = is_zero(cut_normals[k]) || is_zero(normals[o])
                                 ? Quaternion{0.0, 0.0, 0.0, 1.0}
                                 : arc_quaternion(cut_normals[k], normals[o]);
        add_turned(term, rotation_of(q), cut_tensors[k], cut_areas[k]);
        return term;
    });
    std::vector<CurvatureTensor> out(n, CurvatureTensor{});
    std::vector<double> weight(n, 0.0);
    for (std::size_t k = 0; k < cut_tensors.size(); ++k) {
        if (!(cut_areas[k] > 0.0)) continue;
        const u32 o = cut.origin[k];
        for (int i = 0; i < 9; ++i) out[o][i] += terms[k][i];
        weight[o] += cut_areas[k];
    }
    for (std::size_t v = 0; v < n; ++v)
        if (weight[v] > 0.0)
            for (double& x : out[v]) x /= weight[v];
    return out;
}

CurvatureField principal_curvatures(std::span<const CurvatureTensor> tensors,
                                    std::span<const Vec3> normals) {
    const std::size_t n = tensors.size();
    QUORVEL_CHECK(normals.size() == n, "curvature is given one normal per vertex");
    CurvatureField field;
    field.k_major.assign(n, 0.0);
    field.k_minor.assign(n, 0.0);
    field.dir_major.assign(n, Vec3::Zero());
    field.dir_minor.assign(n, Vec3::Zero());
    parallel_for(n, [&](std::size_t v) {
        const Vec3& normal = normals[v];
        if (is_zero(normal)) return;
        const Vec3 u = perpendicular_of(normal);
        const Vec3 w = normal.cross(u);
        const auto t = as_matrix(tensors[v]);
        const double a = u.dot(t * u), b = u.dot(t * w), d = w.dot(t * w);
        const double theta = std::atan2(2.0 * b, a - d) / 2.0;
        const double cos_t = std::cos(theta), sin_t = std::sin(theta);
        const Vec3 dir = cos_t * u + sin_t * w;
        const double k1 = a * cos_t * cos_t + 2.0 * b * sin_t * cos_t + d * sin_t * sin_t;
        const double k2 = a + d - k1;
        if (std::abs(k1) >= std::abs(k2)) {
            field.k_major[v] = k1;
            field.k_minor[v] = k2;
            field.dir_major[v] = dir;
        } else {
            field.k_major[v] = k2;
            field.k_minor[v] = k1;
            field.dir_major[v] = normal.cross(dir);
        }
        field.dir_minor[v] = normal.cross(field.dir_major[v]);
    });
    return field;
}

std::vector<double> measure_bend(const CurvatureField& field, double c) {
    QUORVEL_CHECK(!(c < 0.0), "the bend term is not negative");
    QUORVEL_CHECK(field.k_minor.size() == field.k_major.size(),
                  "the curvature lists have one entry per vertex");
    std::vector<double> bend(field.k_major.size(), 0.0);
    for (std::size_t v = 0; v < bend.size(); ++v) {
        const double major = field.k_major[v], minor = field.k_minor[v];
        const double shifted = std::abs(major - minor) / (std::abs(major) + std::abs(minor) + c) - 0.1;
        if (shifted > 0.0) bend[v] = shifted / 0.9;  // NaN and negatives stay 0
    }
    return bend;
}

void union_corners(std::vector<std::uint32_t>& parent, std::uint32_t a, std::uint32_t b) {
    QUORVEL_CHECK(a < parent.size() && b < parent.size(), "union-find entries are in range");
    const u32 root_a = find_root(parent, a), root_b = find_root(parent, b);
    if (root_a == root_b) return;
    if (root_a < root_b)
        parent[root_b] = root_a;
    else
        parent[root_a] = root_b;
}

}  // namespace quorvel
