#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "speech/ModelFileTransfers.hpp"
#include "support/LocalHTTPServer.hpp"

namespace quorlane {
namespace speech_ModelFileTransfersTests {

using test::Gate;
using Outcome = ModelFileTransfers::Outcome;

bool isCancelled(const Outcome& outcome) { return !outcome && isCancellation(outcome.error()); }

// The last asker of a transfer leaves (its take ended) just as another asks for the same file:
// the newcomer must not join the transfer being stopped and be told "cancelled" by a stop nobody
// asked of it. It waits for that transfer to end (its partial file gone) and starts afresh. The
// probe holds the leaving asker between letting go and stopping, where the two used to cross.
TEST(ModelFileTransfersRace, AnAskerArrivingAsTheLastLeavesStartsAfreshInsteadOfBeingCancelled) {
    const std::filesystem::path file = "/models/parakeet/model.gguf";
    Gate newcomerArrived;
    std::stop_source firstStop;
    std::atomic<int> fetches = 0;
    std::future<Outcome> newcomer;
    std::shared_ptr<ModelFileTransfers> transfers;

    const auto fetch = [&](const ModelFileTransfers::ProgressHandler&, std::stop_token stop) -> Outcome {
        if (++fetches == 1) {
            // The first transfer runs until it is stopped.
            Gate stopped;
            const std::stop_callback onStop(stop, [&] { stopped.open(); });
            EXPECT_TRUE(stopped.wait());
            return std::unexpected(SpeechEngineCancelled{});
        }
        return {};
    };
    ModelFileTransfers::TimingProbe probe;
    probe.lastAskerLeaving = [&](const std::filesystem::path&) {
        newcomer = std::async(std::launch::async, [&] {
            return transfers->obtain(file, [] { return std::expected<bool, SpeechEngineError>(true); }, fetch, {}, {});
        });
        // Where the newcomer ends up before the leaving asker goes on: waiting for the stop.
        EXPECT_TRUE(newcomerArrived.wait());
    };
    probe.waitingForStoppingTransfer = [&](const std::filesystem::path&) { newcomerArrived.open(); };
    transfers = std::make_shared<ModelFileTransfers>(probe);

    Gate started;
    auto first = std::async(std::launch::async, [&] {
        return transfers->obtain(
            file, [] { return std::expected<bool, SpeechEngineError>(true); }, fetch,
            [&](const SpeechRuntimeProgress&) {}, firstStop.get_token());
    });
    // The first asker leaves once its transfer is running.
    while (fetches.load() == 0) std::this_thread::yield();
    firstStop.request_stop();

    EXPECT_TRUE(isCancelled(first.get())) << "the asker who stopped is told so";
    ASSERT_TRUE(newcomer.valid());
    const auto theirs = newcomer.get();
    EXPECT_TRUE(theirs.has_value()) << "the newcomer asked for no stop and gets its file";
    EXPECT_EQ(fetches.load(), 2) << "the newcomer's transfer started after the stopped one ended";
    EXPECT_EQ(transfers->askers(file), 0);
}

// An asker that joins a running transfer and leaves keeps it going for the one who stays.
TEST(ModelFileTransfersRace, ASecondAskerLeavingDoesNotStopTheTransfer) {
    const std::filesystem::path file = "/models/whisper/ggml-base.bin";
    auto transfers = std::make_shared<ModelFileTransfers>();
    Gate finish;
    std::atomic<int> fetches = 0;
    const auto fetch = [&](const ModelFileTransfers::ProgressHandler& report, std::stop_token stop) -> Outcome {
        ++fetches;
        report({0.5, SpeechRuntimeProgress::Phase::downloading, 0, 1, {}, std::nullopt, std::nullopt});
        finish.wait();
        if (stop.stop_requested()) return std::unexpected(SpeechEngineCancelled{});
        return {};
    };
    const auto needed = [] { return std::expected<bool, SpeechEngineError>(true); };
    auto staying = std::async(std::launch::async, [&] { return transfers->obtain(file, needed, fetch, {}, {}); });
    while (transfers->askers(file) != 1 || fetches.load() == 0) std::this_thread::yield();
    std::stop_source leave;
    Gate joined;
    auto leaving = std::async(std::launch::async, [&] {
        return transfers->obtain(file, needed, fetch, [&](const SpeechRuntimeProgress&) { joined.open(); }, leave.get_token());
    });
    ASSERT_TRUE(joined.wait()) << "a joiner sees where the transfer stands";
    leave.request_stop();
    EXPECT_TRUE(isCancelled(leaving.get()));
    finish.open();
    EXPECT_TRUE(staying.get().has_value());
    EXPECT_EQ(fetches.load(), 1);
}

}  // namespace speech_ModelFileTransfersTests
}  // namespace quorlane
