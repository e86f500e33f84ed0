/* remesh: a small host of the quorvel library, in plain C99.
 *
 *   remesh [-s "settings text"] [-p preset] input.(off|obj) output.obj
 *
 * Reads a triangle mesh (polygons are fanned into triangles), remeshes it,
 * prints the stage names as the run reports them, writes the result faces
 * as OBJ (polygons as they are) and prints the report. Malformed files are
 * refused with the file name, the line and what is wrong. */
#include <ctype.h>
#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quorvel.h"

/* The library numbers vertices with u32 and keeps the largest for "none". */
#define MOST_VERTICES 0xFFFFFFFEu
#define MOST_TRIANGLES (0xFFFFFFFEu / 3u)

/* ---- growable arrays ------------------------------------------------- */

typedef struct {
    float* data;
    size_t size, capacity;
} Floats;

typedef struct {
    uint32_t* data;
    size_t size, capacity;
} Indices;

/* Makes room for `more` elements of `width` bytes; 0 when memory runs out. */
static int grow(void** data, size_t* capacity, size_t size, size_t more, size_t width) {
    size_t wanted, next;
    void* moved;
    if (more > ((size_t)-1) / width - size) return 0;
    wanted = size + more;
    if (wanted <= *capacity) return 1;
    next = *capacity < 64 ? 64 : *capacity;
    while (next < wanted) next = next > ((size_t)-1) / width / 2 ? wanted : next * 2;
    moved = realloc(*data, next * width);
    if (moved == NULL) return 0;
    *data = moved;
    *capacity = next;
    return 1;
}

static int push_float(Floats* a, float x) {
    if (!grow((void**)&a->data, &a->capacity, a->size, 1, sizeof(float))) return 0;
    a->data[a->size++] = x;
    return 1;
}

static int push_index(Indices* a, uint32_t x) {
    if (!grow((void**)&a->data, &a->capacity, a->size, 1, sizeof(uint32_t))) return 0;
    a->data[a->size++] = x;
    return 1;
}

typedef struct {
    Floats positions; /* 3 per vertex */
    Indices triangles; /* 3 per triangle */
} Mesh;

static size_t vertex_count(const Mesh* m) { return m->positions.size / 3; }

/* ---- reading --------------------------------------------------------- */

typedef struct {
    FILE* file;
    const char* path;
    unsigned long line_number;
    char* line;
    size_t capacity;
} Reader;

/* The next line with its comment cut off, or NULL at the end. A line
 * holding a NUL byte is read up to it. */
static char* next_line(Reader* r, int* failed) {
    size_t n = 0;
    int c;
    if (r->line == NULL) {
        r->capacity = 256;
        r->line = malloc(r->capacity);
        if (r->line == NULL) {
            fprintf(stderr, "remesh: out of memory\n");
            *failed = 1;
            return NULL;
        }
    }
    c = getc(r->file);
    if (c == EOF) return NULL;
    while (c != EOF && c != '\n') {
        if (n + 1 >= r->capacity) {
            char* longer;
            if (r->capacity > ((size_t)-1) / 2) {
                fprintf(stderr, "%s:%lu: line too long\n", r->path, r->line_number + 1);
                *failed = 1;
                return NULL;
            }
            longer = realloc(r->line, r->capacity * 2);
            if (longer == NULL) {
                fprintf(stderr, "remesh: out of memory\n");
                *failed = 1;
                return NULL;
            }
            r->line = longer;
            r->capacity *= 2;
        }
        r->line[n++] = (char)c;
        c = getc(r->file);
    }
    r->line[n] = '\0';
    ++r->line_number;
    {
        char* hash = strchr(r->line, '#');
        if (hash != NULL) *hash = '\0';
    }
    return r->line;
}

static int is_blank(const char* s) {
    while (*s != '\0' && isspace((unsigned char)*s)) ++s;
    return *s == '\0';
}

/* Reads a float at *s, moving *s past it; 0 when there is none or it is
 * out of float range. "nan" and "inf" are read: the library refuses them
 * with its own message. */
static int read_float(char** s, float* out) {
    char* end;
    double x;
    errno = 0;
    x = strtod(*s, &end);
    if (end == *s || (*end != '\0' && !isspace((unsigned char)*end))) return 0;
    if (isfinite(x) && (x > FLT_MAX || x < -FLT_MAX)) return 0; /* no float holds it */
    *out = (float)x;
    *s = end;
    return 1;
}

/* Reads a whole number at *s (an optional sign, then digits), moving *s
 * past the digits only; 0 when there is none or it does not fit. */
static int read_whole(char** s, long long* out) {
    char* end;
    while (isspace((unsigned char)**s)) ++*s;
    if (!(isdigit((unsigned char)**s) || ((**s == '-' || **s == '+') &&
                                          isdigit((unsigned char)(*s)[1]))))
        return 0;
    errno = 0;
    *out = strtoll(*s, &end, 10);
    if (errno == ERANGE) return 0;
    *s = end;
    return 1;
}

static int add_vertex(Reader* r, Mesh* m, char* s) {
    int k;
    if (vertex_count(m) >= MOST_VERTICES) {
        fprintf(stderr, "%s:%lu: more than %u vertices\n", r->path, r->line_number,
                MOST_VERTICES);
        return 0;
    }
    for (k = 0; k < 3; ++k) {
        float x;
        if (!read_float(&s, &x)) {
            fprintf(stderr, "%s:%lu: a vertex needs three numbers that fit a float\n", r->path, r->line_number);
            return 0;
        }
        if (!push_float(&m->positions, x)) {
            fprintf(stderr, "remesh: out of memory\n");
            return 0;
        }
    }
    return 1;
}

/* Fans a polygon of `n` corners into triangles. */
static int add_polygon(Reader* r, Mesh* m, const uint32_t* corners, size_t n) {
    size_t i;
    if (n < 3) {
        fprintf(stderr, "%s:%lu: a face needs at least three vertices\n", r->path,
                r->line_number);
        return 0;
    }
    if (n - 2 > MOST_TRIANGLES - m->triangles.size / 3) {
        fprintf(stderr, "%s:%lu: more than %u triangles\n", r->path, r->line_number,
                MOST_TRIANGLES);
        return 0;
    }
    for (i = 1; i + 1 < n; ++i) {
        if (!push_index(&m->triangles, corners[0]) || !push_index(&m->triangles, corners[i]) ||
            !push_index(&m->triangles, corners[i + 1])) {
            fprintf(stderr, "remesh: out of memory\n");
            return 0;
        }
    }
    return 1;
}

static int is_word_end(char c) { return c == '\0' || isspace((unsigned char)c); }

/* The header keyword [ST][C][N][4][n]OFF, then perhaps BINARY, at *s;
 * moves *s past it. Texture coordinates (ST), colours (C) and normals (N)
 * follow a vertex's three numbers and are skipped; a fourth coordinate (4),
 * a dimension of its own (n) and binary data are refused. */
static int read_off_keyword(Reader* r, char** s) {
    char* p = *s;
    int four = 0, dimension = 0;
    if (strncmp(p, "ST", 2) == 0) p += 2;
    if (*p == 'C') ++p;
    if (*p == 'N') ++p;
    if (*p == '4') four = 1, ++p;
    if (*p == 'n') dimension = 1, ++p;
    if (strncmp(p, "OFF", 3) != 0 || !is_word_end(p[3])) {
        fprintf(stderr, "%s:%lu: not an OFF file (no OFF header)\n", r->path, r->line_number);
        return 0;
    }
    p += 3;
    if (four || dimension) {
        fprintf(stderr, "%s:%lu: %.*s is not read: only three coordinates per vertex are\n",
                r->path, r->line_number, (int)(p - *s), *s);
        return 0;
    }
    while (isspace((unsigned char)*p)) ++p;
    if (strncmp(p, "BINARY", 6) == 0 && is_word_end(p[6])) {
        fprintf(stderr, "%s:%lu: binary OFF is not read: write the file as text\n", r->path,
                r->line_number);
        return 0;
    }
    *s = p;
    return 1;
}

static int read_off(Reader* r, Mesh* m) {
    int failed = 0;
    char* s;
    long long counts[3];
    int have = 0;
    unsigned long long v, f;
    Indices corners = {NULL, 0, 0};
    /* The header word, then the three counts, on the same line or later ones. */
    while ((s = next_line(r, &failed)) != NULL && is_blank(s)) {
    }
    if (s == NULL) {
        if (!failed) fprintf(stderr, "%s: not an OFF file (no OFF header)\n", r->path);
        return 0;
    }
    while (isspace((unsigned char)*s)) ++s;
    if (!read_off_keyword(r, &s)) return 0;
    while (have < 3) {
        while (have < 3 && read_whole(&s, &counts[have])) {
            if (counts[have] < 0) {
                fprintf(stderr, "%s:%lu: a negative count\n", r->path, r->line_number);
                return 0;
            }
            ++have;
        }
        if (have == 3) break;
        if (!is_blank(s)) {
            fprintf(stderr, "%s:%lu: the header needs three counts\n", r->path, r->line_number);
            return 0;
        }
        if ((s = next_line(r, &failed)) == NULL) {
            if (!failed) fprintf(stderr, "%s: the file ends in its header\n", r->path);
            return 0;
        }
    }
    if ((unsigned long long)counts[0] > MOST_VERTICES) {
        fprintf(stderr, "%s:%lu: %lld vertices, more than %u\n", r->path, r->line_number,
                counts[0], MOST_VERTICES);
        return 0;
    }
    for (v = 0; v < (unsigned long long)counts[0];) {
        if ((s = next_line(r, &failed)) == NULL) {
            if (!failed)
                fprintf(stderr, "%s: the file ends after %llu of %lld vertices\n", r->path, v,
                        counts[0]);
            return 0;
        }
        if (is_blank(s)) continue;
        /* Anything after the three numbers (texture, colour, normal) is ignored. */
        if (!add_vertex(r, m, s)) return 0;
        ++v;
    }
    for (f = 0; f < (unsigned long long)counts[1];) {
        long long n, i;
        if ((s = next_line(r, &failed)) == NULL) {
            if (!failed)
                fprintf(stderr, "%s: the file ends after %llu of %lld faces\n", r->path, f,
                        counts[1]);
            free(corners.data);
            return 0;
        }
        if (is_blank(s)) continue;
        if (!read_whole(&s, &n) || n < 0 || n > (long long)MOST_VERTICES) {
            fprintf(stderr, "%s:%lu: a face starts with its vertex count\n", r->path,
                    r->line_number);
            free(corners.data);
            return 0;
        }
        corners.size = 0;
        for (i = 0; i < n; ++i) {
            long long index;
            if (!read_whole(&s, &index)) {
                fprintf(stderr, "%s:%lu: the face has fewer than %lld vertex indices\n", r->path,
                        r->line_number, n);
                free(corners.data);
                return 0;
            }
            if (index < 0 || (unsigned long long)index >= vertex_count(m)) {
                fprintf(stderr, "%s:%lu: vertex %lld does not exist (%lu vertices)\n", r->path,
                        r->line_number, index, (unsigned long)vertex_count(m));
                free(corners.data);
                return 0;
            }
            if (!push_index(&corners, (uint32_t)index)) {
                fprintf(stderr, "remesh: out of memory\n");
                free(corners.data);
                return 0;
            }
        }
        /* Anything after the indices (a colour) is ignored. */
        if (!add_polygon(r, m, corners.data, corners.size)) {
            free(corners.data);
            return 0;
        }
        ++f;
    }
    free(corners.data);
    return !failed;
}

/* Counts of the OBJ records a face corner may name, read so far. */
typedef struct {
    long long vertices, textures, normals;
} ObjCounts;

/* Reads the number of one corner part at *s: from 1 up, or negative to
 * count back from the last record so far; gives the 1-based index.
 * Prints what is wrong when it names no record. */
static int read_obj_index(Reader* r, char** s, long long count, const char* what, long long* out) {
    long long index;
    if (isspace((unsigned char)**s) || !read_whole(s, &index) || (**s != '/' && !is_word_end(**s))) {
        fprintf(stderr, "%s:%lu: a face corner is v, v/vt, v//vn or v/vt/vn, with whole numbers\n",
                r->path, r->line_number);
        return 0;
    }
    if (index < 0) index = count + index + 1;
    if (index < 1 || index > count) {
        fprintf(stderr, "%s:%lu: %s %lld does not exist (%lld so far)\n", r->path,
                r->line_number, what, index, count);
        return 0;
    }
    *out = index;
    return 1;
}

/* One corner of an OBJ face: "v", "v/vt", "v//vn" or "v/vt/vn". Texture and
 * normal numbers must name records read before; only v is kept. */
static int read_obj_corner(Reader* r, const ObjCounts* counts, char** s, uint32_t* out) {
    long long v, ignored;
    while (isspace((unsigned char)**s)) ++*s;
    if (!isdigit((unsigned char)**s) && **s != '-' && **s != '+') {
        fprintf(stderr, "%s:%lu: a face corner starts with a vertex number\n", r->path,
                r->line_number);
        return 0;
    }
    if (!read_obj_index(r, s, counts->vertices, "vertex", &v)) return 0;
    if (**s == '/') {
        ++*s;
        if (**s != '/' && !read_obj_index(r, s, counts->textures, "texture coordinate", &ignored))
            return 0;
        if (**s == '/') {
            ++*s;
            if (!read_obj_index(r, s, counts->normals, "normal", &ignored)) return 0;
        }
    }
    if (!is_word_end(**s)) {
        fprintf(stderr, "%s:%lu: a face corner is v, v/vt, v//vn or v/vt/vn, with whole numbers\n",
                r->path, r->line_number);
        return 0;
    }
    *out = (uint32_t)(v - 1);
    return 1;
}

static int read_obj(Reader* r, Mesh* m) {
    int failed = 0;
    char* s;
    Indices corners = {NULL, 0, 0};
    ObjCounts counts = {0, 0, 0};
    while ((s = next_line(r, &failed)) != NULL) {
        while (isspace((unsigned char)*s)) ++s;
        if (s[0] == 'v' && isspace((unsigned char)s[1])) {
            if (!add_vertex(r, m, s + 1)) {
                failed = 1;
                break;
            }
            ++counts.vertices;
        } else if (s[0] == 'v' && s[1] == 't' && isspace((unsigned char)s[2])) {
            ++counts.textures;
        } else if (s[0] == 'v' && s[1] == 'n' && isspace((unsigned char)s[2])) {
            ++counts.normals;
        } else if (s[0] == 'f' && isspace((unsigned char)s[1])) {
            ++s;
            corners.size = 0;
            while (!is_blank(s)) {
                uint32_t v;
                if (!read_obj_corner(r, &counts, &s, &v)) {
                    failed = 1;
                    break;
                }
                if (!push_index(&corners, v)) {
                    fprintf(stderr, "remesh: out of memory\n");
                    failed = 1;
                    break;
                }
            }
            if (failed || !add_polygon(r, m, corners.data, corners.size)) {
                failed = 1;
                break;
            }
        }
        /* Other records (o, g, usemtl, ...) say nothing about the surface. */
    }
    free(corners.data);
    return s == NULL && !failed;
}

static int ends_with(const char* s, const char* tail) {
    size_t n = strlen(s), k = strlen(tail), i;
    if (n < k) return 0;
    for (i = 0; i < k; ++i)
        if (tolower((unsigned char)s[n - k + i]) != tail[i]) return 0;
    return 1;
}

static int read_mesh(const char* path, Mesh* m) {
    Reader r = {NULL, NULL, 0, NULL, 0};
    int ok;
    if (!ends_with(path, ".off") && !ends_with(path, ".obj")) {
        fprintf(stderr, "remesh: %s: the input must be an .off or .obj file\n", path);
        return 0;
    }
    r.file = fopen(path, "rb");
    r.path = path;
    if (r.file == NULL) {
        fprintf(stderr, "remesh: cannot open %s: %s\n", path, strerror(errno));
        return 0;
    }
    ok = ends_with(path, ".off") ? read_off(&r, m) : read_obj(&r, m);
    if (ok && ferror(r.file)) {
        fprintf(stderr, "remesh: cannot read %s\n", path);
        ok = 0;
    }
    if (ok && m->triangles.size == 0) {
        fprintf(stderr, "remesh: %s has no faces\n", path);
        ok = 0;
    }
    fclose(r.file);
    free(r.line);
    return ok;
}

/* ---- writing --------------------------------------------------------- */

static int write_obj(const char* path, const quorvel_result* result) {
    const size_t nv = quorvel_result_vertex_count(result);
    const size_t nf = quorvel_result_face_count(result);
    const size_t nk = quorvel_result_corner_count(result);
    float* positions = malloc(3 * nv * sizeof *positions + 1);
    int32_t* sizes = malloc(nf * sizeof *sizes + 1);
    uint32_t* indices = malloc(nk * sizeof *indices + 1);
    FILE* out = NULL;
    size_t i, k = 0;
    int ok = 0;
    if (positions == NULL || sizes == NULL || indices == NULL) {
        fprintf(stderr, "remesh: out of memory\n");
        goto done;
    }
    quorvel_result_copy_positions(result, positions);
    quorvel_result_copy_faces(result, sizes, indices);
    out = fopen(path, "w");
    if (out == NULL) {
        fprintf(stderr, "remesh: cannot write %s: %s\n", path, strerror(errno));
        goto done;
    }
    for (i = 0; i < nv; ++i)
        fprintf(out, "v %.9g %.9g %.9g\n", positions[3 * i], positions[3 * i + 1],
                positions[3 * i + 2]);
    for (i = 0; i < nf; ++i) {
        int32_t j;
        fputc('f', out);
        for (j = 0; j < sizes[i]; ++j) fprintf(out, " %lu", (unsigned long)indices[k++] + 1);
        fputc('\n', out);
    }
    ok = 1;
done:
    if (out != NULL && fclose(out) != 0 && ok) {
        fprintf(stderr, "remesh: cannot write %s\n", path);
        ok = 0;
    }
    free(positions);
    free(sizes);
    free(indices);
    return ok;
}

/* ---- the run --------------------------------------------------------- */

static int print_stage(const char* stage, void* user_data) {
    (void)user_data;
    printf("  %s\n", stage);
    fflush(stdout);
    return 0;
}

static void usage(void) {
    fprintf(stderr, "usage: remesh [-s \"settings text\"] [-p preset] input.(off|obj) output.obj\n");
}

int main(int argc, char** argv) {
    const char* settings = NULL;
    const char* preset = NULL;
    const char* paths[2];
    int n_paths = 0, i, status = 1;
    Mesh mesh = {{NULL, 0, 0}, {NULL, 0, 0}};
    quorvel_result* result;

    for (i = 1; i < argc; ++i) {
        if ((strcmp(argv[i], "-s") == 0 || strcmp(argv[i], "-p") == 0) && i + 1 < argc) {
            if (argv[i][1] == 's') settings = argv[++i];
            else preset = argv[++i];
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            usage();
            return 2;
        } else if (n_paths < 2) {
            paths[n_paths++] = argv[i];
        } else {
            usage();
            return 2;
        }
    }
    if (n_paths != 2) {
        usage();
        return 2;
    }
    if (!read_mesh(paths[0], &mesh)) goto done;
    printf("read %s: %lu vertices, %lu triangles\n", paths[0], (unsigned long)vertex_count(&mesh),
           (unsigned long)(mesh.triangles.size / 3));
    printf("quorvel %s, stages:\n", quorvel_version());
    fflush(stdout);

    result = quorvel_remesh(mesh.positions.data, vertex_count(&mesh), mesh.triangles.data,
                            mesh.triangles.size / 3, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL,
                            NULL, 0, NULL, NULL, 0, preset, settings, print_stage, NULL);
    if (!quorvel_result_ok(result)) {
        fprintf(stderr, "remesh: %s\n", quorvel_result_error(result));
    } else if (write_obj(paths[1], result)) {
        printf("wrote %s: %lu vertices, %lu faces, %lu hard edges\n%s", paths[1],
               (unsigned long)quorvel_result_vertex_count(result),
               (unsigned long)quorvel_result_face_count(result),
               (unsigned long)quorvel_result_hard_edge_count(result),
               quorvel_result_report(result));
        status = 0;
    }
    quorvel_result_free(result);
done:
    free(mesh.positions.data);
    free(mesh.triangles.data);
    return status;
}
