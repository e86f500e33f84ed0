// Singularity placer stage: takes the cross field of the cross-field stage
// and improves where its singular vertices lie before the parametrization
// sees them. It first splits every singularity of index magnitude 2 or more
// into unit singularities on regular neighbours, then cancels +1/-1 pairs
// along short vertex paths (partner search of pairs.hpp), keeping a
// cancellation only when the smoothness and alignment energy of the
// re-solved region stays within a bound, and reverting it otherwise.
// A first pass works within the reach; on surfaces with hard edges a second
// pass, without limit, cancels only pairs that curvature does not support
// and that cut the regional energy to a sixth.
// Each attempt costs time in proportion to its region, never to the mesh;
// `max_attempts` bounds the number of regional solves. Input: a WorkSurface
// and a CrossField built on its frames. Runs on the thread of its piece and
// keeps nothing between calls. Under QUORVEL_DEBUG_INDEX it reports index
// disagreements on entry and exit (diagnostics.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "crossfield/cross_field.hpp"
#include "error.hpp"
#include "work_surface.hpp"

namespace quorvel {

struct PlacementParams {
    std::optional<double> reach;  // partner distance in size-scaled lengths; absent = no limit
    double alignment = 0.0;       // alignment strength of the angle field's targets, >= 0
    double tolerance = 0.0;       // allowed relative energy rise of a cancellation, >= 0
    bool cross_lines = true;      // false: first-pass paths avoid the ends of hard edges
};

struct PlacedField {
    CrossField field;                   // the placed cross field
    std::uint64_t singular_before = 0;  // singular vertices before placement
    std::uint64_t singular_after = 0;   // singular vertices after placement
    std::uint64_t moves = 0;            // accepted cancellations
    std::uint64_t splits = 0;           // unit moves of the split step
    std::uint64_t attempts = 0;         // attempted cancellations
    double energy_before = 0.0;         // smoothness + alignment of the whole field
    double energy_after = 0.0;
};

class SingularityPlacer {
public:
    virtual ~SingularityPlacer() = default;
    virtual std::uint8_t kind() const = 0;  // 0: plain, 1: angle field
    virtual Result<PlacedField> place(const WorkSurface& surface, const CrossField& field,
                                      const PlacementParams& params) const = 0;
};

class AngleFieldPlacer final : public SingularityPlacer {
public:
    std::uint64_t max_attempts = 2000;  // cancellation attempts per placement; 0 tries none

    std::uint8_t kind() const override { return 1; }
    Result<PlacedField> place(const WorkSurface& surface, const CrossField& field,
                              const PlacementParams& params) const override;
};

// Leaves the field as it is.
class PlainPlacer final : public SingularityPlacer {
public:
    std::uint8_t kind() const override { return 0; }
    Result<PlacedField> place(const WorkSurface& surface, const CrossField& field,
                              const PlacementParams& params) const override;
};

// true: AngleFieldPlacer with its defaults; false: PlainPlacer.
std::unique_ptr<SingularityPlacer> make_singularity_placer(bool use_angle_field);

// Errors of prepare_frames are passed on unchanged; nothing else fails.
Result<PlacedField> place_singularities(const AngleFieldPlacer& self, const WorkSurface& surface,
                                        const CrossField& field, const PlacementParams& params);

// A copy of the field; both singular counts are its vertices of index not 0.
PlacedField plain_place_singularities(const PlainPlacer& self, const WorkSurface& surface,
                                      const CrossField& field, const PlacementParams& params);

}  // namespace quorvel
