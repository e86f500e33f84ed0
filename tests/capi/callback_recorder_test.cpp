/*
 * Checks the recorder that stands between the library's stages and a host's progress callback. The
 * tests give it a plain function and a user pointer, call stage(), and look at the texts that
 * arrived. A non-zero answer becomes a failed Status, shows in the stop token taken beforehand,
 * and ends the calls to the host.
 */
#include "callback_recorder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::capi {
namespace {
namespace QUORVEL_UNITY_ID {

struct Calls {
    std::vector<std::string> stages;
    std::vector<int> answers;  // one per call, 0 after they run out
};

int answer(const char* stage, void* data) {
    auto* calls = static_cast<Calls*>(data);
    // Taken before the text is added, so the first call reads answers[0].
    const std::size_t i = calls->stages.size();
    calls->stages.emplace_back(stage);
    return i < calls->answers.size() ? calls->answers[i] : 0;
}

TEST(CallbackRecorderTest, non_zero_answers_stop_and_the_stop_sticks) {
    for (const int stop : {1, -1, 42}) {
        SCOPED_TRACE(stop);
        // The first stage passes and the second stops. The zeros after it would let later stages
        // through if the host were asked again.
        Calls calls{{}, {0, stop, 0, 0}};
        CallbackRecorder recorder(answer, &calls);
        const StopToken token = recorder.stop_token();
        EXPECT_TRUE(recorder.stage("preprocessing"));
        EXPECT_FALSE(token.stop_requested("tracing"));
        const Status second = recorder.stage("sizing");
        ASSERT_FALSE(second);
        // The stages' token reads the stop the host answered.
        EXPECT_TRUE(token.stop_requested("tracing"));
        EXPECT_EQ(display_error(second.error()), "stopped on request");
        // The host answered stop once; later stages stop without asking again.
        EXPECT_FALSE(recorder.stage("refinement"));
        EXPECT_FALSE(recorder.stage("cross field"));
        EXPECT_EQ(calls.stages, (std::vector<std::string>{"preprocessing", "sizing"}));
    }
}

TEST(CallbackRecorderTest, passes_texts_and_user_data) {
    // Without a callback, stages succeed and the recorder reports itself as not enabled.
    CallbackRecorder none(nullptr, nullptr);
    EXPECT_TRUE(none.stage("anything"));
    EXPECT_FALSE(none.enabled());

    Calls calls;
    CallbackRecorder recorder(answer, &calls);
    EXPECT_TRUE(recorder.stage("piece 2 of 5: cross field"));
    EXPECT_TRUE(recorder.stage(std::string_view("a\0b", 3)));  // a NUL inside: empty text
    EXPECT_EQ(calls.stages, (std::vector<std::string>{"piece 2 of 5: cross field", ""}));

    CallbackRecorder null_data(
        [](const char*, void* data) {
            EXPECT_EQ(data, nullptr);
            return 0;
        },
        nullptr);
    EXPECT_TRUE(null_data.stage("x"));
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel::capi
