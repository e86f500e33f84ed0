// The map of a work surface: a (u, v) per triangle corner, seamless across
// the cut, in map units where one grid step stands for one target edge
// length, with the report of the solve that made it. The seamless map and
// the integer-grid map fill the same record; the layout, the surface walker
// and extraction read it.
#pragma once

#include <cstdint>
#include <vector>

#include "base/vec3.hpp"
#include "parametrization/cut.hpp"
#include "parametrization/problem.hpp"

namespace quorvel {

struct MapReport {
    // Edges of the surface's `line_edges` that the map does not hold on grid
    // lines, sorted unless the map was solved without lines.
    std::vector<VertexPair> let_go_lines;
    // The bad triangles of the first solve, made with every line held.
    std::vector<std::uint64_t> folded_with_every_line;
    std::uint64_t cut_edges = 0;
    std::uint64_t map_vertices = 0;
    std::uint64_t folded_at_first_solve = 0;     // round 0 of the first stiffening solve
    std::uint64_t folded_before_stiffening = 0;  // round 0 of the latest stiffening solve
    std::uint64_t rounded_quantities = 0;        // integer-grid map only
    std::uint64_t folded_at_end = 0;             // bad triangles of the kept round
    std::uint64_t stiffening_rounds = 0;         // index of the kept round
    double condition_mismatch = 0.0;
    double mean_distortion = 0.0;
    double worst_anisotropy = 0.0;
    bool without_lines = false;  // no line condition: creases and borders are off the grid too
    // The borders' grid directions were chosen loop by loop, not by each
    // edge's nearest direction: the map held only its borders so.
    bool border_corners = false;
    bool lines_let_go = false;
};

struct GridMap {
    CutGraph cut_graph;
    std::vector<MapPoint> uv;            // per corner 3t + k
    std::vector<std::uint8_t> excluded;  // per triangle: no weight in the map's energy
    MapReport report;
};

struct MapRequest {
    double edge_length = 0.0;      // one grid step
    std::uint64_t max_rounds = 0;  // stiffening rounds
};

}  // namespace quorvel
