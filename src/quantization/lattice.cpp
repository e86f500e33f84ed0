/*
 * Turns a Layout and one whole length per arc into numbered grid points and quads. Everything is
 * first built on raw points: nodes, arc interiors, then patch interiors, appended to one list
 * whose index is the raw number. Zero-length arcs and patches of zero width only record joins.
 * Once all patches are done, a union-find over the joins renumbers the raw points into lattice
 * points, and the quads are rewritten to match. The numbering formulas and the order in which
 * sources are appended must stay in step.
 */
#include "quantization/lattice.hpp"

#include <algorithm>
#include <utility>

#include "base/error.hpp"
#include "base/numeric.hpp"

namespace quorvel {

namespace {

std::int64_t whole(std::span<const std::int64_t> lengths, std::size_t arc) {
    return std::max<std::int64_t>(at(lengths, arc), 0);
}

// Halves the path as it climbs, so `parent` changes even on a lookup. With the join rule in
// build_lattice the root is the smallest raw point of its set.
std::uint32_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

// The four side lists of one patch as raw points, with what the pinch rule
// needs: per side its feature flag, per parity the longest arc by map length.
struct PatchSides {
    std::array<std::vector<std::uint32_t>, 4> lists;
    std::array<bool, 4> feature{};
    // Even entry for sides 0 and 2, odd for 1 and 3; -1 until an arc of that parity is met.
    std::array<std::int64_t, 2> longest{-1, -1};
};

PatchSides walk_patch_sides(const Layout& layout, const Patch& patch,
                            std::span<const std::uint8_t> sides,
                            std::span<const std::int64_t> lengths,
                            std::span<const std::uint64_t> arc_base) {
    PatchSides out;
    const std::size_t n = std::min(patch.boundary.size(), sides.size());
    std::size_t start = 0;
    // Rotates the walk to the element where side 3 turns into side 0. Otherwise a side 0 that
    // wraps past the end of the boundary list would be collected out of order. If there is no such
    // place the walk starts at element 0.
    for (std::size_t i = 0; i < n; ++i) {
        if (sides[i] == 0 && sides[(i + n - 1) % n] == 3) {
            start = i;
            break;
        }
    }
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t w = (start + j) % n;
        const std::uint32_t e = patch.boundary[w];
        const std::uint32_t a = e >> 1;
        const std::uint32_t d = e & 1;
        const std::uint8_t s = sides[w] & 3;
        const LayoutArc& arc = at(layout.arcs, a);
        const std::int64_t len = whole(lengths, a);
        auto& list = out.lists[s];
        // Same answer as lattice_point_on_arc at k = 0, which gives nodes[0] for a zero-length arc
        // in either direction.
        if (list.empty()) list.push_back(arc.nodes[(d == 1 && len > 0) ? 1 : 0]);
        // k = len adds the arc's far end, so a side of arcs with lengths 2 and 3 lists 1 + 2 + 3 =
        // 6 points, and a side's size is its total length plus one. Neighbouring sides both hold
        // their shared corner.
        for (std::int64_t k = 1; k <= len; ++k)
            list.push_back(static_cast<std::uint32_t>(
                lattice_point_on_arc(lengths, layout, arc_base, e, k)));
        if (len > 0 && arc.feature) out.feature[s] = true;
        std::int64_t& longest = out.longest[s & 1];
        // Compares map lengths, not whole ones; on a tie the arc met first stays.
        if (longest < 0 || arc.length > layout.arcs[longest].length) longest = a;
    }
    return out;
}

}  // namespace

std::vector<std::uint64_t> lattice_arc_bases(const Layout& layout,
                                             std::span<const std::int64_t> lengths) {
    std::vector<std::uint64_t> base(layout.arcs.size());
    std::uint64_t counter = layout.nodes.size();
    for (std::size_t a = 0; a < layout.arcs.size(); ++a) {
        // With 5 nodes and lengths 3, 1, 4 the bases are 5, 7, 7: an arc of length 0 or 1 has no
        // interior and shares its base with the next arc.
        base[a] = counter;
        const std::uint64_t interior = static_cast<std::uint64_t>(std::max<std::int64_t>(whole(lengths, a) - 1, 0));
        // Saturate rather than wrap: the caller refuses anything this large.
        counter = saturating_add(counter, interior);
    }
    return base;
}

std::uint64_t lattice_point_on_arc(std::span<const std::int64_t> lengths, const Layout& layout,
                                   std::span<const std::uint64_t> arc_base,
                                   std::uint32_t element, std::int64_t k) {
    const std::uint32_t a = element >> 1;
    const std::int64_t len = whole(lengths, a);
    // Direction 1 counts from the far end: at length 4, k = 1 becomes 3, which is base + 2. k must
    // lie in 0..len.
    if (element & 1) k = len - k;
    const LayoutArc& arc = at(layout.arcs, a);
    if (k == 0) return arc.nodes[0];
    if (k == len) return arc.nodes[1];
    return at(arc_base, a) + static_cast<std::uint64_t>(k) - 1;
}

Lattice build_lattice(const Layout& layout, std::span<const std::int64_t> lengths) {
    Lattice lat;
    const std::size_t n_nodes = layout.nodes.size();
    const std::size_t n_arcs = layout.arcs.size();
    const std::vector<std::uint64_t> arc_base = lattice_arc_bases(layout, lengths);
    std::uint64_t counter = n_nodes;
    // The last base plus the last arc's interior is the raw count before patches; without arcs
    // there is no last base to read.
    if (n_arcs > 0) {
        const auto last = static_cast<std::uint64_t>(std::max<std::int64_t>(whole(lengths, n_arcs - 1) - 1, 0));
        counter = saturating_add(arc_base.back(), last);
    }
    // Past this test every raw number so far fits 32 bits, and the subtraction from the limit
    // further down cannot wrap.
    if (counter > kMostLatticePoints) {
        lat.sound = false;
        return lat;
    }

    lat.raw_sources.reserve(counter);
    for (std::size_t i = 0; i < n_nodes; ++i)
        lat.raw_sources.push_back({PointKind::Node, static_cast<std::uint32_t>(i), 0, 0});
    // Must append in the order lattice_arc_bases counted, since a point's index here is its raw
    // number.
    for (std::size_t a = 0; a < n_arcs; ++a) {
        const std::int64_t len = whole(lengths, a);
        for (std::int64_t k = 1; k < len; ++k)
            lat.raw_sources.push_back(
                {PointKind::Arc, static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(k), 0});
    }

    for (std::size_t a = 0; a < n_arcs; ++a) {
        // A zero-length arc has no interior, so its two end nodes become one point.
        if (whole(lengths, a) != 0) continue;
        const LayoutArc& arc = layout.arcs[a];
        lat.joins.push_back({arc.nodes[0], arc.nodes[1], a, arc.length});
    }

    std::vector<LatticeQuad> raw_quads;
    for (std::size_t p = 0; p < layout.patches.size(); ++p) {
        const Patch& patch = layout.patches[p];
        if (patch.kind != 1) continue;
        const auto sides = patch_sides(patch);
        if (!sides) continue;
        PatchSides ps = walk_patch_sides(layout, patch, *sides, lengths, arc_base);
        auto& l = ps.lists;
        if (l[0].empty() || l[1].empty() || l[2].empty() || l[3].empty()) continue;
        // Opposite sides of different point counts cannot carry a regular grid; such a patch adds
        // neither quads nor joins.
        if (l[2].size() != l[0].size() || l[3].size() != l[1].size()) continue;
        const std::uint64_t m = l[0].size() - 1;
        const std::uint64_t n = l[1].size() - 1;
        if (m == 0 || n == 0) {
            // Squeezed to zero width: the two long sides become one line.
            const int parity = m == 0 ? 0 : 1;
            // x and y are the sides that keep their length, 1 and 3 when m is 0. If n is 0 as
            // well, count is 0 and a single join is made.
            const auto& x = m == 0 ? l[1] : l[0];
            const auto& y = m == 0 ? l[3] : l[2];
            const std::uint64_t count = m == 0 ? n : m;
            const std::int64_t arc = ps.longest[parity];
            if (arc >= 0) {
                const bool walls = m == 0 ? (ps.feature[1] && ps.feature[3])
                                          : (ps.feature[0] && ps.feature[2]);
                // Two feature sides pressed together are noted apart from the joins, because the
                // check reopens these arcs outright.
                if (walls) lat.pinched_arcs.push_back(static_cast<std::uint64_t>(arc));
                // The two sides run round the boundary in opposite directions, hence y is read
                // backwards.
                for (std::uint64_t k = 0; k <= count; ++k)
                    lat.joins.push_back({x[k], y[count - k], static_cast<std::uint64_t>(arc),
                                         patch.side_lengths[parity]});
            }
            continue;
        }
        const std::uint64_t interior = (m - 1) * (n - 1);
        // Compared against the room left, so no sum can pass the limit first. The lattice is reset
        // to drop the points and joins already gathered.
        if (interior > kMostLatticePoints - counter) {
            lat = Lattice{};
            lat.sound = false;
            return lat;
        }
        const std::uint64_t base = counter;
        // i runs along side 0 and j along side 1; sides 2 and 3 come back, so their indices are
        // reversed. With m = 3 and n = 2, (1, 2) is l[2][2] and the interior point (2, 1) is base
        // + 1.
        const auto grid_point = [&](std::uint64_t i, std::uint64_t j) -> std::uint32_t {
            if (j == 0) return l[0][i];
            if (j == n) return l[2][m - i];
            if (i == m) return l[1][j];
            if (i == 0) return l[3][n - j];
            return static_cast<std::uint32_t>(base + (j - 1) * (m - 1) + (i - 1));
        };
        // Rows outside, columns inside: the order grid_point's formula assumes.
        for (std::uint64_t j = 1; j < n; ++j)
            for (std::uint64_t i = 1; i < m; ++i)
                lat.raw_sources.push_back({PointKind::Patch, static_cast<std::uint32_t>(p),
                                           static_cast<std::uint32_t>(i),
                                           static_cast<std::uint32_t>(j)});
        counter += interior;
        for (std::uint64_t j = 0; j < n; ++j)
            for (std::uint64_t i = 0; i < m; ++i)
                raw_quads.push_back({grid_point(i, j), grid_point(i + 1, j),
                                     grid_point(i + 1, j + 1), grid_point(i, j + 1)});
    }

    const std::size_t n_raw = lat.raw_sources.size();
    std::vector<std::uint32_t> parent(n_raw);
    for (std::size_t i = 0; i < n_raw; ++i) parent[i] = static_cast<std::uint32_t>(i);
    for (const LatticeJoin& j : lat.joins) {
        const std::uint32_t ra = find_root(parent, j.a);
        const std::uint32_t rb = find_root(parent, j.b);
        // Keeping the smaller root makes each root the smallest raw point of its set, which the
        // numbering below relies on.
        if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
    }
    constexpr std::uint32_t kUnnumbered = 0xffffffffu;
    std::vector<std::uint32_t> number(n_raw, kUnnumbered);
    lat.raw_to_point.resize(n_raw);
    for (std::size_t i = 0; i < n_raw; ++i) {
        const std::uint32_t r = find_root(parent, static_cast<std::uint32_t>(i));
        // Each set is first met at its own root, so points are numbered by smallest raw point.
        // Five raw points with 1 and 3 joined map to 0, 1, 2, 1, 3.
        if (number[r] == kUnnumbered) {
            number[r] = static_cast<std::uint32_t>(lat.points.size());
            lat.points.push_back(lat.raw_sources[r]);
        }
        lat.raw_to_point[i] = number[r];
    }
    // After this, corners of one quad may coincide where joins met; the check looks for that.
    for (LatticeQuad& q : raw_quads)
        for (std::uint32_t& c : q) c = lat.raw_to_point[c];
    lat.quads = std::move(raw_quads);
    // Nodes are the first raw points, so the front of the map is the node list.
    lat.node_points.assign(lat.raw_to_point.begin(), lat.raw_to_point.begin() + n_nodes);
    lat.check_raw_to_point = lat.raw_to_point;
    return lat;
}

std::int64_t lattice_euler_characteristic(const Lattice& lattice) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    edges.reserve(lattice.quads.size() * 4);
    // Ordering the two ends makes an edge shared by two quads count once: two quads side by side
    // give 6 + 2 - 7 = 1.
    for (const LatticeQuad& q : lattice.quads)
        for (int k = 0; k < 4; ++k)
            edges.emplace_back(std::min(q[k], q[(k + 1) % 4]), std::max(q[k], q[(k + 1) % 4]));
    std::sort(edges.begin(), edges.end());
    const auto distinct = std::unique(edges.begin(), edges.end()) - edges.begin();
    return static_cast<std::int64_t>(lattice.points.size()) +
           static_cast<std::int64_t>(lattice.quads.size()) - static_cast<std::int64_t>(distinct);
}

}  // namespace quorvel
