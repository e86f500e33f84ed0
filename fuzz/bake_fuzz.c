/* Fuzzes quorvel_bake_height: a low mesh with normals and UVs, a high
 * mesh, a reach, a texture of 0 to 2^32 - 1 texels a side and a margin.
 * Checks what the header promises: a handle always comes back, input it
 * refuses is refused (missing arrays, bad indices, a texture of no size or
 * of more than 2^28 texels, a reach not above 0), a failure has no report
 * and copies nothing, and a success reports its size and fills exactly
 * width * height heights, measured only inside the UV triangles when there
 * is no margin.
 * A texture the header accepts but that holds more than MOST_TEXELS texels
 * is shrunk by the driver before the call, so that a run stays small;
 * larger refused sizes go to the library as they are.
 * Input (no settings text): flags, reach, width, height, margin, the low
 * mesh (vertex count, positions, normals, triangle count, triangles, six UV
 * numbers a triangle), then the high mesh (see fuzz_input.h). */
#include <inttypes.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_input.h"
#include "quorvel.h"

enum {
    NULL_NORMALS = 1, /* refused */
    NULL_UVS = 2,     /* refused, even with no triangle */
    NULL_LOW = 4,     /* no low positions: refused */
};

#define MOST_LOW_VERTICES 32
#define MOST_LOW_TRIANGLES 32
#define MOST_TEXELS 4096
#define MOST_HEADER_TEXELS ((uint64_t)1 << 28)

/* One byte: a small size, or one of the edges of the header's range. */
static uint32_t fuzz_size(fuzz_bytes* in) {
    static const uint32_t edges[] = {0,           1,          1u << 14,   (1u << 14) + 1,
                                     1u << 16,    1u << 28,   (1u << 28) + 1, UINT32_MAX - 1,
                                     UINT32_MAX,  1u << 31,   65535,      3};
    uint8_t k = fuzz_byte(in);
    if (k < 0xF0) return k % 48;
    if (k == 0xFF) return fuzz_index(in, 0) | ((uint32_t)fuzz_byte(in) << 24);
    return edges[(k - 0xF0) % (sizeof edges / sizeof edges[0])];
}

/* One byte: a UV a little beyond [0, 1] on both sides, or an extreme value. */
static float fuzz_uv(fuzz_bytes* in) {
    uint8_t k = fuzz_byte(in);
    switch (k) {
        case 0xF0: return NAN;
        case 0xF1: return INFINITY;
        case 0xF2: return -INFINITY;
        case 0xF3: return 1e30f;
        case 0xF4: return -1e30f;
        case 0xF5: return 1.4e-45f;
        case 0xF6: return 1.0f;
        case 0xF7: return 0.0f;
        case 0xF8: return 0.99999994f;
        case 0xF9: return 1e9f;
        default: return k < 0xF0 ? (float)k / 0xEF * 1.25f - 0.125f : fuzz_float(in);
    }
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_bytes in = {data, size, 0};
    uint8_t flags = fuzz_byte(&in);
    float reach = fuzz_float(&in);
    uint32_t width = fuzz_size(&in), height = fuzz_size(&in), margin = fuzz_size(&in);
    size_t nv, nt, i;
    float *positions, *normals, *uvs, *heights;
    uint32_t* triangles;
    fuzz_mesh high;
    uint64_t texels, measured = 0;
    int refused = 0;
    quorvel_baked* baked;
    const char* report;

    nv = fuzz_byte(&in) % (MOST_LOW_VERTICES + 1);
    positions = fuzz_floats(&in, 3 * nv);
    normals = fuzz_floats(&in, 3 * nv);
    nt = fuzz_byte(&in) % (MOST_LOW_TRIANGLES + 1);
    triangles = fuzz_indices(&in, 3 * nt, nv);
    uvs = fuzz_marked(6 * nt, sizeof *uvs);
    for (i = 0; i < 6 * nt; ++i) uvs[i] = fuzz_uv(&in);
    fuzz_read_mesh(&in, 0, &high);

    for (i = 0; i < 3 * nt; ++i) refused |= triangles[i] >= nv;
    for (i = 0; i < 3 * high.triangle_count; ++i) refused |= high.triangles[i] >= high.vertex_count;
    refused |= high.positions == NULL;
    if (flags & NULL_NORMALS) {
        free(normals);
        normals = NULL;
        refused = 1;
    }
    if (flags & NULL_UVS) {
        free(uvs);
        uvs = NULL;
        refused = 1;
    }
    if (flags & NULL_LOW) {
        free(positions);
        positions = NULL;
        refused = 1;
    }
    texels = (uint64_t)width * height;
    if (texels > MOST_TEXELS && texels <= MOST_HEADER_TEXELS) {
        width = 1 + width % 64;
        height = 1 + height % 64;
        texels = (uint64_t)width * height;
    }
    refused |= texels == 0 || texels > MOST_HEADER_TEXELS;
    refused |= !(isfinite(reach) && reach > 0.0f);

    baked = quorvel_bake_height(positions, normals, nv, triangles, uvs, nt, reach, high.positions,
                                high.vertex_count, high.triangles, high.triangle_count, width,
                                height, margin);
    fuzz_check(baked != NULL, "quorvel_bake_height never returns NULL");
    fuzz_check((quorvel_baked_error(baked)[0] == '\0') == quorvel_baked_ok(baked),
               "an error text exactly on failure");
    fuzz_check(!refused || !quorvel_baked_ok(baked), "refused input is refused");
    report = quorvel_baked_report(baked);
    fuzz_check((report[0] != '\0') == quorvel_baked_ok(baked), "a report exactly on success");

    heights = fuzz_marked(quorvel_baked_ok(baked) ? texels : 1, sizeof *heights);
    quorvel_baked_copy(baked, heights);
    quorvel_baked_copy(baked, NULL);
    if (!quorvel_baked_ok(baked)) {
        fuzz_check(fuzz_untouched(heights, sizeof *heights), "a failed bake copies nothing");
    } else {
        uint64_t w = 0, h = 0, covered = 0, astray = 0;
        size_t length = strlen(report);
        fuzz_check(sscanf(report, "width = %" SCNu64 "\nheight = %" SCNu64 "\ncovered = %" SCNu64
                                  "\nastray = %" SCNu64 "\n",
                          &w, &h, &covered, &astray) == 4,
                   "the report starts with width, height, covered and astray");
        fuzz_check(w == width && h == height, "the report gives the size asked");
        fuzz_check(astray <= covered && covered <= texels, "astray within covered within texels");
        fuzz_check(strstr(report, "\nseconds = ") != NULL && report[length - 1] == '\n',
                   "the report ends with the seconds and a line feed");
        for (i = 0; i < texels; ++i) measured += !isnan(heights[i]);
        fuzz_check(margin > 0 || measured <= covered,
                   "without a margin only covered texels get a height");
    }

    fuzz_check(!quorvel_baked_ok(NULL) && strcmp(quorvel_baked_error(NULL), "no result") == 0 &&
                   quorvel_baked_report(NULL)[0] == '\0',
               "a NULL bake fails with its text");
    quorvel_baked_copy(NULL, heights);
    quorvel_baked_free(NULL);

    quorvel_baked_free(baked);
    free(heights);
    free(positions);
    free(normals);
    free(triangles);
    free(uvs);
    fuzz_free_mesh(&high);
    return 0;
}
