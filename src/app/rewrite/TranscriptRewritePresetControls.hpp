#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "rewrite/TranscriptProcessingConfiguration.hpp"

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorlane {

// Choose a rewrite preset, see which preset the prompts are and how strongly it transforms, and
// save, update or delete the user's own presets. It edits the configuration it is given and hands
// every change back whole through `onChange`; setConfiguration() shows the stored result.
class TranscriptRewritePresetControls : public QWidget {
    Q_OBJECT
public:
    enum class Presentation { settingsForm, reviewColumn };

    TranscriptRewritePresetControls(TranscriptProcessingConfiguration configuration, Presentation presentation,
                                    std::optional<int> alignedLabelWidth, int controlWidth, QWidget* parent = nullptr);

    std::function<void(const TranscriptProcessingConfiguration&)> onChange;

    void setConfiguration(TranscriptProcessingConfiguration configuration);
    const TranscriptProcessingConfiguration& configuration() const { return configuration_; }

    // The actions behind the buttons; the editor sheet calls savePreset.
    void savePreset(const std::string& name, const std::string& summary, TranscriptRewriteIntensity intensity);
    void deletePreset(const std::string& id);
    void openEditor(std::optional<std::string> editingPresetID);
    void confirmDelete();

private:
    void refresh();
    void choose(int index);

    TranscriptProcessingConfiguration configuration_;
    Presentation presentation_;
    std::optional<std::string> editingPresetID_;
    QComboBox* picker_;
    QLabel* badge_;
    QLabel* summary_;
    QWidget* transformWarning_;
    QPushButton* updateButton_;
    QPushButton* deleteButton_;
    bool applying_ = false;
};

}  // namespace quorlane
