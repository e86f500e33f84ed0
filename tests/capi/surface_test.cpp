/*
 * Exercises the C interface that places points and curves on a triangle mesh, from null handles
 * and bad arguments up to whole curves on real meshes. A Surface builds a handle from a mesh's
 * arrays, a Curve gathers control points into flat lists, and lay sends both through the interface
 * and returns the result as plain vectors. The refusal tests fill outputs with marker values first
 * and check that these survive a call that answers 0. The tests on a plane compare with results
 * that can be worked out by hand. The last tests walk a long path, lay a curve along it, measure
 * that against the mesh, and finally hand a laid curve to a remesh.
 */
#include "surface_handle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "base/random.hpp"
#include "spatial/bvh.hpp"
#include "support/c_arrays.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel::capi {
namespace {
namespace QUORVEL_UNITY_ID {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Put into outputs before a call that must fail, so that a stray write shows. It is an ordinary
// finite number because a NaN never equals itself and could not be checked with EXPECT_EQ.
constexpr double kSentinel = -12345.0;

// A surface over the arrays of a mesh, freed with the test.
struct Surface {
    // Declared before the handle and so destroyed after it: the destructor's body frees the handle
    // while the arrays it was built from still exist.
    test::CArrays arrays;
    SurfaceHandle* handle = nullptr;

    explicit Surface(const TriMesh& mesh) : arrays(test::CArrays::of(mesh)) {
        handle = quorvel_surface(arrays.positions.data(), arrays.nv(), arrays.triangles.data(),
                                 arrays.nt(), nullptr, 0);
    }
    ~Surface() { quorvel_surface_free(handle); }
    // The handle has one owner. A copy would free it a second time.
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
};

// A curve as the caller passes it: three doubles per point in each list.
struct Curve {
    std::vector<double> positions, in_handles, out_handles;
    std::vector<std::uint8_t> flags;

    // Appends to all four lists together, so that they stay the same length in points. The flag is
    // the parity of the point's index, taken before the push: three points get 0, 1, 0, which
    // gives the flag tests a mix of values.
    void add(const Vec3& p, const Vec3& in = Vec3::Zero(), const Vec3& out = Vec3::Zero()) {
        for (int k = 0; k < 3; ++k) {
            positions.push_back(p[k]);
            in_handles.push_back(in[k]);
            out_handles.push_back(out[k]);
        }
        flags.push_back(std::uint8_t(flags.size() % 2));
    }
    std::size_t n() const { return positions.size() / 3; }
};

// What a laid handle holds, in memory of its own: three doubles per point, and the indices of the
// torn segments.
struct Laid {
    std::vector<double> points;
    std::vector<std::uint32_t> torn;
};

// Copies a laid handle out and frees it.
Laid take(LaidHandle* h) {
    // EXPECT, as ASSERT needs a function that returns void. Even a refused curve must come back as
    // a handle that is not null, with no points in it, so each refusal test that goes through here
    // checks that too.
    EXPECT_NE(h, nullptr);
    // The counts size the buffers before anything is copied, since the copy functions are given no
    // length. The point count is in points, hence the factor 3.
    Laid laid{std::vector<double>(3 * quorvel_laid_point_count(h)),
              std::vector<std::uint32_t>(quorvel_laid_torn_count(h))};
    quorvel_laid_copy_points(h, laid.points.data());
    quorvel_laid_copy_torn(h, laid.torn.data());
    quorvel_laid_free(h);
    return laid;
}

Laid lay(const SurfaceHandle* s, const Curve& c, double spacing, int closed) {
    return take(quorvel_surface_lay(s, c.positions.data(), c.in_handles.data(),
                                    c.out_handles.data(), c.flags.data(), c.n(), spacing, closed));
}

// The index counts points, not doubles: point 2 is read from entries 6, 7 and 8.
Vec3 point_of(const std::vector<double>& xyz, std::size_t i) {
    return Vec3(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
}

// Three control points over a 10 x 10 plane.
Curve plane_curve() {
    Curve c;
    c.add({1, 1, 0}, Vec3::Zero(), {1, 2, 0});
    c.add({5, 5, 0}, {-1, 0, 0}, {1, 0, 0});
    c.add({9, 2, 0});
    return c;
}

// A bad mesh still yields a handle. The refusal is read from it through ok and error, and each
// later question answers 0 or an empty curve.
TEST(SurfaceCapiTest, a_refused_mesh_fails_the_surface_and_every_question) {
    struct Case {
        const char* what;
        TriMesh mesh;
        std::string error;
    };
    TriMesh no_triangle = fixtures::plane(2);
    no_triangle.triangles.clear();
    TriMesh bad_vertex = fixtures::plane(2);
    // plane(2) has 3 x 3 = 9 vertices, so the highest index is 8. The message must name both the
    // bad index and the count.
    bad_vertex.triangles[3][1] = 40;
    const Case cases[] = {
        {"no triangle", no_triangle, "the mesh has no triangle"},
        {"a vertex out of range", bad_vertex, "a triangle names vertex 40, of 9 vertices"},
    };
    const Curve c = plane_curve();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Surface s(k.mesh);
        ASSERT_NE(s.handle, nullptr);
        EXPECT_EQ(quorvel_surface_ok(s.handle), 0);
        EXPECT_EQ(quorvel_surface_error(s.handle), k.error);
        // One buffer serves at, exp and log, so the single check after them covers all three
        // calls.
        double out[3] = {kSentinel, kSentinel, kSentinel};
        EXPECT_EQ(quorvel_surface_at(s.handle, c.positions.data(), c.in_handles.data(),
                                     c.out_handles.data(), nullptr, c.n(), 0.5, 0.1, 0, 0, out),
                  0);
        const double p[3] = {1, 1, 0}, v[3] = {1, 0, 0};
        EXPECT_EQ(quorvel_surface_exp(s.handle, p, v, out), 0);
        EXPECT_EQ(quorvel_surface_log(s.handle, p, p, out), 0);
        EXPECT_EQ(out[0], kSentinel);
        const Laid laid = lay(s.handle, c, 0.1, 0);
        EXPECT_TRUE(laid.points.empty());
        EXPECT_TRUE(laid.torn.empty());
    }
}

// Each function must take a null handle: counts are 0, errors are fixed texts, and copying or
// freeing does nothing. Laying on a null surface still returns a real handle, which take reads and
// frees.
TEST(SurfaceCapiTest, null_handles_answer_nothing) {
    EXPECT_EQ(quorvel_surface_ok(nullptr), 0);
    EXPECT_STREQ(quorvel_surface_error(nullptr), "no mesh");
    quorvel_surface_free(nullptr);
    const Curve c = plane_curve();
    const Laid laid = lay(nullptr, c, 0.1, 0);
    EXPECT_TRUE(laid.points.empty());
    EXPECT_EQ(quorvel_laid_point_count(nullptr), 0u);
    EXPECT_EQ(quorvel_laid_torn_count(nullptr), 0u);
    EXPECT_STREQ(quorvel_laid_error(nullptr), "no laid curve");
    quorvel_laid_copy_points(nullptr, nullptr);
    quorvel_laid_copy_torn(nullptr, nullptr);
    quorvel_laid_free(nullptr);
}

TEST(SurfaceCapiTest, curve_preconditions_answer_false_and_write_nothing) {
    const Surface s(fixtures::plane(10));
    ASSERT_EQ(quorvel_surface_ok(s.handle), 1) << quorvel_surface_error(s.handle);
    EXPECT_STREQ(quorvel_surface_error(s.handle), "");
    const Curve c = plane_curve();
    // One row spoils one argument and leaves the others valid, so a refusal can only come from
    // that argument. The same rows are put to at, along and lay.
    struct Case {
        const char* what;
        const double* positions;
        const double* in_handles;
        const double* out_handles;
        std::size_t n;
        double step;
        bool null_outputs;
    };
    const double* p = c.positions.data();
    const double* i = c.in_handles.data();
    const double* o = c.out_handles.data();
    const double inf = std::numeric_limits<double>::infinity();
    // The lists hold three points, so a larger count has to be refused before anything is read. A
    // point takes 3 x 8 = 24 bytes, and SIZE_MAX / 24 + 1 points take more bytes than a size_t can
    // count. The NaN step has its own row because it fails every comparison: a plain test for step
    // <= 0 would let it pass.
    const Case cases[] = {
        {"one point", p, i, o, 1, 0.1, false},
        {"no point", p, i, o, 0, 0.1, false},
        {"more points than can be addressed", p, i, o, SIZE_MAX / 24 + 1, 0.1, false},
        {"step 0", p, i, o, 3, 0.0, false},
        {"step -1", p, i, o, 3, -1.0, false},
        {"step NaN", p, i, o, 3, kNaN, false},
        {"step infinite", p, i, o, 3, inf, false},
        {"no positions", nullptr, i, o, 3, 0.1, false},
        {"no in handles", p, nullptr, o, 3, 0.1, false},
        {"no out handles", p, i, nullptr, 3, 0.1, false},
        {"no outputs", p, i, o, 3, 0.1, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        double out[3] = {kSentinel, kSentinel, kSentinel};
        EXPECT_EQ(quorvel_surface_at(s.handle, k.positions, k.in_handles, k.out_handles, nullptr,
                                     k.n, 0.5, k.step, 0, 0, k.null_outputs ? nullptr : out),
                  0);
        EXPECT_EQ(out[0], kSentinel);
        const double q[3] = {5, 5, 0};
        // 77 marks the output as unwritten: an open curve of three points has only segments 0 and
        // 1.
        std::uint64_t segment = 77;
        double t = kSentinel;
        // Along has a query point and two outputs, so each is made null in turn while the other
        // pointers stay valid. The outputs that are still given must not be written either. Lay
        // has no output pointer and is left out here.
        if (k.null_outputs) {
            EXPECT_EQ(quorvel_surface_along(s.handle, p, i, o, nullptr, 3, 0.1, 0, nullptr,
                                            &segment, &t),
                      0);
            EXPECT_EQ(quorvel_surface_along(s.handle, p, i, o, nullptr, 3, 0.1, 0, q, nullptr, &t),
                      0);
            EXPECT_EQ(quorvel_surface_along(s.handle, p, i, o, nullptr, 3, 0.1, 0, q, &segment,
                                            nullptr),
                      0);
        } else {
            EXPECT_EQ(quorvel_surface_along(s.handle, k.positions, k.in_handles, k.out_handles,
                                            nullptr, k.n, k.step, 0, q, &segment, &t),
                      0);
            const Laid laid = take(quorvel_surface_lay(s.handle, k.positions, k.in_handles,
                                                       k.out_handles, nullptr, k.n, k.step, 0));
            EXPECT_TRUE(laid.points.empty());
        }
        EXPECT_EQ(segment, 77u);
        EXPECT_EQ(t, kSentinel);
    }
    // exp and log refuse missing arguments and points that cannot be placed.
    const double a[3] = {1, 1, 0}, v[3] = {1, 0, 0}, nan[3] = {kNaN, 0, 0};
    // Shared by all the exp and log calls below and by the last at call, so a write by any of them
    // shows in the checks.
    double out[3] = {kSentinel, kSentinel, kSentinel};
    EXPECT_EQ(quorvel_surface_exp(s.handle, nullptr, v, out), 0);
    EXPECT_EQ(quorvel_surface_exp(s.handle, a, nullptr, out), 0);
    EXPECT_EQ(quorvel_surface_exp(s.handle, a, v, nullptr), 0);
    EXPECT_EQ(quorvel_surface_exp(s.handle, nan, v, out), 0);
    EXPECT_EQ(quorvel_surface_log(s.handle, nullptr, a, out), 0);
    EXPECT_EQ(quorvel_surface_log(s.handle, a, nullptr, out), 0);
    EXPECT_EQ(quorvel_surface_log(s.handle, a, a, nullptr), 0);
    EXPECT_EQ(quorvel_surface_log(s.handle, a, nan, out), 0);
    EXPECT_EQ(quorvel_surface_log(s.handle, nan, a, out), 0);
    EXPECT_EQ(out[0], kSentinel);
    // A control point that cannot be placed refuses the whole curve.
    Curve unplaced = plane_curve();
    // Entry 4 is the y of the second control point (3 * 1 + 1).
    unplaced.positions[4] = kNaN;
    EXPECT_EQ(quorvel_surface_at(s.handle, unplaced.positions.data(), unplaced.in_handles.data(),
                                 unplaced.out_handles.data(), nullptr, 3, 0.5, 0.1, 0, 0, out),
              0);
    EXPECT_EQ(out[0], kSentinel);
}

TEST(SurfaceCapiTest, at_along_and_lay_on_a_plane) {
    const Surface s(fixtures::plane(10));
    const Curve c = plane_curve();
    // Asks for one point of the curve and returns the interface's answer. The point is stored only
    // when that answer is 1, so a refused question leaves the caller's earlier value in place.
    const auto at = [&](double t, int closed, std::uint64_t segment, const std::uint8_t* flags,
                        Vec3* p) {
        double out[3];
        const int ok = quorvel_surface_at(s.handle, c.positions.data(), c.in_handles.data(),
                                          c.out_handles.data(), flags, c.n(), t, 0.1, closed,
                                          segment, out);
        if (ok == 1) *p = Vec3(out[0], out[1], out[2]);
        return ok;
    };
    Vec3 p;
    ASSERT_EQ(at(0.0, 0, 0, nullptr, &p), 1);
    EXPECT_NEAR((p - Vec3(1, 1, 0)).norm(), 0.0, 1e-12);
    ASSERT_EQ(at(1.0, 0, 0, nullptr, &p), 1);
    EXPECT_NEAR((p - Vec3(5, 5, 0)).norm(), 0.0, 1e-12);
    Vec3 beyond;
    // A parameter past the end is clamped to 1. The comparison is exact and relies on p still
    // holding the answer for t = 1 from just above.
    ASSERT_EQ(at(1.5, 0, 0, nullptr, &beyond), 1);
    EXPECT_EQ(beyond, p);
    // Flags change no answer.
    Vec3 mid, mid_flagged;
    // Taken on segment 1 at t = 0.5 and used again below as the point that along has to find.
    ASSERT_EQ(at(0.5, 0, 1, nullptr, &mid), 1);
    ASSERT_EQ(at(0.5, 0, 1, c.flags.data(), &mid_flagged), 1);
    EXPECT_EQ(mid, mid_flagged);
    // Open: segments 0 and 1; closed: also 2, the way back.
    EXPECT_EQ(at(0.5, 0, 2, nullptr, &p), 0);
    EXPECT_EQ(at(0.5, 1, 2, nullptr, &p), 1);
    EXPECT_EQ(at(0.5, 1, 3, nullptr, &p), 0);

    std::uint64_t segment = 0;
    double t = 0.0;
    // The joint ends segment 0 and starts segment 1, so both are at distance zero. The tie goes to
    // the earlier segment, which gives segment 0 with t exactly 1 rather than segment 1 with t =
    // 0.
    const double joint[3] = {5, 5, 0};
    ASSERT_EQ(quorvel_surface_along(s.handle, c.positions.data(), c.in_handles.data(),
                                    c.out_handles.data(), nullptr, c.n(), 0.1, 0, joint, &segment,
                                    &t),
              1);
    EXPECT_EQ(segment, 0u);
    EXPECT_EQ(t, 1.0);
    // Lifted 3 above the plane: along takes the curve's nearest point, so the height must not
    // change the segment or the parameter.
    const double above_mid[3] = {mid.x(), mid.y(), 3.0};
    ASSERT_EQ(quorvel_surface_along(s.handle, c.positions.data(), c.in_handles.data(),
                                    c.out_handles.data(), c.flags.data(), c.n(), 0.1, 0,
                                    above_mid, &segment, &t),
              1);
    EXPECT_EQ(segment, 1u);
    EXPECT_NEAR(t, 0.5, 1e-9);

    const Laid open = lay(s.handle, c, 0.1, 0);
    const Laid closed = lay(s.handle, c, 0.1, 1);
    EXPECT_TRUE(open.torn.empty());
    EXPECT_TRUE(closed.torn.empty());
    // The first and last control points are compared exactly: laying must hand them through
    // without rounding.
    EXPECT_EQ(point_of(open.points, 0), Vec3(1, 1, 0));
    EXPECT_EQ(point_of(open.points, open.points.size() / 3 - 1), Vec3(9, 2, 0));
    // Closing adds the points of segment 2, from (9, 2, 0) back to the start. The start itself is
    // not repeated at the end, so whoever draws a closed curve has to join the last point to the
    // first.
    EXPECT_GT(closed.points.size(), open.points.size());
    EXPECT_NE(point_of(closed.points, closed.points.size() / 3 - 1), Vec3(1, 1, 0));
}

// Exp turns the vector into the surface but keeps its full length. For (3, 0, 4) the direction in
// the plane is +x and the length is 5, so the walk ends at x = 2.25 + 5 = 7.25, not at 2.25 + 3.
// Log gives the vector back: (7.5 - 2.25, 1.25 - 2.5) = (5.25, -1.25).
TEST(SurfaceCapiTest, exp_and_log_on_a_plane) {
    const Surface s(fixtures::plane(10));
    const double from[3] = {2.25, 2.5, 0}, v[3] = {3, 0, 4}, to[3] = {7.5, 1.25, 0};
    double out[3];
    ASSERT_EQ(quorvel_surface_exp(s.handle, from, v, out), 1);
    EXPECT_NEAR((Vec3(out[0], out[1], out[2]) - Vec3(7.25, 2.5, 0)).norm(), 0.0, 1e-12);
    ASSERT_EQ(quorvel_surface_log(s.handle, from, from, out), 1);
    EXPECT_EQ(Vec3(out[0], out[1], out[2]), Vec3::Zero());
    ASSERT_EQ(quorvel_surface_log(s.handle, from, to, out), 1);
    EXPECT_NEAR((Vec3(out[0], out[1], out[2]) - Vec3(5.25, -1.25, 0)).norm(), 0.0, 1e-12);
}

TEST(SurfaceCapiTest, torn_segments_come_out_through_the_laid_handle) {
    TriMesh holed = fixtures::plane(4);
    // Removes two triangles and so opens a gap in the plane.
    holed.triangles.erase(holed.triangles.begin() + 20, holed.triangles.begin() + 22);
    const Surface s(holed);
    Curve c;
    for (const Vec3& p : {Vec3(0.5, 2.5, 0), Vec3(3.5, 2.5, 0), Vec3(3.5, 0.5, 0),
                          Vec3(2.5, 3.5, 0)})
        c.add(p);
    // Closed, so there are four segments. Segment 0 runs along y = 2.5 and segment 2 from (3.5,
    // 0.5) to (2.5, 3.5), and both meet the gap. Segment 1 goes down x = 3.5 and the closing
    // segment 3 passes beside it. The torn list holds segment indices in rising order.
    const Laid laid = lay(s.handle, c, 0.1, 1);
    EXPECT_EQ(laid.torn, (std::vector<std::uint32_t>{0, 2}));
}

TEST(SurfaceCapiTest, coordinates_that_are_not_finite_are_refused_by_every_query) {
    const Surface s(fixtures::plane(10));
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        int list;  // 0 positions, 1 in handles, 2 out handles, 3 the query point
        double value;
    };
    const Case cases[] = {
        {"a NaN position", 0, kNaN},       {"an infinite position", 0, -inf},
        {"a NaN in handle", 1, kNaN},      {"an infinite in handle", 1, inf},
        {"a NaN out handle", 2, kNaN},     {"an infinite out handle", 2, inf},
        {"a NaN query point", 3, kNaN},    {"an infinite query point", 3, inf},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Curve c = plane_curve();
        double q[3] = {5, 5, 0};
        // The row's number picks the list to spoil. Entry 4 is the y of the second control point,
        // and a query point is spoiled in its y too, so a check of x alone would not be enough.
        std::vector<double>* lists[] = {&c.positions, &c.in_handles, &c.out_handles};
        if (k.list < 3) (*lists[k.list])[4] = k.value;
        else q[1] = k.value;
        std::uint64_t segment = 77;
        double t = kSentinel;
        EXPECT_EQ(quorvel_surface_along(s.handle, c.positions.data(), c.in_handles.data(),
                                        c.out_handles.data(), nullptr, c.n(), 0.1, 0, q, &segment,
                                        &t),
                  0);
        EXPECT_EQ(segment, 77u);
        EXPECT_EQ(t, kSentinel);
        // At and lay take no query point, so a row that spoils only that has nothing more to ask.
        if (k.list == 3) continue;
        double out[3] = {kSentinel, kSentinel, kSentinel};
        EXPECT_EQ(quorvel_surface_at(s.handle, c.positions.data(), c.in_handles.data(),
                                     c.out_handles.data(), nullptr, c.n(), 0.5, 0.1, 0, 0, out),
                  0);
        EXPECT_EQ(out[0], kSentinel);
        // Called directly rather than through lay, because the error text has to be read before
        // the handle is freed.
        LaidHandle* h = quorvel_surface_lay(s.handle, c.positions.data(), c.in_handles.data(),
                                            c.out_handles.data(), nullptr, c.n(), 0.1, 0);
        EXPECT_EQ(quorvel_laid_point_count(h), 0u);
        EXPECT_EQ(std::string(quorvel_laid_error(h)), kLaidBadCurve);
        quorvel_laid_free(h);
    }
    // exp and log: a point or tangent with a coordinate that is not finite.
    const double a[3] = {1, 1, 0}, v[3] = {1, 0, 0};
    for (const double bad : {kNaN, inf, -inf}) {
        SCOPED_TRACE(bad);
        // The same three numbers serve as a bad point and as a bad tangent, since exp has to
        // refuse either.
        const double p[3] = {1, bad, 0};
        double out[3] = {kSentinel, kSentinel, kSentinel};
        EXPECT_EQ(quorvel_surface_exp(s.handle, p, v, out), 0);
        EXPECT_EQ(quorvel_surface_exp(s.handle, a, p, out), 0);
        EXPECT_EQ(quorvel_surface_log(s.handle, p, a, out), 0);
        EXPECT_EQ(quorvel_surface_log(s.handle, a, p, out), 0);
        EXPECT_EQ(out[0], kSentinel);
    }
}

TEST(SurfaceCapiTest, every_control_point_is_laid_exactly_once) {
    // A plane squashed onto a line: triangles of no area, so no walk leaves
    // its start.
    TriMesh flat_line = fixtures::plane(4);
    for (Vec3& p : flat_line.positions) p.y() = 0.0;
    struct Case {
        const char* what;
        TriMesh mesh;
        std::vector<Vec3> points;
        int closed;
        std::vector<std::uint32_t> torn;
    };
    const Vec3 a(1.25, 1.5, 0), b(3.5, 2.25, 0), c(2.5, 3.75, 0);
    // Where points coincide, the segment between them has no length but both of its ends must
    // still be laid: {a, a, a} gives three points, open or closed. On the surface of no area the
    // two segments are torn, yet their control points are laid all the same.
    const Case cases[] = {
        {"all points at one place, open", fixtures::plane(4), {a, a, a}, 0, {}},
        {"all points at one place, closed", fixtures::plane(4), {a, a, a}, 1, {}},
        {"a repeated point inside the curve", fixtures::plane(4), {a, b, b, c}, 0, {}},
        {"a repeated point closing the curve", fixtures::plane(4), {a, b, c, a}, 1, {}},
        {"a surface of no area", flat_line, {{0.5, 0, 0}, {3.5, 0, 0}, {2, 0, 0}}, 0, {0, 1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Surface s(k.mesh);
        ASSERT_EQ(quorvel_surface_ok(s.handle), 1) << quorvel_surface_error(s.handle);
        Curve curve;
        for (const Vec3& p : k.points) curve.add(p);
        const Laid laid = lay(s.handle, curve, 0.25, k.closed);
        EXPECT_EQ(laid.torn, k.torn);
        // Each control point comes once, in order, and nothing else lies on
        // a control point: a curve of n points has n points at them.
        std::size_t at_control = 0, next = 0;
        // Two counts are needed. For {a, b, b, c} the right result gives 4 for both. One b too
        // many raises at_control to 5 while next stays at 4. With one b missing, next stops at 2,
        // because c is then compared with the second b.
        for (std::size_t i = 0; i < laid.points.size() / 3; ++i) {
            const Vec3 p = point_of(laid.points, i);
            const bool on_any = std::any_of(k.points.begin(), k.points.end(),
                                            [&](const Vec3& q) { return (p - q).norm() < 1e-9; });
            if (!on_any) continue;
            ++at_control;
            if (next < k.points.size() && (p - k.points[next]).norm() < 1e-9) ++next;
        }
        EXPECT_EQ(at_control, k.points.size());
        EXPECT_EQ(next, k.points.size());
        // The point at t = 0 of every segment is its start.
        const std::size_t segments = k.points.size() - (k.closed ? 0 : 1);
        // An open curve of n points has n - 1 segments, a closed one n. The torn segments are
        // asked as well: at t = 0 they too must answer with their start.
        for (std::size_t seg = 0; seg < segments; ++seg) {
            double out[3];
            ASSERT_EQ(quorvel_surface_at(s.handle, curve.positions.data(), curve.in_handles.data(),
                                         curve.out_handles.data(), nullptr, curve.n(), 0.0, 0.25,
                                         k.closed, seg, out),
                      1);
            EXPECT_NEAR((Vec3(out[0], out[1], out[2]) - k.points[seg]).norm(), 0.0, 1e-9) << seg;
        }
    }
}

// The bound holds for the whole curve: when one segment needs too much, lay returns no points at
// all, and at and along refuse as well. The message names the first such segment.
TEST(SurfaceCapiTest, a_curve_beyond_its_bound_is_refused_whole) {
    // Handles a hundred thousand times the cube's size at a fine spacing:
    // each step of such a segment winds round the cube, so it would lay
    // hundreds of millions of points.
    const Surface s(fixtures::cube());
    Curve c;
    const double big = 1e5;
    c.add({0.5, 0.5, 1}, {0, 0, 0}, {big, 0, 0});
    c.add({1, 0.5, 0.5}, {0, 0, big}, {0, big, 0});
    c.add({0.5, 1, 0.5});
    const std::string error =
        "segment 0 of the curve needs more than 65536 points or 4194304 triangle visits to be "
        "laid at this spacing";
    LaidHandle* h = quorvel_surface_lay(s.handle, c.positions.data(), c.in_handles.data(),
                                        c.out_handles.data(), nullptr, c.n(), 1.0 / 64, 1);
    EXPECT_EQ(quorvel_laid_point_count(h), 0u);
    EXPECT_EQ(quorvel_laid_torn_count(h), 0u);
    EXPECT_EQ(quorvel_laid_error(h), error);
    quorvel_laid_free(h);
    double out[3] = {kSentinel, kSentinel, kSentinel};
    EXPECT_EQ(quorvel_surface_at(s.handle, c.positions.data(), c.in_handles.data(),
                                 c.out_handles.data(), nullptr, c.n(), 0.5, 1.0 / 64, 1, 0, out),
              0);
    EXPECT_EQ(out[0], kSentinel);
    // This is exactly the first control point, at distance zero from the curve. Along must still
    // refuse, as the curve cannot be laid within the bound.
    const double q[3] = {0.5, 0.5, 1};
    std::uint64_t segment = 77;
    double t = kSentinel;
    EXPECT_EQ(quorvel_surface_along(s.handle, c.positions.data(), c.in_handles.data(),
                                    c.out_handles.data(), nullptr, c.n(), 1.0 / 64, 1, q, &segment,
                                    &t),
              0);
    EXPECT_EQ(segment, 77u);
    // The same curve with handles of the cube's size is laid.
    Curve tame = c;
    // Only the handles shrink, to length 1; points, spacing and closing stay the same. That this
    // curve is laid shows that the handles' length caused the refusal.
    for (double& x : tame.out_handles) x /= big;
    for (double& x : tame.in_handles) x /= big;
    LaidHandle* laid = quorvel_surface_lay(s.handle, tame.positions.data(), tame.in_handles.data(),
                                           tame.out_handles.data(), nullptr, tame.n(), 1.0 / 64, 1);
    EXPECT_STREQ(quorvel_laid_error(laid), "");
    // More than the three control points, so the segments between them were filled in too.
    EXPECT_GT(quorvel_laid_point_count(laid), 3u);
    quorvel_laid_free(laid);
}

// ---- Real meshes ------------------------------------------------------

struct CurveFigures {
    std::size_t laid_points = 0;
    // Distances and misses are kept as shares of a length, so that the same limits serve meshes of
    // any size.
    double worst_off_surface = 0.0;  // over the diagonal
    double length_ratio = 0.0;       // laid over geodesic
    std::size_t torn = 0;
    int round_trips = 0;
    int round_trips_back = 0;       // ending within 1e-9 of the walk length
    double worst_round_trip = 0.0;  // over the walk length
};

// Starts from the first vertex, so the mesh must have at least one.
double diagonal(const TriMesh& m) {
    Vec3 lo = m.positions[0], hi = m.positions[0];
    for (const Vec3& p : m.positions) lo = lo.cwiseMin(p), hi = hi.cwiseMax(p);
    return (hi - lo).norm();
}

// Picks the triangle by index, so small triangles are drawn as often as large ones. The mesh must
// have a triangle, or the remainder would divide by zero.
Vec3 random_point(const TriMesh& m, SplitMix64& rng) {
    const Tri& tri = m.triangles[next_u64(rng) % m.triangles.size()];
    double a = next_f64(rng), b = next_f64(rng);
    // Folds the unit square onto the triangle. For a = 0.8 and b = 0.6 the third weight would be
    // -0.4, outside the triangle; folded to 0.2 and 0.4 it is 0.4.
    if (a + b > 1.0) a = 1.0 - a, b = 1.0 - b;
    return (1.0 - a - b) * m.positions[tri[0]] + a * m.positions[tri[1]] + b * m.positions[tri[2]];
}

Vec3 exp_c(const SurfaceHandle* s, const Vec3& p, const Vec3& v) {
    double out[3];
    EXPECT_EQ(quorvel_surface_exp(s, p.data(), v.data(), out), 1);
    return Vec3(out[0], out[1], out[2]);
}

// Through the C interface only: a geodesic walked in small exp steps from
// `start` along `heading`, 100 control points taken along it and laid; the
// laid curve measured against the mesh and against the geodesic; then exp
// and log round trips at random points.
CurveFigures curve_figures(const TriMesh& mesh, const Vec3& start, const Vec3& heading) {
    const Surface s(mesh);
    EXPECT_EQ(quorvel_surface_ok(s.handle), 1) << quorvel_surface_error(s.handle);
    // The mesh as the arrays hold it. Distances have to be taken to the surface the handle was
    // built from, or the difference between the two would count as the curve leaving the mesh.
    const TriMesh read = s.arrays.widened();
    const double diag = diagonal(read);
    const int n_points = 100, per_point = 20;
    // The walk has 99 x 20 = 1980 steps and is 0.8 of the diagonal long in all.
    const double h = 0.8 * diag / ((n_points - 1) * per_point);
    // The start is a share of the bounding box and need not lie on the mesh. A walk of length zero
    // gives the surface point it begins from.
    std::vector<Vec3> geodesic = {exp_c(s.handle, start, Vec3::Zero())};
    Vec3 direction = heading.normalized();
    for (int k = 0; k < (n_points - 1) * per_point; ++k) {
        const Vec3 next = exp_c(s.handle, geodesic.back(), h * direction);
        // The last step's chord becomes the next direction. It may point slightly out of the
        // surface after a bend, but exp turns it back in and keeps the length h, so the steps do
        // not shrink.
        direction = (next - geodesic.back()).normalized();
        geodesic.push_back(next);
    }
    double geodesic_length = 0.0;
    for (std::size_t i = 1; i < geodesic.size(); ++i)
        geodesic_length += (geodesic[i] - geodesic[i - 1]).norm();
    Curve c;
    // Every 20th point of the walk. The last index is 99 x 20 = 1980, which is the walk's final
    // point.
    for (int i = 0; i < n_points; ++i) c.add(geodesic[std::size_t(i * per_point)]);
    // The spacing is 0.05 * 20 * h = h, a twentieth of the distance walked between control points,
    // so each segment is laid in about 20 pieces.
    const Laid laid = lay(s.handle, c, 0.05 * h * per_point, 0);

    CurveFigures f;
    f.laid_points = laid.points.size() / 3;
    f.torn = laid.torn.size();
    // The distance to the mesh is measured with the search tree, independently of the surface
    // handle under test.
    const Bvh tree = build_bvh_for_mesh(read);
    double laid_length = 0.0;
    for (std::size_t i = 0; i < f.laid_points; ++i) {
        const Vec3 p = point_of(laid.points, i);
        f.worst_off_surface =
            std::max(f.worst_off_surface, std::sqrt(nearest_point(tree, p).squared_distance) / diag);
        if (i > 0) laid_length += (p - point_of(laid.points, i - 1)).norm();
    }
    f.length_ratio = laid_length / geodesic_length;

    // A fixed seed, so that each run tries the same points and directions.
    SplitMix64 rng{5};
    f.round_trips = 300;
    for (int i = 0; i < f.round_trips; ++i) {
        const Vec3 p = random_point(read, rng);
        const Vec3 d(2 * next_f64(rng) - 1, 2 * next_f64(rng) - 1, 2 * next_f64(rng) - 1);
        // Lengths run from 0.005 to 0.055 of the diagonal, in any direction in space, not only
        // along the surface.
        const Vec3 v = d.normalized() * diag * (0.005 + 0.05 * next_f64(rng));
        const Vec3 q = exp_c(s.handle, p, v);
        double w[3];
        EXPECT_EQ(quorvel_surface_log(s.handle, p.data(), q.data(), w), 1);
        // The result of log is judged by where walking it ends, not by comparing it with v: v
        // usually points partly out of the surface, while log answers with a vector in it.
        const Vec3 back = exp_c(s.handle, p, Vec3(w[0], w[1], w[2]));
        const double miss = (back - q).norm() / v.norm();
        f.round_trips_back += miss <= 1e-9;
        f.worst_round_trip = std::max(f.worst_round_trip, miss);
    }
    return f;
}

void expect_sound(const CurveFigures& f) {
    // 99 segments of 20 pieces each give 1980 points, and the one at the far end makes 1981.
    EXPECT_GT(f.laid_points, 99u * 20u);
    EXPECT_LT(f.worst_off_surface, 1e-9);
    EXPECT_NEAR(f.length_ratio, 1.0, 0.03);
    EXPECT_EQ(f.torn, 0u);
    // Nine in ten must come back, here 270 of 300. The worst miss is recorded by the caller but
    // has no limit.
    EXPECT_GE(f.round_trips_back, f.round_trips * 9 / 10);
}

TEST(SurfaceCapiTest, curves_laid_on_real_meshes_stay_on_them) {
    struct Case {
        const char* name;
        Vec3 start_share;  // of the bounding box
        Vec3 heading;
    };
    const Case cases[] = {
        {"fandisk.off", {0.5, 0.5, 1.0}, {1, 0.3, 0}},
        {"sphere966.off", {0.5, 0.5, 1.0}, {1, 0.2, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const TriMesh mesh = test::test_mesh(k.name);
        Vec3 lo = mesh.positions[0], hi = mesh.positions[0];
        for (const Vec3& p : mesh.positions) lo = lo.cwiseMin(p), hi = hi.cwiseMax(p);
        // A share of (0.5, 0.5, 1) is the middle of the bounding box's top side.
        const Vec3 start = lo + k.start_share.cwiseProduct(hi - lo);
        const CurveFigures f = curve_figures(mesh, start, k.heading);
        const std::string name = k.name;
        const auto text = [](double v) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.6g", v);
            return std::string(buf);
        };
        // Recorded before the limits are checked, so the figures reach the report even when a
        // check fails. The mesh's name is part of each key because a repeated key would overwrite
        // the earlier value.
        RecordProperty(name + " laid points", text(double(f.laid_points)));
        RecordProperty(name + " off surface", text(f.worst_off_surface));
        RecordProperty(name + " length ratio", text(f.length_ratio));
        RecordProperty(name + " round trips back", text(f.round_trips_back));
        RecordProperty(name + " worst round trip", text(f.worst_round_trip));
        expect_sound(f);
    }
}

// A curve laid through C is a guide a remesh can hold: laid across the
// sphere from vertex to vertex and handed to the default method as a locked
// curve, it comes back as result edges along it.
TEST(SurfaceCapiTest, a_laid_curve_is_kept_by_a_remesh_that_holds_it) {
    const TriMesh mesh = test::test_mesh("sphere966.off");
    const Surface s(mesh);
    ASSERT_TRUE(quorvel_surface_ok(s.handle));
    Curve c;
    for (std::uint32_t v : {0u, 200u, 400u, 600u}) c.add(mesh.positions.at(v));
    const Laid laid = lay(s.handle, c, 0.05, 0);
    // At least two points, six doubles, are needed for the curve to have an edge.
    ASSERT_GE(laid.points.size(), 6u);
    EXPECT_TRUE(laid.torn.empty());

    // Laying gives doubles while the remesh takes its curve points as floats, so they are narrowed
    // into a copy that has to outlive the call.
    const std::vector<float> points(laid.points.begin(), laid.points.end());
    // The remesh takes a list of curves with one point count for each. With a single curve, the
    // address of this one number serves as that list.
    const std::uint32_t count = static_cast<std::uint32_t>(laid.points.size() / 3);
    const std::uint8_t locked = 0;
    quorvel_result* r = quorvel_remesh(s.arrays.positions.data(), s.arrays.nv(),
                                       s.arrays.triangles.data(), s.arrays.nt(), nullptr, 0,
                                       nullptr, nullptr, nullptr, 0, points.data(), &count,
                                       &locked, 1, nullptr, nullptr, 0, nullptr, "quads = 400",
                                       nullptr, nullptr);
    ASSERT_TRUE(quorvel_result_ok(r)) << quorvel_result_error(r);
    EXPECT_GT(quorvel_result_curve_edge_count(r), 0u);
    quorvel_result_free(r);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel::capi
