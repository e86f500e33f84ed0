/*
 * Builds the result handles and copies their contents out to the host. Whether a handle counts as
 * a success rests on its error text alone, so failed_result must leave one and successful_result
 * must not. The casts to signed numbers and the copying loops below carry no checks of their own
 * and lean on those made while the handle is built. The host sizes its buffers by the count
 * functions before it copies. UVs and seams go through result_uvs, which does its work at the
 * first request and keeps the outcome in the handle.
 */
#include "result.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include "base/error.hpp"
#include "boundary.hpp"

namespace quorvel::capi {

namespace {

// Kept as an unsigned 64-bit number so that sizes and indices are compared without first being
// cast to a signed type.
constexpr std::uint64_t kMostI32 = std::numeric_limits<std::int32_t>::max();

// The text a handle gives for a fault that carries no usable message.
constexpr std::string_view kUnknownFault = "quorvel failed unexpectedly: unknown cause";

// The core works in doubles and the host receives floats, so digits can be lost: 16777217.0 leaves
// as 16777216.
float narrow(double value) { return static_cast<float>(value); }

}  // namespace

std::unique_ptr<ResultHandle> failed_result(std::string_view error) {
    auto handle = std::make_unique<ResultHandle>();
    handle->error = owned_c_text(error);
    if (handle->error.empty()) handle->error = kUnknownFault;
    return handle;
}

std::string unexpected_fault_text(std::exception_ptr fault) {
    std::string cause = fault_message(fault);
    if (cause.empty()) cause = "unknown cause";
    return "quorvel failed unexpectedly: " + cause;
}

// The checks all stand before the moves, because they read the lists that the moves then take
// away.
std::unique_ptr<ResultHandle> successful_result(RemeshOutput output, std::string_view report) {
    auto handle = std::make_unique<ResultHandle>();
    // Faces of 4, 4 and 3 corners give 11, the number of indices that quorvel_result_copy_faces
    // writes.
    std::size_t corners = 0;
    for (const auto& face : output.mesh.faces) {
        QUORVEL_CHECK(face.size() <= kMostI32, "a result face has fewer than 2^31 corners");
        corners += face.size();
    }
    // quorvel_result_copy_face_groups writes as many values as there are groups, while the host
    // allocates by the face count, so the two must agree.
    QUORVEL_CHECK(output.face_groups.empty() || output.face_groups.size() == output.mesh.faces.size(),
                  "a result has one face group per face or none");
    for (const CurveEdge& edge : output.curve_edges)
        QUORVEL_CHECK(edge.curve <= kMostI32, "a curve number fits a 32-bit signed integer");
    for (const ResultPole& pole : output.poles) {
        QUORVEL_CHECK(pole.triangle <= kMostI32, "a pole triangle fits a 32-bit signed integer");
        // A pole without an imposed index passes, since it leaves as -1. An index within the bound
        // stays non-negative after the cast and cannot be mistaken for that mark.
        QUORVEL_CHECK(!pole.imposed || *pole.imposed <= kMostI32,
                      "an imposed pole index fits a 32-bit signed integer");
    }
    handle->mesh = std::move(output.mesh);
    handle->n_corners = corners;
    handle->hard_edges = std::move(output.hard_edges);
    handle->creases = std::move(output.creases);
    handle->curve_edges = std::move(output.curve_edges);
    handle->poles = std::move(output.poles);
    handle->face_groups = std::move(output.face_groups);
    handle->report = owned_c_text(report);
    return handle;
}

// A layout that cannot be made (memory, or a broken invariant of our own)
// must not end the host: the result then has no UVs and no seams.
const UvLayout& result_uvs(const ResultHandle& handle) noexcept {
    // Threads that arrive during the first request wait here until the layout is finished. An
    // exception that left the callable would keep the flag unset and let a later call try again;
    // as the lambda catches it, a failure is final for this handle.
    std::call_once(handle.uvs_made, [&handle]() noexcept {
        try {
            handle.uvs = layout_uvs(handle.mesh);
        } catch (...) {
            // The empty layout makes the seam count 0, and the flag lets quorvel_result_copy_uv
            // tell a failed layout from one that is empty.
            handle.uvs = UvLayout{};
            handle.uvs_failed = true;
        }
    });
    return handle.uvs;
}

}  // namespace quorvel::capi

using quorvel::capi::ResultHandle;
using quorvel::capi::result_uvs;
using quorvel::capi::narrow;

extern "C" {

// Looks at the error text and not at the mesh, so a result without faces can still be a success.
int quorvel_result_ok(const quorvel_result* result) {
    return result != nullptr && result->error.empty() ? 1 : 0;
}

// The text of a handle is owned by it and ends with quorvel_result_free; the one for null is a
// constant.
const char* quorvel_result_error(const quorvel_result* result) {
    return result == nullptr ? "no result" : result->error.c_str();
}

const char* quorvel_result_report(const quorvel_result* result) {
    return result == nullptr ? "" : result->report.c_str();
}

// Accepts null, on which delete does nothing. The error and report texts handed out earlier go
// with the handle.
void quorvel_result_free(quorvel_result* result) { delete result; }

size_t quorvel_result_vertex_count(const quorvel_result* result) {
    return result == nullptr ? 0 : result->mesh.positions.size();
}

size_t quorvel_result_face_count(const quorvel_result* result) {
    return result == nullptr ? 0 : result->mesh.faces.size();
}

size_t quorvel_result_corner_count(const quorvel_result* result) {
    return result == nullptr ? 0 : result->n_corners;
}

size_t quorvel_result_hard_edge_count(const quorvel_result* result) {
    return result == nullptr ? 0 : result->hard_edges.size();
}

size_t quorvel_result_crease_count(const quorvel_result* result) {
    return result == nullptr ? 0 : result->creases.size();
}

size_t quorvel_result_curve_edge_count(const quorvel_result* result) {
    return result == nullptr ? 0 : result->curve_edges.size();
}

size_t quorvel_result_pole_count(const quorvel_result* result) {
    return result == nullptr ? 0 : result->poles.size();
}

// Needs room for three floats per vertex; nothing here can measure the buffer.
void quorvel_result_copy_positions(const quorvel_result* result, float* out) {
    if (result == nullptr || out == nullptr) return;
    for (const quorvel::Vec3& p : result->mesh.positions) {
        *out++ = narrow(p.x());
        *out++ = narrow(p.y());
        *out++ = narrow(p.z());
    }
}

// Flattens the faces into sizes and one run of indices: faces (0,1,2,3) and (3,2,4) give sizes 4,
// 3 and indices 0,1,2,3,3,2,4. Both buffers are required, and if either is null nothing is
// written.
void quorvel_result_copy_faces(const quorvel_result* result, int32_t* sizes, uint32_t* indices) {
    if (result == nullptr || sizes == nullptr || indices == nullptr) return;
    for (const auto& face : result->mesh.faces) {
        *sizes++ = static_cast<int32_t>(face.size());  // checked when the handle was built
        for (const std::uint32_t v : face) *indices++ = v;
    }
}

void quorvel_result_copy_hard_edges(const quorvel_result* result, uint32_t* out) {
    if (result == nullptr || out == nullptr) return;
    for (const auto& [a, b] : result->hard_edges) {
        *out++ = a;
        *out++ = b;
    }
}

// Two vertex numbers and one weight per crease. As with the faces, a single null buffer stops the
// whole copy.
void quorvel_result_copy_creases(const quorvel_result* result, uint32_t* pairs, float* weights) {
    if (result == nullptr || pairs == nullptr || weights == nullptr) return;
    for (const quorvel::Crease& crease : result->creases) {
        *pairs++ = crease.a;
        *pairs++ = crease.b;
        *weights++ = narrow(crease.weight);
    }
}

// Here each buffer is optional, so the host can fetch the pairs or the curve numbers alone. Null
// is tested per edge, and only a pointer that was given is advanced.
void quorvel_result_copy_curve_edges(const quorvel_result* result, uint32_t* pairs,
                                     int32_t* curves) {
    if (result == nullptr) return;
    for (const quorvel::CurveEdge& edge : result->curve_edges) {
        if (pairs != nullptr) {
            *pairs++ = edge.a;
            *pairs++ = edge.b;
        }
        if (curves != nullptr) *curves++ = static_cast<int32_t>(edge.curve);
    }
}

// The arrays are optional and advance at their own pace: a pole takes one triangle, valence and
// imposed index, but three floats in `points`.
void quorvel_result_copy_poles(const quorvel_result* result, int32_t* triangles,
                               float* barycentrics, float* points, uint8_t* valences,
                               int32_t* imposed) {
    if (result == nullptr) return;
    for (const quorvel::ResultPole& pole : result->poles) {
        if (triangles != nullptr) *triangles++ = static_cast<int32_t>(pole.triangle);
        if (barycentrics != nullptr)
            for (const double b : pole.barycentric) *barycentrics++ = narrow(b);
        if (points != nullptr)
            for (int k = 0; k < 3; ++k) *points++ = narrow(pole.point[k]);
        if (valences != nullptr) *valences++ = pole.valence;
        if (imposed != nullptr)
            *imposed++ = pole.imposed ? static_cast<int32_t>(*pole.imposed) : -1;
    }
}

// Returns 0 and leaves the buffer alone when the run had no groups, so the host can tell that from
// groups that are all zero.
int quorvel_result_copy_face_groups(const quorvel_result* result, uint32_t* out) {
    if (result == nullptr || out == nullptr || result->face_groups.empty()) return 0;
    for (const std::uint32_t group : result->face_groups) *out++ = group;
    return 1;
}

// Not a plain lookup like the other counts: the first call may compute the whole layout.
size_t quorvel_result_seam_count(const quorvel_result* result) {
    return result == nullptr ? 0 : result_uvs(*result).seams.size();
}

int quorvel_result_copy_uv(const quorvel_result* result, int which, float* out) {
    if (result == nullptr || out == nullptr) return 0;
    const quorvel::UvLayout& layout = result_uvs(*result);
    // uvs_failed is set inside result_uvs, so it must be read after that call. Besides 0 for the
    // grid UVs and 1 for the atlas UVs no set is known, and the buffer stays untouched.
    if (result->uvs_failed || (which != 0 && which != 1)) return 0;
    for (const auto& [u, v] : which == 0 ? layout.grid_uvs : layout.atlas_uvs) {
        *out++ = narrow(u);
        *out++ = narrow(v);
    }
    return 1;
}

void quorvel_result_copy_seams(const quorvel_result* result, uint32_t* out) {
    if (result == nullptr) return;
    // Requested before `out` is tested, so a call with a null buffer still makes the layout.
    const quorvel::UvLayout& layout = result_uvs(*result);
    if (out == nullptr) return;
    for (const auto& [a, b] : layout.seams) {
        *out++ = a;
        *out++ = b;
    }
}

}  // extern "C"
