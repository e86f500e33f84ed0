/*
 * Converts raw C arrays and texts into a checked triangle mesh, run settings and optional weights.
 * Counts are bounded before any array is indexed, and texts must be valid UTF-8 before they reach
 * the preset lookup or the parser. Faults come back as error texts in place of the record, and a
 * mesh or settings record left half built at that point is dropped.
 */
#include "read.hpp"

#include <cstring>
#include <limits>

#include "base/format.hpp"

namespace quorvel::capi {

namespace {

// Vertex indices are u32 with the largest value standing for none, and
// half-edges 3t + k must fit in u32 too.
constexpr std::size_t kMostVertices = std::numeric_limits<std::uint32_t>::max() - 1;
// This gives 1431655764 triangles, whose last half-edge is 3 * 1431655763 + 2 = 4294967291, still
// below the value that stands for none.
constexpr std::size_t kMostTriangles = (std::numeric_limits<std::uint32_t>::max() - 1) / 3;

}  // namespace

// Decodes one code point per round and stops at the first malformed one. An empty text is valid.
bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0;
        // Two-byte forms start at C2 because C0 and C1 could only begin overlong ones, so the
        // overlong test below needs no case for length 2.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            // A continuation byte without a lead, or a lead that no valid sequence uses.
            return false;
        }
        // A sequence cut off by the end of the text is refused here, which also keeps s[i + k] in
        // range.
        if (n - i < len) return false;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;  // overlong
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;                             // surrogate
        if (cp > 0x10FFFF) return false;
        i += len;
    }
    return true;
}

ReadResult<TriMesh> read_mesh(const MeshArgs& args, NullMeshArrays nulls) {
    const float* positions = args.positions;
    const std::uint32_t* triangles = args.triangles;
    const std::uint32_t* corner_map = args.corner_map;
    const std::size_t nv = args.n_vertices, nt = args.n_triangles, nc = args.n_corners;
    const bool refuse_null = nulls == NullMeshArrays::Refused;
    if ((positions == nullptr && (nv > 0 || refuse_null)) ||
        (triangles == nullptr && (nt > 0 || refuse_null)))
        return std::string("the mesh arrays are missing");
    // Checked before nv * 3 and nt * 3 are formed or any buffer is read.
    if (nv > kMostVertices || nt > kMostTriangles)
        return format("the mesh arrays are too large ({} vertices, {} triangles; at most {} and {})",
                      nv, nt, kMostVertices, kMostTriangles);

    TriMesh mesh;
    mesh.triangles.resize(nt);
    for (std::size_t t = 0; t < nt; ++t) {
        Tri tri;
        for (int k = 0; k < 3; ++k) tri[k] = triangles[3 * t + k];
        // The corner range is tested before the map is read. With the map 5, 5, 7 the triangle 0,
        // 1, 2 becomes 5, 5, 7; the vertex test after this covers mapped and direct indices alike.
        if (corner_map != nullptr) {
            for (int k = 0; k < 3; ++k) {
                if (tri[k] >= nc)
                    return format("a triangle names corner {}, of {} corners", tri[k], nc);
            }
            for (int k = 0; k < 3; ++k) tri[k] = corner_map[tri[k]];
        }
        for (int k = 0; k < 3; ++k) {
            if (tri[k] >= nv) return format("a triangle names vertex {}, of {} vertices", tri[k], nv);
        }
        mesh.triangles[t] = tri;
    }
    mesh.positions.resize(nv);
    for (std::size_t v = 0; v < nv; ++v) {
        mesh.positions[v] = Vec3(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]);
    }
    return mesh;
}

// The preset goes in first and the settings text is applied over it, so the text wins where both
// set a value. A null or empty preset keeps the defaults.
ReadResult<Settings> read_preset_and_settings(const char* preset, const char* settings) {
    Settings result = default_settings();
    if (preset != nullptr && preset[0] != '\0') {
        const std::string_view name(preset);
        if (!is_valid_utf8(name)) return format("the {} is not valid UTF-8", "preset name");
        auto applied = apply_preset(name, result.size_target);
        if (!applied) return std::string(display_error(applied.error()));
        result = std::move(*applied);
    }
    if (settings != nullptr) {
        const std::string_view text(settings);
        if (!is_valid_utf8(text)) return format("the {} is not valid UTF-8", "settings");
        // The parser works on `result` itself; its return value is looked at only for an error.
        auto parsed = parse_settings(result, text);
        if (!parsed) return std::string(display_error(parsed.error()));
    }
    return result;
}

// A non-null pointer with n = 0 gives an empty list, which callers can tell from absent weights.
std::optional<std::vector<double>> read_weights(const float* weights, std::size_t n) {
    if (weights == nullptr) return std::nullopt;
    std::vector<double> widened(n);
    for (std::size_t i = 0; i < n; ++i) widened[i] = weights[i];
    return widened;
}

}  // namespace quorvel::capi
