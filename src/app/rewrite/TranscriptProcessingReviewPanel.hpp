#pragma once

#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/OwnedWindow.hpp"
#include "base/Lifetime.hpp"
#include "base/Request.hpp"
#include "models/TextModelSpec.hpp"
#include "rewrite/TranscriptProcessingReviewOutcome.hpp"


namespace quorlane {

class WindowDestructionWatching;

class MainThread;
class TranscriptPostProcessor;
class TranscriptProcessingReviewModel;

// The floating window in which the user decides what a dictated transcript becomes before it is
// inserted: accept the proposal, keep the original, edit either, or cancel. It inserts nothing;
// it answers exactly once through the callback given to present(), with none (cancel) when the
// panel goes before the person decides. One review per panel object.
class TranscriptProcessingReviewPanel : public QObject {
    Q_OBJECT
public:
    using Outcome = std::optional<TranscriptProcessingReviewOutcome>;

    // `destruction`: tells when another client destroys the shown window, which then answers
    // none (no close request reaches the toolkit); none watches nothing.
    explicit TranscriptProcessingReviewPanel(std::shared_ptr<MainThread> mainThread,
                                             std::shared_ptr<WindowDestructionWatching> destruction = nullptr,
                                             QObject* parent = nullptr);
    ~TranscriptProcessingReviewPanel() override;

    void present(const std::string& transcript, const TranscriptProcessingConfiguration& configuration,
                 std::vector<TextModelSpec> downloadedModels, std::shared_ptr<TranscriptPostProcessor> processor,
                 std::function<void(Outcome)> onResolve);

    // Closes a waiting review as its Cancel button would.
    void cancel() { finish(std::nullopt); }

    QWidget* window() const { return shell_.window(); }
    std::shared_ptr<TranscriptProcessingReviewModel> model() const { return model_; }

private:
    void finish(Outcome outcome);

    std::shared_ptr<MainThread> mainThread_;
    std::shared_ptr<WindowDestructionWatching> destruction_;
    OwnedWindow shell_;
    std::shared_ptr<TranscriptProcessingReviewModel> model_;
    Request<Outcome> pending_;
    Lifetime lifetime_;
};

}  // namespace quorlane
