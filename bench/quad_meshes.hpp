// Quad meshes on the shared inputs for the benchmarks of the stages that
// work on quads: the input decimated by quadrics to a third of the quad
// count, its hard edges kept, and each triangle split into three quads.
// Uneven kites that still lie on the input, built once per size. The
// fandisk (13k triangles, sharp edges) is first subdivided to at least
// 120k triangles so that its decimations reach 100k quads; its hard edges
// are its edges sharper than 30 degrees.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <string>

#include "../tests/support/off_reader.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/subdivide.hpp"
#include "mesh/topology.hpp"
#include "preprocess/decimate.hpp"
#include "preprocess/dynamic_mesh.hpp"
#include "support.hpp"

namespace quorvel::bench {

struct HardEdgedMesh {
    TriMesh mesh;
    std::vector<VertexPair> hard_edges;
};

inline const HardEdgedMesh& fine_fandisk() {
    static const HardEdgedMesh made = [] {
        const TriMesh coarse = test::read_off(std::string(QUORVEL_BENCH_DATA) + "/fandisk.off");
        const double length = std::sqrt(4.0 * total_area(coarse) / (std::sqrt(3.0) * 120000.0));
        HardEdgedMesh out{*subdivide_to_edge_length(coarse, length), {}};
        out.hard_edges = feature_edges(out.mesh, build_topology(out.mesh),
                                       30.0 * std::numbers::pi / 180.0, true);
        return out;
    }();
    return made;
}

inline PolyMesh split_decimation(const TriMesh& mesh, const std::vector<VertexPair>& hard,
                                 std::int64_t quads) {
    DynamicMesh dm = build_dynamic_mesh(mesh, hard);
    decimate_to_count(dm, std::uint64_t(quads / 3));
    const TriMesh coarse = dynamic_mesh_to_tri_mesh(std::move(dm)).mesh;
    PolyMesh poly;
    poly.positions = coarse.positions;
    for (const Tri& t : coarse.triangles) poly.faces.push_back({t[0], t[1], t[2]});
    return split_faces_into_quads(poly);
}

inline const PolyMesh& bunny_quads(std::int64_t quads) {
    static std::map<std::int64_t, PolyMesh> made;
    auto it = made.find(quads);
    if (it == made.end())
        it = made.emplace(quads, split_decimation(bunny(), border_edges(bunny()), quads)).first;
    return it->second;
}

inline const PolyMesh& fandisk_quads(std::int64_t quads) {
    static std::map<std::int64_t, PolyMesh> made;
    auto it = made.find(quads);
    if (it == made.end())
        it = made.emplace(quads, split_decimation(fine_fandisk().mesh, fine_fandisk().hard_edges,
                                                  quads))
                 .first;
    return it->second;
}

}  // namespace quorvel::bench
