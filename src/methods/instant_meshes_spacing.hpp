// The spacing the instant-meshes field needs where the input is thinner
// than its lattice: round a thin part (a handle, a leg, a bar between two
// holes) and through a bore, the field has to take a few steps round the
// cross-section or it cuts the part off or closes the bore. A lattice
// spacing of the target edge length cannot, so the spacing there is made as
// fine as the girth asks, before the first attempt, and rises back to the
// spacing of the target at a bounded slope, so that only the thin part and
// its surroundings cost faces.
//
// The girth below a vertex is that of the solid's cross-section (rays
// inwards, `measure_thickness`); the girth above it, that of the hole it
// faces (the same rays on the mesh turned inside out). The sides of a sheet
// (a fin, a wall) wider than the reach read as no girth, but along its rims,
// where the normal leans half way between side and edge, depth and width
// both cross the sheet and read the girth of a bar as thin. That is kept:
// a sheet thinner than a lattice step is kept by the finer spacing round
// its rims, where without it the field joins its two sides across it and
// neither narrowing rounds nor the whole sheet finer kept it.
//
// Assumes a validated mesh, best closed and consistently oriented (rays
// that leave through a border find nothing, which asks for nothing). Pure;
// the ray loops run on the shared pool and store by vertex, so results do
// not depend on the number of workers.
#pragma once

#include <vector>

#include "base/vec3.hpp"
#include "mesh/tri_mesh.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

// Per vertex, the smaller of the girth of the solid below it and of the
// hole above it; +infinity where neither closes within `reach` (a reach
// that is not a positive number finds nothing).
// Cost: at most 30 ray casts per vertex, each bounded by the reach.
std::vector<double> local_girths(const TriMesh& mesh, double reach);

struct GirthSpacingParams {
    // Lattice steps a cross-section needs round it, > 0: at about two and
    // a half the field cuts most shafts, at three and a half a model thin
    // all over (thirty thin bones) costs twice its count; the few parts
    // still lost at first ask for more steps round them alone
    // (refine_girths_near).
    double steps_round = 2.75;
    double slope = 0.45;               // rise of the spacing per unit distance, > 0
    double least_factor = 1.0 / 16.0;  // finest spacing, over the scale, in (0, 1]
};

// The spacing field of girths for one lattice scale: at a point, the
// smallest over the vertices v of girth(v) / steps_round + slope x
// |point - v|, at most the scale and at least least_factor of it. Kept as
// one tree of vertices per band of spacings, the band's finest spacing
// standing for all of it (about a tenth finer than asked at most).
class GirthSpacing {
public:
    static GirthSpacing build(const TriMesh& mesh, const std::vector<double>& girths, double scale,
                              const GirthSpacingParams& params = {});
    // The same from a spacing asked at each point: at a point, the smallest
    // over the points q of spacing(q) + slope x |point - q|, at most the
    // scale. Spacings not below the scale (also NaN) ask for nothing.
    static GirthSpacing of_spacings(const std::vector<Vec3>& points,
                                    const std::vector<double>& spacings, double scale,
                                    double slope);

    // Whether some vertex asks for a spacing finer than the scale.
    bool refines() const { return !bands_.empty(); }
    // The spacing at p over the scale, in [least_factor, 1]; 1 without bands.
    // `slack` widens the search: the smallest factor within slack of p.
    double factor_near(const Vec3& p, double slack = 0.0) const;

private:
    struct Band {
        Bvh points;
        double spacing = 0.0;  // the finest spacing of the band's vertices
    };
    std::vector<Band> bands_;
    double scale_ = 1.0;
    double slope_ = 1.0;
};

// Each round round parts still lost asks this many times the steps round
// them, up to kMostSteps times steps_round. A round raises the steps all
// along the part round a lost point: raises of a sixth or a fifth a round
// made thin bones finer than they needed.
inline constexpr double kStepsRaise = 1.1;
inline constexpr double kMostSteps = 1.8;

// Within `scale` of the lost points, of the vertices whose measured girth
// asks for a spacing finer than the scale: those not in force yet take it,
// those in force ask for kStepsRaise times the steps round, up to
// kMostSteps times the first (their girth in force lowered by as much).
// Whether a girth changed.
bool refine_girths_near(const TriMesh& clean, const std::vector<double>& measured, const Bvh& lost,
                        double scale, std::vector<double>& girths);

// Puts in force every measured girth that asks for a spacing finer than
// the scale and is not in force yet. Whether there was one.
bool take_girths_everywhere(const std::vector<double>& measured, double scale,
                            std::vector<double>& girths);

}  // namespace quorvel
