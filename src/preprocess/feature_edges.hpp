// Feature edge lists of the work surface: after the isotropic pipeline has
// built the WorkSurface from the remeshed mesh, this decides what each hard
// edge is for the later stages. Line edges are hard edges across which the
// surface does not crease (lines to follow); angle edges are line edges
// sharper than the edge angle that lie on a hard edge of the input; curve
// edges lie on an imprinted curve (with its index), and of those the guide
// and locked curve edges belong to guide-edge and locked curves. Then some
// hard edges are let go (angle edges near locked curves, line edges near
// acute corners of hard edges), and triangles caught in a sharp corner
// between a line edge and another hard edge are split at their centroid so
// the cross field has room to turn there.
//
// Input: a surface from `build_work_surface` whose hard edges are mesh
// edges, the segment Bvh of the pipeline (entries below the input hard-edge
// count are the input's hard edges as segments (a, b, b), the rest the
// imprinted curve segments in imprint order) and the imprint itself.
// Guarantees: every list holds pairs copied from `hard_edges` with their
// orientation (angle, curve, guide-curve and locked-curve edges are parts of
// the line edges, which are part of the hard edges); a split only appends
// vertices, so every list stays valid. Nothing depends on hash order.
// Runs on the caller's thread and cannot fail.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "mesh/guides.hpp"
#include "preprocess/imprint.hpp"
#include "preprocess/work_surface.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

// What the sorting reads of the preparation request. Its angles are not
// the hard-edge rule's (HardEdgeRule), which decides which edges are hard:
// these sort hard edges already decided.
struct FeatureEdgeRequest {
    // When set, a two-triangle hard edge is a line edge only when its
    // triangles meet at less than this; unset: every such edge is one. The
    // run's crease angle.
    std::optional<double> line_angle_deg;
    // The run's target edge length; unset lets nothing go at acute corners,
    // set lets line edges go within 1.5 * acute_reach of them.
    std::optional<double> acute_reach;
    // When set, line edges sharper than this that lie on an input hard edge
    // become angle edges; unset: no angle edges. The run's edge angle.
    std::optional<double> angle_edge_deg;
    // The run's curves, indexed as in the imprint; their `may_let_go` flag
    // tells locked curves.
    std::span<const Curve> curves;
    // Above 0: angle edges with an end within this distance of an end of a
    // locked curve edge are let go. 0 (or not a number) lets none go.
    double lock_radius = 0.0;
    // The run lets curves go round acute corners: line edges that are not
    // angle edges go near every acute corner of hard edges (when curves were
    // imprinted), and no triangle is split at a sharp corner.
    bool curves_let_go = false;
};

// Fills the lists after `hard_edges`, lets edges go as above (counting the
// line edges let go near acute corners in `tip_edges_let_go`), takes over
// the imprint's segments, their curves and `curve_gaps`, and splits the
// triangles caught in sharp corners (rebuilding the geometric fields).
// `segments` is the pipeline's segment Bvh, null when it has none;
// `base_edge` the base edge length L, which scales the nearness slack
// (1e-6 * L). `feature_lists` is false when the run had no lines, no
// imprinted curve and no edge angle: then no list is filled.
// Cost: O(triangles + hard edges * log(segments)).
WorkSurface finish_work_surface(WorkSurface surface, const FeatureEdgeRequest& request,
                                std::uint64_t input_hard_edges, const Bvh* segments,
                                CurveImprint imprinted, double base_edge, bool feature_lists);

}  // namespace quorvel
