/*
 * Reduces a triangle mesh to the vertices its triangles use and decides which edges of the result
 * are hard. Cleaning validates, rebuilds where needed and renumbers, keeping a map back to the
 * input's vertices. hard_edges_by_angle is the shared core: collect_hard_edges adds the edges that
 * guide lines match, while select_hard_edges removes borders and maps the rest to input numbers.
 * The latter reads an analysis that prepare_hard_edge_analysis must have built first, with its
 * border list sorted. Hash tables serve only as membership tests, so output order never comes from
 * them.
 */
#include "preprocess/input_cleaning.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "base/angles.hpp"
#include "base/flat_hash_map.hpp"
#include "preprocess/sharp_edges.hpp"

namespace quorvel {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// An undirected edge packed as (smaller << 32 | larger).
u64 edge_code(u32 a, u32 b) {
    // Widening to 64 bits before the shift matters, since shifting a 32-bit value by 32 is
    // undefined. Both (5, 2) and (2, 5) give 2 * 2^32 + 5 = 8589934597.
    return a < b ? (u64(a) << 32) | b : (u64(b) << 32) | a;
}

EdgeKey edge_key_of(u32 a, u32 b) { return a < b ? EdgeKey{a, b} : EdgeKey{b, a}; }

// Set of undirected edges; the table is only inserted into and probed.
class EdgeCodeSet {
public:
    explicit EdgeCodeSet(std::size_t expected) : table_(expected) {}
    // True when the edge was not in the set yet.
    bool insert(u32 a, u32 b) { return table_.try_emplace(edge_code(a, b), 1).second; }
    bool contains(u32 a, u32 b) const { return table_.find(edge_code(a, b)) != nullptr; }

private:
    FlatHashMap<u64, char, U64Hash> table_;
};

// The two end positions of a segment, bit patterns in order.
using PointPairBits = std::array<u64, 6>;

// Comparing bits means no tolerance: 0.0 and -0.0 count as different coordinates. The order of p
// and q matters too, so a caller that wants either direction must store both.
PointPairBits point_pair_bits(const Vec3& p, const Vec3& q) {
    return {std::bit_cast<u64>(p.x()), std::bit_cast<u64>(p.y()), std::bit_cast<u64>(p.z()),
            std::bit_cast<u64>(q.x()), std::bit_cast<u64>(q.y()), std::bit_cast<u64>(q.z())};
}

bool reach_is_valid(const std::optional<double>& reach) {
    // A NaN reach fails the first comparison and so counts as invalid, like zero, negative and
    // infinite ones.
    return reach && *reach > 0.0 && *reach < std::numeric_limits<double>::infinity();
}

// The plain dihedral angle of the rule in degrees; absent in border mode.
std::optional<double> plain_angle_deg(const HardEdgeRule& rule, bool reach_valid) {
    if (rule.crease_angle) {
        // With a valid reach the edge angle works through the scale-aware
        // test only; without one it tightens the plain test instead.
        if (reach_valid || !rule.edge_angle || std::isnan(*rule.edge_angle))
            return rule.crease_angle;
        // For example, a crease angle of 40 and an edge angle of 30 without a valid reach give a
        // plain test at 30.
        return std::min(*rule.crease_angle, *rule.edge_angle);
    }
    if (rule.edge_angle && !reach_valid) return rule.edge_angle;
    // Also reached when only an edge angle is given and the reach is valid: the scale-aware test
    // then handles that angle alone.
    return std::nullopt;
}

}  // namespace

Result<CleanedMesh> clean_input_mesh(const TriMesh& input) {
    if (Status valid = validate_mesh(input); !valid) return std::move(valid).error();
    const std::optional<WorkMesh> work = build_work_mesh(input);
    // A reference into `work` or to the input, not a copy, so `work` has to live as long as
    // `source` is read.
    const TriMesh& source = work ? work->mesh : input;

    CleanedMesh cleaned;
    cleaned.mesh.triangles.reserve(source.triangles.size());
    // kNone marks a source vertex that no triangle has used yet.
    std::vector<u32> new_index(source.positions.size(), kNone);
    for (const Tri& t : source.triangles) {
        Tri renumbered;
        for (int k = 0; k < 3; ++k) {
            // A grown position array shows that this corner was the vertex's first use. Only then
            // does vertex_map get an entry, which keeps it parallel to the positions. Triangles
            // (7, 3, 9) and (3, 7, 4) become (0, 1, 2) and (1, 0, 3), with 7, 3, 9, 4 as the
            // source vertices.
            const std::size_t before = cleaned.mesh.positions.size();
            renumbered[k] = remap_vertex(new_index, t[k], source, cleaned.mesh);
            if (cleaned.mesh.positions.size() != before)
                cleaned.vertex_map.push_back(work ? at(work->vertex_origin, t[k]) : t[k]);
        }
        cleaned.mesh.triangles.push_back(renumbered);
    }

    if (cleaned.mesh.triangles.empty() || total_area(cleaned.mesh) == 0.0)
        return Error::invalid_mesh("mesh has no non-degenerate triangle");
    return cleaned;
}

AngleHardEdges hard_edges_by_angle(const TriMesh& mesh, const Topology& topology,
                                   const HardEdgeRule& rule) {
    const bool reach_valid = reach_is_valid(rule.reach);
    std::optional<double> angle_rad;
    if (const auto deg = plain_angle_deg(rule, reach_valid)) angle_rad = *deg * kRadiansPerDegree;

    AngleHardEdges found;
    found.taken = feature_edges(mesh, topology, angle_rad, /*include_borders=*/true);
    // Without the scale-aware test there are no candidates, so left_out stays empty.
    if (!(rule.edge_angle && reach_valid)) return found;

    EdgeCodeSet taken_keys(found.taken.size());
    for (const auto& [a, b] : found.taken) taken_keys.insert(a, b);
    const SharpEdgeParams params{
        .angle = *rule.edge_angle,
        .patch_radius = 0.5,
        .near_ratio = 0.6,
        .group_extent = 2.0,
        .join_distance = 0.25,
        .reserved_1 = 0.5,
        .reserved_2 = 0.25,
        .reserved_3 = 30.0,
        .reserved_4 = 0.6,
        .chamfers_as_bends = rule.chamfers_as_bends,
    };
    const SharpEdges sharp = detect_sharp_edges(params, mesh, topology, *rule.reach);
    // insert is true only for a new edge, so one that the plain angle already took is not listed
    // twice.
    for (const VertexPair& e : sharp.kept)
        if (taken_keys.insert(e.first, e.second)) found.taken.push_back(e);
    // Has to follow the loop above: by now the set holds the plain, border and kept edges, and
    // none of them may be reported as left out.
    for (const VertexPair& e : sharp.left_out)
        if (!taken_keys.contains(e.first, e.second)) found.left_out.push_back(e);
    return found;
}

std::vector<VertexPair> collect_hard_edges(const TriMesh& mesh, const HardEdgeRule& rule,
                                           std::span<const GuideLine> lines) {
    return collect_hard_edges(mesh, build_topology(mesh), rule, lines);
}

std::vector<VertexPair> collect_hard_edges(const TriMesh& mesh, const Topology& topology,
                                           const HardEdgeRule& rule,
                                           std::span<const GuideLine> lines) {
    std::vector<VertexPair> taken = hard_edges_by_angle(mesh, topology, rule).taken;
    if (lines.empty()) return taken;

    // Two entries per line, one for each direction, because a half-edge may run against the line
    // it matches.
    FlatHashMap<PointPairBits, char, ArrayHash<u64, 6>> line_ends(2 * lines.size());
    for (const GuideLine& line : lines) {
        line_ends.try_emplace(point_pair_bits(line.start, line.end), 1);
        line_ends.try_emplace(point_pair_bits(line.end, line.start), 1);
    }
    EdgeCodeSet taken_keys(taken.size());
    for (const auto& [a, b] : taken) taken_keys.insert(a, b);

    const u32 n_half = u32(topology.opposite.size());
    for (u32 h = 0; h < n_half; ++h) {
        const u32 o = topology.opposite[h];
        // Each interior edge once; a border edge is already taken.
        if (o == kNone || o <= h) continue;
        // The lower-numbered half-edge of the pair sets the direction of the reported edge.
        const u32 a = half_edge_origin(mesh, h), b = half_edge_target(mesh, h);
        if (taken_keys.contains(a, b)) continue;
        if (!line_ends.find(point_pair_bits(at(mesh.positions, a), at(mesh.positions, b))))
            continue;
        taken.emplace_back(a, b);
        // Guards against a second half-edge pair on the same vertices.
        taken_keys.insert(a, b);
    }
    return taken;
}

Result<HardEdgeAnalysis> prepare_hard_edge_analysis(const TriMesh& input) {
    Result<CleanedMesh> cleaned = clean_input_mesh(input);
    if (!cleaned) return std::move(cleaned).error();
    HardEdgeAnalysis analysis;
    analysis.mesh = std::move(cleaned->mesh);
    analysis.vertex_map = std::move(cleaned->vertex_map);
    // Built from the mesh in its final place and numbering, since half-edge indices refer to its
    // triangle order.
    analysis.topology = build_topology(analysis.mesh);
    const u32 n_half = u32(analysis.topology.opposite.size());
    for (u32 h = 0; h < n_half; ++h)
        if (analysis.topology.opposite[h] == kNone)
            analysis.border_edges.push_back(edge_key_of(half_edge_origin(analysis.mesh, h),
                                                        half_edge_target(analysis.mesh, h)));
    // select_hard_edges looks borders up by binary search, which needs this order; unique also
    // needs equal keys side by side.
    std::sort(analysis.border_edges.begin(), analysis.border_edges.end());
    analysis.border_edges.erase(
        std::unique(analysis.border_edges.begin(), analysis.border_edges.end()),
        analysis.border_edges.end());
    return analysis;
}

FoundHardEdges select_hard_edges(const HardEdgeAnalysis& analysis, const HardEdgeRule& rule) {
    const AngleHardEdges found = hard_edges_by_angle(analysis.mesh, analysis.topology, rule);
    const auto to_input = [&](const VertexPair& e) {
        return VertexPair{at(analysis.vertex_map, e.first), at(analysis.vertex_map, e.second)};
    };
    FoundHardEdges out;
    // The border test comes before the mapping because border_edges holds cleaned vertex numbers,
    // not input ones.
    for (const VertexPair& e : found.taken)
        if (!std::binary_search(analysis.border_edges.begin(), analysis.border_edges.end(),
                                edge_key_of(e.first, e.second)))
            out.kept.push_back(to_input(e));
    // No border test is needed here: borders are among the taken edges, and hard_edges_by_angle
    // keeps taken edges out of left_out.
    out.left_out.reserve(found.left_out.size());
    for (const VertexPair& e : found.left_out) out.left_out.push_back(to_input(e));
    return out;
}

}  // namespace quorvel
