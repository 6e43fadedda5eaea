#pragma once

#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "app/core/OwnedWindow.hpp"
#include "models/TextModelSpec.hpp"
#include "rewrite/TranscriptProcessingConfiguration.hpp"


namespace quorlane {

class MainThread;
class TranscriptPostProcessor;
class TranscriptRewriteLabModel;
class WindowDestructionWatching;

// The Rewrite Lab window: run the production rewrite on typed text and inspect the exact request
// and reply. It inserts nothing. The application keeps at most one; `onClose` runs when the user
// closes its window or another client destroys it (not when close() replaces it).
class TranscriptRewriteLabPanel : public QObject {
    Q_OBJECT
public:
    using PresetLibrarySaver = std::function<void(const std::vector<TranscriptRewritePreset>&)>;

    // `destruction` tells the Lab when another client destroys its window or its template panel.
    explicit TranscriptRewriteLabPanel(std::shared_ptr<MainThread> mainThread,
                                       std::shared_ptr<WindowDestructionWatching> destruction = nullptr,
                                       QObject* parent = nullptr);
    ~TranscriptRewriteLabPanel() override;

    std::function<void()> onClose;

    // Builds the model and the window and shows it; `configuration` is used with the rewrite on.
    void open(const TranscriptProcessingConfiguration& configuration, std::vector<TextModelSpec> downloadedModels,
              std::shared_ptr<TranscriptPostProcessor> processor, PresetLibrarySaver saver);
    // Abandons a running rewrite and hides the window, without calling onClose.
    void close();

    QWidget* window() const { return shell_.window(); }
    std::shared_ptr<TranscriptRewriteLabModel> model() const { return model_; }

private:
    std::shared_ptr<MainThread> mainThread_;
    std::shared_ptr<WindowDestructionWatching> destruction_;
    OwnedWindow shell_;
    std::shared_ptr<TranscriptRewriteLabModel> model_;
};

}  // namespace quorlane
