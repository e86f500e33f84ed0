/*
 * Sums centred cross products into a face's area vector, adds these up into vertex normals, so
 * larger faces weigh more, and tests corners against a normal given by the caller.
 */
#include "relax/polygon_normals.hpp"

#include "base/error.hpp"

namespace quorvel {

Vec3 polygon_area_vector(std::span<const Vec3> positions, std::span<const std::uint32_t> face) {
    const std::size_t m = face.size();
    if (m == 0) return Vec3::Zero();
    Vec3 c = Vec3::Zero();
    for (const std::uint32_t v : face) c += at(positions, v);
    c /= double(m);
    // Around a closed loop the choice of c cancels out; centring keeps the products small far from
    // the origin. A unit square gives length 2.
    Vec3 sum = Vec3::Zero();
    for (std::size_t i = 0; i < m; ++i)
        sum += (positions[face[i]] - c).cross(positions[face[(i + 1) % m]] - c);
    return sum;
}

bool is_convex_corner(std::span<const Vec3> positions, std::span<const std::uint32_t> face,
                      std::size_t i, const Vec3& normal) {
    const std::size_t m = face.size();
    const Vec3& p = at(positions, at(face, i));
    const Vec3 a = at(positions, face[(i + 1) % m]) - p;
    // Adding m first keeps the unsigned index from wrapping: i = 0 with m = 5 gives 4. A straight
    // corner has a zero cross product and counts as not convex.
    const Vec3 b = at(positions, face[(i + m - 1) % m]) - p;
    return a.cross(b).dot(normal) > 0.0;
}

std::vector<std::uint8_t> convex_corner_flags(std::span<const Vec3> positions,
                                              std::span<const std::uint32_t> face,
                                              const Vec3& normal) {
    std::vector<std::uint8_t> flags(face.size());
    for (std::size_t i = 0; i < face.size(); ++i)
        flags[i] = is_convex_corner(positions, face, i, normal) ? 1 : 0;
    return flags;
}

std::vector<Vec3> poly_vertex_normals(const PolyMesh& mesh) {
    std::vector<Vec3> normals(mesh.positions.size(), Vec3::Zero());
    for (const std::vector<std::uint32_t>& face : mesh.faces) {
        if (face.empty()) continue;
        const Vec3 area = polygon_area_vector(mesh.positions, face);
        // Unchecked, because polygon_area_vector has already looked up every corner of this face.
        for (const std::uint32_t v : face) normals[v] += area;
    }
    for (Vec3& n : normals) n = unit_or_zero(n);
    return normals;
}

}  // namespace quorvel
