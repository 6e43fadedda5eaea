#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "app/core/OwnedWindow.hpp"

namespace quorlane {

class TranscriptProcessingConfigurationModel;
class WindowDestructionWatching;

// The floating panel in which the user edits the transcript prompt template. One per controls
// column; showing it again only brings it to the front. `onClose` runs once per shown panel,
// whichever way it closes, also when another client destroys its window (the next showing makes
// a new one).
class TranscriptPromptTemplateEditorPanel : public QObject {
    Q_OBJECT
public:
    explicit TranscriptPromptTemplateEditorPanel(std::shared_ptr<WindowDestructionWatching> destruction = nullptr,
                                                 QObject* parent = nullptr);
    ~TranscriptPromptTemplateEditorPanel() override;

    void present(TranscriptProcessingConfigurationModel& model, const std::string& promptPersistenceMessage,
                 std::function<void()> onClose);
    void close();
    bool isShown() const { return shell_.window() != nullptr; }
    QWidget* panel() const { return shell_.window(); }

private:
    QPointer<QWidget> parentWindow_;
    OwnedWindow shell_;
    std::function<void()> onClose_;
    // Observed while shown; let go on close, as the window itself is deleted later than the model may live.
    TranscriptProcessingConfigurationModel* observedModel_ = nullptr;
    std::size_t observer_ = 0;
};

}  // namespace quorlane
