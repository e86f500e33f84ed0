// What the preparations of one input share within a run. The triangles
// method prepares the same input up to three times (the first surface,
// then refined towards its sizing field at one or two counts): each time
// it cleans the input, finds its hard edges, builds the tree and the
// normals of its triangles and decimates it, and only the decimation target
// differs. A PreparedInput made by the run keeps these from the first
// preparation, and the decimations as one DecimationSequence, so a later
// target is the same mesh a fresh decimation would give.
//
// Input: the caller's mesh and the request's hard-edge rule and lines;
// when a preparation brings others, the cache starts over for them, so a
// stale cache can only cost time. Belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "mesh/guides.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/decimate.hpp"
#include "preprocess/dynamic_mesh.hpp"
#include "preprocess/input_cleaning.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

class PreparedInput {
public:
    PreparedInput();
    ~PreparedInput();
    PreparedInput(const PreparedInput&) = delete;
    PreparedInput& operator=(const PreparedInput&) = delete;

    // Cleans `input` and finds its hard edges, tree and normals, unless the
    // last call had the same input, rule and lines. Errors of
    // clean_input_mesh.
    Status take(const TriMesh& input, const HardEdgeRule& rule, std::span<const GuideLine> lines);

    // After a successful take:
    const TriMesh& mesh() const { return entry_->mesh; }  // the cleaned input
    const std::vector<VertexPair>& hard_edges() const { return entry_->hard_edges; }
    const Bvh& bvh() const { return *entry_->bvh; }  // over the cleaned triangles
    const std::vector<Vec3>& normals() const { return entry_->normals; }
    // The editable cleaned mesh, decimated to `target` live triangles when
    // it has more (decimate_to_count).
    DynamicMesh decimated(std::uint64_t target);

    // The tree over the cleaned triangles when it is also the tree
    // build_bvh_for_mesh(mesh) would give: cleaning kept every triangle of
    // `mesh`, in order, with its corners where they were (the same bits).
    // Else none.
    const Bvh* tree_of(const TriMesh& mesh) const;
    // The same tree, shared, for a caller that outlives this cache.
    std::shared_ptr<const Bvh> shared_tree_of(const TriMesh& mesh) const;

private:
    struct Entry {
        TriMesh input;  // what was taken, to recognise it
        HardEdgeRule rule;
        std::vector<GuideLine> lines;
        TriMesh mesh;
        std::vector<VertexPair> hard_edges;
        std::shared_ptr<const Bvh> bvh;
        std::vector<Vec3> normals;
        std::optional<DecimationSequence> decimations;  // made on the first decimation
    };
    std::unique_ptr<Entry> entry_;
};

}  // namespace quorvel
