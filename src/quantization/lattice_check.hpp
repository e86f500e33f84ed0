// The lattice check: decides whether the lattice of whole lengths is a
// proper quad surface with the singularities where the Layout put them, and
// where it is not, names the arcs whose lengths are to blame (the caller then
// holds them apart and tries again). What it cannot pin on an arc it counts.
// Pure; a lattice marked unsound (too many points) counts one unexplained
// problem and is looked at no further.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "quantization/lattice.hpp"
#include "tmesh/layout.hpp"

namespace quorvel {

struct LatticeCheck {
    std::vector<std::uint64_t> reopen;  // arcs named, ascending, no repeats
    std::uint64_t unexplained = 0;      // problems no arc could be named for
    std::uint64_t wrong_singularities = 0;  // wrong interior valence equal to the node's valence

    bool operator==(const LatticeCheck&) const = default;
};

LatticeCheck check_lattice(const Lattice& lattice, const Layout& layout, bool merge_singularities);

// The arc to blame for lattice point p: of the joins leading into p, the one
// with the largest key (total order), the smallest arc among equal keys.
std::optional<std::uint64_t> responsible_arc(const Lattice& lattice, std::uint32_t p);

// Breadth-first over the joins of point p from raw point `source` to the
// first raw point that `is_target` accepts; the heaviest join on that path
// (the one farther from the source among equal keys) gives the arc.
std::optional<std::uint64_t> blame_path(const Lattice& lattice, std::uint32_t p,
                                        std::uint32_t source,
                                        const std::function<bool(std::uint32_t)>& is_target);

// Whether lattice, layout and check together make a sound quad mesh: no arc
// named, nothing unexplained, no wrong singularity and the Layout's Euler
// characteristic.
bool lattice_is_sound(const Lattice& lattice, const Layout& layout, const LatticeCheck& check);

}  // namespace quorvel
