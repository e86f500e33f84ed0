// Layouts built by hand for the quantizer's tests: a grid of rectangles, a
// two-patch cylinder, a twisted cylinder (its seam meets itself shifted, so
// rows round it spiral) and a patch whose side holds a very short arc.
// Every arc lies on its own trace; border arcs are walls held forward by
// their patch, so the outside holds the backward half-arc.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "tmesh/layout.hpp"

namespace quorvel::fixtures {

class LayoutBuilder {
public:
    std::uint32_t node(NodeKind kind = NodeKind::Junction, std::int8_t index = 0) {
        LayoutNode n;
        n.kind = kind;
        n.index = index;
        n.at = Vec3(double(layout_.nodes.size()), 0.0, 0.0);
        layout_.nodes.push_back(std::move(n));
        return static_cast<std::uint32_t>(layout_.nodes.size() - 1);
    }
    std::uint32_t arc(std::uint32_t from, std::uint32_t to, double length, bool border = false) {
        LayoutArc a;
        a.nodes = {from, to};
        a.length = length;
        a.span = {0.0, length};
        a.trace = static_cast<std::uint32_t>(layout_.arcs.size());
        a.border = border;
        a.feature = border;
        layout_.arcs.push_back(a);
        Wall w;
        w.feature = a.feature;
        w.border = a.border;
        layout_.walls.push_back(std::move(w));
        return static_cast<std::uint32_t>(layout_.arcs.size() - 1);
    }
    // Boundary as (arc, backwards) in face order with the turn at each end.
    void patch(const std::vector<std::pair<std::uint32_t, bool>>& boundary,
               const std::vector<std::uint8_t>& turns) {
        Patch p;
        p.kind = 1;
        for (const auto& [a, back] : boundary) p.boundary.push_back(a << 1 | (back ? 1u : 0u));
        p.turns = turns;
        layout_.patches.push_back(std::move(p));
    }
    Layout& layout() { return layout_; }

    // Fills arc patches, node halves, side lengths and the Euler counter.
    Layout finish() {
        Layout& L = layout_;
        for (std::size_t p = 0; p < L.patches.size(); ++p) {
            Patch& patch = L.patches[p];
            for (const std::uint32_t e : patch.boundary)
                L.arcs.at(e >> 1).patches[e & 1] = static_cast<std::uint32_t>(p);
            const auto sides = patch_sides(patch);
            if (!sides) continue;
            patch.side_lengths = {0, 0, 0, 0};
            for (std::size_t i = 0; i < patch.boundary.size(); ++i)
                patch.side_lengths[(*sides)[i]] += L.arcs[patch.boundary[i] >> 1].length;
        }
        for (std::size_t a = 0; a < L.arcs.size(); ++a) {
            L.nodes.at(L.arcs[a].nodes[0]).halves.push_back(static_cast<std::uint32_t>(a << 1));
            L.nodes.at(L.arcs[a].nodes[1]).halves.push_back(static_cast<std::uint32_t>(a << 1 | 1));
        }
        L.layout_euler = static_cast<std::int64_t>(L.nodes.size() + L.patches.size()) -
                         static_cast<std::int64_t>(L.arcs.size());
        return L;
    }

private:
    Layout layout_;
};

// nx x ny rectangles, column i of width widths[i], row j of height heights[j].
// Node (i, j) is j * (nx + 1) + i; corner nodes of the outline are Corners.
inline Layout grid_layout(const std::vector<double>& widths, const std::vector<double>& heights) {
    LayoutBuilder b;
    const std::size_t nx = widths.size(), ny = heights.size();
    for (std::size_t j = 0; j <= ny; ++j)
        for (std::size_t i = 0; i <= nx; ++i) {
            const bool corner = (i == 0 || i == nx) && (j == 0 || j == ny);
            b.node(corner ? NodeKind::Corner : NodeKind::Junction);
        }
    const auto id = [&](std::size_t i, std::size_t j) { return static_cast<std::uint32_t>(j * (nx + 1) + i); };
    // Horizontal arcs run +x except on the top line, vertical ones +y except
    // on the left line, so that every border arc is held forward.
    std::vector<std::uint32_t> hor((ny + 1) * nx), ver((nx + 1) * ny);
    for (std::size_t j = 0; j <= ny; ++j)
        for (std::size_t i = 0; i < nx; ++i)
            hor[j * nx + i] = j == ny ? b.arc(id(i + 1, j), id(i, j), widths[i], true)
                                      : b.arc(id(i, j), id(i + 1, j), widths[i], j == 0);
    for (std::size_t i = 0; i <= nx; ++i)
        for (std::size_t j = 0; j < ny; ++j)
            ver[i * ny + j] = i == 0 ? b.arc(id(i, j + 1), id(i, j), heights[j], true)
                                     : b.arc(id(i, j), id(i, j + 1), heights[j], i == nx);
    for (std::size_t j = 0; j < ny; ++j)
        for (std::size_t i = 0; i < nx; ++i)
            b.patch({{hor[j * nx + i], false},
                     {ver[(i + 1) * ny + j], false},
                     {hor[(j + 1) * nx + i], j + 1 != ny},
                     {ver[i * ny + j], i != 0}},
                    {1, 1, 1, 1});
    return b.finish();
}

// Two rectangles of widths a and b and height h closed into a ring; the
// bottom and top are borders.
inline Layout cylinder_layout(double a, double b, double h) {
    LayoutBuilder B;
    const std::uint32_t n0 = B.node(), n1 = B.node(), n2 = B.node(), n3 = B.node();
    const std::uint32_t b0 = B.arc(n0, n1, a, true), b1 = B.arc(n1, n0, b, true);
    const std::uint32_t t0 = B.arc(n3, n2, a, true), t1 = B.arc(n2, n3, b, true);
    const std::uint32_t v0 = B.arc(n0, n2, h), v1 = B.arc(n1, n3, h);
    B.patch({{b0, false}, {v1, false}, {t0, false}, {v0, true}}, {1, 1, 1, 1});
    B.patch({{b1, false}, {v0, false}, {t1, false}, {v1, true}}, {1, 1, 1, 1});
    return B.finish();
}

// As the cylinder, but the second seam meets the first patch raised by s
// (0 < s < h): a row round the ring comes back s higher, so it spirals.
inline Layout twisted_cylinder_layout(double a, double b, double h, double s) {
    LayoutBuilder B;
    const std::uint32_t c0 = B.node(), a0 = B.node(), m0 = B.node();
    const std::uint32_t c1 = B.node(), a1 = B.node(), c2 = B.node();
    const std::uint32_t e0 = B.arc(c0, a0, a, true);
    const std::uint32_t e1 = B.arc(a0, m0, b, true);
    const std::uint32_t e2 = B.arc(a0, a1, h);
    const std::uint32_t e3 = B.arc(a1, c1, a, true);
    const std::uint32_t e4 = B.arc(c2, a1, b, true);
    const std::uint32_t e5 = B.arc(m0, c0, s, true);
    const std::uint32_t e6 = B.arc(c1, m0, h - s);
    const std::uint32_t e7 = B.arc(c1, c2, s, true);
    B.patch({{e0, false}, {e2, false}, {e3, false}, {e6, false}, {e5, false}}, {1, 1, 1, 2, 1});
    B.patch({{e1, false}, {e6, true}, {e7, false}, {e4, false}, {e2, true}}, {1, 2, 1, 1, 1});
    return B.finish();
}

// One rectangle w x h whose right side is two arcs, of h - short and short,
// meeting at a junction; the other three sides are single arcs.
inline Layout short_arc_layout(double w, double h, double short_length) {
    LayoutBuilder B;
    const std::uint32_t c0 = B.node(NodeKind::Corner), c1 = B.node(NodeKind::Corner);
    const std::uint32_t j = B.node(), c2 = B.node(NodeKind::Corner), c3 = B.node(NodeKind::Corner);
    const std::uint32_t bottom = B.arc(c0, c1, w, true);
    const std::uint32_t right_low = B.arc(c1, j, h - short_length, true);
    const std::uint32_t right_high = B.arc(j, c2, short_length, true);
    const std::uint32_t top = B.arc(c2, c3, w, true);
    const std::uint32_t left = B.arc(c3, c0, h, true);
    B.patch({{bottom, false}, {right_low, false}, {right_high, false}, {top, false}, {left, false}},
            {1, 2, 1, 1, 1});
    return B.finish();
}

// Puts node (i, j) of grid_layout(widths, heights) at its corner (x, y, 0)
// and lays each arc's wall as one straight segment in the chart of
// `triangle`, where the map is (x, y): from its start node to its end node.
inline void lay_grid_walls(Layout& layout, const std::vector<double>& widths,
                           const std::vector<double>& heights, std::uint32_t triangle = 0) {
    const std::size_t nx = widths.size();
    double y = 0.0;
    for (std::size_t j = 0; j <= heights.size(); ++j) {
        double x = 0.0;
        for (std::size_t i = 0; i <= nx; ++i) {
            layout.nodes.at(j * (nx + 1) + i).at = Vec3(x, y, 0.0);
            if (i < nx) x += widths[i];
        }
        if (j < heights.size()) y += heights[j];
    }
    for (LayoutArc& a : layout.arcs) {
        const Vec3 d = layout.nodes.at(a.nodes[1]).at - layout.nodes.at(a.nodes[0]).at;
        TraceSegment s;
        s.start = {layout.nodes[a.nodes[0]].at.x(), layout.nodes[a.nodes[0]].at.y()};
        s.length = a.length;
        s.owner = triangle;
        s.code = d.x() > 0 ? 0 : d.y() > 0 ? 1 : d.x() < 0 ? 2 : 3;
        layout.walls.at(a.trace).segments = {s};
    }
}

// Per arc its map length, and that length rounded.
inline std::vector<double> map_lengths(const Layout& layout) {
    std::vector<double> l;
    for (const LayoutArc& a : layout.arcs) l.push_back(a.length);
    return l;
}
inline std::vector<std::int64_t> rounded_lengths(const Layout& layout) {
    std::vector<std::int64_t> l;
    for (const LayoutArc& a : layout.arcs) l.push_back(std::llround(a.length));
    return l;
}

// The hand-built layouts with a quad target each can meet within 2 %.
struct TargetCase {
    const char* what;
    Layout layout;
    std::uint64_t quads;
};
inline std::vector<TargetCase> target_cases() {
    return {
        {"2x2 grid", grid_layout({1.0, 1.5}, {0.7, 1.2}), 2000},
        {"cylinder", cylinder_layout(1.0, 2.0, 1.5), 500},
        {"twisted cylinder", twisted_cylinder_layout(1.0, 1.0, 2.0, 0.4), 800},
        {"zero-length arc", short_arc_layout(3.0, 3.0, 0.1), 9},
    };
}

}  // namespace quorvel::fixtures
