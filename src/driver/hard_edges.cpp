/*
 * Answers by making the settings' method and asking it while holding the finder's lock; the array
 * form does the same on a finder of its own.
 */
#include "driver/hard_edges.hpp"

#include <memory>

#include "methods/registry.hpp"

namespace quorvel {

Result<FoundHardEdges> find_hard_edges(HardEdgeFinder& finder, const Guides& guides,
                                       const Settings& settings) {
    // Finds fill the caches: one at a time on a finder.
    const std::lock_guard lock(finder.guard);
    const std::unique_ptr<Method> method = make_method(settings.method);
    return method->hard_edges(finder, guides, settings);
}

Result<FoundHardEdges> find_hard_edges_in_arrays(const Settings& settings, const TriMesh& mesh,
                                                 const Guides& guides) {
    // Its caches end with this call.
    HardEdgeFinder finder(mesh);
    return find_hard_edges(finder, guides, settings);
}

}  // namespace quorvel
