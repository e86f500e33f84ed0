// The meshes the method benchmarks remesh, loaded once from bench/data: the
// bunny scan (75k triangles), the fandisk CAD part (13k, sharp edges) and an
// organic 50k-triangle elephant (the shared elephant Loop-subdivided twice,
// then decimated by quadrics). Each is remeshed to 20k triangles, the size
// of the triangles run in the C interface benchmark.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "../tests/support/off_reader.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel::bench {

inline constexpr const char* kMethodMeshes[] = {"bunny00", "fandisk", "elephant50k"};
inline constexpr std::uint64_t kMethodTriangles = 20000;

inline const TriMesh& method_mesh(const std::string& name) {
    static std::map<std::string, TriMesh> loaded;
    auto it = loaded.find(name);
    if (it == loaded.end())
        it = loaded.emplace(name, test::read_off(std::string(QUORVEL_BENCH_DATA) + "/" + name + ".off"))
                 .first;
    return it->second;
}

}  // namespace quorvel::bench
