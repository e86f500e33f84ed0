/* quorvel: turns triangle meshes into quad meshes.
 *
 * Every creator copies its inputs, runs on the calling thread (with worker
 * threads inside) and returns a handle, also on failure: check it with the
 * family's _ok function, read its _error text, copy results out, and release
 * it with the family's _free function (which accepts NULL). Texts returned by
 * a handle stay valid until it is freed. Booleans are int (0 or 1), counts
 * size_t, positions float triples, indices uint32_t.
 *
 * Threads. Calls may run at the same time on different threads, on
 * different inputs or on the same ones (inputs are only read); each gives
 * the result it gives alone, and no result depends on the number of
 * processors or of worker threads. Each call runs on the thread that made
 * it. Inside a call two kinds of workers help:
 *   - the data-parallel pool (oneTBB), started on the first call that needs
 *     it with one worker per processor, shared by every call of the process
 *     and kept, idle, until the process ends; QUORVEL_THREADS does not bound
 *     it;
 *   - threads a call starts and joins before it returns: the piece workers
 *     of a remesh of several pieces and the workers of quorvel_bake_height,
 *     at most QUORVEL_THREADS of them (an environment variable, a whole
 *     number; 0 counts as 1; unset or unreadable: the processor count).
 * Concurrent calls share the processors. Handles may be read from several
 * threads at once (first UV requests included); a handle must not be freed
 * while another call uses it, and finds on one hard-edge finder must not
 * overlap. The library keeps no state of the process: it reads and writes
 * no global random generator, signal handler, locale or current directory.
 * It reads QUORVEL_THREADS, and QUORVEL_ switches meant for its own
 * developers that a host leaves unset.
 *
 * Failure. Bad input, bad settings, a run the library could not complete
 * and a stop are answered by a failed handle with an error text; the caller
 * decides. No call unwinds into the host, and an internal check of the
 * library (a broken invariant of its own) inside a creator or a query also
 * gives a failed handle or a 0 answer: "quorvel failed unexpectedly: ..."
 * from quorvel_remesh, a fixed text from the other creators. A UV layout
 * that cannot be made (quorvel_result_seam_count, quorvel_result_copy_uv,
 * quorvel_result_copy_seams) leaves the result without UVs and seams:
 * copy_uv returns 0 and the seam count is 0. When memory runs out, what a
 * host can count on depends on the family:
 *   - remesh, analysis and hard edges: the failed allocation becomes a
 *     failed handle (quorvel_remesh: "quorvel failed unexpectedly:
 *     std::bad_alloc"); when even that handle cannot be allocated, the
 *     process ends (std::terminate);
 *   - the tool families (reflection check and repair, height baking, level
 *     projection, surfaces and laid curves): a creator that cannot allocate
 *     even its failed handle returns a shared failed handle whose _error is
 *     "quorvel ran out of memory", which its _free accepts and leaves in
 *     place;
 *   - the UV layout of a result (the three functions above): the result
 *     has no UVs and no seams, as above.
 * Where the system overcommits memory (Linux by default), running out may
 * instead end the process from outside, before any allocation fails. */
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

/* The version this header belongs to. 0.x: a minor release may change the
 * interface, so a host checks major and minor. QUORVEL_VERSION is
 * major * 10000 + minor * 100 + patch, for #if comparisons. */
#define QUORVEL_VERSION_MAJOR 0
#define QUORVEL_VERSION_MINOR 41
#define QUORVEL_VERSION_PATCH 0
#define QUORVEL_VERSION_STRING "0.41.0"
#define QUORVEL_VERSION \
    (QUORVEL_VERSION_MAJOR * 10000 + QUORVEL_VERSION_MINOR * 100 + QUORVEL_VERSION_PATCH)

/* The library's version text, QUORVEL_VERSION_STRING of the header it was
 * built with: a host compares it at run time with the one it was compiled
 * against. */
QUORVEL_API const char* quorvel_version(void);

/* ---- Remeshing ------------------------------------------------------- */

/* The outcome of one quorvel_remesh call: the result mesh with its side
 * lists and report, or an error text. */
typedef struct quorvel_result quorvel_result;

/* Called at the start of every stage of a run, on the thread that called
 * quorvel_remesh, with the stage text (valid during the call only) and the
 * caller's user_data. Return 0 to go on; any other value stops the run,
 * which then fails with "stopped on request".
 *
 * Stage texts of the default method (quad-layout), in the order they come
 * for one piece:
 *   "analysis"         only when the size is a range (largest_quad)
 *   "preprocessing"    the work surface
 *   "sizing"           the size field over it
 *   "refinement"       only where the sizes call for finer triangles
 *   "cross field"
 *   "singularities"    unless singularity_reach = 0
 *   "layout"           the patch layout; can take seconds on large models
 *   "quantization", then "quantization 1/N" and more "quantization k/N"
 *                      (N: the ways of closing loops plus the extra draws
 *                      plus 1; the k/N texts come as groups of jobs as wide
 *                      as the worker pool finish, so how many of them come
 *                      depends on the processor count)
 *   "meshing"
 *   "relaxation"
 *   "fitting"          unless volume_fit = 0
 * Texts that repeat: a piece whose layout fails or lets its lines go is
 * tried again with relaxed constraints, on other work meshes, and at last
 * by the integer-grid chain ("preprocessing", "cross field",
 * "singularities", "parametrization", "extraction", "relaxation",
 * "fitting"), each try from "preprocessing" again; a piece that all of them
 * fail goes to "last resort" (the instant-meshes chain, which gives
 * "last resort" again after each step of each of its attempts, then the
 * triangles method's "preprocessing" and "sizing"). A tiny piece (a few triangles)
 * gives "meshing" alone. With several connected pieces every text is
 * prefixed "piece i of n: " (1-based) and the pieces run on worker threads:
 * their texts reach the callback, still on the calling thread, as they
 * come, interleaved. The n-gon mode and mirror symmetry run the same stages
 * for their inner runs (the n-gon mode may run them twice). The other
 * methods: integer-grid as its chain above (with "analysis" first for a
 * range); triangles "preprocessing", then "sizing" when it sizes;
 * instant-meshes calls the callback never.
 *
 * Stopping. A non-zero answer ends the run at that call: no later stage
 * starts, and piece workers and the long loops inside a stage (solves,
 * tracing, draws, smoothing) end at their next check of the stop, so the
 * call returns within about a second. The stop can be given only at a call,
 * and the time between two calls is that of a stage: several seconds for
 * "layout" or "quantization" on a model of 10000 quads, one step of an
 * attempt (a field solve, the extraction) in the instant-meshes chain
 * inside "last resort", and the whole of the instant-meshes method, which
 * looks at no stop, as long as it runs (seconds to minutes on large
 * inputs). */
typedef int (*quorvel_progress)(const char* stage, void* user_data);

/* Curve flag bits (one byte per curve; other bits are ignored). */
#define QUORVEL_CURVE_CLOSED 1     /* the last point joins the first */
#define QUORVEL_CURVE_GUIDE_EDGE 2 /* imprinted edges are kept as guide edges */
#define QUORVEL_CURVE_LOOSE 4      /* the run may let the curve go; else it is held */

/* The settings text: "key = value" lines applied over the preset (or over
 * the defaults when no preset is named), then checked as a whole; a text
 * that fails leaves nothing applied. Lines end at "\n" (a "\r" before it
 * is dropped); blanks around keys and values are ignored; an empty line or
 * one that begins with "#" is skipped (a "#" later in a line is part of the
 * value). Keys and words are lower case and matched exactly (only the axis
 * letter of symmetry may be upper case). A key given twice takes its last
 * value. Number forms: whole = decimal digits with an optional leading "+";
 * number = a decimal with optional sign, point and exponent, or inf,
 * infinity, nan in any case (refused by the check where the key needs a
 * finite value). Errors: "parse error at line L: ..." for a line (L counts
 * every line from 1), "invalid parameters: ..." from the check.
 *
 * Keys, with type, default, range and effect. Angles are in degrees and
 * lengths in the units of the positions. Methods that read a key are named
 * where not all do.
 *   quads = whole, default 2000 (the size when no size key is given): about
 *     that many quads for the whole input; > 0. The triangles method reads
 *     it as a triangle count.
 *   edge_length = number: quads of about this edge length instead; > 0.
 *   largest_quad = number: a size range instead, quads from this size down
 *     to largest / 8 where the shape calls for smaller ones; > 0.
 *   smallest_quad = number: the smallest size of that range; only after a
 *     largest_quad line (else "smallest_quad comes after largest_quad");
 *     > 0 and at most largest_quad, checked when the run starts.
 *   most_quads = whole, default 200000: a range that would give more quads
 *     is scaled up to give this many; 0 counts as 1.
 *   method = quad-layout (default) | integer-grid | triangles |
 *     instant-meshes. quad-layout traces a layout of rectangular patches
 *     and grids them; integer-grid rounds a seamless map and reads quads off
 *     its grid lines, without a patch layout; triangles gives
 *     isotropic triangles, not quads; instant-meshes aligns a field of
 *     positions (quick; of the keys below it reads only the size keys,
 *     crease_angle and seed; it cannot be stopped).
 *   faces = quads (default) | ngons: ngons merges the quads of flat regions
 *     into single polygons (report line merged_faces).
 *   symmetry = none (default) | x | y | z: a result mirror-symmetric across
 *     the plane through the origin normal to that axis.
 *   crease_angle = number in (0, 180) or none, default none: input edges
 *     whose faces meet at more than this angle are creases the result keeps
 *     as edges (quorvel_result_copy_creases); none: only borders and the
 *     edge_angle rule make hard edges.
 *   edge_angle = number or none, default 30: edges that bend by more than
 *     this at the scale of the quads (over a patch half a quad wide, in
 *     groups at least two quads long) become hard edges the quads follow;
 *     none turns the rule off. Not read by instant-meshes.
 *   adaptivity = number in [0, 1], default 0.5: how strongly the quad size
 *     follows the surface (0: one size everywhere).
 *   quads_a_turn = number >= 0, default 12: quads per full turn of a bend,
 *     so quads get smaller where the surface bends; 0 turns it off.
 *   quads_around = number >= 0, default 6: quads across a thin part, so
 *     thin parts get smaller quads; 0 turns it off.
 *   density_contrast = number >= 1, default 4: how painted weights change
 *     the size: a vertex painted 1 higher than the least painted one gets
 *     this many times the quads per area; 1 ignores the weights.
 *   alignment = number >= 0, default 0.05: how strongly the quad directions
 *     follow the directions of curvature (0: only borders and hard edges).
 *     quad-layout and integer-grid.
 *   singularity_reach = number >= 0, default 2: how far, in quads, the
 *     irregular vertices may be moved to better places; 0 leaves out the
 *     "singularities" stage. quad-layout and integer-grid.
 *   singularity_tolerance = number >= 0, default 1: how much such a move
 *     may raise the field's energy, relative. quad-layout and integer-grid.
 *   volume_fit = number in [0, 1], default 1: the share of the final fitting
 *     move onto the input that is kept; 0 leaves out the "fitting" stage.
 *     quad-layout and integer-grid.
 *   fitter = least-squares (default) | limit-surface: fit the quads, or the
 *     limit surface of their subdivision, to the input.
 *   close_loops = true (default) | false: false keeps the first whole
 *     lengths found for the layout and closes no loops of strips (quicker).
 *     quad-layout.
 *   closing_work = whole, default 0: a bound on the work of loop closing;
 *     0 keeps its own. quad-layout.
 *   merge_singularities = true | false (default): true accepts whole
 *     lengths that bring irregular vertices of the layout together, which
 *     are otherwise held apart. quad-layout.
 *   quality = standard (default) | slow: slow adds a slow search of whole
 *     lengths bounded by slow_time_limit (seconds > 0, default 300) and
 *     slow_work_limit (>= 0, default 15; 0: no work bound); this library
 *     ships no engine for that search, so slow gives the standard result,
 *     only later. quad-layout.
 *   seed = whole, default 1: the seed of the randomised steps; one seed
 *     gives one result.
 *   skip_pieces_under = number >= 0, default 0: a connected piece whose
 *     share of the quads is below this count is not meshed (pieces_skipped).
 *   preserve_volumes = anything: accepted and ignored (older texts).
 *
 * Presets (the preset argument): each starts from the defaults; "organic"
 * changes nothing, "animation" sets singularity_reach = 3, "hard-surface"
 * sets alignment = 0.02, adaptivity = 0, quads_a_turn = 0 and
 * quads_around = 0. Names are matched exactly; an unknown one fails with
 * "invalid parameters: unknown preset '...' (known: organic, animation,
 * hard-surface)". */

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
 *                "hard-surface" (above)
 * settings       NULL, or the settings text (above): "quads = 2000" when
 *                NULL or empty
 * progress       NULL, or the progress callback; user_data is passed to it
 *
 * Every array is read during the call only.
 *
 * Every method first cleans the input the same way: borders that meet
 * themselves are welded, edges with more than two triangles are taken apart
 * (welded_vertices, edges_taken_apart), and each surface is made to face one
 * way: triangles turned against the rest of their surface are turned back,
 * the side that most of the surface's area faces being kept, so the result
 * faces as most of the input does. A one-sided surface (a Moebius band) is
 * cut open across where its two sides meet and meshed as the strip that
 * leaves, with a border along the cut. */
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
/* The report: "key = value" lines, "" on failure and for NULL. Whole
 * numbers in decimal; the four f64 values in their shortest decimal form
 * (NaN, inf). Lines in this order; [D] marks the counters that, when not 0,
 * say that part of the result is degraded (a host may warn or retry).
 *   quads_asked, or edge_length_asked, or largest_asked and smallest_asked:
 *     the size the settings asked for.
 *   vertices, faces: of the result. quads: its faces of four corners.
 *   irregular_vertices: interior vertices with other than four edges.
 *   pieces: connected pieces of the cleaned input that the run covered.
 *   pieces_through_fallback [D]: pieces meshed by the integer-grid chain
 *     after every layout try failed (quads, but more irregular ones).
 *   pieces_failed [D]: pieces that left nothing in the result.
 *   pieces_skipped: pieces left out on purpose (skip_pieces_under, or no
 *     area to speak of).
 *   pieces_boxed [D]: failed pieces smaller than one quad, standing in the
 *     result as their bounding box.
 *   pieces_through_last_resort [D]: failed pieces kept by the last resort
 *     (the instant-meshes chain, else the triangles method, else their own
 *     triangles).
 *   pieces_as_own_triangles [D]: of those, pieces handed back as their own
 *     cleaned triangles, since neither road kept the surface.
 *   thin_pieces, quads_for_thin_pieces: pieces too thin for their share,
 *     and the quads given to them beyond it (so more quads than asked).
 *   guide_edges: result edges along hard edges found by edge_angle.
 *   sharp_curve_edges: result edges along curves with
 *     QUORVEL_CURVE_GUIDE_EDGE (also hard edges).
 *   faces_across_groups [D]: faces that straddle a face-group border; 0
 *     without face groups.
 *   welded_vertices: input vertices merged with another at the same
 *     position. edges_taken_apart: input edges with more than two faces,
 *     split apart. Both are repairs of the input; 0 for a clean input.
 *   guide_gaps [D]: stretches of the caller's curves that could not be laid
 *     onto the surface, plus curves left out whole.
 *   guides_let_go [D]: pieces whose quads do not follow all of their lines.
 *     Lines are the caller's curves and guide edges and also the hard edges
 *     found by edge_angle, so it can be 1 on an input without guides (a
 *     tetrahedron: see tip_edges_let_go).
 *   tip_edges_let_go: edges of lines let go round acute tips, where lines
 *     meet at an angle too sharp for quads to follow both (a tetrahedron's
 *     corners); not 0 makes guides_let_go at least 1.
 *   turned_over [D]: result faces turned over against the input near lines.
 *   quads_wanted, below_smallest, largest_edge, smallest_edge: only with a
 *     size range (largest_quad), else 0: the quad count the range gives,
 *     the share of the surface whose size would fall below the smallest,
 *     and the largest and smallest size after scaling to most_quads.
 *   off_the_plane: with symmetry, vertices moved onto the mirror plane from
 *     farther than 0.6 * diagonal / sqrt(faces); 0 without symmetry.
 *   crossing_faces [D]: triangles of a triangles-method result that cross
 *     another one; 0 for the other methods.
 *   poles: irregular vertices listed by quorvel_result_copy_poles (the
 *     quad-layout method lists them; 0 for the others).
 *   poles_imposed: poles of the caller placed on the work surface.
 *   closing_ran_out [D]: layout tries whose loop closing ran out of work and
 *     kept the best whole lengths found (a sound mesh, more irregular
 *     vertices than it could have); raise closing_work or leave it at 0.
 *   folded_pieces [D]: pieces kept with quads folded over the input, for
 *     the sake of lines that no unfolded result held.
 *   topology_differs [D]: results (one per piece, whichever road made it,
 *     the last resort included) whose parts, border loops or Euler
 *     characteristic differ from the cleaned input's.
 *   seconds: the run's time, three decimals.
 *   merged_faces: after seconds, in the n-gon mode only: faces made by
 *     merging. */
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

/* UV coordinates and seams. They are made from the result's faces on the
 * first call of the three functions below that needs them (only once per
 * result, also when several threads ask at once) and kept until the result
 * is freed. Two UV sets, one (u, v) pair per face corner in the corner order
 * of quorvel_result_copy_faces:
 *   which 0, grid UVs: every quad a unit square of an integer grid, laid out
 *     continuously across the sides quads share; any other face a regular
 *     polygon in the unit square.
 *   which 1, atlas UVs: the quads grouped into charts that lie flat, packed
 *     without overlap into one square atlas; every coordinate is strictly
 *     between 0 and 1.
 * Seams are the edges shared by two faces across which the atlas UVs jump
 * (also every edge an n-gon or triangle shares, as each such face is a chart
 * of its own); never a border edge. */

/* The number of seams; 0 for NULL and for a failed result. */
QUORVEL_API size_t quorvel_result_seam_count(const quorvel_result* result);
/* out[2 * corners]: u, v of every corner of UV set which (0 or 1). Returns
 * 1 after copying; 0 with nothing written when result or out is NULL,
 * which is neither 0 nor 1, or the UV layout could not be made. */
QUORVEL_API int quorvel_result_copy_uv(const quorvel_result* result, int which, float* out);
/* out[2 * seams]: vertex pairs, the smaller first, sorted, without repeats.
 * out may be NULL to make the layout without copying. */
QUORVEL_API void quorvel_result_copy_seams(const quorvel_result* result, uint32_t* out);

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

/* ---- Reflection check ------------------------------------------------ */

/* The tool families below (reflection check and repair, height baking, level
 * projection, surfaces and laid curves) never end the host when memory runs
 * out (see the top of this header). */

/* How a polygon mesh would look in reflections: fault records of six kinds
 * (0 degenerate face, 1 folded fan, 2 face off its plane, 3 turned faces,
 * 4 pole turn, 5 thin fan) and the number of poles the check examined. */
typedef struct quorvel_reflection quorvel_reflection;

/* Checks a polygon mesh. Never returns NULL: check quorvel_reflection_ok.
 *
 * positions      3 floats per vertex, vertex_count vertices
 * face_sizes     the corners of each face, face_count faces; faces of any
 *                size are accepted
 * corners        corner_count vertex indices, the corners of every face in
 *                turn; the face sizes must add up to corner_count
 * plane_tolerance  largest corner distance from a face's plane, as a share
 *                of its outer radius (default 0.002)
 * angle          turn limit between face normals, degrees (default 1)
 * ring_tolerance share of the mean fan-triangle area below which a fan
 *                triangle is thin (default 0.15)
 *                An option that is negative, infinite or NaN takes its
 *                default; 0 is kept.
 * crease_pairs, crease_values  2 vertex indices and one value per crease,
 *                crease_count creases; a value of at least 0.999 is sharp.
 *                Both may be NULL when crease_count is 0.
 *
 * Every array is read during the call only. */
QUORVEL_API quorvel_reflection* quorvel_reflection_check(
    const float* positions, size_t vertex_count, const uint32_t* face_sizes, size_t face_count,
    const uint32_t* corners, size_t corner_count, double plane_tolerance, double angle,
    double ring_tolerance, const uint32_t* crease_pairs, const float* crease_values,
    size_t crease_count);

/* 1 when check is not NULL and succeeded, else 0. */
QUORVEL_API int quorvel_reflection_ok(const quorvel_reflection* check);
/* The error text: "" on success, "no reflection check" for NULL. */
QUORVEL_API const char* quorvel_reflection_error(const quorvel_reflection* check);
/* Releases check and its records; NULL is accepted. */
QUORVEL_API void quorvel_reflection_free(quorvel_reflection* check);

/* Counts; 0 for NULL and for a failed check. The part count is the sum of
 * the lengths of every fault's parts list. */
QUORVEL_API size_t quorvel_reflection_fault_count(const quorvel_reflection* check);
QUORVEL_API size_t quorvel_reflection_pole_count(const quorvel_reflection* check);
QUORVEL_API size_t quorvel_reflection_part_count(const quorvel_reflection* check);

/* Copies, one entry per fault in the check's order (worst first within a
 * kind group). Every buffer is optional; nothing is written for NULL.
 * vertices: the face (pass 0) or vertex (pass 1) of the fault; ring_sizes
 * and counts: the low 32 bits. */
QUORVEL_API void quorvel_reflection_copy_faults(const quorvel_reflection* check, uint8_t* kinds,
                                                uint8_t* passes, uint32_t* vertices,
                                                uint32_t* ring_sizes, uint32_t* counts,
                                                double* worst);
/* points[3 * faults], normals[3 * faults]: face centroid and normal, or the
 * pole and its mean normal; first_measures, second_measures: the face's
 * inner and outer radius, or the pole's mean neighbour distance twice. */
QUORVEL_API void quorvel_reflection_copy_frames(const quorvel_reflection* check, float* points,
                                                float* normals, float* first_measures,
                                                float* second_measures);
/* offsets[faults + 1]: where each fault's parts start; tags[parts] (0 a
 * corner, 1 an edge of the face) and indices[parts] (its position in the
 * face). With no faults only offsets[0] = 0 is written. */
QUORVEL_API void quorvel_reflection_copy_parts(const quorvel_reflection* check, uint32_t* offsets,
                                               uint8_t* tags, uint32_t* indices);

/* ---- Reflection repair ----------------------------------------------- */

/* Moves vertices of a polygon mesh by bounded amounts and proposes new
 * creases so that fewer reflection faults remain. */
typedef struct quorvel_repair quorvel_repair;

/* Repairs a polygon mesh. Never returns NULL: check quorvel_repair_ok.
 *
 * positions .. ring_tolerance, crease_pairs .. crease_count  as for
 *                quorvel_reflection_check
 * move_limit     how far a vertex may end up from its input position, as a
 *                share of its shortest input edge (default 0.1)
 * pole_crease_angle  smallest turn in degrees between the two faces of an
 *                edge for it to become a new crease (default 30)
 * faces          NULL with face_list_count 0: every face is repaired;
 *                otherwise face_list_count face indices, the only faces
 *                (and their corners) worked on, possibly none; at most
 *                2^32 - 1 entries
 *
 * Work: a face of more than 1024 corners is flattened onto its mean plane
 * but gets no one-corner moves and no fan widening, so its cost grows
 * about in proportion to its corners, not with their square.
 * Every array is read during the call only. */
QUORVEL_API quorvel_repair* quorvel_reflection_repair(
    const float* positions, size_t vertex_count, const uint32_t* face_sizes, size_t face_count,
    const uint32_t* corners, size_t corner_count, double plane_tolerance, double angle,
    double ring_tolerance, double move_limit, double pole_crease_angle,
    const uint32_t* crease_pairs, const float* crease_values, size_t crease_count,
    const uint32_t* faces, size_t face_list_count);

/* 1 when repair is not NULL and succeeded, else 0. */
QUORVEL_API int quorvel_repair_ok(const quorvel_repair* repair);
/* The error text: "" on success, "no reflection repair" for NULL. */
QUORVEL_API const char* quorvel_repair_error(const quorvel_repair* repair);
/* Releases repair and its records; NULL is accepted. */
QUORVEL_API void quorvel_repair_free(quorvel_repair* repair);

/* Counts; 0 for NULL and for a failed repair. */
QUORVEL_API size_t quorvel_repair_vertex_count(const quorvel_repair* repair);
/* Vertices whose position changed. */
QUORVEL_API size_t quorvel_repair_moved_count(const quorvel_repair* repair);
QUORVEL_API size_t quorvel_repair_crease_count(const quorvel_repair* repair);
/* Faults of the repaired mesh (with the input creases). */
QUORVEL_API size_t quorvel_repair_left_count(const quorvel_repair* repair);
/* Accepted vertex moves; iterations_out (optional) gets the rounds run. */
QUORVEL_API size_t quorvel_repair_repair_count(const quorvel_repair* repair,
                                               uint64_t* iterations_out);
/* The longest distance a vertex moved; relative_out (optional) gets the
 * largest ratio of a move to the vertex's shortest input edge. */
QUORVEL_API double quorvel_repair_largest_displacement(const quorvel_repair* repair,
                                                       double* relative_out);

/* Copies. Every buffer is optional; nothing is written for NULL or a failed
 * repair. */

/* out[3 * vertices]: the repaired positions. */
QUORVEL_API void quorvel_repair_copy_positions(const quorvel_repair* repair, float* out);
/* One of three summaries: which 0 the input, 1 the repaired mesh, 2 the
 * repaired mesh with the new creases. Per fault kind 0 to 5: counts[6],
 * worsts[6] and medians[6] (NaN when the kind has no fault). Returns that
 * check's pole count; 0 and nothing written for another which. */
QUORVEL_API size_t quorvel_repair_copy_score(const quorvel_repair* repair, int which,
                                             uint32_t* counts, double* worsts, double* medians);
/* Per new crease: pairs[2 * creases] (smaller vertex first), angles (the
 * turn between its faces, degrees), and the fault it was made for: kinds,
 * passes, vertices (face or vertex), worsts, and resolved (1 when that
 * fault is gone once the new creases count). */
QUORVEL_API void quorvel_repair_copy_creases(const quorvel_repair* repair, uint32_t* pairs,
                                             double* angles, uint8_t* kinds, uint8_t* passes,
                                             uint32_t* vertices, double* worsts,
                                             uint8_t* resolved);
/* Per fault left: kinds, passes, vertices, ring_sizes (low 32 bits), worst
 * and the reason it is left: 0 turns (not treated by moving, or the move
 * turned the face), 1 the move limit, 2 no gain, 3 creased, 4 not listed,
 * 5 not tried. */
QUORVEL_API void quorvel_repair_copy_left(const quorvel_repair* repair, uint8_t* kinds,
                                          uint8_t* passes, uint32_t* vertices,
                                          uint32_t* ring_sizes, double* worst, uint8_t* reasons);

/* ---- Height baking -------------------------------------------------- */

/* Measures, for every texel of a texture laid out by a low mesh's UVs, how
 * far a detailed high mesh lies from the low surface along its normal. */
typedef struct quorvel_baked quorvel_baked;

/* Bakes heights. Never returns NULL: check quorvel_baked_ok.
 *
 * low_positions, low_normals  3 floats per low vertex (normals of any
 *                nonzero length)
 * low_triangles  3 vertex indices per low triangle
 * low_uvs        6 floats per low triangle: (u, v) of corners 0, 1 and 2;
 *                (u, v) lies at (u * width, v * height) in texels, v not
 *                flipped
 * reach          the farthest distance measured along a normal, > 0
 * high_positions, high_triangles  the detailed mesh
 * width, height  texels across and down; at most 2^28 texels in all
 * margin         texels around each UV triangle that are also filled, by
 *                extending the heights at its border (0 for none)
 *
 * Every array must be non-NULL (even with a count of 0) and is read during
 * the call only. Worker threads: at most QUORVEL_THREADS and at most the
 * processors; the heights do not depend on their number. Memory: the
 * heights (4 bytes a texel, 1 GiB at 2^28 texels), 12 bytes per low
 * triangle and a few MiB per worker thread. */
QUORVEL_API quorvel_baked* quorvel_bake_height(
    const float* low_positions, const float* low_normals, size_t low_vertex_count,
    const uint32_t* low_triangles, const float* low_uvs, size_t low_triangle_count, float reach,
    const float* high_positions, size_t high_vertex_count, const uint32_t* high_triangles,
    size_t high_triangle_count, uint32_t width, uint32_t height, uint32_t margin);

/* 1 when baked is not NULL and succeeded, else 0. */
QUORVEL_API int quorvel_baked_ok(const quorvel_baked* baked);
/* The error text: "" on success, "no result" for NULL. */
QUORVEL_API const char* quorvel_baked_error(const quorvel_baked* baked);
/* "key = value" lines: width, height, covered (texels inside a UV
 * triangle), astray (covered texels no ray found, given the nearest high
 * point's height), low, high (extremes over measured texels, 0 when none)
 * and seconds. "" for NULL and for a failed bake. */
QUORVEL_API const char* quorvel_baked_report(const quorvel_baked* baked);
/* out[width * height]: the heights, row-major (texel (i, j) at
 * j * width + i), NaN where no texel was measured. Nothing is written for
 * NULL, a NULL out or a failed bake. */
QUORVEL_API void quorvel_baked_copy(const quorvel_baked* baked, float* out);
/* Releases baked and its heights and texts; NULL is accepted. */
QUORVEL_API void quorvel_baked_free(quorvel_baked* baked);
/* ---- Level projection ------------------------------------------------ */

/* One quad subdivision level placed onto a source triangle surface: per
 * level vertex its placed position and status, per cage face the missing
 * measure and a verdict, and a report text. Nothing is counted for the
 * caller: size the buffers from the counts passed in. */
typedef struct quorvel_level quorvel_level;

/* Places the level and measures it. Never returns NULL: check
 * quorvel_level_ok.
 *
 * positions, vertex_count  3 floats per level vertex
 * faces, face_count        4 vertex indices per level face (quads only)
 * crease_pairs, crease_values, crease_count  2 level vertex indices and a
 *                value per crease (a value above 0 counts); both may be NULL
 *                when crease_count is 0
 * cage_faces     NULL, or per level face the cage face it descends from
 * cage_face_count  the number of cage faces, at most 2^32 - 1
 * below          NULL, or per cage face the missing measure that the level
 *                below gave (quorvel_level_copy_missing); needs cage_faces
 * source_positions, source_vertex_count  3 floats per source vertex
 * source_triangles, source_triangle_count  3 vertex indices per triangle
 * settings       "key = value" entries (reach, far, stretch, hug, tilt,
 *                crease_angle, samples, seed, target, stall, stuck) ending
 *                at ";" or a line feed, or NULL for the defaults
 *
 * Work per call: a search tree over the source triangles, a few ray and
 * nearest-point queries per level vertex, up to 12 put-back passes over the
 * level faces, and for the measure one nearest-point query into the level
 * per sample (60000 by default, "samples = 0" skips it); the placement and
 * the measure run on worker threads. With creases, the sharp edges of the
 * source are found first, which costs a pass over its edges.
 * Every array is read during the call only. */
QUORVEL_API quorvel_level* quorvel_project_level(
    const float* positions, size_t vertex_count, const uint32_t* faces, size_t face_count,
    const uint32_t* crease_pairs, const float* crease_values, size_t crease_count,
    const uint32_t* cage_faces, size_t cage_face_count, const float* below,
    const float* source_positions, size_t source_vertex_count, const uint32_t* source_triangles,
    size_t source_triangle_count, const char* settings);

/* 1 when level is not NULL and succeeded, else 0. */
QUORVEL_API int quorvel_level_ok(const quorvel_level* level);
/* The error text: "" on success, "no result" for NULL. */
QUORVEL_API const char* quorvel_level_error(const quorvel_level* level);
/* The report, one "key = value" line each: vertices, the six status counts,
 * the measure (missing_p99, missing_p50, missing_p999, stretched,
 * longest_over_median) and advice (done, more or denser) unless samples is
 * 0, denser_faces and above_target_faces with cage faces, and seconds.
 * "" for NULL and for a failed call. */
QUORVEL_API const char* quorvel_level_report(const quorvel_level* level);
/* Releases level and its lists and texts; NULL is accepted. */
QUORVEL_API void quorvel_level_free(quorvel_level* level);

/* Copies. Nothing is written for NULL, a NULL buffer or a failed call. */

/* out[3 * vertex_count]: the placed positions. */
QUORVEL_API void quorvel_level_copy_positions(const quorvel_level* level, float* out);
/* out[vertex_count]: per vertex 0 moved, 1 on a crease line of the source,
 * 2 reached (moved by at most reach towards a farther point), 3 not found
 * (kept), 4 put back (part or all of the way, as a face around it turned,
 * stretched or folded), 5 held (border, crease end or junction). */
QUORVEL_API void quorvel_level_copy_status(const quorvel_level* level, uint8_t* out);
/* out[cage_face_count]: per cage face the 99th percentile of the distances
 * from source samples to the level, percent of the source's bounding-box
 * diagonal; 0 where no sample lands. Written only when cage faces were
 * given and samples is not 0. */
QUORVEL_API void quorvel_level_copy_missing(const quorvel_level* level, float* out);
/* out[cage_face_count]: per cage face 0 at or below the target, 1 above it,
 * 2 above it and stalled or stuck (a denser cage is wanted). Written under
 * the same condition as the missing measure. */
QUORVEL_API void quorvel_level_copy_verdict(const quorvel_level* level, uint8_t* out);
/* ---- Surface queries and laid curves -------------------------------- */

/* Questions on a triangle surface, asked as often as a host likes: where a
 * point of a curve drawn on it lies at a fraction of a segment, which
 * segment and fraction of such a curve come nearest a point, the whole curve
 * laid onto the surface, and the exponential and logarithmic maps.
 * A surface is used as a struct pointer: its name is also the name of the
 * function that creates it.
 *
 * Curves: positions, in_handles and out_handles hold three doubles per
 * control point (in and out handles are offsets from the point to the
 * Bezier control points before and after it); flags holds one byte per
 * point or is NULL, and changes no answer. Segment i runs from point i to
 * point i + 1: an open curve of n points has n - 1 segments, a closed one
 * (closed != 0) n, the last running back to point 0. Every control point is
 * placed at the nearest point of the surface. step (or spacing) is the
 * length of the steps a segment is traced in; it must be finite and > 0.
 * A curve query answers 0 (or an empty laid curve) and writes nothing for a
 * NULL or failed surface, a NULL array or output, n < 2, a bad step, a
 * position, handle or query point with a coordinate that is not finite, a
 * point that cannot be placed, or a segment over its bound (below).
 *
 * Work: every curve query traces its segments afresh. A segment takes up to
 * 4096 steps (1.5 per step length of its control polygon, at least 8) for
 * each of up to 40 attempts at meeting its end point; along and lay trace
 * every segment of the curve, in parallel on worker threads.
 * Bound: a segment's walks visit at most 4194304 (2^22) triangles in all,
 * and its traced polyline holds at most 65536 points. So a laid curve has at
 * most 65536 points per segment, and a curve query costs at most n times
 * that many triangle visits (plus placing the n points). A segment that
 * would need more (handles or turns far longer than the surface is wide,
 * or a spacing that is tiny beside the triangles) is refused, whole: at and
 * along answer 0, lay gives an empty laid curve whose quorvel_laid_error
 * names the segment. */
struct quorvel_surface;
typedef struct quorvel_laid quorvel_laid;

/* Reads a triangle mesh, with the same arguments and rules as
 * quorvel_remesh; a mesh with no triangle fails with "the mesh has no
 * triangle". Never returns NULL: check quorvel_surface_ok. The arrays are
 * read during the call only. */
QUORVEL_API struct quorvel_surface* quorvel_surface(const float* positions, size_t vertex_count,
                                                    const uint32_t* triangles,
                                                    size_t triangle_count,
                                                    const uint32_t* corner_map,
                                                    size_t corner_count);
/* 1 when surface is not NULL and holds its mesh, else 0. */
QUORVEL_API int quorvel_surface_ok(const struct quorvel_surface* surface);
/* The error text: "" on success, "no mesh" for NULL. */
QUORVEL_API const char* quorvel_surface_error(const struct quorvel_surface* surface);
/* Releases surface; NULL is accepted. Laid curves it made stay valid. */
QUORVEL_API void quorvel_surface_free(struct quorvel_surface* surface);

/* out[3]: the surface point at fraction t of the traced length of segment
 * (t is clamped to [0, 1]). 0 for a segment out of range or a NaN t. */
QUORVEL_API int quorvel_surface_at(const struct quorvel_surface* surface,
                                   const double* positions, const double* in_handles,
                                   const double* out_handles, const uint8_t* flags, size_t n,
                                   double t, double step, int closed, uint64_t segment,
                                   double* out);
/* The segment and the fraction of its traced length nearest to query[3];
 * a control point shared by two segments belongs to the earlier one, at
 * fraction 1. */
QUORVEL_API int quorvel_surface_along(const struct quorvel_surface* surface,
                                      const double* positions, const double* in_handles,
                                      const double* out_handles, const uint8_t* flags, size_t n,
                                      double step, int closed, const double* query,
                                      uint64_t* segment_out, double* t_out);
/* The curve laid onto the surface as one polyline through every control
 * point once (a closed curve does not repeat its first point), and the
 * segments that could not be followed (torn: a border or a miss of the end
 * point; such a segment still ends at its end point). A segment whose walk
 * cannot leave its start (a surface of no area there) still lays its start
 * point; a segment of no length lays its start and is not torn. Never
 * returns NULL; a refused curve is empty and says why in
 * quorvel_laid_error. */
QUORVEL_API quorvel_laid* quorvel_surface_lay(const struct quorvel_surface* surface,
                                              const double* positions, const double* in_handles,
                                              const double* out_handles, const uint8_t* flags,
                                              size_t n, double spacing, int closed);

/* out[3]: where the straightest walk from the surface point nearest to
 * point[3], along tangent[3] for its length, ends. 0 and nothing written
 * for a NULL or failed surface, a NULL argument, a point or tangent with a
 * coordinate that is not finite, or a point that cannot be placed. Work: one
 * walk of at most 65536 triangles. */
QUORVEL_API int quorvel_surface_exp(const struct quorvel_surface* surface, const double* point,
                                    const double* tangent, double* out);
/* out[3]: a tangent vector at the surface point nearest to from[3] whose
 * exponential map ends at the surface point nearest to to[3] (the closest
 * found when none does); the zero vector when they coincide. The same
 * failures as quorvel_surface_exp (for from and to). Work: at most 40 walks
 * of at most 65536 triangles each. */
QUORVEL_API int quorvel_surface_log(const struct quorvel_surface* surface, const double* from,
                                    const double* to, double* out);

/* Why nothing was laid: "" for a laid curve, "no laid curve" for NULL. */
QUORVEL_API const char* quorvel_laid_error(const quorvel_laid* laid);
/* Counts of the laid points and of the torn segments; 0 for NULL. */
QUORVEL_API size_t quorvel_laid_point_count(const quorvel_laid* laid);
QUORVEL_API size_t quorvel_laid_torn_count(const quorvel_laid* laid);
/* out[3 * points]: the laid points. Nothing is written for NULL. */
QUORVEL_API void quorvel_laid_copy_points(const quorvel_laid* laid, double* out);
/* out[torn]: the torn segment indices, ascending. Nothing is written for NULL. */
QUORVEL_API void quorvel_laid_copy_torn(const quorvel_laid* laid, uint32_t* out);
/* Releases laid; NULL is accepted. */
QUORVEL_API void quorvel_laid_free(quorvel_laid* laid);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_H */
