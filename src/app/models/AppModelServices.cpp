/*
 * Adapts blocking model work to a coordinator that lives on the main thread. Inventory snapshots
 * and downloads run as blocking tasks in their own task groups, and their results come back
 * through MainThread::post, so callbacks never run on a worker. Folder operations run directly on
 * the caller's thread instead and work from the storage directory looked up at the call. The
 * inventory service is made separately, from a reachability probe and a speech readiness function,
 * and is then shared with the provider.
 */
#include "app/models/AppModelServices.hpp"

#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "app/models/ModelDownloadCatalog.hpp"
#include "app/coordinator/SnapshotModelObservation.hpp"
#include "appmodel/ModelCatalogDescriptors.hpp"
#include "appmodel/ModelDownloadSession.hpp"
#include "base/EitherStop.hpp"
#include "base/Log.hpp"
#include "dictation/Transcribing.hpp"
#include "models/HTTPReachability.hpp"
#include "models/LiveModelFileDownloader.hpp"
#include "models/ModelFolderDoor.hpp"
#include "models/ModelDownloadFailure.hpp"
#include "models/ModelDiskLocator.hpp"
#include "models/ModelDownloadLocations.hpp"
#include "models/ModelStorage.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "settings/Configuration.hpp"

namespace quorlane::AppModelServices {

namespace {

ModelInventoryService::InvalidationReason serviceReason(ModelInventoryProviding::InvalidationReason reason) {
    using From = ModelInventoryProviding::InvalidationReason;
    using To = ModelInventoryService::InvalidationReason;
    // There is no default case, so a compiler that checks enum switches can point out a new reason
    // left unmapped; reaching the end would be undefined behaviour.
    switch (reason) {
        case From::modelStorageChanged: return To::modelStorageChanged;
        case From::userRefresh: return To::userRefresh;
        case From::explicitRequest: return To::explicitRequest;
    }
    std::unreachable();
}

ModelStatus readinessStatus(const SpeechEngineReadiness& readiness) {
    using Assets = SpeechEngineReadiness::Assets;
    switch (readiness.assets) {
        case Assets::unknown: return ModelStatus::unknown();
        case Assets::missing:
            // Missing assets alone mean not downloaded; with a recorded problem the row becomes a
            // failure that carries its reason and cause.
            return readiness.problem ? ModelStatus::failed(readiness.problem->reason, readiness.problem->cause)
                                     : ModelStatus::notDownloaded();
        case Assets::downloading: return ModelStatus::downloading();
        case Assets::present: return ModelStatus::ready();
        case Assets::unsupported: return ModelStatus::failed("unsupported locale");
    }
    std::unreachable();
}

std::string_view downloadOutcomeName(ModelDownloadSession::Outcome outcome) {
    switch (outcome) {
        case ModelDownloadSession::Outcome::succeeded: return "succeeded";
        case ModelDownloadSession::Outcome::failed: return "failed";
        case ModelDownloadSession::Outcome::stalled: return "stalled";
        case ModelDownloadSession::Outcome::cancelled: return "cancelled";
    }
    std::unreachable();
}

}  // namespace

InventoryProvider::InventoryProvider(std::shared_ptr<ModelInventoryService> service, std::shared_ptr<MainThread> mainThread)
    : service_(std::move(service)), mainThread_(std::move(mainThread)) {}

void InventoryProvider::snapshot(const Configuration& configuration, const std::set<FeatureID>& registeredFeatures,
                                 SnapshotCompletion completion) {
    // The task outlives this call, so it holds copies of the configuration and feature set and
    // shares ownership of the service and main thread, never capturing this.
    snapshots_.postBlocking(
        [service = service_, mainThread = mainThread_, configuration, registeredFeatures,
         completion = std::move(completion)]() mutable {
            auto observation = std::make_shared<SnapshotModelObservation>(service->snapshot(configuration, registeredFeatures));
            mainThread->post([completion = std::move(completion), observation = std::move(observation)] {
                if (completion) completion(observation);
            });
        },
        "q.inventory");
}

void InventoryProvider::invalidate(InvalidationReason reason, std::function<void()> completion) {
    service_->invalidate(serviceReason(reason));
    // The service is invalidated before this returns, but the completion is posted, so a caller is
    // not re-entered from inside its own call.
    if (completion) mainThread_->post(std::move(completion));
}

DownloadRunner::DownloadRunner(InferenceTransportFactory transportFactory, TranscriberFactory transcriberFactory,
                               std::shared_ptr<MainThread> mainThread)
    : transportFactory_(std::move(transportFactory)),
      transcriberFactory_(std::move(transcriberFactory)),
      mainThread_(std::move(mainThread)) {}

std::optional<ModelDownloadPlan> DownloadRunner::plan(std::string_view modelID, const Configuration& configuration) {
    return ModelDownloadCatalog::plan(modelID, configuration, transportFactory_, transcriberFactory_);
}

void DownloadRunner::run(ModelDownloadPlan plan, std::int64_t baselineBytes,
                         std::function<void(const ModelDownloadProgress&)> onProgress, std::stop_token stop,
                         std::function<void(ModelDownloadOutcome)> completion) {
    // Once the group is stopping, no download is started, yet the caller still gets its answer: a
    // default outcome, posted like any other so that completion stays asynchronous.
    if (downloads_.stopRequested()) {
        mainThread_->post([completion = std::move(completion)] {
            if (completion) completion(ModelDownloadOutcome{});
        });
        return;
    }
    downloads_.postBlocking(
        [plan = std::move(plan), baselineBytes, onProgress = std::move(onProgress), callerStop = std::move(stop),
         completion = std::move(completion), mainThread = mainThread_](std::stop_token runnerStop) mutable {
            // Either the caller's stop or the runner's own (the application ends) cancels it.
            const EitherStop either(callerStop, runnerStop);
            const std::stop_token downloadStop = either.token();
            ModelDownloadSession::Options options;
            options.expectedDeltaBytes = plan.expectedBytes;
            options.diskKey = plan.diskKey;
            // The baseline is the size already on disk under the key. Without a key there is
            // nothing to measure against, so it is dropped to zero.
            options.baselineBytes = plan.diskKey ? baselineBytes : 0;
            // Reports reach the main thread merged once more there: two posted from two threads
            // at the same moment may arrive in either order.
            auto shown = std::make_shared<std::optional<ModelDownloadProgress>>();
            // The relay itself borrows the task's locals, but what it posts may run after the task
            // has ended, so the inner closure owns copies. The merged value is touched only by
            // those posted closures on the main thread and needs no lock.
            const auto relay = [&](const ModelDownloadProgress& progress) {
                mainThread->post([onProgress, shown, progress, expected = plan.expectedBytes] {
                    *shown = *shown ? ModelDownloadProgress::mergedForDisplay(**shown, progress, expected) : progress;
                    if (onProgress) onProgress(**shown);
                });
            };
            const auto measure = [](const std::string& diskKey) {
                return ModelDiskLocator::sizeBytes(diskKey, ModelStorage::directory());
            };
            // The preparation's own account of a failure; the first one wins (later ones follow from it).
            std::mutex reasonMutex;
            std::string reason;
            const ModelDownloadSession::Prepare prepare = [&](const ModelDownloadProgressReporter& reporter,
                                                              std::stop_token workStop) {
                // Progress keeps going to the session's own handler; only the failure text is
                // intercepted. If a preparation reports "disk full" and then "file incomplete",
                // the reason stays "disk full".
                const ModelDownloadProgressReporter explaining{reporter.handler, [&](const std::string& why) {
                                                                   std::lock_guard lock(reasonMutex);
                                                                   if (reason.empty()) reason = why;
                                                               }};
                // A plan without a preparation counts as a failed one, with no reason recorded.
                return plan.prepare && plan.prepare(explaining, std::move(workStop));
            };
            const auto outcome = ModelDownloadSession::run(options, measure, prepare, relay, downloadStop, *Clock::system(),
                                                           *Scheduler::system());
            ModelDownloadOutcome answer;
            // Success is the only outcome that sets ok. A stall gets its standard text and a
            // failure the recorded reason, which may be empty; a cancellation gets neither, so it
            // reaches the caller as not ok without a reason.
            answer.ok = outcome == ModelDownloadSession::Outcome::succeeded;
            Log::app().info("model download ended: {}", downloadOutcomeName(outcome));
            if (outcome == ModelDownloadSession::Outcome::stalled) {
                answer.failureReason = ModelDownloadFailure::stall().reason();
            } else if (outcome == ModelDownloadSession::Outcome::failed) {
                // The reason is written under this lock from whichever thread reports it, so it is
                // read under the same one.
                std::lock_guard lock(reasonMutex);
                answer.failureReason = reason;
            }
            mainThread->post([completion = std::move(completion), answer = std::move(answer)]() mutable {
                if (completion) completion(std::move(answer));
            });
        },
        "q.download");
}

void DownloadRunner::stop() { downloads_.stop(); }

std::filesystem::path ModelFolder::modelsDirectory() const { return ModelStorage::directory(); }

ModelDeletionResult ModelFolder::remove(std::string_view diskKey) {
    const auto root = ModelStorage::directory();
    return ModelDeletion::deleteModel(diskKey, root, ModelDownloadLocations::catalogueFiles(diskKey, root), {},
                                      [this, &root](const std::filesystem::path& relative, std::string_view sha256) {
                                          return proofs_.matches(root, relative, sha256);
                                      });
}

ModelDeletion::Plan ModelFolder::deletionPlan(std::string_view diskKey) {
    const auto root = ModelStorage::directory();
    // Keep the root, file list and proof check in step with remove(): the plan is meant to
    // describe what that deletion will do, and both consult the same proofs.
    return ModelDeletion::plan(diskKey, root, ModelDownloadLocations::catalogueFiles(diskKey, root),
                               [this, &root](const std::filesystem::path& relative, std::string_view sha256) {
                                   return proofs_.matches(root, relative, sha256);
                               });
}

bool ModelFolder::discardPartialDownload(std::string_view diskKey) {
    // Stays true when the catalogue lists no files or all of them are skipped; false means at
    // least one partial file was held.
    bool all = true;
    const auto root = ModelStorage::directory();
    for (const auto& file : ModelDownloadLocations::catalogueFiles(diskKey, root)) {
        // A linked folder is the person's: nothing of ours can be in it.
        if (ModelFolderDoor::linkedFolder(root, file)) continue;
        // The discard stands left of && so that it runs even after an earlier file was held. With
        // the first file held and the second free, the second is still discarded and the answer is
        // false.
        all = LiveModelFileDownloader::discardPartial(file) != LiveModelFileDownloader::PartialDiscard::held && all;
    }
    return all;
}

std::shared_ptr<ModelInventoryService> makeInventoryService(TranscriberFactory transcriberFactory) {
    auto reachability = std::make_shared<TransportHTTPReachability>(std::make_shared<CurlHTTPTransport>());
    ModelInventoryService::SpeechReadiness readiness;
    // Without a factory the readiness function stays empty and is passed on that way.
    if (transcriberFactory)
        readiness = [factory = std::move(transcriberFactory)](SpeechToTextBackend backend, const Configuration& configuration,
                                                              std::stop_token) {
            // The engine is made just to be asked for its readiness, with a default endpoint and
            // the configured language; if the factory makes none, the status is unknown.
            const auto engine = factory(backend, APIEndpointConfig{}, configuration.speechToText.language);
            return engine ? readinessStatus(engine->readiness()) : ModelStatus::unknown();
        };
    return std::make_shared<ModelInventoryService>(
        ModelInventoryService::registryLoader(std::move(reachability), std::move(readiness)));
}

}  // namespace quorlane::AppModelServices
