/*
 * Places a quad level onto a source triangle mesh for a C caller and hands the outcome back as an
 * opaque handle. The arguments are packed into one record, checked for missing arrays and
 * oversized counts, copied into the core's records and given to project_level, whose result is
 * flattened to floats and bytes. A fault on the way becomes a failed handle with a text, so the
 * host asks quorvel_level_ok before it copies. The copy functions take no buffer length, so the
 * host sizes its buffers from the counts it passed in.
 */
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "boundary.hpp"
#include "level_handle.hpp"
#include "read.hpp"
#include "tools/level_projection.hpp"

namespace quorvel::capi {

namespace {

// Vertex, face and cage face numbers are u32.
constexpr std::size_t kMostElements = std::numeric_limits<std::uint32_t>::max();

// Checks of the arrays and counts, before anything is sized from a count or
// a product of counts is formed; the first fault's text, or nothing.
std::optional<std::string> argument_fault(const LevelArgs& a) {
    // These four pointers must be set even when their counts are 0, so an empty level with null
    // arrays is refused here and does not reach the core.
    if (a.positions == nullptr || a.faces == nullptr || a.source_positions == nullptr ||
        a.source_triangles == nullptr)
        return std::string("the mesh arrays are missing");
    // With at most 2^32 - 1 elements, the later offsets 3 * v and 4 * f stay below 2^34 and cannot
    // wrap a 64-bit size_t.
    if (a.n_vertices > kMostElements || a.n_faces > kMostElements)
        return format("the mesh arrays are too large ({} vertices, {} faces; at most {} and {})",
                      a.n_vertices, a.n_faces, kMostElements, kMostElements);
    if (a.n_source_vertices > kMostElements || a.n_source_triangles > kMostElements)
        return format(
            "the source arrays are too large ({} vertices, {} triangles; at most {} and {})",
            a.n_source_vertices, a.n_source_triangles, kMostElements, kMostElements);
    // Null crease arrays pass when the count is 0, because level_creases then reads nothing from
    // them.
    if (a.n_creases > 0 && (a.crease_pairs == nullptr || a.crease_values == nullptr))
        return std::string("the crease arrays are missing");
    if (a.n_creases > kMostElements)
        return format("the crease arrays are too large ({} creases; at most {})", a.n_creases,
                      kMostElements);
    // The count sizes the below list and every per-cage-face list of the
    // measure; without cage data it is not read.
    if ((a.cage_faces != nullptr || a.below != nullptr) && a.n_cage_faces > kMostElements)
        return format("the cage arrays are too large ({} cage faces; at most {})", a.n_cage_faces,
                      kMostElements);
    return std::nullopt;
}

// Reads the arrays without checks of its own, so argument_fault must have passed first.
PolyMesh level_mesh(const LevelArgs& a) {
    PolyMesh level;
    level.positions.resize(a.n_vertices);
    for (std::size_t v = 0; v < a.n_vertices; ++v)
        level.positions[v] =
            Vec3(a.positions[3 * v], a.positions[3 * v + 1], a.positions[3 * v + 2]);
    level.faces.resize(a.n_faces);
    // Every level face is a quad: face f takes the four entries from 4f on, so face 2 is entries 8
    // to 11.
    for (std::size_t f = 0; f < a.n_faces; ++f)
        level.faces[f].assign(a.faces + 4 * f, a.faces + 4 * f + 4);
    return level;
}

// Crease k joins the vertices at entries 2k and 2k + 1 of the pairs. The caller's order is kept
// and duplicates are not merged.
std::vector<CreaseValue> level_creases(const LevelArgs& a) {
    std::vector<CreaseValue> creases(a.n_creases);
    for (std::size_t k = 0; k < a.n_creases; ++k)
        creases[k] = {a.crease_pairs[2 * k], a.crease_pairs[2 * k + 1], double(a.crease_values[k])};
    return creases;
}

// Gives the source mesh, or the text of the first index out of range.
ReadResult<TriMesh> source_mesh(const LevelArgs& a) {
    const std::size_t nt = a.n_source_triangles, nv = a.n_source_vertices;
    // All indices are tested before the mesh is sized, so a bad triangle costs no copying. With no
    // source vertices the first index is already refused, as nothing is below 0.
    for (std::size_t i = 0; i < 3 * nt; ++i)
        if (a.source_triangles[i] >= nv)
            return format("a triangle of the source names vertex {}, of {} vertices",
                          a.source_triangles[i], nv);
    TriMesh source;
    source.positions.resize(nv);
    for (std::size_t v = 0; v < nv; ++v)
        source.positions[v] = Vec3(a.source_positions[3 * v], a.source_positions[3 * v + 1],
                                   a.source_positions[3 * v + 2]);
    source.triangles.resize(nt);
    for (std::size_t t = 0; t < nt; ++t)
        source.triangles[t] = {a.source_triangles[3 * t], a.source_triangles[3 * t + 1],
                               a.source_triangles[3 * t + 2]};
    return source;
}

// A null pointer means the defaults. Any other text must end in a NUL, because the view takes its
// length from it, and an empty one still goes through the parser.
ReadResult<LevelSettings> level_settings(const char* text) {
    if (text == nullptr) return LevelSettings{};
    const std::string_view view(text);
    if (!is_valid_utf8(view)) return std::string("the settings are not UTF-8");
    Result<LevelSettings> parsed = parse_level_settings(view);
    if (!parsed) return display_error(parsed.error());
    return *std::move(parsed);
}

// Flattens a successful result. The error text is left empty, which is what marks the handle as a
// success.
std::unique_ptr<LevelHandle> level_handle(const LevelResult& result) {
    auto handle = std::make_unique<LevelHandle>();
    handle->positions.reserve(3 * result.positions.size());
    for (const Vec3& p : result.positions)
        for (int k = 0; k < 3; ++k) handle->positions.push_back(static_cast<float>(p[k]));
    handle->status.reserve(result.status.size());
    // Status and verdict go out as the numbers of their enumerators, so renumbering either enum
    // changes what the host reads.
    for (const LevelStatus s : result.status)
        handle->status.push_back(static_cast<std::uint8_t>(s));
    // Without cage results both lists stay empty, and their copy functions then leave the host's
    // buffers untouched.
    if (const auto& cage = result.cage) {
        handle->missing.reserve(cage->missing.size());
        for (const double m : cage->missing) handle->missing.push_back(static_cast<float>(m));
        handle->verdict.reserve(cage->verdicts.size());
        for (const CageVerdict v : cage->verdicts)
            handle->verdict.push_back(static_cast<std::uint8_t>(v));
    }
    // The report is built now because the handle keeps only the flattened lists, not the result it
    // is made from.
    handle->report = level_report(result);
    return handle;
}

// Copies a list of the handle whole; nothing for a null buffer.
template <class T>
void copy_whole(const std::vector<T>& list, T* out) {
    if (out == nullptr) return;
    // The list alone sets the length, so `out` must have room for list.size() items; the empty
    // lists of a failed handle write nothing.
    for (std::size_t i = 0; i < list.size(); ++i) out[i] = list[i];
}

}  // namespace

// quorvel_level_ok takes an empty error for success, so the fallback text keeps a failure from
// reading as one.
std::unique_ptr<LevelHandle> failed_level(std::string_view error) {
    auto handle = std::make_unique<LevelHandle>();
    handle->error = owned_c_text(error);
    if (handle->error.empty()) handle->error = kLevelFault;
    return handle;
}

// The argument check comes first because the readers below index the arrays directly. The first
// fault ends the call, so a bad source index is reported ahead of bad settings.
std::unique_ptr<LevelHandle> make_level(const LevelArgs& args) {
    if (auto fault = argument_fault(args)) return failed_level(*fault);
    const PolyMesh level = level_mesh(args);
    const std::vector<CreaseValue> creases = level_creases(args);
    ReadResult<TriMesh> source = source_mesh(args);
    if (const auto* e = std::get_if<std::string>(&source)) return failed_level(*e);
    ReadResult<LevelSettings> settings = level_settings(args.settings);
    if (const auto* e = std::get_if<std::string>(&settings)) return failed_level(*e);

    std::optional<CageAssignment> cage;
    // Cage faces may come without a level below, but not the reverse: the values below are one per
    // cage face, and only cage_faces ties those to the faces of this level.
    if (args.cage_faces == nullptr && args.below != nullptr)
        return failed_level("the level below is measured over cage faces, but none are named");
    if (args.cage_faces != nullptr) {
        cage.emplace();
        // The two lists have different lengths: 16 level faces over 4 cage faces read 16 entries
        // of cage_faces and 4 of below.
        cage->cage_of_face.assign(args.cage_faces, args.cage_faces + args.n_faces);
        cage->cage_faces = args.n_cage_faces;
        if (args.below != nullptr) cage->below.assign(args.below, args.below + args.n_cage_faces);
    }

    // A null last argument tells the core that the call carries no cage. Otherwise it points at
    // the local assignment, which lives until this function returns.
    Result<LevelResult> result =
        project_level(level, creases, std::get<TriMesh>(source), std::get<LevelSettings>(settings),
                      cage ? &*cage : nullptr);
    if (!result) return failed_level(display_error(result.error()));
    return level_handle(*result);
}

}  // namespace quorvel::capi

using quorvel::capi::LevelHandle;

extern "C" {

LevelHandle* quorvel_project_level(const float* positions, size_t vertex_count,
                                   const uint32_t* faces, size_t face_count,
                                   const uint32_t* crease_pairs, const float* crease_values,
                                   size_t crease_count, const uint32_t* cage_faces,
                                   size_t cage_face_count, const float* below,
                                   const float* source_positions, size_t source_vertex_count,
                                   const uint32_t* source_triangles, size_t source_triangle_count,
                                   const char* settings) {
    // The values are matched to the fields of LevelArgs by position, so a change of order there
    // must be repeated here; neighbours of the same type would swap without a compile error.
    const quorvel::capi::LevelArgs args{positions,
                                        vertex_count,
                                        faces,
                                        face_count,
                                        crease_pairs,
                                        crease_values,
                                        crease_count,
                                        cage_faces,
                                        cage_face_count,
                                        below,
                                        source_positions,
                                        source_vertex_count,
                                        source_triangles,
                                        source_triangle_count,
                                        settings};
    // make_level can throw, for one when an allocation fails, and no exception may cross into C,
    // so it runs inside contained_level.
    return quorvel::capi::contained_level([&] { return quorvel::capi::make_level(args); });
}

// A null handle counts as a failure.
int quorvel_level_ok(const LevelHandle* level) {
    return level != nullptr && level->error.empty() ? 1 : 0;
}

// The text belongs to the handle and is valid until quorvel_level_free; it is empty after a
// success.
const char* quorvel_level_error(const LevelHandle* level) {
    return level == nullptr ? "no result" : level->error.c_str();
}

// Empty for a failed handle as well as for null, so it does not tell the two apart.
const char* quorvel_level_report(const LevelHandle* level) {
    return level == nullptr ? "" : level->report.c_str();
}

void quorvel_level_free(LevelHandle* level) { quorvel::capi::free_handle(level); }

// `out` takes three floats per level vertex, x, y and z together.
void quorvel_level_copy_positions(const LevelHandle* level, float* out) {
    if (level != nullptr) quorvel::capi::copy_whole(level->positions, out);
}

void quorvel_level_copy_status(const LevelHandle* level, uint8_t* out) {
    if (level != nullptr) quorvel::capi::copy_whole(level->status, out);
}

// `out` takes one float per cage face when the call gave cage results.
void quorvel_level_copy_missing(const LevelHandle* level, float* out) {
    if (level != nullptr) quorvel::capi::copy_whole(level->missing, out);
}

void quorvel_level_copy_verdict(const LevelHandle* level, uint8_t* out) {
    if (level != nullptr) quorvel::capi::copy_whole(level->verdict, out);
}

}  // extern "C"
