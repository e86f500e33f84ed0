#include "ngons/restore.hpp"

namespace quorvel {

std::optional<PolyMesh> restore_flat_regions(const NgonPrepass&, PolyMesh, const RestoreSides&) {
    return std::nullopt;
}

std::uint32_t nearest_border_vertex(const BorderMap&, std::uint32_t start, std::span<const Vec3>,
                                    const Vec3&) {
    return start;
}

std::optional<std::size_t> find_region_hole(std::span<const std::vector<std::uint32_t>>,
                                            std::size_t, const FlatRegion&, std::span<const Vec3>,
                                            double) {
    return std::nullopt;
}

}  // namespace quorvel
