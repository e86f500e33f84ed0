#include "ngons/polygon.hpp"

namespace quorvel {

PolygonPlane make_polygon_plane(const Vec3& normal, const Vec3& centre) {
    return PolygonPlane{.centre = centre, .normal = normal};
}

Vec2 project_into_plane(const PolygonPlane&, const Vec3&) { return Vec2::Zero(); }

bool polygon_shape_ok(const PolygonPlane&, std::span<const Vec3>, std::span<const std::uint32_t>,
                      double) {
    return false;
}

bool polygon_subdivision_ok(const PolygonPlane&, std::span<const Vec3>,
                            std::span<const std::uint32_t>, std::span<const std::uint8_t>) {
    return false;
}

std::optional<std::vector<std::uint32_t>> chain_boundary_loop(std::span<const VertexPair>) {
    return std::nullopt;
}

}  // namespace quorvel
