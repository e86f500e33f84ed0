/*
 * Bakes the heights of a high mesh for a low mesh on behalf of the C host and keeps the outcome in
 * a handle. quorvel_bake_height packs its parameters into BakeArgs and runs make_bake inside
 * contained_bake, so a refused input and a thrown fault both come back as a failed handle. The
 * error text alone tells success from failure. The host then asks the other entry points for
 * state, texts and heights; the texts point into the handle and end with it.
 */
#include <algorithm>
#include <cstring>
#include <variant>

#include "base/clock.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "bake_handle.hpp"
#include "boundary.hpp"
#include "read.hpp"
#include "run/env.hpp"

namespace quorvel::capi {

// Values are matched to the labels by position, so a new line needs its label and its argument at
// the same place in both lists.
std::string baked_report_text(const BakeResult& result, double seconds) {
    return format("width = {}\nheight = {}\ncovered = {}\nastray = {}\nlow = {}\nhigh = {}\n"
                  "seconds = {:.3}\n",
                  result.width, result.height, result.covered, result.astray,
                  float_text(result.low), float_text(result.high), seconds);
}

// owned_c_text turns a text with a NUL byte into an empty one, and an empty error would make
// quorvel_baked_ok answer 1 for a failure; the fallback text prevents that.
std::unique_ptr<BakedHandle> failed_bake(std::string_view error) {
    auto handle = std::make_unique<BakedHandle>();
    handle->error = owned_c_text(error);
    if (handle->error.empty()) handle->error = kBakeFault;
    return handle;
}

// Inputs are refused in a fixed order: missing arrays, low mesh, high mesh, then whatever
// bake_height reports. The first failure becomes the handle's error.
std::unique_ptr<BakedHandle> make_bake(const BakeArgs& args) {
    if (args.low_positions == nullptr || args.low_normals == nullptr ||
        args.low_triangles == nullptr || args.low_uvs == nullptr ||
        args.high_positions == nullptr || args.high_triangles == nullptr)
        return failed_bake("the mesh arrays are missing");

    // read_mesh bounds both counts before anything is multiplied, so the
    // normals and texture coordinates below are read within those bounds.
    auto low_read = read_mesh({.positions = args.low_positions,
                               .n_vertices = args.n_low_vertices,
                               .triangles = args.low_triangles,
                               .n_triangles = args.n_low_triangles},
                              NullMeshArrays::Refused);
    if (const auto* e = std::get_if<std::string>(&low_read)) return failed_bake(*e);
    // A reference into low_read: the moves below take the arrays out of it, so the mesh there must
    // not be read afterwards.
    TriMesh& low_mesh = std::get<TriMesh>(low_read);
    LowMesh low;
    low.positions = std::move(low_mesh.positions);
    low.triangles = std::move(low_mesh.triangles);
    low.normals.resize(args.n_low_vertices);
    for (std::size_t v = 0; v < args.n_low_vertices; ++v) {
        // Three floats per vertex: the normal of vertex 4 starts at float 12.
        const float* n = args.low_normals + 3 * v;
        low.normals[v] = Vec3(n[0], n[1], n[2]);
    }
    low.uvs.resize(args.n_low_triangles);
    for (std::size_t t = 0; t < args.n_low_triangles; ++t)
        for (int k = 0; k < 3; ++k) {
            // Texture coordinates belong to triangle corners, not to vertices, so one vertex can
            // have different ones in two triangles. Corner 1 of triangle 2 is at floats 14 and 15.
            const float* uv = args.low_uvs + 6 * t + 2 * k;
            low.uvs[t][k] = {uv[0], uv[1]};
        }

    auto high_read = read_mesh({.positions = args.high_positions,
                                .n_vertices = args.n_high_vertices,
                                .triangles = args.high_triangles,
                                .n_triangles = args.n_high_triangles},
                               NullMeshArrays::Refused);
    if (const auto* e = std::get_if<std::string>(&high_read)) return failed_bake(*e);

    // More threads than processors would only share them; the bound keeps a
    // large QUORVEL_THREADS from asking the system for a thread per texel.
    const std::uint64_t threads = std::min(thread_count(), processor_count());
    // Started after both meshes are read, so the reported seconds cover bake_height alone.
    const Stopwatch clock;
    auto baked = bake_height(low, std::get<TriMesh>(high_read), args.width, args.height,
                             args.margin, static_cast<double>(args.reach), threads);
    const double seconds = clock.elapsed().total_seconds();
    if (!baked) return failed_bake(display_error(baked.error()));

    auto handle = std::make_unique<BakedHandle>();
    handle->report = baked_report_text(*baked, seconds);
    handle->heights = std::move(baked->heights);
    return handle;
}

}  // namespace quorvel::capi

using quorvel::capi::BakedHandle;

extern "C" {

BakedHandle* quorvel_bake_height(const float* low_positions, const float* low_normals,
                                 size_t low_vertex_count, const uint32_t* low_triangles,
                                 const float* low_uvs, size_t low_triangle_count, float reach,
                                 const float* high_positions, size_t high_vertex_count,
                                 const uint32_t* high_triangles, size_t high_triangle_count,
                                 uint32_t width, uint32_t height, uint32_t margin) {
    // Filled by position: the order must match the fields of BakeArgs, and swapping neighbours of
    // one type, such as width and height, would still compile.
    const quorvel::capi::BakeArgs args{low_positions,      low_normals,    low_vertex_count,
                                       low_triangles,      low_uvs,        low_triangle_count,
                                       reach,              high_positions, high_vertex_count,
                                       high_triangles,     high_triangle_count,
                                       width,              height,         margin};
    return quorvel::capi::contained_bake([&] { return quorvel::capi::make_bake(args); });
}

int quorvel_baked_ok(const BakedHandle* baked) {
    return baked != nullptr && baked->error.empty() ? 1 : 0;
}

const char* quorvel_baked_error(const BakedHandle* baked) {
    return baked == nullptr ? "no result" : baked->error.c_str();
}

const char* quorvel_baked_report(const BakedHandle* baked) {
    return baked == nullptr ? "" : baked->report.c_str();
}

// Copies every height without knowing the size of `out`, so the caller must provide room for width
// x height floats. A null or failed handle leaves `out` untouched.
void quorvel_baked_copy(const BakedHandle* baked, float* out) {
    if (baked == nullptr || out == nullptr || baked->heights.empty()) return;
    std::memcpy(out, baked->heights.data(), baked->heights.size() * sizeof(float));
}

// Null is accepted, since deleting a null pointer does nothing.
void quorvel_baked_free(BakedHandle* baked) { quorvel::capi::free_handle(baked); }

}  // extern "C"
