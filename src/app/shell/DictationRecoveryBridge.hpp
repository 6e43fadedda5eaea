#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/core/Reply.hpp"
#include "base/Lifetime.hpp"
#include "base/TaskGroup.hpp"
#include "dictation/CapturedAudio.hpp"
#include "dictation/DictationAudioRecoveryBuffer.hpp"
#include "dictation/InjectStrategy.hpp"
#include "dictation/KeptTakeRecords.hpp"
#include "dictation/KeptTakes.hpp"
#include "dictation/RecoveredAudioReprocessing.hpp"
#include "dictation/SpeechToTextConfiguration.hpp"
#include "dictation/TranscriptComparisonHistory.hpp"
#include "dictation/TranscriptRecoveryBuffer.hpp"
#include "dictation/TranscriptSelectionOutcome.hpp"
#include "dictation/VoiceCommand.hpp"
#include "models/ModelStatus.hpp"
#include "models/SpeechToTextBackend.hpp"
#include "rewrite/TranscriptProcessingConfiguration.hpp"
#include "rewrite/TranscriptProcessingReviewOutcome.hpp"
#include "transcript/TranscriptDelivery.hpp"
#include "transcript/TranscriptGroup.hpp"

class QObject;
class QTimer;

namespace quorlane {

class WindowDestructionWatching;

class MenuBarController;
class PreferencesStore;
class TextInserting;
class TranscriptChooserPanel;

// What the shell keeps of a dictation so that nothing dictated is lost: the last comparison of
// diverging engines (shown again in the chooser), the last attempted transcript and the last
// clip (each for a short window, with the menu entries that offer them), and the shell's own
// insertion path for re-chosen and re-transcribed text. Main thread only.
class DictationRecoveryBridge {
public:
    // What the bridge needs of the shell.
    struct Services {
        std::function<std::optional<std::int32_t>()> sourceApplication;
        // Tells the chooser when another client destroys its window.
        std::shared_ptr<WindowDestructionWatching> windowDestruction;
        std::function<void()> clearDictationSource;
        // Activates the application when it runs and is not frontmost, waits a moment, then continues.
        std::function<void(std::optional<std::int32_t>, std::function<void()>)> handFocusBack;
        std::function<void(const std::string& text, double seconds)> notice;
        std::function<void(const std::string&, const TranscriptProcessingConfiguration&, std::optional<std::int32_t>,
                           Reply<std::optional<TranscriptProcessingReviewOutcome>>)>
            reviewTranscriptProcessing;
        std::function<void(const TranscriptProcessingConfiguration&)> persistTranscriptProcessingConfiguration;
        std::function<std::vector<TextModelSpec>(const TranscriptProcessingConfiguration&)> downloadedTextModels;
        std::function<void(VoiceCommand, Reply<bool>)> handleVoiceCommand;
        std::function<std::shared_ptr<TextInserting>(InjectStrategy)> makeInserter;
        RecoveredAudioReprocessing::EngineFactory engineFactory;
        std::function<bool(SpeechToTextBackend)> isModelDownloaded;
        // Where a reprocessing's model statuses go (the tray's rows), as a take's do. Main thread.
        std::function<void(SpeechToTextBackend, const ModelStatus&)> modelStatus;
        // In place of the engines' own preparation limits (tests shorten them).
        std::optional<double> preparationLimitSeconds;
        std::function<MenuBarController*()> menu;
        std::shared_ptr<PreferencesStore> preferences;
        // Where the kept takes lie on disk until delivered; none: in memory only.
        std::shared_ptr<KeptTakeRecords> keptRecords;
    };

    static constexpr double noticeSeconds = 2.4;

    explicit DictationRecoveryBridge(Services services);
    ~DictationRecoveryBridge();
    DictationRecoveryBridge(const DictationRecoveryBridge&) = delete;
    DictationRecoveryBridge& operator=(const DictationRecoveryBridge&) = delete;

    // Transcript choice and comparison. A stop requested on `stop` (the take was cancelled)
    // closes the chooser as its Cancel button would.
    void chooseTranscript(std::vector<TranscriptGroup> groups, std::vector<SpeechToTextBackend> missing,
                          const SpeechToTextConfiguration& configuration,
                          Reply<std::optional<TranscriptSelectionOutcome>> reply, std::stop_token stop = {});
    void presentTranscriptComparison(const TranscriptComparisonHistory::Snapshot& snapshot,
                                     Reply<std::optional<TranscriptSelectionOutcome>> reply,
                                     std::stop_token stop = {});
    void refreshTranscriptComparisonMenu();
    bool transcriptChooserActive() const { return transcriptChooserActive_; }
    const TranscriptComparisonHistory& history() const { return history_; }

    // Dictation recovery.
    std::optional<std::int32_t> recordTranscriptInsertAttempt(const std::string& text,
                                                              const SpeechToTextConfiguration& configuration,
                                                              std::optional<std::int32_t> sourceProcessIdentifier);
    void attachDelivery(TranscriptDelivery delivery);
    // A paste of a recently attempted text that its target never fetched, or that was not pasted
    // because its window had lost the keyboard: kept until Paste Previous Dictation delivers it
    // (with every other take kept so), with a notice. Any other text (not a dictation) is left alone.
    void offerGivenUpPaste(const std::string& text);
    // The takes kept for the person and not delivered, oldest first (those being handed back too).
    std::vector<std::string> keptTakeTexts() const;
    // The same at quit, by where each lies: the next launch gives back those on disk.
    struct KeptAtQuit {
        std::vector<std::string> lost;          // in memory only
        std::vector<std::string> untilLogout;   // only in the runtime folder
        std::vector<std::string> lasting;
    };
    KeptAtQuit keptAtQuit() const;
    // At quit: a removal of a delivered take's record under way gets a moment (bounded) to end.
    void settleKeptRecords() const;
    // At launch: the takes an earlier run kept and never delivered go on the list again, once.
    struct GivenBack {
        std::size_t takes = 0;
        std::vector<std::filesystem::path> unreadable;  // records that could not be read, set aside
        std::vector<std::filesystem::path> unanswered;  // folders not read: what they keep waits for a later launch
    };
    GivenBack giveBackKeptTakes();
    // Paste Previous Dictation is handing a kept take back now.
    bool handingBackKeptTake() const { return !handingBack_.empty(); }
    void recordRecoverableDictationAudio(CapturedAudio audio, const SpeechToTextConfiguration& configuration);
    void clearRecoverableDictationAudio();
    // The words of the take whose audio is kept went in (or a reprocessing of it typed them).
    void recoverableDictationAudioLanded();
    // A press ended with no audio of its own: the kept audio goes if its words went in; audio of
    // a take that did not land stays until a take with speech, a reprocessing or its expiry.
    void pressKeptNoAudio();
    void pastePreviousDictation();
    void reviewPreviousTranscriptComparison();
    void insertDictationText(const std::string& text, const SpeechToTextConfiguration& configuration,
                             std::optional<std::int32_t> sourceProcessIdentifier, Reply<bool> reply);
    // Keeps the text of a review refused because another is open.
    void keepRefusedReview(const std::string& text, const SpeechToTextConfiguration& configuration);

    // Reprocessing the kept clip.
    void reprocessPreviousDictationAudio();
    bool reprocessing() const { return reprocessing_; }

    TranscriptRecoveryBuffer& transcriptRecovery() { return transcriptRecovery_; }
    DictationAudioRecoveryBuffer& audioRecovery() { return audioRecovery_; }
    void clearAll();

private:
    void refreshTranscriptRecoveryMenu(WallTime now);
    void transcriptRecoveryChanged(WallTime now);
    void refreshAudioRecoveryMenu(WallTime now);
    void scheduleExpiry(QTimer* timer, WallTime at);
    void type(const std::string& text, InjectStrategy strategy, Reply<bool> reply);
    void transcribeRecoveredAudio(const DictationAudioRecoveryBuffer::Entry& entry,
                                  Reply<std::optional<TranscriptSelectionOutcome>> reply);

    Services services_;
    std::unique_ptr<QObject> context_;
    QTimer* transcriptExpiry_;
    QTimer* audioExpiry_;
    TranscriptComparisonHistory history_;
    bool transcriptChooserActive_ = false;
    std::unique_ptr<TranscriptChooserPanel> chooser_;
    std::uint64_t choosersShown_ = 0;  // tells a late cancel for an earlier chooser apart
    std::unique_ptr<std::stop_callback<std::function<void()>>> chooserStop_;
    TranscriptRecoveryBuffer transcriptRecovery_;
    // The last attempts as recorded, newest last, kept past their expiry for a paste given up on
    // later (a take that waited behind another was attempted after it).
    struct Attempt {
        std::string text;
        std::optional<std::int32_t> target;
        InjectStrategy injectStrategy = InjectStrategy::pasteAndRestore;
        double recoveryWindow = 0;
        // The take's clip, when the attempt is the take's own: Reprocess offers it while the take is kept.
        std::shared_ptr<const DictationAudioRecoveryBuffer::Entry> clip;
    };
    std::deque<Attempt> recentAttempts_;
    // Kept for the person: Paste Previous Dictation hands them back oldest first, before the
    // last attempt.
    KeptTakes kept_;
    // Taken off `kept_` while Paste Previous Dictation hands them back: back on it when that
    // paste fails or is kept in its turn.
    struct HandingBack {
        KeptTakes::Take take;
        bool keptAgain = false;
    };
    std::vector<HandingBack> handingBack_;
    // The clips of kept takes, by take: Reprocess Previous Audio takes the oldest first. In memory
    // only; a take given back by a later run has none.
    std::map<std::uint64_t, std::shared_ptr<const DictationAudioRecoveryBuffer::Entry>> keptClips_;
    // The clip last kept has not been tied to an attempt yet: the take's own attempt comes next
    // (no take starts while one is transcribed).
    bool clipUntied_ = false;
    // A kept take off the list for good: its record and its clip go with it.
    void letGo(std::uint64_t take);
    // The oldest kept take with a clip, when there is one.
    std::optional<std::pair<std::uint64_t, std::shared_ptr<const DictationAudioRecoveryBuffer::Entry>>> oldestKeptClip() const;
    static constexpr std::size_t attemptsKept = 8;
    DictationAudioRecoveryBuffer audioRecovery_;
    bool audioLanded_ = false;          // the kept audio's words went in
    std::uint64_t audioRecorded_ = 0;   // counts the clips kept, to tell a reprocessed one
    bool reprocessing_ = false;
    // Why the last reprocessing's engines could not reach their models, for its notice.
    std::optional<std::string> reprocessingFailure_;
    // Its insertions and reprocessing on the pool, stopped and joined when the bridge goes.
    TaskGroup tasks_{"dictation recovery"};
    Lifetime lifetime_;
};

}  // namespace quorlane
