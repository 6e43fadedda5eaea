/*
 * Turns the configuration and the model catalogues into one flat list of models, in the order
 * speech, transcript, vision, planner, grounding. Each section except grounding ends with a row
 * for its API endpoint, present even while a local model is chosen. The transcript and planner
 * sections add a row for the configured model when none was listed, so the current choice can be
 * found in the list. The overload that takes features filters this list through owningFeature().
 * The list is rebuilt on every call.
 */
#include "appmodel/ModelCatalogDescriptors.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "models/GroundingModelCatalog.hpp"
#include "models/ModelCatalog.hpp"
#include "models/ModelSizeCatalog.hpp"
#include "models/SpeechToTextBackend.hpp"
#include "models/TextModelCatalog.hpp"
#include "models/VLMModelCatalog.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {

namespace {

using Backend = SpeechToTextBackend;
using DescribeBackend = WindowSearchConfiguration::DescribeBackend;

// The initialisation is positional, so it depends on the member order of ModelTechnicalDetails;
// the text is the third member.
ModelTechnicalDetails representationOnly(std::string text) { return {std::nullopt, std::nullopt, std::move(text), {}}; }

// The on-device engines run on the CPU here; the built-in recogniser is PocketSphinx.
ModelDescriptor speechEngine(Backend backend) {
    ModelDescriptor d;
    d.id = std::string(modelID(backend));
    d.displayName = std::string(displayName(backend));
    d.modality = ModelModality::speechToText;
    // An engine without a disk key leaves the field unset.
    if (auto key = sttDiskKey(backend)) d.diskKey = std::string(*key);
    switch (backend) {
        case Backend::appleSpeechAnalyzer:
            d.category = BackendCategory::system;
            d.technicalDetails = representationOnly("PocketSphinx");
            break;
        case Backend::whisper:
            d.category = BackendCategory::coreML;
            d.expectedBytes = ModelSizeCatalog::expectedBytes(backend);
            d.technicalDetails = ModelTechnicalDetails{"74M", std::nullopt, "CPU", "Whisper base"};
            break;
        case Backend::parakeet:
            d.category = BackendCategory::coreML;
            d.expectedBytes = ModelSizeCatalog::expectedBytes(backend);
            d.technicalDetails = ModelTechnicalDetails{"0.6B", std::nullopt, "CPU", "Parakeet TDT v3"};
            break;
        case Backend::nemotron:
            d.category = BackendCategory::coreML;
            d.expectedBytes = ModelSizeCatalog::expectedBytes(backend);
            d.technicalDetails = ModelTechnicalDetails{"0.6B", std::nullopt, "CPU", "FastConformer RNNT"};
            break;
        case Backend::localAPI:
        // Nothing is filled in for the API backends, because their row comes from apiEntry().
        case Backend::remoteAPI: break;
    }
    return d;
}

// `category` is the section's own API choice when it has one; otherwise the URL decides.
ModelDescriptor apiEntry(std::string_view id, ModelModality modality, const APIEndpointConfig& api,
                         std::optional<BackendCategory> category) {
    ModelDescriptor d;
    d.id = std::string(id);
    d.modality = modality;
    // With whisper chosen, apiChoice() passes nothing and the category is inferred from the
    // endpoint. With remoteAPI chosen, the row is remote whatever the URL looks like.
    d.category = category.value_or(ModelCatalog::inferAPICategory(api));
    const char* unnamed = d.category == BackendCategory::localAPI ? "API (local)" : "API (remote)";
    // The generic label follows the category settled above, so the order of these steps matters.
    d.displayName = api.model.empty() ? std::string(unnamed) : api.model;
    // Without a base URL the endpoint stays unset, while the row itself is still listed.
    if (!api.baseURL.empty()) d.endpoint = api.url();
    d.technicalDetails = representationOnly("OpenAI-compatible API");
    return d;
}

// Reduces a section's backend to an explicit API choice: a local or remote API passes through, and
// any on-device category becomes empty so that apiEntry() infers one.
std::optional<BackendCategory> apiChoice(BackendCategory category) {
    return isAPICategory(category) ? std::optional(category) : std::nullopt;
}

// The row's id and its repository are separate arguments because they need not agree: the vision
// row keeps one fixed id whatever model is configured, while its disk key follows the repository.
ModelDescriptor mlxEntry(std::string id, std::string displayName, ModelModality modality, std::int64_t bytes,
                         std::string_view repoID, ModelTechnicalDetails details) {
    ModelDescriptor d;
    d.id = std::move(id);
    d.displayName = std::move(displayName);
    d.modality = modality;
    d.category = BackendCategory::mlx;
    d.expectedBytes = bytes;
    d.diskKey = ModelCatalog::repoDiskKey(repoID);
    d.technicalDetails = std::move(details);
    return d;
}

// The on-device engines all map to system here, although speechEngine() files three of them under
// coreML. The result goes only into apiChoice(), which asks no more than whether the category is
// an API.
BackendCategory speechCategory(Backend backend) {
    switch (backend) {
        case Backend::localAPI: return BackendCategory::localAPI;
        case Backend::remoteAPI: return BackendCategory::remoteAPI;
        case Backend::appleSpeechAnalyzer:
        case Backend::whisper:
        case Backend::parakeet:
        case Backend::nemotron: return BackendCategory::system;
    }
    std::unreachable();
}

BackendCategory transcriptCategory(TranscriptProcessingConfiguration::Backend backend) {
    switch (backend) {
        case TranscriptProcessingConfiguration::Backend::localAPI: return BackendCategory::localAPI;
        case TranscriptProcessingConfiguration::Backend::remoteAPI: return BackendCategory::remoteAPI;
        // Leaves the switch for the shared return below, which also gives the function a result
        // for a value outside the enumeration.
        case TranscriptProcessingConfiguration::Backend::mlx: break;
    }
    return BackendCategory::mlx;
}

}  // namespace

std::vector<ModelDescriptor> ModelCatalog::descriptors(const Configuration& config) {
    std::vector<ModelDescriptor> out;
    const auto& speech = config.speechToText;
    const auto& transcript = speech.transcriptProcessing;
    const auto& search = config.windowSearch;
    const auto& planner = config.agent.vlmPlanner;

    for (auto backend : inProcessSpeechBackends) out.push_back(speechEngine(backend));
    out.push_back(
        apiEntry(speechAPIID, ModelModality::speechToText, speech.api, apiChoice(speechCategory(speech.backend))));

    // Text models: the runnable ones, then the configured one when no row has its exact id.
    const std::size_t builtInCount = TextModelCatalog::known().size();
    const auto textModels = TextModelCatalog::all(transcript.customModels);
    bool configuredTextListed = false;
    for (std::size_t i = 0; i < textModels.size(); ++i) {
        const auto& spec = textModels[i];
        // Skipped before the comparison with the configured id below, so a configured model that
        // cannot run here still gets a row of its own after the loop.
        if (!spec.runtimeSupported) continue;
        auto d = mlxEntry(transcriptModelID(spec.repoID), spec.displayName, ModelModality::transcriptProcessing,
                          spec.approxBytes, spec.repoID, spec.technicalDetails());
        // Relies on TextModelCatalog::all() putting the built-in models before the custom ones:
        // with five built-in and two custom models, indexes 5 and 6 are marked as the user's.
        d.isUserManaged = i >= builtInCount;
        configuredTextListed = configuredTextListed || spec.repoID == transcript.modelID;
        out.push_back(std::move(d));
    }
    if (!configuredTextListed) {
        // With no catalogue row to draw on, the repository id doubles as the display name and the
        // technical details are inferred from it.
        out.push_back(mlxEntry(transcriptModelID(transcript.modelID), transcript.modelID,
                               ModelModality::transcriptProcessing,
                               TextModelCatalog::approxBytes(transcript.modelID, transcript.customModels, 0),
                               transcript.modelID, ModelTechnicalDetails::inferred(transcript.modelID, "MLX text")));
    }
    out.push_back(apiEntry(transcriptAPIID, ModelModality::transcriptProcessing, transcript.api,
                           apiChoice(transcriptCategory(transcript.backend))));

    // Describers.
    {
        // This choice runs without a model, so it gets neither a size nor a disk key.
        ModelDescriptor d;
        d.id = std::string(visionVurOnlyID);
        d.displayName = "VUR only (no VLM)";
        d.modality = ModelModality::vision;
        d.category = BackendCategory::system;
        d.technicalDetails = representationOnly("Vision VUR");
        out.push_back(std::move(d));
    }
    // Only the configured describer is listed, not the whole vision catalogue. Both branches
    // produce the same id and disk key; a catalogue match only supplies a better name, size and
    // details.
    if (auto row = VLMModelCatalog::spec(search.vlmModel, ModelModality::vision)) {
        out.push_back(mlxEntry(std::string(visionMLXID), row->displayName, ModelModality::vision, row->approxBytes,
                               search.vlmModel, row->technicalDetails()));
    } else {
        out.push_back(mlxEntry(std::string(visionMLXID), search.vlmModel, ModelModality::vision,
                               fallbackVisionModelBytes, search.vlmModel,
                               ModelTechnicalDetails::inferred(search.vlmModel, "MLX")));
    }
    out.push_back(
        apiEntry(visionAPIID, ModelModality::vision, search.api, apiChoice(backendCategory(search.describeBackend))));

    // Planner models: every catalogue row, runnable or not, then the configured one.
    bool configuredPlannerListed = false;
    for (const auto& row : VLMModelCatalog::models(ModelModality::planner)) {
        out.push_back(mlxEntry(plannerModelID(row.repoID), row.displayName, ModelModality::planner, row.approxBytes,
                               row.repoID, row.technicalDetails()));
        // The comparison is exact. A match here prevents a second row with the same id after the
        // loop.
        configuredPlannerListed = configuredPlannerListed || row.repoID == planner.modelID;
    }
    if (!configuredPlannerListed) {
        out.push_back(
            mlxEntry(plannerModelID(planner.modelID), planner.modelID, ModelModality::planner,
                     VLMModelCatalog::approxBytes(planner.modelID, ModelModality::planner, fallbackVisionModelBytes),
                     planner.modelID, ModelTechnicalDetails::inferred(planner.modelID, "MLX")));
    }
    out.push_back(
        apiEntry(plannerAPIID, ModelModality::planner, planner.api, apiChoice(backendCategory(planner.backend))));

    // Grounding.
    {
        // Unlike the rows in the loop below, this choice names no repository, so it has no size or
        // disk key.
        ModelDescriptor d;
        d.id = std::string(GroundingModelCatalog::plannerVLMID);
        d.displayName = "Planner VLM coarse-to-fine";
        d.modality = ModelModality::grounding;
        d.category = BackendCategory::system;
        d.technicalDetails = representationOnly("planner VLM");
        out.push_back(std::move(d));
    }
    for (const auto& spec : GroundingModelCatalog::supported()) {
        ModelDescriptor d;
        d.id = GroundingModelCatalog::modelID(spec.id);
        d.displayName = spec.displayName;
        d.modality = ModelModality::grounding;
        // The runtime differs from model to model, which is why these rows are not built with
        // mlxEntry(), where the category is always mlx.
        d.category = spec.runtime;
        d.expectedBytes = spec.approxBytes;
        // A key given by the catalogue goes before the one derived from the repository.
        d.diskKey = spec.diskKey ? spec.diskKey : repoDiskKey(spec.repoID);
        d.technicalDetails = spec.technicalDetails();
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<ModelDescriptor> ModelCatalog::descriptors(const Configuration& config,
                                                       const std::set<FeatureID>& registeredFeatures) {
    std::vector<ModelDescriptor> out;
    // The filter below would give the same empty result; returning here only saves building the
    // full list.
    if (registeredFeatures.empty()) return out;
    // The full list is a temporary that lives until the loop ends, so its rows can be moved out
    // instead of copied.
    for (auto& d : descriptors(config))
        if (registeredFeatures.contains(owningFeature(d.modality))) out.push_back(std::move(d));
    return out;
}

// Covers every modality, while FeatureModelResolver::featureForModality() names just one per
// feature. With only the agent registered, the planner and grounding rows remain and the rest are
// dropped.
FeatureID ModelCatalog::owningFeature(ModelModality modality) {
    switch (modality) {
        case ModelModality::speechToText:
        case ModelModality::transcriptProcessing: return FeatureID::speechToText;
        case ModelModality::vision: return FeatureID::windowSearch;
        case ModelModality::planner:
        case ModelModality::grounding: return FeatureID::agent;
    }
    std::unreachable();
}

}  // namespace quorlane
