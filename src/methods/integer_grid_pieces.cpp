#include "methods/integer_grid_pieces.hpp"

#include "base/format.hpp"
#include "mesh/tri_mesh.hpp"
#include "methods/pieces.hpp"

namespace quorvel {

namespace {

// Whether an error is one of the run's own refusals of its result: a lost
// part of the surface, other parts or handles, or a folded face. Each piece
// on its own map may do better, and one that does not has its last resort.
bool is_tear(const Error& error) {
    const auto starts_as = [&](std::string_view text) {
        const std::string_view head = text.substr(0, text.find('{'));
        return error.message().substr(0, head.size()) == head;
    };
    return error.kind() == ErrorKind::Numerical &&
           (starts_as(kTornOpen) || starts_as(kTornBorders) || starts_as(kRefusedResult));
}

}  // namespace

Result<RemeshOutput> remesh_integer_grid(const IntegerGridConstants& constants, const TriMesh& mesh,
                                         const Guides& guides, const Settings& settings,
                                         Recorder& recorder) {
    // The result is judged against the cleaned input, and its pieces are the
    // cleaned input's: parts that only touch, or a fin on an edge, are apart
    // there, as every method takes them.
    const std::optional<WorkMesh> cleaned = build_work_mesh(mesh);
    const TriMesh& work = cleaned ? cleaned->mesh : mesh;
    const auto with_repairs = [&](Result<RemeshOutput> output) {
        if (output && cleaned) {
            output->report.welded_vertices = cleaned->welded_vertices;
            output->report.edges_taken_apart = cleaned->edges_taken_apart;
        }
        return output;
    };
    auto whole = run_integer_grid(constants, work, guides, settings, recorder);
    if (whole || !is_tear(whole.error()) || split_into_pieces(work).size() < 2)
        return with_repairs(std::move(whole));
    record_note(recorder, "notes/pieces",
                format("each piece on its own map after: {}", display_error(whole.error())));
    const PieceFunction run = [constants](const QuadLayoutConstants&, const TriMesh& piece,
                                          const Guides& piece_guides,
                                          const Settings& piece_settings, std::uint64_t budget,
                                          Recorder& piece_recorder) {
        IntegerGridConstants own = constants;
        own.least = budget;
        return run_integer_grid(own, piece, piece_guides, piece_settings, piece_recorder);
    };
    QuadLayoutConstants method;
    method.least = constants.least;
    auto output = remesh_pieces(run, piece_last_resort(), method, work, Guides{}, settings, recorder);
    if (output) count_note(output->notes, kPiecesOnOwnMaps, 1);
    return with_repairs(std::move(output));
}

}  // namespace quorvel
