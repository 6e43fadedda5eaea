/*
 * Builds the Models pane's content from probed models and the configuration, holding no state
 * between calls. `render` first finds the selected ids and the disk keys that several models
 * share, then has `row` turn each model into a row with its actions. Rows are grouped by modality,
 * after which a second pass adds up disk use and ready models. The endpoint editors are built from
 * the configuration alone, so they appear even when a modality has no rows.
 */
#include "appmodel/ModelManagerRenderer.hpp"

#include <fmt/format.h>
#include <utility>

#include "models/GroundingModelCatalog.hpp"
#include "models/ModelCatalog.hpp"
#include "models/ModelStorage.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {

namespace {

using DescribeBackend = WindowSearchConfiguration::DescribeBackend;

// Three different on-device engines fall into the one Core ML category, so the category alone
// cannot tell which engine is selected.
BackendCategory speechRowCategory(SpeechToTextBackend backend) {
    switch (backend) {
        case SpeechToTextBackend::appleSpeechAnalyzer: return BackendCategory::system;
        case SpeechToTextBackend::whisper:
        case SpeechToTextBackend::parakeet:
        case SpeechToTextBackend::nemotron: return BackendCategory::coreML;
        case SpeechToTextBackend::localAPI: return BackendCategory::localAPI;
        case SpeechToTextBackend::remoteAPI: return BackendCategory::remoteAPI;
    }
    // The switch has no default, so a new enumerator needs its own case here: falling out of the
    // switch reaches `std::unreachable`, which is undefined behaviour.
    std::unreachable();
}

BackendCategory transcriptRowCategory(TranscriptProcessingConfiguration::Backend backend) {
    using B = TranscriptProcessingConfiguration::Backend;
    switch (backend) {
        case B::mlx: return BackendCategory::mlx;
        case B::localAPI: return BackendCategory::localAPI;
        case B::remoteAPI: return BackendCategory::remoteAPI;
    }
    std::unreachable();
}

}  // namespace

std::string_view ModelManagerRenderer::title(ModelModality modality) {
    switch (modality) {
        case ModelModality::speechToText: return "Speech to Text";
        case ModelModality::transcriptProcessing: return "Transcript Processing";
        case ModelModality::vision: return "Search";
        case ModelModality::planner: return "Agent Planner";
        case ModelModality::grounding: return "Agent Grounding";
    }
    std::unreachable();
}

// The ids come from the configuration alone and need not match a probed model, so callers must
// cope with an id that is not in their list. Local and remote endpoints share one id per modality.
std::map<ModelModality, std::string> ModelManagerRenderer::selectedIDs(const Configuration& config) {
    std::map<ModelModality, std::string> out;
    const auto& speech = config.speechToText;
    out[ModelModality::speechToText] = std::string(modelID(speech.backend));

    const auto& transcript = speech.transcriptProcessing;
    // Only the on-device backend has an id that depends on the chosen model. With either endpoint
    // backend the stored `modelID` is ignored and the single API id is returned.
    out[ModelModality::transcriptProcessing] = transcriptRowCategory(transcript.backend) == BackendCategory::mlx
                                                   ? ModelCatalog::transcriptModelID(transcript.modelID)
                                                   : std::string(ModelCatalog::transcriptAPIID);

    switch (config.windowSearch.describeBackend) {
        // Leaving the entry out, rather than storing an empty id, lets callers recognise "nothing
        // selected" by a failed `find`.
        case DescribeBackend::off: break;
        case DescribeBackend::vurOnly: out[ModelModality::vision] = std::string(ModelCatalog::visionVurOnlyID); break;
        case DescribeBackend::onDeviceVLM: out[ModelModality::vision] = std::string(ModelCatalog::visionMLXID); break;
        case DescribeBackend::localAPI:
        case DescribeBackend::remoteAPI: out[ModelModality::vision] = std::string(ModelCatalog::visionAPIID); break;
    }

    const auto& planner = config.agent.vlmPlanner;
    out[ModelModality::planner] = planner.backend == VLMPlannerConfiguration::Backend::mlx
                                      ? ModelCatalog::plannerModelID(planner.modelID)
                                      : std::string(ModelCatalog::plannerAPIID);

    const auto* grounding = GroundingModelCatalog::spec(planner.groundingModelID);
    // `spec` may return null for an id it does not know, so the pointer is tested before
    // `runtimeSupported` is read. If any of the three conditions fails, the planner's own id is
    // reported as the grounding choice.
    const bool locates = planner.groundingBackend == VLMPlannerConfiguration::GroundingBackend::locateAnything &&
                         grounding && grounding->runtimeSupported;
    out[ModelModality::grounding] = locates ? GroundingModelCatalog::modelID(planner.groundingModelID)
                                            : std::string(GroundingModelCatalog::plannerVLMID);
    return out;
}

// The text is meant for failures where fetching again is no use. An unspecified cause gives none,
// so the row then relies on its ordinary actions.
std::optional<std::string> ModelManagerRenderer::remedy(const ModelStatus& status) {
    if (status.kind != ModelStatus::Kind::failed) return std::nullopt;
    switch (status.cause) {
        case ModelStatus::Cause::unspecified: return std::nullopt;
        case ModelStatus::Cause::inTheWay:
            return "Downloading cannot help while that is there: show it in the file manager, move it away, and the "
                   "model can be downloaded.";
        case ModelStatus::Cause::unreadableType:
            return "Downloading again would bring the same file. A newer version of Quorlane may read it; "
                   "Delete removes it.";
    }
    std::unreachable();
}

std::optional<std::string> ModelManagerRenderer::missingRuntimeReason(BackendCategory category, ModelModality modality) {
    // The on-device text and vision models need an MLX runtime, which this build lacks (the
    // inference transport factory answers none); grounding rows list only models that run here.
    if (category != BackendCategory::mlx || modality == ModelModality::grounding) return std::nullopt;
    return "Needs an on-device runtime that this build does not include.";
}

std::optional<std::string> ModelManagerRenderer::missingRuntimeReason(const ModelDescriptor& descriptor) {
    return missingRuntimeReason(descriptor.category, descriptor.modality);
}

// Fills in one row and decides which actions it offers. Actions are appended in a fixed order:
// use, download, reveal, remove, configure, forget. For example, an unselected in-process model
// that can run here, is not downloaded and has no bytes on disk gets use and download, plus forget
// if it is user managed.
ModelRow ModelManagerRenderer::row(const ModelInfo& info, bool isSelected, const std::set<std::string>& sharedKeys) {
    const auto& d = info.descriptor;
    ModelRow out;
    out.id = d.id;
    out.displayName = d.displayName;
    out.modality = d.modality;
    out.category = d.category;
    out.status = info.status;
    out.expectedBytes = d.expectedBytes;
    out.onDiskBytes = info.onDiskBytes;
    out.technicalDetails = d.technicalDetails;
    out.isSelected = isSelected;
    out.isUserManaged = d.isUserManaged;
    // An absent or empty key never counts as shared; `sharedKeys` holds only keys that at least
    // two models carry.
    out.sharesDiskKey = d.diskKey && !d.diskKey->empty() && sharedKeys.contains(*d.diskKey);

    // This must be set before the lines below, because use, download and the remedy are all
    // withheld when a reason is present.
    out.unavailableReason = missingRuntimeReason(d);
    if (!isSelected && !out.unavailableReason) out.actions.push_back(ModelRowAction::use);
    // A failed model with files to fetch (an incomplete or damaged file, a download cut short) is
    // fetched again the same way; one that fetching cannot mend says what can.
    const bool fetchable = info.status.kind == ModelStatus::Kind::notDownloaded ||
                           (info.status.kind == ModelStatus::Kind::failed && d.expectedBytes > 0 &&
                            info.status.fetchingMayHelp());
    // Endpoint rows have nothing to fetch, so download is limited to in-process models, whatever
    // their status says.
    if (d.isInProcess() && fetchable && !out.unavailableReason) out.actions.push_back(ModelRowAction::download);
    if (d.isInProcess() && !out.unavailableReason) out.remedy = remedy(info.status);
    // Something in the way of the model's file is the person's: it is shown, never deleted.
    const bool inTheWay = info.status.kind == ModelStatus::Kind::failed && info.status.cause == ModelStatus::Cause::inTheWay;
    // Reveal is offered even with zero bytes counted when something is in the way, since the
    // person has to find it. With 500 bytes on disk and that same cause, the row offers reveal but
    // not remove.
    if (info.onDiskBytes > 0 || inTheWay) out.actions.push_back(ModelRowAction::reveal);
    if (info.onDiskBytes > 0 && !inTheWay) out.actions.push_back(ModelRowAction::remove);
    if (isAPICategory(d.category)) out.actions.push_back(ModelRowAction::configure);
    // Forget needs zero bytes on disk, so a user-managed model that still has files cannot be
    // dropped from the list and leave them behind. The selected model cannot be forgotten either.
    if (info.onDiskBytes == 0 && d.isUserManaged && !isSelected) out.actions.push_back(ModelRowAction::forget);
    return out;
}

// Takes the infos in the order given and keeps that order within each section. The cache size is
// passed in because it covers the whole directory and cannot be summed from the models.
ModelManagerViewState ModelManagerRenderer::render(const std::vector<ModelInfo>& infos, const Configuration& config,
                                                   std::int64_t cacheOnDiskBytes) {
    const auto selected = selectedIDs(config);

    // The keys are counted over all modalities before any row is built, since a model in one
    // section may share files with a model in another. Two models with key "a" and one with key
    // "b" leave only "a" in `sharedKeys`.
    std::map<std::string, int> keyCounts;
    for (const auto& info : infos)
        if (const auto& key = info.descriptor.diskKey; key && !key->empty()) ++keyCounts[*key];
    std::set<std::string> sharedKeys;
    for (const auto& [key, count] : keyCounts)
        if (count > 1) sharedKeys.insert(key);

    ModelManagerViewState state;
    for (const auto modality : allCases<ModelModality>()) {
        const auto selectedID = selected.find(modality);
        ModelManagerSection section{modality, std::string(title(modality)), {}};
        for (const auto& info : infos) {
            if (info.descriptor.modality != modality) continue;
            // At most one id is selected per modality; with no entry for the modality, no row in
            // the section is marked.
            const bool isSelected = selectedID != selected.end() && selectedID->second == info.descriptor.id;
            section.rows.push_back(row(info, isSelected, sharedKeys));
        }
        if (!section.rows.empty()) state.sections.push_back(std::move(section));
    }

    std::set<std::string> countedKeys;
    std::size_t readyCount = 0;
    for (const auto& info : infos) {
        const auto& key = info.descriptor.diskKey;
        // Only the first model with a given key adds its bytes, while models without a key always
        // add theirs. Two models of 3 GB sharing a key and one of 1 GB without a key give 4 GB,
        // not 7. The ready count below is per model, so both sharers count there.
        if (!key || key->empty() || countedKeys.insert(*key).second) state.totalOnDiskBytes += info.onDiskBytes;
        if (info.status.isReady()) ++readyCount;
    }

    state.cacheOnDiskBytes = cacheOnDiskBytes;
    state.summaryLine =
        fmt::format("Models: {} \u00B7 {} ready", ModelStorage::humanSize(state.totalOnDiskBytes), readyCount);
    state.endpoints = buildEndpointStates(config);
    return state;
}

std::vector<EndpointEditorState> ModelManagerRenderer::buildEndpointStates(const Configuration& config) {
    const auto& speech = config.speechToText;
    const auto& transcript = speech.transcriptProcessing;
    const auto& planner = config.agent.vlmPlanner;
    // The title comes from the same function as the section headings, so an editor and its section
    // carry the same name.
    const auto editor = [](ModelModality modality, BackendCategory category, const APIEndpointConfig& api) {
        return EndpointEditorState{modality, std::string(title(modality)), category, api};
    };
    // Each entry pairs the currently chosen category with the stored endpoint, even when the
    // backend runs on the device. Grounding is the exception, with an empty endpoint.
    return {
        editor(ModelModality::speechToText, speechRowCategory(speech.backend), speech.api),
        editor(ModelModality::transcriptProcessing, transcriptRowCategory(transcript.backend), transcript.api),
        editor(ModelModality::vision, backendCategory(config.windowSearch.describeBackend), config.windowSearch.api),
        editor(ModelModality::planner, backendCategory(planner.backend), planner.api),
        editor(ModelModality::grounding, backendCategory(planner.groundingBackend), APIEndpointConfig::empty()),
    };
}

}  // namespace quorlane
