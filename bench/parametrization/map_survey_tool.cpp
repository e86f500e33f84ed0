// Runs the front half, the seamless map and the integer-grid map over every
// OFF mesh of a folder and prints one row per mesh: singularity counts, folded
// triangles at the first solve and at the end, let-go and off-grid lines,
// rounded quantities, and the time of each step. What a user would see of
// the maps before any quad comes out of them.
//
//   map_survey_tool FOLDER [SETTINGS]   (SETTINGS as the C interface reads them,
//                                        default "quads = 2000")
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/support/off_reader.hpp"
#include "base/flat_hash_map.hpp"
#include "base/format.hpp"
#include "methods/front_half.hpp"
#include "methods/integer_grid.hpp"
#include "parametrization/integer.hpp"
#include "parametrization/map_checks.hpp"
#include "parametrization/seamless.hpp"
#include "run/recorder.hpp"

namespace {

using namespace quorvel;

// Reads the steady clock, which never steps back, so a change of the system time during a long
// survey cannot distort a step's seconds.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The line edges a map holds that it lays off the grid.
std::size_t held_lines_off_grid(const GridMap& map, const WorkSurface& surface) {
    // Lines the map has let go are taken out first, so a line counted under "letgo" is not counted
    // again under "offg". With ten line edges of which three were let go, only the other seven are
    // tested against the grid.
    std::vector<EdgeKey> gone;
    for (const auto& [a, b] : map.report.let_go_lines) gone.push_back(edge_key(a, b));
    // The binary search below needs the keys in order; both sides go through edge_key, so they
    // compare alike.
    std::sort(gone.begin(), gone.end());
    std::vector<VertexPair> held;
    for (const auto& [a, b] : surface.line_edges)
        if (!std::binary_search(gone.begin(), gone.end(), edge_key(a, b))) held.emplace_back(a, b);
    return lines_off_grid(map, surface, held).size();
}

// Builds the row step by step and prints it once at the end. A failed front half ends the row
// early, since both maps need its surface and cross field; a failed map only puts its error in
// place of its own columns.
void survey(const std::filesystem::path& path, const Settings& settings) {
    const TriMesh mesh = test::read_off(path.string());
    const IntegerGridConstants constants;
    RemeshOutput output;
    Stopwatch stopwatch;
    NullRecorder recorder;
    std::string row = format("{:28}", path.filename().string());
    auto start = std::chrono::steady_clock::now();
    auto half = run_front_half(mesh, settings, {constants.per_quad, constants.least, constants.most},
                               nullptr, true, 0.0, AcuteMode::NotHeld, output, stopwatch, recorder);
    if (!half) {
        std::printf("%s front half failed: %s\n", row.c_str(), display_error(half.error()).c_str());
        return;
    }
    // Taken before the optional listing below, so that printing is not counted in the front half's
    // time.
    const double front_seconds = seconds_since(start);
    // Being set is enough, whatever the value, even "0". The listing goes to stderr to keep the
    // table on stdout whole.
    if (std::getenv("QUORVEL_SURVEY_TIMINGS"))
        for (const Timing& t : output.timings)
            std::fprintf(stderr, "  %s %.3f s\n", t.label.c_str(),
                         t.elapsed.total_seconds());
    const SingularityCounts counts = count_singularities(half->cross_field);
    const WorkSurface& surface = half->work_surface;
    row += format(" {:7} {:4} {:4} {:3} {:6} {:6.2}", surface.mesh.triangles.size(), counts.plus,
                  counts.minus, counts.other, surface.line_edges.size(), front_seconds);
    // Both maps get this same request, so their columns can be compared.
    const MapRequest request{half->edge_length, constants.stiffening_rounds};

    start = std::chrono::steady_clock::now();
    auto seamless = parametrize_seamless(SeamlessParametrizer{}.parameters, surface,
                                         half->cross_field, request);
    if (seamless) {
        const MapReport& r = seamless->report;
        row += format(" | {:5} {:5} {:5} {:5} {:3} {:6.2}", r.folded_at_first_solve,
                      r.folded_at_end, r.let_go_lines.size(), held_lines_off_grid(*seamless, surface),
                      r.without_lines ? "yes" : "no", seconds_since(start));
    } else {
        row += " | seamless failed: " + display_error(seamless.error());
    }

    start = std::chrono::steady_clock::now();
    // Starts again from the surface and cross field, not from the seamless map above, so it runs
    // even when that one failed.
    auto integer = parametrize_integer(IntegerParametrizer{}.parameters, surface,
                                       half->cross_field, request);
    if (integer) {
        const MapReport& r = integer->report;
        row += format(" | {:6} {:5} {:5} {:3} {:6.2}", r.rounded_quantities, r.folded_at_end,
                      turned_over_triangles(*integer).size(), r.without_lines ? "yes" : "no",
                      seconds_since(start));
    } else {
        row += " | integer failed: " + display_error(integer.error());
    }
    std::printf("%s\n", row.c_str());
    // Shows each row as soon as its mesh is done, also through a pipe, and keeps the finished rows
    // if a later mesh ends the process.
    std::fflush(stdout);
}

}  // namespace

// Returns 2 for a missing folder argument or settings that do not parse; a mesh that fails shows
// only in its row, and the result is still 0.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [SETTINGS]\n", argv[0]);
        return 2;
    }
    Settings settings = default_settings();
    // A given SETTINGS text takes the place of "quads = 2000" and is not added to it.
    if (auto ok = parse_settings(settings, argc > 2 ? argv[2] : "quads = 2000"); !ok) {
        std::fprintf(stderr, "%s\n", display_error(ok.error()).c_str());
        return 2;
    }
    std::vector<std::filesystem::path> meshes;
    // Subfolders are not entered, and the extension must match exactly, so "a.OFF" is passed over.
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (entry.path().extension() == ".off") meshes.push_back(entry.path());
    // Directory order is unspecified; sorting lets the tables of two runs be compared row by row.
    std::sort(meshes.begin(), meshes.end());
    // The widths and order here repeat those of the row formats in survey, so a column changed in
    // one must be changed in the other.
    std::printf("%-28s %7s %4s %4s %3s %6s %6s | %5s %5s %5s %5s %3s %6s | %6s %5s %5s %3s %6s\n",
                "mesh", "tris", "v3", "v5", "oth", "lines", "front", "fold0", "foldE", "letgo",
                "offg", "w/o", "secs", "round", "foldE", "turn", "w/o", "secs");
    for (const auto& path : meshes) survey(path, settings);
    return 0;
}
