/*
 * Finds the hard edges of a mesh for the C host, either through a finder that is made once and
 * asked repeatedly, or in a single call. make_finder reads the mesh and keeps it in a
 * HardEdgeFinder; find_with then needs only weights, preset and settings for each question.
 * find_once reads the mesh and asks in one go. Both give a list of found edges or an error text,
 * and the result handle serves the host's questions until it is freed.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "base/error.hpp"
#include "boundary.hpp"
#include "hard_edges_handle.hpp"
#include "mesh/guides.hpp"
#include "read.hpp"

namespace quorvel::capi {

// A text that owned_c_text empties is replaced, so quorvel_hard_edge_finder_error has something to
// say about every finder that fails here.
std::unique_ptr<FinderHandle> failed_finder(std::string_view error) {
    auto handle = std::make_unique<FinderHandle>();
    handle->error = owned_c_text(error);
    if (handle->error.empty()) handle->error = kReadMeshFault;
    return handle;
}

// The fallback matters for more than the message: quorvel_hard_edges_ok judges by the error text
// alone, so an empty one would pass for success.
std::unique_ptr<HardEdgesHandle> failed_hard_edges(std::string_view error) {
    auto handle = std::make_unique<HardEdgesHandle>();
    handle->error = owned_c_text(error);
    if (handle->error.empty()) handle->error = kFindFault;
    return handle;
}

// Takes the outcome by value so that both edge lists can be moved into the handle instead of
// copied. A mesh, settings or search error arrives here as a text and becomes a failed handle.
std::unique_ptr<HardEdgesHandle> hard_edges_handle(ReadResult<FoundHardEdges> outcome) {
    if (const auto* e = std::get_if<std::string>(&outcome)) return failed_hard_edges(*e);
    auto& found = std::get<FoundHardEdges>(outcome);
    auto handle = std::make_unique<HardEdgesHandle>();
    handle->kept = std::move(found.kept);
    handle->left_out = std::move(found.left_out);
    return handle;
}

namespace {

// On success `finder` is set, and that pointer is what quorvel_hard_edge_finder_ok and find_with
// test. On failure it stays null and the error text says why.
std::unique_ptr<FinderHandle> make_finder(const MeshArgs& args) {
    auto mesh = read_mesh(args);
    if (const auto* e = std::get_if<std::string>(&mesh)) return failed_finder(*e);
    auto handle = std::make_unique<FinderHandle>();
    handle->finder = std::make_unique<HardEdgeFinder>(std::move(std::get<TriMesh>(mesh)));
    // Kept because a later find call passes weights without a length; this count is what
    // read_weights gets for them.
    handle->vertex_count = args.n_vertices;
    return handle;
}

// Brings the core's error into the same text form that the mesh and settings readers use, so
// callers handle one kind of failure.
ReadResult<FoundHardEdges> found_or_text(Result<FoundHardEdges> found) {
    if (!found) return display_error(found.error());
    return std::move(*found);
}

// Does not read the mesh again. A null finder and a failed one are both answered with a text, and
// the failed one repeats its own error, so the host learns of the mesh problem even if it never
// checked the finder.
ReadResult<FoundHardEdges> find_with(FinderHandle* handle, const float* weights,
                                     const char* preset, const char* settings) {
    if (handle == nullptr) return std::string("no mesh");
    if (!handle->finder) return handle->error;
    GuideLists guides;
    guides.weights = read_weights(weights, handle->vertex_count);
    auto read = read_preset_and_settings(preset, settings);
    if (const auto* e = std::get_if<std::string>(&read)) return *e;
    return found_or_text(find_hard_edges(*handle->finder, guides.view(), std::get<Settings>(read)));
}

// Follows the same steps as find_with but keeps nothing between calls. The mesh is read first, so
// when both mesh and settings are bad, the mesh error is the one reported.
ReadResult<FoundHardEdges> find_once(const MeshArgs& args, const float* weights,
                                     const char* preset, const char* settings) {
    auto mesh = read_mesh(args);
    if (const auto* e = std::get_if<std::string>(&mesh)) return *e;
    GuideLists guides;
    guides.weights = read_weights(weights, args.n_vertices);
    auto read = read_preset_and_settings(preset, settings);
    if (const auto* e = std::get_if<std::string>(&read)) return *e;
    return found_or_text(find_hard_edges_in_arrays(std::get<Settings>(read),
                                                   std::get<TriMesh>(mesh), guides.view()));
}

// Writes two numbers per pair, in list order: 3 pairs fill 6 entries of `out`. The caller must
// provide that room, as no size is passed.
void copy_pairs(const std::vector<VertexPair>& pairs, std::uint32_t* out) {
    for (const auto& [a, b] : pairs) {
        *out++ = a;
        *out++ = b;
    }
}

}  // namespace

}  // namespace quorvel::capi

using quorvel::capi::FinderHandle;
using quorvel::capi::HardEdgesHandle;

extern "C" {

FinderHandle* quorvel_hard_edge_finder(const float* positions, size_t vertex_count,
                                       const uint32_t* triangles, size_t triangle_count,
                                       const uint32_t* corner_map, size_t corner_count) {
    const quorvel::capi::MeshArgs args{positions, vertex_count, triangles,
                                       triangle_count, corner_map, corner_count};
    return quorvel::capi::contained_finder([&] { return quorvel::capi::make_finder(args); });
}

// Tests the finder itself, not the error text, so it answers 1 exactly when find_with has
// something to ask.
int quorvel_hard_edge_finder_ok(const FinderHandle* finder) {
    return finder != nullptr && finder->finder ? 1 : 0;
}

// The text belongs to the finder, so the host must copy it to keep it after the finder is freed.
const char* quorvel_hard_edge_finder_error(const FinderHandle* finder) {
    return finder == nullptr ? "no mesh" : finder->error.c_str();
}

// Deleting null does nothing, so the host may pass a null finder.
void quorvel_hard_edge_finder_free(FinderHandle* finder) { delete finder; }

HardEdgesHandle* quorvel_hard_edge_finder_find(FinderHandle* finder, const float* weights,
                                               const char* preset, const char* settings) {
    return quorvel::capi::contained_hard_edges(
        [&] { return quorvel::capi::find_with(finder, weights, preset, settings); });
}

HardEdgesHandle* quorvel_hard_edges(const float* positions, size_t vertex_count,
                                    const uint32_t* triangles, size_t triangle_count,
                                    const uint32_t* corner_map, size_t corner_count,
                                    const float* weights, const char* preset,
                                    const char* settings) {
    const quorvel::capi::MeshArgs args{positions, vertex_count, triangles,
                                       triangle_count, corner_map, corner_count};
    return quorvel::capi::contained_hard_edges(
        [&] { return quorvel::capi::find_once(args, weights, preset, settings); });
}

// Finding no edges is still a success: both counts are then 0 while the error text stays empty.
int quorvel_hard_edges_ok(const HardEdgesHandle* edges) {
    return edges != nullptr && edges->error.empty() ? 1 : 0;
}

const char* quorvel_hard_edges_error(const HardEdgesHandle* edges) {
    return edges == nullptr ? "no hard edges" : edges->error.c_str();
}

void quorvel_hard_edges_free(HardEdgesHandle* edges) { delete edges; }

// Counts pairs, not numbers: the buffer for quorvel_hard_edges_copy_kept needs twice this many
// entries. Null and failed handles both give 0, so the ok question is needed to tell failure from
// an empty result.
size_t quorvel_hard_edges_kept_count(const HardEdgesHandle* edges) {
    return edges == nullptr ? 0 : edges->kept.size();
}

size_t quorvel_hard_edges_left_out_count(const HardEdgesHandle* edges) {
    return edges == nullptr ? 0 : edges->left_out.size();
}

void quorvel_hard_edges_copy_kept(const HardEdgesHandle* edges, uint32_t* out) {
    if (edges == nullptr || out == nullptr) return;
    quorvel::capi::copy_pairs(edges->kept, out);
}

// Needs two entries for each pair counted by quorvel_hard_edges_left_out_count. A failed handle
// has an empty list and writes nothing.
void quorvel_hard_edges_copy_left_out(const HardEdgesHandle* edges, uint32_t* out) {
    if (edges == nullptr || out == nullptr) return;
    quorvel::capi::copy_pairs(edges->left_out, out);
}

}  // extern "C"
