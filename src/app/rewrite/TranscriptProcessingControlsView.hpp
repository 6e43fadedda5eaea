#pragma once

#include <QScrollArea>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/Lifetime.hpp"

class QCheckBox;
class QLabel;

namespace quorlane {

class PromptTextEditor;
class TranscriptProcessingConfigurationModel;
class TranscriptProcessingEvaluatorPicker;
class TranscriptPromptTemplateEditorPanel;
class TranscriptRewritePresetControls;
class WindowDestructionWatching;

// The rewrite controls beside a review or the Lab: the evaluator, the presets, the system prompt
// and a button that opens the transcript template in a panel of its own. `presentsTemplateEditor`
// follows that panel: true from "Edit template…" until it closes.
class TranscriptProcessingControlsView : public QWidget {
    Q_OBJECT
public:
    // `destruction` tells the template panel when another client destroys its window.
    TranscriptProcessingControlsView(TranscriptProcessingConfigurationModel& model, std::string promptPersistenceMessage,
                                     std::shared_ptr<WindowDestructionWatching> destruction = nullptr,
                                     QWidget* parent = nullptr);
    ~TranscriptProcessingControlsView() override;

    bool presentsTemplateEditor() const { return presentsTemplateEditor_; }
    std::function<void(bool)> onPresentsTemplateEditorChanged;
    void presentTranscriptTemplateEditor();
    TranscriptPromptTemplateEditorPanel* templateEditor() const { return templateEditor_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void setPresents(bool value);

    TranscriptProcessingConfigurationModel& model_;
    std::string promptPersistenceMessage_;
    std::size_t observer_;
    bool presentsTemplateEditor_ = false;
    TranscriptPromptTemplateEditorPanel* templateEditor_;
    TranscriptProcessingEvaluatorPicker* picker_;
    QWidget* readiness_ = nullptr;
    QLabel* readinessText_ = nullptr;
    QWidget* onDeviceNote_;
    QWidget* remoteWarning_;
    TranscriptRewritePresetControls* presets_;
    PromptTextEditor* systemPrompt_;
    Lifetime lifetime_;
};

// The controls column in a scroll area, for the left side of the review and the Lab.
class TranscriptProcessingControlsInspector : public QScrollArea {
    Q_OBJECT
public:
    TranscriptProcessingControlsInspector(TranscriptProcessingConfigurationModel& model,
                                          std::string promptPersistenceMessage,
                                          std::shared_ptr<WindowDestructionWatching> destruction,
                                          QWidget* parent = nullptr);
    TranscriptProcessingControlsView* controls() const { return controls_; }

private:
    TranscriptProcessingControlsView* controls_;
};

// The compact row of the transcript chooser: the review switch and the evaluator.
class TranscriptProcessingChooserControlsView : public QWidget {
    Q_OBJECT
public:
    explicit TranscriptProcessingChooserControlsView(TranscriptProcessingConfigurationModel& model,
                                                     QWidget* parent = nullptr);
    ~TranscriptProcessingChooserControlsView() override;

private:
    void refresh();

    TranscriptProcessingConfigurationModel& model_;
    std::size_t observer_;
    QCheckBox* review_;
    TranscriptProcessingEvaluatorPicker* picker_;
    Lifetime lifetime_;
};

}  // namespace quorlane
