/* What a host sees of the library: built as C99 and linked against the
 * shared library alone. Each check prints its failure; the run ends with
 * the pass/fail counts. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "quorvel.h"

/* Evaluates actual once, so a call passed in runs a single time, and counts a null text as a
   failure where strcmp would crash. A failure is counted and printed but does not leave the test,
   so later lines must cope with a wrong result. The do-while makes the macro one statement, which
   lets it stand in an if with an else. */
#define CHECK_TEXT(actual, expected)                                               \
    do {                                                                           \
        const char* a_ = (actual);                                                 \
        if (a_ != NULL && strcmp(a_, (expected)) == 0) {                           \
            ++passed;                                                              \
        } else {                                                                   \
            ++failed;                                                              \
            fprintf(stderr, "%s:%d: text \"%s\", expected \"%s\"\n", __FILE__, __LINE__, \
                    a_ ? a_ : "(null)", (expected));                               \
        }                                                                          \
    } while (0)

/* Like CHECK_TEXT, for the texts whose tail belongs to the core. */
#define CHECK_PREFIX(actual, prefix)                                                 \
    do {                                                                             \
        const char* a_ = (actual);                                                   \
        if (a_ != NULL && strncmp(a_, (prefix), strlen(prefix)) == 0) {              \
            ++passed;                                                                \
        } else {                                                                     \
            ++failed;                                                                \
            fprintf(stderr, "%s:%d: text \"%s\", expected to start \"%s\"\n", __FILE__, \
                    __LINE__, a_ ? a_ : "(null)", (prefix));                         \
        }                                                                            \
    } while (0)

/* The library answers the version of the header it was built with; the
 * macros agree with each other, as a host's #if reads them. */
#if QUORVEL_VERSION != QUORVEL_VERSION_MAJOR * 10000 + QUORVEL_VERSION_MINOR * 100 + QUORVEL_VERSION_PATCH
#error "QUORVEL_VERSION is not made of its parts"
#endif
static void version_is_stable(void) {
    const char* first = quorvel_version();
    char parts[32];
    CHECK_TEXT(first, QUORVEL_VERSION_STRING);
    /* Rebuilds the text from the three numbers, so the string macro and the number macros cannot
       drift apart unnoticed. */
    snprintf(parts, sizeof parts, "%d.%d.%d", QUORVEL_VERSION_MAJOR, QUORVEL_VERSION_MINOR,
             QUORVEL_VERSION_PATCH);
    CHECK_TEXT(first, parts);
    /* Compares addresses and not texts: a second call must return the same pointer. */
    CHECK(quorvel_version() == first);
}

/* ---- a remesh call with every argument named ------------------------- */

typedef struct {
    /* Three floats per vertex, nv vertices. */
    const float* positions;
    size_t nv;
    const uint32_t* triangles;
    /* Counts triangles, not indices: the cube has 36 indices and nt is 12. */
    size_t nt;
    /* When a map is given, the triangles' indices are checked against its nc entries and not
       against the nv vertices. */
    const uint32_t* corner_map;
    size_t nc;
    /* One weight per vertex, from 0 to 1. */
    const float* weights;
    /* One group number per input triangle. */
    const uint32_t* face_groups;
    /* Two vertex indices per edge, ne edges. */
    const uint32_t* guide_edges;
    size_t ne;
    /* The points of the curves end to end, three floats each. curve_counts says how many belong to
       each curve, and no total is passed. */
    const float* curve_points;
    const uint32_t* curve_counts;
    const uint8_t* curve_flags;
    size_t n_curves;
    const float* pole_positions;
    /* One per pole; 3 and 5 are accepted. */
    const uint8_t* pole_valences;
    size_t n_poles;
    const char* preset;
    const char* settings;
    /* Null runs without a callback. */
    quorvel_progress progress;
    void* user_data;
} Call;

static const float kCube[] = {-1, -1, -1, -1, 1, -1, 1, 1, -1, 1, -1, -1,
                              -1, -1, 1,  -1, 1, 1,  1, 1, 1,  1, -1, 1};
/* Two triangles in a row make one side, wound to face outwards: the first, 0 1 3, has its normal
   along -z. Vertex k + 4 lies straight above vertex k, for k from 0 to 3. */
static const uint32_t kCubeTriangles[] = {0, 1, 3, 3, 1, 2, 0, 4, 1, 1, 4, 5, 3, 2, 7, 7, 2, 6,
                                          4, 0, 3, 7, 4, 3, 6, 4, 7, 6, 5, 4, 1, 5, 6, 2, 1, 6};
/* Triangles 2k and 2k + 1 are the two halves of side k, so the group numbers run from 0 to 5. */
static const uint32_t kCubeSides[] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5};

/* The cube through the "triangles" method, which the tests that need a
 * successful run use: it is the quickest. */
static Call cube_call(void) {
    Call c;
    /* Leaves the optional arrays null and their counts 0, so a test sets just the arguments it is
       about. The struct is returned by value, and changing it does not affect the next call. */
    memset(&c, 0, sizeof c);
    c.positions = kCube;
    c.nv = 8;
    c.triangles = kCubeTriangles;
    c.nt = 12;
    c.settings = "method = triangles";
    return c;
}

/* The caller owns the result and must free it. */
static quorvel_result* run(const Call* c) {
    return quorvel_remesh(c->positions, c->nv, c->triangles, c->nt, c->corner_map, c->nc,
                          c->weights, c->face_groups, c->guide_edges, c->ne, c->curve_points,
                          c->curve_counts, c->curve_flags, c->n_curves, c->pole_positions,
                          c->pole_valences, c->n_poles, c->preset, c->settings, c->progress,
                          c->user_data);
}

/* The counts are unsigned and cannot cancel out, so a sum of 0 stands for seven zeros. */
static size_t count_sum(const quorvel_result* r) {
    return quorvel_result_vertex_count(r) + quorvel_result_face_count(r) +
           quorvel_result_corner_count(r) + quorvel_result_hard_edge_count(r) +
           quorvel_result_crease_count(r) + quorvel_result_curve_edge_count(r) +
           quorvel_result_pole_count(r);
}

/* A failed handle: not null, not ok, no counts, no report, copies write
 * nothing. Frees it. */
static void check_failed(quorvel_result* r, const char* what) {
    /* Fill values that a copy would overwrite. The arrays are this short because a failed handle
       must write nothing at all. */
    float f[3] = {7, 7, 7};
    int32_t s[1] = {7};
    uint32_t u[2] = {7, 7};
    /* Has to be tested by itself: a null handle also answers not ok, no counts and an empty
       report, so it would pass the checks below. */
    if (r == NULL) {
        ++failed;
        fprintf(stderr, "%s: null handle\n", what);
        return;
    }
    CHECK(quorvel_result_ok(r) == 0);
    CHECK(count_sum(r) == 0);
    CHECK_TEXT(quorvel_result_report(r), "");
    quorvel_result_copy_positions(r, f);
    quorvel_result_copy_faces(r, s, u);
    /* The return value tells whether groups were written; 0 means that the buffer was left alone. */
    CHECK(quorvel_result_copy_face_groups(r, u) == 0);
    CHECK(f[0] == 7 && s[0] == 7 && u[0] == 7);
    quorvel_result_free(r);
}

static void expect_error(const Call* c, const char* what, const char* text, int prefix_only) {
    /* The checks print a source position that is the same for each case, so the case is named once
       if the failure count has grown. */
    const int failed_before = failed;
    quorvel_result* r = run(c);
    if (prefix_only) {
        CHECK_PREFIX(quorvel_result_error(r), text);
    } else {
        CHECK_TEXT(quorvel_result_error(r), text);
    }
    /* Frees the result, so the error text has to be read before this. */
    check_failed(r, what);
    if (failed != failed_before) fprintf(stderr, "  in the case: %s\n", what);
}

static void remesh_refuses_bad_input(void) {
    /* The cube has vertices 0 to 7, so 8 is the first index past the end. */
    static const uint32_t past_end[] = {0, 1, 8};
    /* Index 3 is a good vertex of the cube but lies past a map of three entries, which shows that
       the map sets the bound. */
    static const uint32_t corners[] = {0, 1, 3};
    static const uint32_t corner_map[] = {0, 1, 2};
    static const uint32_t loop_edge[] = {2, 2};
    /* The first edge is good, so the error has to come from the second. */
    static const uint32_t edge_past_end[] = {0, 1, 0, 8};
    static const uint8_t valences[] = {3, 4};
    /* The counts add up to 8589934590. A 32-bit sum would wrap to 4294967294, which is exactly the
       limit, and the arrays would be accepted. */
    static const uint32_t huge_counts[] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    /* One weight per vertex; vertex 4 has the 1.5 that is out of range. */
    static const float heavy[] = {0, 0, 0, 0, 1.5f, 0, 0, 0};
    float not_finite[24];
    Call c;
    memcpy(not_finite, kCube, sizeof kCube);
    /* Float 4 is 3 * 1 + 1, the y of vertex 1, which is the vertex the message names. */
    not_finite[4] = (float)NAN;

    c = cube_call();
    c.positions = NULL;
    expect_error(&c, "null positions", "the mesh arrays are missing", 0);
    c = cube_call();
    c.triangles = NULL;
    expect_error(&c, "null triangles", "the mesh arrays are missing", 0);
    c = cube_call();
    c.triangles = past_end;
    c.nt = 1;
    expect_error(&c, "vertex past the end", "a triangle names vertex 8, of 8 vertices", 0);
    c = cube_call();
    c.triangles = corners;
    /* The array holds a single triangle, so the cube's count of 12 must go down with it. */
    c.nt = 1;
    c.corner_map = corner_map;
    c.nc = 3;
    expect_error(&c, "corner past the map", "a triangle names corner 3, of 3 corners", 0);
    c = cube_call();
    c.positions = not_finite;
    expect_error(&c, "non-finite position", "invalid mesh: vertex 1 is not finite", 0);
    c = cube_call();
    c.weights = heavy;
    expect_error(&c, "weight above 1", "invalid parameters: painted weights must lie between 0 and 1",
                 0);
    c = cube_call();
    /* The byte c3 opens a two-byte UTF-8 sequence, and the text ends before the second byte. */
    c.settings = "method = \xc3";
    expect_error(&c, "settings not UTF-8", "the settings is not valid UTF-8", 0);
    c = cube_call();
    /* The byte ff occurs in no UTF-8 text. */
    c.preset = "\xff";
    expect_error(&c, "preset not UTF-8, before the settings", "the preset name is not valid UTF-8",
                 0);
    c = cube_call();
    c.preset = "blobby";
    expect_error(&c, "unknown preset", "invalid parameters: unknown preset", 1);
    c = cube_call();
    c.settings = "quads = many";
    expect_error(&c, "settings parse error", "parse error at line 1: ", 1);
    c = cube_call();
    c.positions = NULL; /* the poles are read before the mesh */
    /* The cube's corners serve as pole positions; two poles take the first six floats. */
    c.pole_positions = kCube;
    c.pole_valences = valences;
    c.n_poles = 2;
    expect_error(&c, "pole of valence 4", "a pole of valence 4: only 3 and 5 can be placed", 0);
    c = cube_call();
    c.guide_edges = loop_edge;
    c.ne = 1;
    expect_error(&c, "guide edge with equal ends", "edge (2, 2) is not an edge of a mesh of 8 vertices",
                 0);
    c = cube_call();
    c.guide_edges = edge_past_end;
    c.ne = 2;
    expect_error(&c, "guide edge past the end", "edge (0, 8) is not an edge of a mesh of 8 vertices",
                 0);
    c = cube_call();
    c.curve_points = kCube; /* far shorter than the counts claim: never read */
    c.curve_counts = huge_counts;
    c.n_curves = 2;
    expect_error(&c, "curve counts past the limit",
                 "the curve arrays are too large (8589934590 points; at most 4294967294)", 0);
}

static void null_handle_answers(void) {
    float f[3] = {7, 7, 7};
    int32_t s[1] = {7};
    uint32_t u[2] = {7, 7};
    /* A buffer for the byte output of the pole copy, the one call here that has one. */
    uint8_t b[1] = {7};
    CHECK(quorvel_result_ok(NULL) == 0);
    CHECK_TEXT(quorvel_result_error(NULL), "no result");
    CHECK_TEXT(quorvel_result_report(NULL), "");
    quorvel_result_free(NULL);
    CHECK(count_sum(NULL) == 0);
    quorvel_result_copy_positions(NULL, f);
    quorvel_result_copy_faces(NULL, s, u);
    quorvel_result_copy_hard_edges(NULL, u);
    quorvel_result_copy_creases(NULL, u, f);
    quorvel_result_copy_curve_edges(NULL, u, s);
    /* One buffer is passed for several outputs, which works because a null handle writes to none
       of them. The last check then covers the copies above together. */
    quorvel_result_copy_poles(NULL, s, f, f, b, s);
    CHECK(quorvel_result_copy_face_groups(NULL, u) == 0);
    CHECK(f[0] == 7 && s[0] == 7 && u[0] == 7 && b[0] == 7);
}

/* ---- the progress callback ------------------------------------------- */

typedef struct {
    int calls;
    int stop_at;         /* 1-based call that answers `answer`; 0 never */
    int answer;          /* the stop answer */
    int stop_every_call; /* answer stop at every call from stop_at on */
    void* seen;          /* the user data of the last call */
    /* Holds up to 63 characters of the text and its end. */
    char first_stage[64];
} Probe;

/* The user data is the Probe itself, so seen can later be compared with the address that the test
   passed in. */
static int probe_callback(const char* stage, void* user_data) {
    Probe* p = (Probe*)user_data;
    ++p->calls;
    p->seen = user_data;
    if (p->calls == 1) {
        strncpy(p->first_stage, stage, sizeof p->first_stage - 1);
        /* strncpy writes no end mark when the text fills the space, so it is set by hand. */
        p->first_stage[sizeof p->first_stage - 1] = '\0';
    }
    /* With stop_at = 1 and stop_every_call = 0, call 1 gives the answer and call 2 gives 0. With
       stop_every_call = 1, call 2 gives the answer as well. A stop_at of 0 switches stopping off. */
    if (p->stop_at != 0 && (p->calls == p->stop_at || (p->stop_every_call && p->calls > p->stop_at)))
        return p->answer;
    return 0;
}

/* For the null user data, which has nowhere else to go. */
static int null_data_calls = 0;
/* Counts the calls that got something other than null. The check is made after the run, together
   with the number of calls, so a callback that was not called cannot pass. */
static int null_data_wrong = 0;

static int null_data_callback(const char* stage, void* user_data) {
    (void)stage;
    ++null_data_calls;
    if (user_data != NULL) ++null_data_wrong;
    return 0;
}

/* The probe is written to while the remesh runs and read by the caller afterwards, so it must be
   cleared before the call. */
static quorvel_result* run_probed(Probe* p) {
    Call c = cube_call();
    c.progress = probe_callback;
    c.user_data = p;
    return run(&c);
}

static void callback_sees_stages_and_can_stop(void) {
    Probe all;
    Call c;
    quorvel_result* r;
    /* The row that stops once and then answers 0 is the telling one: if the host were asked again,
       the run would go on. The -1 row shows that the sign of the answer does not matter. */
    static const struct {
        const char* what;
        int stop_at, answer, every;
    } stops[] = {
        {"stop at the first call, every call", 1, 1, 1},
        {"stop once, 0 afterwards", 1, 1, 0},
        {"-1 stops too", 1, -1, 0},
    };
    size_t i;

    /* A run that goes on: every stage seen, the user data passed back. */
    memset(&all, 0, sizeof all);
    /* This full run also measures how many stages there are, which decides below whether a later
       stop can be tried. */
    r = run_probed(&all);
    CHECK_TEXT(quorvel_result_error(r), "");
    CHECK(all.calls >= 1);
    CHECK(all.seen == &all);
    CHECK(all.first_stage[0] != '\0');
    quorvel_result_free(r);

    for (i = 0; i < sizeof stops / sizeof stops[0]; ++i) {
        Probe p;
        /* A new probe for each row, so the count of calls starts at 0. */
        memset(&p, 0, sizeof p);
        p.stop_at = stops[i].stop_at;
        p.answer = stops[i].answer;
        p.stop_every_call = stops[i].every;
        r = run_probed(&p);
        CHECK_TEXT(quorvel_result_error(r), "stopped on request");
        /* A stop is final: the host is not asked again. */
        CHECK(p.calls == 1);
        /* Checks that a stopped run gives an ordinary failed handle, with no partial mesh or
           report, and frees it. */
        check_failed(r, stops[i].what);
    }

    /* A stop at a later stage, answered 0 afterwards, still ends the run. */
    if (all.calls >= 2) {
        /* Tried when the full run made two calls or more; otherwise there is no second call to
           answer. */
        Probe p;
        memset(&p, 0, sizeof p);
        p.stop_at = 2;
        p.answer = 1;
        r = run_probed(&p);
        CHECK_TEXT(quorvel_result_error(r), "stopped on request");
        CHECK(p.calls == 2);
        check_failed(r, "stop at the second call");
    }

    /* cube_call leaves the user data null, and the callback must receive that null as it is. */
    c = cube_call();
    c.progress = null_data_callback;
    r = run(&c);
    CHECK_TEXT(quorvel_result_error(r), "");
    CHECK(null_data_calls >= 1 && null_data_wrong == 0);
    quorvel_result_free(r);
}

/* ---- successful runs ------------------------------------------------- */

static const char* last_line(const char* text) {
    /* Returns a pointer into the text, so it is good for as long as the text is. */
    size_t n = strlen(text);
    const char* p;
    /* Without this, text + n - 1 would point before the start. */
    if (n == 0) return text;
    /* Starting on the final line feed keeps it from being taken for the end of the line before. In
       "a = 1\nb = 2\n" the walk goes from index 11 back to 6, where the character before is a line
       feed. A text of one line stops at its start. */
    p = text + n - 1; /* the final line feed */
    while (p > text && p[-1] != '\n') --p;
    return p;
}

static void report_names_the_size_asked_and_the_seconds(void) {
    struct {
        const char* settings;
        const char* head;
    } cases[3];
    int i;
    cases[0].settings = "method = triangles";
    /* No size is set here, so the report shows the default of 2000 quads. */
    cases[0].head = "quads_asked = 2000\nvertices = ";
    cases[1].settings = "method = triangles\nedge_length = 0.5";
    /* A set edge length takes the place of the quad count in the first line. */
    cases[1].head = "edge_length_asked = 0.5\nvertices = ";
    cases[2].settings = "method = triangles\nlargest_quad = 0.8\nsmallest_quad = 0.2";
    /* A range takes two lines, the largest before the smallest, although the settings could name
       them in another order. */
    cases[2].head = "largest_asked = 0.8\nsmallest_asked = 0.2\nvertices = ";
    for (i = 0; i < 3; ++i) {
        Call c = cube_call();
        quorvel_result* r;
        const char* report;
        const char* last;
        c.settings = cases[i].settings;
        r = run(&c);
        /* Points at text reached through the result, so it is used before the free at the end of
           the loop. */
        report = quorvel_result_report(r);
        CHECK_TEXT(quorvel_result_error(r), "");
        CHECK_PREFIX(report, cases[i].head);
        last = last_line(report);
        CHECK_PREFIX(last, "seconds = ");
        /* "seconds = " digits "." three digits, then the line feed ends the text. */
        {
            const char* dot = strchr(last, '.');
            CHECK(dot != NULL && strlen(dot) == 5 && dot[4] == '\n');
        }
        /* Asking again gives the same pointer. */
        CHECK(quorvel_result_report(r) == report);
        quorvel_result_free(r);
    }
}

/* The cube in the n-gon mode: its six faces are flat regions bounded by its
 * edges, so they come back as six squares on the eight corners. Every cube
 * edge is a hard edge and a crease of weight 1, the creases come in
 * ascending (a, b) order with a < b, and the report ends with the count of
 * merged faces. Both angles find the cube's edges. */
static void ngon_cube_comes_back_as_six_squares(void) {
    const char* settings[2] = {"method = triangles\nfaces = ngons",
                               "method = triangles\nfaces = ngons\ncrease_angle = 40"};
    int s;
    for (s = 0; s < 2; ++s) {
        Call c = cube_call();
        quorvel_result* r;
        /* Sized for the expected cube: 6 faces of 4 corners make 24 indices, 8 vertices make 24
           floats, 12 edges make 24 vertex numbers, and 12 creases have 12 weights. */
        int32_t sizes[6];
        uint32_t indices[24];
        float positions[24];
        uint32_t hard[24];
        uint32_t pairs[24];
        float weights[12];
        int i, squares = 1, cube_edges = 1, full = 1, ordered = 1;
        c.settings = settings[s];
        r = run(&c);
        CHECK_TEXT(quorvel_result_error(r), "");
        CHECK(quorvel_result_vertex_count(r) == 8);
        CHECK(quorvel_result_face_count(r) == 6);
        CHECK(quorvel_result_corner_count(r) == 24);
        CHECK(quorvel_result_hard_edge_count(r) == 12);
        CHECK(quorvel_result_crease_count(r) == 12);
        /* In this mode the merged faces, and not the seconds, are the last line. */
        CHECK_TEXT(last_line(quorvel_result_report(r)), "merged_faces = 6\n");
        /* Repeats the checks as a condition, because a failed check does not leave the loop. The
           copies take no buffer length, so larger counts would write past the fixed arrays. */
        if (quorvel_result_vertex_count(r) != 8 || quorvel_result_face_count(r) != 6 ||
            quorvel_result_corner_count(r) != 24 || quorvel_result_hard_edge_count(r) != 12 ||
            quorvel_result_crease_count(r) != 12) {
            quorvel_result_free(r);
            /* Goes on to the other settings after freeing this result. */
            continue;
        }
        quorvel_result_copy_faces(r, sizes, indices);
        quorvel_result_copy_positions(r, positions);
        quorvel_result_copy_hard_edges(r, hard);
        quorvel_result_copy_creases(r, pairs, weights);
        for (i = 0; i < 6; ++i) squares = squares && sizes[i] == 4;
        /* Two corners of a cube edge differ in one coordinate only. */
        for (i = 0; i < 12; ++i) {
            /* The array holds vertex numbers, and a vertex starts at three times its number in the
               positions. */
            const float* a = positions + 3 * hard[2 * i];
            const float* b = positions + 3 * hard[2 * i + 1];
            int k, differ = 0;
            /* Counts the coordinates that differ, compared exactly. A cube edge gives 1, the
               diagonal of a side 2 and the diagonal through the cube 3. */
            for (k = 0; k < 3; ++k) differ += a[k] != b[k];
            cube_edges = cube_edges && differ == 1;
        }
        for (i = 0; i < 12; ++i) {
            full = full && weights[i] == 1.0f;
            /* Both comparisons are strict, so a repeated pair fails as well as a reversed one. (0,
               1) then (0, 3) passes, and (0, 3) then (0, 1) does not. */
            ordered = ordered && pairs[2 * i] < pairs[2 * i + 1];
            /* The first pair has none before it to compare with. */
            if (i > 0)
                ordered = ordered && (pairs[2 * i - 2] < pairs[2 * i] ||
                                      (pairs[2 * i - 2] == pairs[2 * i] &&
                                       pairs[2 * i - 1] < pairs[2 * i + 1]));
        }
        CHECK(squares);
        CHECK(cube_edges);
        CHECK(full);
        CHECK(ordered);
        quorvel_result_free(r);
    }
}

static void successful_run_copies_agree_with_counts(void) {
    Call c = cube_call();
    quorvel_result* r;
    quorvel_result* without_groups;
    size_t nv, nf, nk, i, corners = 0;
    int indices_ok = 1, positions_ok = 1, groups_ok = 1;
    float* positions;
    int32_t* sizes;
    uint32_t* indices;
    uint32_t* groups;
    uint32_t pair[2] = {7, 7};
    /* One number per input triangle, so that the result has groups to copy. */
    c.face_groups = kCubeSides;
    r = run(&c);
    CHECK(quorvel_result_ok(r) == 1);
    nv = quorvel_result_vertex_count(r);
    nf = quorvel_result_face_count(r);
    nk = quorvel_result_corner_count(r);
    /* A face has three corners or more, so there must be at least three times as many corners as
       faces. */
    CHECK(nv > 0 && nf > 0 && nk >= 3 * nf);
    /* The added byte keeps the request above zero when a count is 0, since malloc(0) may return
       null. */
    positions = malloc(3 * nv * sizeof *positions + 1);
    sizes = malloc(nf * sizeof *sizes + 1);
    indices = malloc(nk * sizeof *indices + 1);
    groups = malloc(nf * sizeof *groups + 1);
    quorvel_result_copy_positions(r, positions);
    quorvel_result_copy_faces(r, sizes, indices);
    /* Written as a negated comparison so that NaN is caught too: NaN <= limit is false. The cube
       reaches to 1, and 1e-4 allows for rounding. */
    for (i = 0; i < 3 * nv; ++i)
        if (!(fabsf(positions[i]) <= 1.0f + 1e-4f)) positions_ok = 0;
    /* The sizes must use up the index array exactly; a face starts where the one before it ends. */
    for (i = 0; i < nf; ++i) corners += (size_t)sizes[i];
    for (i = 0; i < nk; ++i)
        if (indices[i] >= nv) indices_ok = 0;
    CHECK(corners == nk);
    CHECK(indices_ok);
    CHECK(positions_ok);
    /* Returns 1 because the input had groups; the second run below gets 0. */
    CHECK(quorvel_result_copy_face_groups(r, groups) == 1);
    /* The input numbers are 0 to 5, so anything above 5 was not among them. */
    for (i = 0; i < nf; ++i)
        if (groups[i] > 5) groups_ok = 0;
    CHECK(groups_ok);
    /* Both crease buffers are required: no weights, no pairs. */
    quorvel_result_copy_creases(r, pair, NULL);
    CHECK(pair[0] == 7 && pair[1] == 7);

    c.face_groups = NULL;
    /* Same cube without groups, to show that the result then has none to copy. */
    without_groups = run(&c);
    CHECK(quorvel_result_ok(without_groups) == 1);
    /* 77 is no group of the cube, so it would be lost if the copy wrote even one number. The
       buffer from the first run is reused. */
    groups[0] = 77;
    CHECK(quorvel_result_copy_face_groups(without_groups, groups) == 0);
    CHECK(groups[0] == 77);

    free(positions);
    free(sizes);
    free(indices);
    free(groups);
    quorvel_result_free(r);
    quorvel_result_free(without_groups);
}

/* Curve numbers name the caller's curves first, then those chained from
 * guide edges: on a flat 4 x 4 grid of unit squares, a drawn curve across
 * it (curve 0) and a guide path along a row of mesh edges (curve 1) both
 * come back as curve edges. */
static void curves_and_guide_edges_come_back_numbered(void) {
    /* Runs from (0.5, 2.5) to (3.5, 2.5), halfway between two rows of grid vertices, so it does
       not follow existing mesh edges. */
    static const float drawn[] = {0.5f, 2.5f, 0, 3.5f, 2.5f, 0};
    static const uint32_t drawn_counts[] = {2};
    static const uint8_t held[] = {0};
    /* The edges 6-7 and 7-8 share vertex 7 and so chain into one curve. They lie on the row y = 1,
       from x = 1 to x = 3. */
    static const uint32_t guide_path[] = {6, 7, 7, 8};
    /* 5 * 5 vertices of three floats make 75, and 4 * 4 squares of two triangles make 96 indices. */
    float grid[75];
    uint32_t grid_triangles[96];
    Call c = cube_call();
    quorvel_result* r;
    size_t n, nv, i, j, k = 0;
    int32_t* curves;
    uint32_t* pairs;
    int seen[2] = {0, 0}, in_range = 1, pairs_ok = 1;
    for (j = 0; j < 5; ++j)
        for (i = 0; i < 5; ++i) {
            /* Vertex 5 * j + i stands at (i, j, 0): vertex 8 is at (3, 1, 0). */
            grid[3 * (5 * j + i)] = (float)i;
            grid[3 * (5 * j + i) + 1] = (float)j;
            grid[3 * (5 * j + i) + 2] = 0;
        }
    for (j = 0; j < 4; ++j)
        for (i = 0; i < 4; ++i) {
            const uint32_t a = (uint32_t)(5 * j + i);
            /* Splits a square along the diagonal from a to a + 6. For a = 0 the triangles are 0 1
               6 and 0 6 5, both facing +z. */
            const uint32_t quad[6] = {a, a + 1, a + 6, a, a + 6, a + 5};
            memcpy(grid_triangles + k, quad, sizeof quad);
            k += 6;
        }
    /* Replaces the cube's arrays together with their counts; the settings of cube_call stay in
       use. */
    c.positions = grid;
    c.nv = 25;
    c.triangles = grid_triangles;
    c.nt = 32;
    c.curve_points = drawn;
    c.curve_counts = drawn_counts;
    c.curve_flags = held;
    c.n_curves = 1;
    c.guide_edges = guide_path;
    c.ne = 2;
    r = run(&c);
    CHECK_TEXT(quorvel_result_error(r), "");
    n = quorvel_result_curve_edge_count(r);
    nv = quorvel_result_vertex_count(r);
    /* Both curves must come back, so there are two edges or more. */
    CHECK(n >= 2);
    curves = malloc(n * sizeof *curves + 1);
    pairs = malloc(2 * n * sizeof *pairs + 1);
    quorvel_result_copy_curve_edges(r, pairs, curves);
    for (i = 0; i < n; ++i) {
        /* The range is tested before the number is used as an index, since seen has two places. */
        if (curves[i] < 0 || curves[i] > 1) in_range = 0;
        else seen[curves[i]] = 1;
        /* An edge must join two different vertices of the result. */
        if (pairs[2 * i] == pairs[2 * i + 1] || pairs[2 * i] >= nv || pairs[2 * i + 1] >= nv)
            pairs_ok = 0;
    }
    CHECK(in_range && seen[0] && seen[1]);
    CHECK(pairs_ok);
    free(curves);
    free(pairs);
    quorvel_result_free(r);
}

/* ---- the analysis family --------------------------------------------- */

static quorvel_analysis* analyse_cube(const char* settings) {
    /* Passes no preset. The caller frees the analysis. */
    return quorvel_analyse(kCube, 8, kCubeTriangles, 12, NULL, settings, NULL);
}

/* Every question answers 0 and writes nothing. */
static void check_no_answers(const quorvel_analysis* a, const char* what) {
    const int failed_before = failed;
    double d[2] = {7, 7};
    /* Eight places, one per cube vertex, so there is room for an answer even if one is given by
       mistake. */
    float f[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    uint8_t b[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    /* The numbers asked with are good ones that a working analysis accepts, so a 0 here comes from
       the handle and not from the question. */
    CHECK(quorvel_analysis_count(a, &d[0], &d[1], 1, 0.5) == 0);
    CHECK(quorvel_analysis_smallest(a, &d[0], 1) == 0);
    CHECK(quorvel_analysis_thin(a, &d[0], &d[1], 1, 0.5) == 0);
    CHECK(quorvel_analysis_vertices(a, f, b, 1, 0.5) == 0);
    CHECK(quorvel_analysis_vertices_for(a, f, 100) == 0);
    CHECK(quorvel_analysis_proposal_for(a, &d[0], &d[1], 100) == 0);
    /* Looks at both ends of the arrays, to notice a write at either. */
    CHECK(d[0] == 7 && d[1] == 7 && f[0] == 7 && f[7] == 7 && b[0] == 7 && b[7] == 7);
    if (failed != failed_before) fprintf(stderr, "  in the case: %s\n", what);
}

static void analysis_null_handle_answers(void) {
    CHECK(quorvel_analysis_ok(NULL) == 0);
    CHECK_TEXT(quorvel_analysis_error(NULL), "no analysis");
    quorvel_analysis_free(NULL);
    /* A null handle and a failed one must answer alike, so they share this check. */
    check_no_answers(NULL, "null analysis");
}

static void analyse_refuses_bad_input(void) {
    static const uint32_t past_end[] = {0, 1, 8};
    static const uint32_t none[] = {0};
    /* One-element arrays give non-null pointers for a mesh with no vertices and no triangles,
       which passes the test for missing arrays and is refused further in. */
    static const float nowhere[] = {0};
    /* A row that is wrong in two ways fixes an order: with both the preset and the settings not
       UTF-8, the preset is the one named. */
    static const struct {
        const char* what;
        const float* positions;
        size_t nv;
        const uint32_t* triangles;
        size_t nt;
        const char* preset;
        const char* settings;
        const char* text;
        int prefix_only;
    } cases[] = {
        {"null positions", NULL, 8, kCubeTriangles, 12, NULL, NULL, "the mesh arrays are missing", 0},
        {"null triangles", kCube, 8, NULL, 12, NULL, NULL, "the mesh arrays are missing", 0},
        /* Refused whatever the counts, unlike the other readers. */
        {"null arrays, no counts", NULL, 0, NULL, 0, NULL, NULL, "the mesh arrays are missing", 0},
        {"empty arrays reach the core", nowhere, 0, none, 0, NULL, NULL, "invalid mesh: ", 1},
        {"vertex past the end", kCube, 8, past_end, 1, NULL, NULL,
         "a triangle names vertex 8, of 8 vertices", 0},
        /* Far more than the arrays hold: refused before anything is read. */
        {"counts past the limit", kCube, 8, kCubeTriangles, (size_t)-1 / 2, NULL, NULL,
         "the mesh arrays are too large (", 1},
        {"preset not UTF-8", kCube, 8, kCubeTriangles, 12, "\xff", "\xc3",
         "the preset name is not valid UTF-8", 0},
        {"settings not UTF-8", kCube, 8, kCubeTriangles, 12, NULL, "adaptivity = \xc3",
         "the settings is not valid UTF-8", 0},
        {"unknown preset", kCube, 8, kCubeTriangles, 12, "blobby", NULL,
         "invalid parameters: unknown preset", 1},
        {"settings parse error", kCube, 8, kCubeTriangles, 12, NULL, "quads = many",
         "parse error at line 1: ", 1},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const int failed_before = failed;
        quorvel_analysis* a = quorvel_analyse(cases[i].positions, cases[i].nv, cases[i].triangles,
                                              cases[i].nt, cases[i].preset, cases[i].settings, NULL);
        /* A refusal comes back as a handle that holds the reason, not as null. */
        CHECK(a != NULL);
        CHECK(quorvel_analysis_ok(a) == 0);
        if (cases[i].prefix_only) {
            CHECK_PREFIX(quorvel_analysis_error(a), cases[i].text);
        } else {
            CHECK_TEXT(quorvel_analysis_error(a), cases[i].text);
        }
        /* Asks its questions before the free below, and shows that a failed analysis is as silent
           as a null one. */
        check_no_answers(a, cases[i].what);
        quorvel_analysis_free(a);
        if (failed != failed_before) fprintf(stderr, "  in the case: %s\n", cases[i].what);
    }
}

static void analysis_questions_check_their_numbers(void) {
    const double inf = HUGE_VAL;
    const double nan = (double)NAN;
    quorvel_analysis* a = analyse_cube(NULL);
    /* Kept to compare the address at the end, after the refused questions. */
    const char* error = quorvel_analysis_error(a);
    double d[2];
    float sizes[8];
    uint8_t marks[8];
    size_t i;
    /* (largest, smallest) pairs that no range question accepts. */
    static const struct {
        const char* what;
        /* The row with both infinite passes the test for order, so finiteness has to be checked
           separately. The NaN rows are there because comparisons with NaN are false, and a check
           that looks for bad order would let them through. */
        double largest, smallest;
    } bad_ranges[] = {
        {"smallest 0", 1, 0},
        {"smallest negative", 1, -0.5},
        {"largest below smallest", 0.5, 1},
        {"largest infinite", HUGE_VAL, 0.5},
        {"smallest infinite", HUGE_VAL, HUGE_VAL},
        {"largest NaN", NAN, 0.5},
        {"smallest NaN", 1, NAN},
    };
    CHECK(quorvel_analysis_ok(a) == 1);
    CHECK_TEXT(error, "");
    for (i = 0; i < sizeof bad_ranges / sizeof bad_ranges[0]; ++i) {
        const int failed_before = failed;
        const double L = bad_ranges[i].largest, S = bad_ranges[i].smallest;
        /* Set again for each row, so a write in one row is not blamed on the next. */
        d[0] = d[1] = 7;
        sizes[0] = 7;
        marks[0] = 7;
        /* The three questions that take a range must apply the same rule to it. */
        CHECK(quorvel_analysis_count(a, &d[0], &d[1], L, S) == 0);
        CHECK(quorvel_analysis_thin(a, &d[0], &d[1], L, S) == 0);
        CHECK(quorvel_analysis_vertices(a, sizes, marks, L, S) == 0);
        CHECK(d[0] == 7 && d[1] == 7 && sizes[0] == 7 && marks[0] == 7);
        if (failed != failed_before) fprintf(stderr, "  in the case: %s\n", bad_ranges[i].what);
    }
    /* A null output refuses the call and the other output stays as it was. */
    d[0] = d[1] = 7;
    sizes[0] = 7;
    marks[0] = 7;
    /* Good numbers with one null output, so the null is the reason for the refusal. The output
       that is present must not be half answered. */
    CHECK(quorvel_analysis_count(a, NULL, &d[1], 1, 0.5) == 0);
    CHECK(quorvel_analysis_count(a, &d[0], NULL, 1, 0.5) == 0);
    CHECK(quorvel_analysis_thin(a, NULL, &d[1], 1, 0.5) == 0);
    CHECK(quorvel_analysis_thin(a, &d[0], NULL, 1, 0.5) == 0);
    CHECK(quorvel_analysis_vertices(a, sizes, NULL, 1, 0.5) == 0);
    CHECK(quorvel_analysis_vertices(a, NULL, marks, 1, 0.5) == 0);
    CHECK(quorvel_analysis_smallest(a, NULL, 1) == 0);
    CHECK(quorvel_analysis_vertices_for(a, NULL, 100) == 0);
    CHECK(quorvel_analysis_proposal_for(a, NULL, &d[1], 100) == 0);
    CHECK(quorvel_analysis_proposal_for(a, &d[0], NULL, 100) == 0);
    /* One-number questions: finite and > 0; a proposal needs one quad. */
    CHECK(quorvel_analysis_smallest(a, &d[0], 0) == 0);
    CHECK(quorvel_analysis_smallest(a, &d[0], -1) == 0);
    CHECK(quorvel_analysis_smallest(a, &d[0], inf) == 0);
    CHECK(quorvel_analysis_smallest(a, &d[0], nan) == 0);
    CHECK(quorvel_analysis_vertices_for(a, sizes, 0) == 0);
    CHECK(quorvel_analysis_vertices_for(a, sizes, -5) == 0);
    CHECK(quorvel_analysis_vertices_for(a, sizes, inf) == 0);
    CHECK(quorvel_analysis_vertices_for(a, sizes, nan) == 0);
    CHECK(quorvel_analysis_proposal_for(a, &d[0], &d[1], 0.5) == 0);
    CHECK(quorvel_analysis_proposal_for(a, &d[0], &d[1], inf) == 0);
    CHECK(quorvel_analysis_proposal_for(a, &d[0], &d[1], nan) == 0);
    CHECK(d[0] == 7 && d[1] == 7 && sizes[0] == 7 && marks[0] == 7);
    /* The questions left the error text as it was. */
    CHECK(quorvel_analysis_error(a) == error);
    quorvel_analysis_free(a);
}

/* The cube has side 2 and area 24. */
static void analysis_answers_size_questions(void) {
    quorvel_analysis* a = analyse_cube(NULL);
    /* -1 can be no count, share or size, so an output that was not written fails the ranges below. */
    double quads = -1, share = -1, thin = -1, thick = -1, smallest = -1, largest = -1,
           again = -1, unused = -1;
    float sizes[8], sizes_for[8];
    uint8_t marks[8];
    int sizes_ok = 1, marks_ok = 1;
    size_t i;
    /* An equal largest and smallest size is a valid range and asks for a single size. */
    CHECK(quorvel_analysis_count(a, &quads, &share, 0.5, 0.5) == 1);
    /* An area of 24 takes 24 / 0.25 = 96 squares of side 0.5. The bounds of 24 and 384 are that
       number divided and multiplied by 4. */
    CHECK(quads > 24 && quads < 24 / 0.25 * 4);
    CHECK(share >= 0 && share <= 1);
    CHECK(quorvel_analysis_thin(a, &thin, &thick, 0.5, 0.25) == 1);
    CHECK(thin >= 0 && thin <= 1 && thick >= 0 && thick <= 1);
    CHECK(quorvel_analysis_smallest(a, &smallest, 0.8) == 1);
    /* Bounds the answer between a sixteenth of the largest size, 0.05, and the largest size
       itself. */
    CHECK(smallest >= 0.8 / 16 && smallest <= 0.8);
    CHECK(quorvel_analysis_vertices(a, sizes, marks, 0.5, 0.25) == 1);
    CHECK(quorvel_analysis_vertices_for(a, sizes_for, 200) == 1);
    for (i = 0; i < 8; ++i) {
        /* The negated form catches NaN as well. The factor 1.0001 allows for rounding to float, so
           sizes up to 0.50005 pass. */
        if (!(sizes[i] > 0 && sizes[i] <= 0.5f * 1.0001f) || !(sizes_for[i] > 0)) sizes_ok = 0;
        if (marks[i] > 1) marks_ok = 0;
    }
    CHECK(sizes_ok && marks_ok);
    /* The proposal for 200 quads gives about 200 quads when asked back. */
    CHECK(quorvel_analysis_proposal_for(a, &largest, &smallest, 200) == 1);
    CHECK(largest >= smallest && smallest > 0);
    /* The share is not looked at, but its output must still be given, since a null output refuses
       the question. */
    CHECK(quorvel_analysis_count(a, &again, &unused, largest, smallest) == 1);
    /* A quarter of 200 either way: the proposal and the count are estimates that need not agree
       exactly. */
    CHECK(again > 150 && again < 250);
    quorvel_analysis_free(a);
}

/* ---- the hard-edge finder and hard-edges families --------------------- */

static void check_failed_edges(struct quorvel_hard_edges* e, const char* text, const char* what) {
    /* Takes over the handle and frees it, which lets callers pass the result of a find straight
       in. */
    const int failed_before = failed;
    uint32_t u[2] = {7, 7};
    CHECK(e != NULL);
    CHECK(quorvel_hard_edges_ok(e) == 0);
    CHECK_TEXT(quorvel_hard_edges_error(e), text);
    /* Both lists must be empty: a failed search does not report edges as left out. */
    CHECK(quorvel_hard_edges_kept_count(e) == 0 && quorvel_hard_edges_left_out_count(e) == 0);
    quorvel_hard_edges_copy_kept(e, u);
    quorvel_hard_edges_copy_left_out(e, u);
    CHECK(u[0] == 7 && u[1] == 7);
    quorvel_hard_edges_free(e);
    if (failed != failed_before) fprintf(stderr, "  in the case: %s\n", what);
}

static void hard_edges_null_handle_answers(void) {
    uint32_t u[2] = {7, 7};
    CHECK(quorvel_hard_edge_finder_ok(NULL) == 0);
    CHECK_TEXT(quorvel_hard_edge_finder_error(NULL), "no mesh");
    quorvel_hard_edge_finder_free(NULL);
    CHECK(quorvel_hard_edges_ok(NULL) == 0);
    CHECK_TEXT(quorvel_hard_edges_error(NULL), "no hard edges");
    quorvel_hard_edges_free(NULL);
    /* The counts tell a caller how large its buffers must be, so they have to answer 0 here and
       not fail. */
    CHECK(quorvel_hard_edges_kept_count(NULL) == 0 && quorvel_hard_edges_left_out_count(NULL) == 0);
    quorvel_hard_edges_copy_kept(NULL, u);
    quorvel_hard_edges_copy_left_out(NULL, u);
    CHECK(u[0] == 7 && u[1] == 7);
    /* A find without a finder still gives a handle, a failed one. */
    check_failed_edges(quorvel_hard_edge_finder_find(NULL, NULL, NULL, "crease_angle = 40"),
                       "no mesh", "find on a null finder");
}

static void failed_finder_repeats_its_text(void) {
    static const uint32_t past_end[] = {0, 1, 8};
    static const uint32_t corners[] = {0, 1, 3};
    static const uint32_t corner_map[] = {0, 1, 2};
    /* No settings, good ones and ones that do not parse. The text expected is the mesh error for
       the three alike, so a failed finder answers before its settings matter. */
    static const char* const settings[] = {NULL, "crease_angle = 40", "quads = many"};
    static const struct {
        const char* what;
        const float* positions;
        const uint32_t* triangles;
        size_t nt;
        const uint32_t* map;
        size_t nc;
        const char* text;
    } cases[] = {
        {"null positions", NULL, kCubeTriangles, 12, NULL, 0, "the mesh arrays are missing"},
        {"vertex past the end", kCube, past_end, 1, NULL, 0,
         "a triangle names vertex 8, of 8 vertices"},
        {"corner past the map", kCube, corners, 1, corner_map, 3,
         "a triangle names corner 3, of 3 corners"},
    };
    size_t i, k;
    /* The vertex count is far beyond the array, so the refusal must be made on the count, before
       positions are read. */
    struct quorvel_hard_edge_finder* huge =
        quorvel_hard_edge_finder(kCube, (size_t)-1 / 2, kCubeTriangles, 12, NULL, 0);
    CHECK_PREFIX(quorvel_hard_edge_finder_error(huge), "the mesh arrays are too large (");
    CHECK(quorvel_hard_edge_finder_ok(huge) == 0);
    quorvel_hard_edge_finder_free(huge);
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* The vertex count stays at 8 for the three rows; the fault is in the pointer or in an
           index. */
        struct quorvel_hard_edge_finder* f = quorvel_hard_edge_finder(
            cases[i].positions, 8, cases[i].triangles, cases[i].nt, cases[i].map, cases[i].nc);
        CHECK(f != NULL);
        CHECK(quorvel_hard_edge_finder_ok(f) == 0);
        CHECK_TEXT(quorvel_hard_edge_finder_error(f), cases[i].text);
        /* Whatever the settings, even ones that would be refused. */
        for (k = 0; k < sizeof settings / sizeof settings[0]; ++k)
            check_failed_edges(quorvel_hard_edge_finder_find(f, NULL, NULL, settings[k]),
                               cases[i].text, cases[i].what);
        /* The one-shot reads the mesh the same way. */
        check_failed_edges(quorvel_hard_edges(cases[i].positions, 8, cases[i].triangles,
                                              cases[i].nt, cases[i].map, cases[i].nc, NULL, NULL,
                                              NULL),
                           cases[i].text, cases[i].what);
        /* Freed after the finds that use it. */
        quorvel_hard_edge_finder_free(f);
    }
}

static void finds_refuse_bad_settings(void) {
    /* One good finder is used for both refused finds and looked at again at the end, to show that
       a refusal stays with the find. */
    struct quorvel_hard_edge_finder* f =
        quorvel_hard_edge_finder(kCube, 8, kCubeTriangles, 12, NULL, 0);
    CHECK(quorvel_hard_edge_finder_ok(f) == 1);
    CHECK_TEXT(quorvel_hard_edge_finder_error(f), "");
    check_failed_edges(quorvel_hard_edge_finder_find(f, NULL, "\xff", NULL),
                       "the preset name is not valid UTF-8", "find, preset not UTF-8");
    check_failed_edges(quorvel_hard_edge_finder_find(f, NULL, NULL, "crease_angle = \xc3"),
                       "the settings is not valid UTF-8", "find, settings not UTF-8");
    /* Both texts are bad, and the preset is the one reported. */
    check_failed_edges(quorvel_hard_edges(kCube, 8, kCubeTriangles, 12, NULL, 0, NULL, "\xff",
                                          "\xc3"),
                       "the preset name is not valid UTF-8", "one-shot, preset first");
    /* The finder is still good after refused finds. */
    CHECK(quorvel_hard_edge_finder_ok(f) == 1);
    quorvel_hard_edge_finder_free(f);
}

/* A unit square of two triangles and a quad beside it, folded up by a few
 * degrees along their shared edge. */
static const float fold_positions[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0.1f, 2, 1, 0.1f};
/* Adds up to 10, the corner count passed with fold_corners. */
static const uint32_t fold_sizes[] = {3, 3, 4};
/* The faces end to end, cut by the sizes into 0 1 2, 0 2 3 and 1 4 5 2. The first triangle runs
   along the shared edge from 1 to 2 and the quad from 2 to 1, so they are wound alike. */
static const uint32_t fold_corners[] = {0, 1, 2, 0, 2, 3, 1, 4, 5, 2};

static void reflection_reads_its_arrays_in_order(void) {
    /* 3 + 2 + 4 is 9, one short of the 10 corners given. */
    const uint32_t short_sizes[] = {3, 2, 4};
    const uint32_t bad_corners[] = {0, 1, 2, 0, 2, 3, 1, 4, 6, 2};
    /* One pair whose second end is past the six vertices, numbered 0 to 5. */
    const uint32_t pairs[] = {1, 6};
    const float values[] = {1.0f};
    quorvel_reflection* c;

    c = quorvel_reflection_check(NULL, 6, fold_sizes, 3, fold_corners, 10, 0, 0, 0, NULL, NULL, 0);
    CHECK_TEXT(quorvel_reflection_error(c), "the mesh arrays are missing");
    quorvel_reflection_free(c);
    /* The crease count is 1 and the values are null, so pairs without values count as missing. */
    c = quorvel_reflection_check(fold_positions, 6, fold_sizes, 3, fold_corners, 10, 0, 0, 0,
                                 pairs, NULL, 1);
    CHECK_TEXT(quorvel_reflection_error(c), "the crease arrays are missing");
    quorvel_reflection_free(c);
    c = quorvel_reflection_check(fold_positions, 6, short_sizes, 3, fold_corners, 10, 0, 0, 0,
                                 NULL, NULL, 0);
    CHECK_TEXT(quorvel_reflection_error(c), "the faces have 9 corners in all, and 10 are given");
    quorvel_reflection_free(c);
    c = quorvel_reflection_check(fold_positions, 6, fold_sizes, 3, bad_corners, 10, 0, 0, 0,
                                 pairs, values, 1);
    CHECK_TEXT(quorvel_reflection_error(c), "vertex 6 is named, of 6 vertices");
    CHECK(quorvel_reflection_ok(c) == 0);
    CHECK(quorvel_reflection_fault_count(c) == 0);
    quorvel_reflection_free(c);
    /* The face corners are good here, so the same message must come from the crease pair. */
    c = quorvel_reflection_check(fold_positions, 6, fold_sizes, 3, fold_corners, 10, 0, 0, 0,
                                 pairs, values, 1);
    CHECK_TEXT(quorvel_reflection_error(c), "vertex 6 is named, of 6 vertices");
    quorvel_reflection_free(c);
    /* A negative number, NaN and infinity are accepted for these three arguments, and the check
       still succeeds. */
    c = quorvel_reflection_check(fold_positions, 6, fold_sizes, 3, fold_corners, 10, -1, NAN,
                                 INFINITY, NULL, NULL, 0);
    CHECK(quorvel_reflection_ok(c) == 1);
    CHECK_TEXT(quorvel_reflection_error(c), "");
    {
        /* The triangles turn against the quad across edge (1, 2). */
        size_t n = quorvel_reflection_fault_count(c), i;
        uint8_t kinds[8];
        /* One place more than there are faults, because the last offset marks the end of the last
           fault's parts. */
        uint32_t offsets[9];
        CHECK(n > 0 && n <= 8);
        /* Tested again before the copies, which take no length: more than 8 faults would not fit
           in the arrays. */
        if (n > 0 && n <= 8) {
            /* The outputs are optional one by one; a null skips that one and the kinds are still
               written. */
            quorvel_reflection_copy_faults(c, kinds, NULL, NULL, NULL, NULL, NULL);
            quorvel_reflection_copy_parts(c, offsets, NULL, NULL);
            for (i = 0; i < n; ++i) CHECK(kinds[i] == 3);
            /* The offsets start at 0 and end at the total number of parts, so no part lies outside
               the faults. */
            CHECK(offsets[0] == 0 && offsets[n] == quorvel_reflection_part_count(c));
        }
    }
    quorvel_reflection_free(c);
    quorvel_reflection_free(NULL);
    CHECK_TEXT(quorvel_reflection_error(NULL), "no reflection check");
}

static void repair_reads_its_face_list(void) {
    /* Face 0 is good and 3 is past the three faces. The count passed decides whether the 3 is
       read: 2 brings the refusal, and 1 lets the last call succeed with the same array. */
    const uint32_t faces[] = {0, 3};
    quorvel_repair* r;
    double relative = -1;
    uint64_t rounds = 0;
    /* A count of 1 with a null list is refused, and is not taken as a wish to repair the whole
       mesh. */
    r = quorvel_reflection_repair(fold_positions, 6, fold_sizes, 3, fold_corners, 10, -1, -1, -1,
                                  -0.5, NAN, NULL, NULL, 0, NULL, 1);
    CHECK_TEXT(quorvel_repair_error(r), "the faces to repair are missing");
    /* With no repair to measure, the return is 0 and the output keeps its -1. */
    CHECK(quorvel_repair_largest_displacement(r, &relative) == 0.0 && relative == -1);
    quorvel_repair_free(r);
    r = quorvel_reflection_repair(fold_positions, 6, fold_sizes, 3, fold_corners, 10, -1, -1, -1,
                                  -0.5, NAN, NULL, NULL, 0, faces, 2);
    CHECK_TEXT(quorvel_repair_error(r), "face 3 is named, of 3 faces");
    quorvel_repair_free(r);
    r = quorvel_reflection_repair(fold_positions, 6, fold_sizes, 3, fold_corners, 10, -1, -1, -1,
                                  -0.5, NAN, NULL, NULL, 0, faces, 1);
    CHECK(quorvel_repair_ok(r) == 1);
    /* The repair keeps the vertex count of its input. */
    CHECK(quorvel_repair_vertex_count(r) == 6);
    quorvel_repair_repair_count(r, &rounds);
    CHECK(rounds >= 1);
    /* The output was still -1 from the refused call, so a value of 0 or more shows that it has now
       been written. */
    CHECK(quorvel_repair_largest_displacement(r, &relative) >= 0.0 && relative >= 0.0);
    quorvel_repair_free(r);
    quorvel_repair_free(NULL);
    CHECK_TEXT(quorvel_repair_error(NULL), "no reflection repair");
}

/* A 2 x 2 quad level lifted 0.25 over the flat source square of two
 * triangles, each level face its own cage face. */
static const float level_positions[] = {0, 0, 0.25f, 1, 0, 0.25f, 2, 0, 0.25f, 0, 1, 0.25f, 1, 1,
                                        0.25f, 2, 1, 0.25f, 0, 2, 0.25f, 1, 2, 0.25f, 2, 2, 0.25f};
/* Vertices are numbered row by row, three to a row. Vertex 4 is the middle one and belongs to the
   four faces. */
static const uint32_t level_faces[] = {0, 1, 4, 3, 1, 2, 5, 4, 3, 4, 7, 6, 4, 5, 8, 7};
static const uint32_t level_cage[] = {0, 1, 2, 3};
/* The same 2 x 2 square at z = 0, so a vertex of the level that moves straight down by 0.25 lands
   on it. */
static const float level_source[] = {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0};
static const uint32_t level_source_triangles[] = {0, 1, 2, 0, 2, 3};

static void level_places_and_refuses(void) {
    /* One value per cage face. */
    const float below[] = {1, 1, 1, 1};
    const uint32_t bad_source[] = {0, 1, 4, 0, 2, 3};
    /* 9 vertices of three floats make 27. missing has a fifth place past the four cage faces, to
       show a write beyond them. */
    float positions[27], missing[5];
    uint8_t status[9], verdict[5];
    quorvel_level* l;
    l = quorvel_project_level(level_positions, 9, NULL, 4, NULL, NULL, 0, NULL, 0, NULL,
                              level_source, 4, level_source_triangles, 2, NULL);
    CHECK_TEXT(quorvel_level_error(l), "the mesh arrays are missing");
    CHECK_TEXT(quorvel_level_report(l), "");
    quorvel_level_free(l);
    /* 2 to the 32 is one more than 4294967295, the largest number a uint32_t holds. The array has
       just four entries, so the count must be refused before they are read. */
    l = quorvel_project_level(level_positions, 9, level_faces, 4, NULL, NULL, 0, level_cage,
                              (size_t)1 << 32, NULL, level_source, 4, level_source_triangles, 2,
                              NULL);
    CHECK_TEXT(quorvel_level_error(l),
               "the cage arrays are too large (4294967296 cage faces; at most 4294967295)");
    quorvel_level_free(l);
    /* The settings text is not of the form key = value, but the bad source index is what comes
       back: the source is checked first. */
    l = quorvel_project_level(level_positions, 9, level_faces, 4, NULL, NULL, 0, NULL, 0, NULL,
                              level_source, 4, bad_source, 2, "no");
    CHECK_TEXT(quorvel_level_error(l), "a triangle of the source names vertex 4, of 4 vertices");
    quorvel_level_free(l);
    /* The cage list is null while its count is 4 and the values below are given, so those values
       have no faces to belong to. */
    l = quorvel_project_level(level_positions, 9, level_faces, 4, NULL, NULL, 0, NULL, 4, below,
                              level_source, 4, level_source_triangles, 2, NULL);
    CHECK_TEXT(quorvel_level_error(l),
               "the level below is measured over cage faces, but none are named");
    quorvel_level_free(l);

    l = quorvel_project_level(level_positions, 9, level_faces, 4, NULL, NULL, 0, level_cage, 4,
                              below, level_source, 4, level_source_triangles, 2,
                              "samples = 1000\nseed = 3");
    CHECK(quorvel_level_ok(l) == 1);
    CHECK_TEXT(quorvel_level_error(l), "");
    /* 13 is the length of the expected text with its line feed. */
    CHECK(strncmp(quorvel_level_report(l), "vertices = 9\n", 13) == 0);
    /* The fifth places of missing and verdict are set here, and must still hold these values after
       the copies. */
    missing[4] = -1;
    verdict[4] = 9;
    quorvel_level_copy_positions(l, positions);
    quorvel_level_copy_status(l, status);
    quorvel_level_copy_missing(l, missing);
    quorvel_level_copy_verdict(l, verdict);
    /* Only the middle vertex is off the border: it comes down onto the source. */
    CHECK(status[0] == 5 && status[8] == 5);
    CHECK(status[4] == 0);
    /* 3 * 4 + 2 is the z of vertex 4. It started at 0.25 and must be exactly 0, since the source
       is flat at z = 0. */
    CHECK(positions[3 * 4 + 2] == 0.0f);
    CHECK(missing[0] >= 0 && missing[4] == -1);
    CHECK(verdict[0] <= 2 && verdict[4] == 9);
    quorvel_level_free(l);
    quorvel_level_free(NULL);
    CHECK_TEXT(quorvel_level_error(NULL), "no result");
    CHECK_TEXT(quorvel_level_report(NULL), "");
}

int main(void) {
    /* The tests share the two counters and constant data, and do not depend on one another's
       results. */
    version_is_stable();
    null_handle_answers();
    remesh_refuses_bad_input();
    callback_sees_stages_and_can_stop();
    report_names_the_size_asked_and_the_seconds();
    successful_run_copies_agree_with_counts();
    ngon_cube_comes_back_as_six_squares();
    curves_and_guide_edges_come_back_numbered();
    analysis_null_handle_answers();
    analyse_refuses_bad_input();
    analysis_questions_check_their_numbers();
    analysis_answers_size_questions();
    hard_edges_null_handle_answers();
    failed_finder_repeats_its_text();
    finds_refuse_bad_settings();
    reflection_reads_its_arrays_in_order();
    repair_reads_its_face_list();
    level_places_and_refuses();
    printf("%d passed, %d failed\n", passed, failed);
    /* The exit status is 1 when a check failed, so a runner need not read the printed counts. */
    return failed == 0 ? 0 : 1;
}
