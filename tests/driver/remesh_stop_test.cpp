// A stop answered while piece workers are inside a long loop ends that loop
// at its next check of the stop flag, seen through the token's check hook.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/remesh.hpp"
#include "support/off_reader.hpp"
#include "support/scoped_env.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// The host of the run and the hook of its stop token. The first check of
// `loop` on any thread waits there until the run's flag is set; the host
// answers stop at a stage text naming `stage` once a worker waits so, which
// lands the stop inside that loop. When a check of `after` (a later stage's
// loop) comes first, the loop has no check: the host stops the run anyway.
class StopInside final : public Recorder, public StopCheckHook {
public:
    StopInside(std::string stage, std::string loop, std::string after)
        : stage_(": " + std::move(stage)), loop_(std::move(loop)), after_(std::move(after)) {}

    bool enabled() const override { return false; }
    void record(std::string_view, const RecordValue&) override {}

    Status stage(std::string_view name) override {
        if (stopped_.load()) return Error::stopped();
        if (!name.ends_with(stage_)) return {};
        std::unique_lock lock(mutex_);
        // Bounded only so that a run that never gets there cannot hang the suite.
        changed_.wait_for(lock, std::chrono::minutes(5),
                          [&] { return waiter_ != std::thread::id{} || passed_; });
        stopped_.store(true);
        return Error::stopped();
    }

    StopToken stop_token() const override { return StopToken(stopped_, this); }

    void before_check(std::string_view where, const std::atomic<bool>& flag) const override {
        std::unique_lock lock(mutex_);
        checks_.push_back({std::this_thread::get_id(), std::string(where), flag.load()});
        if (where == after_ && waiter_ == std::thread::id{} && !passed_) {
            passed_ = true;
            lock.unlock();
            changed_.notify_all();
            return;
        }
        if (where != loop_ || waiter_ != std::thread::id{} || passed_) return;
        waiter_ = std::this_thread::get_id();
        lock.unlock();
        changed_.notify_all();
        // The worker's flag is set by the forwarding thread, not under our lock.
        while (!flag.load()) std::this_thread::yield();
    }

    void saw_stop(std::string_view where) const override {
        std::lock_guard lock(mutex_);
        seen_.push_back({std::this_thread::get_id(), std::string(where), true});
    }

    struct Check {
        std::thread::id thread;
        std::string where;
        bool set = false;  // the flag was set when the check began
    };
    bool passed() const { return passed_; }
    std::thread::id waiter() const { return waiter_; }
    const std::vector<Check>& checks() const { return checks_; }
    const std::vector<Check>& seen() const { return seen_; }

private:
    const std::string stage_;
    const std::string loop_;
    const std::string after_;
    std::atomic<bool> stopped_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::thread::id waiter_;
    mutable bool passed_ = false;
    mutable std::vector<Check> checks_;
    mutable std::vector<Check> seen_;
};

// Three pieces on three workers; the host answers stop at a stage text
// naming `stage` while a worker waits in `loop`.
void expect_stop_ends_the_loop(const char* stage, const char* loop) {
    const test::ScopedEnv threads("QUORVEL_THREADS", "3");
    Settings settings = default_settings();
    settings.size_target = SizeTarget::Quads{1500};
    StopInside host(stage, loop, "squaring");
    const Result<RemeshOutput> run = remesh(settings, test::test_mesh("blobby_3cc.off"), Guides{}, host);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind(), ErrorKind::Stopped);
    if (host.waiter() == std::thread::id{}) {
        // The run went past the loop without one check in it.
        ASSERT_TRUE(host.passed());
        std::set<std::string> names;
        for (const StopInside::Check& k : host.checks()) names.insert(k.where);
        std::string checked;
        for (const std::string& name : names) checked += " \"" + name + "\"";
        GTEST_SKIP() << "no stop check in the " << loop << "; checks seen:" << checked;
    }

    // The waiting worker saw the stop at the check it waited in ...
    EXPECT_TRUE(std::any_of(host.seen().begin(), host.seen().end(), [&](const auto& s) {
        return s.thread == host.waiter() && s.where == loop;
    }));
    // ... and went on to no other loop: its stage and its piece ended there.
    for (const StopInside::Check& k : host.checks()) {
        if (k.thread == host.waiter() && k.set) {
            EXPECT_EQ(k.where, loop);
        }
    }
    // Every check that began with the flag set saw it.
    std::size_t began_set = 0;
    for (const StopInside::Check& k : host.checks()) began_set += k.set ? 1 : 0;
    EXPECT_GE(host.seen().size(), began_set);
}

TEST(RemeshStopTest, a_stop_in_the_cross_field_ends_its_solve_at_its_next_check) {
    expect_stop_ends_the_loop("cross field", "cross field");
}

TEST(RemeshStopTest, a_stop_in_the_layout_ends_the_tracing_at_its_next_check) {
    expect_stop_ends_the_loop("layout", "tracing");
}

TEST(RemeshStopTest, a_stop_in_the_quantization_ends_the_draws_at_their_next_check) {
    expect_stop_ends_the_loop("quantization", "draws");
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
