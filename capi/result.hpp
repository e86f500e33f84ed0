// The result handle that quorvel_remesh gives the host: the remeshed polygon
// mesh with its side lists, the error text and the report text, all owned by
// the handle, so the host can copy them out in any order until it frees it.
// A failed handle has every list empty, a non-empty error text and an empty
// report; a successful one has an empty error text and takes the lists of
// the run's RemeshOutput as they are, in the core's order. The UV layout is
// made on the first request for UVs or seams, once, behind a run-once flag.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/poly_mesh.hpp"
#include "meshing/creases.hpp"
#include "quorvel.h"
#include "run/remesh_output.hpp"
#include "uv/uv_layout.hpp"

// The record behind the opaque C type. Plain fields; only this module and
// quorvel_remesh build it, and the accessors only read it, apart from the UV
// layout that the first UV request fills in.
struct quorvel_result {
    quorvel::PolyMesh mesh;          // result positions and faces, corners in order
    std::size_t n_corners = 0;       // sum of the face sizes
    std::vector<quorvel::VertexPair> hard_edges;
    std::vector<quorvel::Crease> creases;
    std::vector<quorvel::CurveEdge> curve_edges;
    std::vector<quorvel::ResultPole> poles;
    std::vector<std::uint32_t> face_groups;  // one per face, or empty without groups
    std::string error;                       // empty on success
    std::string report;                      // empty on failure
    mutable std::once_flag uvs_made;         // concurrent first requests make one layout
    mutable quorvel::UvLayout uvs;           // empty until the first UV or seam request
    mutable bool uvs_failed = false;         // the layout could not be made: no UVs, no seams
};

namespace quorvel::capi {

using ResultHandle = ::quorvel_result;

// A failed handle carrying `error`. The text is never empty: one that could
// not be given out as a C text (empty, or holding a NUL byte) would make the
// handle read as a success, so it is replaced by the unexpected-fault text.
std::unique_ptr<ResultHandle> failed_result(std::string_view error);

// A successful handle over the lists of `output` and the report text. The
// outputs that leave as 32-bit signed values (face sizes, curve numbers,
// pole triangles and imposed poles) and the one group per face are checked
// here, so no accessor can wrap a value or overrun a buffer sized by counts.
std::unique_ptr<ResultHandle> successful_result(RemeshOutput output, std::string_view report);

// "quorvel failed unexpectedly: {}" with the fault's message, or with
// "unknown cause" when it carries none.
std::string unexpected_fault_text(std::exception_ptr fault);

// The handle that `make` builds, or a failed one with the fault's text:
// nothing unwinds into the host. Should even the failed handle not be
// allocated, the process ends here (noexcept).
template <class Make>
ResultHandle* contained_result(Make&& make) noexcept {
    try {
        return make().release();
    } catch (...) {
        return failed_result(unexpected_fault_text(std::current_exception())).release();
    }
}

// The handle's UV layout, made on the first call. It cannot fail on any face
// list a handle holds; should memory run out, the process ends here.
const UvLayout& result_uvs(const ResultHandle& handle) noexcept;

}  // namespace quorvel::capi
