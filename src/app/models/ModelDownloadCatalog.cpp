/*
 * Turns a model ID and the current configuration into a download plan: the expected byte count,
 * the key for the model on disk, and a function that does the work when called. The ID is tried in
 * turn as a speech backend, a planner repository, a transcript repository, a grounding model and
 * two fixed IDs whose repository comes from the configuration. An ID that none of them accepts
 * gives no plan. Building a plan downloads nothing; progress, failure and stopping go through the
 * reporter and stop token passed to its function.
 */
#include "app/models/ModelDownloadCatalog.hpp"

#include "dictation/Transcribing.hpp"
#include "inference/InferenceTransport.hpp"
#include "models/GroundingModelCatalog.hpp"
#include "models/GroundingModelDownloader.hpp"
#include "models/LiveModelFileDownloader.hpp"
#include "models/ModelCatalog.hpp"
#include "models/ModelDownloadLocations.hpp"
#include "models/ModelSizeCatalog.hpp"
#include "models/ModelStorage.hpp"
#include "models/TextModelCatalog.hpp"
#include "models/VLMModelCatalog.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "settings/Configuration.hpp"

namespace quorlane::ModelDownloadCatalog {

namespace {


// An on-device model of a repository, prepared by the transport the factory makes for it when the
// plan runs; this build's factory makes none, so such a plan ends with false.
ModelDownloadPlan transportPlan(std::string repo, ModelModality modality, std::int64_t expectedBytes,
                                InferenceTransportFactory factory) {
    ModelDownloadPlan plan;
    plan.expectedBytes = expectedBytes;
    // The key is worked out while repo is still whole, since the capture below moves it away. A
    // repo without a catalogue key is its own key.
    plan.diskKey = ModelCatalog::repoKey(repo).value_or(repo);
    plan.prepare = [repo = std::move(repo), modality, factory = std::move(factory)](
                       const ModelDownloadProgressReporter& reporter, std::stop_token stop) {
        // An empty factory is treated like one that returns null: the failure is reported and the
        // result is false, instead of an empty function being called.
        const auto transport = factory ? factory(repo, modality) : nullptr;
        if (!transport) {
            reporter.reportFailure("This build has no on-device runtime for this model.");
            return false;
        }
        return transport->prepare(reporter, std::move(stop));
    };
    return plan;
}

// A repo the catalogue doesn't list for this modality still gets a size, the shared default.
std::int64_t visionBytes(std::string_view repo, ModelModality modality) {
    const auto spec = VLMModelCatalog::spec(repo, modality);
    return spec ? spec->approxBytes : defaultVisionBytes;
}

}  // namespace

std::optional<ModelDownloadPlan> plan(std::string_view modelID, const Configuration& configuration,
                                      const InferenceTransportFactory& transportFactory,
                                      const TranscriberFactory& transcriberFactory) {
    // A backend with no expected bytes, or a missing transcriber factory, doesn't end the search
    // here: the ID goes on to the checks below.
    if (const auto backend = speechBackendFromModelID(modelID);
        backend && ModelSizeCatalog::expectedBytes(*backend) > 0 && transcriberFactory) {
        auto engine = transcriberFactory(*backend, APIEndpointConfig{}, configuration.speechToText.language);
        // The engine is made while planning, unlike the transports, so a failure here means no
        // plan rather than a plan that fails later.
        if (!engine) return std::nullopt;
        ModelDownloadPlan plan;
        plan.expectedBytes = ModelSizeCatalog::expectedBytes(*backend);
        // Set before the lambda, which dereferences it to copy the key.
        plan.diskKey = std::string(enumName(*backend));
        // Downloaded and checked only: a take loads the engine when it needs it.
        plan.prepare = [engine, key = *plan.diskKey](const ModelDownloadProgressReporter& reporter, std::stop_token stop) {
            // The person asks: a Hub file that did not match its own listing last time is tried again.
            for (const auto& file : ModelDownloadLocations::catalogueFiles(key, ModelStorage::directory()))
                LiveModelFileDownloader::forgetNotAsListed(file);
            return engine->fetchModel(reporter, std::move(stop));
        };
        return plan;
    }
    if (const auto repo = ModelCatalog::plannerRepoID(modelID))
        return transportPlan(*repo, ModelModality::planner, visionBytes(*repo, ModelModality::planner), transportFactory);
    if (const auto repo = ModelCatalog::transcriptRepoID(modelID)) {
        // The user's custom models take part in the lookup; a repo with no spec is planned with 0
        // expected bytes.
        const auto spec = TextModelCatalog::spec(*repo, configuration.speechToText.transcriptProcessing.customModels);
        return transportPlan(*repo, ModelModality::transcriptProcessing, spec ? spec->approxBytes : 0, transportFactory);
    }
    if (const auto id = GroundingModelCatalog::id(modelID)) {
        const auto* spec = GroundingModelCatalog::spec(*id);
        if (spec == nullptr || !spec->runtimeSupported) return std::nullopt;
        ModelDownloadPlan plan;
        plan.expectedBytes = spec->approxBytes;
        plan.diskKey = spec->diskKey;
        // The spec is copied into the plan, so running it later doesn't depend on the catalogue's
        // pointer.
        plan.prepare = [row = *spec](const ModelDownloadProgressReporter& reporter, std::stop_token stop) {
            CurlHTTPTransport transport;
            return GroundingModelDownloader::prepare(row, ModelStorage::directory(), transport, reporter, std::move(stop));
        };
        return plan;
    }
    // This ID names no repo, so the configured one is copied into the plan; a later settings
    // change doesn't alter a plan already made.
    if (modelID == "vlm.mlx") {
        const auto& repo = configuration.windowSearch.vlmModel;
        return transportPlan(repo, ModelModality::vision, visionBytes(repo, ModelModality::vision), transportFactory);
    }
    if (modelID == "planner.mlx") {
        const auto& repo = configuration.agent.vlmPlanner.modelID;
        return transportPlan(repo, ModelModality::planner, visionBytes(repo, ModelModality::planner), transportFactory);
    }
    return std::nullopt;
}

}  // namespace quorlane::ModelDownloadCatalog
