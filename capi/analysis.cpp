#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis_handle.hpp"
#include "base/error.hpp"
#include "boundary.hpp"
#include "mesh/guides.hpp"
#include "read.hpp"

namespace quorvel::capi {

std::unique_ptr<AnalysisHandle> failed_analysis(std::string_view error) {
    auto handle = std::make_unique<AnalysisHandle>();
    handle->error = owned_c_text(error);
    if (handle->error.empty()) handle->error = kAnalyseFault;
    return handle;
}

namespace {

struct AnalyseArgs {
    MeshArgs mesh;  // no corner map
    const char* preset;
    const char* settings;
    const float* weights;
};

std::unique_ptr<AnalysisHandle> run_analyse(const AnalyseArgs& args) {
    // Unlike the other families, a null array is refused even with a count
    // of 0: an analysis of nothing is never what the host meant.
    auto mesh = read_mesh(args.mesh, NullMeshArrays::Refused);
    if (const auto* e = std::get_if<std::string>(&mesh)) return failed_analysis(*e);
    GuideLists guides;
    guides.weights = read_weights(args.weights, args.mesh.n_vertices);
    auto settings = read_preset_and_settings(args.preset, args.settings);
    if (const auto* e = std::get_if<std::string>(&settings)) return failed_analysis(*e);

    const Guides view = guides.view();
    auto analysis = analyse(std::get<TriMesh>(mesh), &view, std::get<Settings>(settings));
    if (!analysis) return failed_analysis(display_error(analysis.error()));
    auto handle = std::make_unique<AnalysisHandle>();
    handle->analysis = std::move(*analysis);
    handle->vertex_count = args.mesh.n_vertices;
    return handle;
}

const Analysis* present(const AnalysisHandle* handle) {
    return handle != nullptr && handle->analysis ? &*handle->analysis : nullptr;
}

// smallest > 0, largest finite and largest >= smallest; NaN fails every test.
bool is_size_range(double largest, double smallest) {
    return smallest > 0.0 && std::isfinite(largest) && largest >= smallest;
}

bool is_finite_positive(double value) { return std::isfinite(value) && value > 0.0; }

// Runs one question: `ask` computes every answer first and writes the
// outputs only after the core has returned, so a contained fault leaves
// every output as it was. Answers 1 when `ask` wrote, else 0.
template <class Ask>
int contained_query(Ask&& ask) noexcept {
    try {
        return ask() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

float narrow(double value) { return static_cast<float>(value); }

}  // namespace

}  // namespace quorvel::capi

using quorvel::capi::AnalysisHandle;
using quorvel::capi::contained_query;
using quorvel::capi::is_finite_positive;
using quorvel::capi::is_size_range;
using quorvel::capi::narrow;
using quorvel::capi::present;

extern "C" {

quorvel_analysis* quorvel_analyse(const float* positions, size_t vertex_count,
                                  const uint32_t* triangles, size_t triangle_count,
                                  const char* preset, const char* settings,
                                  const float* weights) {
    const quorvel::capi::AnalyseArgs args{
        .mesh = {.positions = positions,
                 .n_vertices = vertex_count,
                 .triangles = triangles,
                 .n_triangles = triangle_count},
        .preset = preset,
        .settings = settings,
        .weights = weights,
    };
    return quorvel::capi::contained_analysis([&] { return quorvel::capi::run_analyse(args); });
}

int quorvel_analysis_ok(const quorvel_analysis* analysis) {
    return present(analysis) != nullptr ? 1 : 0;
}

const char* quorvel_analysis_error(const quorvel_analysis* analysis) {
    return analysis == nullptr ? "no analysis" : analysis->error.c_str();
}

void quorvel_analysis_free(quorvel_analysis* analysis) { delete analysis; }

int quorvel_analysis_count(const quorvel_analysis* analysis, double* quads, double* share,
                           double largest, double smallest) {
    return contained_query([&] {
        const quorvel::Analysis* a = present(analysis);
        if (a == nullptr || quads == nullptr || share == nullptr) return false;
        if (!is_size_range(largest, smallest)) return false;
        const double count = quorvel::quads_for_range(*a, largest, smallest);
        const double below = quorvel::share_below_size(*a, largest, smallest);
        // Sizes whose squares underflow give an infinite sum: no count.
        if (!std::isfinite(count) || !std::isfinite(below)) return false;
        *quads = count;
        *share = below;
        return true;
    });
}

int quorvel_analysis_smallest(const quorvel_analysis* analysis, double* out, double largest) {
    return contained_query([&] {
        const quorvel::Analysis* a = present(analysis);
        if (a == nullptr || out == nullptr || !is_finite_positive(largest)) return false;
        *out = quorvel::smallest_for_largest(*a, largest);
        return true;
    });
}

int quorvel_analysis_thin(const quorvel_analysis* analysis, double* first, double* second,
                          double largest, double smallest) {
    return contained_query([&] {
        const quorvel::Analysis* a = present(analysis);
        if (a == nullptr || first == nullptr || second == nullptr) return false;
        if (!is_size_range(largest, smallest)) return false;
        const auto [thin, thick_enough] = quorvel::thin_share(*a, largest, smallest);
        *first = thin;
        *second = thick_enough;
        return true;
    });
}

int quorvel_analysis_vertices(const quorvel_analysis* analysis, float* sizes, uint8_t* marks,
                              double largest, double smallest) {
    return contained_query([&] {
        const quorvel::Analysis* a = present(analysis);
        if (a == nullptr || sizes == nullptr || marks == nullptr) return false;
        if (!is_size_range(largest, smallest)) return false;
        const std::vector<quorvel::VertexSize> answer =
            quorvel::vertex_sizes(*a, largest, smallest);
        const std::size_t n = std::min(analysis->vertex_count, answer.size());
        for (std::size_t v = 0; v < n; ++v) {
            sizes[v] = narrow(answer[v].size);
            marks[v] = answer[v].below_smallest ? 1 : 0;
        }
        return true;
    });
}

int quorvel_analysis_vertices_for(const quorvel_analysis* analysis, float* sizes,
                                  double quads) {
    return contained_query([&] {
        const quorvel::Analysis* a = present(analysis);
        if (a == nullptr || sizes == nullptr || !is_finite_positive(quads)) return false;
        const std::vector<double> answer = quorvel::vertex_sizes_for_quads(*a, quads);
        const std::size_t n = std::min(analysis->vertex_count, answer.size());
        for (std::size_t v = 0; v < n; ++v) sizes[v] = narrow(answer[v]);
        return true;
    });
}

int quorvel_analysis_proposal_for(const quorvel_analysis* analysis, double* largest,
                                  double* smallest, double quads) {
    return contained_query([&] {
        const quorvel::Analysis* a = present(analysis);
        if (a == nullptr || largest == nullptr || smallest == nullptr) return false;
        const auto proposal = quorvel::propose_for_quads(*a, quads);
        if (!proposal) return false;
        *largest = proposal->first;
        *smallest = proposal->second;
        return true;
    });
}

}  // extern "C"
