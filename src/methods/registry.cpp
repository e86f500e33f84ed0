/*
 * Routes a remesh or a hard-edge query to one of four methods, chosen by the type of the constants
 * a method object holds. A call without a recorder gets a local one and joins the recorded path,
 * where the size target is checked before the method starts. From there overloads of `run`, `find`
 * and `kind_of` pick the method's own function at compile time, so the templates need no switch.
 * Only `make_method` turns a runtime kind into an object.
 */
#include "methods/registry.hpp"

#include "run/size_target.hpp"

namespace quorvel {

// Goes through remesh_recorded with empty guides, so a plain run meets the same size-target check
// as a guided or recorded one.
Result<RemeshOutput> Method::remesh(const TriMesh& mesh, const Settings& settings) const {
    NullRecorder recorder;
    return remesh_recorded(mesh, Guides{}, settings, recorder);
}

Result<RemeshOutput> Method::remesh_guided(const TriMesh& mesh, const Guides& guides,
                                           const Settings& settings) const {
    NullRecorder recorder;
    return remesh_recorded(mesh, guides, settings, recorder);
}

namespace {

// These overloads use only the argument's type. Constants of a new method need their own
// `kind_of`, `run` and `find` here, or instantiating MethodWith for them fails to compile.
MethodKind kind_of(const InstantMeshesConstants&) { return MethodKind::InstantMeshes; }
MethodKind kind_of(const IntegerGridConstants&) { return MethodKind::IntegerGrid; }
MethodKind kind_of(const QuadLayoutConstants&) { return MethodKind::QuadLayout; }
MethodKind kind_of(const TrianglesConstants&) { return MethodKind::Triangles; }

// Guides and the recorder are not used: the run neither records nor stops.
Result<RemeshOutput> run(const InstantMeshesConstants& constants, const TriMesh& mesh,
                         const Guides&, const Settings& settings, Recorder&) {
    return remesh_instant_meshes(constants, mesh, settings);
}

Result<RemeshOutput> run(const IntegerGridConstants& constants, const TriMesh& mesh,
                         const Guides& guides, const Settings& settings, Recorder& recorder) {
    return remesh_integer_grid(constants, mesh, guides, settings, recorder);
}

Result<RemeshOutput> run(const QuadLayoutConstants& constants, const TriMesh& mesh,
                         const Guides& guides, const Settings& settings, Recorder& recorder) {
    return run_quad_layout(constants, mesh, guides, settings, recorder);
}

Result<RemeshOutput> run(const TrianglesConstants& constants, const TriMesh& mesh,
                         const Guides& guides, const Settings& settings, Recorder& recorder) {
    return run_triangles(constants, mesh, guides, settings, recorder);
}

// The guides are dropped here, so painted weights or curves cannot change this method's answer; of
// the four overloads only the quad-layout one passes them on.
Result<FoundHardEdges> find(const InstantMeshesConstants&, HardEdgeFinder& finder, const Guides&,
                            const Settings& settings) {
    return instant_meshes_hard_edges(finder, settings);
}

Result<FoundHardEdges> find(const IntegerGridConstants& constants, HardEdgeFinder& finder,
                            const Guides&, const Settings& settings) {
    return integer_grid_hard_edges(constants, finder, settings);
}

Result<FoundHardEdges> find(const QuadLayoutConstants& constants, HardEdgeFinder& finder,
                            const Guides& guides, const Settings& settings) {
    return quad_layout_hard_edges(constants, finder, guides, settings);
}

Result<FoundHardEdges> find(const TrianglesConstants& constants, HardEdgeFinder& finder,
                            const Guides&, const Settings& settings) {
    return triangles_hard_edges(constants, finder, settings);
}

// Every method refuses a size target past what a run can build before any
// of its work, with one text. Settings or a mesh that fail validation go on
// to the method, which reports them its own way.
Status check_buildable(const TriMesh& mesh, const Settings& settings) {
    // An empty Status counts as success, so the caller carries on to the method. Leaving here
    // first also means total_area is computed only for a mesh that passed validation.
    if (!validate_settings(settings) || !validate_mesh(mesh)) return {};
    return check_buildable_target(settings, total_area(mesh));
}

}  // namespace

template <class Constants>
MethodKind MethodWith<Constants>::kind() const {
    return kind_of(constants);
}

template <class Constants>
Result<RemeshOutput> MethodWith<Constants>::remesh_recorded(const TriMesh& mesh,
                                                            const Guides& guides,
                                                            const Settings& settings,
                                                            Recorder& recorder) const {
    // Must stay ahead of `run`: a refused target returns its error before the method or the
    // recorder is called.
    if (auto buildable = check_buildable(mesh, settings); !buildable) return buildable.error();
    return run(constants, mesh, guides, settings, recorder);
}

template <class Constants>
Result<FoundHardEdges> MethodWith<Constants>::hard_edges(HardEdgeFinder& finder,
                                                         const Guides& guides,
                                                         const Settings& settings) const {
    return find(constants, finder, guides, settings);
}

// The member templates are defined in this source file, so other translation units can link to
// them only through these instantiations; a fifth constants type needs its own line.
template class MethodWith<InstantMeshesConstants>;
template class MethodWith<IntegerGridConstants>;
template class MethodWith<QuadLayoutConstants>;
template class MethodWith<TrianglesConstants>;

std::unique_ptr<Method> make_method(MethodKind kind) {
    // Without a default case, a compiler that warns about unhandled enumerators can point out a
    // kind added but not handled here.
    switch (kind) {
        case MethodKind::InstantMeshes: return std::make_unique<InstantMeshesMethod>();
        case MethodKind::IntegerGrid: return std::make_unique<IntegerGridMethod>();
        case MethodKind::QuadLayout: return std::make_unique<QuadLayoutMethod>();
        case MethodKind::Triangles: return std::make_unique<TrianglesMethod>();
    }
    // Reached only by a value matching no case, such as an integer cast to MethodKind.
    QUORVEL_CHECK(false, "a method kind is one of the four methods");
    return nullptr;
}

}  // namespace quorvel
