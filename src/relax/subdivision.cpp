/*
 * Expresses Catmull-Clark refinement and limit positions as stencils, rows of vertex indices with
 * weights, so that connectivity is worked out without any positions. A topology pass numbers the
 * edges and lists which faces and edges meet; the vertex classification reads those lists to
 * choose a rule for each vertex. The weights of one point gather in an accumulator, which appends
 * them as one table row and empties itself for the next. A row's place in the table is the point's
 * index, so rows must be appended in vertex order. Meshes with other faces than quads are refined
 * once before the limit rule applies, and the two tables are then multiplied into one.
 */
#include "relax/subdivision.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <utility>

#include "base/error.hpp"
#include "base/flat_hash_map.hpp"
#include "mesh/poly_mesh.hpp"

namespace quorvel {

// The view points into the table's own arrays, so appending to the table may leave it dangling.
StencilView StencilTable::operator[](std::size_t i) const {
    if (i >= size()) index_fault(i, size());
    const std::size_t begin = offsets[i], count = offsets[i + 1] - begin;
    return {std::span<const std::uint32_t>(vertices).subspan(begin, count),
            std::span<const double>(weights).subspan(begin, count)};
}

// Repeated vertices are merged here, by a linear search, so callers may add the same vertex
// through several faces and still get one entry with the summed weight.
void StencilAccumulator::add_weight(std::uint32_t vertex, double weight) {
    for (std::size_t i = 0; i < vertices_.size(); ++i)
        if (vertices_[i] == vertex) {
            weights_[i] += weight;
            return;
        }
    vertices_.push_back(vertex);
    // Adding to 0.0 turns a weight of -0.0 into +0.0, the same result as summing from a zeroed
    // slot.
    weights_.push_back(0.0 + weight);
}

// Writes the gathered entries as the table's next row, in ascending vertex order whatever order
// they were added in, then clears them so the accumulator can be reused. The table's offsets must
// already hold their leading 0, since only the row's end is pushed.
void StencilAccumulator::append_to(StencilTable& table) {
    order_.resize(vertices_.size());
    std::iota(order_.begin(), order_.end(), 0u);
    // Vertices are unique, so any sort gives the same order; most stencils
    // are short enough for an insertion sort.
    const auto less = [&](std::uint32_t a, std::uint32_t b) { return vertices_[a] < vertices_[b]; };
    if (order_.size() <= 20) {
        for (std::size_t i = 1; i < order_.size(); ++i)
            for (std::size_t j = i; j > 0 && less(order_[j], order_[j - 1]); --j)
                std::swap(order_[j], order_[j - 1]);
    } else {
        std::sort(order_.begin(), order_.end(), less);
    }
    // The sort moved indices into the two arrays, not the entries, so each weight is still read
    // beside its own vertex.
    for (const std::uint32_t i : order_) {
        table.vertices.push_back(vertices_[i]);
        table.weights.push_back(weights_[i]);
    }
    table.offsets.push_back(table.vertices.size());
    vertices_.clear();
    weights_.clear();
}

namespace {

// Room for a table's stencils and an upper bound of their entries, so the
// large tables are written once and never copied while they grow; pages
// reserved and not written cost nothing.
void reserve(StencilTable& table, std::size_t stencils, std::size_t entries) {
    table.offsets.reserve(table.offsets.size() + stencils);
    table.vertices.reserve(table.vertices.size() + entries);
    table.weights.reserve(table.weights.size() + entries);
}

// These two overloads let the templates below take faces of any size or plain quads through one
// call. The span refers to the caller's faces and copies nothing.
std::span<const std::uint32_t> corners_of(std::span<const std::vector<std::uint32_t>> faces,
                                          std::size_t f) {
    return faces[f];
}

std::span<const std::uint32_t> corners_of(std::span<const Quad> faces, std::size_t f) {
    return faces[f];
}

// Compressed rows from per-row counts; the items are left for the caller to
// fill through `fill`, which starts at each row's first slot.
VertexLists rows_from_counts(std::span<const std::uint32_t> counts,
                             std::vector<std::uint32_t>& fill) {
    VertexLists lists;
    lists.offsets.resize(counts.size() + 1, 0);
    // Summed in 64 bits so that the check sees the true total before it is narrowed. Counts 2, 0,
    // 3 give offsets 0, 2, 2, 5 and fill positions 0, 2, 2; the empty row takes no slot.
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        total += counts[i];
        QUORVEL_CHECK(total <= std::numeric_limits<std::uint32_t>::max(),
                      "subdivision lists beyond u32 offsets");
        lists.offsets[i + 1] = static_cast<std::uint32_t>(total);
    }
    lists.items.resize(total);
    fill.assign(lists.offsets.begin(), lists.offsets.end() - 1);
    return lists;
}

// Two passes over the faces: the first numbers the edges in order of first sight and counts, the
// second fills the lists sized from those counts. Triangles 0 1 2 and 2 1 3 give side edges 0, 1,
// 2 and 1, 3, 4, so edge 1 ends up with two faces.
template <class Faces>
SubdivisionTopology build_topology(Faces faces, std::size_t vertex_count) {
    SubdivisionTopology t;
    std::size_t n_sides = 0;
    for (std::size_t f = 0; f < faces.size(); ++f) n_sides += corners_of(faces, f).size();
    // Edges are no more than sides, so this one check also covers the narrowing of edge numbers
    // and side offsets below.
    QUORVEL_CHECK(n_sides <= std::numeric_limits<std::uint32_t>::max(),
                  "face sides beyond u32 offsets");

    FlatHashMap<EdgeKey, std::uint32_t, ArrayHash<std::uint32_t, 2>> edge_index(n_sides / 2 + 1);
    std::vector<std::uint32_t> edge_face_count;
    t.edges.reserve(n_sides);  // an upper bound: most edges have two sides
    edge_face_count.reserve(n_sides);
    std::vector<std::uint32_t> vertex_face_count(vertex_count, 0);
    t.side_edges.offsets.reserve(faces.size() + 1);
    t.side_edges.offsets.push_back(0);
    t.side_edges.items.reserve(n_sides);
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const std::span<const std::uint32_t> face = corners_of(faces, f);
        const std::size_t m = face.size();
        for (std::size_t k = 0; k < m; ++k) {
            const std::uint32_t a = face[k], b = face[(k + 1) % m];
            QUORVEL_CHECK(a < vertex_count && b < vertex_count,
                          "a face corner beyond the vertex count");
            // The number the edge gets if it is new; a side met before yields its earlier number
            // in e, and this one goes unused.
            const auto next = static_cast<std::uint32_t>(t.edges.size());
            const auto [e, fresh] = edge_index.try_emplace(edge_key(a, b), next);
            if (fresh) {
                t.edges.push_back(edge_key(a, b));
                edge_face_count.push_back(0);
            }
            t.side_edges.items.push_back(e);
            ++edge_face_count[e];
            // Only the side's first corner is counted, because each corner starts exactly one side
            // of its face; counting b as well would double the total.
            ++vertex_face_count[a];
        }
        t.side_edges.offsets.push_back(static_cast<std::uint32_t>(t.side_edges.items.size()));
    }

    std::vector<std::uint32_t> edge_fill, vertex_fill;
    t.edge_faces = rows_from_counts(edge_face_count, edge_fill);
    t.vertex_faces = rows_from_counts(vertex_face_count, vertex_fill);
    // Going through the faces in order again leaves every edge's and vertex's face list ascending.
    // Each fill position advances as its slot is written and ends at the start of the next row.
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const std::span<const std::uint32_t> face = corners_of(faces, f);
        const std::span<const std::uint32_t> sides = t.side_edges[f];
        for (std::size_t k = 0; k < face.size(); ++k) {
            t.edge_faces.items[edge_fill[sides[k]]++] = static_cast<std::uint32_t>(f);
            t.vertex_faces.items[vertex_fill[face[k]]++] = static_cast<std::uint32_t>(f);
        }
    }

    // An edge joins the lists of both its ends when created; a side whose
    // ends coincide so lists its edge twice at that vertex.
    std::vector<std::uint32_t> vertex_edge_count(vertex_count, 0), fill;
    for (const EdgeKey& e : t.edges) {
        ++vertex_edge_count[e[0]];
        ++vertex_edge_count[e[1]];
    }
    t.vertex_edges = rows_from_counts(vertex_edge_count, fill);
    for (std::size_t e = 0; e < t.edges.size(); ++e) {
        t.vertex_edges.items[fill[t.edges[e][0]]++] = static_cast<std::uint32_t>(e);
        t.vertex_edges.items[fill[t.edges[e][1]]++] = static_cast<std::uint32_t>(e);
    }
    return t;
}

// v must be one of the edge's ends, otherwise the first end comes back. An edge whose ends
// coincide gives v itself.
std::uint32_t far_end(const SubdivisionTopology& t, std::uint32_t edge, std::uint32_t v) {
    const EdgeKey& e = t.edges[edge];
    return e[0] == v ? e[1] : e[0];
}

// Refined vertices are numbered in three blocks: the n old vertices, then one point per face, then
// one per edge. The three stencil loops must run in that order, because the quads at the end
// compute their indices from it.
template <class Faces>
RefinedMesh refine(Faces faces, std::size_t n) {
    const SubdivisionTopology t = build_topology(faces, n);
    const std::size_t n_faces = faces.size(), n_edges = t.edges.size();
    QUORVEL_CHECK(n + n_faces + n_edges <= std::numeric_limits<std::uint32_t>::max(),
                  "refined vertices beyond u32 indices");
    RefinedMesh r;
    StencilAccumulator acc;
    // Counts entries before repeated vertices are merged, so it can exceed the final size but not
    // fall short of it. The face points' entries equal the number of sides and are added at the
    // reserve.
    std::size_t bound = 0;
    for (std::uint32_t v = 0; v < n; ++v) {
        bound += 1 + t.vertex_edges[v].size();
        for (const std::uint32_t f : t.vertex_faces[v]) bound += corners_of(faces, f).size();
    }
    for (std::size_t e = 0; e < n_edges; ++e) {
        bound += 2;
        const std::span<const std::uint32_t> around = t.edge_faces[e];
        if (around.size() == 2)
            for (const std::uint32_t f : around) bound += corners_of(faces, f).size();
    }
    reserve(r.stencils, n + n_faces + n_edges, bound + t.side_edges.items.size());
    r.faces.reserve(t.side_edges.items.size());
    r.parents.reserve(t.side_edges.items.size());

    for (std::uint32_t v = 0; v < n; ++v) {
        const SubdivisionVertexKind kind = classify_vertex(t, v);
        if (std::holds_alternative<InteriorVertex>(kind)) {
            const std::span<const std::uint32_t> edges = t.vertex_edges[v];
            const double k = double(edges.size()), k2 = k * k;
            // The weights sum to (k - 2)/k + 1/k + 1/k = 1. In a regular quad grid, k = 4, the
            // vertex gets 1/2 plus 4 * 1/64 = 9/16, each edge neighbour 1/16 + 2/64 = 3/32 and
            // each diagonal one 1/64.
            acc.add_weight(v, (k - 2.0) / k);
            for (const std::uint32_t e : edges) acc.add_weight(far_end(t, e, v), 1.0 / k2);
            for (const std::uint32_t f : t.vertex_faces[v]) {
                const std::span<const std::uint32_t> face = corners_of(faces, f);
                const double w = (1.0 / double(face.size())) / k2;
                for (const std::uint32_t c : face) acc.add_weight(c, w);
            }
        } else if (const auto* border = std::get_if<BoundaryVertex>(&kind)) {
            // On a border only the two border neighbours count, so the border curve does not
            // depend on the interior of the surface.
            acc.add_weight(border->b, 0.125);
            acc.add_weight(v, 0.75);
            acc.add_weight(border->c, 0.125);
        } else {
            // A vertex that fits neither rule keeps its position, including one that no face uses.
            acc.add_weight(v, 1.0);
        }
        acc.append_to(r.stencils);
    }

    for (std::size_t f = 0; f < n_faces; ++f) {
        const std::span<const std::uint32_t> face = corners_of(faces, f);
        for (const std::uint32_t c : face) acc.add_weight(c, 1.0 / double(face.size()));
        acc.append_to(r.stencils);
    }

    for (std::size_t e = 0; e < n_edges; ++e) {
        const auto [a, b] = t.edges[e];
        const std::span<const std::uint32_t> around = t.edge_faces[e];
        if (around.size() == 2) {
            // A quarter from each end and a quarter from each face's mean. Between two quads the
            // ends get 1/4 + 2/16 = 3/8 each and the four other corners 1/16 each.
            acc.add_weight(a, 0.25);
            acc.add_weight(b, 0.25);
            for (const std::uint32_t f : around) {
                const std::span<const std::uint32_t> face = corners_of(faces, f);
                const double w = (1.0 / double(face.size())) / 4.0;
                for (const std::uint32_t c : face) acc.add_weight(c, w);
            }
        } else {
            // With one face, or more than two, the edge point is the plain midpoint.
            acc.add_weight(a, 0.5);
            acc.add_weight(b, 0.5);
        }
        acc.append_to(r.stencils);
    }

    const auto first_face_point = static_cast<std::uint32_t>(n);
    const auto first_edge_point = static_cast<std::uint32_t>(n + n_faces);
    for (std::size_t f = 0; f < n_faces; ++f) {
        const std::span<const std::uint32_t> face = corners_of(faces, f);
        const std::span<const std::uint32_t> sides = t.side_edges[f];
        const std::size_t m = face.size();
        for (std::size_t k = 0; k < m; ++k) {
            // Side k runs from corner k to the next one, so side p is the one arriving at corner
            // k. Going corner, leaving side, face point, arriving side keeps the winding of the
            // parent face. A face of m corners gives m quads, a triangle three.
            const std::size_t p = (k + m - 1) % m;
            r.faces.push_back({face[k], first_edge_point + sides[k],
                               first_face_point + static_cast<std::uint32_t>(f),
                               first_edge_point + sides[p]});
            r.parents.push_back(static_cast<std::uint32_t>(f));
        }
    }
    return r;
}

// Row i of the result belongs to vertex first + i, and first must not exceed end. The interior
// rule holds for quads only, so the faces around the vertices asked for must have four corners.
template <class Faces>
StencilTable masks(const SubdivisionTopology& t, Faces faces, std::uint32_t first,
                   std::uint32_t end) {
    StencilTable table;
    StencilAccumulator acc;
    std::size_t bound = 0;
    for (std::uint32_t v = first; v < end; ++v)
        bound += 1 + t.vertex_edges[v].size() + t.vertex_faces[v].size();
    reserve(table, end - first, bound);
    for (std::uint32_t v = first; v < end; ++v) {
        const SubdivisionVertexKind kind = classify_vertex(t, v);
        if (std::holds_alternative<InteriorVertex>(kind)) {
            const std::span<const std::uint32_t> edges = t.vertex_edges[v];
            // With k edges and k faces the weights are k * k, 4 and 1 over k(k + 5), summing to (k
            // * k + 4k + k) / (k(k + 5)) = 1. For k = 4 they are 16/36, 4/36 and 1/36.
            const double k = double(edges.size()), scale = 1.0 / (k * (k + 5.0));
            acc.add_weight(v, k / (k + 5.0));
            for (const std::uint32_t e : edges) acc.add_weight(far_end(t, e, v), 4.0 * scale);
            for (const std::uint32_t f : t.vertex_faces[v]) {
                const std::span<const std::uint32_t> face = corners_of(faces, f);
                const auto j = std::size_t(std::find(face.begin(), face.end(), v) - face.begin());
                QUORVEL_CHECK(j < face.size(), "a vertex missing from one of its faces");
                // Flipping the second bit gives the opposite corner of a quad: 0 and 2 swap, and
                // so do 1 and 3.
                acc.add_weight(at(face, (j % 4) ^ 2), scale);
            }
        } else if (const auto* border = std::get_if<BoundaryVertex>(&kind)) {
            // The limit weights of a uniform cubic B-spline, the curve that the 1/8, 3/4, 1/8
            // border rule converges to.
            acc.add_weight(border->b, 1.0 / 6.0);
            acc.add_weight(v, 2.0 / 3.0);
            acc.add_weight(border->c, 1.0 / 6.0);
        } else {
            acc.add_weight(v, 1.0);
        }
        acc.append_to(table);
    }
    return table;
}

}  // namespace

SubdivisionTopology subdivision_topology(std::span<const std::vector<std::uint32_t>> faces,
                                         std::size_t vertex_count) {
    return build_topology(faces, vertex_count);
}

SubdivisionTopology subdivision_topology(std::span<const Quad> faces, std::size_t vertex_count) {
    return build_topology(faces, vertex_count);
}

// Decides by counts alone, calling an edge odd when its number of faces is not two. A vertex in a
// single quad has two odd edges and 2 = 1 + 1, so it is a boundary vertex and gets smoothed. Two
// quads touching at just that vertex give four odd edges, hence a corner.
SubdivisionVertexKind classify_vertex(const SubdivisionTopology& t, std::uint32_t v) {
    const std::span<const std::uint32_t> edges = t.vertex_edges[v];
    const std::size_t n_faces = t.vertex_faces[v].size();
    std::uint32_t odd[2] = {0, 0};
    std::size_t n_odd = 0;
    for (const std::uint32_t e : edges) {
        if (t.edge_faces[e].size() == 2) continue;
        // Only two slots exist, but counting goes on past them so that three or more odd edges are
        // told apart from two.
        if (n_odd < 2) odd[n_odd] = e;
        ++n_odd;
    }
    if (n_odd == 0 && n_faces > 0 && n_faces == edges.size()) return InteriorVertex{};
    if (n_odd == 2 && edges.size() == n_faces + 1)
        return BoundaryVertex{far_end(t, odd[0], v), far_end(t, odd[1], v)};
    return CornerVertex{};
}

RefinedMesh catmull_clark_step(std::span<const std::vector<std::uint32_t>> faces,
                               std::size_t vertex_count) {
    return refine(faces, vertex_count);
}

RefinedMesh catmull_clark_step(std::span<const Quad> faces, std::size_t vertex_count) {
    return refine(faces, vertex_count);
}

StencilTable limit_masks(const SubdivisionTopology& topology, std::span<const Quad> faces,
                         std::uint32_t first, std::uint32_t end) {
    return masks(topology, faces, first, end);
}

StencilTable limit_masks(const SubdivisionTopology& topology,
                         std::span<const std::vector<std::uint32_t>> faces, std::uint32_t first,
                         std::uint32_t end) {
    return masks(topology, faces, first, end);
}

StencilTable limit_stencils(std::span<const std::vector<std::uint32_t>> faces,
                            std::size_t vertex_count) {
    const auto n = static_cast<std::uint32_t>(vertex_count);
    // An empty face list also passes, and each vertex then gets itself with weight 1.
    const bool all_quads =
        std::all_of(faces.begin(), faces.end(), [](const auto& face) { return face.size() == 4; });
    if (all_quads) return masks(build_topology(faces, vertex_count), faces, 0, n);
    // The limit point of a vertex is that of its vertex point one level down.
    const RefinedMesh refined = refine(faces, vertex_count);
    const SubdivisionTopology t = build_topology(std::span<const Quad>(refined.faces),
                                                 refined.stencils.size());
    // Only the first n refined vertices, the moved input vertices, are asked for. Their limit rows
    // refer to refined vertices, and composing with the refinement's rows expresses them in input
    // vertices again.
    return compose_stencils(masks(t, std::span<const Quad>(refined.faces), 0, n),
                            refined.stencils, vertex_count);
}

StencilTable limit_stencils(std::span<const Quad> faces, std::size_t vertex_count) {
    return masks(build_topology(faces, vertex_count), faces, 0,
                 static_cast<std::uint32_t>(vertex_count));
}

// A sparse matrix product: each outer entry names a row of inner, which is added in scaled by the
// entry's weight. Half of row {0: 1} plus half of row {0: 0.5, 1: 0.5} gives {0: 0.75, 1: 0.25}.
// Every inner vertex must lie below width.
StencilTable compose_stencils(const StencilTable& outer, const StencilTable& inner,
                              std::size_t width) {
    StencilTable out;
    std::size_t bound = 0;
    for (const std::uint32_t j : outer.vertices) bound += inner[j].vertices.size();
    reserve(out, outer.size(), bound);
    std::vector<double> row(width, 0.0);
    // A flag per index rather than "row[i] is 0": a product that comes out
    // exactly 0 must not list its index twice.
    std::vector<char> is_touched(width, 0);
    std::vector<std::uint32_t> touched;
    for (std::size_t s = 0; s < outer.size(); ++s) {
        const StencilView o = outer[s];
        for (std::size_t a = 0; a < o.vertices.size(); ++a) {
            const StencilView in = inner[o.vertices[a]];
            const double w = o.weights[a];
            for (std::size_t b = 0; b < in.vertices.size(); ++b) {
                const std::uint32_t i = in.vertices[b];
                QUORVEL_CHECK(i < width, "an inner stencil vertex beyond the width");
                if (!is_touched[i]) {
                    is_touched[i] = 1;
                    touched.push_back(i);
                }
                row[i] += w * in.weights[b];
            }
        }
        // Keeps the output rows in ascending vertex order, like those the accumulator writes.
        std::sort(touched.begin(), touched.end());
        for (const std::uint32_t i : touched) {
            out.vertices.push_back(i);
            out.weights.push_back(row[i]);
            // Resetting just the touched entries restores the all-zero scratch row for the next
            // stencil without a sweep over the full width.
            row[i] = 0.0;
            is_touched[i] = 0;
        }
        out.offsets.push_back(out.vertices.size());
        touched.clear();
    }
    return out;
}

// The weighted sum is not divided by the total weight, so the weights must sum to 1 for a position
// to result; an empty stencil gives the zero vector.
Vec3 evaluate_stencil(const StencilView& stencil, std::span<const Vec3> positions) {
    Vec3 sum = Vec3::Zero();
    for (std::size_t i = 0; i < stencil.vertices.size(); ++i)
        sum += stencil.weights[i] * at(positions, stencil.vertices[i]);
    return sum;
}

}  // namespace quorvel
