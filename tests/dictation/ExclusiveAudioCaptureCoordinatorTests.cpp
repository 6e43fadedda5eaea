/*
 * Checks that one microphone recorder is lent to one adapter at a time, and that its handlers are
 * attached just for that lease. Each test gets a fake recorder that writes down its calls, a
 * coordinator over it, and a log capture. Adapters come from capture() and compete through start,
 * stopAndFinalize and cancel. To reach the moments in between, a test blocks a recorder call on a
 * second thread with a gate, acts from the main thread, then opens the gate and joins.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "FakeRecorder.hpp"
#include "dictation/ExclusiveAudioCaptureCoordinator.hpp"
#include "support/LogCapture.hpp"

namespace quorlane {
namespace dictation_ExclusiveAudioCaptureCoordinatorTests {

using test::FakeRecorder;

// Holds a recorder call until the test lets it go, and tells the test when the call got there.
struct Gate {
    // A latch counts down once and cannot be reset, so a gate serves a single pass. Tests that
    // start or stop again remove the hook or disarm it first.
    std::latch entered{1};
    std::latch released{1};
    // Announces itself before waiting; the other way round the test and the recorder call would
    // wait for each other for good.
    void pass() {
        entered.count_down();
        released.wait();
    }
};

class ExclusiveCapture : public ::testing::Test {
protected:
    // Declared before the coordinator because members are initialised in this order and the
    // coordinator is made from it.
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<ExclusiveAudioCaptureCoordinator> coordinator = ExclusiveAudioCaptureCoordinator::make(recorder);
    test::LogCapture logs;

    std::vector<std::string> audioLog() const { return logs.messages("audio"); }
};

TEST_F(ExclusiveCapture, TwoOwnersRacingToStartExactlyOneWins) {
    // One round could pass by lucky timing, so the race is repeated. The coordinator is the same
    // throughout, so a lease left over from one round would make both starts fail in the next.
    for (int round = 0; round < 50; ++round) {
        auto dictation = coordinator->capture(AudioCaptureOwner::dictation);
        auto search = coordinator->capture(AudioCaptureOwner::windowSearchVoice);
        std::atomic<int> dictationLevels{0}, searchLevels{0};
        dictation->setLevelHandler([&](float) { ++dictationLevels; });
        search->setLevelHandler([&](float) { ++searchLevels; });

        // Holds both threads until the second has arrived, which brings the two starts as close
        // together as possible.
        std::latch go{2};
        bool dictationWon = false, searchWon = false;
        std::thread a([&] {
            go.arrive_and_wait();
            dictationWon = dictation->start();
        });
        std::thread b([&] {
            go.arrive_and_wait();
            searchWon = search->start();
        });
        a.join();
        b.join();
        // Two unequal results mean exactly one winner. The plain bools can be read here because
        // both threads have been joined.
        ASSERT_NE(dictationWon, searchWon) << "round " << round;

        // The delivery must reach the winner alone: the loser set a handler too, but it was not
        // installed.
        recorder->deliver({0.5f, 0.5f});
        EXPECT_EQ(dictationLevels.load(), dictationWon ? 1 : 0);
        EXPECT_EQ(searchLevels.load(), searchWon ? 1 : 0);
        (dictationWon ? dictation : search)->cancel();
        EXPECT_EQ(recorder->installedHandlers(), 0);
    }
    int busy = 0;
    for (const auto& line : audioLog()) busy += line.starts_with("microphone lease busy; rejected owner=") ? 1 : 0;
    // One refusal per round, as each round has a single loser.
    EXPECT_EQ(busy, 50);
}

TEST_F(ExclusiveCapture, StartWhileAnotherStartIsInProgressIsRefusedAtOnce) {
    Gate gate;
    recorder->onStart = [&] { gate.pass(); };
    auto dictation = coordinator->capture(AudioCaptureOwner::dictation);
    auto diagnostic = coordinator->capture(AudioCaptureOwner::diagnostic);
    diagnostic->setMeterHandler([](float) {});

    bool dictationStarted = false;
    std::thread starter([&] { dictationStarted = dictation->start(); });
    // Without this wait the diagnostic adapter could start first and win the lease itself.
    gate.entered.wait();
    EXPECT_FALSE(dictation->isCapturing());  // still starting
    // This has to return while the recorder is still inside the first start. The gate opens only
    // afterwards, so a coordinator that made the second caller wait for the first would hang here.
    EXPECT_FALSE(diagnostic->start());
    gate.released.count_down();
    starter.join();

    EXPECT_TRUE(dictationStarted);
    EXPECT_TRUE(dictation->isCapturing());
    EXPECT_FALSE(diagnostic->isCapturing());
    // The refusal is logged first because a lease counts as acquired only once the recorder has
    // started.
    EXPECT_EQ(audioLog(), (std::vector<std::string>{"microphone lease busy; rejected owner=diagnostic",
                                                     "microphone lease acquired owner=dictation"}));
    // The refused owner's meter handler never reached the recorder.
    for (const auto& call : recorder->calls()) EXPECT_NE(call, "meter+");
}

TEST_F(ExclusiveCapture, HolderStartingAgainIsRefusedAndKeepsRecording) {
    auto dictation = coordinator->capture(AudioCaptureOwner::dictation);
    int levels = 0;
    dictation->setLevelHandler([&](float) { ++levels; });
    ASSERT_TRUE(dictation->start(std::optional<std::string>("usb-mic")));
    EXPECT_FALSE(dictation->start());
    EXPECT_TRUE(dictation->isCapturing());
    recorder->deliver({0.1f});
    EXPECT_EQ(levels, 1);
    EXPECT_EQ(audioLog().back(), "microphone lease busy; rejected owner=dictation");
    // Five handler calls, one for each slot, come before the start, which puts it at index 5 along
    // with the device it was given.
    EXPECT_EQ(recorder->calls()[5], "start(usb-mic)");

    auto clip = dictation->stopAndFinalize();
    ASSERT_TRUE(clip);
    // One sample was delivered but the clip has two: the finish hands back the recorder's own clip
    // and not what passed through the handlers.
    EXPECT_EQ(clip->samples.size(), 2u);
    EXPECT_EQ(audioLog().back(), "microphone lease released owner=dictation");
    EXPECT_FALSE(dictation->isCapturing());
    EXPECT_EQ(recorder->installedHandlers(), 0);
}

TEST_F(ExclusiveCapture, LeaseLogLevels) {
    auto dictation = coordinator->capture(AudioCaptureOwner::dictation);
    auto search = coordinator->capture(AudioCaptureOwner::windowSearchVoice);
    ASSERT_TRUE(dictation->start());
    EXPECT_FALSE(search->start());
    dictation->cancel();
    const auto lines = logs.lines();
    // Acquired, refused and released, one line each. A refusal is ordinary use and is logged at
    // info like the others.
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.category, "audio");
        EXPECT_EQ(line.level, spdlog::level::info);
    }
    EXPECT_EQ(lines[1].message, "microphone lease busy; rejected owner=windowSearchVoice");
    EXPECT_EQ(lines[2].message, "microphone lease released owner=dictation");
}

TEST_F(ExclusiveCapture, CancelDuringTheRecorderStartUndoesTheStart) {
    Gate gate;
    recorder->onStart = [&] { gate.pass(); };
    auto dictation = coordinator->capture(AudioCaptureOwner::dictation);
    dictation->setHealthHandler([](CaptureHealth) {});

    // Begins as true so that the check below proves that start returned false, not that the
    // variable was never written.
    bool started = true;
    std::thread starter([&] { started = dictation->start(); });
    gate.entered.wait();
    // The cancel returns while the recorder is still starting, as the gate opens on the next line.
    // The undoing therefore falls to the starting thread, once the recorder's start has come back.
    dictation->cancel();
    gate.released.count_down();
    starter.join();

    EXPECT_FALSE(started);
    EXPECT_FALSE(recorder->isCapturing());
    // Removing the handlers is the last step, and the health slot is the last of them.
    EXPECT_EQ(recorder->calls().back(), "health-");
    EXPECT_EQ(recorder->installedHandlers(), 0);
    // No lease was acquired, so none is reported released; the microphone is free again.
    EXPECT_TRUE(audioLog().empty());
    // The gate is used up, so the hook has to go before the recorder is started again.
    recorder->onStart = nullptr;
    auto diagnostic = coordinator->capture(AudioCaptureOwner::diagnostic);
    EXPECT_TRUE(diagnostic->start());
}

TEST_F(ExclusiveCapture, CancelWhileHandlersAreBeingInstalledNeverStartsTheRecorder) {
    Gate gate;
    // The level hook can run more than once, for instance when the handlers are taken off again.
    // The exchange lets just the first call through the gate.
    std::atomic<bool> armed{true};
    recorder->onSetLevel = [&] {
        if (armed.exchange(false)) gate.pass();
    };
    auto dictation = coordinator->capture(AudioCaptureOwner::dictation);
    dictation->setLevelHandler([](float) {});

    bool started = true;
    std::thread starter([&] { started = dictation->start(); });
    gate.entered.wait();
    dictation->cancel();
    gate.released.count_down();
    starter.join();

    EXPECT_FALSE(started);
    // The cancel came before the recorder was started, so unlike the test above there is no start
    // to undo, only handlers to remove.
    for (const auto& call : recorder->calls()) EXPECT_FALSE(call.starts_with("start")) << call;
    EXPECT_EQ(recorder->installedHandlers(), 0);
    // The adapter is a temporary, so its lease ends with this statement.
    EXPECT_TRUE(coordinator->capture(AudioCaptureOwner::dictation)->start());
}

TEST_F(ExclusiveCapture, FinishWhileStartingGivesNothingAndKeepsTheLease) {
    Gate gate;
    recorder->onStart = [&] { gate.pass(); };
    auto dictation = coordinator->capture(AudioCaptureOwner::dictation);
    bool started = false;
    std::thread starter([&] { started = dictation->start(); });
    gate.entered.wait();
    // There is no recording to finish yet, so the call gives nothing at once. Unlike a cancel it
    // leaves the start alone, which goes on to succeed.
    EXPECT_EQ(dictation->stopAndFinalize(), std::nullopt);
    gate.released.count_down();
    starter.join();

    EXPECT_TRUE(started);
    EXPECT_TRUE(dictation->isCapturing());
    for (const auto& call : recorder->calls()) EXPECT_NE(call, "stop");
}

TEST_F(ExclusiveCapture, StartsAreRefusedWhileAFinishWaitsForTheRecorder) {
    Gate gate;
    // Holds the finish inside the recorder's stop, when recording is over for the owner but the
    // microphone has not been given back.
    recorder->onStop = [&] { gate.pass(); };
    auto dictation = coordinator->capture(AudioCaptureOwner::dictation);
    auto search = coordinator->capture(AudioCaptureOwner::windowSearchVoice);
    ASSERT_TRUE(dictation->start());

    std::optional<CapturedAudio> clip;
    std::thread finisher([&] { clip = dictation->stopAndFinalize(); });
    gate.entered.wait();
    EXPECT_FALSE(dictation->isCapturing());
    EXPECT_FALSE(search->start());
    // The owner that is finishing is refused too, as its lease lasts until the recorder has
    // stopped.
    EXPECT_FALSE(dictation->start());
    gate.released.count_down();
    finisher.join();

    ASSERT_TRUE(clip);
    EXPECT_EQ(*clip, *recorder->clip);
    recorder->onStop = nullptr;
    EXPECT_TRUE(search->start());
    // The release is logged after both refusals, which shows that the lease was held for the whole
    // of the stop.
    EXPECT_EQ(audioLog(), (std::vector<std::string>{"microphone lease acquired owner=dictation",
                                                     "microphone lease busy; rejected owner=windowSearchVoice",
                                                     "microphone lease busy; rejected owner=dictation",
                                                     "microphone lease released owner=dictation",
                                                     "microphone lease acquired owner=windowSearchVoice"}));
}

TEST_F(ExclusiveCapture, HandlersReachTheRecorderOnlyDuringTheLease) {
    auto dictation = coordinator->capture(AudioCaptureOwner::dictation);
    int levels = 0, meters = 0, samples = 0, firstBuffers = 0;
    std::vector<CaptureHealth> health;

    // Set between takes: stored only.
    dictation->setLevelHandler([&](float) { ++levels; });
    EXPECT_TRUE(recorder->calls().empty());

    ASSERT_TRUE(dictation->start());
    // All five slots are written before the start, the unset ones as removals, so nothing from an
    // earlier lease can stay behind.
    EXPECT_EQ(recorder->calls(),
              (std::vector<std::string>{"level+", "meter-", "sample-", "firstBuffer-", "health-", "start"}));

    // Set during the lease: the whole bundle is installed at once.
    recorder->clearCalls();
    dictation->setHealthHandler([&](CaptureHealth h) { health.push_back(h); });
    EXPECT_EQ(recorder->calls(),
              (std::vector<std::string>{"level+", "meter-", "sample-", "firstBuffer-", "health+"}));
    dictation->setMeterHandler([&](float) { ++meters; });
    dictation->setSampleHandler([&](const CapturedAudioChunk& c) { samples += static_cast<int>(c.samples.size()); });
    dictation->setOnFirstBuffer([&] { ++firstBuffers; });

    // The two deliveries bring 3 + 1 = 4 samples, two level and two meter readings, and a single
    // first-buffer call.
    recorder->deliver({0.25f, 0.25f, 0.25f});
    recorder->deliver({0.25f});
    recorder->reportHealth(CaptureHealth::interrupted);
    EXPECT_EQ(levels, 2);
    EXPECT_EQ(meters, 2);
    EXPECT_EQ(samples, 4);
    EXPECT_EQ(firstBuffers, 1);
    EXPECT_EQ(health, (std::vector<CaptureHealth>{CaptureHealth::listening, CaptureHealth::interrupted}));

    // Removing a handler during the lease removes it from the recorder.
    dictation->setLevelHandler(nullptr);
    recorder->deliver({0.25f});
    EXPECT_EQ(levels, 2);
    EXPECT_EQ(meters, 3);

    ASSERT_TRUE(dictation->stopAndFinalize());
    EXPECT_EQ(recorder->installedHandlers(), 0);

    // Another owner's lease starts from a clean recorder and hears nothing of the first owner.
    auto diagnostic = coordinator->capture(AudioCaptureOwner::diagnostic);
    ASSERT_TRUE(diagnostic->start());
    recorder->deliver({0.25f});
    // Still 3 and 1 after the other owner's delivery: the first owner's handlers remain stored in
    // its adapter but are off the recorder.
    EXPECT_EQ(meters, 3);
    EXPECT_EQ(firstBuffers, 1);
}

TEST_F(ExclusiveCapture, RecorderStartFailureReleasesTheLease) {
    recorder->startResult = false;
    recorder->startFailure = CaptureStartFailure::soundServerUnreachable;
    auto dictation = coordinator->capture(AudioCaptureOwner::dictation);
    dictation->setLevelHandler([](float) {});
    EXPECT_FALSE(dictation->start());
    EXPECT_EQ(dictation->lastStartFailure(), CaptureStartFailure::soundServerUnreachable);
    EXPECT_EQ(recorder->installedHandlers(), 0);
    // A start that fails in the recorder never became a lease, so neither an acquired nor a
    // released line is written.
    EXPECT_TRUE(audioLog().empty());

    recorder->startResult = true;
    EXPECT_TRUE(dictation->start());
    // A successful start clears the failure kept from the attempt before, so it always speaks of
    // the latest start.
    EXPECT_EQ(dictation->lastStartFailure(), std::nullopt);
    EXPECT_EQ(recorder->installedHandlers(), 1);
    // Another owner is told the microphone is taken, not that anything is broken.
    auto search = coordinator->capture(AudioCaptureOwner::windowSearchVoice);
    EXPECT_FALSE(search->start());
    EXPECT_EQ(search->lastStartFailure(), CaptureStartFailure::busy);
}

TEST_F(ExclusiveCapture, StaleOrForeignCallsChangeNothing) {
    auto dictation = coordinator->capture(AudioCaptureOwner::dictation);
    auto second = coordinator->capture(AudioCaptureOwner::dictation);
    // Never started.
    EXPECT_EQ(dictation->stopAndFinalize(), std::nullopt);
    dictation->cancel();
    // Without a lease, finishing and cancelling stop at the coordinator and do not touch the
    // recorder.
    EXPECT_TRUE(recorder->calls().empty());

    // A second adapter of the same owner holds its own id and cannot end the other's lease.
    ASSERT_TRUE(dictation->start());
    EXPECT_FALSE(second->start());
    EXPECT_EQ(second->stopAndFinalize(), std::nullopt);
    second->cancel();
    EXPECT_TRUE(dictation->isCapturing());
    EXPECT_FALSE(second->isCapturing());
    // The last format is plain information about the recorder, so an adapter without the lease may
    // read it.
    EXPECT_EQ(second->lastFormat(), recorder->lastFormat());

    // After the lease ended, finishing again gives nothing.
    ASSERT_TRUE(dictation->stopAndFinalize());
    EXPECT_EQ(dictation->stopAndFinalize(), std::nullopt);
}

TEST_F(ExclusiveCapture, DestroyingARecordingAdapterCancelsItsLease) {
    auto dictation = coordinator->capture(AudioCaptureOwner::dictation);
    dictation->setSampleHandler([](const CapturedAudioChunk&) {});
    ASSERT_TRUE(dictation->start());
    // Drops the only reference to the adapter, so its destructor runs here, in the middle of the
    // recording.
    dictation.reset();
    EXPECT_FALSE(recorder->isCapturing());
    EXPECT_EQ(recorder->installedHandlers(), 0);
    EXPECT_EQ(audioLog().back(), "microphone lease released owner=dictation");
    EXPECT_TRUE(coordinator->capture(AudioCaptureOwner::windowSearchVoice)->start());
}

TEST_F(ExclusiveCapture, AdaptersOutlivingTheCoordinatorAreHarmless) {
    auto dictation = coordinator->capture(AudioCaptureOwner::dictation);
    // The fixture held the owning reference, and an adapter does not keep the coordinator alive.
    // Later calls find it gone and answer as if nothing were recording.
    coordinator.reset();
    dictation->setLevelHandler([](float) {});
    EXPECT_FALSE(dictation->start());
    EXPECT_EQ(dictation->stopAndFinalize(), std::nullopt);
    dictation->cancel();
    EXPECT_FALSE(dictation->isCapturing());
    EXPECT_EQ(dictation->lastFormat(), std::nullopt);
    // The recorder still exists, held by the test, yet none of the calls above reached it, the new
    // level handler included.
    EXPECT_TRUE(recorder->calls().empty());
}

}  // namespace
using namespace dictation_ExclusiveAudioCaptureCoordinatorTests;
}  // namespace quorlane
