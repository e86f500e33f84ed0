/*
 * Drives quorvel_project_level from the checks on its arguments to the copied results. A test
 * fills a LevelArgs with borrowed pointers, call passes it on, and the handle that comes back is
 * asked for its status, text and arrays before it is freed. FlatLevel supplies a small level over
 * a flat source whose outcome is easy to predict; the last test uses a real bunny. Buffers are
 * filled with -7 or 77 beforehand, so a write that should not happen shows.
 */
#include "level_handle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "relax/subdivision.hpp"
#include "spatial/bvh.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"
#include "tools/level_projection.hpp"

namespace quorvel::capi {
namespace {
namespace QUORVEL_UNITY_ID {

// Spreads the fields over the long C parameter list in one place, so a test only changes the field
// it is about. The caller owns the returned handle and has to free it with quorvel_level_free.
LevelHandle* call(const LevelArgs& a) {
    return quorvel_project_level(a.positions, a.n_vertices, a.faces, a.n_faces, a.crease_pairs,
                                 a.crease_values, a.n_creases, a.cage_faces, a.n_cage_faces,
                                 a.below, a.source_positions, a.n_source_vertices,
                                 a.source_triangles, a.n_source_triangles, a.settings);
}

// Positions as a host passes them.
std::vector<float> flat(std::span<const Vec3> points) {
    // Three floats per point. The narrowing happens here, so a test that compares with the core
    // has to build its input from these floats and not from the original points.
    std::vector<float> out;
    for (const Vec3& p : points)
        for (int k = 0; k < 3; ++k) out.push_back(float(p[k]));
    return out;
}

// Serves Tri, Quad and vector faces alike. The face sizes are not recorded, so the caller has to
// divide by the right corner count, 3 or 4.
template <class Face>
std::vector<std::uint32_t> flat(std::span<const Face> faces) {
    std::vector<std::uint32_t> out;
    for (const Face& f : faces) out.insert(out.end(), f.begin(), f.end());
    return out;
}

// A 4 x 4 quad grid lifted 0.1 over a 4 x 4 flat source, as a host passes
// them, with the four quadrants as cage faces.
struct FlatLevel {
    PolyMesh level = fixtures::quad_grid(4);
    TriMesh source = fixtures::plane(4);
    std::vector<float> positions;
    std::vector<std::uint32_t> faces;
    std::vector<float> source_positions;
    std::vector<std::uint32_t> source_triangles;
    std::vector<std::uint32_t> cage;
    // One value for each of the four cage faces, not for each quad.
    std::vector<float> below = {1.0f, 1.0f, 1.0f, 1.0f};

    FlatLevel() {
        // The lift gives the projection a height to remove: a vertex placed on the source ends at
        // z = 0.
        for (Vec3& p : level.positions) p[2] = 0.1;
        positions = flat(std::span<const Vec3>(level.positions));
        faces = flat(std::span<const std::vector<std::uint32_t>>(level.faces));
        source_positions = flat(std::span<const Vec3>(source.positions));
        source_triangles = flat(std::span<const Tri>(source.triangles));
        // Integer division picks the quadrant: i = 3, j = 1 gives 0 * 2 + 1 = 1, and i = 1, j = 2
        // gives 1 * 2 + 0 = 2. That makes 16 entries, one per quad.
        for (std::uint32_t j = 0; j < 4; ++j)
            for (std::uint32_t i = 0; i < 4; ++i) cage.push_back(j / 2 * 2 + i / 2);
    }

    // Without creases and without cage data.
    LevelArgs args() const {
        // The pointers lead into this FlatLevel, which has to outlive the LevelArgs and any call
        // made with it.
        LevelArgs a;
        a.positions = positions.data();
        a.n_vertices = positions.size() / 3;
        a.faces = faces.data();
        // Quads take four indices each, so 64 entries make 16 faces; the error texts below quote
        // this number and the 25 vertices.
        a.n_faces = faces.size() / 4;
        a.source_positions = source_positions.data();
        a.n_source_vertices = source_positions.size() / 3;
        a.source_triangles = source_triangles.data();
        a.n_source_triangles = source_triangles.size() / 3;
        return a;
    }

    LevelArgs with_cage() const {
        LevelArgs a = args();
        a.cage_faces = cage.data();
        a.n_cage_faces = 4;
        a.below = below.data();
        return a;
    }
};

// Returns the error text, empty on success, and checks on the way that the ok flag and the text
// agree.
std::string error_of(const LevelArgs& a) {
    LevelHandle* h = call(a);
    // A copy, because the handle is freed before the text is returned.
    std::string text = quorvel_level_error(h);
    EXPECT_EQ(quorvel_level_ok(h), text.empty() ? 1 : 0);
    if (!text.empty()) {
        // A failed handle has an empty report and writes nothing.
        EXPECT_STREQ(quorvel_level_report(h), "");
        // One element per buffer is enough only because a failed handle must not write at all.
        float position = -7.0f, missing = -7.0f;
        std::uint8_t status = 77, verdict = 77;
        quorvel_level_copy_positions(h, &position);
        quorvel_level_copy_status(h, &status);
        quorvel_level_copy_missing(h, &missing);
        quorvel_level_copy_verdict(h, &verdict);
        EXPECT_EQ(position, -7.0f);
        EXPECT_EQ(status, 77);
        EXPECT_EQ(missing, -7.0f);
        EXPECT_EQ(verdict, 77);
    }
    quorvel_level_free(h);
    return text;
}

// Each case spoils a complete set of arguments. Those with two faults fix the order of the checks:
// missing mesh arrays come before missing creases, a bad source index before the settings, and a
// settings error before a missing cage. Moving a check changes which text a host sees.
TEST(LevelTest, refuses_bad_arguments_in_order) {
    const FlatLevel f;
    const std::uint32_t pair[] = {0, 1};
    const std::uint32_t far_pair[] = {0, 30};
    const float value[] = {1.0f};
    const float three[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // Index 3 is the first one past three vertices, so this also catches a bound that is off by
    // one. The same goes for vertex 25 of 25 and cage face 4 of 4 below.
    const std::uint32_t bad_triangle[] = {0, 1, 3};
    const std::uint32_t outside_face[] = {0, 1, 6, 25};
    std::vector<std::uint32_t> cage_outside = f.cage;
    cage_outside[5] = 4;
    struct Case {
        const char* what;
        std::function<void(LevelArgs&)> change;
        std::string text;
    };
    // Several counts are chosen so that their product wraps in 64 bits: SIZE_MAX / 3 + 1 triangles
    // times 3 indices gives 2, and SIZE_MAX / 2 + 1 creases times 2 gives 0. A check made after
    // the multiplication would let them through, so the counts themselves have to be compared with
    // the limit.
    const Case cases[] = {
        {"no level positions, count 0",
         [](LevelArgs& a) { a.positions = nullptr, a.n_vertices = 0; },
         "the mesh arrays are missing"},
        {"no level faces", [](LevelArgs& a) { a.faces = nullptr; }, "the mesh arrays are missing"},
        {"no source positions", [](LevelArgs& a) { a.source_positions = nullptr; },
         "the mesh arrays are missing"},
        {"no source triangles, count 0",
         [](LevelArgs& a) { a.source_triangles = nullptr, a.n_source_triangles = 0; },
         "the mesh arrays are missing"},
        {"missing arrays before missing creases",
         [](LevelArgs& a) { a.faces = nullptr, a.n_creases = 1; }, "the mesh arrays are missing"},
        {"level vertex count past u32", [](LevelArgs& a) { a.n_vertices = std::size_t{1} << 32; },
         "the mesh arrays are too large (4294967296 vertices, 16 faces; at most 4294967295 and "
         "4294967295)"},
        {"level face count past u32", [](LevelArgs& a) { a.n_faces = SIZE_MAX; },
         "the mesh arrays are too large (25 vertices, 18446744073709551615 faces; at most "
         "4294967295 and 4294967295)"},
        {"source triangle count past u32",
         [](LevelArgs& a) { a.n_source_triangles = SIZE_MAX / 3 + 1; },
         "the source arrays are too large (25 vertices, 6148914691236517206 triangles; at most "
         "4294967295 and 4294967295)"},
        {"crease values missing", [&](LevelArgs& a) { a.crease_pairs = pair, a.n_creases = 1; },
         "the crease arrays are missing"},
        {"crease pairs missing", [&](LevelArgs& a) { a.crease_values = value, a.n_creases = 1; },
         "the crease arrays are missing"},
        {"crease count past u32",
         [&](LevelArgs& a) {
             a.crease_pairs = pair, a.crease_values = value, a.n_creases = SIZE_MAX / 2 + 1;
         },
         "the crease arrays are too large (9223372036854775808 creases; at most 4294967295)"},
        {"cage face count past u32, before anything is sized",
         [](LevelArgs& a) { a.n_cage_faces = std::size_t{1} << 32; },
         "the cage arrays are too large (4294967296 cage faces; at most 4294967295)"},
        {"cage face count past u32 with below alone",
         [](LevelArgs& a) { a.cage_faces = nullptr, a.n_cage_faces = SIZE_MAX; },
         "the cage arrays are too large (18446744073709551615 cage faces; at most 4294967295)"},
        {"source index past its vertices, before the settings",
         [&](LevelArgs& a) {
             a.source_positions = three, a.n_source_vertices = 3;
             a.source_triangles = bad_triangle, a.n_source_triangles = 1;
             // Bytes that are not UTF-8 form a second fault, which must stay unreported because
             // the source index is checked first.
             a.settings = "\xff";
         },
         "a triangle of the source names vertex 3, of 3 vertices"},
        {"settings not UTF-8", [](LevelArgs& a) { a.settings = "reach = 1\xc3"; },
         "the settings are not UTF-8"},
        {"settings error before the missing cage",
         [](LevelArgs& a) { a.cage_faces = nullptr, a.settings = "colour = 1"; },
         "invalid parameters: unknown setting 'colour'"},
        {"below without cage faces", [](LevelArgs& a) { a.cage_faces = nullptr; },
         "the level below is measured over cage faces, but none are named"},
        {"level face past the level's vertices",
         [&](LevelArgs& a) {
             // The cage faces and the level below are both removed. With below left in place, the
             // call would stop earlier at the text about cage faces that are not named.
             a.faces = outside_face, a.n_faces = 1, a.cage_faces = nullptr, a.below = nullptr;
         },
         "invalid mesh: a face of the level names vertex 25, of 25"},
        {"level face past the cage faces", [&](LevelArgs& a) { a.cage_faces = cage_outside.data(); },
         "invalid mesh: a face of the level names cage face 4, of 4"},
        {"level crease past the level's vertices",
         [&](LevelArgs& a) { a.crease_pairs = far_pair, a.crease_values = value, a.n_creases = 1; },
         "invalid mesh: a crease names vertices 0 and 30, of 25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh arguments for each case, so one change can't leak into the next.
        LevelArgs a = f.with_cage();
        c.change(a);
        EXPECT_EQ(error_of(a), c.text);
    }
}

TEST(LevelTest, accepts_what_the_checks_let_pass) {
    const FlatLevel f;
    // Gives a level of no vertices a pointer that is not null. A null pointer is refused as
    // missing even with a count of 0, as the test above shows.
    const float one_point[] = {0, 0, 0};
    struct Case {
        const char* what;
        std::function<void(LevelArgs&)> change;
    };
    // These start from args(), without cage data. That is why a cage face count of SIZE_MAX passes
    // here, while the same count next to a level below is refused above.
    const Case cases[] = {
        {"no creases, null arrays", [](LevelArgs&) {}},
        {"a level of no vertices, given pointer",
         [&](LevelArgs& a) { a.positions = one_point, a.n_vertices = 0, a.n_faces = 0; }},
        {"an empty settings text", [](LevelArgs& a) { a.settings = ""; }},
        {"a cage face count past u32 without cage data",
         [](LevelArgs& a) { a.n_cage_faces = SIZE_MAX; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LevelArgs a = f.args();
        c.change(a);
        EXPECT_EQ(error_of(a), "");
    }
}

// The handle carries what the core gives for the same input, narrowed.
TEST(LevelTest, copies_what_the_core_places_and_measures) {
    const FlatLevel f;
    const char* settings = "samples = 2000; target = 0.5";
    // The level is rebuilt from the floats in f.positions, not taken from f.level. The height 0.1
    // is not exact in binary, and its float and double forms differ, so the core would otherwise
    // start from other heights than the C call and the exact comparisons could fail.
    PolyMesh level;
    for (std::size_t v = 0; v < f.positions.size() / 3; ++v)
        level.positions.push_back(
            Vec3(f.positions[3 * v], f.positions[3 * v + 1], f.positions[3 * v + 2]));
    level.faces = f.level.faces;
    TriMesh source = f.source;
    const Result<LevelSettings> parsed = parse_level_settings(settings);
    ASSERT_TRUE(parsed);
    // Holds the same cage data as with_cage() passes through C.
    CageAssignment cage{.cage_of_face = f.cage, .cage_faces = 4, .below = {1, 1, 1, 1}};
    const Result<LevelResult> core = project_level(level, {}, source, *parsed, &cage);
    ASSERT_TRUE(core);
    // The cage results are optional, and the loop over the four cage faces reads them. They are
    // there because samples is above 0.
    ASSERT_TRUE(core->cage);

    LevelArgs a = f.with_cage();
    a.settings = settings;
    LevelHandle* h = call(a);
    ASSERT_EQ(quorvel_level_ok(h), 1) << quorvel_level_error(h);
    EXPECT_STREQ(quorvel_level_error(h), "");
    const std::size_t n = level.positions.size();
    // Each buffer has one entry more than the handle should write, 76 floats for 25 vertices. The
    // spare one keeps its fill value unless a copy runs too far.
    std::vector<float> positions(3 * n + 1, -7.0f), missing(5, -7.0f);
    std::vector<std::uint8_t> status(n + 1, 77), verdict(5, 77);
    quorvel_level_copy_positions(h, positions.data());
    quorvel_level_copy_status(h, status.data());
    quorvel_level_copy_missing(h, missing.data());
    quorvel_level_copy_verdict(h, verdict.data());
    for (std::size_t v = 0; v < n; ++v) {
        // Exact equality is meant: the handle may narrow the core's numbers to float but not
        // otherwise change them.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(positions[3 * v + k], float(core->positions[v][k]));
        EXPECT_EQ(status[v], std::uint8_t(core->status[v]));
    }
    // The border stays, the inside comes down onto the source.
    EXPECT_EQ(status[fixtures::grid_vertex(4, 0, 2)], std::uint8_t(LevelStatus::Held));
    EXPECT_EQ(status[fixtures::grid_vertex(4, 2, 2)], std::uint8_t(LevelStatus::Moved));
    // The source lies in the plane z = 0, so the height 0.1 has to vanish completely.
    EXPECT_EQ(positions[3 * fixtures::grid_vertex(4, 2, 2) + 2], 0.0f);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(missing[k], float(core->cage->missing[k]));
        EXPECT_EQ(verdict[k], std::uint8_t(core->cage->verdicts[k]));
    }
    // Exactly as many entries as vertices and cage faces are written.
    EXPECT_EQ(positions[3 * n], -7.0f);
    EXPECT_EQ(status[n], 77);
    EXPECT_EQ(missing[4], -7.0f);
    EXPECT_EQ(verdict[4], 77);
    // The report is the core's, up to the seconds on its last line.
    const std::string report = quorvel_level_report(h);
    const std::string expected = level_report(*core);
    // Cuts at the last "seconds = ", since the time differs between the two runs. A text without
    // that line would be kept whole.
    const auto body = [](const std::string& text) { return text.substr(0, text.rfind("seconds = ")); };
    EXPECT_EQ(body(report), body(expected));
    EXPECT_NE(report.find("denser_faces = "), std::string::npos);
    EXPECT_TRUE(report.ends_with("\n"));
    quorvel_level_free(h);
}

TEST(LevelTest, without_a_cage_leaves_the_cage_buffers_alone) {
    const FlatLevel f;
    // One run measures the missing detail and the other does not; neither may touch the cage
    // buffers.
    for (const char* settings : {"samples = 500", "samples = 0"}) {
        SCOPED_TRACE(settings);
        LevelArgs a = f.args();
        // A cage face count without cage arrays has no effect, even though it matches the size of
        // the buffers below.
        a.n_cage_faces = 4;
        a.settings = settings;
        LevelHandle* h = call(a);
        ASSERT_EQ(quorvel_level_ok(h), 1) << quorvel_level_error(h);
        std::vector<float> missing(4, -7.0f);
        std::vector<std::uint8_t> verdict(4, 77);
        quorvel_level_copy_missing(h, missing.data());
        quorvel_level_copy_verdict(h, verdict.data());
        EXPECT_EQ(missing, std::vector<float>(4, -7.0f));
        EXPECT_EQ(verdict, std::vector<std::uint8_t>(4, 77));
        const std::string report = quorvel_level_report(h);
        EXPECT_TRUE(report.starts_with("vertices = 25\nmoved = "));
        EXPECT_EQ(report.find("denser_faces"), std::string::npos);
        // Compares two truth values: missing_p99 has to be absent with samples = 0 and present
        // with samples = 500.
        EXPECT_EQ(report.find("missing_p99") == std::string::npos,
                  std::strcmp(settings, "samples = 0") == 0);
        quorvel_level_free(h);
    }
}

TEST(LevelTest, a_cage_without_a_measure_gives_no_cage_results) {
    const FlatLevel f;
    LevelArgs a = f.with_cage();
    // Cage data is given in full, but without samples nothing is measured, so there is nothing to
    // copy. This is why single variables can stand in for buffers of four.
    a.settings = "samples = 0";
    LevelHandle* h = call(a);
    ASSERT_EQ(quorvel_level_ok(h), 1) << quorvel_level_error(h);
    float missing = -7.0f;
    std::uint8_t verdict = 77;
    quorvel_level_copy_missing(h, &missing);
    quorvel_level_copy_verdict(h, &verdict);
    EXPECT_EQ(missing, -7.0f);
    EXPECT_EQ(verdict, 77);
    quorvel_level_free(h);
}

TEST(LevelTest, null_handles_and_buffers) {
    // A null handle reads as a failed one. The text functions still return real strings, so a host
    // can print them without a check of its own.
    EXPECT_EQ(quorvel_level_ok(nullptr), 0);
    EXPECT_STREQ(quorvel_level_error(nullptr), "no result");
    EXPECT_STREQ(quorvel_level_report(nullptr), "");
    float out = -7.0f;
    std::uint8_t byte = 77;
    quorvel_level_copy_positions(nullptr, &out);
    quorvel_level_copy_status(nullptr, &byte);
    quorvel_level_copy_missing(nullptr, &out);
    quorvel_level_copy_verdict(nullptr, &byte);
    EXPECT_EQ(out, -7.0f);
    EXPECT_EQ(byte, 77);
    // Freeing null does nothing, so a host can free whatever a call returned.
    quorvel_level_free(nullptr);

    const FlatLevel f;
    LevelHandle* h = call(f.with_cage());
    ASSERT_EQ(quorvel_level_ok(h), 1) << quorvel_level_error(h);
    // The handle does hold results with a cage here, so it is the null buffer alone that makes
    // each copy do nothing.
    quorvel_level_copy_positions(h, nullptr);
    quorvel_level_copy_status(h, nullptr);
    quorvel_level_copy_missing(h, nullptr);
    quorvel_level_copy_verdict(h, nullptr);
    quorvel_level_free(h);
}

TEST(LevelTest, contains_unexpected_faults) {
    struct Case {
        const char* what;
        // Either throws or returns a handle that is already failed; contained_level has to turn
        // both into a handle the caller can read and free.
        std::function<std::unique_ptr<LevelHandle>()> make;
    };
    const Case cases[] = {
        {"a fault with a message",
         []() -> std::unique_ptr<LevelHandle> { throw std::runtime_error("broken"); }},
        {"a fault of no known type", []() -> std::unique_ptr<LevelHandle> { throw 7; }},
        {"an error text with a NUL inside",
         [] { return failed_level(std::string_view("cut\0short", 9)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LevelHandle* h = contained_level(c.make);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(quorvel_level_ok(h), 0);
        // The stock text replaces "broken" as well as the text with a NUL, which a C string would
        // cut to "cut".
        EXPECT_STREQ(quorvel_level_error(h), "quorvel failed unexpectedly while placing the level");
        EXPECT_STREQ(quorvel_level_report(h), "");
        quorvel_level_free(h);
    }
}

// One Catmull-Clark step of a 482-quad instant-meshes bunny, each child face
// naming its coarse face as cage face, placed onto the bunny through C and
// then measured again against the missing measure it gave.
TEST(LevelTest, places_a_subdivided_bunny_level_onto_the_bunny) {
    const std::string data = QUORVEL_TEST_DATA;
    const TriMesh bunny = test::read_off(data + "/bunny00.off");
    const PolyMesh coarse = test::read_off_polygons(data + "/bunny00_quads500.off");
    // Each quad splits into four, so 482 coarse quads give 1928 faces. Each parents entry is the
    // index of the coarse face a child came from, which is the form cage_faces needs.
    const RefinedMesh refined = catmull_clark_step(coarse.faces, coarse.positions.size());
    std::vector<Vec3> subdivided;
    // A stencil describes a refined vertex in terms of the coarse ones, so evaluating it on the
    // coarse positions gives the subdivided point.
    for (std::size_t v = 0; v < refined.stencils.size(); ++v)
        subdivided.push_back(evaluate_stencil(refined.stencils[v], coarse.positions));
    const std::vector<float> positions = flat(std::span<const Vec3>(subdivided));
    const std::vector<std::uint32_t> faces = flat(std::span<const Quad>(refined.faces));
    const std::vector<float> source_positions = flat(std::span<const Vec3>(bunny.positions));
    const std::vector<std::uint32_t> source_triangles =
        flat(std::span<const Tri>(bunny.triangles));
    const std::size_t nv = positions.size() / 3, cage_faces = coarse.faces.size();

    // No creases and no level below are set for this first pass. The vectors behind the pointers
    // have to live until the second call, which reuses these arguments.
    LevelArgs a;
    a.positions = positions.data();
    a.n_vertices = nv;
    a.faces = faces.data();
    a.n_faces = refined.faces.size();
    a.cage_faces = refined.parents.data();
    a.n_cage_faces = cage_faces;
    a.source_positions = source_positions.data();
    a.n_source_vertices = bunny.positions.size();
    a.source_triangles = source_triangles.data();
    a.n_source_triangles = bunny.triangles.size();
    LevelHandle* h = call(a);
    ASSERT_EQ(quorvel_level_ok(h), 1) << quorvel_level_error(h);
    std::vector<float> placed(3 * nv), missing(cage_faces);
    std::vector<std::uint8_t> status(nv), verdict(cage_faces);
    quorvel_level_copy_positions(h, placed.data());
    quorvel_level_copy_status(h, status.data());
    quorvel_level_copy_missing(h, missing.data());
    quorvel_level_copy_verdict(h, verdict.data());
    const std::string report = quorvel_level_report(h);
    // Everything needed has been copied out, the report into a string of its own, so the handle
    // can go before the checks.
    quorvel_level_free(h);

    // Every vertex that moved now lies on the bunny (to f32 rounding), and
    // nearly all of them moved: the subdivided level hugs the surface.
    const Bvh tree = build_bvh_for_mesh(bunny);
    std::array<std::size_t, 6> counts{};
    for (std::size_t v = 0; v < nv; ++v) {
        // An ASSERT, because the status is used as an index into the six counters on the next
        // line.
        ASSERT_LT(status[v], 6);
        ++counts[status[v]];
        // Vertices with another status did not move onto the surface, so their distance is not
        // bounded here.
        if (status[v] != std::uint8_t(LevelStatus::Moved)) continue;
        const Vec3 p(placed[3 * v], placed[3 * v + 1], placed[3 * v + 2]);
        EXPECT_LT(std::sqrt(nearest_point(tree, p).squared_distance), 1e-5) << v;
    }
    EXPECT_GT(counts[0], nv * 9 / 10);
    EXPECT_EQ(counts[std::size_t(LevelStatus::OnLine)], 0u);  // no creases given
    EXPECT_TRUE(report.starts_with("vertices = " + std::to_string(nv) + "\n"));
    EXPECT_NE(report.find("\nadvice = "), std::string::npos);
    for (const std::uint8_t v : verdict) EXPECT_LE(v, 2);
    for (const float m : missing) EXPECT_TRUE(std::isfinite(m) && m >= 0.0f);

    // Placed again with the measure it gave as the level below: a cage face
    // asks for a denser cage only above the target (0.05 by default).
    a.positions = placed.data();
    a.below = missing.data();
    h = call(a);
    ASSERT_EQ(quorvel_level_ok(h), 1) << quorvel_level_error(h);
    // missing served as the level below during the call and is overwritten only now, so the loop
    // below tests the new measure and not the one that was passed in.
    quorvel_level_copy_missing(h, missing.data());
    quorvel_level_copy_verdict(h, verdict.data());
    quorvel_level_free(h);
    for (std::size_t k = 0; k < cage_faces; ++k) {
        // This holds in one direction only: a face that asks for a denser cage must lie above
        // 0.05, but a face above 0.05 need not ask for one.
        if (verdict[k] == std::uint8_t(CageVerdict::Denser)) {
            EXPECT_GT(missing[k], 0.05f) << k;
        }
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel::capi
