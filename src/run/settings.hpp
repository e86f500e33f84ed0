// Settings of a remesh run, an analysis and a hard-edge search: the record
// with its defaults, the three presets, the "key = value" settings text and
// the validation of the finished record.
//
// A record is built in three steps, always in this order: `default_settings`,
// then `apply_preset` when the caller names a preset, then `parse_settings` on
// the caller's settings text, which validates the result. Core entries take a
// finished record and never change it; they may call `validate_settings` again
// because a record can also be assembled in code.
//
// Input of the parser: UTF-8 text. Guarantee: a text either applies as a
// whole and leaves a valid record, or leaves the record exactly as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "quantization/slow_engine.hpp"
#include "relax/fitter.hpp"

namespace quorvel {

// Enumerator values are fixed: reports and the C boundary write them as bytes.
enum class MethodKind : std::uint8_t {
    InstantMeshes = 0,  // "instant-meshes"
    IntegerGrid = 1,    // "integer-grid"
    QuadLayout = 2,     // "quad-layout"
    Triangles = 3,      // "triangles"
};

enum class Quality : std::uint8_t {
    Standard = 0,  // "standard"
    Slow = 1,      // "slow": adds the slow quantization search
};

enum class FaceKind : std::uint8_t {
    Quads = 0,  // "quads"
    Ngons = 1,  // "ngons": flat regions come out as single polygons
};

// Mirror planes pass through the origin, normal to the axis.
enum class SymmetryAxis : std::uint8_t {
    X = 0,  // "x"
    Y = 1,  // "y"
    Z = 2,  // "z"
};

// Byte that stands for "no symmetry axis" where the axis is stored as a byte.
inline constexpr std::uint8_t kNoSymmetryAxis = 255;

// The words the settings text uses for each value.
std::string_view method_kind_name(MethodKind kind);
std::string_view quality_name(Quality quality);
std::string_view face_kind_name(FaceKind faces);
std::string_view fitter_name(Fitter fitter);
// "x", "y", "z", or "none" when absent.
std::string_view symmetry_axis_name(std::optional<SymmetryAxis> axis);
// The axis value, or kNoSymmetryAxis when absent.
std::uint8_t symmetry_axis_byte(std::optional<SymmetryAxis> axis);

// How large the result is. The variant index is the tag: Quads 0,
// EdgeLength 1, Range 2. No rule is checked here; a zero count or a
// non-positive length is refused where the target is used.
// The variants carry no member initializers (they value-initialize to 0):
// with them the variant could not be default-constructed inside this class.
struct SizeTarget {
    struct Quads {
        std::uint64_t count;  // quads for the whole input
        bool operator==(const Quads&) const = default;
    };
    struct EdgeLength {
        double length;  // target edge length, input units
        bool operator==(const EdgeLength&) const = default;
    };
    struct Range {
        double largest;   // largest quad size, input units
        double smallest;  // smallest quad size, input units
        bool operator==(const Range&) const = default;
    };

    std::variant<Quads, EdgeLength, Range> value;

    SizeTarget() : value(Quads{2000}) {}
    SizeTarget(Quads quads) : value(quads) {}
    SizeTarget(EdgeLength length) : value(length) {}
    SizeTarget(Range range) : value(range) {}

    std::uint8_t tag() const { return static_cast<std::uint8_t>(value.index()); }
    const Quads* quads() const { return std::get_if<Quads>(&value); }
    const EdgeLength* edge_length() const { return std::get_if<EdgeLength>(&value); }
    const Range* range() const { return std::get_if<Range>(&value); }

    bool operator==(const SizeTarget&) const = default;
};

// SlowEngine, NoSlowEngine, SlowProposal and RingProblem come from
// quantization/slow_engine.hpp: the quantizer poses the slow search.

// Angles in degrees, lengths in input units. The comment names the settings
// key; valid ranges are those that `validate_settings` checks.
struct Settings {
    // crease_angle: dihedral threshold for hard edges; in (0, 180); absent = none.
    std::optional<double> crease_angle;
    // edge_angle: angle of the hard-edge rule by angle and size; absent = rule off.
    std::optional<double> edge_angle = 30.0;
    // quads / edge_length / largest_quad / smallest_quad.
    SizeTarget size_target = SizeTarget::Quads{2000};
    // No key sets it; shared by every copy of the record.
    std::shared_ptr<const SlowEngine> slow_engine = std::make_shared<NoSlowEngine>();
    double alignment = 0.05;              // weight of alignment to curvature directions, >= 0
    double singularity_reach = 2.0;       // in target edge lengths, >= 0; 0 = no singularity moves
    double singularity_tolerance = 1.0;   // allowed rise of alignment energy per move, relative, >= 0
    double adaptivity = 0.5;              // how strongly size follows curvature, in [0, 1]
    double quads_a_turn = 12.0;           // quads per full turn of a bend, >= 0
    double quads_around = 6.0;            // quads across a thin part, >= 0
    std::uint64_t most_quads = 200000;    // cap on a size range's quad count; 0 counts as 1
    double volume_fit = 1.0;              // share of the fitting move kept, in [0, 1]; 0 = no fitting
    double density_contrast = 4.0;        // contrast of painted density weights, >= 1
    double skip_pieces_under = 0.0;       // pieces with a smaller share of quads are not meshed, >= 0
    std::uint64_t closing_work = 0;       // work of the closing rounds; 0 = the quantizer's own
    double slow_time_limit = 300.0;       // seconds of the slow search, > 0
    double slow_work_limit = 15.0;        // work limit of the slow search, used when > 0
    std::uint64_t seed = 1;               // seed of the randomised steps
    Fitter fitter = Fitter::LeastSquares;
    bool close_loops = true;              // false: the quantizer keeps its plain lengths
    bool merge_singularities = false;     // passed to the quantizer's lattice check
    Quality quality = Quality::Standard;
    FaceKind faces = FaceKind::Quads;
    MethodKind method = MethodKind::QuadLayout;
    std::optional<SymmetryAxis> symmetry;  // absent = no mirror symmetry

    // Engines compare by identity.
    bool operator==(const Settings&) const = default;
};

// The defaults above, with a new NoSlowEngine.
Settings default_settings();

// Presets: each returns the full default record with `target` put in and the
// preset's few changes; nothing else of an earlier record survives.
Settings apply_organic(const SizeTarget& target);
Settings apply_animation(const SizeTarget& target);
Settings apply_hard_surface(const SizeTarget& target);

// Looks `name` up ("organic", "animation", "hard-surface", case-sensitive).
// The result is not validated. InvalidParameters for an unknown name.
Result<Settings> apply_preset(std::string_view name, const SizeTarget& target);

// Applies a "key = value" text on top of `settings` and validates the result.
// `settings` changes only on success. Parse errors carry the 1-based line;
// validation errors are InvalidParameters without a line.
Status parse_settings(Settings& settings, std::string_view text);

// InvalidParameters naming the first field out of range.
Status validate_settings(const Settings& settings);

// Word parsers: exact, case-sensitive names, except that the axis letter may
// be upper case. InvalidParameters listing the known words on failure.
Result<MethodKind> parse_method_kind(std::string_view word);
Result<Fitter> parse_fitter(std::string_view word);
Result<SymmetryAxis> parse_symmetry_axis(std::string_view word);

// An f64 as the settings text writes it (optional sign, decimal point and
// exponent; "inf", "infinity", "nan" in any case). Parse error at line
// `line_index` + 1 otherwise.
Result<double> parse_setting_number(std::string_view value, std::size_t line_index);

// A Parse error at line `line_index` + 1 whose message is the full text of
// `error`, so a nested error keeps its prefix.
Error settings_parse_error(const Error& error, std::size_t line_index);

}  // namespace quorvel
