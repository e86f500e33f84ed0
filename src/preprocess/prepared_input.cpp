#include "preprocess/prepared_input.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

#include "base/parallel.hpp"
#include "mesh/topology.hpp"
#include "preprocess/hard_edge_thinning.hpp"

namespace quorvel {

namespace {

bool same_rule(const HardEdgeRule& a, const HardEdgeRule& b) {
    return a.crease_angle == b.crease_angle && a.reach == b.reach && a.edge_angle == b.edge_angle &&
           a.chamfers_as_bends == b.chamfers_as_bends;
}

bool same_mesh(const TriMesh& a, const TriMesh& b) {
    return a.positions == b.positions && a.triangles == b.triangles;
}

}  // namespace

PreparedInput::PreparedInput() = default;
PreparedInput::~PreparedInput() = default;

Status PreparedInput::take(const TriMesh& input, const HardEdgeRule& rule,
                           std::span<const GuideLine> lines) {
    if (entry_ && same_rule(entry_->rule, rule) &&
        std::equal(lines.begin(), lines.end(), entry_->lines.begin(), entry_->lines.end()) &&
        same_mesh(entry_->input, input))
        return {};
    entry_.reset();
    auto cleaned = clean_input_mesh(input);
    if (!cleaned) return cleaned.error();
    auto entry = std::make_unique<Entry>();
    entry->input = input;
    entry->rule = rule;
    entry->lines.assign(lines.begin(), lines.end());
    entry->mesh = std::move(cleaned->mesh);
    const auto n_triangles = static_cast<std::uint32_t>(entry->mesh.triangles.size());
    // The hard edges, the normals and the tree read only the cleaned mesh:
    // they are made side by side, the normals before the tree (the hard
    // edges take longest); only the thinning waits for the normals.
    Topology topology;  // the finding and the thinning look at the same one
    std::vector<VertexPair> found;
    parallel_invoke(
        [&] {
            topology = build_topology(entry->mesh);
            found = collect_hard_edges(entry->mesh, topology, rule, lines);
        },
        [&] {
            entry->normals = triangle_normals(entry->mesh, 0, n_triangles);
            entry->bvh = std::make_shared<const Bvh>(
                build_bvh(triangle_corners(entry->mesh, 0, n_triangles)));
        });
    entry->hard_edges = thin_hard_edges(entry->mesh, topology, entry->normals, std::move(found),
                                        lines, rule.reach);
    entry_ = std::move(entry);
    return {};
}

DynamicMesh PreparedInput::decimated(std::uint64_t target) {
    Entry& e = *entry_;
    if (e.mesh.triangles.size() <= target) return build_dynamic_mesh(e.mesh, e.hard_edges);
    // The sequence makes its start again when it needs it: cheaper than a
    // copy kept beside the one it decimates.
    if (!e.decimations)
        e.decimations.emplace(std::function<DynamicMesh()>(
            [&e] { return build_dynamic_mesh(e.mesh, e.hard_edges); }));
    return e.decimations->at(target);
}

std::shared_ptr<const Bvh> PreparedInput::shared_tree_of(const TriMesh& mesh) const {
    if (!entry_) return nullptr;
    const TriMesh& cleaned = entry_->mesh;
    if (cleaned.triangles.size() != mesh.triangles.size()) return nullptr;
    // Bits, not values: a corner at -0 where the other has +0 would give a
    // tree whose answers differ in the sign of a zero.
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t)
        for (int k = 0; k < 3; ++k)
            if (std::memcmp(at(cleaned.positions, cleaned.triangles[t][k]).data(),
                            at(mesh.positions, mesh.triangles[t][k]).data(),
                            3 * sizeof(double)) != 0)
                return nullptr;
    return entry_->bvh;
}

const Bvh* PreparedInput::tree_of(const TriMesh& mesh) const { return shared_tree_of(mesh).get(); }

}  // namespace quorvel
