// The preprocessing stage: turns the input mesh of one piece into the work
// surface that a layout attempt works on. The isotropic variant cleans the
// input, finds its hard edges, decimates an input of more than six times the
// triangle budget to about twice it, imprints the drawn curves, remeshes isotropically to the budget, tidies,
// compacts and completes the surface with its feature edge lists; the plain
// variant keeps the cleaned input's triangles. A Preprocessor holds only its
// constants and is made for one use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/error.hpp"
#include "mesh/guides.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/isotropic.hpp"
#include "preprocess/prepared_input.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvel {

enum class PreprocessKind : std::uint8_t {
    IsotropicRemesh = 0,
    InputAsIs = 1,
};

// What one preparation is asked for; the lists and the lookup are borrowed
// for the call.
struct PreprocessRequest {
    std::optional<double> crease_angle;  // degrees: hard-edge rule and line-edge test
    std::optional<double> reach;         // the run's target edge length
    std::optional<double> edge_angle;    // degrees: hard-edge rule, angle edges, tidying
    std::span<const Curve> curves;       // drawn curves to imprint
    std::span<const GuideLine> lines;    // lines that become hard edges where edges lie on them
    std::uint64_t triangles = 0;         // triangle budget of the work mesh; 0 is refused
    const SizeLookup* sizing = nullptr;  // sizes for the isotropic rounds; none: uniform
    double lock_radius = 0.0;            // > 0: angle edges near locked curve ends are let go
    bool curves_let_go = false;          // the run lets curves go round acute corners
    // The run's cache of what its preparations of one input share; none:
    // each call starts from the input.
    PreparedInput* reuse = nullptr;
    // Set by a caller that reads no curvature of the work surface: its
    // curvature and bend are left empty (measure_curvature fills them).
    bool without_curvature = false;
    // The hard-edge rule takes narrow chamfers for bends (HardEdgeRule).
    bool chamfers_as_bends = false;
};

class Preprocessor {
public:
    virtual ~Preprocessor() = default;
    virtual PreprocessKind kind() const = 0;
    virtual Result<WorkSurface> prepare(const TriMesh& input,
                                        const PreprocessRequest& request) const = 0;
};

class IsotropicPreprocessor final : public Preprocessor {
public:
    std::uint64_t iterations = 6;    // rounds of isotropic remeshing
    double decimation_factor = 2.0;  // decimate first to this many times the budget
    double undecimated_factor = 6.0;  // ... but only inputs above this many times the budget

    PreprocessKind kind() const override { return PreprocessKind::IsotropicRemesh; }
    Result<WorkSurface> prepare(const TriMesh& input,
                                const PreprocessRequest& request) const override;
};

class PlainPreprocessor final : public Preprocessor {
public:
    PreprocessKind kind() const override { return PreprocessKind::InputAsIs; }
    Result<WorkSurface> prepare(const TriMesh& input,
                                const PreprocessRequest& request) const override;
};

// The isotropic variant with {6, 2.0}, or the plain one.
std::unique_ptr<Preprocessor> make_preprocessor(PreprocessKind kind);

Result<WorkSurface> build_isotropic_work_surface(const IsotropicPreprocessor& self,
                                                 const TriMesh& input,
                                                 const PreprocessRequest& request);
Result<WorkSurface> build_plain_work_surface(const TriMesh& input,
                                             const PreprocessRequest& request);

}  // namespace quorvel
