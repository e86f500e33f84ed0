#include "base/stop_token.hpp"

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// Notes every check and every stop seen, and sets the flag at the check
// named `stop_at`, as a host answering stop in the middle of that loop.
struct NotingHook final : StopCheckHook {
    std::atomic<bool>* flag = nullptr;
    std::string stop_at;
    mutable std::vector<std::string> checks;
    mutable std::vector<std::string> seen;

    void before_check(std::string_view where, const std::atomic<bool>&) const override {
        checks.emplace_back(where);
        if (where == stop_at) flag->store(true);
    }
    void saw_stop(std::string_view where) const override { seen.emplace_back(where); }
};

TEST(StopTokenTest, checks_answer_stopped_once_the_flag_is_set) {
    EXPECT_TRUE(StopToken().check("tracing"));

    std::atomic<bool> flag{false};
    const StopToken token(flag);
    const StopToken copy = token;
    EXPECT_TRUE(copy.check("tracing"));
    flag = true;
    const Status answer = copy.check("tracing");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), Error::stopped());
    EXPECT_EQ(copy.hook(), nullptr);
}

TEST(StopTokenTest, the_hook_sees_every_check_and_the_stops) {
    std::atomic<bool> flag{false};
    NotingHook hook;
    hook.flag = &flag;
    hook.stop_at = "walls";
    const StopToken token(flag, &hook);
    EXPECT_EQ(token.hook(), &hook);

    EXPECT_FALSE(token.stop_requested("tracing"));
    // Set in the hook before the read: the same check sees it.
    EXPECT_TRUE(token.stop_requested("walls"));
    EXPECT_TRUE(token.stop_requested("draws"));
    EXPECT_EQ(hook.checks, (std::vector<std::string>{"tracing", "walls", "draws"}));
    EXPECT_EQ(hook.seen, (std::vector<std::string>{"walls", "draws"}));

    // A token without a flag never calls the hook.
    EXPECT_FALSE(StopToken().stop_requested("walls"));
    EXPECT_EQ(hook.checks.size(), 3u);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
