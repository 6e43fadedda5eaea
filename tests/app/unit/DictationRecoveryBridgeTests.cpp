#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "../AppTestApplication.hpp"
#include "app/shell/DictationRecoveryBridge.hpp"
#include "base/Clock.hpp"
#include "dictation/TextInserting.hpp"
#include "dictation/Transcribing.hpp"
#include "support/InMemoryPreferencesStore.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace app_unit_DictationRecoveryBridgeTests {

using Backend = SpeechToTextBackend;

struct RecordingInserter final : TextInserting {
    std::vector<std::string> typed;
    std::mutex mutex;
    std::atomic<bool> fails{false};  // answers that the text did not go in
    bool insert(const std::string& text, std::stop_token) override {
        std::lock_guard lock(mutex);
        typed.push_back(text);
        return !fails;
    }
};

// Types nothing until its stop is requested; says what it saw.
struct HeldInserter final : TextInserting {
    std::atomic<bool> started{false};
    std::atomic<bool> sawStop{false};
    std::atomic<bool> ended{false};
    bool insert(const std::string&, std::stop_token stop) override {
        started = true;
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, std::chrono::seconds(20), [] { return false; });
        sawStop = stop.stop_requested();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // still busy a little after the request
        ended = true;
        return false;
    }
};

// Tells clips apart by their length: the words of the clip it was given.
struct ClipLengthEngine final : Transcribing {
    SpeechToTextBackend backend() const override { return SpeechToTextBackend::localAPI; }
    bool prepare(std::stop_token) override { return true; }
    std::expected<std::string, SpeechEngineError> transcribe(const CapturedAudio& audio, std::stop_token) override {
        return "words of a clip of " + std::to_string(audio.samples.size());
    }
};

template <class Predicate>
bool waitUntil(Predicate predicate, int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

class DictationRecoveryBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApplication();
        DictationRecoveryBridge::Services services;
        services.sourceApplication = [] { return std::optional<std::int32_t>(4242); };
        services.clearDictationSource = [] {};
        services.handFocusBack = [this](std::optional<std::int32_t> pid, std::function<void()> then) {
            focused.push_back(pid);
            then();
        };
        services.notice = [this](const std::string& text, double) { notices.push_back(text); };
        services.reviewTranscriptProcessing = [this](const std::string& text, const TranscriptProcessingConfiguration&,
                                                     std::optional<std::int32_t>,
                                                     Reply<std::optional<TranscriptProcessingReviewOutcome>> reply) {
            reviewed.push_back(text);
            reply(reviewAnswer);
        };
        services.handleVoiceCommand = [this](VoiceCommand, Reply<bool> handled) { handled(commandsHandled); };
        services.makeInserter = [this](InjectStrategy) -> std::shared_ptr<TextInserting> {
            if (held) return held;
            return inserter;
        };
        services.menu = [] { return nullptr; };
        services.preferences = std::make_shared<InMemoryPreferencesStore>();
        services.engineFactory = [](SpeechToTextBackend, const APIEndpointConfig&, const std::optional<std::string>&) {
            return std::make_shared<ClipLengthEngine>();
        };
        services.isModelDownloaded = [](SpeechToTextBackend) { return true; };
        services.keptRecords = keptRecords;
        bridge = std::make_unique<DictationRecoveryBridge>(std::move(services));
    }

    std::shared_ptr<RecordingInserter> inserter = std::make_shared<RecordingInserter>();
    std::shared_ptr<HeldInserter> held;  // used instead when set
    std::vector<std::optional<std::int32_t>> focused;
    std::vector<std::string> notices;
    std::vector<std::string> reviewed;
    std::optional<TranscriptProcessingReviewOutcome> reviewAnswer;
    bool commandsHandled = false;
    std::shared_ptr<KeptTakeRecords> keptRecords;  // none: kept takes in memory only
    std::unique_ptr<DictationRecoveryBridge> bridge;
};

TEST_F(DictationRecoveryBridgeTest, RecoveryKeepsTheLastTextForItsWindowAndPastesIt) {
    bridge->pastePreviousDictation();
    EXPECT_EQ(notices, std::vector<std::string>{"No recoverable dictation"});

    SpeechToTextConfiguration configuration;
    configuration.transcriptRecoveryWindow = 30;
    EXPECT_EQ(bridge->recordTranscriptInsertAttempt("hello there", configuration, std::nullopt), 4242);
    bridge->pastePreviousDictation();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(inserter->mutex);
        return inserter->typed.size() == 1;
    }));
    EXPECT_EQ(inserter->typed[0], "hello there");
    EXPECT_TRUE(focused.empty()) << "it pastes where the person is, never moving the focus back";

    // A blank text or a zero window keeps nothing (and loses the older entry).
    bridge->recordTranscriptInsertAttempt("  \n", configuration, 7);
    EXPECT_FALSE(bridge->transcriptRecovery().storedEntry());
    bridge->reprocessPreviousDictationAudio();
    EXPECT_EQ(notices.back(), "No recoverable dictation audio");
    bridge->reviewPreviousTranscriptComparison();
    EXPECT_EQ(notices.back(), "No previous transcript comparison");
}

// "Reprocess Previous Audio" offers audio whose words did not land until a take with speech
// replaces it: a press that kept no audio of its own (a refused start, silence, a tap) lets go of
// the audio of a take that landed, never of one that failed.
TEST_F(DictationRecoveryBridgeTest, APressWithoutAudioLetsGoOnlyOfAudioWhoseWordsLanded) {
    SpeechToTextConfiguration configuration;
    configuration.audioRecoveryWindow = 30;
    const CapturedAudio words(std::vector<float>(1600, 0.1f), CapturedAudio::canonicalSampleRate);
    bridge->recordRecoverableDictationAudio(words, configuration);
    bridge->pressKeptNoAudio();
    bridge->pressKeptNoAudio();
    ASSERT_TRUE(bridge->audioRecovery().storedEntry()) << "a failed take's audio went with a tap after it";
    bridge->recoverableDictationAudioLanded();
    ASSERT_TRUE(bridge->audioRecovery().storedEntry()) << "the last take's audio is on offer until the next press";
    bridge->pressKeptNoAudio();
    EXPECT_FALSE(bridge->audioRecovery().storedEntry());
    bridge->reprocessPreviousDictationAudio();
    EXPECT_EQ(notices.back(), "No recoverable dictation audio");

    // A take with speech replaces landed audio, and is itself kept until it lands.
    bridge->recordRecoverableDictationAudio(words, configuration);
    bridge->recoverableDictationAudioLanded();
    bridge->recordRecoverableDictationAudio(words, configuration);
    bridge->pressKeptNoAudio();
    EXPECT_TRUE(bridge->audioRecovery().storedEntry());
}

// A paste given up on long after the window ended: the last attempted text is on offer again for
// a whole window, whether the owed text carried the space that joined it to the take before or
// not; any other text is not a dictation. Pasted again, it goes where the person is then.
TEST_F(DictationRecoveryBridgeTest, AGivenUpPasteOffersTheLastTextAgain) {
    for (const std::string owed : {"hello there", " hello there"}) {
        SCOPED_TRACE("owed: '" + owed + "'");
        SetUp();
        SpeechToTextConfiguration configuration;
        configuration.transcriptRecoveryWindow = 30;
        bridge->recordTranscriptInsertAttempt("hello there", configuration, 77);
        bridge->transcriptRecovery().clear();  // as its expiry does

        bridge->offerGivenUpPaste("not a dictation");
        EXPECT_FALSE(bridge->transcriptRecovery().storedEntry());

        const auto before = Clock::system()->wallNow();
        bridge->offerGivenUpPaste(owed);
        const auto& offered = bridge->transcriptRecovery().storedEntry();
        ASSERT_TRUE(offered);
        EXPECT_EQ(offered->text, "hello there");
        EXPECT_EQ(offered->sourceProcessIdentifier, std::nullopt);
        EXPECT_GE(offered->expiresAt, before + std::chrono::seconds(30));
        bridge->pastePreviousDictation();
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard lock(inserter->mutex);
            return inserter->typed.size() == 1;
        }));
        EXPECT_EQ(inserter->typed[0], "hello there");
        EXPECT_TRUE(focused.empty());
        inserter = std::make_shared<RecordingInserter>();
    }
}

// A take that waited behind another is attempted after it: when the earlier one is given up on
// (or the later one is kept because its window lost the keyboard), the text offered is the one
// given up on, not the last attempted, and the person is told it is kept.
TEST_F(DictationRecoveryBridgeTest, AGivenUpPasteOfAnEarlierAttemptIsOfferedAndSaid) {
    SpeechToTextConfiguration configuration;
    configuration.transcriptRecoveryWindow = 30;
    bridge->recordTranscriptInsertAttempt("first take", configuration, 77);
    bridge->recordTranscriptInsertAttempt("second take", configuration, 77);
    bridge->transcriptRecovery().clear();  // as its expiry does
    bridge->offerGivenUpPaste(" first take");
    const auto& offered = bridge->transcriptRecovery().storedEntry();
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->text, "first take");
    EXPECT_EQ(offered->sourceProcessIdentifier, std::nullopt);
    EXPECT_EQ(notices, std::vector<std::string>{"Kept for Paste Previous Dictation"});
}

// Every take said kept comes back: six takes kept in a row are handed back by Paste Previous
// Dictation oldest first, each once, then the last attempt is pasted as before. A hand-back that
// fails stays kept, first; what is left is what the quit notice names.
TEST_F(DictationRecoveryBridgeTest, EveryKeptTakeComesBackOldestFirstAndStaysKeptUntilItArrives) {
    SpeechToTextConfiguration configuration;
    configuration.transcriptRecoveryWindow = 30;
    const std::vector<std::string> takes{"one", "two", "three", "four", "five", "six"};
    for (const auto& take : takes) {
        bridge->recordTranscriptInsertAttempt(take, configuration, 77);
        bridge->offerGivenUpPaste(take);
    }
    EXPECT_EQ(notices.front(), "Kept for Paste Previous Dictation");
    EXPECT_EQ(notices.back(), "Kept for Paste Previous Dictation (6 kept)");
    EXPECT_EQ(bridge->keptTakeTexts(), takes);

    const auto typedCount = [&](std::size_t count) {
        return waitUntil([&] {
            std::lock_guard lock(inserter->mutex);
            return inserter->typed.size() == count;
        });
    };
    for (std::size_t i = 0; i < 2; ++i) {
        bridge->pastePreviousDictation();
        ASSERT_TRUE(typedCount(i + 1));
    }
    EXPECT_EQ(inserter->typed, (std::vector<std::string>{"one", "two"}));
    ASSERT_TRUE(waitUntil([&] { return !bridge->handingBackKeptTake(); }));
    EXPECT_EQ(bridge->keptTakeTexts(), (std::vector<std::string>{"three", "four", "five", "six"}));

    // A hand-back that fails, and one kept again by its own paste: both stay kept, first.
    inserter->fails = true;
    bridge->pastePreviousDictation();
    ASSERT_TRUE(typedCount(3));
    ASSERT_TRUE(waitUntil([&] { return notices.back() == "Couldn't paste the previous dictation"; }));
    EXPECT_EQ(bridge->keptTakeTexts(), (std::vector<std::string>{"three", "four", "five", "six"}));
    inserter = std::make_shared<RecordingInserter>();
    SetUp();
    for (const auto& take : takes) {
        bridge->recordTranscriptInsertAttempt(take, configuration, 77);
        bridge->offerGivenUpPaste(take);
    }
    bridge->pastePreviousDictation();
    bridge->offerGivenUpPaste("one");  // its paste was kept in its turn
    ASSERT_TRUE(typedCount(1));
    ASSERT_TRUE(waitUntil([&] { return !bridge->handingBackKeptTake(); }));
    EXPECT_EQ(bridge->keptTakeTexts(), takes);
    inserter = std::make_shared<RecordingInserter>();
    for (std::size_t i = 0; i < takes.size(); ++i) {
        bridge->pastePreviousDictation();
        ASSERT_TRUE(typedCount(i + 1));
    }
    EXPECT_EQ(inserter->typed, takes);
    ASSERT_TRUE(waitUntil([&] { return !bridge->handingBackKeptTake(); }));
    EXPECT_TRUE(bridge->keptTakeTexts().empty());
    bridge->pastePreviousDictation();  // nothing kept: the last attempt, as before
    ASSERT_TRUE(typedCount(takes.size() + 1));
    EXPECT_EQ(inserter->typed.back(), "six");
}

// The bridge goes (the application quits) while it pastes: the insertion sees its stop and has
// ended when the bridge is gone.
TEST_F(DictationRecoveryBridgeTest, AnInsertionUnderWayEndsBeforeTheBridgeIsGone) {
    held = std::make_shared<HeldInserter>();
    SpeechToTextConfiguration configuration;
    configuration.transcriptRecoveryWindow = 30;
    bridge->recordTranscriptInsertAttempt("hello there", configuration, std::nullopt);
    bridge->pastePreviousDictation();
    ASSERT_TRUE(waitUntil([&] { return held->started.load(); }));
    bridge.reset();
    EXPECT_TRUE(held->sawStop.load());
    EXPECT_TRUE(held->ended.load());
}

TEST_F(DictationRecoveryBridgeTest, InsertionTakesCommandsAndTheReviewFirst) {
    SpeechToTextConfiguration configuration;
    configuration.transcriptProcessing.enabled = true;
    std::vector<bool> answers;
    // A dismissed review types nothing and still counts as done.
    bridge->insertDictationText("draft text", configuration, 11, [&](bool done) { answers.push_back(done); });
    EXPECT_EQ(reviewed, std::vector<std::string>{"draft text"});
    EXPECT_EQ(answers, std::vector<bool>{true});

    reviewAnswer = TranscriptProcessingReviewOutcome{"Draft text.", configuration.transcriptProcessing};
    bridge->insertDictationText("draft text", configuration, 11, [&](bool done) { answers.push_back(done); });
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
    EXPECT_TRUE(answers[1]);
    EXPECT_EQ(inserter->typed, std::vector<std::string>{"Draft text."});
    ASSERT_TRUE(bridge->transcriptRecovery().storedEntry());
    EXPECT_EQ(bridge->transcriptRecovery().storedEntry()->text, "Draft text.");
    EXPECT_EQ(focused.back(), 11);

    // The refused review's text stays recoverable.
    bridge->keepRefusedReview("kept", configuration);
    EXPECT_EQ(bridge->transcriptRecovery().storedEntry()->text, "kept");
}

TranscriptGroup group(Backend backend, std::string text) {
    TranscriptGroup g;
    g.backends = {backend};
    g.text = std::move(text);
    g.fastestElapsed = 1;
    return g;
}

TEST_F(DictationRecoveryBridgeTest, TheChooserOpensOnceAndItsComparisonCanBeReviewedAgain) {
    std::vector<std::optional<TranscriptSelectionOutcome>> outcomes;
    bridge->chooseTranscript({group(Backend::appleSpeechAnalyzer, "a")}, {}, {},
                             [&](auto outcome) { outcomes.push_back(outcome); });
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0]);
    EXPECT_FALSE(bridge->history().latest());

    bridge->chooseTranscript({group(Backend::appleSpeechAnalyzer, "the cat"), group(Backend::remoteAPI, "the hat")}, {},
                             {}, [&](auto outcome) { outcomes.push_back(outcome); });
    EXPECT_TRUE(bridge->transcriptChooserActive());
    bridge->chooseTranscript({group(Backend::appleSpeechAnalyzer, "x"), group(Backend::remoteAPI, "y")}, {}, {},
                             [&](auto outcome) { outcomes.push_back(outcome); });
    EXPECT_EQ(notices.back(), "A transcript picker is already open");
    ASSERT_EQ(outcomes.size(), 2u);
    ASSERT_TRUE(bridge->history().latest());
    EXPECT_EQ(bridge->history().latest()->groups[0].text, "the cat");

    QWidget* chooser = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == "transcriptChooser" && window->isVisible()) chooser = window;
    }
    ASSERT_TRUE(chooser);
    chooser->findChild<QPushButton*>("chooserInsert")->click();
    ASSERT_EQ(outcomes.size(), 3u);
    ASSERT_TRUE(outcomes[2]);
    EXPECT_EQ(outcomes[2]->text, "the cat");
    EXPECT_FALSE(bridge->transcriptChooserActive());
    EXPECT_EQ(bridge->history().latest()->selectedIndex, 0);
    EXPECT_EQ(focused.back(), 4242);
}

QWidget* visibleChooser() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == "transcriptChooser" && window->isVisible()) return window;
    return nullptr;
}

TEST_F(DictationRecoveryBridgeTest, AnOpenChooserAnswersNoneWhenItsTakeIsCancelledOrTheBridgeGoes) {
    std::vector<std::optional<TranscriptSelectionOutcome>> outcomes;
    const auto choose = [&](std::stop_token stop) {
        bridge->chooseTranscript({group(Backend::appleSpeechAnalyzer, "the cat"), group(Backend::remoteAPI, "the hat")},
                                 {}, {}, [&](auto outcome) { outcomes.push_back(outcome); }, stop);
        return visibleChooser() != nullptr;
    };

    std::stop_source take;
    ASSERT_TRUE(choose(take.get_token()));
    std::jthread([&] { take.request_stop(); }).join();  // the runtime cancels on its own thread
    ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); }));
    EXPECT_EQ(outcomes, (std::vector<std::optional<TranscriptSelectionOutcome>>{std::nullopt}));
    EXPECT_FALSE(bridge->transcriptChooserActive());
    EXPECT_FALSE(visibleChooser());

    ASSERT_TRUE(choose({}));
    bridge.reset();
    EXPECT_EQ(outcomes.size(), 2u);
    EXPECT_FALSE(outcomes.back());
}

// A kept take keeps its own clip: Reprocess Previous Audio takes the oldest kept take's clip
// first, as Paste Previous Dictation takes the oldest take, and the take whose reprocessing
// landed leaves the list and its record. What is left is on disk for the next run, which gives
// it back once.
TEST_F(DictationRecoveryBridgeTest, ReprocessTakesTheOldestKeptTakesOwnClipAndTheTakeLeavesTheList) {
    test::TempDir dir;
    const std::vector<KeptTakeRecords::Folder> folders{{dir.path() / "state", false}};
    keptRecords = std::make_shared<KeptTakeRecords>(folders, "key");
    SetUp();
    SpeechToTextConfiguration configuration;
    configuration.backend = SpeechToTextBackend::localAPI;
    configuration.hyperMode = false;
    configuration.audioRecoveryWindow = 30;
    configuration.transcriptRecoveryWindow = 30;
    for (const std::string take : {"one", "two"}) {
        const auto samples = take == "one" ? 1600 : 3200;
        bridge->recordRecoverableDictationAudio(CapturedAudio(std::vector<float>(samples, 0.1f), CapturedAudio::canonicalSampleRate),
                                                configuration);
        bridge->recordTranscriptInsertAttempt(take, configuration, 77);
        bridge->offerGivenUpPaste(take);
    }
    ASSERT_EQ(bridge->keptTakeTexts(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(KeptTakeRecords(folders, "key").find().takes.size(), 2u) << "on disk before it was said kept";

    const auto typedCount = [&](std::size_t count) {
        return waitUntil([&] {
            std::lock_guard lock(inserter->mutex);
            return inserter->typed.size() == count;
        });
    };
    bridge->reprocessPreviousDictationAudio();
    ASSERT_TRUE(typedCount(1));
    EXPECT_EQ(inserter->typed.back(), "words of a clip of 1600") << "the oldest kept take's clip, not the last one";
    ASSERT_TRUE(waitUntil([&] { return !bridge->reprocessing(); }));
    EXPECT_EQ(bridge->keptTakeTexts(), std::vector<std::string>{"two"});
    ASSERT_TRUE(waitUntil([&] { return KeptTakeRecords(folders, "key").find().takes.size() == 1; }));

    // The next run (after a kill: no quit) gives the one left back once; Paste Previous delivers it.
    bridge.reset();
    keptRecords = std::make_shared<KeptTakeRecords>(folders, "key");
    SetUp();
    inserter = std::make_shared<RecordingInserter>();
    const auto given = bridge->giveBackKeptTakes();
    EXPECT_EQ(given.takes, 1u);
    EXPECT_EQ(bridge->keptTakeTexts(), std::vector<std::string>{"two"});
    bridge->reprocessPreviousDictationAudio();
    EXPECT_EQ(notices.back(), "No recoverable dictation audio") << "a clip is not kept across runs";
    bridge->pastePreviousDictation();
    ASSERT_TRUE(typedCount(1));
    EXPECT_EQ(inserter->typed.back(), "two");
    ASSERT_TRUE(waitUntil([&] { return !bridge->handingBackKeptTake(); }));
    ASSERT_TRUE(waitUntil([&] { return KeptTakeRecords(folders, "key").find().takes.empty(); }));
    keptRecords = std::make_shared<KeptTakeRecords>(folders, "key");
    SetUp();
    EXPECT_EQ(bridge->giveBackKeptTakes().takes, 0u);
}

}  // namespace app_unit_DictationRecoveryBridgeTests
using namespace app_unit_DictationRecoveryBridgeTests;
}  // namespace quorlane
