/*
 * Builds a stack of ever coarser vertex levels by merging linked vertices in pairs, and cleans
 * zero-area triangles out of a mesh. build_hierarchy checks level 0 and calls coarsen on the last
 * level until a round merges nothing. A round scores the links, sorts and matches them greedily,
 * merges the data of each pair, and hands the result to new_hierarchy_level, which colours and
 * checks it. The parallel loops write only entries belonging to their own vertex, so the outcome
 * does not depend on scheduling. drop_degenerate_triangles works on a triangle mesh instead and
 * shares no state with the levels.
 */
#include "vertex_field/hierarchy.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/parallel.hpp"

namespace quorvel {
namespace {

// A possible merge of fine vertices i and j, with i < j. The score is held as an integer because
// comparing doubles directly would give the sort no consistent order once a NaN appears.
struct CandidatePair {
    std::int64_t key;  // the score's IEEE total-order key: larger key, higher score
    std::uint32_t i;
    std::uint32_t j;
};

// The signed-integer image of the IEEE 754 total order (see total_order_less).
std::int64_t total_order_key(double x) {
    const auto bits = std::bit_cast<std::int64_t>(x);
    // For a negative x the mask is every bit but the sign, so flipping makes larger magnitudes
    // smaller keys; for others it is zero and the bits stay. Thus -0.0 becomes -1, just below +0.0
    // at 0.
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// Stable sort by neighbour; insertion for the usual short rows.
void sort_links_by_neighbour(std::span<HierarchyLink> row) {
    const auto by_neighbour = [](const HierarchyLink& a, const HierarchyLink& b) {
        return a.neighbour < b.neighbour;
    };
    // Both branches keep links to the same neighbour in their given order. coarsen adds their
    // weights in that order, and floating-point sums can change with it.
    if (row.size() > 20) {
        std::stable_sort(row.begin(), row.end(), by_neighbour);
        return;
    }
    for (std::size_t k = 1; k < row.size(); ++k) {
        const HierarchyLink item = row[k];
        std::size_t m = k;
        for (; m > 0 && item.neighbour < row[m - 1].neighbour; --m) row[m] = row[m - 1];
        row[m] = item;
    }
}

// Offsets and vertex numbers are stored in 32 bits. A silently wrapped count would make rows point
// at the wrong links, so the size is checked before it is narrowed.
std::uint32_t to_u32_count(std::size_t n, const char* what) {
    QUORVEL_CHECK(n <= std::numeric_limits<std::uint32_t>::max(), what);
    return static_cast<std::uint32_t>(n);
}

// Vertices per task in the parallel loops of a coarsening round.
constexpr std::size_t kGrain = 512;

// The candidate pairs of a level, vertex by vertex in ascending order and
// each vertex's links in row order.
std::vector<CandidatePair> candidate_pairs(const HierarchyLevel& fine) {
    const std::size_t n = fine.size();
    // Only the lower-numbered end proposes a pair. A link stored in both directions therefore
    // appears once, and a vertex linked to itself is not paired with itself.
    const auto is_candidate = [&](std::uint32_t i, const HierarchyLink& link) {
        return link.neighbour > i;
    };
    // Where each vertex's pairs start: a count per vertex, then running sums.
    std::vector<std::size_t> start(n + 1, 0);
    // Counts go one place to the right so that the running sums turn them into starts: counts 2,
    // 0, 3 become 0, 2, 2, 5. The second pass must use the same is_candidate test, or it would
    // write past its own range.
    parallel_for(n, kGrain, [&](std::size_t v) {
        const auto i = static_cast<std::uint32_t>(v);
        for (const HierarchyLink& link : fine.links_of(i)) start[v + 1] += is_candidate(i, link);
    });
    for (std::size_t v = 0; v < n; ++v) start[v + 1] += start[v];
    std::vector<CandidatePair> pairs(start[n]);
    parallel_for(n, kGrain, [&](std::size_t v) {
        const auto i = static_cast<std::uint32_t>(v);
        std::size_t k = start[v];
        for (const HierarchyLink& link : fine.links_of(i)) {
            if (!is_candidate(i, link)) continue;
            const std::uint32_t j = link.neighbour;
            const double ai = fine.areas[i], aj = fine.areas[j];
            // Larger over smaller, so at least 1 for positive areas: with parallel normals, areas
            // 4 and 1 score 4, while equal areas score 1. One zero area gives infinity and two
            // give NaN; the total-order key still ranks both.
            const double ratio = ai > aj ? ai / aj : aj / ai;
            const double score = fine.normals[i].dot(fine.normals[j]) * ratio;
            pairs[k++] = {total_order_key(score), i, j};
        }
    });
    return pairs;
}

// One coarsening round; empty when no pair can be merged.
std::optional<HierarchyLevel> coarsen(const HierarchyLevel& fine) {
    const auto n = static_cast<std::uint32_t>(fine.size());
    std::vector<CandidatePair> pairs = candidate_pairs(fine);
    // (i, j) are unique, so the full key makes any sort give this order.
    parallel_sort(pairs.begin(), pairs.end(), [](const CandidatePair& a, const CandidatePair& b) {
        if (a.key != b.key) return a.key > b.key;
        if (a.i != b.i) return a.i < b.i;
        return a.j < b.j;
    });

    // Maps a fine vertex to its coarse one, and doubles as the mark that it is already matched.
    // With sorted pairs (0,1), (1,2), (2,3), the first makes coarse vertex 0, the second is
    // skipped because 1 is taken, and the third makes coarse vertex 1.
    std::vector<std::uint32_t> parent(n, kNone);
    std::vector<std::array<std::uint32_t, 2>> children;
    children.reserve(n);
    for (const CandidatePair& p : pairs) {
        if (parent[p.i] != kNone || parent[p.j] != kNone) continue;
        parent[p.i] = parent[p.j] = static_cast<std::uint32_t>(children.size());
        children.push_back({p.i, p.j});
    }
    // Vertices left unmatched carry over alone, numbered after the merged pairs. After this loop
    // parent has no kNone left, which the link renaming below relies on.
    for (std::uint32_t v = 0; v < n; ++v) {
        if (parent[v] != kNone) continue;
        parent[v] = static_cast<std::uint32_t>(children.size());
        children.push_back({v, kNone});
    }
    // Each merged pair lowers the count by one, so an equal count means that nothing merged.
    // Another level would only repeat this one, and build_hierarchy stops here.
    if (children.size() == n) return std::nullopt;

    const std::size_t m = children.size();
    std::vector<Vec3> positions(m), normals(m);
    std::vector<double> areas(m);
    // Each coarse vertex merges its children's links into a slot as long as
    // their rows together; the slots are packed afterwards.
    std::vector<std::size_t> slot(m + 1, 0);
    // Merging can only shorten a row, so rows of 3 and 4 links fit a slot of 7. The slots do not
    // overlap, which lets the coarse vertices be filled in parallel.
    for (std::size_t c = 0; c < m; ++c) {
        std::size_t length = 0;
        for (const std::uint32_t child : children[c])
            if (child != kNone) length += fine.links_of(child).size();
        slot[c + 1] = slot[c] + length;
    }
    std::vector<HierarchyLink> slots(slot[m]);
    std::vector<std::uint32_t> row_length(m, 0);
    parallel_for(m, kGrain, [&](std::size_t cv) {
        const auto c = static_cast<std::uint32_t>(cv);
        const std::uint32_t c0 = children[c][0], c1 = children[c][1];
        const bool two = c1 != kNone;
        const double a0 = fine.areas[c0];
        const double area = two ? a0 + fine.areas[c1] : a0;
        areas[c] = area;
        // The area-weighted mean: areas 3 and 1 at x = 0 and x = 4 give x = 1. Without a positive
        // area the division would be meaningless, so the plain midpoint or the only child's
        // position is used.
        if (area > 0.0) {
            positions[c] = two ? Vec3((a0 * fine.positions[c0] + fine.areas[c1] * fine.positions[c1]) / area)
                               : Vec3(a0 * fine.positions[c0] / area);
        } else {
            positions[c] = two ? Vec3(0.5 * (fine.positions[c0] + fine.positions[c1]))
                               : fine.positions[c0];
        }
        const Vec3 sum = two ? Vec3(a0 * fine.normals[c0] + fine.areas[c1] * fine.normals[c1])
                             : Vec3(a0 * fine.normals[c0]);
        const double length = sum.norm();
        // Opposite child normals can cancel, and zero areas wipe out the sum. Where the length
        // cannot serve as a divisor, the first child's normal stands in.
        normals[c] = has_unit_reciprocal(length) ? Vec3(sum / length) : fine.normals[c0];

        HierarchyLink* row = slots.data() + slot[c];
        std::size_t n_row = 0;
        for (const std::uint32_t child : {c0, c1}) {
            if (child == kNone) continue;
            for (const HierarchyLink& link : fine.links_of(child)) {
                const std::uint32_t to = parent[link.neighbour];
                // The link between the two merged children now leads from c to itself and is
                // dropped, so coarse rows hold no self-links.
                if (to != c) row[n_row++] = {link.weight, to};
            }
        }
        sort_links_by_neighbour({row, n_row});
        // Runs of one neighbour become one link, written over the front of
        // the row (never ahead of the reading).
        std::uint32_t n_out = 0;
        // Runs arise when both children link to one coarse neighbour, or one child links to both
        // of its halves. Weights 1 and 1 to neighbour 4 and 1 to neighbour 7 leave two links, of
        // weights 2 and 1.
        for (std::size_t k = 0; k < n_row;) {
            HierarchyLink merged = row[k];
            for (++k; k < n_row && row[k].neighbour == merged.neighbour; ++k)
                merged.weight += row[k].weight;
            row[n_out++] = merged;
        }
        row_length[c] = n_out;
    });
    HierarchyAdjacency adjacency;
    adjacency.offsets.resize(m + 1);
    // The addition is done in size_t, so the check sees the true total and not one already wrapped
    // to 32 bits. With the offsets known, the rows can be copied to their final places in
    // parallel.
    for (std::size_t c = 0; c < m; ++c)
        adjacency.offsets[c + 1] = to_u32_count(adjacency.offsets[c] + std::size_t(row_length[c]),
                                                "a hierarchy level numbers its links in u32");
    adjacency.links.resize(adjacency.offsets[m]);
    parallel_for(m, kGrain, [&](std::size_t c) {
        std::copy_n(slots.begin() + std::ptrdiff_t(slot[c]), row_length[c],
                    adjacency.links.begin() + adjacency.offsets[c]);
    });

    // Must come before the next statement, which moves positions and normals away. It also still
    // reads children, which is handed to the new level last.
    FieldConstraints constraints = restrict_field_constraints(fine.constraints, children,
                                                              fine.normals, positions, normals);
    HierarchyLevel coarse = new_hierarchy_level(std::move(positions), std::move(normals),
                                                std::move(areas), std::move(adjacency),
                                                std::move(constraints));
    coarse.children = std::move(children);
    return coarse;
}

}  // namespace

// The order of the tests matters: the row table's length is confirmed before offsets[n] is read.
// Once the rows start at 0, do not run backwards and end at links.size(), links_of can slice
// without checks of its own.
void check_hierarchy_level(const HierarchyLevel& level) {
    const std::size_t n = level.positions.size();
    QUORVEL_CHECK(level.normals.size() == n && level.areas.size() == n &&
                      level.orientation.size() == n && level.position.size() == n,
                  "every per-vertex list of a hierarchy level has one entry per vertex");
    const FieldConstraints& c = level.constraints;
    QUORVEL_CHECK(c.direction_targets.size() == n && c.direction_weights.size() == n &&
                      c.position_targets.size() == n && c.position_weights.size() == n,
                  "the constraints of a hierarchy level have one entry per vertex");
    QUORVEL_CHECK(level.offsets.size() == n + 1 && level.offsets[0] == 0 &&
                      level.offsets[n] == level.links.size(),
                  "the link rows of a hierarchy level cover its links");
    for (std::size_t v = 0; v < n; ++v)
        QUORVEL_CHECK(level.offsets[v] <= level.offsets[v + 1],
                      "the link rows of a hierarchy level do not run backwards");
    for (const HierarchyLink& link : level.links)
        QUORVEL_CHECK(link.neighbour < n, "a link names a vertex of its own level");
    QUORVEL_CHECK(level.children.empty() || level.children.size() == n,
                  "a coarse vertex has its children listed");
    const VertexColouring& colouring = level.colouring;
    QUORVEL_CHECK(!colouring.offsets.empty() && colouring.offsets[0] == 0 &&
                      colouring.offsets.back() == n && colouring.vertices.size() == n,
                  "the colouring of a hierarchy level covers its vertices");
    for (std::size_t c = 0; c + 1 < colouring.offsets.size(); ++c)
        QUORVEL_CHECK(colouring.offsets[c] <= colouring.offsets[c + 1],
                      "the colour rows of a hierarchy level do not run backwards");
    for (const std::uint32_t v : colouring.vertices)
        QUORVEL_CHECK(v < n, "a colour names a vertex of its own level");
}

VertexColouring colour_vertices(std::size_t n_vertices, std::span<const std::uint32_t> offsets,
                                std::span<const HierarchyLink> links) {
    const std::uint32_t n = to_u32_count(n_vertices, "a hierarchy level numbers its vertices in u32");
    QUORVEL_CHECK(offsets.size() == n_vertices + 1 && offsets[0] == 0 && offsets[n] == links.size(),
                  "the link rows cover the links");
    // The links into each vertex too, so that a link given one way only still
    // keeps its two ends apart.
    std::vector<std::uint32_t> in_offsets(n_vertices + 1, 0);
    for (const HierarchyLink& link : links) {
        QUORVEL_CHECK(link.neighbour < n, "a link names a vertex of its own level");
        // Counted one place to the right, so the sums give row starts. Links 0 to 1 and 2 to 1
        // among three vertices yield in_offsets 0, 0, 2, 2 and in_links 0, 2.
        ++in_offsets[link.neighbour + 1];
    }
    for (std::uint32_t v = 0; v < n; ++v) in_offsets[v + 1] += in_offsets[v];
    std::vector<std::uint32_t> in_links(links.size());
    {
        // The next free place in each row. It is a copy because in_offsets is needed unchanged
        // when the incoming links are read below.
        std::vector<std::uint32_t> cursor(in_offsets.begin(), in_offsets.end() - 1);
        for (std::uint32_t v = 0; v < n; ++v) {
            QUORVEL_CHECK(offsets[v] <= offsets[v + 1], "link rows do not run backwards");
            for (std::uint32_t k = offsets[v]; k < offsets[v + 1]; ++k)
                in_links[cursor[links[k].neighbour]++] = v;
        }
    }

    std::vector<std::uint32_t> colour(n_vertices);
    // taken[c] == v + 1 while colour c is held by an earlier neighbour of v.
    std::vector<std::uint32_t> taken;
    for (std::uint32_t v = 0; v < n; ++v) {
        const auto mark = [&](std::uint32_t u) {
            // Later vertices have no colour yet, and v itself must not block its own choice.
            // Stamping with v + 1 makes the marks of earlier vertices stale at once, so the table
            // needs no clearing.
            if (u < v) taken[colour[u]] = v + 1;
        };
        for (std::uint32_t k = offsets[v]; k < offsets[v + 1]; ++k) mark(links[k].neighbour);
        for (std::uint32_t k = in_offsets[v]; k < in_offsets[v + 1]; ++k) mark(in_links[k]);
        std::uint32_t c = 0;
        while (c < taken.size() && taken[c] == v + 1) ++c;
        // Every known colour is held by a neighbour, so a new one opens; its stamp 0 matches no
        // vertex, since stamps start at 1. A path 0-1-2 gets colours 0, 1, 0; adding a link 0-2
        // gives vertex 2 colour 2.
        if (c == taken.size()) taken.push_back(0);
        colour[v] = c;
    }

    VertexColouring colouring;
    // A counting sort by colour; scanning the vertices in ascending order keeps each colour's row
    // ascending. Colours 0, 1, 0 give offsets 0, 2, 3 and vertices 0, 2, 1. Without vertices a
    // single offset 0 remains.
    colouring.offsets.assign(taken.size() + 1, 0);
    for (std::uint32_t v = 0; v < n; ++v) ++colouring.offsets[colour[v] + 1];
    for (std::size_t c = 0; c < taken.size(); ++c) colouring.offsets[c + 1] += colouring.offsets[c];
    colouring.vertices.resize(n_vertices);
    std::vector<std::uint32_t> cursor(colouring.offsets.begin(), colouring.offsets.end() - 1);
    for (std::uint32_t v = 0; v < n; ++v) colouring.vertices[cursor[colour[v]]++] = v;
    return colouring;
}

HierarchyLevel new_hierarchy_level(std::vector<Vec3> positions, std::vector<Vec3> normals,
                                   std::vector<double> areas, HierarchyAdjacency adjacency,
                                   FieldConstraints constraints) {
    HierarchyLevel level;
    const std::size_t n = positions.size();
    // The lattice origins start as a copy, taken before the move below empties the argument; n is
    // read earlier for the same reason.
    level.position = positions;
    level.positions = std::move(positions);
    level.normals = std::move(normals);
    level.areas = std::move(areas);
    level.offsets = std::move(adjacency.offsets);
    level.links = std::move(adjacency.links);
    level.constraints = std::move(constraints);
    level.orientation.assign(n, Vec3::Zero());
    // Reads the rows from the level itself, so it has to follow the moves of offsets and links.
    // The check comes last because it covers the colouring too.
    level.colouring = colour_vertices(n, level.offsets, level.links);
    check_hierarchy_level(level);
    return level;
}

HierarchyAdjacency build_adjacency(const VertexLists& neighbours) {
    HierarchyAdjacency adjacency;
    const std::size_t n = neighbours.size();
    adjacency.offsets.resize(n + 1);
    adjacency.links.reserve(neighbours.items.size());
    // Each offset is the link total after its vertex: lists {1, 2}, {0}, {0} give 0, 2, 3, 4. An
    // empty list repeats the previous offset and yields an empty row.
    for (std::size_t v = 0; v < n; ++v) {
        for (const std::uint32_t w : neighbours[v]) adjacency.links.push_back({1.0, w});
        adjacency.offsets[v + 1] =
            to_u32_count(adjacency.links.size(), "a hierarchy level numbers its links in u32");
    }
    return adjacency;
}

HierarchyAdjacency pack_adjacency(std::span<const std::vector<HierarchyLink>> lists) {
    HierarchyAdjacency adjacency;
    adjacency.offsets.resize(lists.size() + 1);
    for (std::size_t v = 0; v < lists.size(); ++v) {
        // Links are appended as they are, weights included, with neither sorting nor merging of
        // repeated neighbours.
        adjacency.links.insert(adjacency.links.end(), lists[v].begin(), lists[v].end());
        adjacency.offsets[v + 1] =
            to_u32_count(adjacency.links.size(), "a hierarchy level numbers its links in u32");
    }
    return adjacency;
}

std::vector<HierarchyLevel> build_hierarchy(HierarchyLevel level0) {
    check_hierarchy_level(level0);
    std::vector<HierarchyLevel> levels;
    // Room for the largest possible stack, so that adding a level does not move the ones already
    // built.
    levels.reserve(kMaxHierarchyLevels);
    levels.push_back(std::move(level0));
    // A single vertex has nothing to merge with. Since a round at best halves the count, 1000
    // vertices need at least 10 rounds to reach one.
    while (levels.size() < kMaxHierarchyLevels && levels.back().size() >= 2) {
        std::optional<HierarchyLevel> coarse = coarsen(levels.back());
        if (!coarse) break;
        levels.push_back(std::move(*coarse));
    }
    return levels;
}

namespace {

// A point strictly inside an edge lies within this share of the edge's
// length of it: the corners of a zero-area triangle are in line up to
// rounding.
constexpr double kOnEdge = 1e-9;

// The start vertex fills the high half, so a to b and b to a have different codes and sorting
// groups edges by their start.
std::uint64_t directed_code(std::uint32_t a, std::uint32_t b) { return (std::uint64_t(a) << 32) | b; }

// (edges used by more than two triangles, half-edges used twice): what a
// stitch must not add.
std::pair<std::size_t, std::size_t> edge_faults(const std::vector<Tri>& triangles) {
    std::vector<std::uint64_t> directed, undirected;
    for (const Tri& t : triangles)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = t[k], b = t[(k + 1) % 3];
            directed.push_back(directed_code(a, b));
            undirected.push_back(directed_code(std::min(a, b), std::max(a, b)));
        }
    std::sort(directed.begin(), directed.end());
    std::sort(undirected.begin(), undirected.end());
    std::size_t twice = 0, crowded = 0;
    // Each repeated half-edge counts once, at its second place in the sorted run, however long the
    // run is. The loop below likewise counts an edge once, at its third use.
    for (std::size_t i = 1; i < directed.size(); ++i)
        if (directed[i] == directed[i - 1] && (i < 2 || directed[i - 1] != directed[i - 2])) ++twice;
    for (std::size_t i = 2; i < undirected.size(); ++i)
        if (undirected[i] == undirected[i - 2] && (i < 3 || undirected[i - 3] != undirected[i])) ++crowded;
    return {crowded, twice};
}

// A triangle still to split, with the joined vertices inside each of its
// edges (edge k runs from corner k to corner k + 1), in order along it.
struct PendingTriangle {
    Tri corners;
    std::array<std::vector<std::uint32_t>, 3> inside;
};

// The kept triangles with every border edge that runs through a vertex of a
// dropped triangle split there. Zero-area triangles are what joins sheets
// whose vertices slide along each other's borders (T-junctions): dropped
// alone, they leave the sheets apart along a slit.
std::vector<Tri> split_at_joined_vertices(const std::vector<Vec3>& positions,
                                          const std::vector<Tri>& kept,
                                          const std::vector<char>& joined) {
    // Sorted by x so that inside_edge searches only the stretch an edge spans, not every joined
    // vertex.
    std::vector<std::pair<double, std::uint32_t>> by_x;
    for (std::uint32_t v = 0; v < joined.size(); ++v)
        if (joined[v]) by_x.push_back({positions[v].x(), v});
    std::sort(by_x.begin(), by_x.end());
    std::vector<std::uint64_t> half_edges;
    for (const Tri& t : kept)
        for (int k = 0; k < 3; ++k) half_edges.push_back(directed_code(t[k], t[(k + 1) % 3]));
    std::sort(half_edges.begin(), half_edges.end());
    // An edge is on the border when no kept triangle runs along it the other way. Edges that
    // already have such a neighbour are left whole.
    const auto is_border = [&](std::uint32_t a, std::uint32_t b) {
        return !std::binary_search(half_edges.begin(), half_edges.end(), directed_code(b, a));
    };
    // The joined vertices strictly inside the edge a -> b, in order along it.
    const auto inside_edge = [&](std::uint32_t a, std::uint32_t b) {
        std::vector<std::pair<double, std::uint32_t>> found;
        const Vec3& pa = positions[a];
        const Vec3 d = positions[b] - pa;
        const double length2 = d.squaredNorm();
        // Written as a negated test so that a NaN length is turned away together with a zero one,
        // before the division by length2.
        if (!(length2 > 0.0)) return std::vector<std::uint32_t>{};
        const double slack = kOnEdge * std::sqrt(length2);
        const double lo = std::min(pa.x(), positions[b].x()) - slack;
        const double hi = std::max(pa.x(), positions[b].x()) + slack;
        // Index 0 is the smallest partner for lo, so a vertex lying exactly at lo is not skipped.
        auto it = std::lower_bound(by_x.begin(), by_x.end(), std::pair{lo, std::uint32_t{0}});
        for (; it != by_x.end() && it->first <= hi; ++it) {
            const std::uint32_t v = it->second;
            if (v == a || v == b) continue;
            const Vec3 w = positions[v] - pa;
            // The share of the way from a to b. On an edge from (0,0,0) to (2,0,0), the point
            // (0.5,0,0) has t = 0.25 and no sideways distance, so it is accepted; (0.5,0.1,0) has
            // the same t but lies far outside the slack of 2e-9.
            const double t = w.dot(d) / length2;
            if (!(t > kOnEdge && t < 1.0 - kOnEdge)) continue;
            if ((w - t * d).squaredNorm() > slack * slack) continue;
            found.push_back({t, v});
        }
        std::sort(found.begin(), found.end());
        std::vector<std::uint32_t> order;
        for (const auto& [t, v] : found) order.push_back(v);
        return order;
    };
    std::vector<Tri> out;
    std::vector<PendingTriangle> stack;
    for (const Tri& t : kept) {
        PendingTriangle first{t, {}};
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = t[k], b = t[(k + 1) % 3];
            // Only border edges touching a corner of a dropped triangle are searched; the rest
            // keep an empty list and stay unsplit.
            if ((joined[a] || joined[b]) && is_border(a, b)) first.inside[k] = inside_edge(a, b);
        }
        stack.push_back(std::move(first));
        while (!stack.empty()) {
            PendingTriangle p = std::move(stack.back());
            stack.pop_back();
            int k = 0;
            while (k < 3 && p.inside[k].empty()) ++k;
            if (k == 3) {
                out.push_back(p.corners);
                continue;
            }
            // Split edge k at its first inner vertex v: (a, v, c) and (v, b, c),
            // the same way round as the triangle.
            const std::uint32_t a = p.corners[k], b = p.corners[(k + 1) % 3], c = p.corners[(k + 2) % 3];
            std::vector<std::uint32_t>& on = p.inside[k];
            const std::uint32_t v = on.front();
            // The new edge between v and c has no inner vertices. The remaining ones of edge k go
            // to the second piece, and each other edge takes its list to the piece that owns it.
            // Every split uses up one vertex, so a triangle with m of them ends as m + 1 pieces.
            PendingTriangle before{{a, v, c}, {}}, after{{v, b, c}, {}};
            after.inside[0].assign(on.begin() + 1, on.end());
            after.inside[1] = std::move(p.inside[(k + 1) % 3]);
            before.inside[2] = std::move(p.inside[(k + 2) % 3]);
            // Pushed first so that the piece nearer a is taken off the stack first, which fixes
            // the output order.
            stack.push_back(std::move(after));
            stack.push_back(std::move(before));
        }
    }
    return out;
}

}  // namespace

TriMesh drop_degenerate_triangles(const TriMesh& mesh) {
    std::vector<Tri> kept;
    std::vector<char> joined(mesh.positions.size(), 0);
    bool dropped = false;
    for (std::uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const Tri& tri = mesh.triangles[t];
        // NaN is "not zero": such a triangle stays for validation to judge.
        if (tri[0] == tri[1] || tri[1] == tri[2] || tri[0] == tri[2] ||
            triangle_area_vector(mesh, t).squaredNorm() == 0.0) {
            // Every corner of a dropped triangle may lie on a neighbour's border, so all are
            // marked as possible split points.
            for (const std::uint32_t v : tri) at(joined, v) = 1;
            dropped = true;
            continue;
        }
        kept.push_back(tri);
    }
    if (dropped && !kept.empty()) {
        std::vector<Tri> stitched = split_at_joined_vertices(mesh.positions, kept, joined);
        // Sheets that overlap or face apart along the slit would meet badly:
        // those are left apart.
        if (stitched.size() != kept.size()) {
            // Compared with the counts before stitching, because the kept triangles may already
            // have such edges. The stitch is taken or refused as a whole; an equal triangle count
            // means that no edge was split and there is nothing to judge.
            const auto [crowded, twice] = edge_faults(stitched);
            const auto [crowded_before, twice_before] = edge_faults(kept);
            if (crowded <= crowded_before && twice <= twice_before) kept = std::move(stitched);
        }
    }
    TriMesh out;
    // Shared by all triangles, so a vertex keeps the number it got at first use: (4,2,7) and
    // (2,4,9) become (0,1,2) and (1,0,3).
    std::vector<std::uint32_t> map(mesh.positions.size(), kNone);
    for (const Tri& tri : kept) {
        Tri renumbered;
        for (int k = 0; k < 3; ++k) renumbered[k] = remap_vertex(map, tri[k], mesh, out);
        out.triangles.push_back(renumbered);
    }
    return out;
}

}  // namespace quorvel
