/*
 * Runs the reflection check on a caller's polygon mesh and keeps the faults in a handle for the
 * host to copy out. The arrays are read and checked first, then the options are settled and the
 * core is called; a refused input becomes a failed handle with a text. The host asks for the fault
 * and part counts, sizes its buffers by them and then calls the copy functions, which skip null
 * buffers. Entry i of every per-fault array describes the same fault.
 */
#include <cstdint>
#include <limits>
#include <variant>

#include "base/error.hpp"
#include "boundary.hpp"
#include "reflection_handle.hpp"

namespace quorvel::capi {

// The error must not stay empty, since quorvel_reflection_ok would then report success.
std::unique_ptr<ReflectionHandle> failed_reflection(std::string_view error) {
    auto handle = std::make_unique<ReflectionHandle>();
    handle->error = owned_c_text(error);
    if (handle->error.empty()) handle->error = kCheckFault;
    return handle;
}

// Takes the check by value so that its faults can be moved into the handle.
std::unique_ptr<ReflectionHandle> reflection_handle(ReflectionCheck check) {
    std::uint64_t parts = 0;
    for (const ReflectionFault& f : check.faults) parts += f.parts.size();
    // The sum is kept in 64 bits so that it can be compared before it is narrowed;
    // quorvel_reflection_copy_parts counts in u32 and relies on this bound. It is taken before the
    // faults are moved away.
    QUORVEL_CHECK(parts <= std::numeric_limits<std::uint32_t>::max(),
                  "the fault parts overflow the u32 offsets");
    auto handle = std::make_unique<ReflectionHandle>();
    handle->faults = std::move(check.faults);
    handle->pole_count = check.pole_count;
    handle->part_count = parts;
    return handle;
}

// Reads the mesh before the options, so bad arrays are reported whatever the options are.
std::unique_ptr<ReflectionHandle> make_reflection(const PolyMeshArgs& args, double plane_tolerance,
                                                  double angle, double ring_tolerance) {
    auto input = read_polygon_mesh(args);
    if (const auto* e = std::get_if<std::string>(&input)) return failed_reflection(*e);
    const PolyMeshInput& read = std::get<PolyMeshInput>(input);
    // Each option falls back on its own default: an angle of -1 or NaN gives the default angle and
    // leaves both tolerances as passed.
    const ReflectionOptions defaults;
    ReflectionOptions options;
    options.plane_tolerance = settled_option(plane_tolerance, defaults.plane_tolerance);
    options.angle = settled_option(angle, defaults.angle);
    options.ring_tolerance = settled_option(ring_tolerance, defaults.ring_tolerance);
    return reflection_handle(check_reflection(read.mesh, read.creases, options));
}

}  // namespace quorvel::capi

using quorvel::capi::ReflectionHandle;

extern "C" {

ReflectionHandle* quorvel_reflection_check(const float* positions, size_t vertex_count,
                                           const uint32_t* face_sizes, size_t face_count,
                                           const uint32_t* corners, size_t corner_count,
                                           double plane_tolerance, double angle,
                                           double ring_tolerance, const uint32_t* crease_pairs,
                                           const float* crease_values, size_t crease_count) {
    // Filled by position in the order of PolyMeshArgs, where the creases follow the corners
    // directly, unlike in the C signature.
    const quorvel::capi::PolyMeshArgs args{positions,    vertex_count,  face_sizes,
                                           face_count,   corners,       corner_count,
                                           crease_pairs, crease_values, crease_count};
    // Reading and checking can throw, so both run inside the containment and no exception reaches
    // the host.
    return quorvel::capi::contained_reflection([&] {
        return quorvel::capi::make_reflection(args, plane_tolerance, angle, ring_tolerance);
    });
}

int quorvel_reflection_ok(const ReflectionHandle* check) {
    return check != nullptr && check->error.empty() ? 1 : 0;
}

// The text is owned by the handle and must not be used after quorvel_reflection_free.
const char* quorvel_reflection_error(const ReflectionHandle* check) {
    return check == nullptr ? "no reflection check" : check->error.c_str();
}

void quorvel_reflection_free(ReflectionHandle* check) { quorvel::capi::free_handle(check); }

// A failed check also gives 0, so only quorvel_reflection_ok tells it from a mesh without faults.
size_t quorvel_reflection_fault_count(const ReflectionHandle* check) {
    return check == nullptr ? 0 : check->faults.size();
}

size_t quorvel_reflection_pole_count(const ReflectionHandle* check) {
    return check == nullptr ? 0 : check->pole_count;
}

// The total over all faults, and so the length that the tags and indices of
// quorvel_reflection_copy_parts need.
size_t quorvel_reflection_part_count(const ReflectionHandle* check) {
    return check == nullptr ? 0 : check->part_count;
}

// Each non-null buffer needs one entry per fault. The kind goes out as its enumerator's number,
// and only `worst` keeps full double precision.
void quorvel_reflection_copy_faults(const ReflectionHandle* check, uint8_t* kinds,
                                    uint8_t* passes, uint32_t* vertices, uint32_t* ring_sizes,
                                    uint32_t* counts, double* worst) {
    if (check == nullptr) return;
    for (size_t i = 0; i < check->faults.size(); ++i) {
        const quorvel::ReflectionFault& f = check->faults[i];
        if (kinds != nullptr) kinds[i] = static_cast<uint8_t>(f.kind);
        if (passes != nullptr) passes[i] = f.pass;
        if (vertices != nullptr) vertices[i] = f.index;
        if (ring_sizes != nullptr) ring_sizes[i] = static_cast<uint32_t>(f.ring_size);
        if (counts != nullptr) counts[i] = static_cast<uint32_t>(f.count);
        if (worst != nullptr) worst[i] = f.worst;
    }
}

// Points and normals take three floats per fault, the two measures one each.
void quorvel_reflection_copy_frames(const ReflectionHandle* check, float* points, float* normals,
                                    float* first_measures, float* second_measures) {
    if (check == nullptr) return;
    for (size_t i = 0; i < check->faults.size(); ++i) {
        const quorvel::ReflectionFault& f = check->faults[i];
        for (int k = 0; k < 3; ++k) {
            if (points != nullptr) points[3 * i + k] = static_cast<float>(f.point[k]);
            if (normals != nullptr) normals[3 * i + k] = static_cast<float>(f.normal[k]);
        }
        // The first measure is the fault's inner radius and the second its outer radius, whatever
        // the kind of fault.
        if (first_measures != nullptr) first_measures[i] = static_cast<float>(f.inner_radius);
        if (second_measures != nullptr) second_measures[i] = static_cast<float>(f.outer_radius);
    }
}

// Flattens the part lists into one run with offsets: the parts of fault i are the entries from
// offsets[i] up to, not including, offsets[i + 1].
void quorvel_reflection_copy_parts(const ReflectionHandle* check, uint32_t* offsets,
                                   uint8_t* tags, uint32_t* indices) {
    if (check == nullptr) return;
    // The handle's part total fits in u32, so no running offset wraps.
    uint32_t at = 0;
    // Faults with 2, 0 and 3 parts give the offsets 0, 2, 2 and, from the closing line, 5.
    for (size_t i = 0; i < check->faults.size(); ++i) {
        if (offsets != nullptr) offsets[i] = at;
        for (const quorvel::FaultPart& part : check->faults[i].parts) {
            if (tags != nullptr) tags[at] = static_cast<uint8_t>(part.what);
            if (indices != nullptr) indices[at] = part.position;
            ++at;
        }
    }
    // The closing offset makes this array one longer than the fault count. Even a failed handle,
    // which has no faults, writes a single 0 here.
    if (offsets != nullptr) offsets[check->faults.size()] = at;
}

}  // extern "C"
