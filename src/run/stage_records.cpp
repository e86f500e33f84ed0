#include "run/stage_records.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "base/format.hpp"

namespace quorvel {

namespace {

constexpr Colour kHardEdgeColour{255, 140, 40};

RecordFunction record_of(Recorder& recorder) {
    return [&recorder](std::string_view name, const RecordValue& value) {
        recorder.record(name, value);
    };
}

// The larger absolute value, a NaN on one side giving the other.
double larger_magnitude(double a, double b) {
    const double x = std::fabs(a);
    const double y = std::fabs(b);
    if (std::isnan(x)) return y;
    if (std::isnan(y)) return x;
    return std::max(x, y);
}

}  // namespace

void record_hard_edges(const RecordFunction& record, std::string_view name,
                       const WorkSurface& surface) {
    if (surface.hard_edges.empty()) return;
    const auto& p = surface.mesh.positions;
    std::vector<std::vector<Vec3>> lines;
    lines.reserve(surface.hard_edges.size());
    for (const auto& [a, b] : surface.hard_edges) lines.push_back({at(p, a), at(p, b)});
    record(format("{}/hard-edges", name), RecordValue::Lines{kHardEdgeColour, lines});
}

void record_work_surface(Recorder& recorder, const WorkSurface& surface) {
    if (!recorder.enabled()) return;
    const RecordFunction record = record_of(recorder);
    recorder.record("work/surface", RecordValue::Surface{std::nullopt, surface.mesh});
    record_hard_edges(record, "work", surface);
    const auto& k = surface.curvature;
    std::vector<double> bend(surface.mesh.positions.size(), 0.0);
    for (std::size_t i = 0; i < bend.size() && i < k.k_major.size() && i < k.k_minor.size(); ++i)
        bend[i] = larger_magnitude(k.k_major[i], k.k_minor[i]);
    recorder.record("curvature/bend", RecordValue::Surface{bend, surface.mesh});
    record_hard_edges(record, "curvature", surface);
}

void record_sizing(Recorder& recorder, const WorkSurface& surface) {
    if (!recorder.enabled()) return;
    recorder.record("sizing/edge-length", RecordValue::Surface{surface.size_scale, surface.mesh});
    record_hard_edges(record_of(recorder), "sizing", surface);
}

}  // namespace quorvel
