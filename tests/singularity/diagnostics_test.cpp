/*
 * Checks the text written to debug singularity indices: the switch that asks for a patch, the
 * report comparing two sets of indices, the patch round a vertex, and its file. Each test with a
 * mesh builds a Fixture first and then the placement context and, where needed, the angle field
 * from it, so the Fixture has to outlive both. The last two tests capture stderr and write into a
 * folder of their own, removed at the end. dump_index_debug joins the pieces: it prints the report
 * and writes the patch if the label and the switch value call for it.
 */
#include "singularity/diagnostics.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/format.hpp"
#include "support/mesh_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

namespace fs = std::filesystem;

// A flat or cube work surface with the zero-angle cross field, its angle
// field and the placement context, kept together (they borrow each other).
struct Fixture {
    WorkSurface surface;
    Frames frames;
    CrossField cross;
};

// The order matters: the frames are made from the surface already stored in s, and the cross field
// needs the surface and the frames. The field gets one zero angle per triangle.
Fixture setup(TriMesh mesh) {
    Fixture s{build_work_surface(std::move(mesh), {}, std::nullopt), {}, {}};
    auto frames = prepare_frames(s.surface);
    QUORVEL_CHECK(static_cast<bool>(frames), "the fixture has frames");
    s.frames = std::move(*frames);
    s.cross = build_cross_field(s.surface.mesh, s.frames,
                                std::vector<double>(s.surface.mesh.triangles.size(), 0.0));
    return s;
}

std::size_t count_lines_starting(const std::string& text, std::string_view prefix) {
    std::istringstream in(text);
    std::size_t n = 0;
    // With start 0, rfind can match only at the beginning of the line, so a prefix further along
    // does not count. The comparison adds 0 or 1.
    for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
    return n;
}

// Clears what an interrupted run may have left, since tests count the entries of the folder. Each
// test needs a name of its own.
fs::path fresh_dir(const char* name) {
    const fs::path dir = fs::temp_directory_path() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

TEST(DiagnosticsTest, patch_switch_parses_three_parts_or_nothing) {
    struct Case {
        const char* value;
        std::optional<IndexPatchRequest> expected;
    };
    // The form is vertex:rings:path. A plus sign is accepted, but a minus sign, a space or an
    // empty number is not. 4294967296 is 2^32, one more than 32 bits hold. A fourth part is
    // refused, so the path itself may not contain a colon.
    const Case cases[] = {
        {"12:8:/tmp/p.txt", IndexPatchRequest{12, 8, "/tmp/p.txt"}},
        {"+12:+3:p", IndexPatchRequest{12, 3, "p"}},
        {"12:8", std::nullopt},
        {"12:8:p:q", std::nullopt},
        {"x:8:p", std::nullopt},
        {"12:-1:p", std::nullopt},
        {"12: 8:p", std::nullopt},
        {"4294967296:8:p", std::nullopt},
        {":8:p", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(parse_index_patch(c.value), c.expected);
    }
}

TEST(DiagnosticsTest, report_lists_disagreements_and_counts_singular_vertices) {
    Fixture s = setup(fixtures::cube());
    const PlacementContext c = build_placement_context(s.surface, s.frames);
    const AngleField af = build_angle_field(s.surface, s.frames.topology, s.frames, s.cross, 0.0);
    // Counted here from the cross field, so the expected line does not rest on the code under
    // test.
    std::uint64_t singular = 0, high = 0;
    int sum = 0;
    for (const std::int8_t k : s.cross.index) {
        singular += k != 0;
        high += k >= 2 || k <= -2;
        sum += k;
    }
    EXPECT_EQ(sum, 8);  // 4 chi on a sphere-like cube
    EXPECT_EQ(index_debug_text(c, af, s.frames, s.cross, "entry"),
              format("index entry: 0 disagreements, {} singular for the map, {} of index 2 or more\n",
                     singular, high));
    // A map that disagrees at one vertex shows that vertex.
    CrossField changed = s.cross;
    // Only the copy changes, so the angle field still holds the old index and the two differ at
    // vertex 6 alone. The sum is computed as int and has to be cast back.
    changed.index[6] = static_cast<std::int8_t>(changed.index[6] + 2);
    const std::string text = index_debug_text(c, af, s.frames, changed, "exit");
    EXPECT_EQ(count_lines_starting(text, "index exit: vertex 6 at (1.0000, 1.0000, 1.0000): optimizer "), 1u);
    EXPECT_NE(text.find("index exit: 1 disagreements"), std::string::npos);
}

TEST(DiagnosticsTest, patch_covers_at_least_six_steps_and_numbers_corners_locally) {
    Fixture s = setup(fixtures::plane(30));
    const PlacementContext c = build_placement_context(s.surface, s.frames);
    // The middle of a 30 by 30 grid, 15 steps from each side, so neither patch is cut short by the
    // border.
    const std::uint32_t centre = fixtures::grid_vertex(30, 15, 15);
    const std::string three = index_patch_text(c, s.frames, s.cross, centre, 3);
    // A request for 3 rings is raised to 6 and gives the same text.
    EXPECT_EQ(three, index_patch_text(c, s.frames, s.cross, centre, 6));
    const std::string eight = index_patch_text(c, s.frames, s.cross, centre, 8);
    for (const std::uint64_t rings : {6u, 8u}) {
        SCOPED_TRACE(rings);
        const std::uint32_t seed[] = {centre};
        // The patch holds the faces that faces_near_vertices finds for rings - 6, which is 0 and 2
        // here. The subtraction is unsigned, so a count below 6 must not be added to this loop.
        const auto triangles =
            faces_near_vertices(c.outgoing_half_edges, s.frames.neighbour, seed, rings - 6);
        const std::string& text = rings == 6 ? three : eight;
        EXPECT_EQ(count_lines_starting(text, "f "), triangles.size());
        EXPECT_EQ(count_lines_starting(text, "# angle "), triangles.size());
        const std::size_t n_v = count_lines_starting(text, "v ");
        EXPECT_EQ(count_lines_starting(text, "# sizing 1.000000000"), n_v);
        // The centre is a corner of the first triangle, so among the first three.
        const std::size_t at_centre = text.rfind("# centre ");
        // Guards the next step: npos + 9 would wrap round to 8 and read from an unrelated place.
        ASSERT_NE(at_centre, std::string::npos);
        // Skips the 9 characters of the prefix; stoi then stops after the digits. Corners are
        // numbered from 1 within the patch, not by their index in the mesh.
        const int local = std::stoi(text.substr(at_centre + 9));
        EXPECT_GE(local, 1);
        EXPECT_LE(local, 3);
    }
    EXPECT_GT(count_lines_starting(eight, "f "), count_lines_starting(three, "f "));
    EXPECT_EQ(three.substr(0, 2), "v ");
}

TEST(DiagnosticsTest, patch_file_is_replaced_whole_or_not_at_all) {
    Fixture s = setup(fixtures::plane(10));
    const PlacementContext c = build_placement_context(s.surface, s.frames);
    const fs::path dir = fresh_dir("quorvel_diagnostics_test");
    const fs::path path = dir / "patch.txt";
    { std::ofstream(path) << "old contents that are longer than nothing\n"; }
    testing::internal::CaptureStderr();
    const std::size_t n = write_index_patch(c, s.frames, s.cross, 12, 8, path.string());
    const std::string note = testing::internal::GetCapturedStderr();
    std::ifstream in(path);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(written, index_patch_text(c, s.frames, s.cross, 12, 8));
    EXPECT_EQ(note, format("index: patch of {} faces round vertex 12 written to {}\n", n,
                           path.string()));
    // One entry means that the write left no helper file beside the patch.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);

    const fs::path missing = dir / "no such folder" / "patch.txt";
    // A failed write has to throw. Reaching the line after the call is itself a failure.
    try {
        write_index_patch(c, s.frames, s.cross, 12, 8, missing.string());
        ADD_FAILURE() << "a patch into a missing folder was reported as written";
    } catch (const InternalFault& fault) {
        EXPECT_EQ(std::string(fault.what()).rfind("patch written: ", 0), 0u) << fault.what();
    }
    // The failed write created neither the missing folder nor a stray file, and the earlier patch
    // is still there.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
    fs::remove_all(dir);
}

TEST(DiagnosticsTest, dump_writes_the_patch_only_on_entry_for_a_vertex_of_the_mesh) {
    Fixture s = setup(fixtures::plane(10));
    const PlacementContext c = build_placement_context(s.surface, s.frames);
    const AngleField af = build_angle_field(s.surface, s.frames.topology, s.frames, s.cross, 0.0);
    const fs::path dir = fresh_dir("quorvel_dump_test");
    struct Case {
        const char* what;
        std::string value;
        const char* label;
        bool written;
    };
    const std::string path = (dir / "p.txt").string();
    // plane(10) has 11 x 11 = 121 vertices, numbered 0 to 120, so 121 is the first number beyond
    // the mesh.
    const Case cases[] = {
        {"entry", "12:8:" + path, "entry", true},
        {"exit label", "12:8:" + path, "exit", false},
        {"vertex beyond the mesh", "121:8:" + path, "entry", false},
        {"fourth part", "12:8:" + path + ":x", "entry", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Removes the patch of the case before, so that exists() speaks for this case alone.
        // Nothing happens if there is none.
        fs::remove(path);
        testing::internal::CaptureStderr();
        dump_index_debug(c, af, s.frames, s.cross, k.label, k.value);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fs::exists(path), k.written);
        EXPECT_EQ(count_lines_starting(err, "index: patch of "), k.written ? 1u : 0u);
        // The summary line is printed in each case, even when the patch is refused.
        EXPECT_EQ(count_lines_starting(err, format("index {}: 0 disagreements", k.label)), 1u);
    }
    fs::remove_all(dir);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
