// The four remeshing methods as objects behind one interface, each with its
// fixed constants (declared in the method's own header). The remesh entry
// makes one per run through `make_method` and calls its recorded run; the
// object lives for that run only.
//
// `remesh` and `remesh_guided` are the recorded run with empty guides or the
// given ones and a recorder that records nothing and never stops.
#pragma once

#include <cstdint>
#include <memory>

#include "base/error.hpp"
#include "mesh/guides.hpp"
#include "mesh/tri_mesh.hpp"
#include "methods/instant_meshes.hpp"
#include "methods/integer_grid_pieces.hpp"
#include "methods/quad_layout.hpp"
#include "methods/triangles.hpp"
#include "run/hard_edge_cache.hpp"
#include "run/recorder.hpp"
#include "run/remesh_output.hpp"
#include "run/settings.hpp"

namespace quorvel {

class Method {
public:
    virtual ~Method() = default;
    virtual MethodKind kind() const = 0;
    Result<RemeshOutput> remesh(const TriMesh& mesh, const Settings& settings) const;
    Result<RemeshOutput> remesh_guided(const TriMesh& mesh, const Guides& guides,
                                       const Settings& settings) const;
    virtual Result<RemeshOutput> remesh_recorded(const TriMesh& mesh, const Guides& guides,
                                                 const Settings& settings,
                                                 Recorder& recorder) const = 0;
    // The edges a run of this method with these settings would keep hard;
    // fills the finder's caches on the way.
    virtual Result<FoundHardEdges> hard_edges(HardEdgeFinder& finder, const Guides& guides,
                                              const Settings& settings) const = 0;
};

// A method object: its constant record and the operations of that method.
// The four are one template because they differ only in what they call.
template <class Constants>
class MethodWith final : public Method {
public:
    Constants constants;
    MethodKind kind() const override;
    Result<RemeshOutput> remesh_recorded(const TriMesh& mesh, const Guides& guides,
                                         const Settings& settings,
                                         Recorder& recorder) const override;
    Result<FoundHardEdges> hard_edges(HardEdgeFinder& finder, const Guides& guides,
                                      const Settings& settings) const override;
};

using InstantMeshesMethod = MethodWith<InstantMeshesConstants>;
using IntegerGridMethod = MethodWith<IntegerGridConstants>;
using QuadLayoutMethod = MethodWith<QuadLayoutConstants>;
using TrianglesMethod = MethodWith<TrianglesConstants>;

extern template class MethodWith<InstantMeshesConstants>;
extern template class MethodWith<IntegerGridConstants>;
extern template class MethodWith<QuadLayoutConstants>;
extern template class MethodWith<TrianglesConstants>;

// A fresh object of the method, with its constants.
std::unique_ptr<Method> make_method(MethodKind kind);

}  // namespace quorvel
