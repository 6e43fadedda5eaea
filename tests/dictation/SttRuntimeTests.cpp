// The dictation runtime against fakes: a tap the test feeds, a recorder, scripted engines, an
// inserter that records what it was given, and a manual clock for the hotkey timing and time
// limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeRecorder.hpp"
#include "FakeSpeechEngine.hpp"
#include "dictation/HTTPTranscriber.hpp"
#include "dictation/SttRuntime.hpp"
#include "dictation/TakeSources.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/LogCapture.hpp"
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
    // Runs before a text goes in (an insertion that reads a slow clipboard owner); false: it did not.
    std::function<bool(const std::string&, std::stop_token)> before;
    // Whether the window a take was spoken in has the keyboard at the take's instant; unset: the
    // text goes where the focus is. Where it has not, the take is kept, as the clipboard does.
    std::function<bool(const SpokenWindow&)> stillThere;
    std::vector<SpokenWindow> spokenInto;  // each take's, as its delivery handed it over
    std::vector<std::string> kept;
    bool insert(const std::string& text, std::stop_token stop) override {
        if (before && !before(text, stop)) return false;
        std::lock_guard lock(mutex);
        texts.push_back(text);
        return true;
    }
    bool insertSpokenInto(const std::string& text, const SpokenWindow& spoken, std::stop_token stop) override {
        {
            std::lock_guard lock(mutex);
            spokenInto.push_back(spoken);
        }
        if (before && !before(text, stop)) return false;
        const bool there = !stillThere || stillThere(spoken);  // asked at the instant the text would go
        std::lock_guard lock(mutex);
        (there ? texts : kept).push_back(text);
        return true;
    }
    std::vector<std::string> inserted() {
        std::lock_guard lock(mutex);
        return texts;
    }
};

// Where keystrokes go, as the test sets it.
struct FakeWitness final : InsertionWitnessing {
    std::mutex mutex;
    std::optional<FocusedWindow> focus;
    void focusOn(std::optional<FocusedWindow> window) {
        std::lock_guard lock(mutex);
        focus = std::move(window);
    }
    std::optional<std::uint64_t> focusedWindow() override {
        std::lock_guard lock(mutex);
        return focus ? std::optional(focus->window) : std::nullopt;
    }
    std::optional<FocusedWindow> focusedWindowWithOwner() override {
        std::lock_guard lock(mutex);
        return focus;
    }
    std::optional<std::string> focusedTextObject() override { return std::nullopt; }
    bool claimOwnKeyPress(KeyCode, Modifier, MonotonicTime) override { return false; }
};

struct Rig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeTap> tap = std::make_shared<FakeTap>();
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<FakeInserter> inserter = std::make_shared<FakeInserter>();
    std::shared_ptr<FakeWitness> witness = std::make_shared<FakeWitness>();
    std::shared_ptr<SpeechModelResourceRegistry> registry = std::make_shared<SpeechModelResourceRegistry>();
    std::shared_ptr<DeliveryTurns> turns = std::make_shared<DeliveryTurns>();  // shared, as the app shares it
    TakeSources takes;
    std::map<SpeechToTextBackend, std::shared_ptr<ScriptedEngine>> engines;
    std::mutex journalMutex;
    std::vector<std::string> journal;  // hooks in the order they were called
    std::shared_ptr<SttRuntime> runtime;
    SpeechToTextConfiguration configuration;

    std::shared_ptr<Transcribing> systemEngine;  // replaces the scripted system recogniser
    std::atomic<bool> ownMenuOpen{false};         // one of the application's menus holds the keyboard

    std::function<void(SttRuntime::Dependencies&)> editDependencies;

    explicit Rig(std::function<void(SpeechToTextConfiguration&)> edit = {}, std::shared_ptr<Transcribing> system = nullptr,
                 std::function<void(SttRuntime::Dependencies&)> dependencies = {})
        : systemEngine(std::move(system)), editDependencies(std::move(dependencies)) {
        configuration.enabled = true;
        configuration.hotkeyStartDelay = 0;
        configuration.hyperMode = false;
        configuration.prewarmInstalledModels = false;
        if (edit) edit(configuration);
        for (auto backend : {SpeechToTextBackend::appleSpeechAnalyzer, SpeechToTextBackend::whisper,
                             SpeechToTextBackend::parakeet, SpeechToTextBackend::localAPI})
            engines[backend] = std::make_shared<ScriptedEngine>(backend);
        runtime = makeRuntime();
        EXPECT_TRUE(runtime->start());
        runtime->flush();
    }
    // A runtime over the rig's tap, recorder and engines, as dictation switched on again makes one.
    std::shared_ptr<SttRuntime> makeRuntime() {
        SttRuntime::Dependencies d;
        d.tap = tap;
        d.capture = recorder;
        d.inserter = inserter;
        d.insertionWitness = witness;
        d.modelRegistry = registry;
        d.clock = clock;
        d.scheduler = clock;
        d.deliveryTurns = turns;
        d.transcriberFactory = [this](SpeechToTextBackend backend, const APIEndpointConfig&,
                                      const std::optional<std::string>&) -> std::shared_ptr<Transcribing> {
            if (backend == SpeechToTextBackend::appleSpeechAnalyzer && systemEngine) return systemEngine;
            return engines.at(backend);
        };
        d.isDownloadedOnDisk = [](SpeechToTextBackend backend) {
            return backend == SpeechToTextBackend::appleSpeechAnalyzer || backend == SpeechToTextBackend::whisper;
        };
        d.ownWindowHoldsKeyboard = [this](MonotonicTime) { return ownMenuOpen.load(); };
        if (editDependencies) editDependencies(d);
        auto made = SttRuntime::make(configuration, std::move(d));
        // As the shell: each take's window is read at its press and answered at its attempt.
        made->hooks.onDictationRecordingStarted = [this](std::uint64_t take) {
            takes.record(take, TakeSources::Source{std::nullopt, SpokenWindow{witness->focusedWindow(), std::nullopt}});
        };
        made->hooks.onTranscriptInsertAttempt = [this](const std::string& text, const SpeechToTextConfiguration&,
                                                       std::uint64_t take, std::stop_token) {
            note("attempt " + text);
            const auto pressed = takes.claim(take);
            return pressed ? pressed->spoken : SpokenWindow{};
        };
        made->hooks.onTranscriptDelivery = [this](const TranscriptDelivery& delivery, std::stop_token) {
            note("delivery " + delivery.sanitizedText + " -> " + delivery.acceptedText);
        };
        made->hooks.onRecoverableDictationAudio = [this](const CapturedAudio&, const SpeechToTextConfiguration&, std::stop_token) {
            note("recoverable audio");
        };
        return made;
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
    void toggle() {
        press();
        clock->advance(std::chrono::milliseconds(100));
        release();
    }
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

// While a take records, its engine's files cannot be deleted (the release would otherwise fetch
// them again unasked); once the take has typed its text they can. A cancelled take lets go too.
TEST(SttRuntime, ARecordingTakeHoldsItsEngineAgainstDeletionUntilItEnds) {
    Rig rig([](SpeechToTextConfiguration& c) { c.backend = SpeechToTextBackend::whisper; });
    rig.press();
    ASSERT_TRUE(rig.waitUntil([&] { return rig.recorder->isCapturing(); }));
    EXPECT_TRUE(rig.registry->heldByTake("whisper"));
    EXPECT_FALSE(rig.registry->beginDeletion("whisper"));
    const auto other = rig.registry->beginDeletion("parakeet");
    EXPECT_TRUE(other) << "another engine's files are not held";
    if (other) rig.registry->endDeletion("parakeet", *other);
    rig.clock->advance(std::chrono::milliseconds(1000));
    rig.release();
    ASSERT_TRUE(rig.waitUntil([&] { return !rig.inserter->inserted().empty(); }));
    ASSERT_TRUE(rig.waitUntil([&] { return !rig.registry->heldByTake("whisper"); }));
    EXPECT_TRUE(rig.registry->beginDeletion("whisper"));
    EXPECT_EQ(rig.engines[SpeechToTextBackend::whisper]->prepareCalls, 1) << "fetched or loaded once, for the take";

    Rig cancelled([](SpeechToTextConfiguration& c) { c.backend = SpeechToTextBackend::whisper; });
    cancelled.press();
    ASSERT_TRUE(cancelled.waitUntil([&] { return cancelled.recorder->isCapturing(); }));
    EXPECT_TRUE(cancelled.registry->heldByTake("whisper"));
    cancelled.runtime->cancelCurrentTake();
    EXPECT_TRUE(cancelled.waitUntil([&] { return !cancelled.registry->heldByTake("whisper"); }));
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
    rig.runtime->hooks.reviewTranscriptProcessing = [](const std::string& text, const TranscriptProcessingConfiguration& c, std::stop_token) {
        return std::optional<TranscriptProcessingReviewOutcome>(TranscriptProcessingReviewOutcome{"Reviewed " + text, c});
    };
    rig.holdFor(1.0);
    ASSERT_TRUE(rig.waitUntil([&] { return !rig.inserter->inserted().empty(); }));
    EXPECT_EQ(rig.inserter->inserted(), (std::vector<std::string>{"Reviewed heard"}));

    // Dismissing the review types nothing and reports nothing.
    rig.runtime->hooks.reviewTranscriptProcessing = [](const std::string&, const TranscriptProcessingConfiguration&, std::stop_token) {
        return std::optional<TranscriptProcessingReviewOutcome>();
    };
    rig.holdFor(1.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rig.runtime->flush();
    EXPECT_EQ(rig.inserter->inserted().size(), 1u);
}

TEST(SttRuntime, CancellingTheTakeEndsAReviewStillWaitingForThePerson) {
    Rig rig([](SpeechToTextConfiguration& c) { c.transcriptProcessing.enabled = true; });
    std::atomic<bool> asked{false};
    std::atomic<bool> ended{false};
    rig.runtime->hooks.reviewTranscriptProcessing = [&](const std::string&, const TranscriptProcessingConfiguration&,
                                                        std::stop_token stop) {
        asked = true;
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait(lock, stop, [] { return false; });  // a person who never answers
        ended = true;
        return std::optional<TranscriptProcessingReviewOutcome>();
    };
    rig.holdFor(1.0);
    ASSERT_TRUE(rig.waitUntil([&] { return asked.load(); }));
    rig.runtime->cancelCurrentTake();
    ASSERT_TRUE(rig.waitUntil([&] { return ended.load(); }));
    rig.runtime->flush();
    EXPECT_TRUE(rig.inserter->inserted().empty());
}

TEST(SttRuntime, ASpokenCommandIsCarriedOutInsteadOfTyped) {
    Rig rig([](SpeechToTextConfiguration& c) { c.commands.requirePrefix = false; });
    rig.engines[SpeechToTextBackend::appleSpeechAnalyzer]->onTranscribe = [](const CapturedAudio& audio, std::stop_token) {
        return std::expected<SpeechTranscriptResult, SpeechEngineError>(
            SpeechTranscriptResult{"maximize window", SpeechToTextBackend::appleSpeechAnalyzer, audio.duration, {}, {}});
    };
    std::atomic<int> commands{0};
    std::atomic<int> discarded{0};
    rig.runtime->hooks.onVoiceCommand = [&](const VoiceCommand&, std::stop_token) {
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
    rig.runtime->stop(SttRuntime::TakeInFlight::cancel);
    gate->open();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rig.runtime->flush();
    EXPECT_TRUE(rig.inserter->inserted().empty());
}

TEST(SttRuntime, ALivePreviewHearsTheRecordingAndEndsWithTheTake) {
    auto live = std::make_shared<test::ScriptedLiveEngine>(SpeechToTextBackend::appleSpeechAnalyzer);
    Rig rig([](SpeechToTextConfiguration& c) { c.livePartialTranscription = true; }, live);
    rig.press();
    ASSERT_TRUE(rig.waitUntil([&] { return rig.recorder->isCapturing(); }));
    ASSERT_TRUE(rig.waitUntil([&] { return live->sessionsOpened > 0; }));
    const auto session = live->nextSession;
    ASSERT_TRUE(rig.waitUntil([&] {
        rig.recorder->deliver(std::vector<float>(480, 0.1f));
        return !session->appended().empty();
    }));
    rig.clock->advance(std::chrono::seconds(1));
    rig.release();
    ASSERT_TRUE(rig.waitUntil([&] { return !rig.inserter->inserted().empty(); }));
    EXPECT_EQ(session->cancelCalls() + session->finishCalls(), 1) << "the preview lets go before the final text";
}

TEST(SttRuntime, ASecondPressWhileTranscribingLeavesTheTakeAlone) {
    Rig rig;
    auto gate = std::make_shared<test::Rendezvous>();
    rig.engines[SpeechToTextBackend::appleSpeechAnalyzer]->onTranscribe = [gate](const CapturedAudio& audio, std::stop_token) {
        gate->pass();
        return std::expected<SpeechTranscriptResult, SpeechEngineError>(
            SpeechTranscriptResult{"first take", SpeechToTextBackend::appleSpeechAnalyzer, audio.duration, {}, {}});
    };
    rig.holdFor(1.0);
    gate->waitForArrival();
    rig.press();  // the state machine is transcribing: no new recording
    rig.clock->advance(std::chrono::seconds(1));
    rig.release();
    EXPECT_FALSE(rig.recorder->isCapturing());
    gate->open();
    ASSERT_TRUE(rig.waitUntil([&] { return !rig.inserter->inserted().empty(); }));
    EXPECT_EQ(rig.inserter->inserted(), (std::vector<std::string>{"first take"}));
}

// Whether a take continues the previous one is decided by where its text goes as it goes in:
// the application the take started in may quit and hand the focus back to the window of the
// previous take, and X may give a closed window's id to a window of the next process.
TEST(SttRuntime, ATakeJoinsThePreviousOneByWhereItsTextGoesAsItGoesIn) {
    using Focus = InsertionWitnessing::FocusedWindow;
    const Focus editor{0x1200007, 4101, "org.xfce.mousepad"};
    struct Case {
        const char* name;
        Focus first;
        Focus secondAtStart;     // where the focus was when the second take began
        Focus secondAtDelivery;  // where it is when that take's text goes in
        std::string typed;
    };
    const std::vector<Case> cases{
        {"the application of the take's start quit and the focus came back", editor,
         Focus{0x1600003, 4200, "org.gnome.Calculator"}, editor, " heard"},
        {"the focus moved to another application during the take", editor, editor,
         Focus{0x1600003, 4200, "org.gnome.Calculator"}, "heard"},
        {"a closed terminal's window id reused by the next one", Focus{0x1400003, 5001, "xterm"},
         Focus{0x1400003, 5002, "xterm"}, Focus{0x1400003, 5002, "xterm"}, "heard"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> attempts{0};
        Rig rig;
        rig.runtime->hooks.resolveDictationTarget = [&rig](std::stop_token) {
            const auto focus = rig.witness->focusedWindowWithOwner();
            return std::optional(DictationTargetContext(focus ? std::optional(focus->application) : std::nullopt, {}));
        };
        rig.runtime->hooks.onTranscriptInsertAttempt = [&](const std::string&, const SpeechToTextConfiguration&,
                                                           std::uint64_t, std::stop_token) {
            if (++attempts == 2) rig.witness->focusOn(c.secondAtDelivery);
            return SpokenWindow{};
        };
        rig.witness->focusOn(c.first);
        rig.holdFor(1.0);
        ASSERT_TRUE(rig.waitUntil([&] { return rig.inserter->inserted().size() == 1; }));
        rig.witness->focusOn(c.secondAtStart);
        rig.clock->advance(std::chrono::seconds(2));
        rig.holdFor(1.0);
        ASSERT_TRUE(rig.waitUntil([&] { return rig.inserter->inserted().size() == 2; }));
        EXPECT_EQ(rig.inserter->inserted().back(), c.typed);
    }
}

// With its model missing, a live preview is not opened at the press (opening one would fetch the
// model behind the person's back); the take fetches it after the release, once.
TEST(SttRuntime, ALivePreviewNeverOpensOverAMissingModel) {
    auto live = std::make_shared<test::ScriptedLiveEngine>(SpeechToTextBackend::appleSpeechAnalyzer);
    live->scripted().readinessAnswer = {true, SpeechEngineReadiness::Assets::missing, false, "missing"};
    Rig rig([](SpeechToTextConfiguration& c) { c.livePartialTranscription = true; }, live);
    rig.holdFor(1.0);
    ASSERT_TRUE(rig.waitUntil([&] { return !rig.inserter->inserted().empty(); }));
    EXPECT_EQ(live->sessionsOpened, 0);
    EXPECT_EQ(live->scripted().prepareCalls, 1);
}

// A take whose model downloads: the transfer outlasts the preparation limit and still ends in
// the typed text; a press meanwhile starts nothing and is told how far the download is; Escape
// that closes one of the application's own menus leaves the take and its download alone.
TEST(SttRuntime, ADownloadOutlastingTheLimitEndsInTextWhileAPressIsToldHowFarItIs) {
    Rig rig([](SpeechToTextConfiguration& c) { c.backend = SpeechToTextBackend::parakeet; });
    std::mutex mutex;
    std::vector<ModelStatus> told;
    rig.runtime->hooks.onPressDuringTake = [&](const ModelStatus& status) {
        std::lock_guard lock(mutex);
        told.push_back(status);
    };
    const auto progress = [](ModelDownloadProgress::Phase phase, double fraction) {
        return ModelDownloadProgress(phase, fraction, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    };
    test::Rendezvous transferring;
    auto& engine = *rig.engines[SpeechToTextBackend::parakeet];
    engine.onPrepare = [&](const ModelDownloadProgressReporter& reporter) {
        reporter.report(progress(ModelDownloadProgress::Phase::downloading, 0.4));
        transferring.pass();
        if (engine.prepareStop.stop_requested()) return false;
        reporter.report(progress(ModelDownloadProgress::Phase::downloading, 1));
        reporter.report(progress(ModelDownloadProgress::Phase::loading, 0));
        return true;
    };
    rig.holdFor(1.0);
    transferring.waitForArrival();
    // Ten minutes of transfer: five times Parakeet's limit of 90 s.
    for (int minute = 0; minute < 10; ++minute) rig.clock->advance(std::chrono::seconds(60));

    rig.clock->advance(std::chrono::seconds(1));
    rig.press();
    rig.clock->advance(std::chrono::seconds(1));
    rig.release();
    EXPECT_FALSE(rig.recorder->isCapturing());
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0], ModelStatus::downloading(0.4));
    }

    rig.ownMenuOpen = true;
    rig.send(InputEvent::keyDown(KeyCode::escape, Modifier{}));
    rig.send(InputEvent::keyUp(KeyCode::escape, Modifier{}));
    rig.ownMenuOpen = false;
    EXPECT_FALSE(engine.prepareStop.stop_requested()) << "the menu's Escape is not the take's";

    transferring.open();
    ASSERT_TRUE(rig.waitUntil([&] { return !rig.inserter->inserted().empty(); }));
    EXPECT_EQ(rig.inserter->inserted(), (std::vector<std::string>{"heard"}));
    EXPECT_EQ(engine.prepareCalls, 1);
}

TEST(SttRuntime, EscapeOfTheTakeStillCancelsItAndItsDownload) {
    Rig rig([](SpeechToTextConfiguration& c) { c.backend = SpeechToTextBackend::parakeet; });
    test::Rendezvous transferring;
    auto& engine = *rig.engines[SpeechToTextBackend::parakeet];
    engine.onPrepare = [&](const ModelDownloadProgressReporter& reporter) {
        reporter.report(ModelDownloadProgress(ModelDownloadProgress::Phase::downloading, 0.1, std::nullopt, std::nullopt,
                                              std::nullopt, std::nullopt, std::nullopt));
        transferring.pass();
        return !engine.prepareStop.stop_requested();
    };
    rig.holdFor(1.0);
    transferring.waitForArrival();
    rig.send(InputEvent::keyDown(KeyCode::escape, Modifier{}));
    rig.send(InputEvent::keyUp(KeyCode::escape, Modifier{}));
    EXPECT_TRUE(rig.waitUntil([&] { return engine.prepareStop.stop_requested(); }));
    transferring.open();
    rig.clock->advance(std::chrono::seconds(1));
    rig.runtime->flush();
    EXPECT_TRUE(rig.inserter->inserted().empty());
}

TEST(SttRuntime, TheHyperSetFollowsTheReportedModelsInRosterOrder) {
    Rig rig([](SpeechToTextConfiguration& c) { c.hyperMode = true; });
    std::mutex mutex;
    std::vector<std::vector<SpeechToTextBackend>> raced;
    rig.runtime->hooks.onLiveInfoChanged = [&](const SttLiveInfo& info) {
        std::lock_guard lock(mutex);
        if (info.activity == SttActivity::recording) raced.push_back(info.engines);
    };
    // The disk says system recogniser and Whisper; the application's report says Parakeet too.
    rig.runtime->updateAvailableSpeechBackends(
        {SpeechToTextBackend::parakeet, SpeechToTextBackend::appleSpeechAnalyzer}, std::nullopt);
    rig.runtime->flush();
    rig.holdFor(1.0);
    ASSERT_TRUE(rig.waitUntil([&] { return !rig.inserter->inserted().empty(); }));
    std::lock_guard lock(mutex);
    ASSERT_FALSE(raced.empty());
    EXPECT_EQ(raced.front(), (std::vector<SpeechToTextBackend>{SpeechToTextBackend::appleSpeechAnalyzer,
                                                               SpeechToTextBackend::parakeet}));
    EXPECT_EQ(rig.engines[SpeechToTextBackend::whisper]->transcribeCalls, 0);
}

// Failures reach the person as one notice after the take has ended; a cancel is none.
struct FailureLog {
    std::mutex mutex;
    std::vector<std::string> events;  // "idle" and the failure notices, in the order the hooks ran
    void attach(SttRuntime& runtime) {
        runtime.hooks.onLiveInfoChanged = [this](const SttLiveInfo& info) {
            if (info.activity == SttActivity::idle) add("idle");
        };
        runtime.hooks.onTakeFailed = [this](const SttFailure& failure) { add(failure.notice()); };
    }
    void add(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return events;
    }
};

// A stop that is no quit (a permission or a service flipped) leaves the take the person's: a
// recording ends with what it heard, and a take being transcribed still types its text after
// stop() returned, its audio kept for reprocessing.
TEST(SttRuntime, AStoppedRuntimeFinishesTheTakeUnderWay) {
    for (const bool whileRecording : {true, false}) {
        SCOPED_TRACE(whileRecording ? "recording" : "transcribing");
        Rig rig;
        FailureLog log;
        log.attach(*rig.runtime);
        std::atomic<int> kept{0};
        rig.runtime->hooks.onRecoverableDictationAudio = [&](const CapturedAudio&, const SpeechToTextConfiguration&,
                                                             std::stop_token) { ++kept; };
        auto gate = std::make_shared<test::Rendezvous>();
        rig.engines[SpeechToTextBackend::appleSpeechAnalyzer]->onTranscribe = [gate](const CapturedAudio& audio,
                                                                                     std::stop_token) {
            gate->pass();
            return std::expected<SpeechTranscriptResult, SpeechEngineError>(
                SpeechTranscriptResult{"the words so far", SpeechToTextBackend::appleSpeechAnalyzer, audio.duration, {}, {}});
        };
        rig.recorder->clip = CapturedAudio(std::vector<float>(16000, 0.1f), CapturedAudio::canonicalSampleRate);
        rig.press();
        ASSERT_TRUE(rig.waitUntil([&] { return rig.recorder->isCapturing(); }));
        rig.clock->advance(std::chrono::seconds(1));
        if (whileRecording) {
            rig.runtime->stop();
            gate->waitForArrival();
        } else {
            rig.release();
            gate->waitForArrival();
            rig.runtime->stop();
        }
        gate->open();
        ASSERT_TRUE(rig.waitUntil([&] { return !rig.inserter->inserted().empty(); }));
        EXPECT_EQ(rig.inserter->inserted(), (std::vector<std::string>{"the words so far"}));
        EXPECT_EQ(kept.load(), 1);
        const std::vector<std::string> told =
            whileRecording ? std::vector<std::string>{"idle", "Dictation stopped — the recording was cut short — Audio "
                                                              "kept"}
                           : std::vector<std::string>{"idle"};
        // The text may go in before the queue has told the end of the take.
        EXPECT_TRUE(rig.waitUntil([&] { return log.all().size() >= told.size(); }));
        EXPECT_EQ(log.all(), told);
        // Stopped for good: the hotkey starts nothing more.
        rig.release();
        rig.press();
        rig.runtime->flush();
        EXPECT_FALSE(rig.recorder->isCapturing());
    }
}

// What quitting asks of a take a stop let go on: under way until it has settled, then whether its
// words went in or were lost.
TEST(SttRuntime, AStoppedTakeSaysWhetherItIsUnderWayLandedOrLost) {
    using FinishingTake = SttRuntime::FinishingTake;
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the engine fails" : "the words land");
        Rig rig;
        auto gate = std::make_shared<test::Rendezvous>();
        rig.engines[SpeechToTextBackend::appleSpeechAnalyzer]->onTranscribe = [gate, fails](const CapturedAudio& audio,
                                                                                            std::stop_token) {
            gate->pass();
            if (fails)
                return std::expected<SpeechTranscriptResult, SpeechEngineError>(
                    std::unexpected(OpenAIClientError::transport("curl 7")));
            return std::expected<SpeechTranscriptResult, SpeechEngineError>(
                SpeechTranscriptResult{"the words", SpeechToTextBackend::appleSpeechAnalyzer, audio.duration, {}, {}});
        };
        rig.recorder->clip = CapturedAudio(std::vector<float>(16000, 0.1f), CapturedAudio::canonicalSampleRate);
        EXPECT_EQ(rig.runtime->finishingTake(), FinishingTake::none);
        rig.press();
        ASSERT_TRUE(rig.waitUntil([&] { return rig.recorder->isCapturing(); }));
        rig.clock->advance(std::chrono::seconds(1));
        rig.runtime->stop();  // held at the stop: it ends with what it heard
        gate->waitForArrival();
        EXPECT_EQ(rig.runtime->finishingTake(), FinishingTake::underWay);
        gate->open();
        const auto settled = fails ? FinishingTake::lost : FinishingTake::none;
        EXPECT_TRUE(rig.waitUntil([&] { return rig.runtime->finishingTake() == settled; }));
        EXPECT_EQ(rig.inserter->inserted(), fails ? std::vector<std::string>{} : std::vector<std::string>{"the words"});
    }
}

TEST(SttRuntime, AMicrophoneThatDoesNotStartSaysWhy) {
    Rig rig;
    FailureLog log;
    log.attach(*rig.runtime);
    rig.recorder->startResult = false;
    rig.recorder->startFailure = CaptureStartFailure::soundServerUnreachable;
    // Held until the start was tried: a release before it drops the take before any microphone.
    rig.press();
    ASSERT_TRUE(rig.waitUntil([&] { return !log.all().empty(); }));
    rig.release();
    EXPECT_EQ(log.all().back(), "No sound server — dictation needs PulseAudio or PipeWire; it will work again when one runs");
}

TEST(SttRuntime, AFailedTranscriptionTellsWhatWasKeptAndACancelTellsNothing) {
    Rig rig;
    FailureLog log;
    log.attach(*rig.runtime);
    auto& engine = rig.engines[SpeechToTextBackend::appleSpeechAnalyzer];
    engine->onTranscribe = [](const CapturedAudio&, std::stop_token) {
        return std::expected<SpeechTranscriptResult, SpeechEngineError>(
            std::unexpected(OpenAIClientError::transport("curl 7")));
    };
    rig.holdFor(1.0);
    ASSERT_TRUE(rig.waitUntil([&] { return log.all().size() >= 2; }));
    EXPECT_EQ(log.all(), (std::vector<std::string>{
                             "idle", "Speech endpoint unreachable — Audio kept — Reprocess Previous Audio in the menu"}));

    // Escape while the engine works: the take ends quietly.
    auto gate = std::make_shared<test::Rendezvous>();
    engine->onTranscribe = [gate](const CapturedAudio&, std::stop_token stop) {
        gate->pass();
        return std::expected<SpeechTranscriptResult, SpeechEngineError>(
            std::unexpected(stop.stop_requested() ? SpeechEngineError(SpeechEngineCancelled{})
                                                  : SpeechEngineError(SpeechEngineFailure{"Fake", 1, "broke"})));
    };
    rig.holdFor(1.0);
    gate->waitForArrival();
    rig.send(InputEvent::keyDown(KeyCode::escape, Modifier{}));
    gate->open();
    ASSERT_TRUE(rig.waitUntil([&] { return log.all().size() >= 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rig.runtime->flush();
    EXPECT_EQ(log.all().size(), 3u) << "a cancelled take reports no failure";
}

// An engine that cannot be made ready says why: the notice and the model's status carry the
// engine's own reason, not a bare "load".
TEST(SttRuntime, AnEngineThatCannotBePreparedSaysWhyInTheNoticeAndTheModelStatus) {
    Rig rig;
    FailureLog log;
    log.attach(*rig.runtime);
    std::mutex mutex;
    std::vector<ModelStatus> statuses;
    rig.runtime->hooks.onModelStatusChanged = [&](const ModelStatus& status) {
        std::lock_guard lock(mutex);
        statuses.push_back(status);
    };
    rig.engines[SpeechToTextBackend::appleSpeechAnalyzer]->onPrepare = [](const ModelDownloadProgressReporter& reporter) {
        reporter.reportFailure("the model file was not found on the Hub");
        return false;
    };
    rig.holdFor(1.0);
    ASSERT_TRUE(rig.waitUntil([&] { return log.all().size() >= 2; }));
    EXPECT_EQ(log.all().back(),
              "Transcription failed: the model file was not found on the Hub — Audio kept — Reprocess Previous Audio in the menu");
    rig.runtime->flush();
    std::lock_guard lock(mutex);
    EXPECT_NE(std::ranges::find(statuses, ModelStatus::failed("the model file was not found on the Hub")), statuses.end());
}

// A models folder that does not answer: the take says so at once, its audio kept, and its engine is
// not prepared (a preparation would wait on the folder for its whole limit).
TEST(SttRuntime, ATakeWhoseModelsFolderDoesNotAnswerSaysSoAtOnceWithItsAudioKept) {
    Rig rig({}, nullptr, [](SttRuntime::Dependencies& d) { d.modelsFolderAnswers = [] { return false; }; });
    FailureLog log;
    log.attach(*rig.runtime);
    rig.holdFor(1.0);
    ASSERT_TRUE(rig.waitUntil([&] { return log.all().size() >= 2; }));
    EXPECT_EQ(log.all().back(),
              "Transcription failed: the models folder does not answer — Audio kept — Reprocess Previous Audio in the menu");
    EXPECT_EQ(rig.engines[SpeechToTextBackend::appleSpeechAnalyzer]->prepareCalls, 0);
    EXPECT_TRUE(rig.inserter->inserted().empty());
}

// Prepared ahead of use, then a take's reload finds the file damaged and loads nothing: the
// engine's row says so from then on, never "ready" on the earlier load as the take ends.
TEST(SttRuntime, AFailedReloadIsWhatTheEnginesRowSaysAfterTheTake) {
    Rig rig([](SpeechToTextConfiguration& c) { c.prewarmInstalledModels = true; });
    FailureLog log;
    log.attach(*rig.runtime);
    std::mutex mutex;
    std::vector<ModelStatus> statuses;
    rig.runtime->hooks.onEngineModelStatusChanged = [&](SpeechToTextBackend backend, const ModelStatus& status) {
        std::lock_guard lock(mutex);
        if (backend == SpeechToTextBackend::appleSpeechAnalyzer) statuses.push_back(status);
    };
    const auto last = [&] {
        std::lock_guard lock(mutex);
        return statuses.empty() ? ModelStatus{} : statuses.back();
    };
    rig.runtime->modelsDidChange();  // prepared again ahead of use, with the hook there to see it
    ASSERT_TRUE(rig.waitUntil([&] { return last().isReady(); }));

    const std::string damaged = "the Parakeet model file was damaged and has been removed; download it again";
    rig.engines[SpeechToTextBackend::appleSpeechAnalyzer]->onPrepare = [damaged](const ModelDownloadProgressReporter& reporter) {
        reporter.reportFailure(damaged);
        return false;
    };
    rig.holdFor(1.0);
    ASSERT_TRUE(rig.waitUntil([&] { return log.all().size() >= 2; }));
    rig.runtime->flush();
    {
        std::lock_guard lock(mutex);
        EXPECT_NE(std::ranges::find(statuses, ModelStatus::failed(damaged)), statuses.end());
    }
    EXPECT_FALSE(last().isReady()) << "nothing is loaded";
    rig.runtime->modelsDidChange();  // what the pane's refresh does
    rig.runtime->flush();
    EXPECT_FALSE(last().isReady());
}

// A transcription past its time limit: the engine's row says so, not that its model did not load.
TEST(SttRuntime, ATimedOutTranscriptionIsWhatTheEnginesRowSays) {
    Rig rig;
    FailureLog log;
    log.attach(*rig.runtime);
    std::mutex mutex;
    std::vector<ModelStatus> statuses;
    rig.runtime->hooks.onEngineModelStatusChanged = [&](SpeechToTextBackend, const ModelStatus& status) {
        std::lock_guard lock(mutex);
        statuses.push_back(status);
    };
    auto gate = std::make_shared<test::Rendezvous>();
    rig.engines[SpeechToTextBackend::appleSpeechAnalyzer]->onTranscribe = [gate](const CapturedAudio& audio, std::stop_token) {
        gate->pass();
        return std::expected<SpeechTranscriptResult, SpeechEngineError>(
            SpeechTranscriptResult{"late", SpeechToTextBackend::appleSpeechAnalyzer, audio.duration, {}, {}});
    };
    rig.holdFor(1.0);
    gate->waitForArrival();
    ASSERT_TRUE(rig.waitUntil([&] {
        rig.clock->advance(std::chrono::seconds(30));
        return log.all().size() >= 2;
    }));
    gate->open();
    rig.runtime->flush();
    std::lock_guard lock(mutex);
    EXPECT_NE(std::ranges::find(statuses, ModelStatus::failed(std::string(SttRuntime::transcriptionTimedOutReason))),
              statuses.end());
    EXPECT_EQ(std::ranges::find(statuses, ModelStatus::failed("the model did not load")), statuses.end());
}

// The microphone goes away in the middle of a take and cannot be started again: the take ends at
// once with what was heard, that audio is kept for reprocessing, and the notice says both.
TEST(SttRuntime, AMicrophoneGoneDuringATakeEndsItKeepingWhatItHeard) {
    using Mode = SpeechToTextConfiguration::ActivationMode;
    struct Case {
        Mode mode;
        CaptureStartFailure restart;  // why the microphone did not come back
        const char* notice;
    };
    const Case cases[] = {
        {Mode::holdToTalk, CaptureStartFailure::microphoneUnavailable, "Microphone disconnected — recording stopped"},
        {Mode::tapToToggle, CaptureStartFailure::microphoneUnavailable, "Microphone disconnected — recording stopped"},
        {Mode::holdToTalk, CaptureStartFailure::soundServerUnreachable, "Sound server stopped — the recording was cut short"},
    };
    for (const auto& [mode, restart, notice] : cases) {
        SCOPED_TRACE(std::string(enumName(mode)) + " " + notice);
        Rig rig([mode](SpeechToTextConfiguration& c) { c.activationMode = mode; });
        FailureLog log;
        log.attach(*rig.runtime);
        std::mutex mutex;
        std::vector<double> kept;
        std::vector<double> transcribed;
        rig.runtime->hooks.onRecoverableDictationAudio = [&](const CapturedAudio& audio, const SpeechToTextConfiguration&,
                                                             std::stop_token) {
            std::lock_guard lock(mutex);
            kept.push_back(audio.duration);
        };
        rig.engines[SpeechToTextBackend::appleSpeechAnalyzer]->onTranscribe = [&](const CapturedAudio& audio, std::stop_token) {
            std::lock_guard lock(mutex);
            transcribed.push_back(audio.duration);
            return std::expected<SpeechTranscriptResult, SpeechEngineError>(
                SpeechTranscriptResult{"what it heard", SpeechToTextBackend::appleSpeechAnalyzer, audio.duration, {}, {}});
        };
        // What the microphone recorded before it went away: one second.
        rig.recorder->clip = CapturedAudio(std::vector<float>(16000, 0.1f),
                                           CapturedAudio::canonicalSampleRate);
        if (mode == Mode::tapToToggle) rig.toggle();
        else rig.press();
        ASSERT_TRUE(rig.waitUntil([&] { return rig.recorder->isCapturing(); }));
        rig.clock->advance(std::chrono::seconds(2));

        rig.recorder->startResult = false;
        rig.recorder->startFailure = restart;
        rig.recorder->reportHealth(CaptureHealth::interrupted);
        ASSERT_TRUE(rig.waitUntil([&] { return log.all().size() >= 2; })) << "the take ends without a key";
        EXPECT_FALSE(rig.recorder->isCapturing());
        ASSERT_TRUE(rig.waitUntil([&] { return !rig.inserter->inserted().empty(); }));
        EXPECT_EQ(rig.inserter->inserted(), (std::vector<std::string>{"what it heard"}));
        EXPECT_EQ(log.all(), (std::vector<std::string>{"idle", std::string(notice) + " — Audio kept"}));
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(kept, std::vector<double>{1.0});
            EXPECT_EQ(transcribed, std::vector<double>{1.0});
        }
        if (mode == Mode::holdToTalk) rig.release();  // the key let go after the take ended starts nothing
        rig.runtime->flush();
        EXPECT_EQ(rig.inserter->inserted().size(), 1u);
        EXPECT_EQ(log.all().size(), 2u);
    }
}

TEST(SttRuntime, AnEndpointEngineNeedsNoDownloadedModel) {
    Rig rig([](SpeechToTextConfiguration& c) {
        c.backend = SpeechToTextBackend::localAPI;
        c.api.baseURL = "http://127.0.0.1:9";
    });
    std::mutex mutex;
    std::vector<ModelStatus> statuses;
    rig.runtime->hooks.onModelStatusChanged = [&](const ModelStatus& status) {
        std::lock_guard lock(mutex);
        statuses.push_back(status);
    };
    // The application reports the on-device models it found; endpoints are never among them.
    rig.runtime->updateAvailableSpeechBackends({SpeechToTextBackend::appleSpeechAnalyzer}, std::nullopt);
    rig.runtime->flush();
    std::lock_guard lock(mutex);
    ASSERT_FALSE(statuses.empty());
    EXPECT_NE(statuses.back(), ModelStatus::notDownloaded());
}

// A take whose engine has no model yet: while listening it says what releasing will fetch and how
// much; the transfer's thousands of reports reach the application a few times; "downloading" is
// said only for the transfer, never for a model that only loads from disk.
TEST(SttRuntime, ATakeSaysDownloadingOnlyWhileBytesAreFetchedAndNamesTheDownloadBeforehand) {
    Rig rig([](SpeechToTextConfiguration& c) { c.backend = SpeechToTextBackend::parakeet; });
    std::mutex mutex;
    std::vector<ModelStatus> statuses;
    std::vector<SttLiveInfo> infos;
    rig.runtime->hooks.onModelStatusChanged = [&](const ModelStatus& status) {
        std::lock_guard lock(mutex);
        statuses.push_back(status);
    };
    rig.runtime->hooks.onLiveInfoChanged = [&](const SttLiveInfo& info) {
        std::lock_guard lock(mutex);
        infos.push_back(info);
    };
    const auto progress = [](ModelDownloadProgress::Phase phase, double fraction) {
        return ModelDownloadProgress(phase, fraction, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    };
    auto& engine = *rig.engines[SpeechToTextBackend::parakeet];
    engine.onPrepare = [&](const ModelDownloadProgressReporter& reporter) {
        reporter.report(progress(ModelDownloadProgress::Phase::resolving, 0));
        for (int i = 0; i <= 5000; ++i) reporter.report(progress(ModelDownloadProgress::Phase::downloading, i / 5000.0));
        reporter.report(progress(ModelDownloadProgress::Phase::loading, 0));
        return true;
    };
    const auto downloading = [&] {
        std::lock_guard lock(mutex);
        return std::ranges::count_if(statuses, [](const ModelStatus& s) { return s.kind == ModelStatus::Kind::downloading; });
    };
    const auto clear = [&] {
        std::lock_guard lock(mutex);
        statuses.clear();
        infos.clear();
    };
    clear();
    rig.holdFor(1.0);
    ASSERT_TRUE(rig.waitUntil([&] { return rig.inserter->inserted().size() == 1; }));
    {
        std::lock_guard lock(mutex);
        const auto listening = std::ranges::find_if(infos, [](const SttLiveInfo& i) { return i.activity == SttActivity::recording; });
        ASSERT_NE(listening, infos.end());
        EXPECT_EQ(listening->downloadBytesOnStop, 713'975'456);
        EXPECT_TRUE(listening->endsOnRelease);
        // Release used to say "downloading…" before anything was fetched; only the transfer says it now.
        EXPECT_EQ(std::ranges::count(statuses, ModelStatus::downloading()), 0);
        EXPECT_EQ(std::ranges::count(statuses, ModelStatus::downloading(0.0)), 1);
        EXPECT_GE(std::ranges::count(statuses, ModelStatus::ready()), 1);
    }
    EXPECT_LE(downloading(), 3) << "the first report, the completed transfer and nothing between in the same instant";

    // The model is here now: loading it says nothing about downloading.
    engine.onPrepare = [&](const ModelDownloadProgressReporter& reporter) {
        reporter.report(progress(ModelDownloadProgress::Phase::loading, 0.5));
        return true;
    };
    clear();
    rig.holdFor(1.0);
    ASSERT_TRUE(rig.waitUntil([&] { return rig.inserter->inserted().size() == 2; }));
    EXPECT_EQ(downloading(), 0);
}

// Tap-to-toggle takes as scripts of what the person and the microphone do. Every script ends
// with the microphone released and the words typed, and a following tap must start a new take:
// the activation policy and the session never disagree about whether a take records.
TEST(SttRuntime, ToggledTakesEndOnTheSecondTapSilenceTheLimitOrALostInput) {
    struct Case {
        const char* name;
        bool vad;
        std::function<void(Rig&)> script;  // runs from a started toggled take to its end
        std::vector<std::string> typed;
    };
    const auto speakThenFallSilent = [](Rig& rig) {
        for (int i = 0; i < 5; ++i) {
            rig.recorder->deliver(std::vector<float>(480, 0.3f));
            rig.clock->advance(std::chrono::milliseconds(100));
        }
        for (int i = 0; i < 10 && rig.recorder->isCapturing(); ++i) {
            rig.recorder->deliver(std::vector<float>(480, 0.0f));
            rig.clock->advance(std::chrono::milliseconds(100));
            rig.runtime->flush();
        }
    };
    const std::vector<Case> cases = {
        {"second tap", false, [](Rig& rig) { rig.toggle(); }, {"heard"}},
        {"second tap with voice detection on", true, [](Rig& rig) { rig.toggle(); }, {"heard"}},
        {"voice-activity silence", true, speakThenFallSilent, {"heard"}},
        {"maximum length", false,
         [](Rig& rig) { rig.clock->advance(std::chrono::seconds(301)); }, {"heard"}},
        {"input lost once, then second tap", false,
         [](Rig& rig) {
             rig.recorder->reportHealth(CaptureHealth::interrupted);
             ASSERT_TRUE(rig.waitUntil([&] {
                 const auto calls = rig.recorder->calls();
                 return std::count(calls.begin(), calls.end(), "start") == 2 && rig.recorder->isCapturing();
             }));
             rig.toggle();
         },
         {"heard"}},
        {"input lost for good", false,
         [](Rig& rig) {
             for (int i = 0; i <= SttRuntime::maximumInputRecoveries; ++i) {
                 ASSERT_TRUE(rig.waitUntil([&] { return rig.recorder->isCapturing(); }));
                 const auto starts = std::ranges::count(rig.recorder->calls(), std::string("start"));
                 rig.recorder->reportHealth(CaptureHealth::interrupted);
                 if (i < SttRuntime::maximumInputRecoveries) {
                     ASSERT_TRUE(rig.waitUntil(
                         [&] { return std::ranges::count(rig.recorder->calls(), std::string("start")) > starts; }));
                 }
             }
         },
         {"heard"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig([&](SpeechToTextConfiguration& configuration) {
            configuration.activationMode = SpeechToTextConfiguration::ActivationMode::tapToToggle;
            configuration.vad.enabled = c.vad;
        });
        rig.toggle();
        ASSERT_TRUE(rig.waitUntil([&] { return rig.recorder->isCapturing(); }));
        rig.clock->advance(std::chrono::seconds(2));
        c.script(rig);
        ASSERT_TRUE(rig.waitUntil([&] { return rig.inserter->inserted().size() == c.typed.size(); }));
        EXPECT_EQ(rig.inserter->inserted(), c.typed);
        EXPECT_FALSE(rig.recorder->isCapturing());

        rig.clock->advance(std::chrono::seconds(2));
        rig.toggle();
        EXPECT_TRUE(rig.waitUntil([&] { return rig.recorder->isCapturing(); })) << "the next tap starts a take";
        rig.clock->advance(std::chrono::seconds(2));
        rig.toggle();
        EXPECT_TRUE(rig.waitUntil([&] { return rig.inserter->inserted().size() == c.typed.size() + 1; }));
    }
}

TEST(SttRuntime, EscapeCancelsAToggledTake) {
    Rig rig([](SpeechToTextConfiguration& c) {
        c.activationMode = SpeechToTextConfiguration::ActivationMode::tapToToggle;
    });
    test::LogCapture logs;
    const auto menuEscape = [&rig] {
        rig.ownMenuOpen = true;
        rig.send(InputEvent::keyDown(KeyCode::escape, Modifier{}));
        rig.send(InputEvent::keyUp(KeyCode::escape, Modifier{}));
        rig.ownMenuOpen = false;
    };
    const auto goesOnLines = [&logs] {
        const auto messages = logs.messages("stt.runtime");
        return std::count(messages.begin(), messages.end(),
                          "Escape went to the application's own menu or dialog; the take goes on");
    };
    // Closing the tray menu with no take running says nothing about a take.
    menuEscape();
    rig.toggle();
    ASSERT_TRUE(rig.waitUntil([&] { return rig.recorder->isCapturing(); }));
    EXPECT_EQ(goesOnLines(), 0);
    rig.clock->advance(std::chrono::seconds(2));
    // Escape that closes one of the application's own menus is not for the take.
    menuEscape();
    EXPECT_TRUE(rig.waitUntil([&] { return goesOnLines() == 1; }));
    EXPECT_TRUE(rig.recorder->isCapturing());
    rig.send(InputEvent::keyDown(KeyCode::escape, Modifier{}));
    rig.send(InputEvent::keyUp(KeyCode::escape, Modifier{}));
    ASSERT_TRUE(rig.waitUntil([&] { return !rig.recorder->isCapturing(); }));
    EXPECT_EQ(rig.engines[SpeechToTextBackend::appleSpeechAnalyzer]->transcribeCalls, 0);

    rig.clock->advance(std::chrono::seconds(2));
    rig.toggle();
    EXPECT_TRUE(rig.waitUntil([&] { return rig.recorder->isCapturing(); })) << "the next tap starts a take";
}

// A tap while the previous take is still being transcribed starts nothing; it must not leave the
// policy believing a take records, or the next tap would only "stop" it.
TEST(SttRuntime, ATapDuringTranscriptionDoesNotSwallowTheNextTap) {
    Rig rig([](SpeechToTextConfiguration& c) {
        c.activationMode = SpeechToTextConfiguration::ActivationMode::tapToToggle;
    });
    auto gate = std::make_shared<test::Rendezvous>();
    rig.engines[SpeechToTextBackend::appleSpeechAnalyzer]->onTranscribe = [gate](const CapturedAudio& audio, std::stop_token) {
        gate->pass();
        return std::expected<SpeechTranscriptResult, SpeechEngineError>(
            SpeechTranscriptResult{"first", SpeechToTextBackend::appleSpeechAnalyzer, audio.duration, {}, {}});
    };
    rig.toggle();
    ASSERT_TRUE(rig.waitUntil([&] { return rig.recorder->isCapturing(); }));
    rig.clock->advance(std::chrono::seconds(2));
    rig.toggle();
    gate->waitForArrival();
    rig.clock->advance(std::chrono::seconds(1));
    rig.toggle();  // transcribing: ignored
    gate->open();
    ASSERT_TRUE(rig.waitUntil([&] { return !rig.inserter->inserted().empty(); }));
    rig.clock->advance(std::chrono::seconds(2));
    rig.toggle();
    EXPECT_TRUE(rig.waitUntil([&] { return rig.recorder->isCapturing(); }));
}

std::expected<SpeechTranscriptResult, SpeechEngineError> heard(const std::string& text, const CapturedAudio& audio) {
    return SpeechTranscriptResult{text, SpeechToTextBackend::appleSpeechAnalyzer, audio.duration, {}, {}};
}

// Dictation switched off and on while a take is being transcribed: when that take lands, the old
// runtime's stop must leave the shared microphone, and the handlers on it, to the new take.
TEST(SttRuntime, ARuntimeStoppedDuringATranscriptionLeavesTheNextTakeAlone) {
    Rig rig;
    auto gate = std::make_shared<test::Rendezvous>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    rig.engines[SpeechToTextBackend::appleSpeechAnalyzer]->onTranscribe = [gate, calls](const CapturedAudio& audio,
                                                                                        std::stop_token) {
        const int call = ++*calls;
        if (call == 1) gate->pass();
        return heard(call == 1 ? "first" : "second", audio);
    };
    rig.holdFor(1.0);
    gate->waitForArrival();
    rig.runtime->stop();
    auto next = rig.makeRuntime();
    ASSERT_TRUE(next->start());
    rig.tap->handler(InputEvent::modifiersChanged(Modifier::control | Modifier::option, {}));
    next->flush();
    ASSERT_TRUE(rig.waitUntil([&] { return rig.recorder->isCapturing(); }));
    const int handlers = rig.recorder->installedHandlers();
    rig.recorder->clearCalls();

    gate->open();
    ASSERT_TRUE(rig.waitUntil([&] { return rig.inserter->inserted().size() == 1; }));
    // The old runtime has finished its stop once nothing holds it any more.
    ASSERT_TRUE(rig.waitUntil([&] { return rig.runtime.use_count() == 1; }));
    rig.runtime->flush();
    EXPECT_TRUE(rig.recorder->isCapturing());
    EXPECT_EQ(rig.recorder->installedHandlers(), handlers);
    EXPECT_EQ(rig.recorder->calls(), std::vector<std::string>{});

    rig.clock->advance(std::chrono::seconds(1));
    rig.tap->handler(InputEvent::modifiersChanged(Modifier{}, {}));
    next->flush();
    ASSERT_TRUE(rig.waitUntil([&] { return rig.inserter->inserted().size() == 2; }));
    EXPECT_EQ(rig.inserter->inserted(), (std::vector<std::string>{"first", "second"}));
    next->stop();
    next->flush();
}

// A take's delivery waits for the deliveries of the takes recorded before it, however slow, and
// no press ends one. Dictation switched off and on while the first take is still transcribing
// makes the next takes' transcripts ready first; the first delivery then blocks in the inserter.
TEST(SttRuntime, TakesDeliverOnceEachInTheOrderTheyWereRecordedWhateverIsReadyFirst) {
    Rig rig;
    auto slowTranscript = std::make_shared<test::Rendezvous>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    rig.engines[SpeechToTextBackend::appleSpeechAnalyzer]->onTranscribe = [slowTranscript, calls](
                                                                               const CapturedAudio& audio, std::stop_token) {
        const int call = ++*calls;
        if (call == 1) slowTranscript->pass();
        return heard(call == 1 ? "one" : call == 2 ? "two" : "three", audio);
    };
    auto slowDelivery = std::make_shared<test::Rendezvous>();
    rig.inserter->before = [slowDelivery](const std::string& text, std::stop_token) {
        if (text == "one") slowDelivery->pass();
        return true;
    };
    rig.holdFor(1.0);
    slowTranscript->waitForArrival();
    rig.runtime->stop();  // the take under way finishes
    auto next = rig.makeRuntime();
    ASSERT_TRUE(next->start());
    const auto holdOnNext = [&] {
        rig.tap->handler(InputEvent::modifiersChanged(Modifier::control | Modifier::option, {}));
        next->flush();
        ASSERT_TRUE(rig.waitUntil([&] { return rig.recorder->isCapturing(); }));
        rig.clock->advance(std::chrono::seconds(1));
        rig.tap->handler(InputEvent::modifiersChanged(Modifier{}, {}));
        next->flush();
    };
    holdOnNext();
    ASSERT_TRUE(rig.waitUntil([&] { return rig.turns->waiting() == 1; }));
    holdOnNext();
    ASSERT_TRUE(rig.waitUntil([&] { return rig.turns->waiting() == 2; }));
    EXPECT_EQ(rig.inserter->inserted(), std::vector<std::string>{});

    slowTranscript->open();
    slowDelivery->waitForArrival();
    EXPECT_EQ(rig.turns->waiting(), 2u);
    EXPECT_EQ(rig.inserter->inserted(), std::vector<std::string>{});
    slowDelivery->open();
    ASSERT_TRUE(rig.waitUntil([&] { return rig.inserter->inserted().size() == 3; }));
    ASSERT_TRUE(rig.waitUntil([&] { return rig.runtime.use_count() == 1; }));  // the old runtime settled
    next->stop();
    next->flush();
    EXPECT_EQ(rig.inserter->inserted(), (std::vector<std::string>{"one", "two", "three"}));
}

// The next press comes while the first take's insertion still waits on the destination: that
// delivery goes on and the second take's follows it. A quit meanwhile lets the first finish and
// ends the second's wait: nothing of it is typed, and its audio stays for Reprocess.
TEST(SttRuntime, APressDuringADeliveryWaitsForItAndAQuitEndsOnlyTheWait) {
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit while the second take waits" : "both land");
        Rig rig;
        test::LogCapture logs;
        auto calls = std::make_shared<std::atomic<int>>(0);
        rig.engines[SpeechToTextBackend::appleSpeechAnalyzer]->onTranscribe = [calls](const CapturedAudio& audio,
                                                                                      std::stop_token) {
            return heard(++*calls == 1 ? "one" : "two", audio);
        };
        auto slowDelivery = std::make_shared<test::Rendezvous>();
        rig.inserter->before = [slowDelivery](const std::string& text, std::stop_token) {
            if (text == "one") slowDelivery->pass();
            return true;
        };
        rig.holdFor(1.0);
        slowDelivery->waitForArrival();
        rig.holdFor(1.0);
        ASSERT_TRUE(rig.waitUntil([&] { return rig.turns->waiting() == 1; }));
        if (!quit) {
            slowDelivery->open();
            ASSERT_TRUE(rig.waitUntil([&] { return rig.inserter->inserted().size() == 2; }));
            EXPECT_EQ(rig.inserter->inserted(), (std::vector<std::string>{"one", "two"}));
            EXPECT_EQ(rig.notes(), (std::vector<std::string>{"recoverable audio", "attempt one", "delivery one -> one",
                                                             "recoverable audio", "attempt two", "delivery two -> two"}));
            continue;
        }
        // As the application quits: the take under way may finish, then it is dropped.
        rig.runtime->stop(SttRuntime::TakeInFlight::finish);
        EXPECT_EQ(rig.runtime->finishingTake(), SttRuntime::FinishingTake::underWay);
        auto dropped = std::async(std::launch::async, [&] { rig.runtime->stop(SttRuntime::TakeInFlight::cancel); });
        ASSERT_TRUE(rig.waitUntil([&] { return rig.turns->waiting() == 0; }));
        slowDelivery->open();
        dropped.get();
        EXPECT_EQ(rig.inserter->inserted(), std::vector<std::string>{"one"});
        EXPECT_EQ(rig.notes(), (std::vector<std::string>{"recoverable audio", "attempt one", "delivery one -> one",
                                                         "recoverable audio"}));
        const auto said = logs.messages("stt.runtime");
        EXPECT_EQ(std::count_if(said.begin(), said.end(),
                                [](const std::string& line) {
                                    return line.find("stopped while an earlier take was still being delivered") !=
                                           std::string::npos;
                                }),
                  1);
    }
}

// Each take is checked against the window it was spoken in, even when the next takes are pressed
// while it waits its turn: the second take's window is not the third's. At the deliveries the
// person is in the second take's window: the first and third takes are kept, not typed there.
TEST(SttRuntime, EachTakeWaitingItsTurnIsCheckedAgainstItsOwnPressWindow) {
    using Focus = InsertionWitnessing::FocusedWindow;
    const Focus first{0x1200007, 4101, "org.xfce.mousepad"};
    const Focus second{0x1400003, 5001, "xterm"};
    const Focus third{0x1600003, 4200, "org.gnome.Calculator"};
    Rig rig;
    auto calls = std::make_shared<std::atomic<int>>(0);
    rig.engines[SpeechToTextBackend::appleSpeechAnalyzer]->onTranscribe = [calls](const CapturedAudio& audio,
                                                                                  std::stop_token) {
        const int call = ++*calls;
        return heard(call == 1 ? "one" : call == 2 ? "two" : "three", audio);
    };
    auto slowDelivery = std::make_shared<test::Rendezvous>();
    rig.inserter->before = [slowDelivery](const std::string& text, std::stop_token) {
        if (text == "one") slowDelivery->pass();
        return true;
    };
    rig.inserter->stillThere = [&rig](const SpokenWindow& spoken) {
        return !spoken.window || spoken.window == rig.witness->focusedWindow();
    };
    rig.witness->focusOn(first);
    rig.holdFor(1.0);
    slowDelivery->waitForArrival();
    rig.witness->focusOn(second);
    rig.holdFor(1.0);
    ASSERT_TRUE(rig.waitUntil([&] { return rig.turns->waiting() == 1; }));
    rig.witness->focusOn(third);
    rig.holdFor(1.0);  // pressed while the second take waits its turn
    ASSERT_TRUE(rig.waitUntil([&] { return rig.turns->waiting() == 2; }));

    rig.witness->focusOn(second);
    slowDelivery->open();
    ASSERT_TRUE(rig.waitUntil([&] { return rig.turns->waiting() == 0 && rig.notes().size() == 9; }));
    std::lock_guard lock(rig.inserter->mutex);
    std::vector<std::optional<std::uint64_t>> windows;
    for (const auto& spoken : rig.inserter->spokenInto) windows.push_back(spoken.window);
    EXPECT_EQ(windows, (std::vector<std::optional<std::uint64_t>>{first.window, second.window, third.window}));
    EXPECT_EQ(rig.inserter->texts, std::vector<std::string>{"two"});
    EXPECT_EQ(rig.inserter->kept, (std::vector<std::string>{"one", " three"}));  // joined, as it follows two
}

// A sound server that does not answer at the press delays no recording: the start delay's
// question goes unanswered and the take starts on time; a press that could not record says so;
// a tap inside the start delay still asks for nothing.
TEST(SttRuntime, AStalledSoundServerAtThePressDelaysNothingAndAPressThatCannotRecordSaysWhy) {
    const std::string notAnswering = "The sound server is not answering — try again in a moment";
    struct Case {
        std::string name;
        bool tap;         // released before the start delay is over
        bool startFails;  // the stream never opens
        bool slowStart;   // the stream opens two seconds late, and the key is let go before any audio
        std::vector<std::string> typed;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"held past the stall", false, false, false, {"on time"}, {"idle"}},
        {"the stream never opens", false, true, false, {}, {"idle", notAnswering}},
        {"released before the late stream carried audio", false, false, true, {}, {"idle", notAnswering}},
        {"a tap inside the start delay", true, false, false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server's answer never comes while the test runs.
        auto stalled = std::make_shared<test::Rendezvous>();
        Rig rig([](SpeechToTextConfiguration& configuration) { configuration.hotkeyStartDelay = 0.15; }, nullptr,
                [stalled](SttRuntime::Dependencies& d) {
                    d.audioStateSnapshot = [stalled] {
                        stalled->pass();
                        return MicStartDelayPolicy::AudioState{};
                    };
                });
        FailureLog log;
        log.attach(*rig.runtime);
        rig.engines[SpeechToTextBackend::appleSpeechAnalyzer]->onTranscribe = [](const CapturedAudio& audio,
                                                                                 std::stop_token) {
            return heard("on time", audio);
        };
        if (c.startFails) {
            rig.recorder->startResult = false;
            rig.recorder->startFailure = CaptureStartFailure::failed;
        }
        if (c.slowStart) {
            rig.recorder->clip.reset();
            rig.recorder->onStart = [&rig] { rig.clock->advance(std::chrono::seconds(2)); };
        }
        rig.press();
        stalled->waitForArrival();
        if (c.tap) rig.release();
        rig.clock->advance(std::chrono::milliseconds(150));
        rig.runtime->flush();
        if (!c.tap && !c.startFails) {
            ASSERT_TRUE(rig.waitUntil([&] { return rig.recorder->isCapturing(); }));
            rig.clock->advance(std::chrono::seconds(1));
            rig.release();
        }
        ASSERT_TRUE(rig.waitUntil([&] { return log.all().size() >= c.told.size(); }));
        ASSERT_TRUE(rig.waitUntil([&] { return rig.inserter->inserted().size() >= c.typed.size(); }));
        rig.runtime->flush();
        EXPECT_EQ(log.all(), c.told);
        EXPECT_EQ(rig.inserter->inserted(), c.typed);
        if (c.tap) {
            EXPECT_EQ(rig.recorder->calls(), std::vector<std::string>{});
        }
        stalled->open();
    }
}

// A sound server that keeps the microphone's start waiting holds neither the release nor the
// runtime's stop (a quit): the start waits for it off the runtime's queue. A release meanwhile is
// told that the server is not answering and starts nothing; a server that answers while the key
// is held records the take.
TEST(SttRuntime, AStartWaitingForTheSoundServerHoldsNeitherTheReleaseNorTheStop) {
    const std::string notAnswering = "The sound server is not answering — try again in a moment";
    enum class Then { release, stop, answer };
    for (const auto then : {Then::release, Then::stop, Then::answer}) {
        SCOPED_TRACE(then == Then::release ? "released" : then == Then::stop ? "stopped" : "answered");
        struct Server {
            std::mutex mutex;
            std::condition_variable_any changed;
            bool answers = false;
            int waiting = 0;
        };
        auto server = std::make_shared<Server>();
        Rig rig;
        FailureLog log;
        log.attach(*rig.runtime);
        rig.engines[SpeechToTextBackend::appleSpeechAnalyzer]->onTranscribe = [](const CapturedAudio& audio,
                                                                                 std::stop_token) {
            return heard("after the wait", audio);
        };
        rig.recorder->onAwaitSoundServer = [server](std::stop_token stop) {
            std::unique_lock lock(server->mutex);
            ++server->waiting;
            server->changed.notify_all();
            server->changed.wait(lock, stop, [&] { return server->answers; });
        };
        const auto answer = [server] {
            std::lock_guard lock(server->mutex);
            server->answers = true;
            server->changed.notify_all();
        };
        const auto within = [](std::function<void()> work) {
            return std::async(std::launch::async, std::move(work)).wait_for(std::chrono::seconds(10)) ==
                   std::future_status::ready;
        };
        rig.press();
        ASSERT_TRUE(rig.waitUntil([&] {
            std::lock_guard lock(server->mutex);
            return server->waiting == 1;
        }));
        rig.clock->advance(std::chrono::seconds(2));
        switch (then) {
            case Then::release:
                ASSERT_TRUE(within([&] { rig.release(); })) << "the release waited for the sound server";
                ASSERT_TRUE(rig.waitUntil([&] { return std::ranges::count(log.all(), notAnswering) == 1; }))
                    << (log.all().empty() ? std::string("nothing said") : log.all().back());
                answer();
                break;
            case Then::stop:
                ASSERT_TRUE(within([&] { rig.runtime->stop(); })) << "the stop waited for the sound server";
                break;
            case Then::answer:
                answer();
                ASSERT_TRUE(rig.waitUntil([&] { return rig.recorder->isCapturing(); }));
                rig.clock->advance(std::chrono::seconds(1));
                rig.release();
                ASSERT_TRUE(rig.waitUntil([&] { return rig.inserter->inserted().size() == 1; }));
                EXPECT_EQ(rig.inserter->inserted(), std::vector<std::string>{"after the wait"});
                break;
        }
        rig.runtime->flush();
        if (then != Then::answer) {
            EXPECT_EQ(rig.recorder->calls(), std::vector<std::string>{});
            EXPECT_TRUE(rig.inserter->inserted().empty());
        }
    }
}

// The stream lost mid-take ends the capture at once and says the recording was cut short, also
// when the key is let go before the microphone could come back; an input that does come back
// (a sound server killed and restarted at once) goes on recording, and the take that lands says
// it has a gap, its audio kept.
TEST(SttRuntime, AStreamLostMidTakeSaysTheRecordingWasCutShortOrHasAGap) {
    for (const bool cameBack : {false, true}) {
        SCOPED_TRACE(cameBack ? "came back" : "released at once");
        Rig rig;
        FailureLog log;
        log.attach(*rig.runtime);
        rig.engines[SpeechToTextBackend::appleSpeechAnalyzer]->onTranscribe = [](const CapturedAudio& audio,
                                                                                 std::stop_token) {
            return heard("what it heard", audio);
        };
        rig.recorder->clip = CapturedAudio(std::vector<float>(16000, 0.1f), CapturedAudio::canonicalSampleRate);
        rig.press();
        ASSERT_TRUE(rig.waitUntil([&] { return rig.recorder->isCapturing(); }));
        rig.clock->advance(std::chrono::seconds(1));
        rig.recorder->clearCalls();
        rig.recorder->interruption = CaptureStartFailure::soundServerUnreachable;
        rig.recorder->reportHealth(CaptureHealth::interrupted);
        if (cameBack) {
            ASSERT_TRUE(rig.waitUntil([&] { return std::ranges::count(rig.recorder->calls(), "start") == 1; }));
            rig.runtime->flush();
            for (int i = 0; i < 3; ++i) rig.recorder->deliver(std::vector<float>(480, 0.1f));
            rig.runtime->flush();
        }
        rig.release();
        ASSERT_TRUE(rig.waitUntil([&] { return !rig.inserter->inserted().empty(); }));
        const std::string kept = " — Audio kept";  // the words landed: nothing to reprocess
        const std::vector<std::string> told{
            "idle", cameBack ? "Sound server restarted — the recording has a gap" + kept
                             : "Sound server stopped — the recording was cut short" + kept};
        ASSERT_TRUE(rig.waitUntil([&] { return log.all().size() >= told.size(); }));
        rig.runtime->flush();
        EXPECT_EQ(log.all(), told);
    }
}

// A microphone that paused for a second and went on (too short for the heartbeat): the words land
// and the take says it has a gap, without offering to type them again.
TEST(SttRuntime, AStreamThatPausedAndWentOnSaysTheTakeHasAGap) {
    for (const double missing : {0.0, 0.5, 1.5}) {
        SCOPED_TRACE(missing);
        Rig rig;
        FailureLog log;
        log.attach(*rig.runtime);
        rig.engines[SpeechToTextBackend::appleSpeechAnalyzer]->onTranscribe = [](const CapturedAudio& audio,
                                                                                 std::stop_token) {
            return heard("what it heard", audio);
        };
        rig.recorder->clip = CapturedAudio(std::vector<float>(16000, 0.1f), CapturedAudio::canonicalSampleRate);
        rig.recorder->missingSeconds = missing;
        rig.press();
        ASSERT_TRUE(rig.waitUntil([&] { return rig.recorder->isCapturing(); }));
        rig.recorder->deliver(std::vector<float>(480, 0.1f));
        rig.clock->advance(std::chrono::seconds(3));
        rig.release();
        ASSERT_TRUE(rig.waitUntil([&] { return !rig.inserter->inserted().empty(); }));
        const std::vector<std::string> told =
            missing > 0 ? std::vector<std::string>{"idle", "Microphone interrupted — the recording has a gap — Audio kept"}
                        : std::vector<std::string>{"idle"};
        ASSERT_TRUE(rig.waitUntil([&] { return log.all().size() >= told.size(); }));
        rig.runtime->flush();
        EXPECT_EQ(log.all(), told);
        EXPECT_EQ(rig.inserter->inserted(), (std::vector<std::string>{"what it heard"}));
    }
}

// The hooks that decide what "Reprocess Previous Audio" offers, in the order the runtime called them.
void journalKeptAudio(Rig& rig) {
    rig.runtime->hooks.onDictationAudioLanded = [&rig] { rig.note("audio landed"); };
    rig.runtime->hooks.onPressKeptNoAudio = [&rig] { rig.note("kept no audio"); };
    rig.runtime->hooks.onDictationAudioRecoveryDiscarded = [&rig] { rig.note("audio discarded"); };
}

std::vector<std::string> keptAudioNotes(Rig& rig) {
    std::vector<std::string> out;
    for (const auto& line : rig.notes())
        if (line == "recoverable audio" || line.starts_with("audio ") || line == "kept no audio") out.push_back(line);
    return out;
}

// Every way a press ends that leaves no audio of its own, and what it does with the audio kept
// from the take before: audio whose words landed goes (a refused start never leaves it for
// Reprocess to type again); audio of a take that did not land stays, the person's words, however
// many taps to check the microphone come after it.
TEST(SttRuntime, APressWithoutAudioLetsGoOnlyOfAudioWhoseWordsLanded) {
    Rig rig;
    FailureLog log;
    log.attach(*rig.runtime);
    journalKeptAudio(rig);
    auto& engine = rig.engines[SpeechToTextBackend::appleSpeechAnalyzer];
    engine->onTranscribe = [](const CapturedAudio& audio, std::stop_token) { return heard("words", audio); };
    const auto settle = [&](std::size_t told) {
        EXPECT_TRUE(rig.waitUntil([&] { return log.all().size() >= told; }));
        rig.runtime->flush();
    };
    rig.holdFor(1.0);
    settle(1);
    EXPECT_EQ(keptAudioNotes(rig), (std::vector<std::string>{"recoverable audio", "audio landed"}));

    // Refused: no sound server, the microphone busy.
    for (const auto why : {CaptureStartFailure::soundServerUnreachable, CaptureStartFailure::busy}) {
        rig.recorder->startResult = false;
        rig.recorder->startFailure = why;
        rig.clock->advance(std::chrono::seconds(2));  // no double tap
        const auto before = log.all().size();
        rig.press();
        settle(before + 1);
        rig.release();
        rig.recorder->startResult = true;
    }
    EXPECT_EQ(keptAudioNotes(rig),
              (std::vector<std::string>{"recoverable audio", "audio landed", "kept no audio", "kept no audio"}));

    // A take that failed keeps its audio, which never counts as landed; a silent take after it
    // and one too short to hold any audio leave it be.
    engine->onTranscribe = [](const CapturedAudio&, std::stop_token) {
        return std::expected<SpeechTranscriptResult, SpeechEngineError>(
            std::unexpected(OpenAIClientError::transport("curl 7")));
    };
    rig.clock->advance(std::chrono::seconds(2));
    auto before = log.all().size();
    rig.holdFor(1.0);
    settle(before + 2);
    EXPECT_EQ(log.all().back(), "Speech endpoint unreachable — Audio kept — Reprocess Previous Audio in the menu");
    engine->onTranscribe = [](const CapturedAudio& audio, std::stop_token) { return heard("[BLANK_AUDIO]", audio); };
    for (const auto& clip : {std::optional(CapturedAudio(std::vector<float>(8000, 0.0f), CapturedAudio::canonicalSampleRate)),
                             std::optional<CapturedAudio>()}) {
        rig.recorder->clip = clip;
        rig.clock->advance(std::chrono::seconds(2));
        before = log.all().size();
        rig.press();
        ASSERT_TRUE(rig.waitUntil([&] { return rig.recorder->isCapturing(); }));
        rig.recorder->deliver(std::vector<float>(480, 0.0f));
        rig.clock->advance(std::chrono::seconds(1));
        rig.release();
        settle(before + 1);
        EXPECT_EQ(log.all().back(), "idle") << "silence is the person's: nothing is said";
    }
    EXPECT_EQ(keptAudioNotes(rig),
              (std::vector<std::string>{"recoverable audio", "audio landed", "kept no audio", "kept no audio",
                                        "recoverable audio", "kept no audio", "kept no audio"}));
}

// A microphone that runs and sends nothing (a suspended source) is told as such whatever the
// hold's length, not only once the first-buffer budget ran out; a tap too quick for any
// microphone to have sent stays quiet, as does a microphone that sent silence.
TEST(SttRuntime, AMicrophoneThatSentNothingSaysSoWhateverTheHold) {
    struct Case {
        std::string name;
        double hold;
        bool buffers;
        std::vector<std::string> told;
        bool budgetRunsOut = false;  // the capture reports the input interrupted 5 s in
    };
    const std::string silent = "The microphone sent no sound — nothing was recorded; check that it is connected and not muted";
    const Case cases[] = {
        {"no buffers, a 2 s hold", 2.0, false, {"idle", silent}},
        {"no buffers, a 6 s hold past the first-buffer budget", 6.0, false, {"idle", silent}, true},
        {"no buffers, a 1 s hold", 1.0, false, {"idle", silent}},
        {"no buffers, a tap", 0.4, false, {"idle"}},
        {"silence in its buffers", 2.0, true, {"idle"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        FailureLog log;
        log.attach(*rig.runtime);
        journalKeptAudio(rig);
        rig.recorder->clip = c.buffers ? std::optional(CapturedAudio(std::vector<float>(16000, 0.0f),
                                                                     CapturedAudio::canonicalSampleRate))
                                       : std::nullopt;
        rig.press();
        ASSERT_TRUE(rig.waitUntil([&] { return rig.recorder->isCapturing(); }));
        if (c.buffers) rig.recorder->deliver(std::vector<float>(480, 0.0f));
        rig.runtime->flush();
        if (c.budgetRunsOut) {
            rig.clock->advance(std::chrono::seconds(5));
            rig.recorder->interruption = CaptureStartFailure::failed;
            rig.recorder->reportHealth(CaptureHealth::interrupted);
            ASSERT_TRUE(rig.waitUntil([&] { return std::ranges::count(rig.recorder->calls(), "start") == 2; }));
            rig.runtime->flush();
        }
        rig.clock->advance(std::chrono::milliseconds(static_cast<int>((c.hold - (c.budgetRunsOut ? 5 : 0)) * 1000)));
        rig.release();
        ASSERT_TRUE(rig.waitUntil([&] { return log.all().size() >= c.told.size(); }));
        rig.runtime->flush();
        EXPECT_EQ(log.all(), c.told);
        EXPECT_TRUE(rig.inserter->inserted().empty());
    }
}

// A press held past a second whose microphone sent nothing is told so, counted from the press:
// the start delay is part of the hold. A tap is not.
TEST(SttRuntime, ADeadMicrophoneIsToldFromThePressNotFromTheStartDelay) {
    const std::string silent = "The microphone sent no sound — nothing was recorded; check that it is connected and not muted";
    for (const auto& [hold, told] : {std::pair{1.1, std::vector<std::string>{"idle", silent}},
                                     std::pair{0.6, std::vector<std::string>{"idle"}}}) {
        SCOPED_TRACE(hold);
        Rig rig([](SpeechToTextConfiguration& c) { c.hotkeyStartDelay = 0.2; });
        FailureLog log;
        log.attach(*rig.runtime);
        rig.recorder->clip = std::nullopt;
        rig.press();
        rig.clock->advance(std::chrono::milliseconds(200));
        ASSERT_TRUE(rig.waitUntil([&] { return rig.recorder->isCapturing(); }));
        rig.clock->advance(std::chrono::milliseconds(static_cast<int>(std::lround((hold - 0.2) * 1000))));
        rig.release();
        ASSERT_TRUE(rig.waitUntil([&] { return log.all().size() >= told.size(); }));
        rig.runtime->flush();
        EXPECT_EQ(log.all(), told);
    }
}

// An endpoint on this machine that answers a take of speech with no words: the person is told,
// and offered the kept audio; a take of a quiet room that gets the same answer ends quietly.
TEST(SttRuntime, SpeechThatGaveNoWordsIsToldAndSilenceIsNot) {
    test::LocalHTTPServer server;
    std::mutex mutex;
    std::string reply;
    server.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(mutex);
        response.set_content(nlohmann::json{{"text", reply}}.dump(), "application/json");
    });
    server.start();
    const APIEndpointConfig api{"http://127.0.0.1:" + std::to_string(server.port()) + "/v1", "", "whisper-1"};
    auto endpoint = HTTPTranscriber::forEndpoint(SpeechToTextBackend::localAPI, api, std::make_shared<CurlHTTPTransport>());
    ASSERT_TRUE(endpoint);
    const auto engine = std::make_shared<HTTPTranscriber>(std::move(*endpoint));
    std::vector<float> speech(16000, 0.0f);
    for (std::size_t i = 0; i < speech.size(); ++i) speech[i] = 0.2f * static_cast<float>(std::sin(0.09 * static_cast<double>(i)));
    const std::vector<float> quietRoom(16000, 0.002f);
    struct Case {
        std::string reply;
        const std::vector<float>* clip;
        std::vector<std::string> told;
    };
    const std::vector<std::string> notRecognised{"idle",
                                                 "Nothing was recognised — Audio kept — Reprocess Previous Audio in the menu"};
    const Case cases[] = {
        {"", &speech, notRecognised},
        {" ", &speech, notRecognised},
        {"[BLANK_AUDIO]", &speech, notRecognised},
        {"[BLANK_AUDIO]", &quietRoom, {"idle"}},
        {"", &quietRoom, {"idle"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.reply + "'" + (c.clip == &speech ? " for speech" : " for a quiet room"));
        {
            std::lock_guard lock(mutex);
            reply = c.reply;
        }
        Rig rig({}, engine);
        FailureLog log;
        log.attach(*rig.runtime);
        rig.recorder->clip = CapturedAudio(*c.clip, CapturedAudio::canonicalSampleRate);
        rig.press();
        ASSERT_TRUE(rig.waitUntil([&] { return rig.recorder->isCapturing(); }));
        rig.recorder->deliver(std::vector<float>(480, 0.1f));
        rig.clock->advance(std::chrono::seconds(1));
        rig.release();
        ASSERT_TRUE(rig.waitUntil([&] { return log.all().size() >= c.told.size(); }));
        rig.runtime->flush();
        EXPECT_EQ(log.all(), c.told);
        EXPECT_TRUE(rig.inserter->inserted().empty());
    }
}

// The dictation key held down holds the program's own keystrokes back (a paste would release the
// key under the person and end the take); let go, or the runtime stopped, they go again.
TEST(SttRuntime, AHeldDictationKeyHoldsBackTheProgramsKeystrokes) {
    struct HeldWitness final : InsertionWitnessing {
        std::mutex mutex;
        std::vector<bool> held;
        std::optional<std::uint64_t> focusedWindow() override { return std::nullopt; }
        std::optional<FocusedWindow> focusedWindowWithOwner() override { return std::nullopt; }
        std::optional<std::string> focusedTextObject() override { return std::nullopt; }
        bool claimOwnKeyPress(KeyCode, Modifier, MonotonicTime) override { return false; }
        void dictationKeyHeld(bool h) override {
            std::lock_guard lock(mutex);
            held.push_back(h);
        }
        std::vector<bool> told() {
            std::lock_guard lock(mutex);
            return held;
        }
    };
    auto witness = std::make_shared<HeldWitness>();
    Rig rig({}, nullptr, [witness](SttRuntime::Dependencies& d) { d.insertionWitness = witness; });
    rig.holdFor(1.0);
    ASSERT_TRUE(rig.waitUntil([&] { return rig.inserter->inserted().size() == 1; }));
    EXPECT_EQ(witness->told(), (std::vector<bool>{true, false}));
    rig.press();
    rig.runtime->stop();
    EXPECT_EQ(witness->told(), (std::vector<bool>{true, false, true, false}));
}

}  // namespace dictation_SttRuntimeTests
}  // namespace quorlane
