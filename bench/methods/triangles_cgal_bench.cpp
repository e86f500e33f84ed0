// The triangles method beside CGAL's isotropic remeshing, in the same
// process and the same iterations, on the method meshes. CGAL gets the
// length the triangles method's preprocessor remeshes to, five iterations,
// and the same hard edges (the rule at the default settings, borders
// included) as constrained edges that it keeps. Only its remeshing call is
// timed: building its mesh and finding the edges are not. Built only when
// CGAL is found; not part of CI.
//
// Counters: the mean seconds of each side, their ratio (CGAL / quorvel,
// above 1 when the triangles method is faster), both triangle counts and the
// triangles method's stage times from the last iteration.
#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/remesh.h>
#include <CGAL/Surface_mesh.h>

#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "driver/remesh.hpp"
#include "methods/meshes.hpp"
#include "methods/triangles.hpp"
#include "preprocess/input_cleaning.hpp"

namespace {

using namespace quorvel;

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;
using EdgeIndex = SurfaceMesh::Edge_index;
namespace pmp = CGAL::Polygon_mesh_processing;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The cleaned mesh as a CGAL mesh with its hard edges marked constrained.
SurfaceMesh cgal_mesh(const TriMesh& mesh, const std::vector<VertexPair>& hard) {
    SurfaceMesh sm;
    std::vector<SurfaceMesh::Vertex_index> vertices;
    for (const Vec3& p : mesh.positions) vertices.push_back(sm.add_vertex({p.x(), p.y(), p.z()}));
    for (const Tri& t : mesh.triangles) sm.add_face(vertices[t[0]], vertices[t[1]], vertices[t[2]]);
    auto constrained = sm.add_property_map<EdgeIndex, bool>("e:hard", false).first;
    for (const auto& [a, b] : hard) {
        const auto h = sm.halfedge(vertices[a], vertices[b]);
        if (h != SurfaceMesh::null_halfedge()) constrained[sm.edge(h)] = true;
    }
    return sm;
}

void triangles_beside_cgal(benchmark::State& state, const char* name) {
    Settings settings = default_settings();
    const std::string text =
        "method = triangles\nquads = " + std::to_string(bench::kMethodTriangles) + "\n";
    if (!parse_settings(settings, text)) state.SkipWithError("settings");
    const TriMesh& mesh = bench::method_mesh(name);
    auto cleaned = clean_input_mesh(mesh);
    if (!cleaned) {
        state.SkipWithError("cleaning failed");
        return;
    }
    const double n = static_cast<double>(bench::kMethodTriangles);
    const double edge_length = std::sqrt(total_area(mesh) / (kUnitTriangleArea * n));
    // The length the preprocessor remeshes to.
    const double length = 1.06 * std::sqrt(4.0 * total_area(cleaned->mesh) / (n * std::sqrt(3.0)));
    const std::vector<VertexPair> hard = collect_hard_edges(
        cleaned->mesh,
        HardEdgeRule{settings.crease_angle, edge_length, settings.edge_angle}, {});

    double quorvel_total = 0.0, cgal_total = 0.0;
    std::size_t quorvel_faces = 0, cgal_faces = 0;
    std::vector<Timing> timings;
    for (auto _ : state) {
        NullRecorder recorder;
        auto start = std::chrono::steady_clock::now();
        auto output = remesh(settings, mesh, Guides{}, recorder);
        quorvel_total += seconds_since(start);
        if (!output) {
            state.SkipWithError("remesh failed");
            break;
        }
        quorvel_faces = output->mesh.faces.size();
        timings = output->timings;

        state.PauseTiming();
        SurfaceMesh sm = cgal_mesh(cleaned->mesh, hard);
        auto constrained = sm.property_map<EdgeIndex, bool>("e:hard").first;
        state.ResumeTiming();
        start = std::chrono::steady_clock::now();
        pmp::isotropic_remeshing(faces(sm), length, sm,
                                 CGAL::parameters::number_of_iterations(5)
                                     .edge_is_constrained_map(constrained)
                                     .protect_constraints(false));
        cgal_total += seconds_since(start);
        cgal_faces = sm.number_of_faces();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["quorvel s"] = quorvel_total / runs;
    state.counters["cgal s"] = cgal_total / runs;
    state.counters["cgal/quorvel"] = quorvel_total > 0.0 ? cgal_total / quorvel_total : 0.0;
    state.counters["quorvel faces"] = static_cast<double>(quorvel_faces);
    state.counters["cgal faces"] = static_cast<double>(cgal_faces);
    for (const Timing& t : timings) state.counters[t.label + " s"] = t.elapsed.total_seconds();
}
BENCHMARK_CAPTURE(triangles_beside_cgal, bunny00, "bunny00")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK_CAPTURE(triangles_beside_cgal, fandisk, "fandisk")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK_CAPTURE(triangles_beside_cgal, elephant50k, "elephant50k")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace

BENCHMARK_MAIN();
