#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/OwnedWindow.hpp"
#include "base/Request.hpp"
#include "dictation/TranscriptChooserResult.hpp"
#include "models/SpeechToTextBackend.hpp"
#include "models/TextModelSpec.hpp"
#include "transcript/TranscriptGroup.hpp"

class QWidget;

namespace quorlane {

class WindowDestructionWatching;

class PreferencesStore;
class TranscriptChooserState;
class TranscriptProcessingConfigurationModel;

// The floating panel in which the user picks the transcript to type when the engines disagree:
// a header, the consensus summary, four display options, the rewrite switch, the rows with word
// diffs and in-place editing, and Insert / Cancel. It answers once: a result, or none when the
// user cancels or closes it, or when it is destroyed first. A new presentation first ends one
// still open (it answers none); each window keeps the models it shows until it goes.
// Main thread only.
class TranscriptChooserPanel : public QObject {
    Q_OBJECT
public:
    using Resolve = std::function<void(std::optional<TranscriptChooserResult>)>;

    // `destruction`: tells when another client destroys the shown window, which then answers
    // none (no close request reaches the toolkit); none watches nothing.
    explicit TranscriptChooserPanel(std::shared_ptr<PreferencesStore> preferences,
                                    std::shared_ptr<WindowDestructionWatching> destruction = nullptr,
                                    QObject* parent = nullptr);
    ~TranscriptChooserPanel() override;

    void present(std::vector<TranscriptGroup> groups, std::vector<SpeechToTextBackend> missing,
                 const TranscriptProcessingConfiguration& processingConfiguration,
                 std::vector<TextModelSpec> downloadedModels, std::optional<int> preferredSelectionIndex,
                 std::optional<std::vector<std::string>> initialCandidateTexts, std::set<int> editedIndices,
                 std::optional<std::string> presentationNote, Resolve resolve);

    QWidget* window() const;
    TranscriptChooserState* chooser() const { return chooser_.get(); }

    // The header line above the options.
    static std::string headerMessage(const std::vector<TranscriptGroup>& groups,
                                     const std::vector<SpeechToTextBackend>& missing,
                                     const std::optional<std::string>& presentationNote);
    static std::string phraseLengthText(int words);

    // The actions behind the buttons, rows and keys.
    void finishCurrentSelection();
    void finish(std::optional<TranscriptChooserResult> result);

private:
    std::shared_ptr<PreferencesStore> preferences_;
    OwnedWindow shell_;  // closed or lost windows keep their models until no loop of theirs runs
    std::shared_ptr<TranscriptChooserState> chooser_;
    std::shared_ptr<TranscriptProcessingConfigurationModel> processingModel_;
    Request<std::optional<TranscriptChooserResult>> pending_;  // destroyed while it waits: none
    std::function<void()> commitOpenEdit_;
};

}  // namespace quorlane
