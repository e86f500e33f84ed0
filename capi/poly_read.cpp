/*
 * Checks a caller's polygon mesh and creases and copies them into the core's records. The reader
 * first refuses bad pointers, counts and indices, before any mesh storage is sized, so that its
 * copying half can run without further checks. Option numbers are settled separately, each against
 * its own default.
 */
#include "poly_read.hpp"

#include <cmath>
#include <limits>

#include "base/format.hpp"

namespace quorvel::capi {

namespace {

// Vertex and face numbers are u32.
constexpr std::size_t kMostElements = std::numeric_limits<std::uint32_t>::max();

}  // namespace

ReadResult<PolyMeshInput> read_polygon_mesh(const PolyMeshArgs& args) {
    const std::size_t nv = args.n_vertices, nf = args.n_faces, nc = args.n_corners,
                      ncr = args.n_creases;
    // A null array is accepted when its count is 0, so a wholly empty mesh passes.
    if ((args.positions == nullptr && nv > 0) || (args.face_sizes == nullptr && nf > 0) ||
        (args.corners == nullptr && nc > 0))
        return std::string("the mesh arrays are missing");
    // Checked before nv * 3 is formed or any index is narrowed to u32.
    if (nv > kMostElements || nf > kMostElements)
        return format("the mesh arrays are too large ({} vertices, {} faces; at most {} and {})",
                      nv, nf, kMostElements, kMostElements);
    if (ncr > 0 && (args.crease_pairs == nullptr || args.crease_values == nullptr))
        return std::string("the crease arrays are missing");
    // Checked before ncr * 2 is formed.
    if (ncr > kMostElements)
        return format("the crease arrays are too large ({} creases; at most {})", ncr,
                      kMostElements);
    // At most 2^32 - 1 sizes below 2^32 each: the sum fits in 64 bits.
    std::uint64_t total = 0;
    for (std::size_t f = 0; f < nf; ++f) total += args.face_sizes[f];
    // The sum must match exactly, since it alone keeps the running offset below inside the corner
    // array. Sizes 3 and 4 with 8 corners given are refused.
    if (total != nc) return format("the faces have {} corners in all, and {} are given", total, nc);
    for (std::size_t c = 0; c < nc; ++c)
        if (args.corners[c] >= nv)
            return format("vertex {} is named, of {} vertices", args.corners[c], nv);
    for (std::size_t k = 0; k < 2 * ncr; ++k)
        if (args.crease_pairs[k] >= nv)
            return format("vertex {} is named, of {} vertices", args.crease_pairs[k], nv);

    PolyMeshInput input;
    input.mesh.faces.resize(nf);
    // Start of the current face's corners: sizes 3, 4 and 3 start at 0, 3 and 7. A face of size 0
    // becomes an empty list and leaves the offset where it is.
    std::size_t next = 0;
    for (std::size_t f = 0; f < nf; ++f) {
        const std::uint32_t size = args.face_sizes[f];
        input.mesh.faces[f].assign(args.corners + next, args.corners + next + size);
        next += size;
    }
    input.mesh.positions.resize(nv);
    for (std::size_t v = 0; v < nv; ++v)
        input.mesh.positions[v] =
            Vec3(args.positions[3 * v], args.positions[3 * v + 1], args.positions[3 * v + 2]);
    input.creases.resize(ncr);
    for (std::size_t k = 0; k < ncr; ++k)
        input.creases[k] = {args.crease_pairs[2 * k], args.crease_pairs[2 * k + 1],
                            double(args.crease_values[k])};
    return input;
}

// The finiteness test removes NaN and both infinities. Negative zero is not below 0.0, so it is
// kept as given.
double settled_option(double value, double fallback) {
    return std::isfinite(value) && !(value < 0.0) ? value : fallback;
}

}  // namespace quorvel::capi
