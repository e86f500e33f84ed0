/*
 * Remembers measures per corner triple at two sets of positions, so trying a change and going back
 * measures nothing again.
 */
#include "methods/triangles_rims_measures.hpp"

#include "preprocess/dynamic_mesh.hpp"

namespace quorvel {

TriangleMeasures& TriangleMeasureCache::at(const Tri& t, const std::array<Vec3, 3>& at) {
    // Emptied before the entry is taken, so the reference below stays good.
    if (measured_.size() >= kMostMeasured) measured_ = MeasureMap{};
    MeasuredTriangle& entry = measured_.try_emplace({t[0], t[1], t[2]}, MeasuredTriangle{}).first;
    for (std::uint8_t p = 0; p < 2; ++p) {
        MeasuredPlace& place = entry.places[p];
        if (place.is_set && place.at == at) {
            entry.last = p;
            return place.measures;
        }
    }
    // Overwrites the place not used last: with last 0, place 1 goes.
    entry.last = 1 - entry.last;
    MeasuredPlace& place = entry.places[entry.last];
    place = MeasuredPlace{at, TriangleMeasures{}, true};
    place.measures.least_angle = smallest_angle_of_points(at[0], at[1], at[2]);
    return place.measures;
}

}  // namespace quorvel
