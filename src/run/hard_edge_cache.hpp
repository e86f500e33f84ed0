// The caches behind a hard-edge search that a host repeats on one mesh,
// often many times while the user drags a slider. A HardEdgeFinder holds the
// mesh and the expensive preparations (cleaning, pieces, per-piece analyses,
// size answers), built on first use and reused by later searches with other
// settings. Each method fills and reads them as its own run would size.
//
// Searches on one finder are serialised by its guard, so a host that
// overlaps them gets correct answers rather than torn caches.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "mesh/guides.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/input_cleaning.hpp"
#include "run/settings.hpp"
#include "run/size_target.hpp"

namespace quorvel {

// A size answer kept under the inputs it depends on.
struct SizeAnswer {
    std::array<std::uint64_t, 16> key{};
    double edge_length = 0.0;
};

struct PieceCache {
    std::vector<SizeAnswer> size_memos;  // at most 16, oldest first
    std::optional<HardEdgeAnalysis> analysis;
    SizeMemo size_memo;
};

struct HardEdgeFinder {
    explicit HardEdgeFinder(TriMesh input) : mesh(std::move(input)) {}

    TriMesh mesh;
    PieceCache whole;
    // The quad-layout method's caches.
    struct Pieces {
        std::optional<WorkMesh> work_mesh;  // absent: the input is used as it is
        std::vector<MeshPiece> pieces;
        PieceCache single;
        std::vector<PieceCache> caches;  // one per piece
    };
    std::optional<Pieces> pieces;
    std::optional<std::vector<double>> weights;  // the weights the caches hold for
    std::mutex guard;
};

// The rule's hard edges of the finder's whole mesh, the analysis prepared
// on first use and kept (a failed preparation keeps nothing).
Result<FoundHardEdges> whole_mesh_hard_edges(HardEdgeFinder& finder, const HardEdgeRule& rule);

// The target edge length of analyse_size_target for these inputs, kept in
// the cache under a key of everything it depends on.
Result<double> cached_size_analysis(PieceCache& cache, const TriMesh& mesh,
                                    const Settings& settings, const TriangleBudget& budget,
                                    const Guides& guides);

}  // namespace quorvel
