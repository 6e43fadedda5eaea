/*
 * Carries out the coordinator's work on models: it picks them, stores endpoints, downloads,
 * deletes and reveals files, and rereads what is on disk. A configuration edit starts from a copy
 * of the state machine's configuration and goes back as an event. Slow file work runs on a pool
 * thread or in the download service and answers through a callback. After a successful download or
 * a deletion the cached inventory is invalidated before the runtimes and statuses are brought up
 * to date. Inventory answers that change coordinator state first check that the configuration is
 * still the one they were asked for.
 */
#include "app/coordinator/ModelOperations.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/coordinator/AppCoordinator.hpp"
#include "base/FolderOwner.hpp"
#include "base/Log.hpp"
#include "base/ParsedURL.hpp"
#include "dictation/SpeechModelResourceRegistry.hpp"
#include "models/ModelDiskLocator.hpp"
#include "models/PreparationModelStatus.hpp"

namespace quorlane {

namespace {

using Event = AppStateMachine::Event;

// Scheme, host and port only: a refused address is logged without its path, user or query.
std::string loggableOrigin(const ParsedURL& url) {
    std::string out = url.scheme + "://" + url.hostForURL();
    // An address that names no port ends at the host; no default port is filled in.
    if (url.port) out += ":" + std::to_string(*url.port);
    return out;
}

// A cancelled download leaves the row to the disk; a failure keeps its reason (a clause, as
// inside "failed (…)").
ModelStatus speechDownloadEnd(const ModelDownloadOutcome& outcome, const std::stop_token& stop) {
    // Success is tested before the stop, so a stop that comes after the download has finished
    // still leaves the row ready. The stop is tested before the reason, so a cancelled download is
    // not shown as failed.
    if (outcome.ok) return ModelStatus::ready();
    if (stop.stop_requested()) return ModelStatus::notDownloaded();
    std::string_view reason = outcome.failureReason;
    // Trims from the end until some other character is last, so "Disk full. " loses the space,
    // then the full stop, and becomes "Disk full".
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ' || reason.back() == '\n'))
        reason.remove_suffix(1);
    // A reason that was empty, or became so as "..." does, is replaced by the word download, so
    // the brackets are not left empty. The view points into the outcome, hence the copy into a
    // string.
    return ModelStatus::failed(reason.empty() ? std::string("download") : std::string(reason));
}

}  // namespace

void ModelOperations::reconcileModelSelection(std::string reason, std::function<void(const std::string&)> say) {
    // A new number makes older answers stale: if one call waits with number 5 and a second takes
    // 6, the answer to the first finds 6 in the field and is dropped. It goes up even without an
    // inventory, so an earlier request is dropped then too.
    const auto generation = ++reconcileGeneration_;
    const Configuration configuration = coordinator_.machine_.configuration();
    const auto features = coordinator_.featureHost_.registeredFeatures();
    if (reconcileTask_) reconcileTask_->cancel();
    reconcileTask_.reset();
    const auto& inventory = coordinator_.services_.modelInventory;
    if (!inventory) return;
    const Cancellation task;
    reconcileTask_ = task;
    // Held weakly, so a slow inventory does not keep the coordinator alive; an answer that comes
    // after it has gone does nothing.
    std::weak_ptr<AppCoordinator> weak = coordinator_.weak_from_this();
    inventory->snapshot(
        configuration, features,
        [weak, generation, configuration, task, reason = std::move(reason), say = std::move(say)](
            std::shared_ptr<const ModelInventoryObservation> observation) {
            auto self = weak.lock();
            if (!self) return;
            auto& operations = self->modelOperations_;
            if (task.isCancelled() || operations.reconcileGeneration_ != generation) return;
            // The request is over from here on, whatever the answer holds, so the handle is
            // cleared before the checks that may return.
            operations.reconcileTask_.reset();
            // A user edit that landed while the inventory was loading wins.
            if (!observation || self->machine_.configuration() != configuration) return;
            auto reconciled = observation->reconciledSelection(configuration);
            // An unchanged selection ends here, without an event, a log line or a message.
            if (reconciled == configuration) return;
            Log::app().info("model selection reconciled: {}", reason);
            const auto changes = observation->reconciledSelectionChanges(configuration);
            for (const auto& change : changes) Log::app().info("model selection: {}", change);
            self->send(Event::configReconciled(std::move(reconciled)));
            // Told after the event is sent. Several changes arrive as one text, so two sentences A
            // and B become "A; B"; when there are no sentences `say` is not called.
            if (say && !changes.empty()) say(fmt::format("{}", fmt::join(changes, "; ")));
        });
}

void ModelOperations::cancelReconcile() {
    // The higher number also stops an answer that is already on its way: its callback carries the
    // old one and returns before it touches the configuration.
    ++reconcileGeneration_;
    if (reconcileTask_) reconcileTask_->cancel();
    reconcileTask_.reset();
}

void ModelOperations::addCustomTranscriptModel(const TextModelSpec& spec) {
    const auto& catalog = coordinator_.services_.modelCatalog;
    // A model the catalog does not support, or a missing catalog, ends the call with the
    // configuration as it was.
    if (!catalog || !catalog->isSupportedCustomTranscriptModel(spec)) return;
    Configuration configuration = coordinator_.machine_.configuration();
    auto& models = configuration.speechToText.transcriptProcessing.customModels;
    // Appended first and normalized afterwards, so the catalog judges the whole list with the new
    // entry at its end. All this happens on a copy; the event below puts it into effect.
    models.push_back(spec);
    models = catalog->normalizedCustomModels(models);
    coordinator_.send(Event::configChanged(configuration.validated()));
}

void ModelOperations::setEndpoint(ModelModality modality, const APIEndpointConfig& endpoint) {
    // An empty address skips the check and is stored, so an endpoint can be cleared.
    if (!endpoint.baseURL.empty()) {
        if (const auto url = ParsedURL::parse(endpoint.baseURL)) {
            // https is accepted for any host, http only where `isLoopbackHost` agrees. A refusal
            // returns before the configuration is copied, so the stored endpoint stays as it was.
            const bool accepted =
                url->scheme == "https" || (url->scheme == "http" && APIEndpointConfig::isLoopbackHost(*url));
            if (!accepted) {
                Log::app().error("rejected insecure API endpoint (cleartext http to a non-loopback host): {}",
                                 loggableOrigin(*url));
                return;
            }
        }
    }
    Configuration configuration = coordinator_.machine_.configuration();
    switch (modality) {
        case ModelModality::speechToText: configuration.speechToText.api = endpoint; break;
        case ModelModality::transcriptProcessing: configuration.speechToText.transcriptProcessing.api = endpoint; break;
        case ModelModality::vision: configuration.windowSearch.api = endpoint; break;
        case ModelModality::planner: configuration.agent.vlmPlanner.api = endpoint; break;
        // Grounding stores no endpoint here; the event below then carries the configuration with
        // its endpoints unchanged.
        case ModelModality::grounding: break;
    }
    coordinator_.send(Event::configChanged(configuration.validated()));
}

// Makes a plan, wraps the callbacks when the model belongs to a speech engine, measures what is
// already on disk and then starts the run. On success the runtimes are resynced before
// `completion` is called; on failure it is called directly with the outcome.
void ModelOperations::downloadModel(std::string modelID, std::function<void(const ModelDownloadProgress&)> onProgress,
                                    std::stop_token stop, std::function<void(ModelDownloadOutcome)> completion) {
    // Holds `completion` by reference, so it serves only the checks made before the callbacks are
    // moved away. A refusal is answered before downloadModel returns.
    const auto refuse = [&completion](std::string reason) {
        if (completion) completion(ModelDownloadOutcome{false, std::move(reason)});
    };
    const auto& services = coordinator_.services_;
    if (!services.modelDownloads) return refuse({});
    auto plan = services.modelDownloads->plan(modelID, coordinator_.machine_.configuration());
    if (!plan) return refuse("This build has nothing to download for this model.");

    // The coordinator stays alive for the download, as the caller is waiting for its answer.
    auto self = coordinator_.shared_from_this();
    // Copied out now, because the plan is moved into `run` below and the key is still needed after
    // that.
    const auto diskKey = plan->diskKey;
    if (const auto backend = speechBackendFromModelID(modelID)) {
        // The tray's row of the engine follows this download as it follows a take's.
        self->sttModelChanged(SttModelStatusBoard::Event::reported(*backend, ModelStatus::downloading(), true));
        // Weakly: the download's holders keep the coordinator only through its completion.
        std::weak_ptr<AppCoordinator> weak = self;
        // In the words of a take's preparation.
        auto statuses = std::make_shared<PreparationModelStatus>();
        // The row changes when `next` returns a status, while the caller's own callback gets every
        // report. `statuses` is a shared pointer, so copies of this callback go on from the same
        // state.
        onProgress = [weak, backend = *backend, statuses,
                      onProgress = std::move(onProgress)](const ModelDownloadProgress& progress) {
            if (const auto status = statuses->next(progress))
                if (const auto owner = weak.lock())
                    owner->sttModelChanged(SttModelStatusBoard::Event::reported(backend, *status, true));
            if (onProgress) onProgress(progress);
        };
        // The row gets its final status first, read from the outcome before that is moved on to
        // the caller. On success this runs after the resync below, so the row turns ready once the
        // runtimes have been told of the new files.
        completion = [weak, backend = *backend, stop,
                      completion = std::move(completion)](ModelDownloadOutcome outcome) {
            if (const auto owner = weak.lock())
                owner->sttModelChanged(
                    SttModelStatusBoard::Event::reported(backend, speechDownloadEnd(outcome, stop), true));
            if (completion) completion(std::move(outcome));
        };
    }
    // `run` moves its captures out when called, so it works for one call: either directly with 0
    // or from the inventory's answer.
    auto run = [self, plan = std::move(*plan), onProgress = std::move(onProgress), stop,
                completion = std::move(completion)](std::int64_t baselineBytes) mutable {
        self->services_.modelDownloads->run(
            std::move(plan), baselineBytes, std::move(onProgress), stop,
            [self, completion = std::move(completion)](ModelDownloadOutcome outcome) {
                // An outcome that is not ok skips the resync and goes on to the caller with its
                // reason.
                if (!outcome.ok) {
                    if (completion) completion(std::move(outcome));
                    return;
                }
                // The caller hears of success after the old inventory has been dropped, so
                // statuses it asks for at that point do not come from an observation made before
                // the download.
                self->modelOperations_.resyncRuntimesAfterModelChange([completion] {
                    if (completion) completion(ModelDownloadOutcome{true, {}});
                });
            });
    };
    if (!services.modelInventory) return run(0);
    services.modelInventory->snapshot(
        coordinator_.machine_.configuration(), coordinator_.featureHost_.registeredFeatures(),
        [run = std::move(run), diskKey](std::shared_ptr<const ModelInventoryObservation> observation) mutable {
            // Bytes already on disk are the run's starting point: 300 bytes found under the key
            // give `run(300)`. Without a key or an observation it starts from 0.
            run(diskKey && observation ? observation->diskBytes(*diskKey) : 0);
        });
}

// Resolves the disk key, removes the files on a pool thread and answers on the main thread once
// the runtimes are resynced. There are two earlier ways out: an empty result when there is no key
// or file store, and a refusal when the registry does not grant the deletion.
void ModelOperations::deleteModel(std::string modelID, std::function<void(ModelDeletionResult)> completion) {
    const auto finish = [&completion](ModelDeletionResult result) {
        if (completion) completion(std::move(result));
    };
    const auto& services = coordinator_.services_;
    const auto& catalog = services.modelCatalog;
    const auto diskKey = catalog ? catalog->diskKey(modelID, coordinator_.machine_.configuration()) : std::nullopt;
    // An empty key is turned away like a missing one, so a removal does not start without a named
    // target.
    if (!diskKey || diskKey->empty() || !services.modelFiles) return finish({});

    // Compared by disk key and not by model ID, since the registry is asked by key too: any ID
    // that resolves to an in-process engine's files goes through the registry.
    const bool speechModel = std::ranges::any_of(inProcessSpeechBackends, [&](SpeechToTextBackend backend) {
        const auto key = sttDiskKey(backend);
        return key && *key == *diskKey;
    });
    // The removal runs on a pool thread that must not be the one to let the coordinator (and its
    // panels) go: it holds it weakly and answers from the main thread.
    std::weak_ptr<AppCoordinator> weak = coordinator_.weak_from_this();
    services.runInBackground([weak, key = *diskKey, speechModel, modelID, files = services.modelFiles,
                              registry = services.speechModelRegistry, mainThread = services.mainThread,
                              completion = std::move(completion)]() mutable {
        // While the deletion runs the registry refuses new leases: no engine loads the files
        // being removed.
        std::optional<UUID> token;
        if (speechModel) {
            // Without a token the files stay untouched. The result then carries zeros and one of
            // two reasons, depending on whether a take holds the key.
            token = registry->beginDeletion(key);
            if (!token) {
                const auto reason = registry->heldByTake(key) ? speechModelInUseByTake : speechModelInUse;
                mainThread->post([completion = std::move(completion), reason] {
                    if (completion) completion(ModelDeletionResult{0, 0, std::string(reason)});
                });
                return;
            }
        }
        auto result = files->remove(key);
        // Ends the deletion with the token that began it. This comes before the post, so the
        // registry no longer holds the key back when the main thread resyncs the runtimes.
        if (token) registry->endDeletion(key, *token);
        mainThread->post([weak, modelID, result = std::move(result), completion = std::move(completion)]() mutable {
            const auto self = weak.lock();
            // The removal has already run, so the caller still gets its result; only the resync
            // falls away with the coordinator.
            if (!self) {
                if (completion) completion(std::move(result));
                return;
            }
            // The tray's row, like the pane's, no longer speaks of files that are gone.
            if (const auto backend = speechBackendFromModelID(modelID); backend && result.removedDirectories > 0)
                self->sttModelChanged(SttModelStatusBoard::Event::filesRemoved(*backend));
            // This also runs when nothing was removed, and the caller gets the result after it.
            self->modelOperations_.resyncRuntimesAfterModelChange(
                [result = std::move(result), completion = std::move(completion)] {
                    if (completion) completion(result);
                });
        });
    });
}

void ModelOperations::discardPartialDownload(std::string modelID) {
    const auto& services = coordinator_.services_;
    const auto& catalog = services.modelCatalog;
    const auto diskKey = catalog ? catalog->diskKey(modelID, coordinator_.machine_.configuration()) : std::nullopt;
    if (!diskKey || diskKey->empty() || !services.modelFiles || !services.runInBackground) return;
    // The task works from its own captures and not from the coordinator, so it can go on after
    // that has gone.
    services.runInBackground([files = services.modelFiles, key = *diskKey, modelID] {
        // The stopped transfer holds its partial until it has ended; one that still runs after
        // this (another asker's, another instance's) keeps it.
        constexpr auto limit = std::chrono::seconds(10);
        // Measured on the steady clock, so a change of the system time neither shortens nor
        // stretches the wait.
        const auto until = std::chrono::steady_clock::now() + limit;
        // The first try comes before the time check, so there is at least one. With 100 ms between
        // tries and a limit of 10 s there are at most about 100, and the pool thread is occupied
        // until the loop ends.
        while (!files->discardPartialDownload(key)) {
            if (std::chrono::steady_clock::now() >= until) {
                Log::app().info("model download's partial kept: another download holds it ({})", modelID);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        Log::app().info("model download's partial removed, or left to a download waiting on it: {}", modelID);
    });
}

void ModelOperations::deletionPlan(const std::string& modelID, std::function<void(ModelDeletion::Plan)> completion) const {
    const auto& services = coordinator_.services_;
    const auto diskKey =
        services.modelCatalog ? services.modelCatalog->diskKey(modelID, coordinator_.machine_.configuration()) : std::nullopt;
    // When the key or a service is missing, an empty plan is answered at once on the calling
    // thread, so the caller is not left waiting.
    if (!diskKey || diskKey->empty() || !services.modelFiles || !services.runInBackground || !services.mainThread) {
        if (completion) completion({});
        return;
    }
    services.runInBackground([files = services.modelFiles, key = *diskKey, mainThread = services.mainThread,
                              completion = std::move(completion)]() mutable {
        // A reading of this moment: deleteModel takes no plan and removes by key, so its result
        // can differ if the files change in between.
        auto plan = files->deletionPlan(key);
        mainThread->post([plan = std::move(plan), completion = std::move(completion)]() mutable {
            if (completion) completion(std::move(plan));
        });
    });
}

void ModelOperations::resyncRuntimesAfterModelChange(std::function<void()> completion) {
    // Held strongly, unlike in the plain refreshes, because a caller may be waiting for
    // `completion`.
    auto self = coordinator_.shared_from_this();
    // The dictation runtime hears of the change first, then the features are applied, then the
    // screen and the status readings follow. refreshModelStatuses may get its answer later, so
    // `completion` means that the refresh was started, not that the new statuses are shown.
    auto resync = [self, completion = std::move(completion)] {
        if (auto dictation = self->dictationRuntime()) dictation->modelsDidChange();
        self->featureHost_.apply(self->machine_.configuration());
        self->render();
        self->refreshSttDownloadedState();
        self->modelOperations_.refreshModelStatuses();
        if (completion) completion();
    };
    const auto& inventory = coordinator_.services_.modelInventory;
    if (!inventory) return resync();
    // The steps run as the answer to the invalidation, so what they read from the inventory is not
    // the observation from before the change.
    inventory->invalidate(ModelInventoryProviding::InvalidationReason::modelStorageChanged, std::move(resync));
}

void ModelOperations::refreshModelStatuses() {
    const auto& inventory = coordinator_.services_.modelInventory;
    if (!inventory) return;
    std::weak_ptr<AppCoordinator> weak = coordinator_.weak_from_this();
    const Configuration configuration = coordinator_.machine_.configuration();
    inventory->snapshot(configuration, coordinator_.featureHost_.registeredFeatures(),
                        [weak, configuration](std::shared_ptr<const ModelInventoryObservation> observation) {
                            auto self = weak.lock();
                            // Statuses belong to the models a configuration names, so an answer
                            // for an earlier configuration is dropped.
                            if (!self || !observation || self->machine_.configuration() != configuration) return;
                            // Merged with the statuses as they are now, not as they were at the
                            // request: a download that began in between stays shown as
                            // downloading.
                            auto merged = observation->mergedFeatureStatuses(self->modelStatuses_);
                            if (merged == self->modelStatuses_) return;
                            self->modelStatuses_ = std::move(merged);
                            self->render();
                        });
}

void ModelOperations::modelFilesMayHaveChanged() {
    std::weak_ptr<AppCoordinator> weak = coordinator_.weak_from_this();
    // Lighter than the resync: the features are not applied again and `modelsDidChange` is not
    // called. There is no caller to answer, so a weak pointer is enough.
    auto reread = [weak] {
        const auto self = weak.lock();
        if (!self) return;
        self->modelOperations_.refreshModelStatuses();
        self->refreshSttDownloadedState();
    };
    const auto& inventory = coordinator_.services_.modelInventory;
    if (!inventory) return reread();
    inventory->invalidate(ModelInventoryProviding::InvalidationReason::modelStorageChanged, std::move(reread));
}

void ModelOperations::readSttModelsOnDisk(std::uint64_t ticket, bool afterChange) {
    const auto& inventory = coordinator_.services_.modelInventory;
    if (!inventory) return;
    std::weak_ptr<AppCoordinator> weak = coordinator_.weak_from_this();
    auto read = [weak, ticket] {
        auto self = weak.lock();
        if (!self) return;
        // Read when the reading starts, after any invalidation, so an edit made during that wait
        // is part of the request and does not get the answer dropped.
        const Configuration configuration = self->machine_.configuration();
        self->services_.modelInventory->snapshot(
            configuration, self->featureHost_.registeredFeatures(),
            [weak, ticket, configuration](std::shared_ptr<const ModelInventoryObservation> observation) {
                auto owner = weak.lock();
                if (!owner || !observation || owner->machine_.configuration() != configuration) return;
                auto backends = observation->downloadedSpeechBackends();
                // The runtime gets the set before it is moved into the board's event; in the other
                // order it could receive an emptied one.
                if (auto dictation = owner->dictationRuntime())
                    dictation->updateAvailableSpeechBackends(backends, configuration.speechToText.language);
                owner->sttModelChanged(
                    SttModelStatusBoard::Event::diskRead(ticket, std::move(backends), observation->speechModelProblems()));
            });
    };
    // After a change the cached observation has to go first, or the snapshot could answer with the
    // files as they were before.
    if (afterChange) inventory->invalidate(ModelInventoryProviding::InvalidationReason::modelStorageChanged, read);
    else read();
}

void ModelOperations::revealModel(std::string modelID) {
    const auto& services = coordinator_.services_;
    const auto& catalog = services.modelCatalog;
    const auto diskKey = catalog ? catalog->diskKey(modelID, coordinator_.machine_.configuration()) : std::nullopt;
    if (!diskKey || diskKey->empty() || !services.modelFiles || !services.runInBackground) return revealModelsDirectory();
    // The walk below the models folder may take a moment: it runs off the main thread.
    std::weak_ptr<AppCoordinator> weak = coordinator_.weak_from_this();
    // The models directory is read here and handed over, so the walk does not touch the
    // coordinator from the pool thread.
    services.runInBackground([weak, key = *diskKey, directory = services.modelFiles->modelsDirectory(),
                              mainThread = services.mainThread] {
        auto folders = ModelDiskLocator::matchingDirectories(key, directory);
        mainThread->post([weak, folders = std::move(folders)] {
            const auto self = weak.lock();
            if (!self) return;
            const auto& desktop = self->services_.desktop;
            // A key that matches no folder leads to the models folder, just as a model without a
            // key does. Of several matches the first is shown.
            if (folders.empty() || !desktop) return self->modelOperations_.revealModelsDirectory();
            desktop->openFolder(folders.front());
        });
    });
}

void ModelOperations::revealModelsDirectory() {
    const auto& services = coordinator_.services_;
    if (!services.modelFiles) return;
    const auto directory = services.modelFiles->modelsDirectory();
    // Created first, so there is a folder to open even before any model has been downloaded.
    [[maybe_unused]] const auto error = FolderOwner::createFolders(directory);
    if (services.desktop) services.desktop->openFolder(directory);
}

}  // namespace quorlane
