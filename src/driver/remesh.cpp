#include "driver/remesh.hpp"

#include "driver/symmetry.hpp"
#include "methods/registry.hpp"

namespace quorvel {

Result<RemeshOutput> remesh(const Settings& settings, const TriMesh& mesh, const Guides& guides,
                            Recorder& recorder) {
    // Until their chain is built, asking for n-gons answers a clear error
    // instead of a plain run that ignores the request.
    if (settings.faces == FaceKind::Ngons)
        return Error::invalid_parameters("n-gon faces are not available in this version");
    if (settings.symmetry)
        return remesh_symmetric(settings, mesh, guides, *settings.symmetry, recorder);

    recorder.record("input/surface", RecordValue::Surface{guides.weights, mesh});
    Result<RemeshOutput> output = [&] {
        const std::unique_ptr<Method> method = make_method(settings.method);
        return method->remesh_recorded(mesh, guides, settings, recorder);
    }();
    if (!output) return output;
    recorder.record("result/quads", RecordValue::PolyMesh{output->mesh});
    return output;
}

}  // namespace quorvel
