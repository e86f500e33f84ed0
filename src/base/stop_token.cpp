/*
 * Loads the flag once, after before_check, so saw_stop and the caller agree.
 */
#include "base/stop_token.hpp"

namespace quorvel {

bool StopToken::hooked_check(std::string_view where) const {
    hook_->before_check(where, *flag_);
    const bool seen = flag_->load(std::memory_order_relaxed);
    if (seen) hook_->saw_stop(where);
    return seen;
}

}  // namespace quorvel
