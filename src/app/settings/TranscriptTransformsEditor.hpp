#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

#include "app/settings/SettingsModel.hpp"
#include "transcript/TranscriptTransformConfiguration.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace quorlane {

// The editor of one transform configuration: spoken punctuation, the text style and the two
// rule lists, with a live preview. Every control edits a working copy; only "Apply vocabulary"
// writes the validated copy through the binding. Vocabulary files are imported into the working
// copy and exported from it.
class TranscriptTransformsEditor : public QWidget {
public:
    static constexpr const char* defaultPreview = "Use my signature new line thanks";

    TranscriptTransformsEditor(SettingBinding<TranscriptTransformConfiguration> configuration, QWidget* parent = nullptr);

    // Where a file comes from and goes to; the desktop's file panels by default.
    std::function<std::optional<std::filesystem::path>()> chooseImportFile;
    std::function<std::optional<std::filesystem::path>()> chooseExportFile;

    // Starts again from the bound configuration (when the editor comes on screen).
    void showConfiguration();
    void applyVocabulary();
    void importVocabulary();
    void exportVocabulary();

    const TranscriptTransformConfiguration& draft() const { return draft_; }
    QString message() const;
    QString previewOutput() const;
    QPlainTextEdit* previewInput() const { return previewInput_; }

private:
    void rebuildRules();
    void showDraftControls();
    void updatePreview();
    QWidget* ruleList(const QString& title, const QString& singular,
                      std::vector<TranscriptTransformConfiguration::Rule> TranscriptTransformConfiguration::*rules);

    SettingBinding<TranscriptTransformConfiguration> configuration_;
    TranscriptTransformConfiguration draft_;
    QCheckBox* punctuation_;
    QComboBox* style_;
    QVBoxLayout* lists_;
    QPlainTextEdit* previewInput_;
    QLabel* previewOutput_;
    QLabel* message_;
};

}  // namespace quorlane
