// The dictation runtime against fakes: a tap the test feeds, a recorder, scripted engines, an
// inserter that records what it was given, and a manual clock for the hotkey timing and time
// limits.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "FakeRecorder.hpp"
#include "FakeSpeechEngine.hpp"
#include "dictation/SttRuntime.hpp"
#include "support/ManualClock.hpp"

namespace quorlane {
namespace dictation_SttRuntimeTests {

using test::FakeRecorder;
using test::ScriptedEngine;

struct FakeTap final : EventTapping {
    Handler handler;
    bool start(Handler h) override {
        handler = std::move(h);
        return true;
    }
    void stop() override {}
};

struct FakeInserter final : TextInserting {
    std::mutex mutex;
    std::vector<std::string> texts;
    bool insert(const std::string& text, std::stop_token) override {
        std::lock_guard lock(mutex);
        texts.push_back(text);
        return true;
    }
    std::vector<std::string> inserted() {
        std::lock_guard lock(mutex);
        return texts;
    }
};

struct Rig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeTap> tap = std::make_shared<FakeTap>();
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<FakeInserter> inserter = std::make_shared<FakeInserter>();
    std::map<SpeechToTextBackend, std::shared_ptr<ScriptedEngine>> engines;
    std::mutex journalMutex;
    std::vector<std::string> journal;  // hooks in the order they were called
    std::shared_ptr<SttRuntime> runtime;
    SpeechToTextConfiguration configuration;

    explicit Rig(std::function<void(SpeechToTextConfiguration&)> edit = {}) {
        configuration.enabled = true;
        configuration.hotkeyStartDelay = 0;
        configuration.hyperMode = false;
        configuration.prewarmInstalledModels = false;
        if (edit) edit(configuration);
        for (auto backend : {SpeechToTextBackend::appleSpeechAnalyzer, SpeechToTextBackend::whisper,
                             SpeechToTextBackend::parakeet, SpeechToTextBackend::localAPI})
            engines[backend] = std::make_shared<ScriptedEngine>(backend);
        SttRuntime::Dependencies d;
        d.tap = tap;
        d.capture = recorder;
        d.inserter = inserter;
        d.clock = clock;
        d.scheduler = clock;
        d.transcriberFactory = [this](SpeechToTextBackend backend, const APIEndpointConfig&,
                                      const std::optional<std::string>&) -> std::shared_ptr<Transcribing> {
            return engines.at(backend);
        };
        d.isDownloadedOnDisk = [](SpeechToTextBackend backend) {
            return backend == SpeechToTextBackend::appleSpeechAnalyzer || backend == SpeechToTextBackend::whisper;
        };
        runtime = SttRuntime::make(configuration, std::move(d));
        runtime->hooks.onTranscriptInsertAttempt = [this](const std::string& text, const SpeechToTextConfiguration&) {
            note("attempt " + text);
        };
        runtime->hooks.onTranscriptDelivery = [this](const TranscriptDelivery& delivery) {
            note("delivery " + delivery.sanitizedText + " -> " + delivery.acceptedText);
        };
        runtime->hooks.onRecoverableDictationAudio = [this](const CapturedAudio&, const SpeechToTextConfiguration&) {
            note("recoverable audio");
        };
        EXPECT_TRUE(runtime->start());
        runtime->flush();
    }
    ~Rig() {
        runtime->stop();
        runtime->flush();
    }

    void note(const std::string& line) {
        std::lock_guard lock(journalMutex);
        journal.push_back(line);
    }
    std::vector<std::string> notes() {
        std::lock_guard lock(journalMutex);
        return journal;
    }
    void send(const InputEvent& event) {
        tap->handler(event);
        runtime->flush();
    }
    void press() { send(InputEvent::modifiersChanged(Modifier::control | Modifier::option, {})); }
    void release() { send(InputEvent::modifiersChanged(Modifier{}, {})); }
    void holdFor(double seconds) {
        press();
        waitUntil([&] { return recorder->isCapturing(); });
        clock->advance(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
        release();
    }
    bool waitUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            runtime->flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
};

TEST(SttRuntime, AHeldHotkeyRecordsTranscribesAndTypes) {
    Rig rig;
    rig.engines[SpeechToTextBackend::appleSpeechAnalyzer]->onTranscribe = [](const CapturedAudio& audio, std::stop_token) {
        return std::expected<SpeechTranscriptResult, SpeechEngineError>(
            SpeechTranscriptResult{"hello world", SpeechToTextBackend::appleSpeechAnalyzer, audio.duration, {}, {}});
    };
    rig.holdFor(1.0);
    ASSERT_TRUE(rig.waitUntil([&] { return !rig.inserter->inserted().empty(); }));
    EXPECT_EQ(rig.inserter->inserted(), (std::vector<std::string>{"hello world"}));
    EXPECT_EQ(rig.notes(), (std::vector<std::string>{"recoverable audio", "attempt hello world",
                                                     "delivery hello world -> hello world"}));
}

TEST(SttRuntime, CancelledAndTooShortTakesTypeNothing) {
    Rig rig;
    rig.press();
    ASSERT_TRUE(rig.waitUntil([&] { return rig.recorder->isCapturing(); }));
    rig.clock->advance(std::chrono::milliseconds(100));
    rig.release();  // shorter than the minimum key time: discarded
    ASSERT_TRUE(rig.waitUntil([&] { return !rig.recorder->isCapturing(); }));

    rig.press();
    ASSERT_TRUE(rig.waitUntil([&] { return rig.recorder->isCapturing(); }));
    rig.clock->advance(std::chrono::milliseconds(500));
    rig.send(InputEvent::keyDown(KeyCode::escape, Modifier::control | Modifier::option));
    ASSERT_TRUE(rig.waitUntil([&] { return !rig.recorder->isCapturing(); }));
    rig.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rig.runtime->flush();
    EXPECT_TRUE(rig.inserter->inserted().empty());
    EXPECT_EQ(rig.engines[SpeechToTextBackend::appleSpeechAnalyzer]->transcribeCalls, 0);
}

TEST(SttRuntime, ARaceResolvesWithoutTheEngineThatRunsOutOfTime) {
    Rig rig([](SpeechToTextConfiguration& c) { c.hyperMode = true; });
    auto slow = rig.engines[SpeechToTextBackend::whisper];
    slow->onTranscribe = [](const CapturedAudio&, std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::expected<SpeechTranscriptResult, SpeechEngineError>(
            std::unexpected(SpeechEngineError(SpeechEngineCancelled{})));
    };
    std::mutex statesMutex;
    std::vector<std::string> states;
    rig.runtime->hooks.onEngineRaceChanged = [&](SpeechToTextBackend backend, const EngineRaceState& state) {
        std::lock_guard lock(statesMutex);
        if (state.kind == EngineRaceState::Kind::failed) states.push_back(std::string(enumName(backend)) + " failed");
    };
    rig.holdFor(1.0);
    ASSERT_TRUE(rig.waitUntil([&] { return slow->transcribeCalls > 0; }));
    // Past Whisper's race limit for a short clip.
    for (int i = 0; i < 40 && rig.inserter->inserted().empty(); ++i) {
        rig.clock->advance(std::chrono::seconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(rig.waitUntil([&] { return !rig.inserter->inserted().empty(); }));
    EXPECT_EQ(rig.inserter->inserted(), (std::vector<std::string>{"heard"}));
    std::lock_guard lock(statesMutex);
    EXPECT_EQ(states, (std::vector<std::string>{"whisper failed"}));
}

TEST(SttRuntime, TheRewriteReviewDecidesWhatIsTyped) {
    Rig rig([](SpeechToTextConfiguration& c) { c.transcriptProcessing.enabled = true; });
    rig.runtime->hooks.reviewTranscriptProcessing = [](const std::string& text, const TranscriptProcessingConfiguration& c) {
        return std::optional<TranscriptProcessingReviewOutcome>(TranscriptProcessingReviewOutcome{"Reviewed " + text, c});
    };
    rig.holdFor(1.0);
    ASSERT_TRUE(rig.waitUntil([&] { return !rig.inserter->inserted().empty(); }));
    EXPECT_EQ(rig.inserter->inserted(), (std::vector<std::string>{"Reviewed heard"}));

    // Dismissing the review types nothing and reports nothing.
    rig.runtime->hooks.reviewTranscriptProcessing = [](const std::string&, const TranscriptProcessingConfiguration&) {
        return std::optional<TranscriptProcessingReviewOutcome>();
    };
    rig.holdFor(1.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rig.runtime->flush();
    EXPECT_EQ(rig.inserter->inserted().size(), 1u);
}

TEST(SttRuntime, ASpokenCommandIsCarriedOutInsteadOfTyped) {
    Rig rig([](SpeechToTextConfiguration& c) { c.commands.requirePrefix = false; });
    rig.engines[SpeechToTextBackend::appleSpeechAnalyzer]->onTranscribe = [](const CapturedAudio& audio, std::stop_token) {
        return std::expected<SpeechTranscriptResult, SpeechEngineError>(
            SpeechTranscriptResult{"maximize window", SpeechToTextBackend::appleSpeechAnalyzer, audio.duration, {}, {}});
    };
    std::atomic<int> commands{0};
    std::atomic<int> discarded{0};
    rig.runtime->hooks.onVoiceCommand = [&](const VoiceCommand&) {
        ++commands;
        return true;
    };
    rig.runtime->hooks.onDictationAudioRecoveryDiscarded = [&] { ++discarded; };
    rig.holdFor(1.0);
    ASSERT_TRUE(rig.waitUntil([&] { return discarded > 0; }));
    EXPECT_EQ(commands, 1);
    EXPECT_TRUE(rig.inserter->inserted().empty());
}

TEST(SttRuntime, ABusyMicrophoneEndsTheStartAndAStoppedRuntimeTypesNothing) {
    Rig rig;
    rig.recorder->startResult = false;
    rig.press();
    rig.clock->advance(std::chrono::seconds(1));
    rig.release();
    rig.runtime->flush();
    EXPECT_EQ(rig.engines[SpeechToTextBackend::appleSpeechAnalyzer]->transcribeCalls, 0);

    rig.recorder->startResult = true;
    auto gate = std::make_shared<test::Rendezvous>();
    rig.engines[SpeechToTextBackend::appleSpeechAnalyzer]->onTranscribe = [gate](const CapturedAudio& audio, std::stop_token) {
        gate->pass();
        return std::expected<SpeechTranscriptResult, SpeechEngineError>(
            SpeechTranscriptResult{"late", SpeechToTextBackend::appleSpeechAnalyzer, audio.duration, {}, {}});
    };
    rig.holdFor(1.0);
    gate->waitForArrival();
    rig.runtime->stop();
    gate->open();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rig.runtime->flush();
    EXPECT_TRUE(rig.inserter->inserted().empty());
}

}  // namespace dictation_SttRuntimeTests
}  // namespace quorlane
