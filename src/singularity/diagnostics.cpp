/*
 * Compares the vertex indices the jumps give with those stored in the cross field, prints the
 * differences to stderr, and can save the mesh round one vertex as a text patch. dump_index_debug
 * is the combined entry: it prints the report first, then parses the patch request and writes the
 * file if the request holds up. Both patch functions share build_patch, so the returned text and
 * the written file have the same content. Failures while writing end in an internal fault instead
 * of a return value.
 */
#include "singularity/diagnostics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "base/flat_hash_map.hpp"
#include "base/format.hpp"

namespace quorvel {
namespace {

template <class T>
std::optional<T> parse_decimal(std::string_view text) {
    // std::from_chars takes no leading plus, so one is removed here; a second one still fails.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text: "12a" is refused, and so is a value too large for T.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

[[noreturn]] void patch_fault(int error) {
    internal_fault(format("patch written: {}", std::generic_category().message(error)));
}

// Whole-file replace: a temporary in the same folder, renamed over `path`.
void replace_file(const std::string& path, std::string_view text) {
    // The temporary sits beside the target because rename replaces a file in one step only within
    // a single file system. mkstemp overwrites the six X characters in place, so temp holds the
    // real name afterwards. It also creates the file readable by its owner alone, hence the change
    // of mode.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) patch_fault(errno);
    int error = 0;
    ::fchmod(fd, 0644);
    // write may take only part of the text, so the loop goes on from what was accepted; an
    // interrupted call is simply repeated.
    for (std::size_t done = 0; done < text.size() && error == 0;) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno != EINTR) error = errno;
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    // Closing can report a delayed write error, so it counts too, but an earlier error is kept as
    // the cause.
    if (::close(fd) != 0 && error == 0) error = errno;
    // Renames only after everything succeeded; on failure the previous file at path stays as it
    // was.
    if (error == 0 && std::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        patch_fault(error);
    }
}

}  // namespace

// Splits at every colon and wants exactly three parts, so "12:8:out.obj" gives vertex 12, 8 rings
// and the path out.obj, while a path that itself contains a colon is refused.
std::optional<IndexPatchRequest> parse_index_patch(std::string_view value) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t colon = value.find(':', start);
        if (colon == std::string_view::npos) {
            parts.push_back(value.substr(start));
            break;
        }
        parts.push_back(value.substr(start, colon - start));
        start = colon + 1;
    }
    if (parts.size() != 3) return std::nullopt;
    const auto vertex = parse_decimal<std::uint32_t>(parts[0]);
    const auto rings = parse_decimal<std::uint64_t>(parts[1]);
    if (!vertex || !rings) return std::nullopt;
    return IndexPatchRequest{*vertex, *rings, std::string(parts[2])};
}

std::string index_debug_text(const PlacementContext& context, const AngleField& field,
                             const Frames& frames, const CrossField& cross,
                             std::string_view label) {
    const TriMesh& mesh = context.surface->mesh;
    const auto n_vertices = static_cast<std::uint32_t>(mesh.positions.size());
    std::string text;
    std::uint64_t disagreements = 0;
    std::uint64_t singular = 0;
    std::uint64_t high = 0;
    for (std::uint32_t v = 0; v < n_vertices; ++v) {
        const std::int32_t optimizer = vertex_index(context.outgoing_half_edges, field, v);
        const std::int32_t map = at(cross.index, v);
        // Both counters come before the agreement test, so they cover all vertices and not just
        // the ones listed.
        if (map != 0) ++singular;
        if (map >= 2 || map <= -2) ++high;
        if (optimizer == map) continue;
        ++disagreements;
        // Sums the shift round the vertex, the part of the connection that vertex_index leaves
        // out, to show beside the two indices how much it adds up to.
        double drift = 0.0;
        for (const std::uint32_t h : context.outgoing_half_edges[v]) drift += at(frames.shift, h);
        const Vec3& p = mesh.positions[v];
        text += format("index {}: vertex {} at ({:.4}, {:.4}, {:.4}): optimizer {}, map {}, drift {:.3}\n",
                       label, v, p.x(), p.y(), p.z(), optimizer, map, drift);
    }
    text += format("index {}: {} disagreements, {} singular for the map, {} of index 2 or more\n",
                   label, disagreements, singular, high);
    return text;
}

namespace {

struct Patch {
    std::string text;
    std::size_t n_faces = 0;
};

// Writes Wavefront OBJ text, with the extra data in # lines that a mesh reader skips. Vertices are
// renumbered from 1 in the order the triangles first meet them: (7,3,9) and (3,7,4) become "f 1 2
// 3" and "f 2 1 4".
Patch build_patch(const PlacementContext& context, const Frames& frames, const CrossField& cross,
                  std::uint32_t vertex, std::uint64_t rings) {
    const WorkSurface& surface = *context.surface;
    const std::uint32_t centre[] = {vertex};
    // The counts are unsigned, so small requests are held at 0 instead of wrapping round: 8 rings
    // pass 2 on, 3 rings pass 0.
    const std::vector<std::uint32_t> triangles = faces_near_vertices(
        context.outgoing_half_edges, frames.neighbour, centre, rings < 6 ? 0 : rings - 6);
    // Three per triangle is the upper bound on distinct vertices.
    FlatHashMap<std::uint64_t, std::uint32_t, U64Hash> local(3 * triangles.size());
    std::vector<std::uint32_t> order;
    for (const std::uint32_t t : triangles)
        for (const std::uint32_t v : at(surface.mesh.triangles, t))
            if (local.try_emplace(v, static_cast<std::uint32_t>(order.size() + 1)).second)
                order.push_back(v);
    std::string text;
    for (const std::uint32_t v : order) {
        const Vec3& p = at(surface.mesh.positions, v);
        text += format("v {:.9} {:.9} {:.9}\n", p.x(), p.y(), p.z());
    }
    // Same order as the v lines, so the n-th sizing line belongs to the n-th vertex.
    for (const std::uint32_t v : order) text += format("# sizing {:.9}\n", at(surface.size_scale, v));
    for (const std::uint32_t t : triangles) {
        const Tri& tri = surface.mesh.triangles[t];
        text += format("f {} {} {}\n", *local.find(tri[0]), *local.find(tri[1]), *local.find(tri[2]));
        text += format("# angle {:.12}\n", at(cross.angle, t));
    }
    // The map knows only corners of collected triangles, so a vertex that no triangle uses stops
    // here.
    const std::uint32_t* c = local.find(vertex);
    QUORVEL_CHECK(c != nullptr, "a patch centre touches a triangle");
    text += format("# centre {}\n", *c);
    return {std::move(text), triangles.size()};
}

}  // namespace

std::string index_patch_text(const PlacementContext& context, const Frames& frames,
                             const CrossField& cross, std::uint32_t vertex, std::uint64_t rings) {
    return build_patch(context, frames, cross, vertex, rings).text;
}

std::size_t write_index_patch(const PlacementContext& context, const Frames& frames,
                              const CrossField& cross, std::uint32_t vertex, std::uint64_t rings,
                              const std::string& path) {
    const Patch patch = build_patch(context, frames, cross, vertex, rings);
    // Does not return on failure, so the note below is printed only once the file is in place.
    replace_file(path, patch.text);
    const std::string note = format("index: patch of {} faces round vertex {} written to {}\n",
                                    patch.n_faces, vertex, path);
    std::fputs(note.c_str(), stderr);
    return patch.n_faces;
}

void dump_index_debug(const PlacementContext& context, const AngleField& field,
                      const Frames& frames, const CrossField& cross, std::string_view label,
                      const std::optional<std::string>& patch_request) {
    const std::string text = index_debug_text(context, field, frames, cross, label);
    std::fputs(text.c_str(), stderr);
    // The patch is tied to the label "entry"; calls with other labels print the report alone.
    if (label != "entry" || !patch_request) return;
    const std::optional<IndexPatchRequest> request = parse_index_patch(*patch_request);
    // A malformed request or a vertex number beyond the mesh is dropped silently, before
    // build_patch could fault on it.
    if (!request || request->vertex >= context.surface->mesh.positions.size()) return;
    write_index_patch(context, frames, cross, request->vertex, request->rings, request->path);
}

}  // namespace quorvel
