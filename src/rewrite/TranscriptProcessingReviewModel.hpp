#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/MainThread.hpp"
#include "base/ObserverList.hpp"
#include "rewrite/TranscriptGenerationLifecycle.hpp"
#include "rewrite/TranscriptGenerationPhase.hpp"
#include "rewrite/TranscriptPostProcessor.hpp"
#include "rewrite/TranscriptProcessingConfigurationModel.hpp"
#include "rewrite/TranscriptProcessingReviewOutcome.hpp"

namespace quorlane {

// The state of one rewrite review: the dictated transcript, the proposal the user may edit, a
// direction for this review only, and the rewrite settings. A rewrite always starts from the
// original; an edit of the instruction or the settings voids a running one. Decisions go out
// once through `onFinish`. Main thread only; make it with make().
class TranscriptProcessingReviewModel : public std::enable_shared_from_this<TranscriptProcessingReviewModel> {
public:
    using Outcome = std::optional<TranscriptProcessingReviewOutcome>;

    static std::shared_ptr<TranscriptProcessingReviewModel> make(std::string original,
                                                                 TranscriptProcessingConfiguration configuration,
                                                                 std::vector<TextModelSpec> downloadedModels,
                                                                 std::shared_ptr<TranscriptPostProcessor> processor,
                                                                 std::shared_ptr<MainThread> mainThread);

    const std::string& original() const { return original_; }
    TranscriptProcessingConfigurationModel& controls() { return controls_; }
    const TranscriptProcessingConfigurationModel& controls() const { return controls_; }
    const std::string& instruction() const { return instruction_; }
    const std::string& proposedText() const { return proposedText_; }
    const TranscriptGenerationPhase& state() const { return state_; }

    std::function<void(Outcome)> onFinish;

    std::size_t observe(std::function<void()> observer) { return observers_.add(std::move(observer)); }
    void removeObserver(std::size_t token) { observers_.remove(token); }

    // The write sides of the two text fields.
    void setProposedText(std::string text);
    void setInstruction(std::string text);

    void generate();
    void cancelGeneration();
    void finish(const std::string& text);
    void useOriginal();
    void disableAndUseOriginal();
    void cancelReview();
    // Voids whatever is running; the review is ending.
    void stop();

    std::string activeModelName() const;
    // "Generate rewrite", "Regenerate" or "Stop generation".
    std::string generateButtonTitle() const;
    bool generateEnabled() const;
    bool acceptEnabled() const { return !state_.isRunning(); }

private:
    TranscriptProcessingReviewModel(std::string original, TranscriptProcessingConfiguration configuration,
                                    std::vector<TextModelSpec> downloadedModels,
                                    std::shared_ptr<TranscriptPostProcessor> processor,
                                    std::shared_ptr<MainThread> mainThread);
    void setState(TranscriptGenerationPhase state);
    void notify();

    std::string original_;
    TranscriptProcessingConfigurationModel controls_;
    std::string instruction_;
    std::string proposedText_;
    TranscriptGenerationPhase state_;
    std::shared_ptr<TranscriptPostProcessor> processor_;
    TranscriptGenerationLifecycle generation_;
    ObserverList observers_;
};

}  // namespace quorlane
