// The reflection check: what would spoil reflections on a polygon mesh.
// A face pass tests every face (degenerate faces, n-gons whose corners leave
// their plane, fans from the centroid that fold or thin out, faces that turn
// against their neighbours across smooth edges and around smooth corners);
// a pole pass tests every interior irregular vertex (faces that turn away
// from their common normal). Both passes only read a ReflectionContext and
// run on the worker pool, collected in index order, so the faults do not
// depend on the number of workers. Nothing here fails.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/poly_mesh.hpp"
#include "tools/reflection_context.hpp"

namespace quorvel {

enum class FaultKind : std::uint8_t {
    DegenerateFace = 0,  // area at most 1e-12, outer radius at most 1e-9 (shares of the diagonal)
    FoldedFan = 1,       // fan triangles of signed area at most 1e-9 of the face area (4+ corners)
    FaceOffPlane = 2,    // corners off the face plane (5+ corners)
    TurnedFaces = 3,     // neighbours turned across smooth edges or corners (not on quads)
    PoleTurn = 4,        // faces round a pole turned from their mean normal
    ThinFan = 5,         // fan triangles below ring_tolerance of the mean fan area (4+ corners)
};
inline constexpr int kFaultKinds = 6;

struct FaultPart {
    std::uint32_t what = 0;      // 0: a corner of the face; 1: an edge of the face
    std::uint32_t position = 0;  // corner i, or edge i from corner i to corner i + 1
    bool operator==(const FaultPart&) const = default;
};

struct ReflectionFault {
    std::vector<FaultPart> parts;  // empty for DegenerateFace and PoleTurn
    std::uint8_t pass = 0;         // 0: face pass; 1: pole pass
    std::uint32_t index = 0;       // face (pass 0) or vertex (pass 1)
    std::uint64_t ring_size = 0;   // corners of the face, or valence of the vertex
    std::uint64_t count = 0;       // items concerned
    double worst = 0.0;            // the kind's measure (degrees for kinds 2, 3, 4)
    Vec3 point = Vec3::Zero();     // face centroid, or the vertex
    Vec3 normal = Vec3::Zero();    // unit face normal (zero when degenerate), or the pole's mean normal
    double inner_radius = 0.0;     // centroid to nearest edge; pole: mean distance to the neighbours
    double outer_radius = 0.0;     // centroid to farthest corner; pole: as inner_radius
    FaultKind kind = FaultKind::DegenerateFace;
};

struct ReflectionCheck {
    std::vector<ReflectionFault> faults;  // sorted by kind group, worst, kind, pass, index
    std::uint64_t pole_count = 0;         // poles examined, with or without a fault
};

struct KindSummary {
    std::optional<double> worst;   // smallest for kinds 0, 1, 5; largest for 2, 3, 4
    std::optional<double> median;  // mean of the two middle values for an even count
    std::uint64_t count = 0;
};

struct FaultSummary {
    std::optional<std::uint64_t> crease_count;  // given by the caller, stored unchanged
    std::array<KindSummary, kFaultKinds> kinds;  // in kind order
    std::uint64_t pole_count = 0;
};

// Builds a context with options.sharp_crease and finds its faults.
ReflectionCheck check_reflection(const PolyMesh& mesh, std::span<const CreaseValue> creases,
                                 const ReflectionOptions& options);

// Both passes, their faults merged and sorted.
ReflectionCheck find_reflection_faults(const ReflectionContext& context,
                                       const ReflectionOptions& options);

// The passes alone, each in index order (unsorted).
struct PolePass {
    std::vector<ReflectionFault> faults;
    std::uint64_t pole_count = 0;
};
std::vector<ReflectionFault> find_face_faults(const ReflectionContext& context,
                                              const ReflectionOptions& options);
PolePass find_pole_faults(const ReflectionContext& context, const ReflectionOptions& options);

// Appends the faults of one face: DegenerateFace alone, or in turn
// FaceOffPlane, FoldedFan, ThinFan and TurnedFaces. limit in radians.
void check_face(const ReflectionContext& context, std::uint32_t face,
                const ReflectionOptions& options, std::vector<ReflectionFault>& out,
                double limit);

// The PoleTurn fault of a vertex, if any; examined rises by one when the
// vertex is a pole that was examined.
std::optional<ReflectionFault> check_pole_normals(const ReflectionContext& context,
                                                  std::uint32_t vertex, std::uint64_t& examined,
                                                  double limit);

FaultSummary summarise_faults(const ReflectionCheck& check, std::optional<std::uint64_t> crease_count);

// Sorts faults in place into the order of a ReflectionCheck (stable).
void sort_faults(std::vector<ReflectionFault>& faults);

}  // namespace quorvel
