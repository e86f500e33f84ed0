/*
 * Runs the settings' method once, recording the input before it and the quads after it.
 */
#include "driver/plain_run.hpp"

#include <memory>

#include "methods/registry.hpp"

namespace quorvel {

Result<RemeshOutput> plain_run(const Settings& settings, const TriMesh& mesh, const Guides& guides,
                               Recorder& recorder) {
    recorder.record("input/surface", RecordValue::Surface{guides.weights, mesh});
    Result<RemeshOutput> output = [&] {
        // The method is destroyed when the lambda returns, before the result is recorded.
        const std::unique_ptr<Method> method = make_method(settings.method);
        return method->remesh_recorded(mesh, guides, settings, recorder);
    }();
    if (!output) return output;
    recorder.record("result/quads", RecordValue::PolyMesh{output->mesh});
    return output;
}

}  // namespace quorvel
