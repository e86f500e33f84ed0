// How a quad-layout run shares its size target over the connected pieces
// of the work mesh: which pieces are meshed, how many whole quads each gets
// (thin tubes get more than their area share), and which drawn curves, or
// parts of them, lie on each piece. The pieces driver and the hard-edge
// query use the same plan, so both see the same pieces with the same targets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "mesh/guides.hpp"
#include "mesh/tri_mesh.hpp"
#include "run/settings.hpp"

namespace quorvel {

// ---- Piece measures --------------------------------------------------------

// The fewest quads a piece can take: 1 with a border, else 6 (sphere-like,
// Euler characteristic 2 or more) or 16.
std::uint64_t fewest_quads_for_piece(const TriMesh& piece);

struct ThinPiece {
    std::uint64_t piece = 0;   // the caller's piece index
    std::uint64_t quads = 0;   // the quads the piece was given
    std::uint64_t needed = 0;  // the quads its thickness calls for
};

// A marked piece with at least one quad that is a tube too thin for its
// share of quads; none otherwise. Thin: the share's edge sqrt(area / quads)
// is longer than c, the larger of girth / max(quads_around, 4) and 1/16 of
// the run's target edge length, and quads < ceil(area / c^2), the count
// returned as `needed`. A piece that is no tube has an infinite girth.
std::optional<ThinPiece> thin_piece_quads(std::uint64_t piece_index, const TriMesh& piece,
                                          bool marked, std::uint64_t quads,
                                          double target_edge_length, const Settings& settings);

// A piece vertex pair mapped through the piece's vertex_origin and then,
// when given, through a second map. An index outside a map is an internal fault.
VertexPair map_piece_edge(VertexPair edge, std::span<const std::uint32_t> piece_map,
                          std::optional<std::span<const std::uint32_t>> second_map);

// ---- The plan --------------------------------------------------------------

struct PlanEntry {
    bool to_mesh = false;     // the piece is meshed: share and area large enough
    std::uint64_t count = 0;  // whole quads; at least the piece's fewest when meshed, 0 when not
};

struct ThinEntry {
    std::uint64_t piece = 0;  // index of the piece
    std::uint64_t share = 0;  // the count before the thin rule
    std::uint64_t count = 0;  // the count it gets
};

struct PiecePlan {
    std::vector<PlanEntry> entries;  // one per piece, in piece order
    std::vector<ThinEntry> thin;     // in piece order
    double total_area = 0.0;          // summed triangle area of the whole work mesh
    double target_edge_length = 0.0;  // the run's target edge length
    bool keep_target = false;  // a size range: every piece keeps the asked target
};

// The curves, or open runs of them, that lie on one piece.
struct PieceCurves {
    std::vector<Curve> curves;  // owned copies
    std::vector<std::uint32_t> curve_origin;  // index into the run's curves, per entry
};

// InvalidParameters for a target that names no size and for painted weights
// that do not match the mesh's vertices. `mesh` is the whole work mesh the
// pieces were split from; painted weights are per vertex of `mesh`. Counts
// saturate at the largest u64 rather than wrap. Cost: linear in the mesh,
// plus one thickness measure per meshed piece (rays only for closed,
// slender ones); parallel over pieces, with the same plan for any worker count.
Result<PiecePlan> share_target_over_pieces(const TriMesh& mesh, std::span<const MeshPiece> pieces,
                                           const Guides& guides, const Settings& settings);

// One entry per piece. Every curve point belongs to the piece with the
// nearest surface point (the first on ties, piece 0 when none answers). A
// curve on one piece is copied whole; otherwise it is cut into open runs of
// at least 2 points, each given to its owner (a closed curve's walk starts
// where its owner changes, so no same-owner stretch is split in two, and a
// run may pass its first point). Empty curves, and every curve when there are
// no pieces, go nowhere. Cost: one tree over all the pieces' triangles (none
// without curve points) and one nearest-point query per point, more only
// where pieces tie.
std::vector<PieceCurves> assign_curves_to_pieces(std::span<const MeshPiece> pieces,
                                                 std::span<const Curve> curves);

}  // namespace quorvel
