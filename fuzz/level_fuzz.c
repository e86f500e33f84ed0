/* Fuzzes quorvel_project_level: a quad level with creases, cage faces and
 * the measure of the level below, placed onto a fuzzed source mesh, with a
 * fuzzed settings text. Checks what the header promises: a handle always
 * comes back, input the header refuses is refused, a failure has no report
 * and copies nothing, and a success fills lists exactly as long as the
 * counts passed in.
 * Input: settings text, NUL, then flags, the measure's sample count, the
 * level (vertex count, positions, face count, four corners a face), the
 * creases, the cage data the flags ask for, and the source mesh (see
 * fuzz_input.h). The driver ends the settings with "samples = " the sample
 * count, so that one run stays short whatever the text asks. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_input.h"
#include "quorvel.h"

enum {
    HAS_CAGE = 1,
    HAS_BELOW = 2,         /* refused without cage faces */
    NULL_LEVEL = 4,        /* no level positions: refused */
    NULL_CREASES = 8,      /* a crease count without arrays: refused */
    HUGE_CAGE = 16,        /* more than 2^32 - 1 cage faces: refused */
    NULL_SETTINGS = 32,    /* the defaults, with their 60000 samples */
    SAMPLES_FROM_TEXT = 64 /* the text alone says the sample count */
};

#define MOST_VERTICES 64
#define MOST_FACES 32
#define MOST_CREASES 8
#define MOST_CAGE_FACES 16

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_bytes in;
    char* text = fuzz_split(data, size, &in);
    uint8_t flags = fuzz_byte(&in);
    unsigned samples = 4u * fuzz_byte(&in);
    char* settings = NULL;
    size_t nv, nf, nk, ncage = 0, i;
    float *positions, *crease_values, *below = NULL;
    uint32_t *faces, *crease_pairs, *cage_faces = NULL;
    fuzz_mesh source;
    int refused = 0, known, measured;
    quorvel_level* level;
    float *placed, *missing;
    uint8_t *status, *verdict;
    char vertices_line[64];

    nv = fuzz_byte(&in) % (MOST_VERTICES + 1);
    positions = fuzz_floats(&in, 3 * nv);
    nf = fuzz_byte(&in) % (MOST_FACES + 1);
    faces = fuzz_indices(&in, 4 * nf, nv);
    nk = fuzz_byte(&in) % (MOST_CREASES + 1);
    crease_pairs = fuzz_indices(&in, 2 * nk, nv);
    crease_values = fuzz_floats(&in, nk);
    if (flags & HAS_CAGE) {
        ncage = fuzz_byte(&in) % (MOST_CAGE_FACES + 1);
        cage_faces = fuzz_indices(&in, nf, ncage);
        if (flags & HUGE_CAGE) {
            ncage = (size_t)UINT32_MAX + 1 + fuzz_byte(&in);
            refused = 1;
        }
    }
    if (flags & HAS_BELOW) {
        /* Sized for the small count; a huge count is refused before it is read. */
        below = fuzz_floats(&in, (flags & HUGE_CAGE) ? 1 : ncage);
        if (cage_faces == NULL) refused = 1;
    }
    fuzz_read_mesh(&in, 0, &source);
    if (source.positions == NULL) refused = 1; /* refused whatever the counts */
    for (i = 0; i < 3 * source.triangle_count; ++i)
        if (source.triangles[i] >= source.vertex_count) refused = 1;
    if (flags & NULL_LEVEL) {
        free(positions);
        positions = NULL;
        refused = 1;
    }
    if ((flags & NULL_CREASES) && nk > 0) {
        free(crease_values);
        crease_values = NULL;
        refused = 1;
    }
    if (!(flags & NULL_SETTINGS)) {
        size_t length = strlen(text);
        settings = malloc(length + 32);
        fuzz_check(settings != NULL, "the driver's buffers");
        if (flags & SAMPLES_FROM_TEXT)
            memcpy(settings, text, length + 1);
        else
            snprintf(settings, length + 32, "%s\nsamples = %u", text, samples);
    }

    level = quorvel_project_level(positions, nv, faces, nf, crease_pairs, crease_values, nk,
                                  cage_faces, ncage, below, source.positions, source.vertex_count,
                                  source.triangles, source.triangle_count, settings);
    fuzz_check(level != NULL, "quorvel_project_level never returns NULL");
    fuzz_check((quorvel_level_error(level)[0] == '\0') == quorvel_level_ok(level),
               "an error text exactly on failure");
    fuzz_check(!refused || !quorvel_level_ok(level), "refused input is refused");
    fuzz_check((quorvel_level_report(level)[0] != '\0') == quorvel_level_ok(level),
               "a report exactly on success");

    /* A huge cage count is refused, so the per-cage-face buffers need not hold it. */
    if (flags & HUGE_CAGE) ncage = 0;
    placed = fuzz_marked(3 * nv, sizeof *placed);
    status = fuzz_marked(nv, 1);
    missing = fuzz_marked(ncage, sizeof *missing);
    verdict = fuzz_marked(ncage, 1);
    quorvel_level_copy_positions(level, placed);
    quorvel_level_copy_status(level, status);
    quorvel_level_copy_missing(level, missing);
    quorvel_level_copy_verdict(level, verdict);
    quorvel_level_copy_positions(level, NULL);
    quorvel_level_copy_status(level, NULL);
    quorvel_level_copy_missing(level, NULL);
    quorvel_level_copy_verdict(level, NULL);

    if (!quorvel_level_ok(level)) {
        fuzz_check(fuzz_untouched(placed, sizeof *placed) && fuzz_untouched(status, 1) &&
                       fuzz_untouched(missing, sizeof *missing) && fuzz_untouched(verdict, 1),
                   "a failed level copies nothing");
    } else {
        snprintf(vertices_line, sizeof vertices_line, "vertices = %zu\n", nv);
        fuzz_check(strstr(quorvel_level_report(level), vertices_line) != NULL,
                   "the report counts the level vertices");
        for (i = 0; i < nv; ++i) {
            fuzz_check(status[i] <= 5, "a vertex status is 0 to 5");
            fuzz_check(status[i] != 3 || fuzz_same_floats(placed + 3 * i, positions + 3 * i, 3),
                       "a vertex not found is kept");
        }
        known = !(flags & SAMPLES_FROM_TEXT);
        measured = known && (flags & NULL_SETTINGS || samples > 0);
        if (cage_faces == NULL || (known && !measured))
            fuzz_check(fuzz_untouched(missing, sizeof *missing) && fuzz_untouched(verdict, 1),
                       "no measure, nothing copied per cage face");
        /* Whether the measure is kept is the library's choice; when kept,
         * both lists are whole. */
        if (cage_faces != NULL && measured && ncage > 0) {
            fuzz_check(fuzz_untouched(missing, ncage * sizeof *missing) ==
                           fuzz_untouched(verdict, ncage),
                       "the measure and the verdicts are kept together");
            if (fuzz_untouched(verdict, ncage)) ncage = 0;
        }
        if (cage_faces != NULL && measured)
            for (i = 0; i < ncage; ++i) {
                fuzz_check(verdict[i] <= 2, "a verdict is 0 to 2");
                fuzz_check(!(missing[i] < 0.0f), "a missing measure is not negative");
            }
    }

    fuzz_check(!quorvel_level_ok(NULL) && strcmp(quorvel_level_error(NULL), "no result") == 0 &&
                   quorvel_level_report(NULL)[0] == '\0',
               "a NULL level fails with its text");
    quorvel_level_copy_positions(NULL, placed);
    quorvel_level_free(NULL);

    quorvel_level_free(level);
    free(placed);
    free(status);
    free(missing);
    free(verdict);
    free(positions);
    free(faces);
    free(crease_pairs);
    free(crease_values);
    free(cage_faces);
    free(below);
    fuzz_free_mesh(&source);
    free(settings);
    free(text);
    return 0;
}
