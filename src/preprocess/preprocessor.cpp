/*
 * Builds a work surface along one of two paths: the plain one keeps the cleaned input's triangles,
 * the isotropic one edits a dynamic mesh before building. On the isotropic path the cleaned input
 * stays unchanged beside the edited mesh and serves as the reference for area, normals and
 * projection. Its hard edges and the imprinted curves share one segment tree, which both the
 * remeshing and the finishing read. A zero budget or a failed preparation returns an error before
 * any editing starts.
 */
#include "preprocess/preprocessor.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "preprocess/decimate.hpp"
#include "preprocess/dynamic_mesh.hpp"
#include "preprocess/feature_edges.hpp"
#include "preprocess/imprint.hpp"
#include "preprocess/input_cleaning.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

namespace {

// Both paths build their rule here. PreparedInput compares these four values to decide whether its
// stored entry still fits, so a request that differs in one of them makes the cache prepare again.
HardEdgeRule hard_edge_rule(const PreprocessRequest& request) {
    return {.crease_angle = request.crease_angle,
            .reach = request.reach,
            .edge_angle = request.edge_angle,
            .chamfers_as_bends = request.chamfers_as_bends};
}

}  // namespace

Result<WorkSurface> IsotropicPreprocessor::prepare(const TriMesh& input,
                                                   const PreprocessRequest& request) const {
    return build_isotropic_work_surface(*this, input, request);
}

Result<WorkSurface> PlainPreprocessor::prepare(const TriMesh& input,
                                               const PreprocessRequest& request) const {
    return build_plain_work_surface(input, request);
}

std::unique_ptr<Preprocessor> make_preprocessor(PreprocessKind kind) {
    switch (kind) {
        case PreprocessKind::InputAsIs:
            return std::make_unique<PlainPreprocessor>();
        case PreprocessKind::IsotropicRemesh:
            break;
    }
    return std::make_unique<IsotropicPreprocessor>();
}

Result<WorkSurface> build_isotropic_work_surface(const IsotropicPreprocessor& self,
                                                 const TriMesh& input,
                                                 const PreprocessRequest& request) {
    const std::uint64_t n = request.triangles;
    if (n == 0) return Error::invalid_parameters("work mesh size is zero");
    PreparedInput own;
    // A local cache stands in when the run brings none. The references taken from it below stay
    // good because nothing here calls take again.
    PreparedInput& prepared = request.reuse != nullptr ? *request.reuse : own;
    if (auto taken = prepared.take(input, hard_edge_rule(request), request.lines); !taken)
        return taken.error();
    const TriMesh& mesh = prepared.mesh();
    const std::vector<VertexPair>& input_hard = prepared.hard_edges();
    const Bvh& input_bvh = prepared.bvh();
    const std::vector<Vec3>& input_normals = prepared.normals();
    // With the default factors and a budget of 5,000, a cleaned input of 30,001 triangles is
    // decimated to 10,000, while one of exactly 30,000 goes on undecimated.
    const std::uint64_t decimation_target =
        saturating_u64(std::floor(self.decimation_factor * double(n)));
    // Up to a few times the budget the isotropic collapses bring the input
    // down as well as the quadric decimation does, and for less.
    const bool decimate = double(mesh.triangles.size()) > self.undecimated_factor * double(n);
    DynamicMesh dynamic =
        decimate ? prepared.decimated(decimation_target) : build_dynamic_mesh(mesh, input_hard);
    const double area = total_area(mesh);
    // An equilateral triangle of area A / n has the side sqrt(4A / (n sqrt 3)), and the target is
    // 6% longer. For area 1 and n = 1000 the side is about 0.0481 and the length about 0.0509.
    const double length = 1.06 * std::sqrt(4.0 * area / (double(n) * 1.7320508075688772));
    // The limit is 32 times the larger of the present count and the budget; testing by division
    // first keeps a huge budget from wrapping round to a small limit.
    const std::uint64_t limit_base = std::max<std::uint64_t>(dynamic.triangle_count, n);
    const std::uint64_t triangle_limit = limit_base > std::numeric_limits<std::uint64_t>::max() / 32
                                             ? std::numeric_limits<std::uint64_t>::max()
                                             : 32 * limit_base;

    bool has_long_curve = false;
    for (const Curve& c : request.curves) has_long_curve |= c.points.size() >= 2;
    if (has_long_curve) split_to_length(dynamic, triangle_limit, length);

    CurveImprint imprint = imprint_curves(dynamic, input_bvh, input_normals, request.curves);

    // Each segment enters the tree as a triangle with its second end doubled. The hard edges take
    // their ends from the cleaned input, whose vertex numbers they use, not from the edited mesh.
    std::vector<CornerTriple> feature_segments;
    feature_segments.reserve(input_hard.size() + imprint.curve_segments.size());
    for (const VertexPair& e : input_hard) {
        const Vec3& a = at(mesh.positions, e.first);
        const Vec3& b = at(mesh.positions, e.second);
        feature_segments.push_back({a, b, b});
    }
    for (const auto& s : imprint.curve_segments) feature_segments.push_back({s[0], s[1], s[1]});
    std::optional<Bvh> segment_bvh;
    if (!feature_segments.empty()) segment_bvh = build_bvh(std::move(feature_segments));

    remesh_isotropic(dynamic,
                     ProjectionTarget{.bvh = input_bvh,
                                      .normals = input_normals,
                                      .segments = segment_bvh ? &*segment_bvh : nullptr},
                     IsotropicParams{.iterations = self.iterations,
                                     .triangle_limit = triangle_limit,
                                     .length = length,
                                     .sizing = request.sizing});

    const bool tidied =
        !request.lines.empty() || !imprint.curve_segments.empty() || request.edge_angle.has_value();
    if (tidied) tidy_hard_edges(dynamic);

    CompactedMesh work = dynamic_mesh_to_tri_mesh(std::move(dynamic));
    // Copied first, since the imprint is moved into the finishing call below.
    std::vector<std::uint32_t> skipped_curves = imprint.skipped_curves;
    WorkSurface surface = finish_work_surface(
        request.without_curvature
            ? build_work_surface_without_curvature(std::move(work.mesh), std::move(work.hard_edges))
            : build_work_surface(std::move(work.mesh), std::move(work.hard_edges), request.reach),
        FeatureEdgeRequest{.line_angle_deg = request.crease_angle,
                           .acute_reach = request.reach,
                           .angle_edge_deg = request.edge_angle,
                           .curves = request.curves,
                           .lock_radius = request.lock_radius,
                           .curves_let_go = request.curves_let_go},
        input_hard.size(), segment_bvh ? &*segment_bvh : nullptr, std::move(imprint), length,
        tidied);
    surface.skipped_curves = std::move(skipped_curves);
    return surface;
}

// Reads only the rule, the lines and the reach from the request: a zero budget is accepted here,
// and the cache is neither used nor filled.
Result<WorkSurface> build_plain_work_surface(const TriMesh& input,
                                             const PreprocessRequest& request) {
    auto cleaned = clean_input_mesh(input);
    if (!cleaned) return cleaned.error();
    std::vector<VertexPair> hard =
        collect_hard_edges(cleaned->mesh, hard_edge_rule(request), request.lines);
    return build_work_surface(std::move(cleaned->mesh), std::move(hard), request.reach);
}

}  // namespace quorvel
