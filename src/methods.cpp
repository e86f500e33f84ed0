/*
 * Runs the remeshing methods behind one interface and, for each, finds the edges such a run would
 * keep hard. The plain and guided entries supply a recorder of their own and pass control to the
 * virtual recorded run, so a chain is written once, in that override. Each override joins the
 * caller's settings with the object's fixed constants, or answers an error in the returned Result.
 * The hard-edge queries other than the quad layout's end in one shared search over the finder's
 * mesh and differ in the rule they build for it.
 */
#include "methods.hpp"

#include "format.hpp"
#include "instant_meshes.hpp"
#include "quad_layout.hpp"
#include "triangles_method.hpp"

namespace quorvel {

namespace {

// A method whose chain is not in this build yet answers a clear error
// rather than a plain run of something else.
Error method_not_available(MethodKind kind) {
    // The refusal is an ordinary error value with the kind's name in the text, so callers handle
    // it like any other failed run.
    return Error::invalid_parameters(
        format("the {} method is not available in this version", method_kind_name(kind)));
}

}  // namespace

// Guides{} stands for no guides at all. The recorder is a local, so nothing may hold on to it
// after the virtual call returns.
Result<RemeshOutput> Method::remesh(const TriMesh& mesh, const Settings& settings) const {
    NullRecorder recorder;
    return remesh_recorded(mesh, Guides{}, settings, recorder);
}

// Differs from the plain entry only in passing the caller's guides on; a method that ignores
// guides gives the same result through both.
Result<RemeshOutput> Method::remesh_guided(const TriMesh& mesh, const Guides& guides,
                                           const Settings& settings) const {
    NullRecorder recorder;
    return remesh_recorded(mesh, guides, settings, recorder);
}

Result<RemeshOutput> InstantMeshesMethod::remesh_recorded(const TriMesh& mesh, const Guides&,
                                                          const Settings& settings,
                                                          Recorder&) const {
    // Guides and the recorder are not used: the run neither records nor stops.
    if (auto valid = validate_settings(settings); !valid) return valid.error();
    // Sizes, crease angle and seed come from the caller, sweep and round counts from the
    // constants. The split follows double_scale because the field then works at twice the target
    // edge length; changing one without the other would change the size of the resulting faces.
    return run_instant_meshes(mesh, InstantMeshesParams{.crease_angle = settings.crease_angle,
                                                        .size_target = settings.size_target,
                                                        .orientation_sweeps = constants.orientation_sweeps,
                                                        .position_sweeps = constants.position_sweeps,
                                                        .relax_rounds = constants.relax_rounds,
                                                        .seed = settings.seed,
                                                        .split_to_quads = constants.double_scale,
                                                        .border_features = true});
}

Result<RemeshOutput> IntegerGridMethod::remesh_recorded(const TriMesh&, const Guides&,
                                                        const Settings& settings,
                                                        Recorder&) const {
    // The settings are checked first, so a caller with bad settings hears about those and not
    // about the method.
    if (auto valid = validate_settings(settings); !valid) return valid.error();
    return method_not_available(kind());
}

// The whole method object is handed over, so the search can read its constants; the guides go
// along too, unlike in the other three queries.
Result<FoundHardEdges> QuadLayoutMethod::hard_edges(HardEdgeFinder& finder, const Guides& guides,
                                                    const Settings& settings) const {
    return quad_layout_hard_edges(*this, finder, guides, settings);
}

Result<RemeshOutput> QuadLayoutMethod::remesh_recorded(const TriMesh&, const Guides&,
                                                       const Settings& settings,
                                                       Recorder&) const {
    if (auto valid = validate_settings(settings); !valid) return valid.error();
    return method_not_available(kind());
}

// Guides and recorder both reach the chain here, and the settings are passed on without a check at
// this level.
Result<RemeshOutput> TrianglesMethod::remesh_recorded(const TriMesh& mesh, const Guides& guides,
                                                      const Settings& settings,
                                                      Recorder& recorder) const {
    return run_triangles(constants, mesh, guides, settings, recorder);
}

Result<FoundHardEdges> InstantMeshesMethod::hard_edges(HardEdgeFinder& finder, const Guides&,
                                                       const Settings& settings) const {
    if (auto valid = validate_settings(settings); !valid) return valid.error();
    // The instant-meshes run follows the crease angle alone.
    return whole_mesh_hard_edges(finder, HardEdgeRule{settings.crease_angle, {}, {}});
}

Result<FoundHardEdges> IntegerGridMethod::hard_edges(HardEdgeFinder& finder, const Guides&,
                                                     const Settings& settings) const {
    if (auto valid = validate_settings(settings); !valid) return valid.error();
    // The mesh is checked before the size analysis, which works on it; an error in either check
    // leaves the analysis unstarted.
    if (auto valid = validate_mesh(finder.mesh); !valid) return valid.error();
    // The chain sizes the whole model without painted weights.
    auto reach = cached_size_analysis(
        finder.whole, finder.mesh, settings,
        TriangleBudget{constants.per_quad, constants.least, constants.most}, Guides{});
    // The analysis can fail by itself. Past this line its value is present, and it becomes the
    // second part of the rule, beside the crease angle and the edge angle.
    if (!reach) return reach.error();
    return whole_mesh_hard_edges(finder,
                                 HardEdgeRule{settings.crease_angle, *reach, settings.edge_angle});
}

Result<FoundHardEdges> TrianglesMethod::hard_edges(HardEdgeFinder& finder, const Guides&,
                                                   const Settings& settings) const {
    if (auto valid = validate_settings(settings); !valid) return valid.error();
    if (auto valid = validate_mesh(finder.mesh); !valid) return valid.error();
    // The target computation wants an output and a recorder to write to. Only the returned target
    // matters here, so both are throwaways that end with this call.
    RemeshOutput scratch;
    NullRecorder recorder;
    auto target = triangle_target(constants.least, constants.most, finder.mesh, settings, nullptr,
                                  scratch, recorder);
    if (!target) return target.error();
    // The rule takes the target's edge length where the integer-grid method passes its size
    // analysis; the two angles come straight from the settings.
    return whole_mesh_hard_edges(
        finder, HardEdgeRule{settings.crease_angle, target->edge_length, settings.edge_angle});
}

std::unique_ptr<Method> make_method(MethodKind kind) {
    switch (kind) {
        case MethodKind::InstantMeshes: return std::make_unique<InstantMeshesMethod>();
        case MethodKind::IntegerGrid: return std::make_unique<IntegerGridMethod>();
        case MethodKind::QuadLayout: return std::make_unique<QuadLayoutMethod>();
        case MethodKind::Triangles: return std::make_unique<TrianglesMethod>();
    }
    // Reached only with a value outside the four enumerators, such as a cast integer. The switch
    // has no default, which lets a compiler warn when a new kind lacks its case.
    QUORVEL_CHECK(false, "a method kind is one of the four methods");
    return nullptr;
}

}  // namespace quorvel
