// A plain run of the settings' method, without the n-gon or the mirror
// route: the last step of every remesh, and the run a mirror-symmetric
// remesh makes on its half. It sits below both, so that neither reaches
// back to the other.
#pragma once

#include "base/error.hpp"
#include "mesh/guides.hpp"
#include "mesh/tri_mesh.hpp"
#include "run/recorder.hpp"
#include "run/remesh_output.hpp"
#include "run/settings.hpp"

namespace quorvel {

// Records "input/surface", runs the method and records "result/quads" after
// a successful run; errors of the method come back unchanged. The settings'
// faces and symmetry are not looked at.
Result<RemeshOutput> plain_run(const Settings& settings, const TriMesh& mesh, const Guides& guides,
                               Recorder& recorder);

}  // namespace quorvel
