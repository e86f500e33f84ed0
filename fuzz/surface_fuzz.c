/* Fuzzes the surface family: a surface over a fuzzed triangle mesh, then a
 * run of questions (exp, log, at, along, lay) with NaN, infinite, huge and
 * tiny numbers, NULL arguments and NULL handles; the surface may be freed
 * part way, and every laid curve is read again after it is gone.
 * Checks what the header promises: a handle always comes back, exactly a
 * readable mesh with a triangle gives a surface, a refused question writes
 * nothing, an answer lies where it should, and a laid curve holds every
 * control point and its torn segments in order.
 * Input (no settings text): the mesh with a corner map when a flag
 * byte asks (see fuzz_input.h), then the questions: a question byte and
 * its numbers each. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_input.h"
#include "quorvel.h"

/* Bits of a question byte above the question kind (the low 3 bits). */
enum {
    NULL_OUTPUT = 8,
    /* Matters only to the questions that read a curve; a further input byte picks which of its
       arrays is dropped. */
    NULL_ARRAY = 16,
    CLOSED = 32,
    WITH_FLAGS = 64,
    /* The surface is not made again, so each later question in the run also gets a NULL handle. */
    FREE_SURFACE_FIRST = 128, /* the surface is freed before this question */
};

#define MOST_QUESTIONS 8
#define MOST_CURVE_POINTS 8

/* What a lay question leaves behind for the end of the run: the handle, its counts and a copy of
   its points, to compare once the surface is gone. The record owns the handle and the copy. */
typedef struct {
    quorvel_laid* laid;
    size_t points;
    size_t torn;
    double* copied;
} laid_record;

/* With FUZZ_FINITE_ONLY set in the environment, points, handles and
 * tangents stay finite, so that a run can go past a library that takes
 * non-finite ones; steps and fractions keep their extreme values. */
static int finite_only = -1;

/* A coordinate of the fuzz_float table, widened. */
static double coordinate(fuzz_bytes* in) {
    double v = (double)fuzz_float(in);
    /* The environment is looked up once, at the first coordinate, and -1 means not yet. The number
       is drawn before this, so the input is read the same way with or without the variable. */
    if (finite_only < 0) finite_only = getenv("FUZZ_FINITE_ONLY") != NULL;
    return finite_only && !isfinite(v) ? 0.5 : v;
}

static void triple(fuzz_bytes* in, double out[3]) {
    int k;
    for (k = 0; k < 3; ++k) out[k] = coordinate(in);
}

static int finite3(const double* p) { return isfinite(p[0]) && isfinite(p[1]) && isfinite(p[2]); }

/* An empty array counts as finite, and its pointer is then never read. */
static int all_finite(const double* a, size_t n) {
    size_t i;
    for (i = 0; i < n; ++i)
        if (!isfinite(a[i])) return 0;
    return 1;
}

/* A fraction: mostly in [-0.25, 1.25], else from the extreme table. */
static double fraction(fuzz_bytes* in) {
    uint8_t k = fuzz_byte(in);
    /* The 240 values below 0xF0 spread evenly, 0 giving -0.25 and 239 giving 1.25, so some
       fractions fall just outside [0, 1]. The other 16 values take a second read from the extreme
       table. */
    if (k < 0xF0) return (double)k / 0xEF * 1.5 - 0.25;
    return fuzz_double(in);
}

/* Whether read_triangle_mesh takes the mesh, by the header's rules. */
static int mesh_readable(const fuzz_mesh* m) {
    size_t i;
    for (i = 0; i < 3 * m->triangle_count; ++i) {
        uint32_t v = m->triangles[i];
        if (m->corner_map != NULL) {
            /* With a corner map a triangle names a corner, so the index must be tested against the
               corner count before the map is read. The vertex found there is then tested like a
               direct one. */
            if (v >= m->corner_count) return 0;
            v = m->corner_map[v];
        }
        if (v >= m->vertex_count) return 0;
    }
    /* A mesh without triangles ends up here too, so the caller has to test the triangle count
       separately. */
    return 1;
}

/* One curve of n control points, with three numbers a point in each of the first three arrays. It
   owns its arrays; flags is NULL unless the question asks for them. */
typedef struct {
    size_t n;
    double* positions;
    double* in_handles;
    double* out_handles;
    uint8_t* flags;
} curve;

/* Fills all arrays before it drops one, so NULL_ARRAY does not shift the numbers read before it.
   The curve may have 0 to 8 points, so curves too short for a segment are asked about as well. */
static void read_curve(fuzz_bytes* in, uint8_t question, curve* c) {
    size_t i;
    c->n = fuzz_byte(in) % (MOST_CURVE_POINTS + 1);
    c->positions = fuzz_marked(3 * c->n, sizeof(double));
    c->in_handles = fuzz_marked(3 * c->n, sizeof(double));
    c->out_handles = fuzz_marked(3 * c->n, sizeof(double));
    c->flags = (question & WITH_FLAGS) ? fuzz_marked(c->n, 1) : NULL;
    for (i = 0; i < 3 * c->n; ++i) c->positions[i] = coordinate(in);
    for (i = 0; i < 3 * c->n; ++i) c->in_handles[i] = coordinate(in) / 4.0;
    for (i = 0; i < 3 * c->n; ++i) c->out_handles[i] = coordinate(in) / 4.0;
    for (i = 0; c->flags != NULL && i < c->n; ++i) c->flags[i] = fuzz_byte(in);
    if (question & NULL_ARRAY) {
        /* One of the three arrays goes missing. */
        double** missing[3] = {&c->positions, &c->in_handles, &c->out_handles};
        /* Points at the field itself, so that it can be set to NULL after the free. curve_whole
           then sees the gap, and free_curve does not free the array twice. */
        double** gone = missing[fuzz_byte(in) % 3];
        free(*gone);
        *gone = NULL;
    }
}

static void free_curve(curve* c) {
    free(c->positions);
    free(c->in_handles);
    free(c->out_handles);
    free(c->flags);
}

/* The curve's arrays are all there and make a segment. */
static int curve_whole(const curve* c) {
    return c->positions != NULL && c->in_handles != NULL && c->out_handles != NULL && c->n >= 2;
}

/* Every number of a whole curve is finite. */
static int curve_finite(const curve* c) {
    /* Reads all three arrays, so it must come after a check that the curve is whole. The questions
       below keep to that order. */
    return all_finite(c->positions, 3 * c->n) && all_finite(c->in_handles, 3 * c->n) &&
           all_finite(c->out_handles, 3 * c->n);
}

static int step_sound(double step) { return isfinite(step) && step > 0.0; }

/* Most checks run one way: an answer requires sound arguments, but a refusal needs no reason
   beyond having written nothing. The surface may be NULL, and then no question may be answered.
   Results must be finite only when all mesh positions are, which finite_mesh tells. */
static void ask(const struct quorvel_surface* surface, int finite_mesh, uint8_t question,
                fuzz_bytes* in, laid_record* laid) {
    double a[3], b[3], out[3];
    int ok;
    memset(out, FUZZ_MARK, sizeof out);
    /* The kind is the whole byte modulo 5, so the flag bits take part in it: 8 is a 3, along with
       a NULL output, and 10 is a 0, exp with a NULL output. */
    switch (question % 5) {
        case 0:
            triple(in, a);
            triple(in, b);
            ok = quorvel_surface_exp(surface, a, b, (question & NULL_OUTPUT) ? NULL : out);
            fuzz_check(!ok || (quorvel_surface_ok(surface) && !(question & NULL_OUTPUT)),
                       "exp answers only with a surface and an output");
            fuzz_check(!ok || (finite3(a) && finite3(b)), "exp refuses a non-finite argument");
            fuzz_check(ok || fuzz_untouched(out, sizeof out), "a refused exp writes nothing");
            fuzz_check(!ok || !finite_mesh || finite3(out), "exp ends at a finite point");
            break;
        case 1:
            triple(in, a);
            triple(in, b);
            ok = quorvel_surface_log(surface, a, b, (question & NULL_OUTPUT) ? NULL : out);
            fuzz_check(!ok || (quorvel_surface_ok(surface) && !(question & NULL_OUTPUT)),
                       "log answers only with a surface and an output");
            fuzz_check(!ok || (finite3(a) && finite3(b)), "log refuses a non-finite argument");
            fuzz_check(ok || fuzz_untouched(out, sizeof out), "a refused log writes nothing");
            fuzz_check(!ok || !finite_mesh || finite3(out), "log gives a finite tangent");
            break;
        case 2: {
            curve c;
            double t = fraction(in), step = fuzz_double(in);
            uint64_t segment = fuzz_index(in, MOST_CURVE_POINTS);
            int closed = (question & CLOSED) != 0;
            read_curve(in, question, &c);
            ok = quorvel_surface_at(surface, c.positions, c.in_handles, c.out_handles, c.flags, c.n,
                                    t, step, closed, segment,
                                    (question & NULL_OUTPUT) ? NULL : out);
            /* An infinite fraction is not held against the answer, only NaN is. This check also
               has to precede the next two, which read the arrays and use n - 1. */
            fuzz_check(!ok || (quorvel_surface_ok(surface) && !(question & NULL_OUTPUT) &&
                               curve_whole(&c) && step_sound(step) && !isnan(t)),
                       "at refuses a missing curve, a bad step or a NaN fraction");
            fuzz_check(!ok || curve_finite(&c), "at refuses a non-finite curve");
            /* A closed curve has one segment more, from the last point back to the first: four
               points make 3 segments open and 4 closed. An answer implies n is at least 2, so n -
               1 cannot wrap. */
            fuzz_check(!ok || segment < (closed ? c.n : c.n - 1), "at refuses a segment past the end");
            fuzz_check(ok || fuzz_untouched(out, sizeof out), "a refused at writes nothing");
            fuzz_check(!ok || !finite_mesh || finite3(out), "at gives a finite point");
            free_curve(&c);
            break;
        }
        case 3: {
            curve c;
            double step = fuzz_double(in), query[3], t_out;
            uint64_t segment_out;
            int closed = (question & CLOSED) != 0;
            memset(&t_out, FUZZ_MARK, sizeof t_out);
            memset(&segment_out, FUZZ_MARK, sizeof segment_out);
            triple(in, query);
            read_curve(in, question, &c);
            /* Only the segment output is ever NULL. The fraction output is always given, so the
               check for a refusal also shows that it was not written on its own. */
            ok = quorvel_surface_along(surface, c.positions, c.in_handles, c.out_handles, c.flags,
                                       c.n, step, closed, query,
                                       (question & NULL_OUTPUT) ? NULL : &segment_out, &t_out);
            fuzz_check(!ok || (quorvel_surface_ok(surface) && !(question & NULL_OUTPUT) &&
                               curve_whole(&c) && step_sound(step)),
                       "along refuses a missing curve or a bad step");
            fuzz_check(!ok || (curve_finite(&c) && finite3(query)),
                       "along refuses a non-finite curve or query point");
            fuzz_check(ok || (fuzz_untouched(&t_out, sizeof t_out) &&
                              fuzz_untouched(&segment_out, sizeof segment_out)),
                       "a refused along writes nothing");
            /* The fraction has to lie in [0, 1] even though the at question takes fractions
               outside it. */
            fuzz_check(!ok || (segment_out < (closed ? c.n : c.n - 1) && t_out >= 0.0 &&
                               t_out <= 1.0),
                       "along gives a segment of the curve and a fraction in [0, 1]");
            free_curve(&c);
            break;
        }
        default: {
            curve c;
            double spacing = fuzz_double(in);
            int closed = (question & CLOSED) != 0;
            size_t i, segments;
            uint32_t* torn;
            read_curve(in, question, &c);
            /* Unlike the other questions, this one reports a refusal as a handle with no points
               and no torn segments, so it must be freed whatever the arguments were. */
            laid->laid = quorvel_surface_lay(surface, c.positions, c.in_handles, c.out_handles,
                                             c.flags, c.n, spacing, closed);
            fuzz_check(laid->laid != NULL, "quorvel_surface_lay never returns NULL");
            laid->points = quorvel_laid_point_count(laid->laid);
            laid->torn = quorvel_laid_torn_count(laid->laid);
            fuzz_check((laid->points == 0 && laid->torn == 0) ||
                           (quorvel_surface_ok(surface) && curve_whole(&c) && step_sound(spacing)),
                       "lay gives an empty curve for a missing curve or a bad spacing");
            fuzz_check((laid->points == 0 && laid->torn == 0) || curve_finite(&c),
                       "lay gives an empty curve for a non-finite curve");
            /* The test for fewer than two points comes first because n - 1 would wrap to a huge
               number for an empty curve and make the bounds below worthless. */
            segments = c.n < 2 ? 0 : closed ? c.n : c.n - 1;
            fuzz_check(laid->points == 0 || laid->points >= c.n,
                       "a laid curve passes every control point");
            fuzz_check(laid->torn <= segments, "no more torn segments than segments");
            /* Kept in the record and not freed here, as the entry point compares it with a second
               copy later. */
            laid->copied = fuzz_marked(3 * laid->points, sizeof(double));
            torn = fuzz_marked(laid->torn, sizeof *torn);
            quorvel_laid_copy_points(laid->laid, laid->copied);
            quorvel_laid_copy_torn(laid->laid, torn);
            quorvel_laid_copy_points(laid->laid, NULL);
            quorvel_laid_copy_torn(laid->laid, NULL);
            fuzz_check(!finite_mesh || all_finite(laid->copied, 3 * laid->points),
                       "laid points are finite");
            for (i = 0; i < laid->torn; ++i) {
                fuzz_check(torn[i] < segments, "a torn segment is a segment of the curve");
                /* Strictly ascending, so no segment can be listed twice. */
                fuzz_check(i == 0 || torn[i - 1] < torn[i], "torn segments ascend");
            }
            free(torn);
            free_curve(&c);
            break;
        }
    }
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_bytes in = {data, size, 0};
    fuzz_mesh mesh;
    struct quorvel_surface* surface;
    laid_record laid[MOST_QUESTIONS];
    int questions, q, finite_mesh;
    size_t i;

    fuzz_read_mesh(&in, 1, &mesh);
    questions = fuzz_byte(&in) % (MOST_QUESTIONS + 1);
    finite_mesh = 1;
    /* isfinite may return any nonzero number, so it is turned into 0 or 1 before the &=, which
       would otherwise lose a result such as 2. Vertices that no triangle uses count as well. */
    for (i = 0; i < 3 * mesh.vertex_count; ++i) finite_mesh &= isfinite(mesh.positions[i]) != 0;

    surface = quorvel_surface(mesh.positions, mesh.vertex_count, mesh.triangles,
                              mesh.triangle_count, mesh.corner_map, mesh.corner_count);
    fuzz_check(surface != NULL, "quorvel_surface never returns NULL");
    fuzz_check((quorvel_surface_error(surface)[0] == '\0') == quorvel_surface_ok(surface),
               "an error text exactly on failure");
    /* The expected answer is worked out from the mesh arrays alone. Positions play no part in it,
       so a mesh with NaN positions must still give a surface. */
    fuzz_check(quorvel_surface_ok(surface) ==
                   (mesh_readable(&mesh) && mesh.triangle_count > 0),
               "a surface exactly for a readable mesh with a triangle");
    fuzz_check(!mesh_readable(&mesh) || mesh.triangle_count > 0 ||
                   strcmp(quorvel_surface_error(surface), "the mesh has no triangle") == 0,
               "no triangle, \"the mesh has no triangle\"");

    /* Must come before the questions: a record whose handle stays NULL is how the last loop knows
       that the question was not a lay. */
    memset(laid, 0, sizeof laid);
    for (q = 0; q < questions; ++q) {
        uint8_t question = fuzz_byte(&in);
        if ((question & FREE_SURFACE_FIRST) && surface != NULL) {
            quorvel_surface_free(surface);
            /* Setting the pointer to NULL keeps a second request from freeing the surface twice,
               and sends the remaining questions to a NULL handle. */
            surface = NULL;
        }
        ask(surface, finite_mesh, question, &in, &laid[q]);
    }
    /* Has to come before the loop below, which is about laid curves whose surface is gone. The
       pointer may already be NULL, so the function must accept that. */
    quorvel_surface_free(surface);

    /* Laid curves outlive their surface, unchanged. */
    for (q = 0; q < questions; ++q) {
        double* again;
        if (laid[q].laid == NULL) continue;
        fuzz_check(quorvel_laid_point_count(laid[q].laid) == laid[q].points &&
                       quorvel_laid_torn_count(laid[q].laid) == laid[q].torn,
                   "a laid curve keeps its counts after its surface is freed");
        again = fuzz_marked(3 * laid[q].points, sizeof *again);
        quorvel_laid_copy_points(laid[q].laid, again);
        /* Compares bytes and not numbers, so coordinates that are NaN, possible on a mesh that is
           not finite, still match themselves. For an empty curve it compares 0 bytes. */
        fuzz_check(memcmp(again, laid[q].copied, 3 * laid[q].points * sizeof *again) == 0,
                   "a laid curve keeps its points after its surface is freed");
        free(again);
        free(laid[q].copied);
        quorvel_laid_free(laid[q].laid);
    }

    fuzz_check(!quorvel_surface_ok(NULL) && strcmp(quorvel_surface_error(NULL), "no mesh") == 0 &&
                   quorvel_laid_point_count(NULL) == 0 && quorvel_laid_torn_count(NULL) == 0,
               "NULL handles answer nothing");
    quorvel_laid_copy_points(NULL, NULL);
    quorvel_laid_copy_torn(NULL, NULL);
    quorvel_laid_free(NULL);
    fuzz_free_mesh(&mesh);
    return 0;
}
