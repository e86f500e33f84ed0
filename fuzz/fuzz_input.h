/* Turns a libFuzzer input into the arrays and texts the quorvel_ creators
 * take. An input is a settings text, a NUL byte, then the bytes the readers
 * below consume in turn. Every read past the end gives 0, so any input
 * decodes, and a short input gives a small, plain call.
 *
 * Sizes stay small (at most FUZZ_MOST_VERTICES vertices) so that one run is
 * quick. Numbers come mostly from a coarse grid, where degenerate triangles
 * and coincident points are common, and otherwise from a table of extreme
 * values: NaN, infinities, denormals, huge and raw bit patterns. Indices may
 * fall outside their range. */
#ifndef FUZZ_INPUT_H
#define FUZZ_INPUT_H

#include <stddef.h>
#include <stdint.h>

#define FUZZ_MOST_VERTICES 250

typedef struct {
    const uint8_t* data;
    size_t size;
    size_t at;
} fuzz_bytes;

/* Splits an input: the text before the first NUL byte (the whole input when
 * there is none) as a new C string, and the bytes after it in rest. */
char* fuzz_split(const uint8_t* data, size_t size, fuzz_bytes* rest);

uint8_t fuzz_byte(fuzz_bytes* in);
/* One byte: a multiple of 1/8 in [-15, 14.875], or an extreme value. */
float fuzz_float(fuzz_bytes* in);
/* One byte: a power-of-two-spaced number in [1/128, 256), or an extreme
 * value (0, negative, NaN, infinities, denormals, huge, raw bits). */
double fuzz_double(fuzz_bytes* in);
/* One byte: an index below 0xFC as it is, else range (the first one out),
 * UINT32_MAX, or raw bits. */
uint32_t fuzz_index(fuzz_bytes* in, size_t range);

/* n values each, in a buffer of at least one element (so never NULL);
 * release with free. */
float* fuzz_floats(fuzz_bytes* in, size_t n);
uint32_t* fuzz_indices(fuzz_bytes* in, size_t n, size_t range);

/* A triangle mesh as the creators take it. */
typedef struct {
    float* positions;
    size_t vertex_count;
    uint32_t* triangles;
    size_t triangle_count;
    uint32_t* corner_map; /* NULL, or corner_count vertex indices */
    size_t corner_count;
} fuzz_mesh;

/* Reads a vertex count and positions, with may_map a corner map when a
 * flag byte asks for one, then a triangle count and the triangles (corner
 * numbers under a corner map). A flag bit in the vertex count byte gives
 * NULL arrays with counts of 0, which the creators must refuse or take. */
void fuzz_read_mesh(fuzz_bytes* in, int may_map, fuzz_mesh* mesh);
/* The same with at most most_vertices vertices (at most FUZZ_MOST_VERTICES). */
void fuzz_read_mesh_within(fuzz_bytes* in, int may_map, size_t most_vertices, fuzz_mesh* mesh);
void fuzz_free_mesh(fuzz_mesh* mesh);

/* NULL, "", one of the presets, or an unknown name. */
const char* fuzz_preset(fuzz_bytes* in);

/* A buffer of n elements of size bytes (one element when n is 0, so never
 * NULL), every byte FUZZ_MARK: sized exactly, so that the sanitizer reports
 * a copy that writes past the length the interface promised. */
#define FUZZ_MARK 0xA5
void* fuzz_marked(size_t n, size_t size);
/* 1 when the bytes bytes at p still all hold FUZZ_MARK. */
int fuzz_untouched(const void* p, size_t bytes);

/* 1 when a and b hold the same n numbers, NaN taken as equal to NaN (a
 * signalling NaN passed in comes back quiet) and -0 as 0. */
int fuzz_same_floats(const float* a, const float* b, size_t n);

/* Ends the run with a crash libFuzzer reports when a promise of the
 * interface does not hold. */
void fuzz_check(int holds, const char* what);

#endif /* FUZZ_INPUT_H */
