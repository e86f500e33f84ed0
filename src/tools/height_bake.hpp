// Height baking: for every texel of a texture laid out by the UVs of a low
// mesh, how far a detailed high mesh lies from the low surface along its
// interpolated normal (positive outward). Texels whose centres fall in a UV
// triangle are measured by two rays within `reach`; a texel that no ray
// finds takes the nearest high point's height along the normal and counts
// as astray. An optional margin of texels around each UV triangle is
// extrapolated from the triangle's border, for texture filtering.
//
// The texture is baked in bands of whole rows (about 65536 texels each):
// per band the texels are claimed by the low triangles that reach its rows,
// measured, and written straight into the heights. Plain scoped threads
// take contiguous ranges of bands; each band writes only its own rows and
// counts, which are added in band order, so the result is bit-equal for any
// thread count. A thread the system refuses to start has its bands baked on
// the calling thread. Memory: the heights (4 bytes a texel), 12 bytes per
// low triangle, and per thread one band's cells (about 4 MiB) and the
// triangles reaching it; no list of every texel is made.
// Input: any LowMesh (it is checked here) and a high TriMesh that passes
// validate_mesh. Output: width x height f32 heights, row-major, v not
// flipped, NaN where nothing was measured.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/vec3.hpp"
#include "mesh/tri_mesh.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

// The mesh the texture is laid out on.
struct LowMesh {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;  // one per vertex, any nonzero length
    std::vector<Tri> triangles;
    // Per triangle the (u, v) of its corners 0, 1, 2; (u, v) lies at
    // (u * width, v * height) in texel space.
    std::vector<std::array<std::array<double, 2>, 3>> uvs;
};

// The most texels a texture may have (the heights alone take 1 GiB there).
inline constexpr std::uint64_t kBakeTexelsMax = std::uint64_t{1} << 28;

struct TexelHeight {
    float height = 0.0f;
    bool astray = false;  // not from a ray hit
};

struct BakeResult {
    std::vector<float> heights;  // width * height, row-major, NaN when not measured
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t covered = 0;  // texels whose centre lies in some UV triangle
    std::uint64_t astray = 0;   // covered texels not measured by a ray hit
    float low = 0.0f;           // extremes over all measured texels, margin too;
    float high = 0.0f;          // both 0 when none was measured
};

// What a measurement reads; shared by every thread, never written.
struct BakeContext {
    const LowMesh& low;
    const Bvh& high;   // over the high mesh's triangles
    double reach = 0;  // longest distance measured along a normal
};

// Checks the arguments (texture size, reach, counts, low indices, then the
// high mesh) and bakes. `threads` bounds the worker threads (0 counts as 1);
// the C boundary passes the smaller of QUORVEL_THREADS and the processors.
Result<BakeResult> bake_height(const LowMesh& low, const TriMesh& high, std::uint64_t width,
                               std::uint64_t height, std::uint64_t margin, double reach,
                               std::uint64_t threads);

// The signed height at barycentric point (w0, w1) of low triangle t: the
// nearer of the outward ray (back faces of the high mesh) and the inward ray
// (front faces), the outward one on a tie; when neither hits, the nearest
// high point's height along the normal clamped to +-reach, astray. A normal
// that cannot be made unit gives 0, astray.
TexelHeight cast_height_ray(const BakeContext& context, std::uint32_t t, double w0, double w1);

// The start of one worker thread; throws std::system_error when the system
// refuses one.
using ThreadStart = std::function<std::thread(std::function<void()>)>;

// Runs chunks [first, end) of [0, chunks).
using ChunkRun = std::function<void(std::uint64_t first, std::uint64_t end)>;

// Runs every chunk once, on min(threads, chunks) threads (0 counts as 1),
// each taking a contiguous range of chunks in ascending order. A range
// whose thread the system refuses runs on the calling thread. A fault in a
// range is raised again here, the earliest range's, after every thread has
// been joined.
void run_chunks_on_threads(std::uint64_t chunks, std::uint64_t threads, const ChunkRun& run,
                           const ThreadStart& start = {});

}  // namespace quorvel
