#include "mesh/intersections.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include "base/flat_hash_map.hpp"
#include "base/parallel.hpp"
#include "base/numeric.hpp"

namespace quorvel {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i64 = std::int64_t;

// (level, x, y, z): cells of level l have the side s * 2^l.
using CellKey = std::array<i64, 4>;

constexpr double kInf = std::numeric_limits<double>::infinity();

// How far ahead the table loops prefetch their slots.
constexpr std::size_t kLookAhead = 16;

// Beyond every finite cell size: ldexp of any s >= 2^-1022 overflows to inf.
constexpr int kInfiniteLevel = 2100;

struct Box {
    Vec3 lo;
    Vec3 hi;
};

// The smallest level whose cells are at least as large as the box on every
// axis, so that the box spans at most two or three cells per axis there.
int level_of(const Box& box, double s) {
    const double extent = (box.hi - box.lo).maxCoeff();
    if (!(extent > s)) return 0;
    if (!std::isfinite(extent)) return kInfiniteLevel;
    int level = std::max(0, std::ilogb(extent) - std::ilogb(s) - 1);
    while (std::ldexp(s, level) < extent) ++level;
    return level;
}

bool boxes_meet(const Box& a, const Box& b) {
    return !((a.lo.array() > b.hi.array()).any() || (b.lo.array() > a.hi.array()).any());
}

// A triangle as a grid cell holds it: box, corners and index together.
struct Member {
    Box box;
    Tri tri;
    u32 id = 0;
};

struct CellRange {
    std::array<i64, 3> lo;
    std::array<i64, 3> hi;
};

std::array<i64, 3> cell_of(const Vec3& p, double cell) {
    return {saturating_i64(std::floor(p.x() / cell)), saturating_i64(std::floor(p.y() / cell)),
            saturating_i64(std::floor(p.z() / cell))};
}

CellRange cells_of(const Box& box, double cell) { return {cell_of(box.lo, cell), cell_of(box.hi, cell)}; }

// Calls visit(x, y, z) for every cell of the range; safe at the i64 limits.
template <class Visit>
void for_each_cell(const CellRange& r, const Visit& visit) {
    QUORVEL_CHECK(r.lo[0] <= r.hi[0] && r.lo[1] <= r.hi[1] && r.lo[2] <= r.hi[2],
                  "a cell range runs upwards");
    for (i64 x = r.lo[0];; ++x) {
        for (i64 y = r.lo[1];; ++y) {
            for (i64 z = r.lo[2];; ++z) {
                visit(x, y, z);
                if (z == r.hi[2]) break;
            }
            if (y == r.hi[1]) break;
        }
        if (x == r.hi[0]) break;
    }
}

bool share_vertex(const Tri& a, const Tri& b) {
    for (const u32 u : a)
        for (const u32 v : b)
            if (u == v) return true;
    return false;
}

bool triangles_cross(const std::array<Vec3, 3>& a, const std::array<Vec3, 3>& b) {
    for (int k = 0; k < 3; ++k)
        if (segment_crosses_triangle(a[k], a[(k + 1) % 3], b)) return true;
    for (int k = 0; k < 3; ++k)
        if (segment_crosses_triangle(b[k], b[(k + 1) % 3], a)) return true;
    return false;
}

}  // namespace

bool segment_crosses_triangle(const Vec3& p, const Vec3& q, const std::array<Vec3, 3>& triangle) {
    const Vec3 e1 = triangle[1] - triangle[0];
    const Vec3 e2 = triangle[2] - triangle[0];
    const Vec3 d = q - p;
    const Vec3 pv = d.cross(e2);
    const double det = e1.dot(pv);
    if (!(std::abs(det) > 1e-9 * e1.norm() * e2.norm() * d.norm())) return false;
    const Vec3 s = p - triangle[0];
    const double u = s.dot(pv) / det;
    const Vec3 qv = s.cross(e1);
    const double v = d.dot(qv) / det;
    const double t = e2.dot(qv) / det;
    return u > 1e-9 && v > 1e-9 && u + v < 0.999999999 && t > 1e-9 && t < 0.999999999;
}

std::uint64_t count_intersecting_triangles(const TriMesh& mesh) {
    const std::size_t n_tri = mesh.triangles.size();
    if (n_tri < 2) return 0;
    QUORVEL_CHECK(n_tri < kNone, "triangle ids of a mesh fit in u32");
    const std::vector<std::array<Vec3, 3>> corners = triangle_corners(mesh, 0, u32(n_tri));

    // Cell size: the mean over triangles of their mean side length.
    double sum = 0.0;
    for (const auto& c : corners)
        sum += ((c[1] - c[0]).norm() + (c[2] - c[1]).norm() + (c[0] - c[2]).norm()) / 3.0;
    const double s = std::max(sum / double(n_tri), std::numeric_limits<double>::min());

    // Each triangle goes into the cells of its own level. Two triangles whose
    // boxes meet share a cell at the coarser of their two levels, and
    // crossing triangles always have meeting boxes; a triangle far larger
    // than the mean edge thus costs a few coarse cells, not millions of
    // fine ones.
    std::vector<Member> members(n_tri);
    std::vector<int> level(n_tri);
    for (u32 k = 0; k < n_tri; ++k) {
        const auto& c = corners[k];
        members[k] = {{c[0].cwiseMin(c[1]).cwiseMin(c[2]), c[0].cwiseMax(c[1]).cwiseMax(c[2])},
                      mesh.triangles[k], k};
        level[k] = level_of(members[k].box, s);
    }
    // Used levels, ascending, each with the box of its triangles.
    std::vector<int> levels = level;
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    std::vector<Box> level_box(levels.size(), Box{Vec3::Constant(kInf), Vec3::Constant(-kInf)});
    std::vector<u32> level_index(n_tri);
    for (u32 k = 0; k < n_tri; ++k) {
        level_index[k] = u32(std::lower_bound(levels.begin(), levels.end(), level[k]) - levels.begin());
        Box& b = level_box[level_index[k]];
        b = {b.lo.cwiseMin(members[k].box.lo), b.hi.cwiseMax(members[k].box.hi)};
    }

    std::vector<CellKey> entry_key;
    std::vector<u32> entry_triangle;
    for (u32 k = 0; k < n_tri; ++k) {
        for_each_cell(cells_of(members[k].box, std::ldexp(s, level[k])), [&](i64 x, i64 y, i64 z) {
            entry_key.push_back({level[k], x, y, z});
            entry_triangle.push_back(k);
        });
    }
    // Cell ids in order of first entry; a surface meets about one cell per
    // triangle.
    FlatHashMap<CellKey, u32, ArrayHash<i64, 4>> cell_ids(n_tri);
    std::vector<CellKey> cell_key;
    std::vector<u32> entry_cell(entry_key.size());
    for (std::size_t e = 0; e < entry_key.size(); ++e) {
        if (e + kLookAhead < entry_key.size()) cell_ids.prefetch(entry_key[e + kLookAhead]);
        const auto [id, inserted] = cell_ids.try_emplace(entry_key[e], u32(cell_key.size()));
        if (inserted) cell_key.push_back(entry_key[e]);
        entry_cell[e] = id;
    }
    // Cell members side by side, so that a cell's scan reads one run of memory.
    const std::size_t n_cells = cell_key.size();
    std::vector<u32> start(n_cells + 1, 0);
    for (const u32 c : entry_cell) ++start[c + 1];
    for (std::size_t c = 0; c < n_cells; ++c) start[c + 1] += start[c];
    std::vector<Member> in_cell(entry_cell.size());
    {
        std::vector<u32> fill(start.begin(), start.end() - 1);
        for (std::size_t e = 0; e < entry_cell.size(); ++e)
            in_cell[fill[entry_cell[e]]++] = members[entry_triangle[e]];
    }

    // Every pair whose boxes meet is tested once: in the cell, at the
    // coarser level, that holds the lowest corner of the boxes' overlap
    // (that corner lies in both boxes, so both triangles are in that cell).
    // Cells and triangles are scanned on the pool. A flag only ever goes
    // from 0 to 1, and a pair is skipped only when both its flags are set
    // already, so the flagged set does not depend on the order of the scans.
    std::vector<std::atomic<char>> flagged(n_tri);
    for (auto& f : flagged) f.store(0, std::memory_order_relaxed);
    auto is_flagged = [&](u32 k) { return flagged[k].load(std::memory_order_relaxed) != 0; };
    auto consider = [&](const Member& a, const Member& b, const CellKey& key, double cell_size) {
        if (is_flagged(a.id) && is_flagged(b.id)) return;  // the count cannot change
        if (share_vertex(a.tri, b.tri) || !boxes_meet(a.box, b.box)) return;
        if (cell_of(a.box.lo.cwiseMax(b.box.lo), cell_size) != std::array<i64, 3>{key[1], key[2], key[3]})
            return;
        if (triangles_cross(corners[a.id], corners[b.id])) {
            flagged[a.id].store(1, std::memory_order_relaxed);
            flagged[b.id].store(1, std::memory_order_relaxed);
        }
    };
    // Pairs of one level: within each cell.
    parallel_for(n_cells, 64, [&](std::size_t c) {
        const double cell_size = std::ldexp(s, int(cell_key[c][0]));
        for (u32 i = start[c]; i < start[c + 1]; ++i)
            for (u32 j = i + 1; j < start[c + 1]; ++j) consider(in_cell[i], in_cell[j], cell_key[c], cell_size);
    });
    // Pairs across levels: each triangle looks up the coarser cells it meets.
    if (levels.size() > 1) {
        parallel_for(n_tri, 64, [&](std::size_t a) {
            if (level_index[a] + 1 >= levels.size()) return;
            const Member& ma = members[a];
            std::vector<CellKey> keys;
            for (std::size_t li = level_index[a] + 1; li < levels.size(); ++li) {
                if (!boxes_meet(ma.box, level_box[li])) continue;
                for_each_cell(cells_of(ma.box, std::ldexp(s, levels[li])),
                              [&](i64 x, i64 y, i64 z) { keys.push_back({levels[li], x, y, z}); });
            }
            for (const CellKey& key : keys) cell_ids.prefetch(key);
            for (const CellKey& key : keys) {
                const u32* c = cell_ids.find(key);
                if (!c) continue;
                const double cell_size = std::ldexp(s, int(key[0]));
                for (u32 m = start[*c]; m < start[*c + 1]; ++m) consider(ma, in_cell[m], key, cell_size);
            }
        });
    }
    u64 count = 0;
    for (u32 k = 0; k < n_tri; ++k) count += is_flagged(k);
    return count;
}

}  // namespace quorvel
