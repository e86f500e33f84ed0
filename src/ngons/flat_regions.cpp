#include "ngons/flat_regions.hpp"

namespace quorvel {

std::optional<NgonPrepass> find_flat_regions(const NgonOptions&, const TriMesh&,
                                             std::optional<std::span<const std::uint32_t>>,
                                             double) {
    return std::nullopt;
}

}  // namespace quorvel
