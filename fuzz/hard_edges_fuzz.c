/* Fuzzes the hard-edge families: a finder asked up to three times, with the
 * finder freed before or after its answers are read, and the one-shot
 * quorvel_hard_edges, which must give the same answer as the finder's first
 * find. Input: settings texts (split at byte 0x1E, one per find), NUL, then
 * flags, the mesh, and for every find a preset and the weights the flags
 * ask for. */
#include <stdlib.h>
#include <string.h>

#include "fuzz_input.h"
#include "quorvel.h"

/* Bits of the flags byte. The first two each add one find, so FIND_THRICE alone gives two finds
   and both together give three. */
enum {
    FIND_TWICE = 1,
    FIND_THRICE = 2,
    HAS_WEIGHTS = 4,
    FREE_FINDER_FIRST = 8, /* the answers must outlive their finder */
};

/* Sizes the per-find arrays. It must cover the largest count the flags can ask for. */
#define MOST_FINDS 3

/* The driver's own copy of one result, so it stays readable after the handle is freed. Each edge
   takes two vertex indices, so the arrays hold twice their count; free_answer releases them. */
typedef struct {
    size_t kept_count;
    uint32_t* kept;
    size_t left_out_count;
    uint32_t* left_out;
} answer;

static uint32_t* copy_pairs(const struct quorvel_hard_edges* edges, size_t count, int kept,
                            size_t vertex_count) {
    /* The extra element keeps the request above zero bytes when there are no edges, so NULL can
       only mean that memory ran out. */
    uint32_t* pairs = malloc((2 * count + 1) * sizeof *pairs);
    size_t i;
    fuzz_check(pairs != NULL, "the driver's buffers");
    if (kept)
        quorvel_hard_edges_copy_kept(edges, pairs);
    else
        quorvel_hard_edges_copy_left_out(edges, pairs);
    /* The bound is the vertex count even under a corner map, where the input triangles hold corner
       numbers: the answer must be translated back to vertices. */
    for (i = 0; i < 2 * count; ++i)
        fuzz_check(pairs[i] < vertex_count, "a hard edge names an input vertex");
    return pairs;
}

static answer read_answer(const struct quorvel_hard_edges* edges, size_t vertex_count) {
    answer a;
    int ok = quorvel_hard_edges_ok(edges);
    fuzz_check(edges != NULL, "a find never returns NULL");
    /* Compares with == rather than by truth, so ok must be exactly 0 or 1; any other nonzero value
       would fail here. */
    fuzz_check((quorvel_hard_edges_error(edges)[0] == '\0') == ok,
               "an error text exactly on failure");
    a.kept_count = quorvel_hard_edges_kept_count(edges);
    a.left_out_count = quorvel_hard_edges_left_out_count(edges);
    fuzz_check(ok || (a.kept_count == 0 && a.left_out_count == 0), "a failure has no edges");
    a.kept = copy_pairs(edges, a.kept_count, 1, vertex_count);
    a.left_out = copy_pairs(edges, a.left_out_count, 0, vertex_count);
    /* A NULL destination must be accepted without a crash, on failed results too. */
    quorvel_hard_edges_copy_kept(edges, NULL);
    quorvel_hard_edges_copy_left_out(edges, NULL);
    return a;
}

/* The order of edges and of the two ends counts: the same edges listed differently are not the
   same answer. Counts are compared first, so memcmp stays within both buffers. */
static int same_answer(const answer* a, const answer* b) {
    return a->kept_count == b->kept_count && a->left_out_count == b->left_out_count &&
           memcmp(a->kept, b->kept, 2 * a->kept_count * sizeof *a->kept) == 0 &&
           memcmp(a->left_out, b->left_out, 2 * a->left_out_count * sizeof *a->left_out) == 0;
}

static void free_answer(answer* a) {
    free(a->kept);
    free(a->left_out);
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_bytes in;
    char* text = fuzz_split(data, size, &in);
    char* settings[MOST_FINDS];
    uint8_t flags = fuzz_byte(&in);
    int finds = 1 + ((flags & FIND_TWICE) != 0) + ((flags & FIND_THRICE) != 0);
    fuzz_mesh mesh;
    const char* presets[MOST_FINDS];
    float* weights[MOST_FINDS] = {NULL, NULL, NULL};
    struct quorvel_hard_edge_finder* finder;
    struct quorvel_hard_edges* edges[MOST_FINDS];
    struct quorvel_hard_edges* once;
    struct quorvel_hard_edges* none;
    answer answers[MOST_FINDS];
    answer alone;
    char* cut;
    int k;

    /* One settings text per find; later finds take "" when the texts run out. */
    settings[0] = text;
    /* Cuts the text in place, so the settings point into text, which must live until the last call
       that takes them. "a", 0x1E, "b" gives "a", "b" and "". The "" literal holds no separator, so
       it is never written to. */
    for (k = 1; k < MOST_FINDS; ++k) {
        cut = settings[k - 1] != NULL ? strchr(settings[k - 1], 0x1E) : NULL;
        if (cut != NULL) *cut = '\0';
        settings[k] = cut != NULL ? cut + 1 : "";
    }

    fuzz_read_mesh(&in, 1, &mesh);
    /* Reads the presets and weights of every find before the finder exists, so the library's
       results cannot affect how the input is decoded. */
    for (k = 0; k < finds; ++k) {
        presets[k] = fuzz_preset(&in);
        if (flags & HAS_WEIGHTS) weights[k] = fuzz_floats(&in, mesh.vertex_count);
    }

    finder = quorvel_hard_edge_finder(mesh.positions, mesh.vertex_count, mesh.triangles,
                                      mesh.triangle_count, mesh.corner_map, mesh.corner_count);
    fuzz_check(finder != NULL, "quorvel_hard_edge_finder never returns NULL");
    fuzz_check((quorvel_hard_edge_finder_error(finder)[0] == '\0') ==
                   quorvel_hard_edge_finder_ok(finder),
               "an error text exactly on failure");
    /* All finds run before any answer is read, so a later find that disturbed the first answer
       would show in the comparison with the one-shot call. */
    for (k = 0; k < finds; ++k)
        edges[k] = quorvel_hard_edge_finder_find(finder, weights[k], presets[k], settings[k]);
    if (flags & FREE_FINDER_FIRST) {
        quorvel_hard_edge_finder_free(finder);
        /* Makes the free at the end a harmless call on NULL instead of a second free. */
        finder = NULL;
    }
    for (k = 0; k < finds; ++k) answers[k] = read_answer(edges[k], mesh.vertex_count);

    once = quorvel_hard_edges(mesh.positions, mesh.vertex_count, mesh.triangles,
                              mesh.triangle_count, mesh.corner_map, mesh.corner_count, weights[0],
                              presets[0], settings[0]);
    alone = read_answer(once, mesh.vertex_count);
    /* Failures must agree as well: the same ok value and the same error text, with both counts 0. */
    fuzz_check(quorvel_hard_edges_ok(once) == quorvel_hard_edges_ok(edges[0]) &&
                   strcmp(quorvel_hard_edges_error(once), quorvel_hard_edges_error(edges[0])) ==
                       0 &&
                   same_answer(&alone, &answers[0]),
               "quorvel_hard_edges answers as a finder asked once");

    /* Even this failure returns a handle, which is freed below like the others. */
    none = quorvel_hard_edge_finder_find(NULL, NULL, NULL, NULL);
    fuzz_check(!quorvel_hard_edges_ok(none) && strcmp(quorvel_hard_edges_error(none), "no mesh") == 0,
               "a NULL finder gives \"no mesh\"");

    quorvel_hard_edges_free(none);
    free_answer(&alone);
    quorvel_hard_edges_free(once);
    for (k = 0; k < finds; ++k) {
        free_answer(&answers[k]);
        quorvel_hard_edges_free(edges[k]);
        free(weights[k]);
    }
    /* Unless it was freed early, the finder goes after its results, so the flag exercises both
       orders of release. */
    quorvel_hard_edge_finder_free(finder);
    fuzz_free_mesh(&mesh);
    free(text);
    return 0;
}
