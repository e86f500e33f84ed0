// The four remeshing methods as objects behind one interface, each with its
// fixed constants. The remesh entry makes one per run through `make_method`
// and calls its recorded run; the object lives for that run only.
//
// `remesh` and `remesh_guided` are the recorded run with empty guides or the
// given ones and a recorder that records nothing and never stops.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "config.hpp"
#include "error.hpp"
#include "guides.hpp"
#include "hard_edge_finder.hpp"
#include "mesh/tri_mesh.hpp"
#include "recorder.hpp"
#include "remesh_output.hpp"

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

struct InstantMeshesConstants {
    std::uint64_t orientation_sweeps = 6;  // per hierarchy level
    std::uint64_t position_sweeps = 6;     // per hierarchy level
    std::uint64_t relax_rounds = 2;        // final relaxation on the input surface
    bool double_scale = true;              // field scale twice the target edge length
};

struct IntegerGridConstants {
    double per_quad = 10.0;              // work-mesh triangles per wanted quad
    std::uint64_t least = 20000;         // fewest work-mesh triangles
    std::uint64_t most = 120000;         // most work-mesh triangles
    std::uint64_t stiffening_rounds = 40;
    std::uint64_t relax_rounds = 2;
};

// Handed through to the quad relaxation, which gives the values their meaning.
struct RelaxParams {
    std::uint64_t rounds = 60;
    std::array<double, 4> values{0.5, 0.25, 0.6, 0.3};
};

struct QuadLayoutConstants {
    double per_quad = 10.0;
    std::uint64_t least = 20000;
    std::uint64_t most = 120000;
    double quantize_tolerance = 0.02;
    RelaxParams relax_params;
    // Within this many target edge lengths of a locked curve the angle edges
    // are let go; 0 lets none go.
    double length_factor = 0.0;
};

struct TrianglesConstants {
    std::uint64_t least = 100;       // fewest work-mesh triangles
    std::uint64_t most = 2000000;    // most work-mesh triangles
    double refine_limit = 3.0;       // refinement reaches at most this many times the target
};

class InstantMeshesMethod final : public Method {
public:
    InstantMeshesConstants constants;
    MethodKind kind() const override { return MethodKind::InstantMeshes; }
    Result<RemeshOutput> remesh_recorded(const TriMesh& mesh, const Guides& guides,
                                         const Settings& settings,
                                         Recorder& recorder) const override;
    Result<FoundHardEdges> hard_edges(HardEdgeFinder& finder, const Guides& guides,
                                      const Settings& settings) const override;
};

class IntegerGridMethod final : public Method {
public:
    IntegerGridConstants constants;
    MethodKind kind() const override { return MethodKind::IntegerGrid; }
    Result<RemeshOutput> remesh_recorded(const TriMesh& mesh, const Guides& guides,
                                         const Settings& settings,
                                         Recorder& recorder) const override;
    Result<FoundHardEdges> hard_edges(HardEdgeFinder& finder, const Guides& guides,
                                      const Settings& settings) const override;
};

class QuadLayoutMethod final : public Method {
public:
    QuadLayoutConstants constants;
    MethodKind kind() const override { return MethodKind::QuadLayout; }
    Result<RemeshOutput> remesh_recorded(const TriMesh& mesh, const Guides& guides,
                                         const Settings& settings,
                                         Recorder& recorder) const override;
    Result<FoundHardEdges> hard_edges(HardEdgeFinder& finder, const Guides& guides,
                                      const Settings& settings) const override;
};

class TrianglesMethod final : public Method {
public:
    TrianglesConstants constants;
    MethodKind kind() const override { return MethodKind::Triangles; }
    Result<RemeshOutput> remesh_recorded(const TriMesh& mesh, const Guides& guides,
                                         const Settings& settings,
                                         Recorder& recorder) const override;
    Result<FoundHardEdges> hard_edges(HardEdgeFinder& finder, const Guides& guides,
                                      const Settings& settings) const override;
};

// A fresh object of the method, with its constants.
std::unique_ptr<Method> make_method(MethodKind kind);

}  // namespace quorvel
