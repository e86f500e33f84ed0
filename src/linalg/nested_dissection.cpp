#include "linalg/nested_dissection.hpp"

#include <metis.h>
#include <stdlib.h>

#include <array>
#include <mutex>

#include "base/error.hpp"

static_assert(IDXTYPEWIDTH == 32, "the sparse layer's indices are 32-bit, as METIS's idx_t must be");

namespace quorvel {
namespace {

constexpr idx_t kSeed = 7103;

// Debian's METIS draws from the C library's rand(), whose state is process
// wide. Each call runs under this lock with a private state swapped in, so
// concurrent orderings never share a sequence and the host keeps its own.
std::mutex& metis_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::optional<std::vector<int>> nested_dissection_order(std::span<const int> xadj,
                                                        std::span<const int> adjncy) {
    QUORVEL_CHECK(!xadj.empty() && std::size_t(xadj.back()) == adjncy.size(),
                  "the graph's offsets end at its neighbour count");
    idx_t n = idx_t(xadj.size() - 1);
    std::vector<idx_t> offsets(xadj.begin(), xadj.end());
    std::vector<idx_t> neighbours(adjncy.begin(), adjncy.end());
    std::vector<idx_t> perm(static_cast<std::size_t>(n)), iperm(static_cast<std::size_t>(n));
    std::array<idx_t, METIS_NOPTIONS> options{};
    METIS_SetDefaultOptions(options.data());
    options[METIS_OPTION_SEED] = kSeed;
    options[METIS_OPTION_NUMBERING] = 0;

    int status = METIS_ERROR;
    {
        std::lock_guard lock(metis_mutex());
        alignas(8) static char private_state[256];
        char* host_state = initstate(unsigned(kSeed), private_state, sizeof(private_state));
        status = METIS_NodeND(&n, offsets.data(), neighbours.empty() ? nullptr : neighbours.data(),
                              nullptr, options.data(), perm.data(), iperm.data());
        setstate(host_state);
    }
    if (status != METIS_OK) return std::nullopt;
    return std::vector<int>(perm.begin(), perm.end());
}

}  // namespace quorvel
