/* The UV coordinates and seams of a result as a host sees them: built as
 * C99 against the shared library alone, over real remesh results of a
 * closed and an open box, asked once, again, and from several threads at
 * once. Each check prints its failure; the run ends with the counts. */
#define _POSIX_C_SOURCE 200809L
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "quorvel.h"

/* A box [-1, 1]^3 of 12 triangles, outward; the last two close the top. */
static const float kBox[] = {-1, -1, -1, -1, 1, -1, 1, 1, -1, 1, -1, -1,
                             -1, -1, 1,  -1, 1, 1,  1, 1, 1,  1, -1, 1};
static const uint32_t kBoxTriangles[] = {0, 1, 3, 3, 1, 2, 0, 4, 1, 1, 4, 5, 3, 2, 7, 7, 2, 6,
                                         4, 0, 3, 7, 4, 3, 1, 5, 6, 2, 1, 6, 6, 5, 4, 6, 4, 7};

static quorvel_result* remesh_box(size_t triangles) {
    return quorvel_remesh(kBox, 8, kBoxTriangles, triangles, NULL, 0, NULL, NULL, NULL, 0, NULL,
                          NULL, NULL, 0, NULL, NULL, 0, NULL, "quads = 300", NULL, NULL);
}

/* Everything a host copies out of a result for its UVs. A guard value
 * follows every buffer, so a copy that runs past its count shows. */
#define GUARD 12345.0f
#define GUARD_INDEX 0xC0FFEEu

typedef struct {
    size_t nv, nf, nk, ns;
    int32_t* sizes;
    uint32_t* corners;
    float* uv[2]; /* grid, atlas: 2 per corner, then two guards */
    uint32_t* seams;
} Uvs;

static void* filled_floats(size_t n) {
    float* out = malloc((n + 2) * sizeof *out);
    size_t i;
    for (i = 0; i < n + 2; ++i) out[i] = GUARD;
    return out;
}

/* Copies the faces and, in the given order, the UV sets and the seams. */
static Uvs read_uvs(const quorvel_result* r, int seams_first) {
    Uvs u;
    int which;
    memset(&u, 0, sizeof u);
    u.nv = quorvel_result_vertex_count(r);
    u.nf = quorvel_result_face_count(r);
    u.nk = quorvel_result_corner_count(r);
    u.sizes = malloc((u.nf + 1) * sizeof *u.sizes);
    u.corners = malloc((u.nk + 1) * sizeof *u.corners);
    quorvel_result_copy_faces(r, u.sizes, u.corners);
    if (seams_first) u.ns = quorvel_result_seam_count(r);
    for (which = 0; which < 2; ++which) {
        u.uv[which] = filled_floats(2 * u.nk);
        CHECK(quorvel_result_copy_uv(r, which, u.uv[which]) == 1);
    }
    if (!seams_first) u.ns = quorvel_result_seam_count(r);
    u.seams = malloc((2 * u.ns + 1) * sizeof *u.seams);
    u.seams[2 * u.ns] = GUARD_INDEX;
    quorvel_result_copy_seams(r, u.seams);
    return u;
}

static void free_uvs(Uvs* u) {
    free(u->sizes);
    free(u->corners);
    free(u->uv[0]);
    free(u->uv[1]);
    free(u->seams);
}

static int same_uvs(const Uvs* a, const Uvs* b) {
    return a->nk == b->nk && a->ns == b->ns &&
           memcmp(a->uv[0], b->uv[0], 2 * a->nk * sizeof(float)) == 0 &&
           memcmp(a->uv[1], b->uv[1], 2 * a->nk * sizeof(float)) == 0 &&
           memcmp(a->seams, b->seams, 2 * a->ns * sizeof(uint32_t)) == 0;
}

/* ---- undirected edges with the number of face sides on each ---------- */

typedef struct {
    uint32_t a, b;
} Edge;

static int edge_order(const void* x, const void* y) {
    const Edge* p = x;
    const Edge* q = y;
    if (p->a != q->a) return p->a < q->a ? -1 : 1;
    if (p->b != q->b) return p->b < q->b ? -1 : 1;
    return 0;
}

/* Every face side as (smaller, larger), sorted; *n gets their number. */
static Edge* sorted_sides(const Uvs* u, size_t* n) {
    Edge* sides = malloc((u->nk + 1) * sizeof *sides);
    size_t f, j, first = 0;
    *n = 0;
    for (f = 0; f < u->nf; ++f) {
        const size_t size = (size_t)u->sizes[f];
        for (j = 0; j < size; ++j) {
            const uint32_t p = u->corners[first + j], q = u->corners[first + (j + 1) % size];
            sides[*n].a = p < q ? p : q;
            sides[*n].b = p < q ? q : p;
            ++*n;
        }
        first += size;
    }
    qsort(sides, *n, sizeof *sides, edge_order);
    return sides;
}

static size_t sides_on(const Edge* sides, size_t n, Edge e) {
    const Edge* hit = bsearch(&e, sides, n, sizeof *sides, edge_order);
    size_t count = 0;
    if (hit == NULL) return 0;
    while (hit > sides && edge_order(hit - 1, &e) == 0) --hit;
    while (hit < sides + n && edge_order(hit, &e) == 0) ++hit, ++count;
    return count;
}

/* ---- the checks ------------------------------------------------------ */

/* Both sets fill exactly two floats per corner. */
static void one_pair_per_corner(const Uvs* u) {
    int which;
    size_t i;
    for (which = 0; which < 2; ++which) {
        int filled = 1;
        for (i = 0; i < 2 * u->nk; ++i)
            if (u->uv[which][i] == GUARD) filled = 0;
        CHECK(filled);
        CHECK(u->uv[which][2 * u->nk] == GUARD && u->uv[which][2 * u->nk + 1] == GUARD);
    }
    CHECK(u->seams[2 * u->ns] == GUARD_INDEX);
}

static void grid_uvs_are_whole_on_quads(const Uvs* u) {
    size_t f, j, first = 0;
    int whole = 1;
    for (f = 0; f < u->nf; ++f) {
        if (u->sizes[f] == 4)
            for (j = 0; j < 8; ++j) {
                const float x = u->uv[0][2 * first + j];
                if (x != floorf(x)) whole = 0;
            }
        first += (size_t)u->sizes[f];
    }
    CHECK(whole);
}

/* Strictly inside a counter-clockwise convex polygon, away from its edges. */
static int well_inside(const float* uv, size_t n, double x, double y) {
    size_t i;
    for (i = 0; i < n; ++i) {
        const double ax = uv[2 * i], ay = uv[2 * i + 1];
        const double bx = uv[2 * ((i + 1) % n)], by = uv[2 * ((i + 1) % n) + 1];
        const double length = hypot(bx - ax, by - ay);
        if (length > 0 && (bx - ax) * (y - ay) - (by - ay) * (x - ax) <= 1e-7 * length) return 0;
    }
    return 1;
}

/* The atlas lies strictly inside (0, 1), and no point of it is covered by
 * two faces (so by no two charts): a raster of sample points. */
#define RASTER 1024

static void atlas_inside_without_overlap(const Uvs* u) {
    unsigned char* cover = calloc((size_t)RASTER * RASTER, 1);
    size_t f, i, first = 0;
    int inside = 1, overlap = 0;
    for (i = 0; i < 2 * u->nk; ++i)
        if (!(u->uv[1][i] > 0.0f && u->uv[1][i] < 1.0f)) inside = 0;
    CHECK(inside);
    for (f = 0; f < u->nf && inside; ++f) {
        const size_t n = (size_t)u->sizes[f];
        const float* poly = u->uv[1] + 2 * first;
        float lo[2] = {1, 1}, hi[2] = {0, 0};
        int x, y;
        first += n;
        if (n < 3) continue;
        for (i = 0; i < n; ++i) {
            int k;
            for (k = 0; k < 2; ++k) {
                if (poly[2 * i + k] < lo[k]) lo[k] = poly[2 * i + k];
                if (poly[2 * i + k] > hi[k]) hi[k] = poly[2 * i + k];
            }
        }
        for (x = (int)(lo[0] * RASTER); x <= (int)(hi[0] * RASTER) && x < RASTER; ++x)
            for (y = (int)(lo[1] * RASTER); y <= (int)(hi[1] * RASTER) && y < RASTER; ++y)
                if (well_inside(poly, n, (x + 0.5) / RASTER, (y + 0.5) / RASTER) &&
                    cover[(size_t)x * RASTER + y]++ != 0)
                    overlap = 1;
    }
    CHECK(!overlap);
    free(cover);
}

/* Seams: sorted, unique, smaller vertex first, each between two faces
 * (never a border edge); and every inner vertex where three or five faces
 * meet has a seam. */
static void seams_sit_between_faces_and_round_irregular_vertices(const Uvs* u) {
    size_t n, i, irregular = 0, seamed = 0;
    Edge* sides = sorted_sides(u, &n);
    size_t* degree = calloc(u->nv + 1, sizeof *degree);
    unsigned char* border = calloc(u->nv + 1, 1);
    unsigned char* on_seam = calloc(u->nv + 1, 1);
    int ordered = 1, between = 1;
    for (i = 0; i < u->ns; ++i) {
        Edge e;
        e.a = u->seams[2 * i];
        e.b = u->seams[2 * i + 1];
        if (!(e.a < e.b)) ordered = 0;
        if (i > 0 && !(u->seams[2 * i - 2] < e.a || (u->seams[2 * i - 2] == e.a && u->seams[2 * i - 1] < e.b)))
            ordered = 0;
        if (sides_on(sides, n, e) != 2) between = 0;
        if (e.a < u->nv && e.b < u->nv) on_seam[e.a] = on_seam[e.b] = 1;
    }
    CHECK(ordered);
    CHECK(between);
    for (i = 0; i < n; ++i) {
        size_t count = 1;
        while (i + 1 < n && edge_order(&sides[i], &sides[i + 1]) == 0) ++i, ++count;
        ++degree[sides[i].a];
        ++degree[sides[i].b];
        if (count == 1) border[sides[i].a] = border[sides[i].b] = 1;
    }
    for (i = 0; i < u->nv; ++i) {
        if (border[i] || (degree[i] != 3 && degree[i] != 5)) continue;
        ++irregular;
        if (on_seam[i]) ++seamed;
    }
    CHECK(irregular > 0);
    CHECK(seamed == irregular);
    free(sides);
    free(degree);
    free(border);
    free(on_seam);
}

/* ---- repeated and concurrent requests -------------------------------- */

typedef struct {
    const quorvel_result* result;
    int seams_first;
    Uvs read;
} Reader;

static void* read_in_thread(void* arg) {
    Reader* reader = arg;
    reader->read = read_uvs(reader->result, reader->seams_first);
    return NULL;
}

static void uvs_of_a_run(size_t triangles, int open) {
    quorvel_result* r = remesh_box(triangles);
    quorvel_result* again = remesh_box(triangles);
    Uvs first, second;
    Reader readers[4];
    pthread_t threads[4];
    size_t i;
    float untouched[2] = {GUARD, GUARD};
    CHECK(quorvel_result_ok(r) == 1 && quorvel_result_ok(again) == 1);
    if (!quorvel_result_ok(r) || !quorvel_result_ok(again)) {
        fprintf(stderr, "remesh failed: %s\n", quorvel_result_error(r));
        quorvel_result_free(r);
        quorvel_result_free(again);
        return;
    }
    first = read_uvs(r, 0);
    CHECK(first.nk >= 4 * first.nf && first.ns > 0);
    one_pair_per_corner(&first);
    grid_uvs_are_whole_on_quads(&first);
    atlas_inside_without_overlap(&first);
    seams_sit_between_faces_and_round_irregular_vertices(&first);
    if (open) {
        size_t n, k, borders = 0;
        Edge* sides = sorted_sides(&first, &n);
        for (k = 0; k < n; ++k)
            if ((k == 0 || edge_order(&sides[k - 1], &sides[k]) != 0) &&
                (k + 1 == n || edge_order(&sides[k], &sides[k + 1]) != 0))
                ++borders;
        CHECK(borders > 0); /* the seams above were checked against a border */
        free(sides);
    }
    CHECK(quorvel_result_copy_uv(r, 2, untouched) == 0 && untouched[0] == GUARD);

    /* Asked again, the same data. */
    second = read_uvs(r, 1);
    CHECK(same_uvs(&first, &second));
    free_uvs(&second);

    /* Four threads making the first request of a second handle of the same
     * run at once, in both orders: all read what the first handle gave. */
    for (i = 0; i < 4; ++i) {
        readers[i].result = again;
        readers[i].seams_first = (int)(i % 2);
        CHECK(pthread_create(&threads[i], NULL, read_in_thread, &readers[i]) == 0);
    }
    for (i = 0; i < 4; ++i) {
        pthread_join(threads[i], NULL);
        CHECK(same_uvs(&first, &readers[i].read));
        free_uvs(&readers[i].read);
    }
    free_uvs(&first);
    quorvel_result_free(r);
    quorvel_result_free(again);
}

int main(void) {
    uvs_of_a_run(12, 0); /* the closed box */
    uvs_of_a_run(10, 1); /* without its top */
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
