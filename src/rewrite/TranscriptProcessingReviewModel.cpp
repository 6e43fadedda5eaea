/*
 * Runs one rewrite review from first display to decision. Edits to the settings, the instruction
 * or the proposal arrive through setters or through callbacks that make() installs, and each ends
 * in a notification to the observers. generate() hands copies of its inputs to generation_, whose
 * completion writes the proposal and the final status back into the model. The finishing methods
 * pass a text and the validated settings to onFinish, while cancelReview() passes no outcome.
 */
#include "rewrite/TranscriptProcessingReviewModel.hpp"

#include "base/Text.hpp"
#include "models/TextModelCatalog.hpp"

namespace quorlane {

std::shared_ptr<TranscriptProcessingReviewModel> TranscriptProcessingReviewModel::make(
    std::string original, TranscriptProcessingConfiguration configuration, std::vector<TextModelSpec> downloadedModels,
    std::shared_ptr<TranscriptPostProcessor> processor, std::shared_ptr<MainThread> mainThread) {
    std::shared_ptr<TranscriptProcessingReviewModel> model(
        new TranscriptProcessingReviewModel(std::move(original), std::move(configuration), std::move(downloadedModels),
                                            std::move(processor), std::move(mainThread)));
    // The callbacks are stored inside the model's own controls_, so capturing a shared_ptr here
    // would make the model own itself and never be freed. The weak pointer also turns a late
    // callback into a no-op.
    std::weak_ptr<TranscriptProcessingReviewModel> weak = model;
    // A changed setting makes a running rewrite stale, so its result is voided and the phase
    // returns to idle. The proposed text stays as it is.
    model->controls_.onChange = [weak](const TranscriptProcessingConfiguration&) {
        if (auto self = weak.lock()) {
            self->generation_.invalidate();
            self->setState(TranscriptGenerationPhase::idle());
        }
    };
    model->controls_.observe([weak] {
        if (auto self = weak.lock()) self->notify();
    });
    return model;
}

// proposedText_ copies the member original_, not the parameter, which has been moved from by then.
// This relies on original_ being declared before proposedText_ in the class.
TranscriptProcessingReviewModel::TranscriptProcessingReviewModel(std::string original,
                                                                 TranscriptProcessingConfiguration configuration,
                                                                 std::vector<TextModelSpec> downloadedModels,
                                                                 std::shared_ptr<TranscriptPostProcessor> processor,
                                                                 std::shared_ptr<MainThread> mainThread)
    : original_(std::move(original)),
      controls_(std::move(configuration), std::move(downloadedModels)),
      proposedText_(original_),
      processor_(std::move(processor)),
      generation_(std::move(mainThread)) {}

void TranscriptProcessingReviewModel::notify() { observers_.notify(); }

void TranscriptProcessingReviewModel::setState(TranscriptGenerationPhase state) {
    state_ = std::move(state);
    notify();
}

void TranscriptProcessingReviewModel::setProposedText(std::string text) {
    proposedText_ = std::move(text);
    // A shown status gives way once the user edits; a running rewrite goes on and replaces the text.
    if (!state_.isRunning()) state_ = TranscriptGenerationPhase::idle();
    notify();
}

// Unlike an edit of the proposal, this voids a running rewrite, because that rewrite was started
// with the old instruction.
void TranscriptProcessingReviewModel::setInstruction(std::string text) {
    instruction_ = std::move(text);
    generation_.invalidate();
    setState(TranscriptGenerationPhase::idle());
}

// With the rewrite switched off this does nothing and the phase stays. An evaluator that is not
// ready is reported as unavailable without starting any work.
void TranscriptProcessingReviewModel::generate() {
    const auto& configuration = controls_.configuration();
    if (!configuration.enabled) return;
    if (!controls_.evaluatorIsReady()) {
        setState(TranscriptGenerationPhase::result(TranscriptProcessingStatus::unavailable()));
        return;
    }
    const std::string instruction = Text::trimWhitespaceAndNewlines(instruction_);
    const auto validated = configuration.validated();
    // The phase turns to running before the work is started, so the completion's result phase can
    // only follow it.
    setState(TranscriptGenerationPhase::running());
    std::weak_ptr<TranscriptProcessingReviewModel> weak = weak_from_this();
    // The work closure owns copies of everything it reads and has no pointer to the model, so
    // later edits cannot change a request under way. The completion holds the model weakly and is
    // dropped if the review is gone.
    generation_.start(
        [processor = processor_, original = original_, validated, instruction](std::stop_token stop) {
            return processor->tracedProposal(original, validated, instruction, stop);
        },
        [weak](TracedTranscriptProcessingResult traced) {
            auto self = weak.lock();
            if (!self) return;
            // The text is stored before setState() notifies, so observers see the new proposal
            // together with its status. For a failed attempt the output is the dictated text,
            // which then replaces any edit made meanwhile.
            self->proposedText_ = traced.result.output;
            self->setState(TranscriptGenerationPhase::result(traced.result.status));
        });
}

// Outside a running rewrite this returns at once, so an earlier result is not overwritten by a
// cancelled status. The proposed text is left alone.
void TranscriptProcessingReviewModel::cancelGeneration() {
    if (!state_.isRunning()) return;
    generation_.cancel();
    setState(TranscriptGenerationPhase::result(TranscriptProcessingStatus::cancelled()));
}

void TranscriptProcessingReviewModel::finish(const std::string& text) {
    if (onFinish) onFinish(TranscriptProcessingReviewOutcome{text, controls_.configuration().validated()});
}

void TranscriptProcessingReviewModel::useOriginal() { finish(original_); }

void TranscriptProcessingReviewModel::disableAndUseOriginal() {
    // The switch is turned off before finish() reads the settings, so the outcome is built from
    // the changed configuration.
    controls_.set(&TranscriptProcessingConfiguration::enabled, false);
    finish(original_);
}

void TranscriptProcessingReviewModel::cancelReview() {
    if (onFinish) onFinish(std::nullopt);
}

void TranscriptProcessingReviewModel::stop() { generation_.invalidate(); }

// For an endpoint backend the name is the configured model, or "configured API" when that is
// empty. For the on-device backend a catalog entry gives its display name, and an id without an
// entry is shown as it stands.
std::string TranscriptProcessingReviewModel::activeModelName() const {
    const auto& configuration = controls_.configuration();
    if (configuration.backend != TranscriptProcessingConfiguration::Backend::mlx) {
        return configuration.api.model.empty() ? "configured API" : configuration.api.model;
    }
    if (auto spec = TextModelCatalog::spec(configuration.modelID, configuration.customModels)) return spec->displayName;
    return configuration.modelID;
}

std::string TranscriptProcessingReviewModel::generateButtonTitle() const {
    switch (state_.kind) {
        case TranscriptGenerationPhase::Kind::running: return "Stop generation";
        case TranscriptGenerationPhase::Kind::idle: return "Generate rewrite";
        case TranscriptGenerationPhase::Kind::result: return "Regenerate";
    }
    std::unreachable();
}

// The button doubles as the stop button, so it must stay enabled during a run even if the
// evaluator is no longer ready.
bool TranscriptProcessingReviewModel::generateEnabled() const {
    if (state_.isRunning()) return true;  // the stop button
    return controls_.configuration().enabled && controls_.evaluatorIsReady();
}

}  // namespace quorlane
