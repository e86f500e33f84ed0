// The one core operation behind a remesh call: validated settings, the
// input mesh, the run's guides and a recorder in, the remeshed result out.
// It picks the way the result is made, always testing in the same order:
// n-gon faces, mirror symmetry, then a plain run of the chosen method. The
// C interface calls it on the caller's thread; the methods run their
// parallel work inside.
#pragma once

#include "base/error.hpp"
#include "mesh/guides.hpp"
#include "mesh/tri_mesh.hpp"
#include "run/recorder.hpp"
#include "run/remesh_output.hpp"
#include "run/settings.hpp"

namespace quorvel {

// Errors of the method run (Stopped when the recorder's stage answered so)
// are returned unchanged. Records "input/surface" before the method runs and
// "result/quads" after a successful run, whatever `enabled` answers.
// With n-gon faces the flat regions of the input are taken out and the rest
// is remeshed in quad mode (when no curve, line, pole or symmetry asks
// otherwise and an angle is set); when that gives no result the whole input
// is, then coplanar faces are merged and the result recorded as
// "result/ngons". A stop is final on either way.
Result<RemeshOutput> remesh(const Settings& settings, const TriMesh& mesh, const Guides& guides,
                            Recorder& recorder);

}  // namespace quorvel
