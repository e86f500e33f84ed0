#include "methods.hpp"

#include "format.hpp"
#include "triangles_method.hpp"

namespace quorvel {

namespace {

// A method whose chain is not in this build yet answers a clear error
// rather than a plain run of something else.
Error method_not_available(MethodKind kind) {
    return Error::invalid_parameters(
        format("the {} method is not available in this version", method_kind_name(kind)));
}

}  // namespace

Result<RemeshOutput> Method::remesh(const TriMesh& mesh, const Settings& settings) const {
    NullRecorder recorder;
    return remesh_recorded(mesh, Guides{}, settings, recorder);
}

Result<RemeshOutput> Method::remesh_guided(const TriMesh& mesh, const Guides& guides,
                                           const Settings& settings) const {
    NullRecorder recorder;
    return remesh_recorded(mesh, guides, settings, recorder);
}

Result<RemeshOutput> InstantMeshesMethod::remesh_recorded(const TriMesh&, const Guides&,
                                                          const Settings& settings,
                                                          Recorder&) const {
    if (auto valid = validate_settings(settings); !valid) return valid.error();
    return method_not_available(kind());
}

Result<RemeshOutput> IntegerGridMethod::remesh_recorded(const TriMesh&, const Guides&,
                                                        const Settings& settings,
                                                        Recorder&) const {
    if (auto valid = validate_settings(settings); !valid) return valid.error();
    return method_not_available(kind());
}

Result<RemeshOutput> QuadLayoutMethod::remesh_recorded(const TriMesh&, const Guides&,
                                                       const Settings& settings,
                                                       Recorder&) const {
    if (auto valid = validate_settings(settings); !valid) return valid.error();
    return method_not_available(kind());
}

Result<RemeshOutput> TrianglesMethod::remesh_recorded(const TriMesh& mesh, const Guides& guides,
                                                      const Settings& settings,
                                                      Recorder& recorder) const {
    return run_triangles(constants, mesh, guides, settings, recorder);
}

std::unique_ptr<Method> make_method(MethodKind kind) {
    switch (kind) {
        case MethodKind::InstantMeshes: return std::make_unique<InstantMeshesMethod>();
        case MethodKind::IntegerGrid: return std::make_unique<IntegerGridMethod>();
        case MethodKind::QuadLayout: return std::make_unique<QuadLayoutMethod>();
        case MethodKind::Triangles: return std::make_unique<TrianglesMethod>();
    }
    QUORVEL_CHECK(false, "a method kind is one of the four methods");
    return nullptr;
}

}  // namespace quorvel
