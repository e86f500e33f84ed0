/* Fuzzes quorvel_remesh with every optional input, then reads every part of
 * the result and checks what the header promises about it.
 * Input: settings text, NUL, then preset, flags, a stop stage, a budget,
 * the mesh and the optional arrays the flags ask for (see fuzz_input.h).
 * So that one run stays under 0.1 s, the driver ends the settings text with
 * small budgets (a quad count of 1 to 64, or a size range held to that
 * count, a short closing and slow search) and "method = triangles"; lines
 * it adds come last and so win over the same keys in the text. The other
 * methods work on at least 20000 work triangles whatever the target and
 * take seconds a run under the sanitizers (even stopped at their first
 * stage, whose work goes on to its end): the test suite runs them. A run
 * with no settings at all (quad-layout) is stopped at its first stage. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_input.h"
#include "quorvel.h"

enum {
    HAS_WEIGHTS = 1,
    HAS_FACE_GROUPS = 2,
    HAS_GUIDE_EDGES = 4,
    HAS_CURVES = 8,
    HAS_CURVE_FLAGS = 16,
    HAS_POLES = 32,
    NULL_SETTINGS = 64, /* the defaults; stopped at the first stage */
};

enum {
    BUDGET_QUADS = 63,  /* the quad count less 1 */
    BUDGET_RANGE = 64,  /* a size range held to the count instead of the count */
};

#define MOST_GUIDE_EDGES 64
#define MOST_CURVES 8
#define MOST_CURVE_POINTS 32
#define MOST_POLES 8

typedef struct {
    int stages;
    int stop_at; /* 0: never stop */
} stop_after;

static int progress(const char* stage, void* user_data) {
    stop_after* stop = user_data;
    fuzz_check(stage != NULL && stage[0] != '\0', "a progress call names its stage");
    ++stop->stages;
    return stop->stop_at != 0 && stop->stages >= stop->stop_at;
}

/* UVs and seams: the layout is made on this first request. */
static void read_uvs(const quorvel_result* result, size_t nv, size_t nc) {
    size_t ns = quorvel_result_seam_count(result);
    float* uvs = malloc((2 * nc + 1) * sizeof *uvs);
    uint32_t* seams = malloc((2 * ns + 1) * sizeof *seams);
    size_t i;
    fuzz_check(uvs && seams, "the driver's UV buffers");
    fuzz_check(quorvel_result_copy_uv(result, 1, uvs) == 1, "the atlas UVs are given");
    for (i = 0; i < 2 * nc; ++i)
        fuzz_check(uvs[i] > 0.0f && uvs[i] < 1.0f, "an atlas UV lies strictly inside (0, 1)");
    fuzz_check(quorvel_result_copy_uv(result, 0, uvs) == 1, "the grid UVs are given");
    quorvel_result_copy_seams(result, seams);
    for (i = 0; i < ns; ++i)
        fuzz_check(seams[2 * i] < seams[2 * i + 1] && seams[2 * i + 1] < nv,
                   "a seam is a pair of result vertices, smaller first");
    free(uvs);
    free(seams);
}

static void read_result(quorvel_result* result) {
    size_t nv = quorvel_result_vertex_count(result);
    size_t nf = quorvel_result_face_count(result);
    size_t nc = quorvel_result_corner_count(result);
    size_t nh = quorvel_result_hard_edge_count(result);
    size_t nk = quorvel_result_crease_count(result);
    size_t ne = quorvel_result_curve_edge_count(result);
    size_t np = quorvel_result_pole_count(result);
    float* positions = malloc((3 * nv + 1) * sizeof *positions);
    int32_t* sizes = malloc((nf + 1) * sizeof *sizes);
    uint32_t* indices = malloc((nc + 1) * sizeof *indices);
    uint32_t* hard = malloc((2 * nh + 1) * sizeof *hard);
    uint32_t* crease_pairs = malloc((2 * nk + 1) * sizeof *crease_pairs);
    float* crease_weights = malloc((nk + 1) * sizeof *crease_weights);
    uint32_t* curve_pairs = malloc((2 * ne + 1) * sizeof *curve_pairs);
    int32_t* curves = malloc((ne + 1) * sizeof *curves);
    int32_t* pole_triangles = malloc((np + 1) * sizeof *pole_triangles);
    float* barycentrics = malloc((3 * np + 1) * sizeof *barycentrics);
    float* points = malloc((3 * np + 1) * sizeof *points);
    uint8_t* valences = malloc(np + 1);
    int32_t* imposed = malloc((np + 1) * sizeof *imposed);
    uint32_t* groups = malloc((nf + 1) * sizeof *groups);
    size_t i, corners = 0;

    fuzz_check(positions && sizes && indices && hard && crease_pairs && crease_weights &&
                   curve_pairs && curves && pole_triangles && barycentrics && points &&
                   valences && imposed && groups,
               "the driver's buffers");
    quorvel_result_copy_positions(result, positions);
    quorvel_result_copy_faces(result, sizes, indices);
    for (i = 0; i < nf; ++i) {
        fuzz_check(sizes[i] >= 3, "a face has at least 3 corners");
        corners += (size_t)sizes[i];
    }
    fuzz_check(corners == nc, "the corner count is the sum of the face sizes");
    for (i = 0; i < nc; ++i) fuzz_check(indices[i] < nv, "a face names a result vertex");
    quorvel_result_copy_hard_edges(result, hard);
    for (i = 0; i < 2 * nh; ++i) fuzz_check(hard[i] < nv, "a hard edge names a result vertex");
    quorvel_result_copy_creases(result, crease_pairs, crease_weights);
    for (i = 0; i < nk; ++i) {
        fuzz_check(crease_pairs[2 * i] < crease_pairs[2 * i + 1] && crease_pairs[2 * i + 1] < nv,
                   "a crease is a pair of result vertices, smaller first");
        fuzz_check(crease_weights[i] > 0.0f && crease_weights[i] <= 1.0f,
                   "a crease weight lies in (0, 1]");
    }
    quorvel_result_copy_curve_edges(result, curve_pairs, curves);
    quorvel_result_copy_curve_edges(result, NULL, NULL);
    for (i = 0; i < 2 * ne; ++i)
        fuzz_check(curve_pairs[i] < nv, "a curve edge names a result vertex");
    quorvel_result_copy_poles(result, pole_triangles, barycentrics, points, valences, imposed);
    quorvel_result_copy_poles(result, NULL, NULL, NULL, NULL, NULL);
    quorvel_result_copy_face_groups(result, groups);
    read_uvs(result, nv, nc);

    free(positions);
    free(sizes);
    free(indices);
    free(hard);
    free(crease_pairs);
    free(crease_weights);
    free(curve_pairs);
    free(curves);
    free(pole_triangles);
    free(barycentrics);
    free(points);
    free(valences);
    free(imposed);
    free(groups);
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_bytes in;
    char* text = fuzz_split(data, size, &in);
    const char* preset = fuzz_preset(&in);
    uint8_t flags = fuzz_byte(&in);
    stop_after stop = {0, fuzz_byte(&in)};
    uint8_t budget = fuzz_byte(&in);
    unsigned quads = 1u + (budget & BUDGET_QUADS);
    size_t settings_size = strlen(text) + 160;
    char* settings = malloc(settings_size);
    char size_line[32];
    fuzz_mesh mesh;
    float* weights = NULL;
    uint32_t* face_groups = NULL;
    uint32_t* guide_edges = NULL;
    size_t guide_edge_count = 0;
    float* curve_points = NULL;
    uint32_t* curve_point_counts = NULL;
    uint8_t* curve_flags = NULL;
    size_t curve_count = 0;
    float* pole_positions = NULL;
    uint8_t* pole_valences = NULL;
    size_t pole_count = 0;
    quorvel_result* result;
    size_t i;

    fuzz_check(settings != NULL, "the driver's buffers");
    if (budget & BUDGET_RANGE)
        snprintf(size_line, sizeof size_line, "largest_quad = 1");
    else
        snprintf(size_line, sizeof size_line, "quads = %u", quads);
    snprintf(settings, settings_size,
             "%s\n%s\nmost_quads = %u\nclosing_work = 2000\nslow_time_limit = 0.05\n"
             "slow_work_limit = 1\nmethod = triangles\n",
             text, size_line, quads);
    if (flags & NULL_SETTINGS) stop.stop_at = 1;

    fuzz_read_mesh(&in, 1, &mesh);
    if (flags & HAS_WEIGHTS) weights = fuzz_floats(&in, mesh.vertex_count);
    if (flags & HAS_FACE_GROUPS)
        face_groups = fuzz_indices(&in, mesh.triangle_count, mesh.triangle_count);
    if (flags & HAS_GUIDE_EDGES) {
        guide_edge_count = fuzz_byte(&in) % (MOST_GUIDE_EDGES + 1);
        guide_edges = fuzz_indices(&in, 2 * guide_edge_count, mesh.vertex_count);
    }
    if (flags & HAS_CURVES) {
        size_t points = 0;
        curve_count = fuzz_byte(&in) % (MOST_CURVES + 1);
        curve_point_counts = fuzz_indices(&in, curve_count, 0);
        for (i = 0; i < curve_count; ++i) {
            curve_point_counts[i] %= MOST_CURVE_POINTS + 1;
            points += curve_point_counts[i];
        }
        curve_points = fuzz_floats(&in, 3 * points);
        if (flags & HAS_CURVE_FLAGS) {
            curve_flags = malloc(curve_count + 1);
            fuzz_check(curve_flags != NULL, "the driver's buffers");
            for (i = 0; i < curve_count; ++i) curve_flags[i] = fuzz_byte(&in);
        }
    }
    if (flags & HAS_POLES) {
        pole_count = fuzz_byte(&in) % (MOST_POLES + 1);
        pole_positions = fuzz_floats(&in, 3 * pole_count);
        pole_valences = malloc(pole_count + 1);
        fuzz_check(pole_valences != NULL, "the driver's buffers");
        for (i = 0; i < pole_count; ++i) pole_valences[i] = fuzz_byte(&in);
    }

    result = quorvel_remesh(mesh.positions, mesh.vertex_count, mesh.triangles, mesh.triangle_count,
                            mesh.corner_map, mesh.corner_count, weights, face_groups, guide_edges,
                            guide_edge_count, curve_points, curve_point_counts, curve_flags,
                            curve_count, pole_positions, pole_valences, pole_count, preset,
                            (flags & NULL_SETTINGS) ? NULL : settings, progress, &stop);
    fuzz_check(result != NULL, "quorvel_remesh never returns NULL");
    if (quorvel_result_ok(result)) {
        fuzz_check(quorvel_result_error(result)[0] == '\0', "a success has no error text");
        fuzz_check(quorvel_result_report(result)[0] != '\0', "a success has a report");
    } else {
        fuzz_check(quorvel_result_error(result)[0] != '\0', "a failure has an error text");
        fuzz_check(quorvel_result_report(result)[0] == '\0', "a failure has no report");
        fuzz_check(quorvel_result_vertex_count(result) == 0, "a failure has no vertices");
    }
    read_result(result);
    quorvel_result_free(result);

    fuzz_free_mesh(&mesh);
    free(weights);
    free(face_groups);
    free(guide_edges);
    free(curve_points);
    free(curve_point_counts);
    free(curve_flags);
    free(pole_positions);
    free(pole_valences);
    free(settings);
    free(text);
    return 0;
}
