#include "uv/uv_layout.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/error.hpp"
#include "base/flat_hash_map.hpp"

namespace quorvel {

namespace {

// CORNER runs counter-clockwise with v up; side k of a quad placed with
// rotation r faces the cell one STEP[(k + r) % 4] away.
constexpr std::array<GridCell, 4> kCorner = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
constexpr std::array<GridCell, 4> kStep = {{{0, -1}, {1, 0}, {0, 1}, {-1, 0}}};

constexpr std::uint64_t kNoChart = std::numeric_limits<std::uint64_t>::max();

struct SideRef {
    std::size_t face = 0;
    std::uint32_t side = 0;  // 0 to 3
};

using CellHash = ArrayHash<std::int64_t, 2>;

std::uint64_t side_key(std::uint32_t from, std::uint32_t to) {
    return (std::uint64_t{from} << 32) | to;
}

GridCell operator+(const GridCell& a, const GridCell& b) { return {a[0] + b[0], a[1] + b[1]}; }
GridCell operator-(const GridCell& a, const GridCell& b) { return {a[0] - b[0], a[1] - b[1]}; }

// The grid point of corner j of a quad placed at `p`.
GridCell corner_point(const GridPlacement& p, std::uint64_t j) {
    return p.cell + kCorner[(p.rotation + j) % 4];
}

// Where the quad across side k of a quad placed at `p` goes, when that side
// is side k_twin of the other quad.
GridPlacement across(const GridPlacement& p, std::uint64_t k, std::uint64_t k_twin) {
    return {p.cell + kStep[(k + p.rotation) % 4], (k + p.rotation + 6 - k_twin) % 4};
}

Uv to_uv(const GridCell& g) { return {static_cast<double>(g[0]), static_cast<double>(g[1])}; }

bool is_quad(const std::vector<std::uint32_t>& face) { return face.size() == 4; }

// Every directed quad side under (corner k, corner k + 1), inserted in face
// and side order; a key that comes again keeps the later side. The twin of a
// side is the side under the reversed key.
class SideMap {
public:
    explicit SideMap(const std::vector<std::vector<std::uint32_t>>& faces, std::size_t n_quads)
        : faces_(faces), map_(4 * n_quads) {
        for (std::size_t f = 0; f < faces.size(); ++f) {
            if (!is_quad(faces[f])) continue;
            for (std::uint32_t k = 0; k < 4; ++k) {
                const SideRef ref{f, k};
                auto [stored, inserted] = map_.try_emplace(key(f, k), ref);
                if (!inserted) stored = ref;
            }
        }
    }

    std::uint64_t key(std::size_t f, std::uint32_t k) const {
        const auto& face = faces_[f];
        return side_key(face[k], face[(k + 1) % 4]);
    }

    const SideRef* twin(std::size_t f, std::uint32_t k) const {
        const auto& face = faces_[f];
        return map_.find(side_key(face[(k + 1) % 4], face[k]));
    }

    const SideRef* find(std::uint64_t key) const { return map_.find(key); }

private:
    const std::vector<std::vector<std::uint32_t>>& faces_;
    FlatHashMap<std::uint64_t, SideRef, U64Hash> map_;
};

// The grid pass: every quad placed by a breadth-first walk over twins from
// the first unplaced quad, unchecked; each walk is one grid region, shifted
// so that its smallest cell x and y are 0. Faces of other sizes get their
// regular polygon.
std::vector<Uv> grid_uvs(const std::vector<std::vector<std::uint32_t>>& faces,
                         const SideMap& sides, std::size_t n_corners) {
    std::vector<GridPlacement> placement(faces.size());
    std::vector<char> placed(faces.size(), 0);
    std::vector<std::size_t> walk;
    std::vector<Uv> uvs;
    uvs.reserve(n_corners);
    std::vector<GridCell> region_min(faces.size(), GridCell{0, 0});
    for (std::size_t f0 = 0; f0 < faces.size(); ++f0) {
        if (!is_quad(faces[f0]) || placed[f0]) continue;
        walk.assign(1, f0);
        placed[f0] = 1;
        placement[f0] = GridPlacement{};
        for (std::size_t head = 0; head < walk.size(); ++head) {
            const std::size_t g = walk[head];
            for (std::uint32_t k = 0; k < 4; ++k) {
                const SideRef* twin = sides.twin(g, k);
                if (twin == nullptr || placed[twin->face]) continue;
                placed[twin->face] = 1;
                placement[twin->face] = across(placement[g], k, twin->side);
                walk.push_back(twin->face);
            }
        }
        GridCell low = placement[f0].cell;
        for (const std::size_t g : walk) {
            low[0] = std::min(low[0], placement[g].cell[0]);
            low[1] = std::min(low[1], placement[g].cell[1]);
        }
        for (const std::size_t g : walk) region_min[g] = low;
    }
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const std::size_t n = faces[f].size();
        if (is_quad(faces[f])) {
            for (std::uint64_t j = 0; j < 4; ++j)
                uvs.push_back(to_uv(corner_point(placement[f], j) - region_min[f]));
            continue;
        }
        for (std::size_t j = 0; j < n; ++j) {
            const double angle = 2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(n);
            uvs.push_back({0.5 + 0.5 * std::cos(angle), 0.5 + 0.5 * std::sin(angle)});
        }
    }
    return uvs;
}

AtlasCharts grow_charts(const std::vector<std::vector<std::uint32_t>>& faces,
                        const SideMap& sides, std::int64_t reach) {
    AtlasCharts out;
    out.chart_of.assign(faces.size(), kNoChart);
    out.placement.assign(faces.size(), GridPlacement{});
    std::vector<std::size_t> walk;
    for (std::size_t f0 = 0; f0 < faces.size(); ++f0) {
        if (out.chart_of[f0] != kNoChart) continue;
        const std::uint64_t chart = out.charts.size();
        out.chart_of[f0] = chart;
        UvChart& box = out.charts.emplace_back();
        if (!is_quad(faces[f0])) continue;

        FlatHashMap<GridCell, char, CellHash> occupied;
        FlatHashMap<GridCell, std::uint32_t, CellHash> points;
        occupied.try_emplace(GridCell{0, 0}, 1);
        for (std::uint64_t j = 0; j < 4; ++j) points.try_emplace(kCorner[j], faces[f0][j]);
        walk.assign(1, f0);
        for (std::size_t head = 0; head < walk.size(); ++head) {
            const std::size_t g = walk[head];
            for (std::uint32_t k = 0; k < 4; ++k) {
                const SideRef* twin = sides.twin(g, k);
                if (twin == nullptr) continue;
                const std::size_t h = twin->face;
                const GridPlacement p = across(out.placement[g], k, twin->side);
                if (std::abs(p.cell[0]) > reach || std::abs(p.cell[1]) > reach) continue;
                bool agrees = true;
                for (std::uint64_t j = 0; j < 4 && agrees; ++j) {
                    const std::uint32_t* v = points.find(corner_point(p, j));
                    agrees = v == nullptr || *v == faces[h][j];
                }
                if (!agrees || out.chart_of[h] != kNoChart) continue;
                if (!occupied.try_emplace(p.cell, 1).second) continue;
                for (std::uint64_t j = 0; j < 4; ++j) points.try_emplace(corner_point(p, j), faces[h][j]);
                out.chart_of[h] = chart;
                out.placement[h] = p;
                box.min_x = std::min(box.min_x, p.cell[0]);
                box.min_y = std::min(box.min_y, p.cell[1]);
                box.max_x = std::max(box.max_x, p.cell[0]);
                box.max_y = std::max(box.max_y, p.cell[1]);
                walk.push_back(h);
            }
        }
    }
    for (std::size_t f = 0; f < faces.size(); ++f) {
        UvChart& chart = out.charts[out.chart_of[f]];
        chart.cells.push_back(out.placement[f].cell - GridCell{chart.min_x, chart.min_y});
    }
    return out;
}

// A grid point of a chart turned as the packing turned it: a rotation about
// the chart's box, never a mirror.
Uv turned_point(const GridCell& g, std::uint64_t turn, const UvChart& chart) {
    const double x = static_cast<double>(g[0]), y = static_cast<double>(g[1]);
    const double w = static_cast<double>(chart.width()), h = static_cast<double>(chart.height());
    switch (turn) {
        case 0: return {x, y};
        case 1: return {h - y, x};
        case 2: return {w - x, h - y};
        default: return {y, w - x};
    }
}

std::vector<Uv> atlas_uvs(const std::vector<std::vector<std::uint32_t>>& faces,
                          const std::vector<Uv>& grid, const AtlasCharts& atlas,
                          const AtlasPacking& packing) {
    const double scale = static_cast<double>(packing.side) / 4.0 + 1.0;
    std::vector<Uv> uvs;
    uvs.reserve(grid.size());
    std::size_t corner = 0;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const std::uint64_t c = atlas.chart_of[f];
        const UvChart& chart = atlas.charts[c];
        const ChartPlacement& place = packing.placements[c];
        const double ox = static_cast<double>(place.x) / 4.0 + 0.5;
        const double oy = static_cast<double>(place.y) / 4.0 + 0.5;
        if (is_quad(faces[f])) {
            for (std::uint64_t j = 0; j < 4; ++j) {
                const GridCell g =
                    corner_point(atlas.placement[f], j) - GridCell{chart.min_x, chart.min_y};
                const auto [u, v] = turned_point(g, place.turn, chart);
                uvs.push_back({(u + ox) / scale, (v + oy) / scale});
            }
            corner += 4;
            continue;
        }
        for (std::size_t j = 0; j < faces[f].size(); ++j, ++corner) {
            const auto [u, v] = grid[corner];
            uvs.push_back({ox / scale + u / scale, oy / scale + v / scale});
        }
    }
    return uvs;
}

// Every side that two faces share, of any sizes and either orientation, is
// also a seam when the faces lie in different charts or their atlas UVs at
// either end of it differ: a host that splits vertices along the seams
// then gives every face its own UVs. Sides between twin quads come out as
// the grid-point rule finds them; the rest (a quad beside an n-gon, two
// n-gons, quads running the same way) are found only here. Appended to
// `seams` unsorted, as (smaller, larger).
void add_uv_breaks(const std::vector<std::vector<std::uint32_t>>& faces,
                   const AtlasCharts& atlas, const std::vector<Uv>& atlas_uvs,
                   std::vector<std::pair<std::uint32_t, std::uint32_t>>& seams) {
    struct Side {
        std::uint64_t key = 0;        // (smaller, larger) vertex
        std::size_t face = 0;
        std::size_t from_corner = 0;  // corner numbers of the side's smaller
        std::size_t to_corner = 0;    // and larger vertex
    };
    std::vector<Side> sides;
    std::size_t first = 0;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const auto& face = faces[f];
        const std::size_t n = face.size();
        for (std::size_t k = 0; k < n && n > 1; ++k) {
            const std::uint32_t a = face[k], b = face[(k + 1) % n];
            if (a == b) continue;
            const std::size_t ca = first + k, cb = first + (k + 1) % n;
            sides.push_back(a < b ? Side{side_key(a, b), f, ca, cb} : Side{side_key(b, a), f, cb, ca});
        }
        first += n;
    }
    std::sort(sides.begin(), sides.end(), [](const Side& x, const Side& y) {
        return x.key != y.key ? x.key < y.key : x.from_corner < y.from_corner;
    });
    for (std::size_t i = 0; i < sides.size();) {
        std::size_t end = i + 1;
        while (end < sides.size() && sides[end].key == sides[i].key) ++end;
        const Side& s0 = sides[i];
        for (std::size_t j = i + 1; j < end; ++j) {
            const Side& s = sides[j];
            if (atlas.chart_of[s.face] != atlas.chart_of[s0.face] ||
                atlas_uvs[s.from_corner] != atlas_uvs[s0.from_corner] ||
                atlas_uvs[s.to_corner] != atlas_uvs[s0.to_corner]) {
                seams.emplace_back(std::uint32_t(s0.key >> 32), std::uint32_t(s0.key));
                break;
            }
        }
        i = end;
    }
}

// A side between two quads is a seam when they lie in different charts or
// disagree on the grid points of its ends. Each undirected side is judged
// once, from its entry with the smaller first vertex when both run.
std::vector<std::pair<std::uint32_t, std::uint32_t>> seams_of(
    const std::vector<std::vector<std::uint32_t>>& faces, const SideMap& sides,
    const AtlasCharts& atlas, const std::vector<Uv>& atlas_uvs) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seams;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        if (!is_quad(faces[f])) continue;
        for (std::uint32_t k = 0; k < 4; ++k) {
            // Visit each map entry once: at the side it holds.
            const SideRef* entry = sides.find(sides.key(f, k));
            if (entry == nullptr || entry->face != f || entry->side != k) continue;
            const std::uint32_t a = faces[f][k], b = faces[f][(k + 1) % 4];
            const SideRef* twin = sides.twin(f, k);
            // No twin: a border side, or one shared with a face of another
            // size or running the same way. With a twin and a >= b, the side
            // is judged from its other entry.
            if (twin == nullptr || a >= b) continue;
            const GridPlacement& pf = atlas.placement[f];
            const GridPlacement& pg = atlas.placement[twin->face];
            const bool seam = atlas.chart_of[f] != atlas.chart_of[twin->face] ||
                              corner_point(pf, k) != corner_point(pg, twin->side + 1) ||
                              corner_point(pf, k + 1) != corner_point(pg, twin->side);
            if (seam) seams.emplace_back(std::min(a, b), std::max(a, b));
        }
    }
    add_uv_breaks(faces, atlas, atlas_uvs, seams);
    std::sort(seams.begin(), seams.end());
    seams.erase(std::unique(seams.begin(), seams.end()), seams.end());
    return seams;
}

std::size_t count_quads(const PolyMesh& mesh) {
    return static_cast<std::size_t>(std::count_if(mesh.faces.begin(), mesh.faces.end(), is_quad));
}

}  // namespace

AtlasCharts atlas_charts(const PolyMesh& mesh) {
    const std::size_t n_quads = count_quads(mesh);
    return grow_charts(mesh.faces, SideMap(mesh.faces, n_quads), chart_reach(n_quads));
}

std::int64_t chart_reach(std::uint64_t quads) {
    const double nearest = std::floor(std::sqrt(static_cast<double>(quads)) / 6.0 + 0.5);
    return std::max<std::int64_t>(16, static_cast<std::int64_t>(nearest));
}

UvLayout layout_uvs(const PolyMesh& mesh) {
    const auto& faces = mesh.faces;
    std::size_t n_corners = 0;
    for (const auto& face : faces) n_corners += face.size();
    const std::size_t n_quads = count_quads(mesh);
    const SideMap sides(faces, n_quads);

    UvLayout layout;
    layout.grid_uvs = grid_uvs(faces, sides, n_corners);
    const AtlasCharts atlas = grow_charts(faces, sides, chart_reach(n_quads));
    const AtlasPacking packing = pack_atlas(atlas.charts);
    layout.atlas_uvs = atlas_uvs(faces, layout.grid_uvs, atlas, packing);
    layout.seams = seams_of(faces, sides, atlas, layout.atlas_uvs);
    layout.chart_count = atlas.charts.size();
    return layout;
}

}  // namespace quorvel
