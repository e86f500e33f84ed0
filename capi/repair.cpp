/*
 * Runs the core's reflection repair on a polygon mesh and lets the host copy the outcome into its
 * own buffers. make_repair returns a handle with a result or a failed one, and the accessors of
 * the result first ask quorvel_repair_ok, so a null or failed handle yields 0 or leaves the
 * buffers untouched. The copy functions are given no buffer sizes: the host must ask for the
 * counts first and allocate by them. Copying changes nothing in the handle, so it can be repeated
 * in any order until the handle is freed.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <variant>

#include "base/format.hpp"
#include "boundary.hpp"
#include "repair_handle.hpp"

namespace quorvel::capi {

// Leaves the result unset, which is what quorvel_repair_ok tests; the text only tells the host
// why. A text that owned_c_text turns into an empty one is replaced, so a failed handle has a
// message to show.
std::unique_ptr<RepairHandle> failed_repair(std::string_view error) {
    auto handle = std::make_unique<RepairHandle>();
    handle->error = owned_c_text(error);
    if (handle->error.empty()) handle->error = kRepairFault;
    return handle;
}

// The mesh is read before the face list is looked at, so with faults in both the host hears of the
// mesh.
std::unique_ptr<RepairHandle> make_repair(const PolyMeshArgs& mesh, const RepairArgs& args) {
    auto input = read_polygon_mesh(mesh);
    if (const auto* e = std::get_if<std::string>(&input)) return failed_repair(*e);
    // Refers into `input`, which therefore has to live until the repair has run.
    const PolyMeshInput& read = std::get<PolyMeshInput>(input);
    // Stays unset for a null list with count 0, which asks for all faces. A non-null list with
    // count 0 becomes an empty list instead, and a null list with a positive count is refused.
    std::optional<std::vector<std::uint32_t>> faces;
    if (args.faces == nullptr && args.n_faces > 0)
        return failed_repair("the faces to repair are missing");
    // Bounded as the other counts are, before the list is read.
    if (args.n_faces > kMostListedFaces)
        return failed_repair(format("the face list is too large ({} faces; at most {})",
                                    args.n_faces, kMostListedFaces));
    // The list is copied first and the copy is checked. With 6 faces, number 5 passes and number 6
    // is refused with "face 6 is named, of 6 faces". Repeated numbers are passed on as they are.
    if (args.faces != nullptr) {
        faces.emplace(args.faces, args.faces + args.n_faces);
        for (std::uint32_t f : *faces)
            if (f >= mesh.n_faces)
                return failed_repair(format("face {} is named, of {} faces", f, mesh.n_faces));
    }
    // Default-constructed only to supply the fallback values, so the core's defaults are not
    // written down a second time here. A host can ask for a default by passing NaN or -1, while 0
    // is kept as a real value.
    const RepairOptions defaults;
    RepairOptions options;
    options.plane_tolerance = settled_option(args.plane_tolerance, defaults.plane_tolerance);
    options.angle = settled_option(args.angle, defaults.angle);
    options.ring_tolerance = settled_option(args.ring_tolerance, defaults.ring_tolerance);
    // The host's name and the core's name differ for this option and the next: move_limit sets
    // move_tolerance, and pole_crease_angle sets crease_turn.
    options.move_tolerance = settled_option(args.move_limit, defaults.move_tolerance);
    options.crease_turn = settled_option(args.pole_crease_angle, defaults.crease_turn);
    auto handle = std::make_unique<RepairHandle>();
    handle->result = repair_reflection(read.mesh, read.creases, faces, options);
    return handle;
}

namespace {

// The pointer leads into `result`, so it is valid as long as the handle. The numbers 0 to 2 are
// part of the C interface and must keep their meaning; another number gives null, which
// quorvel_repair_copy_score answers with 0.
const FaultSummary* summary_of(const RepairResult& result, int which) {
    switch (which) {
        case 0: return &result.input_summary;
        case 1: return &result.result_summary;
        case 2: return &result.creased_summary;
        default: return nullptr;
    }
}

// The quiet NaN with bits 0x7ff8000000000000 for an absent value.
double or_nan(const std::optional<double>& value) {
    // A C array of doubles has no way to say "absent". The host has to test with isnan, because
    // NaN does not compare equal even to itself.
    return value ? *value : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

}  // namespace quorvel::capi

using quorvel::capi::RepairHandle;

extern "C" {

RepairHandle* quorvel_reflection_repair(const float* positions, size_t vertex_count,
                                        const uint32_t* face_sizes, size_t face_count,
                                        const uint32_t* corners, size_t corner_count,
                                        double plane_tolerance, double angle,
                                        double ring_tolerance, double move_limit,
                                        double pole_crease_angle, const uint32_t* crease_pairs,
                                        const float* crease_values, size_t crease_count,
                                        const uint32_t* faces, size_t face_list_count) {
    // Filled by position, so the order here must follow the fields of PolyMeshArgs, which differs
    // from the parameter order: the creases come last in both but the options stand between.
    const quorvel::capi::PolyMeshArgs mesh{positions,    vertex_count,  face_sizes,
                                           face_count,   corners,       corner_count,
                                           crease_pairs, crease_values, crease_count};
    // Five doubles in a row are filled by position; a swapped pair would compile and set the wrong
    // tolerance.
    const quorvel::capi::RepairArgs args{plane_tolerance, angle, ring_tolerance, move_limit,
                                         pole_crease_angle, faces, face_list_count};
    return quorvel::capi::contained_repair([&] { return quorvel::capi::make_repair(mesh, args); });
}

// The shared guard of the accessors below: they dereference the result only after this has given
// 1.
int quorvel_repair_ok(const RepairHandle* repair) {
    return repair != nullptr && repair->result ? 1 : 0;
}

// Empty after a success. The text belongs to the handle and must not be used once the handle is
// freed.
const char* quorvel_repair_error(const RepairHandle* repair) {
    return repair == nullptr ? "no reflection repair" : repair->error.c_str();
}

void quorvel_repair_free(RepairHandle* repair) { quorvel::capi::free_handle(repair); }

size_t quorvel_repair_vertex_count(const RepairHandle* repair) {
    return quorvel_repair_ok(repair) ? repair->result->positions.size() : 0;
}

size_t quorvel_repair_moved_count(const RepairHandle* repair) {
    return quorvel_repair_ok(repair) ? repair->result->moved_count : 0;
}

size_t quorvel_repair_crease_count(const RepairHandle* repair) {
    return quorvel_repair_ok(repair) ? repair->result->creases.size() : 0;
}

size_t quorvel_repair_left_count(const RepairHandle* repair) {
    return quorvel_repair_ok(repair) ? repair->result->left.size() : 0;
}

// Gives two numbers in one call. On a null or failed handle iterations_out is not written, so the
// host should set its variable beforehand.
size_t quorvel_repair_repair_count(const RepairHandle* repair, uint64_t* iterations_out) {
    if (!quorvel_repair_ok(repair)) return 0;
    if (iterations_out != nullptr) *iterations_out = repair->result->rounds_run;
    return repair->result->repairs;
}

// Returns the absolute displacement and writes the relative one through the pointer, which may be
// null and stays unwritten on a failed handle.
double quorvel_repair_largest_displacement(const RepairHandle* repair, double* relative_out) {
    if (!quorvel_repair_ok(repair)) return 0.0;
    if (relative_out != nullptr) *relative_out = repair->result->largest_relative_displacement;
    return repair->result->largest_displacement;
}

// Writes x, y and z of each vertex in turn, rounded from double to float. Vertex 2 fills out[6] to
// out[8], so the buffer needs three floats per vertex.
void quorvel_repair_copy_positions(const RepairHandle* repair, float* out) {
    if (!quorvel_repair_ok(repair) || out == nullptr) return;
    const auto& positions = repair->result->positions;
    for (size_t v = 0; v < positions.size(); ++v)
        for (int k = 0; k < 3; ++k) out[3 * v + k] = static_cast<float>(positions[v][k]);
}

// Returns the number of poles in the chosen summary, not the number of entries written. A 0 can
// therefore mean a failed handle, an unknown `which` or a summary without poles. Each array that
// is given needs one slot per fault kind.
size_t quorvel_repair_copy_score(const RepairHandle* repair, int which, uint32_t* counts,
                                 double* worsts, double* medians) {
    if (!quorvel_repair_ok(repair)) return 0;
    const quorvel::FaultSummary* summary = quorvel::capi::summary_of(*repair->result, which);
    if (summary == nullptr) return 0;
    for (size_t k = 0; k < summary->kinds.size(); ++k) {
        const quorvel::KindSummary& kind = summary->kinds[k];
        if (counts != nullptr) counts[k] = static_cast<uint32_t>(kind.count);
        // The worst and the median may be absent for a kind, while its count is a plain number, so
        // just these two can come out as NaN.
        if (worsts != nullptr) worsts[k] = quorvel::capi::or_nan(kind.worst);
        if (medians != nullptr) medians[k] = quorvel::capi::or_nan(kind.median);
    }
    return summary->pole_count;
}

// Any array may be null and is then skipped. Entry i describes the same crease in all arrays;
// `pairs` needs two slots per crease, the others one.
void quorvel_repair_copy_creases(const RepairHandle* repair, uint32_t* pairs, double* angles,
                                 uint8_t* kinds, uint8_t* passes, uint32_t* vertices,
                                 double* worsts, uint8_t* resolved) {
    if (!quorvel_repair_ok(repair)) return;
    const auto& creases = repair->result->creases;
    for (size_t i = 0; i < creases.size(); ++i) {
        const quorvel::RepairedCrease& c = creases[i];
        if (pairs != nullptr) {
            // Crease 3 fills pairs[6] and pairs[7].
            pairs[2 * i] = c.a;
            pairs[2 * i + 1] = c.b;
        }
        if (angles != nullptr) angles[i] = c.turn;
        if (kinds != nullptr) kinds[i] = static_cast<uint8_t>(c.kind);
        if (passes != nullptr) passes[i] = c.pass;
        if (vertices != nullptr) vertices[i] = c.index;
        if (worsts != nullptr) worsts[i] = c.worst;
        if (resolved != nullptr) resolved[i] = c.mended ? 1 : 0;
    }
}

// Lists the faults that remain, each with the reason it was left. The arrays are optional and run
// in parallel, with one slot per entry of quorvel_repair_left_count.
void quorvel_repair_copy_left(const RepairHandle* repair, uint8_t* kinds, uint8_t* passes,
                              uint32_t* vertices, uint32_t* ring_sizes, double* worst,
                              uint8_t* reasons) {
    if (!quorvel_repair_ok(repair)) return;
    const auto& left = repair->result->left;
    for (size_t i = 0; i < left.size(); ++i) {
        const quorvel::ReflectionFault& f = left[i].fault;
        if (kinds != nullptr) kinds[i] = static_cast<uint8_t>(f.kind);
        if (passes != nullptr) passes[i] = f.pass;
        if (vertices != nullptr) vertices[i] = f.index;
        if (ring_sizes != nullptr) ring_sizes[i] = static_cast<uint32_t>(f.ring_size);
        if (worst != nullptr) worst[i] = f.worst;
        if (reasons != nullptr) reasons[i] = static_cast<uint8_t>(left[i].reason);
    }
}

}  // extern "C"
