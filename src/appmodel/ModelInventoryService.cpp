/*
 * Answers which models a configuration can use by loading an inventory and caching it as an
 * immutable snapshot. A caller gets the cached snapshot, waits for the load under way, or becomes
 * the loader itself, with one mutex guarding the cache, the load in flight and the invalidation
 * counter. The production loader walks the models folder under a limit, probes a shared registry,
 * then asks the on-device speech engines about their rows in parallel. An invalidation does not
 * interrupt a load; the counter it raises makes the loading caller discard the result and start
 * again.
 */
#include "appmodel/ModelInventoryService.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "appmodel/RegistryAssembly.hpp"
#include "base/Deadline.hpp"
#include "base/FolderLook.hpp"
#include "base/Log.hpp"
#include "models/ModelDeletion.hpp"
#include "models/ModelDownloadLocations.hpp"
#include "models/ModelFileFacts.hpp"
#include "models/ModelStorage.hpp"

namespace quorlane {

ModelInventoryService::ModelInventoryService(Loader loader, std::shared_ptr<const Clock> clock)
    : loader_(std::move(loader)), clock_(std::move(clock)) {}

// Each enumerator needs a case: falling past the switch reaches std::unreachable, which is
// undefined behaviour.
std::string_view ModelInventoryService::reasonName(InvalidationReason reason) {
    switch (reason) {
        case InvalidationReason::modelStorageChanged: return "modelStorageChanged";
        case InvalidationReason::userRefresh: return "userRefresh";
        case InvalidationReason::explicitRequest: return "explicit";
    }
    std::unreachable();
}

ModelInventoryService::Loader ModelInventoryService::registryLoader(std::shared_ptr<HTTPReachability> reachability,
                                                                    SpeechReadiness speechReadiness,
                                                                    std::shared_ptr<Scheduler> scheduler, DiskLook diskLook) {
    // One registry for every load: its probes are replaced by each assembly.
    auto registry = std::make_shared<ModelRegistry>(RegistryAssembly::probeTimeout, scheduler);
    // Guards the registry and lastDisk. Copies of the returned loader share both, so configuring
    // and probing must happen as one step, or one load could probe rows assembled for another.
    auto loads = std::make_shared<std::mutex>();
    if (!diskLook.capture)
        diskLook.capture = [](std::span<const std::string> keys, std::stop_token stop) {
            return ModelDiskSnapshot::capture(keys, ModelStorage::directory(), std::move(stop));
        };
    // Shared by every load, so that one walk left behind holds back the next ones.
    const FolderLook modelsFolder("models folder", diskLook.limit, scheduler);
    auto lastDisk = std::make_shared<ModelDiskSnapshot>();  // under `loads`
    return [registry, loads, reachability = std::move(reachability), speechReadiness = std::move(speechReadiness),
            scheduler = std::move(scheduler), capture = std::move(diskLook.capture), modelsFolder,
            lastDisk](const Configuration& configuration, const std::set<FeatureID>& features) {
        Inventory inventory;
        bool folderAnswered = false;
        {
            std::lock_guard lock(*loads);
            const RegistryAssembly::DiskCapture look = [&](std::span<const std::string> keys) {
                // The walk may outlast its limit and this call, so it owns copies of the keys and
                // the capture function instead of holding the span.
                return modelsFolder.run(
                    [capture, keys = std::vector<std::string>(keys.begin(), keys.end())](std::stop_token stop) {
                        return capture(keys, std::move(stop));
                    });
            };
            const auto disk = RegistryAssembly::configure(*registry, configuration, features, reachability, look);
            folderAnswered = disk.has_value();
            // Without an answer the previous walk's snapshot is reused, or a default-constructed
            // one if no walk has answered yet.
            if (disk) *lastDisk = *disk;
            inventory.disk = *lastDisk;
            inventory.infos = registry->probeAll();
        }
        // The engines' readiness reads the same folder: not asked while it does not answer.
        if (speechReadiness && folderAnswered)
            inventory.infos = refineSpeechReadiness(std::move(inventory.infos), configuration, speechReadiness, *scheduler);
        return inventory;
    };
}

// Each thread writes to its own element of infos, so the vector must not be resized while checks
// run. Rows that are not speech models, or whose backend is unrecognized or not in-process, keep
// the status the probe gave them.
std::vector<ModelInfo> ModelInventoryService::refineSpeechReadiness(std::vector<ModelInfo> infos,
                                                                    const Configuration& configuration,
                                                                    const SpeechReadiness& readiness, Scheduler& scheduler) {
    if (!readiness) return infos;
    std::vector<std::jthread> checks;
    for (auto& info : infos) {
        if (info.descriptor.modality != ModelModality::speechToText) continue;
        const auto backend = speechBackendFromModelID(info.descriptor.id);
        if (!backend || std::ranges::find(inProcessSpeechBackends, *backend) == inProcessSpeechBackends.end()) continue;
        // Threads of their own: each check may block for its whole limit.
        checks.emplace_back([&info, &configuration, &readiness, &scheduler, backend = *backend] {
            // The question takes copies of readiness and the configuration because it may still be
            // running after the limit has passed and this function has returned.
            auto status = Deadline::run(
                speechReadinessLimit,
                [readiness, backend, configuration](std::stop_token stop) { return readiness(backend, configuration, stop); },
                {}, scheduler);
            info.status = status ? *status : ModelStatus::unknown();
            // Files whose bytes are not proved since they last changed are neither ready nor
            // damaged until the recheck, a take or the Hub's listing proves them.
            if (info.status.isReady() && info.descriptor.diskKey) {
                const auto root = ModelStorage::directory();
                // One unproved file is enough to turn the whole row from ready to checking.
                if (std::ranges::any_of(ModelDownloadLocations::catalogueFiles(*info.descriptor.diskKey, root),
                                        [&root](const auto& file) { return ModelFileFacts::isUnproved(root, file); }))
                    info.status = ModelStatus::checking();
            }
            // A model not downloaded has on disk only what a download of ours left (a partial kept
            // for resuming): a file of the person's beside it is not the model's.
            if (info.status.kind == ModelStatus::Kind::notDownloaded && info.descriptor.diskKey) {
                const auto root = ModelStorage::directory();
                const auto& key = *info.descriptor.diskKey;
                info.onDiskBytes = ModelDeletion::plan(key, root, ModelDownloadLocations::catalogueFiles(key, root)).totalBytes;
            }
        });
    }
    // Destroying the threads joins them, so every row is final before the vector is handed out. As
    // the checks overlap, three engines that never answer cost about 5 s of waiting, not 15.
    checks.clear();
    return infos;
}

// Call with mutex_ held. The age must be strictly below the limit: a snapshot 29.9 s old is
// served, one exactly 30 s old is not.
bool ModelInventoryService::isFresh(const Configuration& configuration, const std::set<FeatureID>& features) const {
    return cached_ && cached_->configuration == configuration && cached_->registeredFeatures == features &&
           clock_->now() - cachedAt_ < cacheTTL;
}

std::shared_ptr<const ModelInventorySnapshot> ModelInventoryService::snapshot(const Configuration& configuration,
                                                                              const std::set<FeatureID>& features) {
    std::unique_lock lock(mutex_);
    while (true) {
        if (isFresh(configuration, features)) return cached_;
        if (inFlight_) {
            // A copy of the pointer keeps the load and its result alive after the loading caller
            // resets inFlight_.
            const auto load = inFlight_;
            loadEnded_.wait(lock, [&] { return load->done; });
            // The same question answered by a load nothing overtook: take its answer.
            if (load->configuration == configuration && load->features == features && load->invalidation == invalidation_)
                return load->result;
            // The load was for another question or was overtaken, so look again: the cache may now
            // match, or another caller may have begun a new load.
            continue;
        }

        auto load = std::make_shared<Load>();
        load->version = nextVersion_++;
        load->invalidation = invalidation_;
        load->configuration = configuration;
        load->features = features;
        // Published before unlocking, so callers arriving during the load wait for it instead of
        // starting a second. The loader itself runs unlocked, which lets invalidate proceed
        // meanwhile.
        inFlight_ = load;
        lock.unlock();
        auto inventory = loader_(configuration, features);
        auto result = std::make_shared<ModelInventorySnapshot>();
        result->version = load->version;
        result->configuration = configuration;
        result->registeredFeatures = features;
        result->infos = std::move(inventory.infos);
        result->disk = std::move(inventory.disk);
        result->observedAt = clock_->wallNow();
        lock.lock();

        load->result = std::move(result);
        load->done = true;
        if (inFlight_ == load) inFlight_.reset();
        loadEnded_.notify_all();
        // If the load began at counter 4 and an invalidation made it 5, the result is not cached
        // and this caller loads again under a new version number. Waiters make the same comparison
        // and reject it too.
        if (load->invalidation != invalidation_) continue;
        cached_ = load->result;
        // The lifetime counts from the end of the load, so a load that took 4 s is still served
        // for the full 30 s.
        cachedAt_ = clock_->now();
        return cached_;
    }
}

void ModelInventoryService::invalidate(InvalidationReason reason) {
    {
        std::lock_guard lock(mutex_);
        // Dropping the cache alone would not be enough: a load already under way would store its
        // older answer afterwards. The raised counter prevents that.
        ++invalidation_;
        cached_.reset();
    }
    Log::app().info("model inventory invalidated reason={}", reasonName(reason));
}

}  // namespace quorlane
