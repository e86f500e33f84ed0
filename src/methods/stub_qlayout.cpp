// Stand-ins for the pieces driver, which another branch defines.
#include "methods/pieces.hpp"

namespace quorvel {

namespace {

// Shared by both functions below, so they fail with the same error.
Error not_in_this_branch() {
    return Error::invalid_parameters("the pieces driver is not in this build");
}

}  // namespace

// Fetching the function succeeds; the error appears only when it is called.
PieceFunction layout_piece_function() {
    return [](const QuadLayoutConstants&, const TriMesh&, const Guides&, const Settings&,
              std::uint64_t, Recorder&) -> Result<RemeshOutput> { return not_in_this_branch(); };
}

// Fails whatever the arguments: the piece function is not called and nothing is recorded.
Result<RemeshOutput> remesh_pieces(const PieceFunction&, const QuadLayoutConstants&,
                                   const TriMesh&, const Guides&, const Settings&, Recorder&) {
    return not_in_this_branch();
}

}  // namespace quorvel
