/*
 * Decodes fuzzer bytes into numbers, arrays and meshes, and gives the drivers their checks. The
 * readers share one cursor, `at` in fuzz_bytes: fuzz_split or the driver sets it, and fuzz_byte
 * alone moves it on, so the order of calls decides what an input byte means. Wider readers are
 * built on fuzz_byte and so inherit its end-of-input rule. Changing how many bytes a reader takes
 * shifts the meaning of everything after it in existing inputs.
 */
#include "fuzz_input.h"

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Aborts when memory runs out, so callers use the result unchecked. The zero fill also ends the
   string in fuzz_split. */
static void* fuzz_alloc(size_t n, size_t size) {
    void* p = calloc(n > 0 ? n : 1, size);
    if (p == NULL) {
        fprintf(stderr, "fuzz: out of memory\n");
        abort();
    }
    return p;
}

char* fuzz_split(const uint8_t* data, size_t size, fuzz_bytes* rest) {
    const uint8_t* end = memchr(data, 0, size);
    size_t length = end != NULL ? (size_t)(end - data) : size;
    char* text = fuzz_alloc(length + 1, 1);
    memcpy(text, data, length);
    /* rest borrows data rather than copying it, so the input must outlive the cursor. For the four
       bytes 'a', 'b', 0, 'c' the text is "ab" and at is 3; with no NUL at equals size and later
       reads find nothing left. */
    rest->data = data;
    rest->size = size;
    rest->at = end != NULL ? length + 1 : size;
    return text;
}

uint8_t fuzz_byte(fuzz_bytes* in) {
    return in->at < in->size ? in->data[in->at++] : 0;
}

static uint32_t fuzz_raw32(fuzz_bytes* in) {
    uint32_t v = 0;
    int k;
    /* Lowest byte first on any host: 1, 2, 0, 0 gives 513. The cast comes before the shift because
       a byte promoted to int could overflow when shifted by 24. */
    for (k = 0; k < 4; ++k) v |= (uint32_t)fuzz_byte(in) << (8 * k);
    return v;
}

float fuzz_float(fuzz_bytes* in) {
    uint8_t k = fuzz_byte(in);
    uint32_t bits;
    float f;
    /* Byte 120 gives 0 and 239 gives 14.875. An exhausted input reads as byte 0, hence -15, so the
       remaining coordinates all coincide. */
    if (k < 0xF0) return (float)((int)k - 120) / 8.0f;
    switch (k) {
        case 0xF0: return NAN;
        case 0xF1: return INFINITY;
        case 0xF2: return -INFINITY;
        case 0xF3: return 1.4e-45f; /* the smallest denormal */
        case 0xF4: return 1e-40f;
        case 0xF5: return -1e-40f;
        case 0xF6: return FLT_MIN;
        case 0xF7: return FLT_MAX;
        case 0xF8: return -FLT_MAX;
        case 0xF9: return 1e19f;
        case 0xFA: return -1e19f;
        case 0xFB: return -0.0f;
        case 0xFC: return 1e-7f;
        case 0xFD: return 3e38f;
        default:
            bits = fuzz_raw32(in);
            memcpy(&f, &bits, sizeof f);
            return f;
    }
}

double fuzz_double(fuzz_bytes* in) {
    uint8_t k = fuzz_byte(in);
    uint64_t bits;
    double d;
    /* The low four bits choose one of 16 steps within a power of two, the high four the power from
       -7 to 7: 0x78 gives 1.5 and 0xEF gives 248. An exhausted input gives 1/128, not 0. */
    if (k < 0xF0) return ldexp(1.0 + (k & 15) / 16.0, (k >> 4) - 7);
    switch (k) {
        case 0xF0: return NAN;
        case 0xF1: return INFINITY;
        case 0xF2: return -INFINITY;
        case 0xF3: return 4.9e-324; /* the smallest denormal */
        case 0xF4: return 1e-310;
        case 0xF5: return DBL_MIN;
        case 0xF6: return DBL_MAX;
        case 0xF7: return 0.0;
        case 0xF8: return -0.0;
        case 0xF9: return -1.0;
        case 0xFA: return 1e300;
        case 0xFB: return 1e-300;
        case 0xFC: return 1e15;
        case 0xFD: return 9007199254740993.0; /* above 2^53 */
        default:
            /* Two statements fix the order of the reads: the low half comes first. */
            bits = fuzz_raw32(in);
            bits |= (uint64_t)fuzz_raw32(in) << 32;
            memcpy(&d, &bits, sizeof d);
            return d;
    }
}

uint32_t fuzz_index(fuzz_bytes* in, size_t range) {
    uint8_t k = fuzz_byte(in);
    /* Not reduced to range: with 8 vertices, bytes 8 to 251 already give an index out of range. */
    if (k < 0xFC) return k;
    switch (k) {
        case 0xFC: return (uint32_t)range;
        case 0xFD: return UINT32_MAX;
        case 0xFE: return UINT32_MAX - 1;
        default: return fuzz_raw32(in);
    }
}

float* fuzz_floats(fuzz_bytes* in, size_t n) {
    float* out = fuzz_alloc(n, sizeof *out);
    size_t i;
    for (i = 0; i < n; ++i) out[i] = fuzz_float(in);
    return out;
}

uint32_t* fuzz_indices(fuzz_bytes* in, size_t n, size_t range) {
    uint32_t* out = fuzz_alloc(n, sizeof *out);
    size_t i;
    for (i = 0; i < n; ++i) out[i] = fuzz_index(in, range);
    return out;
}

void fuzz_read_mesh(fuzz_bytes* in, int may_map, fuzz_mesh* mesh) {
    fuzz_read_mesh_within(in, may_map, FUZZ_MOST_VERTICES, mesh);
}

void fuzz_read_mesh_within(fuzz_bytes* in, int may_map, size_t most_vertices, fuzz_mesh* mesh) {
    uint8_t count = fuzz_byte(in);
    size_t range;
    /* Cleared before the early return, so fuzz_free_mesh works on a mesh that was never filled. */
    memset(mesh, 0, sizeof *mesh);
    if (count == 0xFF) return; /* NULL arrays, counts of 0 */
    if (most_vertices > FUZZ_MOST_VERTICES) most_vertices = FUZZ_MOST_VERTICES;
    /* The remainder keeps the count in bounds: with a limit of 12, byte 200 gives 200 % 13 = 5
       vertices. */
    mesh->vertex_count = count % (most_vertices + 1);
    mesh->positions = fuzz_floats(in, 3 * mesh->vertex_count);
    range = mesh->vertex_count;
    /* The flag byte is consumed only when may_map is set, so the same bytes decode differently for
       drivers that pass 0. */
    if (may_map && (fuzz_byte(in) & 1)) {
        mesh->corner_count = fuzz_byte(in) + 256 * (size_t)(fuzz_byte(in) & 3);
        mesh->corner_map = fuzz_indices(in, mesh->corner_count, mesh->vertex_count);
        range = mesh->corner_count;
    }
    /* At most 255 + 256 = 511 triangles. */
    mesh->triangle_count = fuzz_byte(in) + 256 * (size_t)(fuzz_byte(in) & 1);
    mesh->triangles = fuzz_indices(in, 3 * mesh->triangle_count, range);
}

void fuzz_free_mesh(fuzz_mesh* mesh) {
    free(mesh->positions);
    free(mesh->corner_map);
    free(mesh->triangles);
    memset(mesh, 0, sizeof *mesh);
}

const char* fuzz_preset(fuzz_bytes* in) {
    static const char* const presets[] = {NULL, "", "organic", "animation", "hard-surface",
                                          "unknown"};
    /* Static strings, not to be freed. An exhausted input picks NULL. */
    return presets[fuzz_byte(in) % (sizeof presets / sizeof presets[0])];
}

void* fuzz_marked(size_t n, size_t size) {
    size_t bytes = (n > 0 ? n : 1) * size;
    void* p = malloc(bytes);
    if (p == NULL) {
        fprintf(stderr, "fuzz: out of memory\n");
        abort();
    }
    memset(p, FUZZ_MARK, bytes);
    return p;
}

/* bytes counts bytes, not elements. A write that happens to store the mark itself goes unnoticed. */
int fuzz_untouched(const void* p, size_t bytes) {
    const uint8_t* b = p;
    size_t i;
    for (i = 0; i < bytes; ++i)
        if (b[i] != FUZZ_MARK) return 0;
    return 1;
}

int fuzz_same_floats(const float* a, const float* b, size_t n) {
    size_t i;
    for (i = 0; i < n; ++i)
        if (!(a[i] == b[i] || (isnan(a[i]) && isnan(b[i])))) return 0;
    return 1;
}

/* Unlike assert, this stays active when NDEBUG is defined. */
void fuzz_check(int holds, const char* what) {
    if (!holds) {
        fprintf(stderr, "fuzz: broken promise: %s\n", what);
        abort();
    }
}
