/*
 * Turns the flat arrays of one remesh call into core types, runs the core and packs its output
 * into a handle. The C function bundles its arguments into one struct and passes run_remesh to
 * contained_result, so an exception becomes a failed handle. Inside run_remesh the first reader
 * that reports an error ends the call, so later inputs stay unread and the core runs just when no
 * reader has complained. The values read stay in locals until the core is done, because references
 * into them are passed along.
 */
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/format.hpp"
#include "boundary.hpp"
#include "callback_recorder.hpp"
#include "driver/remesh.hpp"
#include "guide_read.hpp"
#include "quorvel.h"
#include "read.hpp"
#include "report.hpp"
#include "result.hpp"

namespace quorvel::capi {

namespace {

// A ReadResult holds either the value or an error string, and get_if gives null when the value is
// there, so one pointer is both the test and the text. It points into `r` and is valid only as
// long as `r` is.
template <class T>
const std::string* error_text(const ReadResult<T>& r) {
    return std::get_if<std::string>(&r);
}

// Borrows the caller's arrays and texts and owns none of them, so they must stay alive until the
// remesh returns.
struct RemeshArgs {
    MeshArgs mesh;
    const float* weights;
    const std::uint32_t* face_groups;
    const std::uint32_t* guide_edges;
    std::size_t ne;
    const float* curve_points;
    const std::uint32_t* curve_point_counts;
    const std::uint8_t* curve_flags;
    std::size_t n_curves;
    const float* pole_positions;
    const std::uint8_t* pole_valences;
    std::size_t n_poles;
    const char* preset;
    const char* settings;
    ProgressCallback progress;
    void* user_data;
};

// Reads and checks in the fixed order (curves, poles, mesh, weights,
// settings, guide edges), runs the core, and builds the handle.
std::unique_ptr<ResultHandle> run_remesh(const RemeshArgs& args) {
    auto curves = read_curves(args.curve_points, args.curve_point_counts, args.curve_flags,
                              args.n_curves);
    if (const auto* e = error_text(curves)) return failed_result(*e);
    auto poles = read_poles(args.pole_positions, args.pole_valences, args.n_poles);
    if (const auto* e = error_text(poles)) return failed_result(*e);
    auto mesh = read_mesh(args.mesh);
    if (const auto* e = error_text(mesh)) return failed_result(*e);
    GuideLists guides;
    // Sized by the caller's vertex count, which read_mesh has accepted by now. Unlike its
    // neighbours this reader's result is taken without looking for an error.
    guides.weights = read_weights(args.weights, args.mesh.n_vertices);
    auto settings = read_preset_and_settings(args.preset, args.settings);
    if (const auto* e = error_text(settings)) return failed_result(*e);

    // Started after the arrays and settings are read, so the reported seconds cover the guide
    // edges, the joining of curves and the core run.
    const Stopwatch clock;
    const TriMesh& input = std::get<TriMesh>(mesh);
    // Guide edges are resolved against the mesh that was read, so they cannot be taken earlier
    // with the other curves.
    auto guide_curves = read_guide_edge_curves(args.guide_edges, args.ne, input);
    if (const auto* e = error_text(guide_curves)) return failed_result(*e);
    // Both lists are moved out of their variants, so `curves` and `guide_curves` must not be read
    // after this. The joined list can still be refused when each list was accepted alone.
    auto joined = join_curves(std::move(std::get<std::vector<Curve>>(curves)),
                              std::move(std::get<std::vector<Curve>>(guide_curves)));
    if (const auto* e = error_text(joined)) return failed_result(*e);
    guides.curves = std::move(std::get<std::vector<Curve>>(joined));
    guides.poles = std::move(std::get<std::vector<Pole>>(poles));
    // A null pointer leaves the groups unset, which differs from an empty list. Otherwise one
    // number per triangle is copied, so the array must hold n_triangles values.
    if (args.face_groups != nullptr)
        guides.groups.emplace(args.face_groups, args.face_groups + args.mesh.n_triangles);

    const Settings& run_settings = std::get<Settings>(settings);
    CallbackRecorder recorder(args.progress, args.user_data);
    auto output = remesh(run_settings, input, guides.view(), recorder);
    if (!output) return failed_result(display_error(output.error()));
    const double seconds = clock.elapsed().total_seconds();
    // Written before the output is moved into the handle on the next line, since the report reads
    // its counters.
    const std::string report = remesh_report_text(run_settings, *output, seconds);
    return successful_result(std::move(*output), report);
}

}  // namespace

}  // namespace quorvel::capi

extern "C" quorvel_result* quorvel_remesh(
    const float* positions, size_t vertex_count, const uint32_t* triangles,
    size_t triangle_count, const uint32_t* corner_map, size_t corner_count, const float* weights,
    const uint32_t* face_groups, const uint32_t* guide_edges, size_t guide_edge_count,
    const float* curve_points, const uint32_t* curve_point_counts, const uint8_t* curve_flags,
    size_t curve_count, const float* pole_positions, const uint8_t* pole_valences,
    size_t pole_count, const char* preset, const char* settings, quorvel_progress progress,
    void* user_data) {
    // The fields are set by name, as several neighbours share a type and a swapped pair would
    // compile in silence.
    const quorvel::capi::RemeshArgs args{
        .mesh = {.positions = positions,
                 .n_vertices = vertex_count,
                 .triangles = triangles,
                 .n_triangles = triangle_count,
                 .corner_map = corner_map,
                 .n_corners = corner_count},
        .weights = weights,
        .face_groups = face_groups,
        .guide_edges = guide_edges,
        .ne = guide_edge_count,
        .curve_points = curve_points,
        .curve_point_counts = curve_point_counts,
        .curve_flags = curve_flags,
        .n_curves = curve_count,
        .pole_positions = pole_positions,
        .pole_valences = pole_valences,
        .n_poles = pole_count,
        .preset = preset,
        .settings = settings,
        .progress = progress,
        .user_data = user_data,
    };
    return quorvel::capi::contained_result([&] { return quorvel::capi::run_remesh(args); });
}
