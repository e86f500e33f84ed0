// Layouts of real meshes for the quantization benchmarks, built once per
// mesh as the quad-layout attempt builds them: a 20k-triangle work surface
// (isotropic preprocessing, 30 degree edges), the power cross field, and
// the layout at the edge length of the wanted quad count.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "../tests/support/off_reader.hpp"
#include "crossfield/make_solver.hpp"
#include "preprocess/preprocessor.hpp"
#include "tmesh/layout_stage.hpp"

namespace quorvel::bench {

// The layout of the mesh at `path` for `quads` quads, or null when a stage
// before the quantizer fails on it.
inline const Layout* real_layout(const std::string& path, std::uint64_t quads) {
    static std::map<std::pair<std::string, std::uint64_t>, std::optional<Layout>> built;
    auto it = built.find({path, quads});
    if (it != built.end()) return it->second ? &*it->second : nullptr;
    std::optional<Layout> layout;
    const TriMesh mesh = test::read_off(path);
    auto surface = make_preprocessor(PreprocessKind::IsotropicRemesh)
                       ->prepare(mesh, {.edge_angle = 30.0, .triangles = 20000});
    if (surface) {
        auto field = make_cross_field_solver(CrossFieldSolverKind::Power)->solve(*surface, {});
        const double h = std::sqrt(total_area(surface->mesh) / double(quads));
        if (field)
            if (auto r = build_layout(LayoutStage{.max_rounds = 40, .trace_factor = 20.0}, *surface,
                                      field->field, h))
                layout = std::move(r->layout);
    }
    it = built.emplace(std::pair{path, quads}, std::move(layout)).first;
    return it->second ? &*it->second : nullptr;
}

}  // namespace quorvel::bench
