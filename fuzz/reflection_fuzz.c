/* Fuzzes the reflection check and the reflection repair on one polygon
 * mesh (faces of 0 to 9 corners, creases, a face list, options from the
 * extreme-value table) and checks what the header promises: a handle
 * always comes back, exactly valid input succeeds, a failure or a refusal
 * writes nothing, and every list is as long as its count says.
 * Input (no settings text): flags, five options, the vertex count and
 * positions, the face count and sizes, the corners, the crease count,
 * pairs and values, then the face list the flags ask for. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_input.h"
#include "quorvel.h"

/* The entry point reads flags and options, then read_input builds one poly_input and works out on
   its own whether the library must accept it. check_family and repair_family pass the same arrays
   to the library and hold its answers against those two verdicts, mesh_valid and list_valid. The
   verdicts must therefore follow each change made to the arrays or counts. Past a success the
   checks walk the input arrays themselves, which is only sound because the verdict has already
   vouched for their ranges. The arrays belong to poly_input until free_input, and each handle is
   freed by the function that made it. */
enum {
    HAS_FACE_LIST = 1,
    NULL_FACE_LIST = 2,    /* a face-list count with no list: refused */
    CORNERS_OFF = 4,       /* one corner more than the sizes add up to: refused */
    NULL_CREASE_VALUES = 8, /* creases without values: refused */
    NULL_POSITIONS = 16,   /* no positions with a huge vertex count: refused */
    SKIP_REPAIR = 32,
    WIDE_FACE_SIZE = 64,   /* one face size from the index table, up to 2^32 - 1 */
};

/* These limits are inclusive, since a byte is taken modulo the limit plus one: 255 % 65 gives 60
   vertices. Before a size is widened, a mesh has at most 48 * 9 = 432 corners. */
#define MOST_VERTICES 64
#define MOST_FACES 48
#define MOST_CORNERS_A_FACE 9
#define MOST_CREASES 16
#define MOST_LISTED 16

typedef struct {
    float* positions;
    size_t vertex_count;
    uint32_t* face_sizes;
    size_t face_count;
    uint32_t* corners;
    /* The count handed to the library. The array always holds one corner more than the sizes first
       added up to, so this may be one higher without a read past the end. */
    size_t corner_count;
    uint32_t* crease_pairs;
    float* crease_values;
    size_t crease_count;
    uint32_t* faces;
    size_t face_list_count;
    int mesh_valid;  /* the check must succeed exactly then */
    int list_valid;  /* and the repair exactly when this holds too */
} poly_input;

/* An option as the creators settle it: finite and not negative, or the default. */
static double settled(double value, double fallback) {
    /* NaN and the infinities fall back as negative numbers do, while zero is kept: with a default
       of 0.1, -2 gives 0.1 and 0 stays 0. */
    return isfinite(value) && !(value < 0.0) ? value : fallback;
}

/* The order of the reads fixes what each input byte means, so moving one changes the meaning of
   every saved input. The arrays are drawn first and spoiled afterwards, and the verdicts are
   settled along the way. */
static void read_input(fuzz_bytes* in, uint8_t flags, poly_input* p) {
    size_t f, c, k, sum = 0;
    /* Needs 64 bits: 48 sizes of up to 2^32 - 1 would wrap a 32-bit sum, and a wrapped sum could
       match the corner count by chance. */
    uint64_t total;
    int in_range = 1;
    memset(p, 0, sizeof *p);
    p->vertex_count = fuzz_byte(in) % (MOST_VERTICES + 1);
    p->positions = fuzz_floats(in, 3 * p->vertex_count);
    p->face_count = fuzz_byte(in) % (MOST_FACES + 1);
    p->face_sizes = fuzz_indices(in, p->face_count, 0);
    for (f = 0; f < p->face_count; ++f) {
        /* Brings each drawn number down to 0 to 9 corners, so 25 becomes 5. Faces of 0, 1 or 2
           corners are kept on purpose and do not make the mesh invalid here. */
        p->face_sizes[f] %= MOST_CORNERS_A_FACE + 1;
        sum += p->face_sizes[f];
    }
    p->corner_count = sum;
    /* One spare corner, for CORNERS_OFF. */
    p->corners = fuzz_indices(in, sum + 1, p->vertex_count);
    p->crease_count = fuzz_byte(in) % (MOST_CREASES + 1);
    p->crease_pairs = fuzz_indices(in, 2 * p->crease_count, p->vertex_count);
    p->crease_values = fuzz_floats(in, p->crease_count);
    /* A drawn index may lie past the last vertex. One such index in a pair is enough to make the
       whole mesh invalid, and with no vertices every pair does. */
    for (k = 0; k < 2 * p->crease_count; ++k) in_range &= p->crease_pairs[k] < p->vertex_count;

    /* Comes after the corners are allocated, so the array keeps its length while the size may
       claim billions. Only the sum taken below tells whether the sizes still fit the array. */
    if ((flags & WIDE_FACE_SIZE) && p->face_count > 0) {
        uint32_t wide = fuzz_index(in, UINT32_MAX);
        f = fuzz_byte(in) % p->face_count;
        p->face_sizes[f] = wide;
    }
    if (flags & CORNERS_OFF) ++p->corner_count;
    /* A wide size and the spare corner may still add up (a face grown by
     * one and the spare corner given), so the sum is taken again; the
     * spare corner is then read, so its index counts too. */
    for (f = 0, total = 0; f < p->face_count; ++f) total += p->face_sizes[f];
    /* With sizes 3, 4 and 4 and the spare corner, the count is 12 and the sum 11, which is
       invalid. If the 3 was widened to 4, both are 12 and the mesh may still be valid. */
    if (total != p->corner_count) in_range = 0;
    /* The in_range test in the loop condition skips the corners after a wrong sum and stops at the
       first bad index. The count is at most the allocated length, so no read goes past the end. */
    for (c = 0; in_range && c < p->corner_count; ++c) in_range &= p->corners[c] < p->vertex_count;
    p->mesh_valid = in_range;
    /* Without creases there are no values to miss, so the flag then changes nothing and the
       verdict stands. */
    if ((flags & NULL_CREASE_VALUES) && p->crease_count > 0) {
        free(p->crease_values);
        p->crease_values = NULL;
        p->mesh_valid = 0;
    }
    if (flags & NULL_POSITIONS) {
        free(p->positions);
        p->positions = NULL;
        /* Gives a count within 255 of the largest size_t, so three times it wraps around. The
           corners were tested against the old count, which is why the verdict has to be overridden
           here. */
        p->vertex_count = (size_t)-1 - fuzz_byte(in);
        p->mesh_valid = 0;
    }

    /* Kept apart from mesh_valid because the reflection check never sees the face list: a bad list
       must fail the repair alone. */
    p->list_valid = 1;
    /* Wins over HAS_FACE_LIST when both are set. The count is 1 to 256 and faces stays NULL from
       the memset, as a count of 0 would not be a fault. */
    if (flags & NULL_FACE_LIST) {
        p->face_list_count = 1 + fuzz_byte(in);
        p->list_valid = 0;
    } else if (flags & HAS_FACE_LIST) {
        p->face_list_count = fuzz_byte(in) % (MOST_LISTED + 1);
        p->faces = fuzz_indices(in, p->face_list_count, p->face_count);
        /* An empty list is valid, and so is one that names a face twice. Only an index at or past
           the face count spoils it. */
        for (k = 0; k < p->face_list_count; ++k) p->list_valid &= p->faces[k] < p->face_count;
    }
}

/* Some of these pointers may be NULL, after a NULL flag or without a face list, and free accepts
   that. */
static void free_input(poly_input* p) {
    free(p->positions);
    free(p->face_sizes);
    free(p->corners);
    free(p->crease_pairs);
    free(p->crease_values);
    free(p->faces);
}

/* Runs for valid and invalid meshes alike. A failed check must report zero counts, so the same
   copying code then runs on empty results and the fault loop does nothing. */
static void check_family(const poly_input* p, double plane, double angle, double ring) {
    quorvel_reflection* check = quorvel_reflection_check(
        p->positions, p->vertex_count, p->face_sizes, p->face_count, p->corners, p->corner_count,
        plane, angle, ring, p->crease_pairs, p->crease_values, p->crease_count);
    size_t n, np, nparts, i, k, pass_one = 0;
    uint8_t *kinds, *passes, *tags;
    uint32_t *vertices, *ring_sizes, *counts, *offsets, *indices;
    double* worst;
    float *points, *normals, *first, *second;

    fuzz_check(check != NULL, "quorvel_reflection_check never returns NULL");
    /* Compares two ints, so the ok function has to return exactly 0 or 1 and not just some nonzero
       value. The verdicts are built from comparisons and are 0 or 1 as well. */
    fuzz_check((quorvel_reflection_error(check)[0] == '\0') == quorvel_reflection_ok(check),
               "an error text exactly on failure");
    fuzz_check(quorvel_reflection_ok(check) == p->mesh_valid,
               "the check succeeds exactly on a valid mesh");
    n = quorvel_reflection_fault_count(check);
    np = quorvel_reflection_pole_count(check);
    nparts = quorvel_reflection_part_count(check);
    fuzz_check(quorvel_reflection_ok(check) || (n == 0 && np == 0 && nparts == 0),
               "a failed check has no faults");

    kinds = fuzz_marked(n, 1);
    passes = fuzz_marked(n, 1);
    vertices = fuzz_marked(n, sizeof *vertices);
    ring_sizes = fuzz_marked(n, sizeof *ring_sizes);
    counts = fuzz_marked(n, sizeof *counts);
    worst = fuzz_marked(n, sizeof *worst);
    points = fuzz_marked(3 * n, sizeof *points);
    normals = fuzz_marked(3 * n, sizeof *normals);
    first = fuzz_marked(n, sizeof *first);
    second = fuzz_marked(n, sizeof *second);
    /* One entry more than the faults, so that fault i owns the parts from offsets[i] up to but not
       including offsets[i + 1]. With offsets 0, 3, 3 the first fault has three parts and the
       second none. */
    offsets = fuzz_marked(n + 1, sizeof *offsets);
    tags = fuzz_marked(nparts, 1);
    indices = fuzz_marked(nparts, sizeof *indices);

    quorvel_reflection_copy_faults(check, kinds, passes, vertices, ring_sizes, counts, worst);
    /* Every output is optional. These calls with only NULL have nothing to compare; it is enough
       that they return. */
    quorvel_reflection_copy_faults(check, NULL, NULL, NULL, NULL, NULL, NULL);
    quorvel_reflection_copy_frames(check, points, normals, first, second);
    quorvel_reflection_copy_frames(check, NULL, NULL, NULL, NULL);
    quorvel_reflection_copy_parts(check, offsets, tags, indices);
    quorvel_reflection_copy_parts(check, NULL, NULL, NULL);
    /* The first element is looked at even though no fault was asked for, so this relies on
       fuzz_marked giving at least one marked element for a count of 0. */
    if (n == 0) {
        fuzz_check(fuzz_untouched(kinds, 1) && fuzz_untouched(worst, sizeof *worst) &&
                       fuzz_untouched(points, sizeof *points),
                   "no fault, nothing copied");
        fuzz_check(offsets[0] == 0, "with no faults offsets[0] = 0 is written");
    }
    if (nparts == 0)
        fuzz_check(fuzz_untouched(tags, 1) && fuzz_untouched(indices, sizeof *indices),
                   "no parts, nothing copied");
    fuzz_check(offsets[0] == 0 && offsets[n] == nparts, "the offsets run from 0 to the parts");
    for (i = 0; i < n; ++i) {
        fuzz_check(kinds[i] < 6, "a fault kind is 0 to 5");
        fuzz_check(passes[i] < 2, "a pass is 0 or 1");
        fuzz_check(offsets[i] <= offsets[i + 1], "the offsets never fall");
        /* The pass decides what vertices[i] means: a face index in pass 0, a vertex index in pass
           1. Mixing them up would test against the wrong count. */
        if (passes[i] == 0) {
            fuzz_check(vertices[i] < p->face_count, "a ring fault names a face");
            fuzz_check(ring_sizes[i] == p->face_sizes[vertices[i]],
                       "a ring fault's ring size is its face's size");
            for (k = offsets[i]; k < offsets[i + 1]; ++k) {
                fuzz_check(tags[k] < 2, "a part is a corner or an edge");
                /* One bound serves both tags, because a closed ring has as many edges as corners. */
                fuzz_check(indices[k] < ring_sizes[i], "a part lies in its face");
            }
        } else {
            ++pass_one;
            fuzz_check(vertices[i] < p->vertex_count, "a pole fault names a vertex");
            fuzz_check(offsets[i] == offsets[i + 1], "a pole fault has no parts");
        }
    }
    /* The pole count is of the poles examined, with or without a fault. */
    fuzz_check(pass_one <= np, "every pole-pass fault is at an examined pole");

    free(kinds);
    free(passes);
    free(vertices);
    free(ring_sizes);
    free(counts);
    free(worst);
    free(points);
    free(normals);
    free(first);
    free(second);
    free(offsets);
    free(tags);
    free(indices);
    quorvel_reflection_free(check);
}

/* Every output of a failed or refused repair stays untouched. */
static void check_failed_repair(const quorvel_repair* repair) {
    /* The out numbers start at 77, a value that would show any write, including a write of 0. The
       arrays carry FUZZ_MARK instead, so that fuzz_untouched can test them. The entry point also
       calls this with a NULL handle, which must behave as a failed repair does. */
    uint64_t iterations = 77;
    double relative = 77.0, worsts[6], medians[6];
    uint32_t counts[6], pair[2];
    float position[3];
    uint8_t kind = 77;
    int which;
    memset(counts, FUZZ_MARK, sizeof counts);
    memset(worsts, FUZZ_MARK, sizeof worsts);
    memset(medians, FUZZ_MARK, sizeof medians);
    memset(pair, FUZZ_MARK, sizeof pair);
    memset(position, FUZZ_MARK, sizeof position);
    fuzz_check(quorvel_repair_vertex_count(repair) == 0 && quorvel_repair_moved_count(repair) == 0 &&
                   quorvel_repair_crease_count(repair) == 0 &&
                   quorvel_repair_left_count(repair) == 0 &&
                   quorvel_repair_repair_count(repair, &iterations) == 0 &&
                   quorvel_repair_largest_displacement(repair, &relative) == 0.0,
               "a failed repair counts 0");
    fuzz_check(iterations == 77 && relative == 77.0, "a failed repair writes no out number");
    /* Covers the three scores that exist, 0 to 2, and one number on either side of them. */
    for (which = -1; which <= 3; ++which)
        fuzz_check(quorvel_repair_copy_score(repair, which, counts, worsts, medians) == 0,
                   "a failed repair has no score");
    /* Room for one element is enough here, since a failed repair has a count of 0 and must copy
       none. */
    quorvel_repair_copy_positions(repair, position);
    quorvel_repair_copy_creases(repair, pair, NULL, &kind, NULL, NULL, NULL, NULL);
    quorvel_repair_copy_left(repair, &kind, NULL, NULL, NULL, NULL, NULL);
    fuzz_check(fuzz_untouched(counts, sizeof counts) && fuzz_untouched(worsts, sizeof worsts) &&
                   fuzz_untouched(medians, sizeof medians) && fuzz_untouched(pair, sizeof pair) &&
                   fuzz_untouched(position, sizeof position) && kind == 77,
               "a failed repair copies nothing");
}

/* Takes any which, also negative ones. The arrays are marked afresh on each call, so an earlier
   score cannot pass for output of this one. */
static void check_score(const quorvel_repair* repair, int which) {
    uint32_t* counts = fuzz_marked(6, sizeof *counts);
    double* worsts = fuzz_marked(6, sizeof *worsts);
    double* medians = fuzz_marked(6, sizeof *medians);
    size_t poles = quorvel_repair_copy_score(repair, which, counts, worsts, medians);
    int k;
    if (which < 0 || which > 2) {
        fuzz_check(poles == 0, "a score of another which has no poles");
        fuzz_check(fuzz_untouched(counts, 6 * sizeof *counts) &&
                       fuzz_untouched(worsts, 6 * sizeof *worsts) &&
                       fuzz_untouched(medians, 6 * sizeof *medians),
                   "a score of another which writes nothing");
    } else {
        /* Tests one direction only: a count of 0 requires NaN in both numbers, while nothing is
           asked of a kind that has faults. */
        for (k = 0; k < 6; ++k)
            fuzz_check(counts[k] > 0 || (isnan(worsts[k]) && isnan(medians[k])),
                       "a kind with no fault has NaN for its worst and median");
        fuzz_check(counts[4] <= poles, "every pole turn is at an examined pole");
    }
    free(counts);
    free(worsts);
    free(medians);
}

/* After the early return for a failure, the input is known to be valid, so the code below may
   index positions, corners and listed faces without testing them again. */
static void repair_family(const poly_input* p, const double options[5], int which) {
    quorvel_repair* repair = quorvel_reflection_repair(
        p->positions, p->vertex_count, p->face_sizes, p->face_count, p->corners, p->corner_count,
        options[0], options[1], options[2], options[3], options[4], p->crease_pairs,
        p->crease_values, p->crease_count, p->faces, p->face_list_count);
    size_t nv, moved, nk, nl, i, changed = 0;
    uint64_t iterations = 0;
    double relative = -1.0, largest;
    float* positions;
    uint32_t* pairs;
    double *angles, *worsts;
    uint8_t *kinds, *passes, *resolved, *reasons;
    uint32_t *vertices, *ring_sizes;
    uint8_t* may_move;

    fuzz_check(repair != NULL, "quorvel_reflection_repair never returns NULL");
    fuzz_check((quorvel_repair_error(repair)[0] == '\0') == quorvel_repair_ok(repair),
               "an error text exactly on failure");
    fuzz_check(quorvel_repair_ok(repair) == (p->mesh_valid && p->list_valid),
               "the repair succeeds exactly on a valid mesh and face list");
    if (!quorvel_repair_ok(repair)) {
        check_failed_repair(repair);
        quorvel_repair_free(repair);
        return;
    }

    nv = quorvel_repair_vertex_count(repair);
    moved = quorvel_repair_moved_count(repair);
    nk = quorvel_repair_crease_count(repair);
    nl = quorvel_repair_left_count(repair);
    fuzz_check(nv == p->vertex_count, "one repaired position per input vertex");
    fuzz_check(moved <= nv, "no more moved vertices than vertices");
    quorvel_repair_repair_count(repair, &iterations);
    fuzz_check(iterations <= 8, "at most 8 repair rounds");
    largest = quorvel_repair_largest_displacement(repair, &relative);
    fuzz_check(moved > 0 || (largest == 0.0 && relative == 0.0),
               "nothing moved, no displacement");
    /* An unusable option is replaced by its default before the comparison: a limit of -1 is held
       to 0.1. The two small terms leave room for rounding, the second one for a limit of 0. */
    fuzz_check(!(relative > settled(options[3], 0.1) * (1.0 + 1e-6) + 1e-12),
               "no vertex moves past the move limit");

    /* Only the corners of listed faces may move. */
    may_move = calloc(nv + 1, 1);
    /* The extra byte in the request matters for a mesh without vertices, as calloc may return NULL
       for a size of 0 and this check would then fail. */
    fuzz_check(may_move != NULL, "the driver's buffers");
    /* A NULL list lets every vertex move. A list that is there but empty marks no face, so then no
       vertex may change at all. */
    if (p->faces == NULL) {
        memset(may_move, 1, nv);
    } else {
        size_t at = 0, f;
        uint8_t* listed = calloc(p->face_count + 1, 1);
        fuzz_check(listed != NULL, "the driver's buffers");
        for (i = 0; i < p->face_list_count; ++i) listed[p->faces[i]] = 1;
        for (f = 0; f < p->face_count; ++f) {
            for (i = 0; i < p->face_sizes[f]; ++i)
                if (listed[f]) may_move[p->corners[at + i]] = 1;
            /* Stands outside the test for a listed face because the corners of all faces lie end
               to end: after sizes 4 and 3 the third face starts at 7. Skipping unlisted faces
               would shift every later one. */
            at += p->face_sizes[f];
        }
        free(listed);
    }
    positions = fuzz_marked(3 * nv, sizeof *positions);
    quorvel_repair_copy_positions(repair, positions);
    quorvel_repair_copy_positions(repair, NULL);
    for (i = 0; i < nv; ++i) {
        int same = fuzz_same_floats(positions + 3 * i, p->positions + 3 * i, 3);
        changed += !same;
        fuzz_check(same || may_move[i], "a vertex outside the listed faces stays");
    }
    /* Only an upper bound: the repair may count more vertices as moved than show a difference
       here. */
    fuzz_check(changed <= moved, "every changed position is counted as moved");
    free(may_move);
    free(positions);

    check_score(repair, 0);
    check_score(repair, 1);
    check_score(repair, 2);
    /* The number from the input may repeat one of the three above or be out of range, which
       check_score tells apart. */
    check_score(repair, which);

    pairs = fuzz_marked(2 * nk, sizeof *pairs);
    angles = fuzz_marked(nk, sizeof *angles);
    kinds = fuzz_marked(nk, 1);
    passes = fuzz_marked(nk, 1);
    vertices = fuzz_marked(nk, sizeof *vertices);
    worsts = fuzz_marked(nk, sizeof *worsts);
    resolved = fuzz_marked(nk, 1);
    quorvel_repair_copy_creases(repair, pairs, angles, kinds, passes, vertices, worsts, resolved);
    quorvel_repair_copy_creases(repair, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    for (i = 0; i < nk; ++i) {
        /* The strict order rules out a pair of the same vertex twice, and bounding the larger one
           bounds the smaller one too. */
        fuzz_check(pairs[2 * i] < pairs[2 * i + 1] && pairs[2 * i + 1] < nv,
                   "a new crease is a pair of vertices, smaller first");
        fuzz_check(kinds[i] < 6 && passes[i] < 2 && resolved[i] < 2,
                   "a new crease answers a fault of a known kind");
        /* The crease angle goes through settled as well, so a NaN option is held to 30. The 1e-9
           allows for rounding. */
        fuzz_check(!(angles[i] < settled(options[4], 30.0) - 1e-9),
                   "a new crease turns by at least the crease angle");
    }
    if (nk == 0) fuzz_check(fuzz_untouched(pairs, sizeof *pairs), "no crease, nothing copied");
    free(pairs);
    free(angles);
    free(kinds);
    free(passes);
    free(vertices);
    free(worsts);
    free(resolved);

    kinds = fuzz_marked(nl, 1);
    passes = fuzz_marked(nl, 1);
    vertices = fuzz_marked(nl, sizeof *vertices);
    ring_sizes = fuzz_marked(nl, sizeof *ring_sizes);
    worsts = fuzz_marked(nl, sizeof *worsts);
    reasons = fuzz_marked(nl, 1);
    quorvel_repair_copy_left(repair, kinds, passes, vertices, ring_sizes, worsts, reasons);
    quorvel_repair_copy_left(repair, NULL, NULL, NULL, NULL, NULL, NULL);
    for (i = 0; i < nl; ++i) {
        fuzz_check(kinds[i] < 6 && passes[i] < 2 && reasons[i] <= 5,
                   "a fault left has a known kind, pass and reason");
        /* As in check_family, the pass decides whether the number is a face or a vertex. */
        fuzz_check(passes[i] == 0 ? vertices[i] < p->face_count : vertices[i] < nv,
                   "a fault left names a face or a vertex");
    }
    if (nl == 0) fuzz_check(fuzz_untouched(reasons, 1), "nothing left, nothing copied");
    free(kinds);
    free(passes);
    free(vertices);
    free(ring_sizes);
    free(worsts);
    free(reasons);
    quorvel_repair_free(repair);
}

/* The first three options go to both the check and the repair; the fourth is the move limit and
   the fifth the crease angle, which only the repair takes. */
int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_bytes in = {data, size, 0};
    uint8_t flags = fuzz_byte(&in);
    double options[5];
    int k, which;
    poly_input p;

    for (k = 0; k < 5; ++k) options[k] = fuzz_double(&in);
    /* The cast to int8_t makes half of the byte values negative, so 255 becomes -1. The byte is
       read even when the repair is skipped, which keeps the mesh at the same place in the input. */
    which = (int)(int8_t)fuzz_byte(&in);
    read_input(&in, flags, &p);

    check_family(&p, options[0], options[1], options[2]);
    if (!(flags & SKIP_REPAIR)) repair_family(&p, options, which);

    fuzz_check(!quorvel_reflection_ok(NULL) && !quorvel_repair_ok(NULL) &&
                   strcmp(quorvel_reflection_error(NULL), "no reflection check") == 0 &&
                   strcmp(quorvel_repair_error(NULL), "no reflection repair") == 0,
               "a NULL handle fails with its text");
    /* Runs the whole list of failure checks on a NULL handle, so each reader used there must
       accept one. */
    check_failed_repair(NULL);
    quorvel_reflection_free(NULL);
    quorvel_repair_free(NULL);
    free_input(&p);
    return 0;
}
