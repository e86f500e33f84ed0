// Stand-ins for symbols another branch defines.
#include "methods/piece_run.hpp"

namespace quorvel {

PieceStages layout_piece_stages() { return {}; }

Result<RemeshOutput> run_piece(const PieceStages&, const QuadLayoutConstants&, const TriMesh&,
                               const Guides&, const Settings&, std::uint64_t, Recorder&) {
    return Error::invalid_parameters("the piece ladder is not in this build");
}

}  // namespace quorvel
