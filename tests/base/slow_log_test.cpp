/*
 * Checks that write_slow_log appends one line, headed by the process id, to the file named by
 * QUORVEL_SLOW_LOG, and quietly does nothing when that file cannot be used. Each test sets the
 * variable through ScopedEnv before it writes, then looks at the file itself. The threaded test
 * relies on every line reaching the file whole.
 */
#include "base/slow_log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using test::ScopedEnv;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string temp_path(const std::string& leaf) {
    // The process id keeps test processes running at the same time from sharing a file.
    return testing::TempDir() + "quorvel_slow_log_" + std::to_string(::getpid()) + "_" + leaf;
}

TEST(SlowLogTest, appends_whole_lines_with_the_process_id) {
    const std::string path = temp_path("slow.log");
    // Lines are appended, so a file left by an earlier run would spoil the exact comparison.
    std::remove(path.c_str());
    ScopedEnv env("QUORVEL_SLOW_LOG", path.c_str());
    const mode_t old_mask = ::umask(0);  // the mode then shows unreduced
    write_slow_log("slow round 1: 12 s");
    ::umask(old_mask);
    // An empty message still makes a line: the process id, a blank and the newline.
    write_slow_log("");

    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(read_file(path), pid + " slow round 1: 12 s\n" + pid + " \n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    std::remove(path.c_str());
}

TEST(SlowLogTest, lines_of_threads_do_not_mix) {
    const std::string path = temp_path("threads.log");
    std::remove(path.c_str());
    ScopedEnv env("QUORVEL_SLOW_LOG", path.c_str());
    constexpr int kThreads = 6, kLines = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // The index i lets the reader check order within a thread, and the 200 trailing
            // letters make a torn or mixed line show.
            for (int i = 0; i < kLines; ++i)
                write_slow_log("thread " + std::to_string(t) + " line " + std::to_string(i) +
                               std::string(200, 'x'));
        });
    for (auto& thread : threads) thread.join();

    std::istringstream lines(read_file(path));
    const std::string head = std::to_string(::getpid()) + " thread ";
    std::vector<int> next(kThreads, 0);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        ++n;
        ASSERT_TRUE(line.starts_with(head)) << line;
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str() + head.size(), "%d line %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        // Lines of different threads may alternate freely, so each thread has its own counter.
        EXPECT_EQ(i, next[t]++);  // each thread's lines whole and in its order
        EXPECT_TRUE(line.ends_with(std::string(200, 'x')));
    }
    // The total catches lines lost from the end of a thread, which the counters alone would miss.
    EXPECT_EQ(n, kThreads * kLines);
    std::remove(path.c_str());
}

TEST(SlowLogTest, without_a_usable_file_writes_nothing) {
    const std::string missing_dir = temp_path("no_such_dir") + "/slow.log";
    const char* values[] = {nullptr, "", missing_dir.c_str()};
    for (const char* value : values) {
        SCOPED_TRACE(value ? value : "(absent)");
        ScopedEnv env("QUORVEL_SLOW_LOG", value);
        write_slow_log("dropped");
    }
    // The missing directory must not have been created on the way.
    struct stat info {};
    EXPECT_NE(::stat(missing_dir.c_str(), &info), 0);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
