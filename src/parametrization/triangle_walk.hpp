// The breadth-first walk over the triangles of a mesh across its interior
// edges, which the cut graph's spanning forest and the map problem's pinned
// vertices both take: piece by piece, each from its lowest triangle, so the
// order does not depend on anything but the numbering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "base/vec3.hpp"

namespace quorvel {

// Walks the triangles 0 .. n_triangles - 1 across `opposite` (per
// half-edge 3t + k the opposite half-edge, kNone at a border): `on_piece(s)`
// when a piece begins at its lowest triangle s, then `on_step(t, h, o)` each
// time the walk crosses half-edge h of triangle t, opposite o, to the
// triangle o / 3 not reached before.
template <class OnPiece, class OnStep>
void walk_triangle_pieces(std::span<const std::uint32_t> opposite, std::size_t n_triangles,
                          const OnPiece& on_piece, const OnStep& on_step) {
    std::vector<std::uint8_t> reached(n_triangles, 0);
    std::vector<std::uint32_t> queue;
    queue.reserve(n_triangles);
    for (std::uint32_t s = 0; s < n_triangles; ++s) {
        if (reached[s]) continue;
        reached[s] = 1;
        on_piece(s);
        queue.clear();
        queue.push_back(s);
        for (std::size_t front = 0; front < queue.size(); ++front) {
            const std::uint32_t t = queue[front];
            for (std::uint32_t k = 0; k < 3; ++k) {
                const std::uint32_t h = 3 * t + k;
                const std::uint32_t o = at(opposite, h);
                if (o == kNone || at(reached, o / 3)) continue;
                reached[o / 3] = 1;
                on_step(t, h, o);
                queue.push_back(o / 3);
            }
        }
    }
}

}  // namespace quorvel
