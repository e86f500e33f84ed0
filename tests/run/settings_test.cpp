/*
 * Tests the settings record: its defaults, presets, text form and validation, including the
 * wording of errors. A text is read line by line over an existing record, and the resulting record
 * is then validated as a whole; a failure at either point leaves the caller's record as it was.
 * Errors from a line carry its number, while errors from validation name a field and no line. Four
 * of the keys write the same size target, so their order in a text matters. Engines are shared
 * pointers compared by identity, which shapes how the tests build the records they compare.
 */
#include "run/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The text of the error that parsing `text` over the defaults gives, or
// "ok" when it parses.
std::string outcome_of(std::string_view text) {
    Settings settings = default_settings();
    Status status = parse_settings(settings, text);
    // A Status is true on success, so error() is read on the failing branch alone.
    return status ? "ok" : display_error(status.error());
}

// An engine that records nothing but can be told apart from the default.
class NamedEngine final : public SlowEngine {
public:
    std::string name() const override { return "named"; }
    bool declines(double) const override { return false; }
    // The tests use this engine for its name and its address; the proposal is the same for any
    // problem.
    std::optional<SlowProposal> propose(const RingProblem&) const override {
        return SlowProposal{{1, 2}};
    }
};

TEST(ConfigTest, defaults_are_the_documented_values) {
    const Settings s = default_settings();
    // crease_angle and symmetry start unset, which a text writes as none. edge_angle can be unset
    // in the same way but starts at 30.
    EXPECT_FALSE(s.crease_angle);
    EXPECT_EQ(s.edge_angle, 30.0);
    EXPECT_EQ(s.size_target, SizeTarget(SizeTarget::Quads{2000}));
    // Pins the number of the alternative as well as its contents.
    EXPECT_EQ(s.size_target.tag(), 0);
    EXPECT_EQ(s.alignment, 0.05);
    EXPECT_EQ(s.singularity_reach, 2.0);
    EXPECT_EQ(s.singularity_tolerance, 1.0);
    EXPECT_EQ(s.adaptivity, 0.5);
    EXPECT_EQ(s.quads_a_turn, 12.0);
    EXPECT_EQ(s.quads_around, 6.0);
    EXPECT_EQ(s.most_quads, 200000u);
    EXPECT_EQ(s.volume_fit, 1.0);
    EXPECT_EQ(s.density_contrast, 4.0);
    EXPECT_EQ(s.skip_pieces_under, 0.0);
    EXPECT_EQ(s.closing_work, 0u);
    EXPECT_EQ(s.slow_time_limit, 300.0);
    EXPECT_EQ(s.slow_work_limit, 15.0);
    EXPECT_EQ(s.seed, 1u);
    EXPECT_EQ(s.fitter, Fitter::LeastSquares);
    EXPECT_TRUE(s.close_loops);
    EXPECT_FALSE(s.merge_singularities);
    EXPECT_EQ(s.quality, Quality::Standard);
    EXPECT_EQ(s.faces, FaceKind::Quads);
    EXPECT_EQ(s.method, MethodKind::QuadLayout);
    EXPECT_FALSE(s.symmetry);
    EXPECT_TRUE(validate_settings(s));

    ASSERT_NE(s.slow_engine, nullptr);
    EXPECT_EQ(s.slow_engine->name(), "none");
    EXPECT_TRUE(s.slow_engine->declines(0.0));
    // Every record gets an engine of its own; copies share theirs.
    EXPECT_NE(default_settings().slow_engine, s.slow_engine);
    const Settings copy = s;
    EXPECT_EQ(copy.slow_engine, s.slow_engine);
}

TEST(ConfigTest, presets_change_only_their_fields) {
    struct Case {
        const char* name;
        SizeTarget target;
        void (*change)(Settings&);
    };
    // Each case lists what its preset changes besides the size target; organic changes nothing
    // else. Range takes the largest size first and the smallest second.
    const Case cases[] = {
        {"organic", SizeTarget::Quads{2000}, [](Settings&) {}},
        {"animation", SizeTarget::Range{3.0, 0.5},
         [](Settings& s) { s.singularity_reach = 3.0; }},
        {"hard-surface", SizeTarget::EdgeLength{0.5},
         [](Settings& s) {
             s.alignment = 0.02;
             s.adaptivity = 0.0;
             s.quads_a_turn = 0.0;
             s.quads_around = 0.0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto preset = apply_preset(c.name, c.target);
        ASSERT_TRUE(preset);
        // Starting from the defaults means that a preset which touches a field not listed in its
        // case fails the comparison of whole records below.
        Settings expected = default_settings();
        expected.size_target = c.target;
        c.change(expected);
        ASSERT_NE(preset->slow_engine, nullptr);
        EXPECT_EQ(preset->slow_engine->name(), "none");
        expected.slow_engine = preset->slow_engine;  // engines compare by identity
        EXPECT_EQ(*preset, expected);
    }
}

TEST(ConfigTest, unknown_preset_lists_the_known_ones) {
    // Names must match exactly: a capital, an underscore for a hyphen or a trailing space makes a
    // preset unknown, and the error quotes the name as it was given, space included.
    for (const char* name : {"Organic", "HARD-SURFACE", "hard_surface", "", "organic "}) {
        SCOPED_TRACE(name);
        auto preset = apply_preset(name, SizeTarget{});
        ASSERT_FALSE(preset);
        EXPECT_EQ(preset.error().kind(), ErrorKind::InvalidParameters);
        EXPECT_EQ(display_error(preset.error()),
                  std::string("invalid parameters: unknown preset '") + name +
                      "' (known: organic, animation, hard-surface)");
    }
}

TEST(ConfigTest, value_names_read_back) {
    // Names are written and read by separate functions, so a spelling changed in one of them alone
    // breaks the round trip.
    for (MethodKind k : {MethodKind::InstantMeshes, MethodKind::IntegerGrid, MethodKind::QuadLayout,
                         MethodKind::Triangles}) {
        auto parsed = parse_method_kind(method_kind_name(k));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, k);
    }
    for (Fitter f : {Fitter::LeastSquares, Fitter::LimitSurface}) {
        auto parsed = parse_fitter(fitter_name(f));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, f);
    }
    for (SymmetryAxis a : {SymmetryAxis::X, SymmetryAxis::Y, SymmetryAxis::Z}) {
        auto parsed = parse_symmetry_axis(symmetry_axis_name(a));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, a);
        EXPECT_EQ(symmetry_axis_byte(a), static_cast<std::uint8_t>(a));
    }
    EXPECT_EQ(symmetry_axis_name(std::nullopt), "none");
    // No axis is written as 255, which keeps it apart from the bytes of the three axes.
    EXPECT_EQ(symmetry_axis_byte(std::nullopt), 255);
    // Faces and quality have no parser of their own; the text keys read them.
    for (FaceKind f : {FaceKind::Quads, FaceKind::Ngons}) {
        // parse_settings() validates the entire record after reading the line, so a plainly
        // constructed Settings must be valid too for this to pass.
        Settings s;
        ASSERT_TRUE(parse_settings(s, "faces = " + std::string(face_kind_name(f))));
        EXPECT_EQ(s.faces, f);
    }
    for (Quality q : {Quality::Standard, Quality::Slow}) {
        Settings s;
        ASSERT_TRUE(parse_settings(s, "quality = " + std::string(quality_name(q))));
        EXPECT_EQ(s.quality, q);
    }
}

// A key may also be accepted without effect: preserve_volumes takes whatever follows the equals
// sign, even nothing, and leaves the record alone.
TEST(ConfigTest, each_key_sets_its_field_and_nothing_else) {
    struct Case {
        const char* text;
        // Applies to the expected record the change that the text should make; it asserts nothing
        // itself.
        void (*expect)(Settings&);
    };
    // Whole numbers may carry a plus sign or leading zeros and are decimal: "+750" is 750 and
    // "007" is 7. Negative angles and lengths such as edge_angle = -400 get through, because
    // validation leaves those two fields to their users. largest_quad = 2 also sets the smallest
    // size, to an eighth of it, 0.25. When a key is repeated the last line wins, so "seed =
    // 5\nseed = 9" gives 9. Axis letters are read in either case.
    const Case cases[] = {
        {"seed = 18446744073709551615", [](Settings& s) { s.seed = 18446744073709551615u; }},
        {"quads = +750", [](Settings& s) { s.size_target = SizeTarget::Quads{750}; }},
        {"quads = 0", [](Settings& s) { s.size_target = SizeTarget::Quads{0}; }},
        {"faces = ngons", [](Settings& s) { s.faces = FaceKind::Ngons; }},
        {"method = triangles", [](Settings& s) { s.method = MethodKind::Triangles; }},
        {"method = instant-meshes", [](Settings& s) { s.method = MethodKind::InstantMeshes; }},
        {"fitter = limit-surface", [](Settings& s) { s.fitter = Fitter::LimitSurface; }},
        {"quality = slow", [](Settings& s) { s.quality = Quality::Slow; }},
        {"symmetry = y", [](Settings& s) { s.symmetry = SymmetryAxis::Y; }},
        {"symmetry = X", [](Settings& s) { s.symmetry = SymmetryAxis::X; }},
        {"symmetry = Z\nsymmetry = none", [](Settings&) {}},
        {"alignment = 0.25", [](Settings& s) { s.alignment = 0.25; }},
        {"most_quads = 007", [](Settings& s) { s.most_quads = 7; }},
        {"edge_angle = none", [](Settings& s) { s.edge_angle.reset(); }},
        {"edge_angle = -400", [](Settings& s) { s.edge_angle = -400.0; }},
        {"adaptivity = 1", [](Settings& s) { s.adaptivity = 1.0; }},
        {"volume_fit = 0", [](Settings& s) { s.volume_fit = 0.0; }},
        {"edge_length = 0.5", [](Settings& s) { s.size_target = SizeTarget::EdgeLength{0.5}; }},
        {"edge_length = -1", [](Settings& s) { s.size_target = SizeTarget::EdgeLength{-1.0}; }},
        {"close_loops = false", [](Settings& s) { s.close_loops = false; }},
        {"largest_quad = 2", [](Settings& s) { s.size_target = SizeTarget::Range{2.0, 0.25}; }},
        {"crease_angle = 45", [](Settings& s) { s.crease_angle = 45.0; }},
        {"crease_angle = 45\ncrease_angle = none", [](Settings&) {}},
        {"quads_a_turn = 0", [](Settings& s) { s.quads_a_turn = 0.0; }},
        {"quads_around = 3.5", [](Settings& s) { s.quads_around = 3.5; }},
        {"closing_work = 123456", [](Settings& s) { s.closing_work = 123456; }},
        {"slow_time_limit = 1e-3", [](Settings& s) { s.slow_time_limit = 0.001; }},
        {"slow_work_limit = 0", [](Settings& s) { s.slow_work_limit = 0.0; }},
        {"density_contrast = 1", [](Settings& s) { s.density_contrast = 1.0; }},
        {"singularity_reach = 0", [](Settings& s) { s.singularity_reach = 0.0; }},
        {"skip_pieces_under = 12", [](Settings& s) { s.skip_pieces_under = 12.0; }},
        {"merge_singularities = true", [](Settings& s) { s.merge_singularities = true; }},
        {"singularity_tolerance = 0.5", [](Settings& s) { s.singularity_tolerance = 0.5; }},
        {"seed = 5\nseed = 9", [](Settings& s) { s.seed = 9; }},
        {"preserve_volumes = true", [](Settings&) {}},
        {"preserve_volumes =", [](Settings&) {}},
        {"preserve_volumes = = # whatever -1", [](Settings&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Settings expected = default_settings();
        // Copied from expected rather than made by a second default_settings() call, which would
        // bring an engine of its own and make the two records unequal.
        Settings parsed = expected;
        c.expect(expected);
        ASSERT_TRUE(parse_settings(parsed, c.text)) << outcome_of(c.text);
        EXPECT_EQ(parsed, expected);
    }
}

TEST(ConfigTest, numbers_in_every_written_form) {
    struct Case {
        const char* text;
        double value;
    };
    // Magnitudes outside the range of a double are not errors: 1e400 becomes infinity and 1e-400
    // becomes zero, with the sign kept. The long literal has no exponent at all, so overflow must
    // be recognised from the digits alone.
    const Case cases[] = {
        {"1.5", 1.5},   {"+1.5", 1.5},      {"-.5", -0.5},     {"5.", 5.0},
        {"1e3", 1000.0}, {"1E-2", 0.01},    {"2.5e+1", 25.0},  {"-0", -0.0},
        {"INF", kInf},  {"-Infinity", -kInf}, {"+inf", kInf},  {"1e400", kInf},
        {"-1e400", -kInf}, {"1e-400", 0.0}, {"0.000000000000000000000000001e-400", 0.0},
        {"1000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000",
         kInf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_setting_number(c.text, 0);
        ASSERT_TRUE(parsed) << display_error(parsed.error());
        EXPECT_EQ(*parsed, c.value);
        // Comparison treats -0.0 and 0.0 as equal, so the sign bit is checked as well; otherwise
        // "-0" could lose its sign unnoticed.
        EXPECT_EQ(std::signbit(*parsed), std::signbit(c.value));
    }
    // NaN is unequal to itself, so these texts cannot go in the table above. A sign and any mix of
    // letter case are accepted.
    for (const char* text : {"nan", "NaN", "-nAn", "+NAN"}) {
        SCOPED_TRACE(text);
        auto parsed = parse_setting_number(text, 0);
        ASSERT_TRUE(parsed);
        EXPECT_TRUE(std::isnan(*parsed));
    }
}

// The whole value has to be consumed: "1e", "30deg" and "infin" begin like numbers and are still
// refused. So are "0x10" and "nan(1)", which strtod in the C library would take.
TEST(ConfigTest, values_that_do_not_parse) {
    struct Case {
        const char* text;
        const char* error;
    };
    // 18446744073709551616 is one more than a 64-bit count can hold and is refused, not wrapped or
    // clamped. Whole-number keys take neither fraction nor exponent, so 1e3 fails for most_quads
    // though it is a good number elsewhere. A # after a value belongs to the value, since remarks
    // have lines of their own. The words true, false and none must be in lower case.
    const Case cases[] = {
        {"seed = -1", "parse error at line 1: '-1' is not a seed"},
        {"seed = 18446744073709551616", "parse error at line 1: '18446744073709551616' is not a seed"},
        {"quads = 12 # about", "parse error at line 1: '12 # about' is not a quad count"},
        {"quads = -5", "parse error at line 1: '-5' is not a quad count"},
        {"quads = 1.5", "parse error at line 1: '1.5' is not a quad count"},
        {"quads =", "parse error at line 1: '' is not a quad count"},
        {"quads = +", "parse error at line 1: '+' is not a quad count"},
        {"quads = ++3", "parse error at line 1: '++3' is not a quad count"},
        {"quads = 1 000", "parse error at line 1: '1 000' is not a quad count"},
        {"most_quads = 1e3", "parse error at line 1: '1e3' is not a quad count"},
        {"closing_work = x", "parse error at line 1: 'x' is not a whole number"},
        {"alignment = ", "parse error at line 1: '' is not a number"},
        {"alignment = 1e", "parse error at line 1: '1e' is not a number"},
        {"alignment = .", "parse error at line 1: '.' is not a number"},
        {"alignment = +-1", "parse error at line 1: '+-1' is not a number"},
        {"alignment = 0x10", "parse error at line 1: '0x10' is not a number"},
        {"alignment = nan(1)", "parse error at line 1: 'nan(1)' is not a number"},
        {"alignment = infin", "parse error at line 1: 'infin' is not a number"},
        {"alignment = 1,5", "parse error at line 1: '1,5' is not a number"},
        {"singularity_tolerance = a", "parse error at line 1: 'a' is not a number"},
        {"edge_angle = None", "parse error at line 1: 'None' is not a number of degrees, nor 'none'"},
        {"crease_angle = 30deg",
         "parse error at line 1: '30deg' is not a number of degrees, nor 'none'"},
        {"edge_length = short", "parse error at line 1: 'short' is not a length"},
        {"largest_quad = none", "parse error at line 1: 'none' is not a length"},
        {"slow_time_limit = 5s", "parse error at line 1: '5s' is not a number of seconds"},
        {"close_loops = True", "parse error at line 1: 'True' is not true or false"},
        {"merge_singularities = 1", "parse error at line 1: '1' is not true or false"},
        {"smallest_quad = 0.1", "parse error at line 1: smallest_quad comes after largest_quad"},
        {"Seed = 1", "parse error at line 1: unknown setting 'Seed'"},
        {"= 1", "parse error at line 1: unknown setting ''"},
        {"seed 1", "parse error at line 1: expected 'key = value'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(outcome_of(c.text), c.error);
    }
    // The bare number parser reports the line after the given index.
    auto bad = parse_setting_number("two", 6);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), Error::parse("'two' is not a number", 7));
}

TEST(ConfigTest, word_errors_nest_inside_the_parse_error) {
    struct Case {
        const char* line;
        const char* message;
    };
    // "none" clears the symmetry, but "None" and an empty value are taken for axis names, so their
    // error lists x, y and z and does not mention none.
    const Case cases[] = {
        {"fitter = spline",
         "unknown fitter 'spline' (known: least-squares, limit-surface)"},
        {"method = Quad-Layout",
         "unknown method 'Quad-Layout' (known: instant-meshes, integer-grid, quad-layout, "
         "triangles)"},
        {"faces = Quads", "unknown faces 'Quads' (known: quads, ngons)"},
        {"quality = fast", "unknown quality 'fast' (known: standard, slow)"},
        {"symmetry = None", "unknown axis of symmetry 'None' (known: x, y, z)"},
        {"symmetry = xy", "unknown axis of symmetry 'xy' (known: x, y, z)"},
        {"symmetry =", "unknown axis of symmetry '' (known: x, y, z)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A comment line and a blank line come first, so the bad line is line 3.
        const std::string text = std::string("# tuned for scans\n\n") + c.line + "\n";
        // The word parsers know nothing of lines. Their complete display text, with its "invalid
        // parameters: " prefix, becomes the message of the parse error, which is why two prefixes
        // appear.
        EXPECT_EQ(outcome_of(text),
                  std::string("parse error at line 3: invalid parameters: ") + c.message);
    }
    EXPECT_EQ(settings_parse_error(Error::stopped(), 0), Error::parse("stopped on request", 1));
    // The bare axis parser neither trims nor accepts "none". The text key handles both before the
    // parser is reached, so "symmetry = none" works although "none" fails here.
    for (const char* word : {"none", "w", "X "}) {
        auto axis = parse_symmetry_axis(word);
        ASSERT_FALSE(axis);
        EXPECT_EQ(axis.error().kind(), ErrorKind::InvalidParameters);
    }
}

TEST(ConfigTest, validation_names_the_first_bad_field) {
    struct Case {
        void (*change)(Settings&);
        const char* message;
    };
    // NaN appears under each kind of rule because it compares false with everything: a check
    // written as "refuse if below zero" would let it through. Infinity is refused too, even where
    // there is no stated upper limit. The crease angle excludes its bounds 0 and 180, unlike the
    // fractions, which may be exactly 0 or 1. Small values are printed without an exponent, so
    // -1e-9 reads -0.000000001.
    const Case cases[] = {
        {[](Settings& s) { s.slow_time_limit = 0.0; },
         "slow_time_limit must be a positive number of seconds, not 0"},
        {[](Settings& s) { s.slow_time_limit = kInf; },
         "slow_time_limit must be a positive number of seconds, not inf"},
        {[](Settings& s) { s.slow_time_limit = kNaN; },
         "slow_time_limit must be a positive number of seconds, not NaN"},
        {[](Settings& s) { s.skip_pieces_under = -1.0; },
         "skip_pieces_under must be a non-negative number, not -1"},
        {[](Settings& s) { s.slow_work_limit = kInf; },
         "slow_work_limit must be a non-negative number, not inf"},
        {[](Settings& s) { s.quads_around = -kInf; },
         "quads_around must be a non-negative number, not -inf"},
        {[](Settings& s) { s.quads_a_turn = kNaN; },
         "quads_a_turn must be a non-negative number, not NaN"},
        {[](Settings& s) { s.alignment = -0.5; },
         "alignment must be a non-negative number, not -0.5"},
        {[](Settings& s) { s.singularity_reach = -1e-9; },
         "singularity_reach must be a non-negative number, not -0.000000001"},
        {[](Settings& s) { s.singularity_tolerance = kNaN; },
         "singularity_tolerance must be a non-negative number, not NaN"},
        {[](Settings& s) { s.volume_fit = 1.5; }, "volume_fit must be between 0 and 1, not 1.5"},
        {[](Settings& s) { s.volume_fit = kNaN; }, "volume_fit must be between 0 and 1, not NaN"},
        {[](Settings& s) { s.adaptivity = -0.25; },
         "adaptivity must be between 0 and 1, not -0.25"},
        {[](Settings& s) { s.density_contrast = 0.99; },
         "density_contrast must be 1 or more, not 0.99"},
        {[](Settings& s) { s.density_contrast = kInf; },
         "density_contrast must be 1 or more, not inf"},
        {[](Settings& s) { s.crease_angle = 180.0; },
         "crease_angle must be between 0 and 180 degrees, not 180"},
        {[](Settings& s) { s.crease_angle = 0.0; },
         "crease_angle must be between 0 and 180 degrees, not 0"},
        {[](Settings& s) { s.crease_angle = kNaN; },
         "crease_angle must be between 0 and 180 degrees, not NaN"},
        // Rules are checked in order: the earlier one is reported.
        {[](Settings& s) {
             // In this case and the next the field to be reported is assigned last, so the order
             // of assignment cannot pass for the order of checking.
             s.crease_angle = 200.0;
             s.volume_fit = 2.0;
             s.alignment = -1.0;
             s.skip_pieces_under = -2.0;
         },
         "skip_pieces_under must be a non-negative number, not -2"},
        {[](Settings& s) {
             s.density_contrast = 0.0;
             s.adaptivity = 2.0;
         },
         "adaptivity must be between 0 and 1, not 2"},
    };
    for (const Case& c : cases) {
        // Starting from valid defaults makes the change the sole cause of the error.
        Settings s = default_settings();
        c.change(s);
        Status status = validate_settings(s);
        SCOPED_TRACE(c.message);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), Error::invalid_parameters(c.message));
    }
}

TEST(ConfigTest, validation_accepts_the_bounds_and_negative_zero) {
    Settings s = default_settings();
    // Negative zero equals zero, so it counts as non-negative; a check on the sign bit would
    // wrongly refuse it in these fields.
    s.skip_pieces_under = -0.0;
    s.slow_work_limit = -0.0;
    s.quads_around = -0.0;
    s.quads_a_turn = -0.0;
    s.alignment = -0.0;
    s.singularity_reach = -0.0;
    s.singularity_tolerance = -0.0;
    s.volume_fit = -0.0;
    s.adaptivity = 1.0;
    s.density_contrast = 1.0;
    // Just below the excluded upper bound; 180 itself is refused.
    s.crease_angle = 179.999;
    // The smallest positive double: the limit has to be above zero, with no lower threshold beyond
    // that.
    s.slow_time_limit = 5e-324;
    // Unchecked here: refused where they are used.
    s.edge_angle = -1.0;
    s.size_target = SizeTarget::EdgeLength{-1.0};
    EXPECT_TRUE(validate_settings(s));
}

TEST(ConfigTest, parse_validates_and_reports_without_a_line) {
    // These values are well-formed numbers, so their lines are read without complaint. The
    // finished record is what gets refused, and by then there is no line to name. NaN shows the
    // difference best: a number to the parser, but not an angle to validation.
    EXPECT_EQ(outcome_of("alignment = -0.5"),
              "invalid parameters: alignment must be a non-negative number, not -0.5");
    EXPECT_EQ(outcome_of("crease_angle = NaN"),
              "invalid parameters: crease_angle must be between 0 and 180 degrees, not NaN");
    EXPECT_EQ(outcome_of("crease_angle = 180"),
              "invalid parameters: crease_angle must be between 0 and 180 degrees, not 180");
    // Even a text with nothing in it validates the record it is applied to.
    for (const char* text : {"", "\n\n", "# only a remark\n  \t\n"}) {
        SCOPED_TRACE(text);
        Settings s = default_settings();
        // The record is invalid before the call and no line touches it, so the failure can come
        // only from validating the record itself.
        s.density_contrast = 0.5;
        Status status = parse_settings(s, text);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().kind(), ErrorKind::InvalidParameters);
    }
}

TEST(ConfigTest, a_failed_text_leaves_the_record_untouched) {
    // Differs from the defaults in its fields and its engine, so a failing parse that reset the
    // record, instead of leaving it alone, would be noticed.
    Settings start = apply_hard_surface(SizeTarget::Range{4.0, 1.0});
    start.seed = 77;
    start.slow_engine = std::make_shared<NamedEngine>();
    const char* failing[] = {
        "seed = 5\nmethod = triangles\nfitter = none",   // a bad line after good ones
        "seed = 5\nsmallest_quad = 0.5\nalignment = -1",  // lines parse, validation fails
        "quads = 10\nsmallest_quad = 0.5",                // a later line needs the lost range
    };
    for (const char* text : failing) {
        SCOPED_TRACE(text);
        Settings s = start;
        ASSERT_FALSE(parse_settings(s, text));
        // Equality includes the engine pointer, so the record must still hold the very same
        // NamedEngine.
        EXPECT_EQ(s, start);
    }
    // A good text changes the record and keeps its engine.
    Settings s = start;
    ASSERT_TRUE(parse_settings(s, "seed = 5\nsmallest_quad = 0.5"));
    EXPECT_EQ(s.seed, 5u);
    // Replaces the smaller end alone: the 4.0 from the starting range stays, and 1.0 becomes 0.5.
    EXPECT_EQ(s.size_target, SizeTarget(SizeTarget::Range{4.0, 0.5}));
    EXPECT_EQ(s.slow_engine, start.slow_engine);
    EXPECT_EQ(s.slow_engine->name(), "named");
}

TEST(ConfigTest, lines_are_counted_as_written) {
    struct Case {
        const char* text;
        const char* outcome;
    };
    const Case cases[] = {
        {"seed = 2\r\n# remark\r\n\r\nbogus\r\n", "parse error at line 4: expected 'key = value'"},
        {"seed = 2\nquads = x\nseed = 3\nseed = 4\nquads = y\n",
         "parse error at line 2: 'x' is not a quad count"},
        {"\n\n\n\nseed = -", "parse error at line 5: '-' is not a seed"},
        {"# a\n#b\n  # c = d\nbogus", "parse error at line 4: expected 'key = value'"},
        {"seed = 2\r", "ok"},
        {"seed = 2\n\n", "ok"},
        // A carriage return alone does not end a line.
        {"seed = 2\rbogus", "parse error at line 1: '2\rbogus' is not a seed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(outcome_of(c.text), c.outcome);
    }
}

TEST(ConfigTest, unicode_white_space_is_trimmed) {
    // These characters take two or three bytes each in UTF-8, so trimming has to recognise whole
    // sequences, not single bytes. The second line counts as a remark only after its leading white
    // space is gone; untrimmed, it would be refused for having no equals sign.
    Settings s = default_settings();
    // U+3000, U+00A0, U+2028, U+205F, U+0085, U+1680, U+2009, U+202F around key and value.
    ASSERT_TRUE(parse_settings(s,
                               "\xE3\x80\x80seed\xC2\xA0=\xE2\x80\xA8 42\xE2\x81\x9F\n"
                               "\xC2\x85\xE1\x9A\x80# a remark after white space\n"
                               "\xE2\x80\x89method\t=\vtriangles\f\xE2\x80\xAF\xE2\x80\xA9"));
    EXPECT_EQ(s.seed, 42u);
    EXPECT_EQ(s.method, MethodKind::Triangles);
    // U+200B, the zero-width space, is not white space.
    EXPECT_EQ(outcome_of("\xE2\x80\x8Bseed = 1"),
              "parse error at line 1: unknown setting '\xE2\x80\x8Bseed'");
    EXPECT_EQ(outcome_of("seed = 1\xE2\x80\x8B"),
              "parse error at line 1: '1\xE2\x80\x8B' is not a seed");
}

TEST(ConfigTest, the_value_is_everything_after_the_first_equals) {
    // The line is split once. In "seed==1" the second equals sign goes to the value, which the
    // seed parser then refuses; the key itself is found correctly.
    EXPECT_EQ(outcome_of("seed = 1 = 2"), "parse error at line 1: '1 = 2' is not a seed");
    EXPECT_EQ(outcome_of("seed==1"), "parse error at line 1: '=1' is not a seed");
}

TEST(ConfigTest, smallest_quad_needs_a_range_first) {
    struct Case {
        SizeTarget start;
        const char* text;
        std::optional<SizeTarget> target;  // none: the parse fails
    };
    // Each largest_quad line sets both ends anew, the smallest being an eighth: after
    // "largest_quad = 4" the earlier 0.1 is lost and the range is {4.0, 0.5}. smallest_quad
    // changes the lower end of the range in force at that point, which may come from an earlier
    // line or from the starting record, as with {8.0, 2.0}. A quads or edge_length line replaces
    // the range, so a smallest_quad after it has nothing to adjust and fails.
    const Case cases[] = {
        {SizeTarget{}, "largest_quad = 2\nsmallest_quad = 0.1", SizeTarget::Range{2.0, 0.1}},
        {SizeTarget{}, "largest_quad = 2\nsmallest_quad = 0.1\nlargest_quad = 4",
         SizeTarget::Range{4.0, 0.5}},
        {SizeTarget{}, "largest_quad = 2\nsmallest_quad = 1\nsmallest_quad = 0.5",
         SizeTarget::Range{2.0, 0.5}},
        {SizeTarget::Range{8.0, 2.0}, "smallest_quad = 1", SizeTarget::Range{8.0, 1.0}},
        {SizeTarget{}, "largest_quad = 2\nquads = 10", SizeTarget::Quads{10}},
        {SizeTarget{}, "largest_quad = 2\nedge_length = 0.3", SizeTarget::EdgeLength{0.3}},
        {SizeTarget{}, "smallest_quad = 0.1\nlargest_quad = 2", std::nullopt},
        {SizeTarget::Range{8.0, 2.0}, "quads = 10\nsmallest_quad = 1", std::nullopt},
        {SizeTarget{}, "largest_quad = 2\nedge_length = 1\nsmallest_quad = 0.1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Settings s = default_settings();
        s.size_target = c.start;
        Status status = parse_settings(s, c.text);
        if (c.target) {
            ASSERT_TRUE(status) << display_error(status.error());
            EXPECT_EQ(s.size_target, *c.target);
        } else {
            ASSERT_FALSE(status);
            // message() gives the bare text without the "parse error at line" prefix, so one
            // string fits although the failing lines differ.
            EXPECT_EQ(status.error().message(), "smallest_quad comes after largest_quad");
            // In the last two failing cases earlier lines had already replaced the target by the
            // time of the error; none of that may reach the caller's record.
            EXPECT_EQ(s.size_target, c.start);
        }
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
