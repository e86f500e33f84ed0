/* quorvel: turns triangle meshes into quad meshes.
 *
 * Every creator copies its inputs, runs on the calling thread (with worker
 * threads inside) and returns a handle, also on failure: check it with the
 * family's _ok function, read its _error text, copy results out, and release
 * it with the family's _free function (which accepts NULL). Texts returned by
 * a handle stay valid until it is freed. Booleans are int (0 or 1), counts
 * size_t, positions float triples, indices uint32_t. */
#ifndef QUORVEL_H
#define QUORVEL_H

#include <stddef.h>
#include <stdint.h>

#if defined(QUORVEL_BUILDING)
#define QUORVEL_API __attribute__((visibility("default")))
#else
#define QUORVEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version text, "0.41.0". */
QUORVEL_API const char* quorvel_version(void);

/* ---- Remeshing ------------------------------------------------------- */

/* The outcome of one quorvel_remesh call: the result mesh with its side
 * lists and report, or an error text. */
typedef struct quorvel_result quorvel_result;

/* Called at the start of every stage of a run, on the thread that called
 * quorvel_remesh, with the stage name (valid during the call only) and the
 * caller's user_data. Return 0 to go on; any other value stops the run,
 * which then fails with "stopped on request". */
typedef int (*quorvel_progress)(const char* stage, void* user_data);

/* Curve flag bits (one byte per curve; other bits are ignored). */
#define QUORVEL_CURVE_CLOSED 1     /* the last point joins the first */
#define QUORVEL_CURVE_GUIDE_EDGE 2 /* imprinted edges are kept as guide edges */
#define QUORVEL_CURVE_LOOSE 4      /* the run may let the curve go; else it is held */

/* Remeshes a triangle mesh. Never returns NULL: check quorvel_result_ok.
 *
 * positions      3 floats per vertex, vertex_count vertices
 * triangles      3 values per triangle: vertex indices, or corner numbers
 *                into corner_map when corner_map is not NULL
 * corner_map     NULL, or corner_count vertex indices, one per corner
 * weights        NULL, or one painted density weight in [0, 1] per vertex
 * face_groups    NULL, or one group id per triangle
 * guide_edges    NULL, or 2 vertex indices per edge; chained into curves
 *                that follow the mesh edges (loose, kept as guide edges)
 * curve_points   3 floats per point, the points of all curves in turn
 * curve_point_counts  points of each curve; with curve_points NULL or this
 *                NULL no curve is read
 * curve_flags    NULL (all 0), or one QUORVEL_CURVE_ byte per curve
 * pole_positions, pole_valences  3 floats and one byte (3 or 5) per pole;
 *                with either NULL no pole is read
 * preset         NULL or "" for none, else "organic", "animation" or
 *                "hard-surface"
 * settings       NULL, or "key = value" lines applied over the preset
 * progress       NULL, or the progress callback; user_data is passed to it
 *
 * Every array is read during the call only. */
QUORVEL_API quorvel_result* quorvel_remesh(
    const float* positions, size_t vertex_count, const uint32_t* triangles,
    size_t triangle_count, const uint32_t* corner_map, size_t corner_count,
    const float* weights, const uint32_t* face_groups, const uint32_t* guide_edges,
    size_t guide_edge_count, const float* curve_points, const uint32_t* curve_point_counts,
    const uint8_t* curve_flags, size_t curve_count, const float* pole_positions,
    const uint8_t* pole_valences, size_t pole_count, const char* preset,
    const char* settings, quorvel_progress progress, void* user_data);

/* 1 when result is not NULL and the run succeeded, else 0. */
QUORVEL_API int quorvel_result_ok(const quorvel_result* result);
/* The error text: "" on success, "no result" for NULL. */
QUORVEL_API const char* quorvel_result_error(const quorvel_result* result);
/* "key = value" lines of the run's counters, the size asked for first and
 * "seconds = ..." after the counters; "" on failure and for NULL. */
QUORVEL_API const char* quorvel_result_report(const quorvel_result* result);
/* Releases result and every text it gave out; NULL is accepted. */
QUORVEL_API void quorvel_result_free(quorvel_result* result);

/* Counts; 0 for NULL and for a failed result. Size the copy buffers by them. */
QUORVEL_API size_t quorvel_result_vertex_count(const quorvel_result* result);
QUORVEL_API size_t quorvel_result_face_count(const quorvel_result* result);
/* The sum of the face sizes. */
QUORVEL_API size_t quorvel_result_corner_count(const quorvel_result* result);
QUORVEL_API size_t quorvel_result_hard_edge_count(const quorvel_result* result);
QUORVEL_API size_t quorvel_result_crease_count(const quorvel_result* result);
QUORVEL_API size_t quorvel_result_curve_edge_count(const quorvel_result* result);
QUORVEL_API size_t quorvel_result_pole_count(const quorvel_result* result);

/* Copies. Nothing is written for a NULL result or a NULL required buffer;
 * every buffer given is written whole. */

/* out[3 * vertices]: x, y, z of each vertex. */
QUORVEL_API void quorvel_result_copy_positions(const quorvel_result* result, float* out);
/* sizes[faces]: corners of each face; indices[corners]: the vertices of
 * every face in turn. Both required. */
QUORVEL_API void quorvel_result_copy_faces(const quorvel_result* result, int32_t* sizes,
                                           uint32_t* indices);
/* out[2 * hard edges]: vertex pairs of edges that keep hard input edges. */
QUORVEL_API void quorvel_result_copy_hard_edges(const quorvel_result* result, uint32_t* out);
/* pairs[2 * creases] (smaller vertex first) and weights[creases] in (0, 1].
 * Both required. */
QUORVEL_API void quorvel_result_copy_creases(const quorvel_result* result, uint32_t* pairs,
                                             float* weights);
/* pairs[2 * curve edges] and curves[curve edges]: edges along a curve and
 * the curve's number (the caller's curves first, then those chained from
 * guide edges). Each buffer optional. */
QUORVEL_API void quorvel_result_copy_curve_edges(const quorvel_result* result, uint32_t* pairs,
                                                 int32_t* curves);
/* For n poles, each buffer optional: triangles[n] the input triangle that
 * holds the pole's point, barycentrics[3n] its coordinates there,
 * points[3n] the point, valences[n], imposed[n] the index of the caller's
 * pole it answers or -1. */
QUORVEL_API void quorvel_result_copy_poles(const quorvel_result* result, int32_t* triangles,
                                           float* barycentrics, float* points,
                                           uint8_t* valences, int32_t* imposed);
/* out[faces]: the group of each face. Returns 1 after copying, 0 when
 * result or out is NULL or the run had no face groups. */
QUORVEL_API int quorvel_result_copy_face_groups(const quorvel_result* result, uint32_t* out);

/* ---- Size analysis --------------------------------------------------- */

/* The size analysis of one triangle mesh, made once by quorvel_analyse and
 * then asked any number of questions; every answer is computed at the call
 * from the analysis, never cached. */
typedef struct quorvel_analysis quorvel_analysis;

/* Analyses a triangle mesh for the size questions below. Never returns
 * NULL: check quorvel_analysis_ok.
 *
 * positions, triangles  as for quorvel_remesh (no corner map here); both
 *                are required, even with counts of 0
 * preset, settings      as for quorvel_remesh
 * weights        NULL, or one painted density weight per vertex
 *
 * Every array is read during the call only. */
QUORVEL_API quorvel_analysis* quorvel_analyse(const float* positions, size_t vertex_count,
                                              const uint32_t* triangles, size_t triangle_count,
                                              const char* preset, const char* settings,
                                              const float* weights);

/* 1 when analysis is not NULL and holds an analysis, else 0. */
QUORVEL_API int quorvel_analysis_ok(const quorvel_analysis* analysis);
/* The error text: "" on success, "no analysis" for NULL. */
QUORVEL_API const char* quorvel_analysis_error(const quorvel_analysis* analysis);
/* Releases analysis and its error text; NULL is accepted. */
QUORVEL_API void quorvel_analysis_free(quorvel_analysis* analysis);

/* Questions. Each returns 1 when it wrote all its outputs, else 0 with
 * nothing written: for a NULL or failed analysis, a NULL output, or a number
 * outside its rule. A size range (largest, smallest) needs smallest > 0,
 * largest finite and largest >= smallest; NaN is always refused. Sizes are
 * edge lengths in the units of the positions. */

/* quads: the quad count the size range gives; share: the weighted share of
 * the surface whose size falls below smallest. 0 also for sizes so small
 * that the count is not a finite number. */
QUORVEL_API int quorvel_analysis_count(const quorvel_analysis* analysis, double* quads,
                                       double* share, double largest, double smallest);
/* out: the smallest size that goes with largest (finite and > 0). */
QUORVEL_API int quorvel_analysis_smallest(const quorvel_analysis* analysis, double* out,
                                          double largest);
/* first: the share of the surface that is thin for largest; second: the
 * share of that thin part that is at least smallest thick (1 when nothing
 * is thin). */
QUORVEL_API int quorvel_analysis_thin(const quorvel_analysis* analysis, double* first,
                                      double* second, double largest, double smallest);
/* sizes[vertices] and marks[vertices], both required: the size at every
 * input vertex for the range (NaN where the vertex lies on no analysed
 * part), and 1 where the size the surface asks for is below smallest. */
QUORVEL_API int quorvel_analysis_vertices(const quorvel_analysis* analysis, float* sizes,
                                          uint8_t* marks, double largest, double smallest);
/* sizes[vertices]: the size at every input vertex for a quad count (finite
 * and > 0). */
QUORVEL_API int quorvel_analysis_vertices_for(const quorvel_analysis* analysis, float* sizes,
                                              double quads);
/* The proposed largest and smallest size for a quad count; 0 when there is
 * no proposal (a count below 1 or not finite). */
QUORVEL_API int quorvel_analysis_proposal_for(const quorvel_analysis* analysis, double* largest,
                                              double* smallest, double quads);

/* ---- Hard edges ------------------------------------------------------ */

/* Which edges a remesh would keep hard under given settings and weights.
 * A finder holds one mesh and the preparation of it, built on its first
 * find and reused by later finds; quorvel_hard_edges does one find alone.
 * Both types are used as struct pointers: their names are also the names of
 * the functions that create them. */
struct quorvel_hard_edge_finder;
struct quorvel_hard_edges;

/* Reads a triangle mesh, with the same arguments and rules as
 * quorvel_remesh, for later finds. Never returns NULL: check
 * quorvel_hard_edge_finder_ok. The arrays are read during the call only. */
QUORVEL_API struct quorvel_hard_edge_finder* quorvel_hard_edge_finder(
    const float* positions, size_t vertex_count, const uint32_t* triangles,
    size_t triangle_count, const uint32_t* corner_map, size_t corner_count);
/* 1 when finder is not NULL and holds its mesh, else 0. */
QUORVEL_API int quorvel_hard_edge_finder_ok(const struct quorvel_hard_edge_finder* finder);
/* The error text: "" on success, "no mesh" for NULL. */
QUORVEL_API const char* quorvel_hard_edge_finder_error(
    const struct quorvel_hard_edge_finder* finder);
/* Releases finder with its preparation; NULL is accepted. Hard-edges
 * handles it made stay valid. */
QUORVEL_API void quorvel_hard_edge_finder_free(struct quorvel_hard_edge_finder* finder);

/* Finds the hard edges of the finder's mesh. weights: NULL, or one per
 * vertex of the finder's mesh; preset and settings as for quorvel_remesh.
 * Never returns NULL: a NULL or failed finder gives a failed handle with
 * "no mesh" or the finder's own error text. The first find prepares the
 * mesh, so finds on one finder must not overlap. */
QUORVEL_API struct quorvel_hard_edges* quorvel_hard_edge_finder_find(
    struct quorvel_hard_edge_finder* finder, const float* weights, const char* preset,
    const char* settings);

/* One find on a mesh read for it alone: the same answer as a finder made
 * from these arrays and asked once. Never returns NULL. */
QUORVEL_API struct quorvel_hard_edges* quorvel_hard_edges(
    const float* positions, size_t vertex_count, const uint32_t* triangles,
    size_t triangle_count, const uint32_t* corner_map, size_t corner_count,
    const float* weights, const char* preset, const char* settings);

/* 1 when edges is not NULL and the find succeeded, else 0. */
QUORVEL_API int quorvel_hard_edges_ok(const struct quorvel_hard_edges* edges);
/* The error text: "" on success, "no hard edges" for NULL. */
QUORVEL_API const char* quorvel_hard_edges_error(const struct quorvel_hard_edges* edges);
/* Releases edges and its error text; NULL is accepted. */
QUORVEL_API void quorvel_hard_edges_free(struct quorvel_hard_edges* edges);

/* Counts of the hard edges kept and of the candidate edges left out; 0 for
 * NULL and for a failed find. */
QUORVEL_API size_t quorvel_hard_edges_kept_count(const struct quorvel_hard_edges* edges);
QUORVEL_API size_t quorvel_hard_edges_left_out_count(const struct quorvel_hard_edges* edges);
/* out[2 * count]: the vertex pairs, in input vertex numbers. Nothing is
 * written for NULL edges or a NULL out. */
QUORVEL_API void quorvel_hard_edges_copy_kept(const struct quorvel_hard_edges* edges,
                                              uint32_t* out);
QUORVEL_API void quorvel_hard_edges_copy_left_out(const struct quorvel_hard_edges* edges,
                                                  uint32_t* out);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_H */
