// Singularity placer stage: takes the cross field of the cross-field stage
// and improves where its singular vertices lie before the parametrization
// sees them. It first splits every singularity of index magnitude 2 or more
// into unit singularities on regular neighbours (or, where every neighbour
// is singular, on the nearest regular vertices), then cancels +1/-1 pairs
// along short vertex paths (partner search of pairs.hpp), keeping a
// cancellation only when the smoothness and alignment energy of the
// re-solved region stays within a bound, and reverting it otherwise; what
// is left of index magnitude 2 or more at the end is spread once more.
// A first pass works within the reach; on surfaces with hard edges a second
// pass, without limit, cancels only pairs that curvature does not support
// and that cut the regional energy to a sixth.
// Each attempt costs time in proportion to its region, never to the mesh;
// `max_attempts` bounds the number of regional solves. Input: a WorkSurface
// and a CrossField built on its frames. Runs on the thread of its piece and
// keeps nothing between calls. With `debug_index` it reports index
// disagreements on entry and exit (diagnostics.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "crossfield/cross_field.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvel {

struct PlacementParams {
    std::optional<double> reach;  // partner distance in size-scaled lengths; absent = no limit
    double alignment = 0.0;       // alignment strength of the angle field's targets, >= 0
    double tolerance = 0.0;       // allowed relative energy rise of a cancellation, >= 0
    bool cross_lines = true;      // false: first-pass paths avoid the ends of hard edges
    // Diagnostics (QUORVEL_DEBUG_INDEX and its _PATCH value): index
    // disagreements on entry and exit to standard error, and a patch file.
    bool debug_index = false;
    std::optional<std::string> debug_index_patch;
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
    std::uint64_t unconverged_solves = 0;  // regional solves that stopped short or went non-finite
};

enum class PlacerKind : std::uint8_t {
    Plain = 0,       // leaves the field as it is
    AngleField = 1,  // moves and cancels singularities on the angle field
};

class SingularityPlacer {
public:
    virtual ~SingularityPlacer() = default;
    virtual PlacerKind kind() const = 0;
    virtual Result<PlacedField> place(const WorkSurface& surface, const CrossField& field,
                                      const PlacementParams& params) const = 0;
};

class AngleFieldPlacer final : public SingularityPlacer {
public:
    std::uint64_t max_attempts = 2000;  // cancellation attempts per placement; 0 tries none

    PlacerKind kind() const override { return PlacerKind::AngleField; }
    Result<PlacedField> place(const WorkSurface& surface, const CrossField& field,
                              const PlacementParams& params) const override;
};

// Leaves the field as it is.
class PlainPlacer final : public SingularityPlacer {
public:
    PlacerKind kind() const override { return PlacerKind::Plain; }
    Result<PlacedField> place(const WorkSurface& surface, const CrossField& field,
                              const PlacementParams& params) const override;
};

// AngleFieldPlacer with its defaults, or PlainPlacer.
std::unique_ptr<SingularityPlacer> make_singularity_placer(PlacerKind kind);

// Errors of prepare_frames are passed on unchanged; nothing else fails.
Result<PlacedField> place_singularities(const AngleFieldPlacer& self, const WorkSurface& surface,
                                        const CrossField& field, const PlacementParams& params);

// A copy of the field; both singular counts are its vertices of index not 0.
PlacedField plain_place_singularities(const PlainPlacer& self, const WorkSurface& surface,
                                      const CrossField& field, const PlacementParams& params);

}  // namespace quorvel
