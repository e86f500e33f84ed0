// The "instant-meshes" method's constants and the parameters of one run,
// apart from the run so that its attempts (instant_meshes_attempt) can read
// them without reaching back to the run that calls them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/error.hpp"
#include "run/size_target.hpp"

namespace quorvel {

// The method's fixed constants.
struct InstantMeshesConstants {
    std::uint64_t orientation_sweeps = 6;  // per hierarchy level
    std::uint64_t position_sweeps = 6;     // per hierarchy level
    std::uint64_t relax_rounds = 2;        // final relaxation on the input surface
};

struct InstantMeshesParams {
    std::optional<double> crease_angle;  // degrees; absent: only borders are features
    SizeTarget size_target;
    std::uint64_t orientation_sweeps = 6;
    std::uint64_t position_sweeps = 6;
    std::uint64_t relax_rounds = 2;
    std::uint64_t seed = 1;
    // The most faces a caller can use; 0: no bound. The rounds that refine
    // the surface end at the first attempt past it, and the choice is made
    // among the attempts so far.
    std::uint64_t most_faces = 0;
    // Called after every step of an attempt (preprocess, hierarchy, fields,
    // extraction, relaxation): an Error ends the run with it, so that a
    // caller that reports progress can be asked to stop. Empty: none.
    std::function<Status()> checkpoint;
};

// The field's lattice spacing for target edge length k: twice the edge,
// since every traced face is split into quads at its side midpoints.
inline double field_scale(double k) { return 2.0 * k; }

}  // namespace quorvel
