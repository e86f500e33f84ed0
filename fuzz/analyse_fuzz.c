/* Fuzzes quorvel_analyse, then asks the analysis a few questions with
 * numbers taken from the input, and checks the answers the header promises.
 * Input: settings text, NUL, then preset, flags, the mesh, the weights the
 * flags ask for, and the questions: a question byte, then its numbers.
 * An analysis prepares every piece at one resolution, some 40000 work
 * triangles for the whole mesh and at least 1500 a piece, whatever size the
 * settings ask for: the driver keeps its meshes to MOST_VERTICES vertices,
 * so at most four pieces with area, and a run to about that much work (a few
 * seconds under the sanitizers). Unless a flag keeps the text's sizing, the
 * driver ends the text with "adaptivity = 0" and "quads_around = 0", which
 * leave out the curvature and thickness passes and so about halve a run. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_input.h"
#include "quorvel.h"

enum {
    HAS_WEIGHTS = 1,
    NULL_SETTINGS = 2,
    NULL_OUTPUTS = 4, /* questions get NULL outputs, which they must refuse */
    FULL_SIZING = 8,  /* no sizing lines added */
};

#define MOST_QUESTIONS 4
/* A cube has 8 vertices and the seeds' grid 9. */
#define MOST_VERTICES 12

/* The rule of a size range; NaN fails every comparison, so it is refused. */
static int is_range(double largest, double smallest) {
    return smallest > 0.0 && isfinite(largest) && largest >= smallest;
}

static void ask(const quorvel_analysis* analysis, fuzz_bytes* in, size_t vertex_count,
                int null_outputs) {
    uint8_t question = fuzz_byte(in);
    double a = fuzz_double(in);
    double b = fuzz_double(in);
    double first = 12345.0, second = 12345.0; /* stay so when nothing is written */
    float* sizes;
    uint8_t* marks;
    int ok;

    switch (question % 6) {
        case 0:
            ok = quorvel_analysis_count(analysis, null_outputs ? NULL : &first, &second, a, b);
            fuzz_check(!ok || is_range(a, b), "a count needs a size range");
            break;
        case 1:
            ok = quorvel_analysis_smallest(analysis, null_outputs ? NULL : &first, a);
            fuzz_check(!ok || (isfinite(a) && a > 0.0), "the largest size is finite and > 0");
            break;
        case 2:
            ok = quorvel_analysis_thin(analysis, &first, null_outputs ? NULL : &second, a, b);
            fuzz_check(!ok || is_range(a, b), "thin needs a size range");
            break;
        case 3:
            sizes = malloc((vertex_count + 1) * sizeof *sizes);
            marks = malloc(vertex_count + 1);
            fuzz_check(sizes != NULL && marks != NULL, "the driver's buffers");
            ok = quorvel_analysis_vertices(analysis, sizes, null_outputs ? NULL : marks, a, b);
            fuzz_check(!ok || is_range(a, b), "vertex sizes need a size range");
            free(sizes);
            free(marks);
            break;
        case 4:
            sizes = malloc((vertex_count + 1) * sizeof *sizes);
            fuzz_check(sizes != NULL, "the driver's buffers");
            ok = quorvel_analysis_vertices_for(analysis, null_outputs ? NULL : sizes, a);
            fuzz_check(!ok || (isfinite(a) && a > 0.0), "a quad count must be finite and > 0");
            free(sizes);
            break;
        default:
            ok = quorvel_analysis_proposal_for(analysis, &first, null_outputs ? NULL : &second, a);
            fuzz_check(!ok || (isfinite(a) && a >= 1.0), "no proposal below 1 quad");
            break;
    }
    fuzz_check(!ok || quorvel_analysis_ok(analysis), "a failed analysis answers nothing");
    fuzz_check(!ok || !null_outputs, "a NULL output is refused");
    fuzz_check(ok || (first == 12345.0 && second == 12345.0), "a refusal writes nothing");
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_bytes in;
    char* text = fuzz_split(data, size, &in);
    size_t settings_size = strlen(text) + 60;
    char* settings = malloc(settings_size);
    const char* preset = fuzz_preset(&in);
    uint8_t flags = fuzz_byte(&in);
    fuzz_mesh mesh;
    float* weights = NULL;
    quorvel_analysis* analysis;
    int i, null_settings;

    fuzz_check(settings != NULL, "the driver's buffers");
    snprintf(settings, settings_size, "%s%s", text,
             (flags & FULL_SIZING) ? "" : "\nadaptivity = 0\nquads_around = 0");
    fuzz_read_mesh_within(&in, 0, MOST_VERTICES, &mesh);
    if (flags & HAS_WEIGHTS) weights = fuzz_floats(&in, mesh.vertex_count);

    null_settings = (flags & NULL_SETTINGS) != 0;
    analysis = quorvel_analyse(mesh.positions, mesh.vertex_count, mesh.triangles,
                               mesh.triangle_count, preset, null_settings ? NULL : settings,
                               weights);
    fuzz_check(analysis != NULL, "quorvel_analyse never returns NULL");
    fuzz_check((quorvel_analysis_error(analysis)[0] == '\0') == quorvel_analysis_ok(analysis),
               "an error text exactly on failure");
    for (i = 0; i < MOST_QUESTIONS; ++i)
        ask(analysis, &in, mesh.vertex_count, (flags & NULL_OUTPUTS) != 0);
    quorvel_analysis_free(analysis);

    fuzz_free_mesh(&mesh);
    free(weights);
    free(settings);
    free(text);
    return 0;
}
