/*
 * Holds the configuration being edited and derives from it what the rewrite panels show: the
 * picked evaluator, the picker entries and whether the evaluator can run. Edits work on a copy,
 * which publish() stores before it notifies the observers; report() then hands the stored value to
 * `onChange`. assign() stops after publishing, which leaves the reporting to its caller. The list
 * of downloaded models is fixed at construction, and both the picker and the readiness check for
 * on-device models read it.
 */
#include "rewrite/TranscriptProcessingConfigurationModel.hpp"

#include <algorithm>

#include "base/Text.hpp"
#include "rewrite/TranscriptRewritePresetLibrary.hpp"

namespace quorlane {

namespace {

using Backend = TranscriptProcessingConfiguration::Backend;

bool isDownloaded(const std::vector<TextModelSpec>& models, const std::string& repoID) {
    return std::ranges::any_of(models, [&](const TextModelSpec& model) { return model.repoID == repoID; });
}

}  // namespace

// Neither observers nor `onChange` hear of a model id corrected here; the owner sees it through
// configuration(). With no downloaded models the id is kept as given.
TranscriptProcessingConfigurationModel::TranscriptProcessingConfigurationModel(
    TranscriptProcessingConfiguration configuration, std::vector<TextModelSpec> downloadedModels)
    : configuration_(std::move(configuration)), downloadedModels_(std::move(downloadedModels)) {
    // An on-device choice that is not on disk points at the first model that is.
    if (configuration_.backend == Backend::mlx && !downloadedModels_.empty() &&
        !isDownloaded(downloadedModels_, configuration_.modelID)) {
        configuration_.modelID = downloadedModels_.front().repoID;
    }
}

void TranscriptProcessingConfigurationModel::publish(TranscriptProcessingConfiguration configuration) {
    // Stored before the notification, because observers re-read the model when they are called.
    configuration_ = std::move(configuration);
    observers_.notify();
}

void TranscriptProcessingConfigurationModel::assign(TranscriptProcessingConfiguration configuration) {
    publish(std::move(configuration));
}

void TranscriptProcessingConfigurationModel::report() {
    // An empty std::function throws when called, hence the test. The callback gets a reference to
    // the live configuration, so an edit made inside it changes the value it is reading.
    if (onChange) onChange(configuration_);
}

void TranscriptProcessingConfigurationModel::restoreDefaultPrompts() {
    const auto& preset = TranscriptRewritePresetLibrary::defaultPreset();
    // Changes the three fields in one copy, so observers are called once and never see new prompts
    // beside the old preset id.
    auto copy = configuration_;
    copy.systemPrompt = preset.systemPrompt;
    copy.userPromptTemplate = preset.userPromptTemplate;
    copy.selectedPresetID = preset.id;
    publish(std::move(copy));
    report();
}

TranscriptProcessingEvaluator TranscriptProcessingConfigurationModel::evaluator() const {
    switch (configuration_.backend) {
        case Backend::mlx: return TranscriptProcessingEvaluator::mlx(configuration_.modelID);
        case Backend::localAPI: return TranscriptProcessingEvaluator::localAPI();
        case Backend::remoteAPI: return TranscriptProcessingEvaluator::remoteAPI();
    }
    // Each enumerator returns above; a backend value outside the enum would be undefined behaviour
    // here, so a new one needs its own case.
    std::unreachable();
}

void TranscriptProcessingConfigurationModel::setEvaluator(const TranscriptProcessingEvaluator& evaluator) {
    auto copy = configuration_;
    switch (evaluator.kind) {
        case TranscriptProcessingEvaluator::Kind::mlx:
            copy.backend = Backend::mlx;
            copy.modelID = evaluator.modelID;
            break;
        // The on-device model id stays, so switching back finds it again.
        case TranscriptProcessingEvaluator::Kind::localAPI: copy.backend = Backend::localAPI; break;
        case TranscriptProcessingEvaluator::Kind::remoteAPI: copy.backend = Backend::remoteAPI; break;
    }
    publish(std::move(copy));
    report();
}

std::vector<TranscriptProcessingConfigurationModel::PickerEntry>
TranscriptProcessingConfigurationModel::pickerEntries() const {
    std::vector<PickerEntry> entries;
    if (downloadedModels_.empty()) {
        // This disabled entry carries the current model id, so it still equals evaluator() while
        // the on-device backend is chosen and a picker can show it as selected.
        entries.push_back({"On-device — no downloaded models",
                           TranscriptProcessingEvaluator::mlx(configuration_.modelID), false, false});
    } else {
        for (const auto& model : downloadedModels_) {
            entries.push_back(
                {"On-device — " + model.displayName, TranscriptProcessingEvaluator::mlx(model.repoID), true, false});
        }
    }
    // The divider's value is a default evaluator, on-device with an empty model id, and not a real
    // choice; check `divider` before using it.
    entries.push_back({{}, {}, false, true});
    // Both endpoint entries can be picked even when not configured; evaluatorIsReady() tells
    // afterwards whether they can run.
    entries.push_back({apiLabel("Local API"), TranscriptProcessingEvaluator::localAPI(), true, false});
    entries.push_back({apiLabel("Remote API"), TranscriptProcessingEvaluator::remoteAPI(), true, false});
    return entries;
}

std::string TranscriptProcessingConfigurationModel::apiLabel(std::string_view base) const {
    // A name made only of whitespace counts as not configured, and " m1 " is shown as "m1". The
    // stored name is not changed.
    const std::string model = Text::trimWhitespaceAndNewlines(configuration_.api.model);
    if (model.empty()) return std::string(base) + " — not configured";
    return std::string(base) + " — " + model;
}

// Judges by the settings and the downloaded list alone; no request is sent, so a ready endpoint
// may still fail to answer.
bool TranscriptProcessingConfigurationModel::evaluatorIsReady() const {
    const auto& api = configuration_.api;
    switch (configuration_.backend) {
        case Backend::mlx: return isDownloaded(downloadedModels_, configuration_.modelID);
        case Backend::localAPI: {
            // A local endpoint must be on this machine, even over https.
            if (!api.isConfigured() || !api.schemeIsSafe() || api.baseURL.empty()) return false;
            const auto url = api.url();
            // An address that url() cannot turn into a value counts as not ready.
            return url && APIEndpointConfig::isLoopbackHost(*url);
        }
        case Backend::remoteAPI: return api.isConfigured() && api.schemeIsSafe();
    }
    std::unreachable();
}

std::optional<std::string> TranscriptProcessingConfigurationModel::evaluatorReadinessMessage() const {
    if (evaluatorIsReady()) return std::nullopt;
    switch (configuration_.backend) {
        case Backend::localAPI: return "Configure a loopback API URL and model in Settings → Dictation.";
        case Backend::remoteAPI: return "Configure a secure API URL and model in Settings → Dictation.";
        case Backend::mlx:
            // Tells an empty list from a choice that is not in it. As the constructor corrects
            // such a choice, the second message needs a later edit, such as setting model B when
            // only A is downloaded.
            if (downloadedModels_.empty()) {
                return "No on-device evaluator is downloaded. Download one in Settings → Models.";
            }
            return "The selected evaluator is not downloaded. Choose one of the ready models.";
    }
    std::unreachable();
}

}  // namespace quorlane
