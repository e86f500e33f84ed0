/*
 * Tests the recorders a run reports to and the text channel that carries stage names to a
 * consumer. Stage names travel one way through the channel, and a shared atomic flag answers the
 * other way: once it is set, stage() fails and the worker knows to end. The prefix recorder sits
 * in front of another recorder, changing names and passing values and answers through. Closing
 * spare senders matters throughout, because receive() reports the end when the last sender is
 * gone.
 */
#include "run/recorder.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_recorder.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using test::LogRecorder;

TEST(RecorderTest, record_values_carry_their_fixed_tags) {
    const TriMesh tri;
    const PolyMesh poly;
    const std::vector<double> values{1.0, 2.0};
    EXPECT_EQ(RecordValue(RecordValue::Surface{.values = values, .mesh = tri}).tag(), 0);
    EXPECT_EQ(RecordValue(RecordValue::PolyMesh{.mesh = poly}).tag(), 1);
    EXPECT_EQ(RecordValue(RecordValue::Lines{.colour = {255, 140, 40}, .lines = {}}).tag(), 2);
    EXPECT_EQ(RecordValue(RecordValue::Points{.colour = {1, 2, 3}, .labels = {}, .points = {}}).tag(),
              3);
    EXPECT_EQ(RecordValue(RecordValue::Note{"a note"}).tag(), 4);
}

TEST(RecorderTest, null_recorder_wants_nothing_and_never_stops) {
    NullRecorder null;
    EXPECT_FALSE(null.enabled());
    null.record("notes/x", RecordValue::Note{"ignored"});
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(null.stage("cross field"));
}

TEST(RecorderTest, prefix_marks_names_and_stages_of_a_piece) {
    struct Case {
        std::uint64_t index, n_pieces;
        const char* name;
        const char* padded_index;  // the record name is the name, "/piece-" and this
        const char* stage;
    };
    // The index counts from zero in record names and from one in stage texts: index 12 of 20 gives
    // "/piece-012" and "piece 13 of 20". Three digits are a minimum width, so 1234 stays whole.
    const Case cases[] = {
        {0, 1, "work/surface", "000", "piece 1 of 1: work/surface"},
        {1, 5, "cross field", "001", "piece 2 of 5: cross field"},
        {3, 4, "notes/thin", "003", "piece 4 of 4: notes/thin"},
        {12, 20, "layout", "012", "piece 13 of 20: layout"},
        {1234, 2000, "quantization", "1234", "piece 1235 of 2000: quantization"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        LogRecorder inner;
        PrefixRecorder piece = PrefixRecorder::for_piece(c.index, c.n_pieces, inner);
        piece.record(c.name, RecordValue::Note{"n"});
        EXPECT_TRUE(piece.stage(c.name));
        const std::string record_name = std::string(c.name) + "/piece-" + c.padded_index;
        EXPECT_EQ(inner.names, std::vector<std::string>{record_name});
        EXPECT_EQ(inner.stages, std::vector<std::string>{c.stage});
    }
}

TEST(RecorderTest, prefix_passes_values_and_answers_unchanged) {
    LogRecorder inner;
    PrefixRecorder piece(piece_prefix(2), "piece 3 of 3", inner);
    // The inner recorder is asked at each call; an answer stored at construction would still be
    // false after inner.wants changes.
    EXPECT_FALSE(piece.enabled());
    inner.wants = true;
    EXPECT_TRUE(piece.enabled());

    const PolyMesh mesh;
    const RecordValue value = RecordValue::PolyMesh{.mesh = mesh};
    piece.record("meshing/quads", value);
    ASSERT_EQ(inner.values.size(), 1u);
    // Compares addresses, so a wrapper that copied the value would fail even with equal contents.
    EXPECT_EQ(inner.values[0], &value);

    inner.answer = Error::parse("bad", 4);
    const Status answer = piece.stage("meshing");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), Error::parse("bad", 4));
}

TEST(RecorderTest, channel_recorder_sends_stages_until_stopped) {
    auto [sender, receiver] = make_text_channel();
    std::atomic<bool> stop{false};
    ChannelRecorder worker(sender, stop);
    // The worker holds a sender of its own, so closing this one leaves the channel open for the
    // stages below.
    sender.close();
    EXPECT_FALSE(worker.enabled());
    worker.record("work/surface", RecordValue::Note{"dropped"});
    EXPECT_TRUE(worker.stage("preprocess"));
    EXPECT_TRUE(worker.stage("sizing"));
    EXPECT_EQ(receiver.try_receive(), "preprocess");
    EXPECT_EQ(receiver.try_receive(), "sizing");
    // The stages' token reads the same flag, also through a piece's prefix.
    PrefixRecorder piece = PrefixRecorder::for_piece(0, 2, worker);
    EXPECT_FALSE(piece.stop_token().stop_requested("tracing"));

    stop = true;
    for (int i = 0; i < 2; ++i) {
        const Status answer = worker.stage("cross field");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind(), ErrorKind::Stopped);
    }
    EXPECT_TRUE(piece.stop_token().stop_requested("tracing"));
    EXPECT_FALSE(NullRecorder().stop_token().stop_requested("tracing"));
    // The two refused stages left no name behind, and neither did the dropped note earlier.
    EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

TEST(RecorderTest, send_after_the_receiver_is_gone_is_dropped) {
    auto channel = make_text_channel();
    std::atomic<bool> stop{false};
    ChannelRecorder worker(channel.first, stop);
    { TextReceiver gone = std::move(channel.second); }
    // A vanished receiver shows up as false from send(), yet the stage still succeeds: losing the
    // listener does not stop the run.
    EXPECT_FALSE(channel.first.send("lost"));
    EXPECT_TRUE(worker.stage("quantization"));
}

TEST(RecorderTest, receive_ends_when_every_sender_is_gone) {
    auto [sender, receiver] = make_text_channel();
    TextSender clone = sender;
    sender.close();
    clone.send("last");
    // Closing the last sender from another thread lets receive() be waiting when the end comes.
    // The name "last" was sent before that, so it must arrive before nullopt.
    std::thread closer([c = std::move(clone)]() mutable { c.close(); });
    EXPECT_EQ(receiver.receive(), "last");
    EXPECT_EQ(receiver.receive(), std::nullopt);
    closer.join();
}

TEST(RecorderTest, stop_flag_reaches_every_producer_thread) {
    constexpr int kProducers = 4;
    constexpr int kStopAfter = 200;  // names the consumer reads before it stops the run
    auto [sender, receiver] = make_text_channel();
    std::atomic<bool> stop{false};
    std::vector<int> accepted(kProducers, 0);
    // Threads write to separate elements without a lock. That rules out vector<bool>, whose packed
    // bits share memory.
    std::vector<char> stopped(kProducers, 0);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p, end = TextSender(sender)]() mutable {
            ChannelRecorder worker(std::move(end), stop);
            // Bounded, so a stop flag that never arrives fails instead of hanging.
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            for (int i = 0; std::chrono::steady_clock::now() < give_up; ++i) {
                if (!worker.stage(std::to_string(p) + " " + std::to_string(i))) {
                    stopped[p] = 1;
                    return;
                }
                ++accepted[p];
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        });
    }
    // While this thread kept a sender, the receive loop below would never end.
    sender.close();

    std::vector<int> next(kProducers, 0);
    int received = 0;
    while (auto name = receiver.receive()) {
        const int p = std::stoi(*name);
        const int i = std::stoi(name->substr(name->find(' ') + 1));
        EXPECT_EQ(i, next[p]++);  // each producer's names arrive whole and in order
        // The flag is set once, at 200, but the loop goes on draining names that producers sent
        // before they saw it.
        if (++received == kStopAfter) stop = true;
    }
    for (auto& t : producers) t.join();

    EXPECT_GE(received, kStopAfter);
    for (int p = 0; p < kProducers; ++p) {
        EXPECT_TRUE(stopped[p]) << "producer " << p;
        // Names read must match stages answered with true, so the stop neither loses an accepted
        // name nor delivers a refused one.
        EXPECT_EQ(next[p], accepted[p]) << "producer " << p;
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
