/*
 * Writes a model or backend choice into a `Configuration` that the caller owns. `apply` starts
 * from a model id and may set both backend and model, while `applyCategory` starts from a category
 * and mostly switches the backend alone. `availableCategories` names the categories worth offering
 * for a modality. `ModelManagerRenderer::selectedIDs` reads the same backend and model fields back
 * into ids, so a new kind of id has to be handled on both sides.
 */
#include "appmodel/ModelSelection.hpp"

#include <utility>

#include "models/GroundingModelCatalog.hpp"
#include "models/ModelCatalog.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {

namespace {

using SpeechBackend = SpeechToTextBackend;
using TranscriptBackend = TranscriptProcessingConfiguration::Backend;
using DescribeBackend = WindowSearchConfiguration::DescribeBackend;
using PlannerBackend = VLMPlannerConfiguration::Backend;
using GroundingBackend = VLMPlannerConfiguration::GroundingBackend;

// One API id stands for both local and remote endpoints, so the configured endpoint decides which
// backend is meant.
bool isLocal(const APIEndpointConfig& api) { return ModelCatalog::inferAPICategory(api) == BackendCategory::localAPI; }

}  // namespace

// The first matching branch wins, and an id that matches none leaves the configuration untouched
// without reporting it. The `if` initialisers both test an id and extract its model, which is then
// moved into the configuration.
void ModelSelection::apply(std::string_view id, Configuration& config) {
    auto& speech = config.speechToText;
    auto& transcript = speech.transcriptProcessing;
    auto& search = config.windowSearch;
    auto& planner = config.agent.vlmPlanner;

    // This comes before the prefix test, so the API id is resolved from the endpoint and is never
    // read as an engine name.
    if (id == ModelCatalog::speechAPIID) {
        speech.backend = isLocal(speech.api) ? SpeechBackend::localAPI : SpeechBackend::remoteAPI;
    } else if (id.starts_with("stt.")) {
        // The four characters of "stt." are cut off and the rest is looked up as an enumerator
        // name: "stt.whisper" is looked up as "whisper". A name that is not found keeps the
        // present backend.
        if (auto backend = enumFromName<SpeechBackend>(id.substr(4))) speech.backend = *backend;
    } else if (auto repo = ModelCatalog::plannerRepoID(id)) {
        planner.backend = PlannerBackend::mlx;
        planner.modelID = std::move(*repo);
    } else if (auto text = ModelCatalog::transcriptRepoID(id)) {
        transcript.backend = TranscriptBackend::mlx;
        transcript.modelID = std::move(*text);
    } else if (auto grounding = GroundingModelCatalog::id(id)) {
        const auto* spec = GroundingModelCatalog::spec(*grounding);
        // An unknown model or one that cannot run here changes nothing, so the previous grounding
        // choice stays whole. The three fields are set together, because the model id matters only
        // with the `locateAnything` backend.
        if (spec && spec->runtimeSupported) {
            planner.grounded = true;
            planner.groundingBackend = GroundingBackend::locateAnything;
            planner.groundingModelID = std::move(*grounding);
        }
    } else if (id == ModelCatalog::visionVurOnlyID) {
        search.describeBackend = DescribeBackend::vurOnly;
    } else if (id == ModelCatalog::visionMLXID) {
        search.describeBackend = DescribeBackend::onDeviceVLM;
    } else if (id == ModelCatalog::visionAPIID) {
        search.describeBackend = isLocal(search.api) ? DescribeBackend::localAPI : DescribeBackend::remoteAPI;
    } else if (id == ModelCatalog::plannerMLXID) {
        // Only the backend changes here; the planner model chosen earlier is kept.
        planner.backend = PlannerBackend::mlx;
    } else if (id == ModelCatalog::plannerAPIID) {
        planner.backend = isLocal(planner.api) ? PlannerBackend::localAPI : PlannerBackend::remoteAPI;
    } else if (id == ModelCatalog::transcriptAPIID) {
        transcript.backend = isLocal(transcript.api) ? TranscriptBackend::localAPI : TranscriptBackend::remoteAPI;
    } else if (id == GroundingModelCatalog::plannerVLMID) {
        // The stored `groundingModelID` is left alone, as this backend does not use it for the
        // selection.
        planner.grounded = true;
        planner.groundingBackend = GroundingBackend::plannerVLM;
    }
}

// Switches one modality to a category without needing a model id. Stored model ids and endpoints
// survive for speech, transcripts, vision and the planner, so switching away and back restores the
// earlier setup. A category that does not fit one of those modalities is ignored.
void ModelSelection::applyCategory(BackendCategory category, ModelModality modality, Configuration& config) {
    using C = BackendCategory;
    auto& speech = config.speechToText;
    auto& transcript = speech.transcriptProcessing;
    auto& search = config.windowSearch;
    auto& planner = config.agent.vlmPlanner;

    switch (modality) {
        case ModelModality::speechToText:
            switch (category) {
                case C::system: speech.backend = SpeechBackend::appleSpeechAnalyzer; break;
                case C::coreML:
                    // Core ML covers three engines, so one already in use is kept: choosing the
                    // category with `parakeet` active leaves `parakeet`, while coming from an
                    // endpoint gives `whisper`.
                    if (speech.backend != SpeechBackend::whisper && speech.backend != SpeechBackend::parakeet &&
                        speech.backend != SpeechBackend::nemotron)
                        speech.backend = SpeechBackend::whisper;
                    break;
                case C::localAPI: speech.backend = SpeechBackend::localAPI; break;
                case C::remoteAPI: speech.backend = SpeechBackend::remoteAPI; break;
                case C::mlx:
                case C::native: break;
            }
            break;
        case ModelModality::transcriptProcessing:
            switch (category) {
                case C::mlx: transcript.backend = TranscriptBackend::mlx; break;
                case C::localAPI: transcript.backend = TranscriptBackend::localAPI; break;
                case C::remoteAPI: transcript.backend = TranscriptBackend::remoteAPI; break;
                case C::system:
                case C::coreML:
                case C::native: break;
            }
            break;
        case ModelModality::vision:
            switch (category) {
                case C::system: search.describeBackend = DescribeBackend::vurOnly; break;
                case C::mlx: search.describeBackend = DescribeBackend::onDeviceVLM; break;
                case C::localAPI: search.describeBackend = DescribeBackend::localAPI; break;
                case C::remoteAPI: search.describeBackend = DescribeBackend::remoteAPI; break;
                case C::coreML:
                case C::native: break;
            }
            break;
        case ModelModality::planner:
            switch (category) {
                case C::mlx: planner.backend = PlannerBackend::mlx; break;
                case C::localAPI: planner.backend = PlannerBackend::localAPI; break;
                case C::remoteAPI: planner.backend = PlannerBackend::remoteAPI; break;
                case C::system:
                case C::coreML:
                case C::native: break;
            }
            break;
        case ModelModality::grounding:
            // Both grounding choices need grounding switched on, so it is set once ahead of the
            // branches.
            planner.grounded = true;
            if (category == C::system) {
                planner.groundingBackend = GroundingBackend::plannerVLM;
            } else if (category == C::native) {
                // Takes the first supported model with a native runtime, replacing the stored one.
                // If the catalogue lists none, the backend and model id stay as they were.
                for (const auto& spec : GroundingModelCatalog::supported()) {
                    if (spec.runtime != C::native) continue;
                    planner.groundingBackend = GroundingBackend::locateAnything;
                    planner.groundingModelID = spec.id;
                    break;
                }
            }
            break;
    }
}

// These lists mirror the cases that `applyCategory` acts on, so change the two together: a
// category added only here could be offered and then have no effect.
std::vector<BackendCategory> ModelSelection::availableCategories(ModelModality modality) {
    using C = BackendCategory;
    switch (modality) {
        case ModelModality::speechToText: return {C::system, C::coreML, C::localAPI, C::remoteAPI};
        case ModelModality::transcriptProcessing: return {C::mlx, C::localAPI, C::remoteAPI};
        case ModelModality::vision: return {C::system, C::mlx, C::localAPI, C::remoteAPI};
        case ModelModality::planner: return {C::mlx, C::localAPI, C::remoteAPI};
        case ModelModality::grounding: return {C::system, C::native};
    }
    std::unreachable();
}

}  // namespace quorlane
