// Stand-in for the layout attempt, which is built on another branch.
#include "methods/layout_attempt.hpp"

namespace quorvel {

Result<AttemptOutcome> run_layout_attempt(const QuadLayoutConstants&, const TriMesh&,
                                          const Guides&, const Settings&, std::uint64_t, bool,
                                          AcuteMode, LineMode, Recorder&) {
    return Error::invalid_parameters("the layout attempt is not in this build");
}

}  // namespace quorvel
