/*
 * Measures the faces and the interior irregular vertices of a prepared context and turns what is
 * out of tolerance into fault records. check_reflection builds the context and hands it to
 * find_reflection_faults, which runs the face pass, then the pole pass, and sorts the joined
 * lists. Tasks read the shared context and write to one list per block, so no locking is needed
 * here. check_face and check_pole_normals judge one item at a time, so a caller can retest a few
 * items after changing the context. Angles are compared in radians and stored in degrees.
 */
#include "tools/reflection_faults.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/angles.hpp"
#include "base/numeric.hpp"
#include "base/parallel.hpp"

namespace quorvel {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Indices per task of the two passes: most faces and vertices have no
// fault, so a task collects the faults of a block into one list.
constexpr std::size_t kBlock = 2048;

// Sort group of a kind. The default joins FaceOffPlane, TurnedFaces and PoleTurn, whose measures
// are all degrees and can be ranked against each other. Each other group holds a single kind.
int kind_group(FaultKind kind) {
    switch (kind) {
        case FaultKind::DegenerateFace: return 0;
        case FaultKind::FoldedFan: return 1;
        case FaultKind::ThinFan: return 3;
        default: return 2;
    }
}

// check_face yields at most one fault of a kind per face and the pole pass at most one per vertex.
// Two faults of one check therefore never tie on all the keys, and their order is fully fixed.
bool fault_before(const ReflectionFault& x, const ReflectionFault& y) {
    const int gx = kind_group(x.kind), gy = kind_group(y.kind);
    if (gx != gy) return gx < gy;
    // The worst first: largest turns and slopes, smallest fan shares.
    if (gx == 2) {
        // The arguments are swapped against the other branch, so a turn of 30 degrees comes before
        // one of 10, while a thin share of 0.02 comes before 0.1. Testing both directions lets
        // equal values fall through to the later keys.
        if (total_order_less(y.worst, x.worst)) return true;
        if (total_order_less(x.worst, y.worst)) return false;
    } else {
        if (total_order_less(x.worst, y.worst)) return true;
        if (total_order_less(y.worst, x.worst)) return false;
    }
    if (x.kind != y.kind) return x.kind < y.kind;
    if (x.pass != y.pass) return x.pass < y.pass;
    return x.index < y.index;
}

// The fan-triangle categories: 2 folded, 1 thin, 0 fine.
std::vector<int> fan_categories(const std::vector<double>& areas, double face_area, double mean,
                                double ring_tolerance) {
    // Areas are signed, so a triangle wound against the face normal is negative and counts as
    // folded. With face area 6 and mean 1, a ring_tolerance of 0.15 gives category 2 for -0.2, 1
    // for 0.1 and 0 for 0.15 itself.
    std::vector<int> category(areas.size(), 0);
    for (std::size_t i = 0; i < areas.size(); ++i) {
        if (areas[i] <= 1e-9 * face_area) category[i] = 2;
        else if (areas[i] < ring_tolerance * mean) category[i] = 1;
    }
    return category;
}

// Whether corner j of the face turns; with the turn in radians.
// Whether vertex w is a corner of the face: a scan of a small face, a
// search of its sorted corners otherwise, so that asking it for every
// corner of a large face stays n log n.
class CornerSet {
public:
    // Keeps a view of the corners, not a copy, so the face must outlive the set. Up to 16 corners
    // sorted_ stays empty, and contains must use the same bound to choose its search.
    explicit CornerSet(std::span<const u32> face) : face_(face) {
        if (face.size() <= kScanned) return;
        sorted_.assign(face.begin(), face.end());
        std::sort(sorted_.begin(), sorted_.end());
    }

    bool contains(u32 w) const {
        if (face_.size() <= kScanned) return std::find(face_.begin(), face_.end(), w) != face_.end();
        return std::binary_search(sorted_.begin(), sorted_.end(), w);
    }

private:
    static constexpr std::size_t kScanned = 16;
    std::span<const u32> face_;
    std::vector<u32> sorted_;
};

// The number of marked edges at the corner's vertex picks the test. With none or one, the faces
// round the vertex are compared with u; with two, only the direction of the line is; from three on
// the corner is never reported. u is the unit normal of face f, and corners must be built from
// that same face.
FaceTurn corner_turn(const ReflectionContext& context, u32 f, std::size_t j, const Vec3& u,
                     double limit, const CornerSet& corners) {
    const std::span<const u32> face = context.face(f);
    const u32 v = face[j];
    const std::vector<u32> marked = marked_neighbours(context, v);
    if (marked.size() >= 3) return {};
    if (marked.size() == 2) {
        // On a crease or border line: the line's edges must stay in the face's plane.
        FaceTurn turn;
        const auto& positions = context.positions();
        for (u32 w : marked) {
            // A line end that is itself a corner of this face is passed over, so only the part of
            // the line that leaves the face is measured.
            if (corners.contains(w)) continue;
            const Vec3 d = positions[w] - positions[v];
            const double length = d.norm();
            // An edge this short has no usable direction. The negated comparison also skips a NaN
            // length.
            if (!(length > 1e-12 * context.length_unit)) continue;
            // The sine of the angle between edge and plane is the rise along u over the length: a
            // rise of 0.1 over length 1 gives about 5.7 degrees. The cap at 1 keeps rounding from
            // pushing asin out of its range.
            const double a = std::asin(std::min(std::abs(d.dot(u)) / length, 1.0));
            if (a > limit && (!turn.turned || a > turn.angle)) turn = {true, a};
        }
        return turn;
    }
    return faces_turn_beyond(context, faces_of_vertex(context, v), f, u, limit);
}

ReflectionFault face_fault(std::uint32_t face, std::size_t n, const Vec3& centroid,
                           const Vec3& normal, double inner, double outer, FaultKind kind) {
    ReflectionFault fault;
    fault.pass = 0;
    fault.index = face;
    fault.ring_size = n;
    fault.point = centroid;
    fault.normal = normal;
    fault.inner_radius = inner;
    fault.outer_radius = outer;
    fault.kind = kind;
    return fault;
}

// The fault listing the corners of one fan category, if any.
void append_fan_fault(std::vector<ReflectionFault>& out, const ReflectionFault& base,
                      const std::vector<int>& fan, const std::vector<double>& areas, double mean,
                      int category, FaultKind kind) {
    const std::size_t n = fan.size();
    ReflectionFault fault = base;
    fault.kind = kind;
    // Triangle i stands on edge i, so corner i touches triangles i - 1 and i and takes the higher
    // category. With fan 0 2 0 0 1, corners 1 and 2 are folded and corners 4 and 0 thin. With fan
    // 2 1 2 1 each corner counts as folded, so no thin fault arises.
    for (std::size_t i = 0; i < n; ++i)
        if (std::max(fan[(i + n - 1) % n], fan[i]) == category) fault.parts.push_back({0, u32(i)});
    if (fault.parts.empty()) return;
    // A listed corner touches at least one triangle of the category, so the loop below finds a
    // share to replace infinity.
    double worst = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        const double share = areas[i] / mean;
        if (fan[i] == category && share < worst) worst = share;
    }
    fault.count = fault.parts.size();
    fault.worst = worst;
    out.push_back(std::move(fault));
}

// Runs body(i, list) over [0, n) in blocks on the pool and joins the
// blocks' lists in index order.
template <class T, class Body>
std::vector<T> collect_in_blocks(std::size_t n, const Body& body) {
    // Rounded up: 5000 indices make 3 blocks, the last covering 4096 to 4999, and n = 0 makes
    // none. Each task fills only parts[b].
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    std::vector<std::vector<T>> parts(blocks);
    parallel_for(blocks, [&](std::size_t b) {
        const std::size_t end = std::min(n, (b + 1) * kBlock);
        for (std::size_t i = b * kBlock; i < end; ++i) body(i, parts[b]);
    });
    std::vector<T> all;
    for (auto& part : parts) std::move(part.begin(), part.end(), std::back_inserter(all));
    return all;
}

}  // namespace

// The face's own normal is computed afresh from the current positions, but the neighbours are
// judged through the context. After a move their stored normals must be refreshed before this is
// called.
void check_face(const ReflectionContext& context, std::uint32_t face,
                const ReflectionOptions& options, std::vector<ReflectionFault>& out,
                double limit) {
    const auto& corners = context.face(face);
    const std::size_t n = corners.size();
    if (n < 3) return;
    const std::vector<Vec3> p = gather_points(corners, context.positions());
    Vec3 centroid = Vec3::Zero();
    for (const Vec3& q : p) centroid += q;
    centroid /= double(n);
    const Vec3 newell = newell_vector(p);
    const double area = 0.5 * newell.norm();
    const double unit = context.length_unit;
    double outer = 0.0, inner = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        const double r = (p[i] - centroid).norm();
        if (r > outer) outer = r;
        const Vec3& a = p[i];
        const Vec3 e = p[(i + 1) % n] - a;
        const double ee = e.squaredNorm();
        // t places the nearest point of the edge, from 0 at this corner to 1 at the next. An edge
        // no longer than 1e-12 of the length unit, such as one between repeated corners, takes t =
        // 0 to avoid dividing by zero.
        const double t =
            ee <= 1e-24 * unit * unit ? 0.0 : std::clamp((centroid - a).dot(e) / ee, 0.0, 1.0);
        const double d = (centroid - (a + t * e)).norm();
        if (d < inner) inner = d;
    }
    // The steps below divide by the Newell length, by outer and by the mean fan area, so a face
    // collapsed to a line or a point has to leave here.
    if (area <= 1e-12 * unit * unit || outer <= 1e-9 * unit) {
        ReflectionFault fault =
            face_fault(face, n, centroid, Vec3::Zero(), inner, outer, FaultKind::DegenerateFace);
        fault.count = n;
        fault.worst = 0.0;
        out.push_back(std::move(fault));
        return;
    }
    const Vec3 u = newell / newell.norm();
    const ReflectionFault base =
        face_fault(face, n, centroid, u, inner, outer, FaultKind::DegenerateFace);

    if (n >= 5) {
        std::vector<double> ratio(n);
        double largest = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            ratio[i] = std::abs((p[i] - centroid).dot(u)) / outer;
            if (ratio[i] > largest) largest = ratio[i];
        }
        if (options.plane_tolerance < largest) {
            ReflectionFault fault = base;
            fault.kind = FaultKind::FaceOffPlane;
            for (std::size_t i = 0; i < n; ++i)
                if (ratio[i] > options.plane_tolerance) fault.parts.push_back({0, u32(i)});
            fault.count = fault.parts.size();
            // The largest height over the outer radius is read as a slope: 0.002 becomes about
            // 0.11 degrees.
            fault.worst = std::atan(largest) * kDegreesPerRadian;
            out.push_back(std::move(fault));
        }
    }
    if (n >= 4) {
        std::vector<double> areas(n);
        for (std::size_t i = 0; i < n; ++i)
            areas[i] = 0.5 * (p[i] - centroid).cross(p[(i + 1) % n] - centroid).dot(u);
        // The signed triangle areas add up to the face area, so this is their mean even when some
        // are negative.
        const double mean = area / double(n);
        const std::vector<int> fan = fan_categories(areas, area, mean, options.ring_tolerance);
        append_fan_fault(out, base, fan, areas, mean, 2, FaultKind::FoldedFan);
        append_fan_fault(out, base, fan, areas, mean, 1, FaultKind::ThinFan);
    }
    // Quads end here. Triangles skipped the plane and fan tests but do go on to the turn tests, as
    // do faces of five or more corners.
    if (n == 4) return;

    // Turns across the edges and round the corners.
    std::vector<char> edge_turned(n, 0);
    std::vector<FaultPart> corner_parts;
    double worst = 0.0;
    u64 count = 0;
    std::vector<FaultPart> parts;
    for (std::size_t i = 0; i < n; ++i) {
        const u32 v = corners[i], w = corners[(i + 1) % n];
        if (v == w) continue;
        const auto e = find_edge(context, v, w);
        // Across a border edge or a sharp crease any turn is accepted.
        if (!e || context.marked_edges[*e]) continue;
        const FaceTurn turn = faces_turn_beyond(context, faces_of_edge(context, v, w), face, u, limit);
        if (!turn.turned) continue;
        edge_turned[i] = 1;
        parts.push_back({1, u32(i)});
        ++count;
        if (turn.angle > worst) worst = turn.angle;
    }
    const CornerSet corner_set(corners);
    for (std::size_t j = 0; j < n; ++j) {
        const FaceTurn turn = corner_turn(context, face, j, u, limit, corner_set);
        if (!turn.turned) continue;
        corner_parts.push_back({0, u32(j)});
        // Corner j lies between edges j - 1 and j, and a turned edge already counts for both its
        // corners. If edge 2 and corners 0, 2 and 3 of a pentagon turn, four parts are listed but
        // count is 2: the edge and corner 0.
        if (!edge_turned[(j + n - 1) % n] && !edge_turned[j]) ++count;
        if (turn.angle > worst) worst = turn.angle;
    }
    if (count == 0) return;
    ReflectionFault fault = base;
    fault.kind = FaultKind::TurnedFaces;
    fault.parts = std::move(parts);
    fault.parts.insert(fault.parts.end(), corner_parts.begin(), corner_parts.end());
    fault.count = count;
    fault.worst = worst * kDegreesPerRadian;
    out.push_back(std::move(fault));
}

std::optional<ReflectionFault> check_pole_normals(const ReflectionContext& context,
                                                  std::uint32_t vertex, std::uint64_t& examined,
                                                  double limit) {
    const auto faces = faces_of_vertex(context, vertex);
    const auto around = neighbours_of(context, vertex);
    const std::size_t valence = around.size();
    // Valence 4 is regular and needs no test. A vertex on two or more sharp creases is passed
    // over, while one with a single sharp crease is still examined.
    if (faces.empty() || !(valence == 3 || valence > 4) || context.border[vertex] ||
        context.sharp_count[vertex] > 1)
        return std::nullopt;
    std::vector<Vec3> normals;
    for (u32 f : faces)
        if (context.face_normals[f]) normals.push_back(*context.face_normals[f]);
    if (normals.empty()) return std::nullopt;
    ++examined;
    Vec3 sum = Vec3::Zero();
    for (const Vec3& w : normals) sum += w;
    // Opposed normals can cancel to a zero sum, which has no direction; the first normal then
    // serves as the reference.
    const Vec3 mean = sum.squaredNorm() > 0.0 ? Vec3(sum.normalized()) : normals.front();
    u64 turned = 0;
    double worst = 0.0;
    for (const Vec3& w : normals) {
        const double d = w.dot(mean);
        // Without a consistent orientation, a normal and its opposite stand for the same plane: d
        // = -1 gives 0 degrees there, but 180 in an oriented mesh.
        const double a = context.oriented ? std::acos(std::clamp(d, -1.0, 1.0))
                                          : std::acos(std::min(std::abs(d), 1.0));
        if (a > limit) ++turned;
        if (a > worst) worst = a;
    }
    if (turned == 0) return std::nullopt;
    const auto& positions = context.positions();
    double distance = 0.0;
    for (u32 n : around) distance += (positions[n] - positions[vertex]).norm();
    distance /= double(valence);
    ReflectionFault fault;
    fault.pass = 1;
    fault.index = vertex;
    fault.ring_size = valence;
    fault.count = turned;
    fault.worst = worst * kDegreesPerRadian;
    fault.point = positions[vertex];
    fault.normal = mean;
    fault.inner_radius = fault.outer_radius = distance;
    fault.kind = FaultKind::PoleTurn;
    return fault;
}

void sort_faults(std::vector<ReflectionFault>& faults) {
    std::stable_sort(faults.begin(), faults.end(), fault_before);
}

std::vector<ReflectionFault> find_face_faults(const ReflectionContext& context,
                                              const ReflectionOptions& options) {
    const double limit = options.angle * kRadiansPerDegree;
    return collect_in_blocks<ReflectionFault>(
        context.face_count(), [&](std::size_t f, std::vector<ReflectionFault>& out) {
            check_face(context, u32(f), options, out, limit);
        });
}

PolePass find_pole_faults(const ReflectionContext& context, const ReflectionOptions& options) {
    const double limit = options.angle * kRadiansPerDegree;
    struct Pole {
        std::uint64_t examined = 0;
        std::optional<ReflectionFault> fault;
    };
    // Per block only the examined poles are kept.
    const std::vector<Pole> poles = collect_in_blocks<Pole>(
        context.vertex_count(), [&](std::size_t v, std::vector<Pole>& out) {
            // Each vertex counts into its own Pole, so the tasks share no counter, and the length
            // of the joined list is the number examined.
            Pole pole;
            pole.fault = check_pole_normals(context, u32(v), pole.examined, limit);
            if (pole.examined > 0) out.push_back(std::move(pole));
        });
    PolePass pass;
    pass.pole_count = poles.size();
    for (const Pole& pole : poles)
        if (pole.fault) pass.faults.push_back(*pole.fault);
    return pass;
}

ReflectionCheck find_reflection_faults(const ReflectionContext& context,
                                       const ReflectionOptions& options) {
    ReflectionCheck check;
    check.faults = find_face_faults(context, options);
    PolePass poles = find_pole_faults(context, options);
    check.pole_count = poles.pole_count;
    std::move(poles.faults.begin(), poles.faults.end(), std::back_inserter(check.faults));
    sort_faults(check.faults);
    return check;
}

ReflectionCheck check_reflection(const PolyMesh& mesh, std::span<const CreaseValue> creases,
                                 const ReflectionOptions& options) {
    // The context reads the mesh in place and ends with this call. Faults hold plain values, so
    // the result depends on neither.
    const ReflectionContext context = build_reflection_context(mesh, creases, options.sharp_crease);
    return find_reflection_faults(context, options);
}

FaultSummary summarise_faults(const ReflectionCheck& check, std::optional<std::uint64_t> crease_count) {
    FaultSummary summary;
    summary.crease_count = crease_count;
    summary.pole_count = check.pole_count;
    for (int k = 0; k < kFaultKinds; ++k) {
        std::vector<double> worst;
        for (const ReflectionFault& f : check.faults)
            if (int(f.kind) == k) worst.push_back(f.worst);
        KindSummary& s = summary.kinds[k];
        s.count = worst.size();
        if (worst.empty()) continue;
        sort_total_order(worst);
        // For the sorted values 1 2 4 8, m is 2 and the median is (2 + 4) / 2 = 3; for 1 2 4, m is
        // 1 and the median is 2.
        const std::size_t m = worst.size() / 2;
        s.median = worst.size() % 2 == 1 ? worst[m] : (worst[m - 1] + worst[m]) / 2.0;
        // These kinds grow with the severity of the fault, so their worst value is at the back of
        // the ascending list. For the others it is at the front.
        const bool largest = k == 2 || k == 3 || k == 4;
        s.worst = largest ? worst.back() : worst.front();
    }
    return summary;
}

}  // namespace quorvel
