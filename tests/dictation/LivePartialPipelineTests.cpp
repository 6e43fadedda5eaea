#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "FakeSpeechEngine.hpp"
#include "base/TaskGroup.hpp"
#include "dictation/LivePartialPipeline.hpp"
#include "support/ManualClock.hpp"
#include "transcript/LivePartialDisplayPolicy.hpp"

namespace quorlane {
namespace dictation_LivePartialPipelineTests {

using test::eventually;
using test::Rendezvous;
using test::RecordingSession;
using Disposition = LivePartialPipeline::YieldDisposition;

// 16000 Hz blocks pass the resampler unchanged, so each is known by its first sample.
CapturedAudioChunk block(float id) { return {{id, id, id, id}, 16000}; }

std::vector<float> ids(const std::vector<CapturedAudioChunk>& chunks) {
    std::vector<float> out;
    for (const auto& c : chunks) out.push_back(c.samples.front());
    return out;
}

struct HeldSession {
    std::shared_ptr<Rendezvous> gate = std::make_shared<Rendezvous>();
    std::shared_ptr<RecordingSession> session = [this] {
        auto s = std::make_shared<RecordingSession>();
        s->appendGate = gate;
        return s;
    }();
};

// In its owner's group (the dictation runtime's), the consumer is the owner's work: the owner's
// stop cancels the session and returns once the consumer has ended; a consumer given to a group
// that already stopped never runs, and nobody waits for it.
TEST(LivePartialPipeline, TheOwnersStopCancelsTheConsumerAndWaitsForIt) {
    {
        TaskGroup owner("dictation");
        auto session = std::make_shared<RecordingSession>();
        LivePartialPipeline pipeline(session, 4, owner);
        EXPECT_EQ(pipeline.yield(block(1)), Disposition::enqueued);
        ASSERT_TRUE(eventually([&] { return session->appended().size() == 1; }));
        EXPECT_TRUE(owner.stop(std::chrono::seconds(20)));
        EXPECT_EQ(session->cancelCalls(), 1);  // already, when stop() returned
        EXPECT_EQ(session->finishCalls(), 0);
    }
    {
        TaskGroup stopped("dictation");
        stopped.stop();
        auto session = std::make_shared<RecordingSession>();
        LivePartialPipeline pipeline(session, 4, stopped);
        EXPECT_EQ(session->cancelCalls(), 1);
        pipeline.finish();  // returns: the consumer counts as ended
    }
}

TEST(LivePartialPipeline, AFullBufferGivesUpTheOldestBlock) {
    for (const int capacity : {12, 1, 0, -3}) {
        SCOPED_TRACE(capacity);
        HeldSession held;
        TaskGroup owner("dictation");
        LivePartialPipeline pipeline(held.session, capacity, owner);
        const int room = std::max(capacity, 1);
        EXPECT_EQ(pipeline.yield(block(0)), Disposition::enqueued);
        held.gate->waitForArrival();  // the consumer is stuck appending block 0
        for (int i = 1; i <= room; ++i) EXPECT_EQ(pipeline.yield(block(static_cast<float>(i))), Disposition::enqueued);
        EXPECT_EQ(pipeline.yield(block(100)), Disposition::dropped);
        held.gate->open();
        pipeline.finish();

        std::vector<float> expected{0};
        for (int i = 2; i <= room; ++i) expected.push_back(static_cast<float>(i));
        expected.push_back(100);
        EXPECT_EQ(ids(held.session->appended()), expected);
        EXPECT_EQ(held.session->finishCalls(), 1);
        EXPECT_EQ(held.session->cancelCalls(), 0);
    }
}

TEST(LivePartialPipeline, FinishDrainsThenFlushesTheResamplerTail) {
    auto session = std::make_shared<RecordingSession>();
    TaskGroup owner("dictation");
    LivePartialPipeline pipeline(session, 12, owner);
    // 48 kHz audio: 20 samples complete no output yet, so they reach the session only with the
    // tail; a rejected rate adds nothing.
    EXPECT_EQ(pipeline.yield(CapturedAudioChunk{std::vector<float>(20, 0.25f), 48000}), Disposition::enqueued);
    EXPECT_EQ(pipeline.yield(CapturedAudioChunk{std::vector<float>(480, 0.25f), 500}), Disposition::enqueued);
    EXPECT_EQ(pipeline.yield(std::vector<float>(4780, 0.25f), 48000), Disposition::enqueued);
    pipeline.finish();

    const auto appended = session->appended();
    ASSERT_GE(appended.size(), 2u);
    std::size_t total = 0;
    for (const auto& c : appended) {
        EXPECT_EQ(c.sampleRate, 16000);
        total += c.samples.size();
    }
    EXPECT_EQ(total, 1600u);  // 4800 samples at 48 kHz
    EXPECT_EQ(session->finishCalls(), 1);
    EXPECT_EQ(session->cancelCalls(), 0);
}

TEST(LivePartialPipeline, ClosingIsFinal) {
    enum class Close { finish, cancel, requestCancellation, cancelWithin };
    for (const auto how : {Close::finish, Close::cancel, Close::requestCancellation, Close::cancelWithin}) {
        auto session = std::make_shared<RecordingSession>();
        TaskGroup owner("dictation");
        LivePartialPipeline pipeline(session, 4, owner);
        switch (how) {
            case Close::finish: pipeline.finish(); break;
            case Close::cancel: pipeline.cancel(); break;
            case Close::requestCancellation: pipeline.requestCancellation(); break;
            case Close::cancelWithin: pipeline.cancel(1000.0); break;
        }
        EXPECT_EQ(pipeline.yield(block(1)), Disposition::terminated);
        pipeline.finish();  // a second close is harmless
        pipeline.cancel();
        EXPECT_EQ(session->finishCalls() + session->cancelCalls(), 1);
        EXPECT_EQ(session->finishCalls(), how == Close::finish ? 1 : 0);
        EXPECT_TRUE(session->appended().empty());
    }
}

TEST(LivePartialPipeline, CancellationLetsTheRunningAppendEndAndStopsTheRest) {
    HeldSession held;
    TaskGroup owner("dictation");
    LivePartialPipeline pipeline(held.session, 12, owner);
    pipeline.yield(block(1));
    held.gate->waitForArrival();
    pipeline.yield(CapturedAudioChunk{std::vector<float>(20, 0.5f), 48000});
    pipeline.yield(block(2));
    pipeline.requestCancellation();
    held.gate->open();
    pipeline.cancel();
    EXPECT_EQ(ids(held.session->appended()), std::vector<float>{1});  // no further block, no tail
    EXPECT_EQ(held.session->cancelCalls(), 1);
    EXPECT_EQ(held.session->finishCalls(), 0);
}

TEST(LivePartialPipeline, CancelWithinGivesUpWaitingAtTheLimit) {
    auto clock = std::make_shared<ManualClock>();
    HeldSession held;
    TaskGroup owner("dictation");
    LivePartialPipeline pipeline(held.session, 12, owner, clock);
    pipeline.yield(block(1));
    held.gate->waitForArrival();

    auto waiting = std::async(std::launch::async, [&] { return pipeline.cancel(2.0); });
    ASSERT_TRUE(eventually([&] { return clock->pendingCount() == 1; }));
    clock->advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(waiting.get());

    // The consumer still runs to its end after the caller stopped waiting.
    held.gate->open();
    held.session->waitUntilClosed();
    EXPECT_EQ(held.session->cancelCalls(), 1);
    EXPECT_TRUE(pipeline.cancel(0.0));  // the manual timer never fires: this waits for the end
}

TEST(LivePartialPipeline, ReleasingThePipelineCancelsWithoutWaiting) {
    HeldSession held;
    TaskGroup owner("dictation");
    {
        LivePartialPipeline pipeline(held.session, 12, owner);
        pipeline.yield(block(1));
        held.gate->waitForArrival();
        pipeline.yield(block(2));
    }  // returns although the consumer is still inside append
    held.gate->open();
    held.session->waitUntilClosed();
    EXPECT_EQ(ids(held.session->appended()), std::vector<float>{1});
    EXPECT_EQ(held.session->cancelCalls(), 1);
}

// Checks every block as it arrives: whole (all samples carry its id), in order, never twice.
class CheckingSession : public LivePartialTranscriptionSession {
public:
    void append(const CapturedAudioChunk& chunk) override {
        const float id = chunk.samples.empty() ? -1 : chunk.samples.front();
        for (float sample : chunk.samples) torn += sample != id ? 1 : 0;
        if (chunk.samples.size() != sizeFor(id)) ++torn;
        if (!(id > last)) ++outOfOrder;
        last = id;
        ++received;
    }
    void finish() override { ++finished; }
    void cancel() override {}

    static std::size_t sizeFor(float id) { return 1 + static_cast<std::size_t>(id) % 700; }

    // Written by the one consumer, read after finish() returns.
    int torn = 0;
    int outOfOrder = 0;
    int received = 0;
    int finished = 0;
    float last = -1;
};

TEST(LivePartialPipeline, AProducerAndTheConsumerRacingKeepEveryDeliveredBlockWholeAndInOrder) {
    constexpr int blocks = 20000;
    for (const int capacity : {1, 3, 32}) {
        auto session = std::make_shared<CheckingSession>();
        TaskGroup owner("dictation");
        LivePartialPipeline pipeline(session, capacity, owner);
        int enqueued = 0;
        int dropped = 0;
        std::thread producer([&] {
            std::vector<float> samples;
            for (int id = 0; id < blocks; ++id) {
                // Sizes vary, so blocks are reused for both shorter and longer buffers.
                samples.assign(CheckingSession::sizeFor(static_cast<float>(id)), static_cast<float>(id));
                const auto disposition = pipeline.yield(samples, 16000);
                enqueued += disposition == Disposition::enqueued ? 1 : 0;
                dropped += disposition == Disposition::dropped ? 1 : 0;
                if (id % 997 == 0) std::this_thread::yield();
            }
        });
        producer.join();
        pipeline.finish();
        EXPECT_EQ(enqueued + dropped, blocks) << capacity;
        EXPECT_EQ(session->torn, 0) << capacity;
        EXPECT_EQ(session->outOfOrder, 0) << capacity;
        EXPECT_EQ(session->finished, 1) << capacity;
        EXPECT_EQ(session->last, static_cast<float>(blocks - 1)) << capacity;  // the newest block always arrives
        // Each given-up block was one that waited; what is left arrived.
        EXPECT_EQ(session->received, blocks - dropped) << capacity;
    }
}

TEST(LivePartialDisplayPolicy, NormalizesPartials) {
    EXPECT_EQ(LivePartialDisplayPolicy::normalized("  \n"), std::nullopt);
    EXPECT_EQ(LivePartialDisplayPolicy::normalized(" a b\n"), "a b");
    EXPECT_EQ(LivePartialDisplayPolicy::minimumUpdateInterval, 0.1);
}

}  // namespace
using namespace dictation_LivePartialPipelineTests;
}  // namespace quorlane
