// The front half of a layout attempt, shared by the quad-layout attempt and
// the integer-grid chain: the size target's edge length and quad count, the
// work surface (prepared, then sized and refined where the guides' sizes ask
// for it), the caller's poles snapped onto it, and the cross field with its
// singularities placed and the acute corners of drawn curves locked. It
// writes the attempt's work-surface and singularity counters, one timing per
// finished step, the stage records, and a note for every direction-field
// solve that stopped short. Keeps nothing between calls; runs on the thread
// of its attempt, the stages using the shared pool inside.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "crossfield/cross_field.hpp"
#include "mesh/guides.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/work_surface.hpp"
#include "run/recorder.hpp"
#include "run/remesh_output.hpp"
#include "run/settings.hpp"
#include "run/size_target.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

// What a layout needs; the caller owns it.
struct FrontHalf {
    // `size_scale` is the sizing field when sizing ran; `poles` the snapped poles.
    WorkSurface work_surface;
    CrossField cross_field;  // after placement and locks
    double edge_length = 0.0;  // target edge length of the size analysis
    double quads = 0.0;        // quad count of the size analysis
    // The tree build_bvh_for_mesh(mesh) gives, kept from the preparation
    // for the stages after it; null when the preparation's tree is another.
    std::shared_ptr<const Bvh> input_tree;
};

// How the attempt treats acute corners between drawn curves.
enum class AcuteMode : std::uint8_t {
    Held = 0,         // the cross field is locked to turn into them
    NotHeld = 1,
    CurvesLetGo = 2,  // the preparation lets curves go round them
};

// Validates settings and mesh, then runs the steps in order: "analysis"
// (range targets), "preprocessing", with guides "sizing" and "refinement"
// (when the sizes call for finer triangles), "cross field" and, for a
// positive singularity reach, "singularities". Timings, in order:
// "analysis", "preprocess", "sizing", "refinement", "cross field",
// "singularities" (the last written even when nothing was placed or locked).
// Within `length_factor` target edge lengths of a locked curve the hard
// edges found by their angle are let go (0: none). Every error is returned
// where it arises; the output fields written so far stay written.
Result<FrontHalf> run_front_half(const TriMesh& mesh, const Settings& settings,
                                 const TriangleBudget& budget, const Guides* guides,
                                 bool cross_lines, double length_factor, AcuteMode acute_mode,
                                 RemeshOutput& output, Stopwatch& stopwatch, Recorder& recorder);

// The poles on their nearest work vertex (first of equal distances), as
// (vertex, 4 - valence), in the poles' order. A pole farther than `reach`,
// one whose vertex is on a border and one whose vertex an earlier pole took
// give nothing.
std::vector<SurfacePole> snap_poles(const WorkSurface& surface, std::span<const Pole> poles,
                                    double reach);

struct SingularityCounts {
    std::uint64_t plus = 0;   // index +1: valence 3
    std::uint64_t minus = 0;  // index -1: valence 5
    std::uint64_t other = 0;  // any other non-zero index
};

SingularityCounts count_singularities(const CrossField& field);

// The work surface's counters in the report, after each preparation.
void count_work_surface(const WorkSurface& work, RemeshOutput& output);
// A curve that could not be laid onto the surface at all, as a note.
void note_skipped_curves(const WorkSurface& work, RemeshOutput& output);

}  // namespace quorvel
