/*
 * Drives trial rewrites of a typed source text and keeps the trace of the latest completed run.
 * run() passes copies of the source and the validated settings to generation_, and the completion
 * stores the proposal, trace and status before notifying once. Changing the source or the settings
 * voids the run and clears the trace, so a shown trace belongs to the current inputs. Preset
 * library changes are also handed to the saver given to make().
 */
#include "rewrite/TranscriptRewriteLabModel.hpp"

#include "base/Text.hpp"

namespace quorlane {

std::shared_ptr<TranscriptRewriteLabModel> TranscriptRewriteLabModel::make(
    std::string source, TranscriptProcessingConfiguration configuration, std::vector<TextModelSpec> downloadedModels,
    std::shared_ptr<TranscriptPostProcessor> processor, std::shared_ptr<MainThread> mainThread,
    PresetLibrarySaver saver) {
    std::shared_ptr<TranscriptRewriteLabModel> model(
        new TranscriptRewriteLabModel(std::move(source), std::move(configuration), std::move(downloadedModels),
                                      std::move(processor), std::move(mainThread)));
    std::weak_ptr<TranscriptRewriteLabModel> weak = model;
    // The saver lives in this closure rather than in the model. The model is held weakly because
    // controls_ is its own member, and a strong pointer would form a cycle.
    model->controls_.onChange = [weak, saver = std::move(saver)](const TranscriptProcessingConfiguration& changed) {
        if (auto self = weak.lock()) self->controlsChanged(changed, saver);
    };
    model->controls_.observe([weak] {
        if (auto self = weak.lock()) self->notify();
    });
    return model;
}

// The configuration is copied into controls_, not moved, because lastPresetLibrary_ is initialized
// from it afterwards. Likewise proposal_ copies the member source_, the parameter having been
// moved from.
TranscriptRewriteLabModel::TranscriptRewriteLabModel(std::string source,
                                                     TranscriptProcessingConfiguration configuration,
                                                     std::vector<TextModelSpec> downloadedModels,
                                                     std::shared_ptr<TranscriptPostProcessor> processor,
                                                     std::shared_ptr<MainThread> mainThread)
    : source_(std::move(source)),
      proposal_(source_),
      controls_(configuration, std::move(downloadedModels)),
      processor_(std::move(processor)),
      generation_(std::move(mainThread)),
      lastPresetLibrary_(configuration.userPromptPresets) {}

void TranscriptRewriteLabModel::notify() { observers_.notify(); }

void TranscriptRewriteLabModel::controlsChanged(const TranscriptProcessingConfiguration& configuration,
                                                const PresetLibrarySaver& saver) {
    // Only the preset library leaves the Lab; prompts and the evaluator stay in this window.
    if (configuration.userPromptPresets != lastPresetLibrary_) {
        // The new library is remembered whether or not a saver was given. Later changes that leave
        // the presets alone, such as another model, then compare equal and cause no save.
        lastPresetLibrary_ = configuration.userPromptPresets;
        if (saver) saver(lastPresetLibrary_);
    }
    generation_.invalidate();
    trace_.reset();
    state_ = TranscriptGenerationPhase::idle();
    notify();
}

// The proposal of the last run stays visible; only its trace and status are dropped.
void TranscriptRewriteLabModel::setSource(std::string text) {
    source_ = std::move(text);
    generation_.invalidate();
    trace_.reset();
    state_ = TranscriptGenerationPhase::idle();
    notify();
}

// A run under way is not stopped, so its completion will replace this edit.
void TranscriptRewriteLabModel::setProposal(std::string text) {
    proposal_ = std::move(text);
    notify();
}

// A blank source returns without touching the phase. When the evaluator is not ready, the
// unavailable status is shown but the previous trace stays.
void TranscriptRewriteLabModel::run() {
    if (Text::isBlank(source_)) return;
    if (!controls_.evaluatorIsReady()) {
        state_ = TranscriptGenerationPhase::result(TranscriptProcessingStatus::unavailable());
        notify();
        return;
    }
    const auto validated = controls_.configuration().validated();
    // The old trace is cleared before observers hear of the new run, so the previous request is
    // not shown beside a running one.
    trace_.reset();
    state_ = TranscriptGenerationPhase::running();
    notify();
    std::weak_ptr<TranscriptRewriteLabModel> weak = weak_from_this();
    generation_.start(
        [processor = processor_, text = source_, validated](std::stop_token stop) {
            // The Lab has no direction for a single run, so no instruction is passed.
            return processor->tracedProposal(text, validated, std::nullopt, stop);
        },
        [weak](TracedTranscriptProcessingResult traced) {
            auto self = weak.lock();
            if (!self) return;
            // All three fields are set before the one notification, so observers never see a new
            // proposal with an old trace. Moving the trace out leaves traced.result intact for the
            // status.
            self->proposal_ = traced.result.output;
            self->trace_ = std::move(traced.trace);
            self->state_ = TranscriptGenerationPhase::result(traced.result.status);
            self->notify();
        });
}

// The proposal is kept. The trace stays empty after a cancelled run, since run() cleared it at the
// start.
void TranscriptRewriteLabModel::cancelRun() {
    generation_.cancel();
    state_ = TranscriptGenerationPhase::result(TranscriptProcessingStatus::cancelled());
    notify();
}

// Observers are not notified and the phase is not changed.
void TranscriptRewriteLabModel::stop() { generation_.cancel(); }

std::string TranscriptRewriteLabModel::statusText() const {
    return state_.isRunning() ? "Running production request…" : "Ready";
}

// The title follows the trace, not the phase: after a cancelled run there is no trace, so it reads
// "Run rewrite" again.
std::string TranscriptRewriteLabModel::runButtonTitle() const {
    if (state_.isRunning()) return "Cancel run";
    return trace_ ? "Run again" : "Run rewrite";
}

bool TranscriptRewriteLabModel::runEnabled() const {
    if (state_.isRunning()) return true;  // the cancel button
    // A source of spaces only counts as not empty here; run() then does nothing.
    return controls_.evaluatorIsReady() && !source_.empty();
}

// With no backend label and a formatter that turns 1.5 into "1.500", the header reads "Unavailable
// · 1.500 s".
std::string TranscriptRewriteLabModel::traceHeader(const TranscriptProcessingTrace& trace,
                                                   const std::function<std::string(double)>& formatSeconds) {
    return trace.backendLabel.value_or("Unavailable") + " · " + formatSeconds(trace.elapsed) + " s";
}

std::vector<TranscriptRewriteLabModel::RequestPart> TranscriptRewriteLabModel::requestParts(
    const TranscriptProcessingTrace& trace) {
    std::vector<RequestPart> parts{RequestPart::system, RequestPart::user};
    // The raw part is offered only when a reply was captured; an empty reply still counts, because
    // the test is for presence.
    if (trace.rawResponse) parts.push_back(RequestPart::raw);
    return parts;
}

// The fallback text covers a caller that asks for the raw part although requestParts() did not
// list it.
std::string TranscriptRewriteLabModel::requestText(const TranscriptProcessingTrace& trace, RequestPart part) {
    switch (part) {
        case RequestPart::system: return trace.request.systemPrompt;
        case RequestPart::user: return trace.request.userText;
        case RequestPart::raw: return trace.rawResponse.value_or("No raw response was captured.");
    }
    std::unreachable();
}

}  // namespace quorlane
