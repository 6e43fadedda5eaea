#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appmodel/ModelInventorySnapshot.hpp"
#include "base/Clock.hpp"
#include "base/Scheduler.hpp"
#include "models/HTTPReachability.hpp"
#include "models/SpeechToTextBackend.hpp"

namespace quorlane {

// Which models the current configuration can use and the status of each, right now. Probing
// costs disk scans, HTTP requests and engine checks, so the newest snapshot is served for 30 s,
// concurrent callers share one load, and callers can declare the cached one stale.
//
// `snapshot` blocks until a load ends: call it off the main thread. At most one load runs at a
// time; a caller for another configuration waits for it, then starts its own. A load overtaken
// by an invalidation is thrown away and its waiting callers load again.
class ModelInventoryService {
public:
    enum class InvalidationReason { modelStorageChanged, userRefresh, explicitRequest };

    struct Inventory {
        std::vector<ModelInfo> infos;
        ModelDiskSnapshot disk;
    };
    // Builds one inventory; runs on the caller's thread.
    using Loader = std::function<Inventory(const Configuration&, const std::set<FeatureID>&)>;
    // The status of an on-device speech engine from its own readiness; called with at most
    // `speechReadinessLimit` to answer (a later answer leaves the row unknown).
    using SpeechReadiness = std::function<ModelStatus(SpeechToTextBackend, const Configuration&, std::stop_token)>;

    static constexpr std::chrono::seconds cacheTTL{30};
    static constexpr std::chrono::seconds speechReadinessLimit{5};
    // How long a load waits for its walk of the models folder.
    static constexpr std::chrono::milliseconds diskLookLimit{2000};

    // The walk of the models folder a load makes (the folder and its limit are the loader's).
    struct DiskLook {
        std::function<ModelDiskSnapshot(std::span<const std::string> keys, std::stop_token)> capture;
        std::chrono::milliseconds limit = diskLookLimit;
    };

    ModelInventoryService(Loader loader, std::shared_ptr<const Clock> clock = Clock::system());

    // The production loader: a registry assembled for each load (disk scan and endpoint
    // reachability), every row probed, then the on-device speech rows refined by their engines'
    // readiness when `speechReadiness` is given. The walk has a limit: past it (and until the walk
    // left behind comes back, so that refreshes never pile more walks into a folder that stopped
    // answering) the rows of models in the folder read unknown and the engines are not asked; the
    // inventory's disk is the last walk's. Without `diskLook.capture`, the models folder is walked.
    static Loader registryLoader(std::shared_ptr<HTTPReachability> reachability, SpeechReadiness speechReadiness,
                                 std::shared_ptr<Scheduler> scheduler, DiskLook diskLook);
    static Loader registryLoader(std::shared_ptr<HTTPReachability> reachability, SpeechReadiness speechReadiness,
                                 std::shared_ptr<Scheduler> scheduler = Scheduler::system()) {
        return registryLoader(std::move(reachability), std::move(speechReadiness), std::move(scheduler), DiskLook{});
    }

    // Never another configuration's or feature set's snapshot; never null.
    std::shared_ptr<const ModelInventorySnapshot> snapshot(const Configuration& configuration,
                                                           const std::set<FeatureID>& registeredFeatures);
    void invalidate(InvalidationReason reason);

    // The speech rows' statuses from `readiness`, run at once, each bounded by the limit; a ready
    // model whose file a recheck is proving now is `checking`.
    static std::vector<ModelInfo> refineSpeechReadiness(std::vector<ModelInfo> infos, const Configuration& configuration,
                                                        const SpeechReadiness& readiness, Scheduler& scheduler);

    static std::string_view reasonName(InvalidationReason reason);

private:
    struct Load {
        std::uint64_t version = 0;
        std::uint64_t invalidation = 0;
        Configuration configuration;
        std::set<FeatureID> features;
        bool done = false;
        std::shared_ptr<const ModelInventorySnapshot> result;
    };

    bool isFresh(const Configuration& configuration, const std::set<FeatureID>& features) const;

    Loader loader_;
    std::shared_ptr<const Clock> clock_;

    std::mutex mutex_;
    std::condition_variable loadEnded_;
    std::shared_ptr<const ModelInventorySnapshot> cached_;
    MonotonicTime cachedAt_{};
    std::shared_ptr<Load> inFlight_;
    std::uint64_t invalidation_ = 0;
    std::uint64_t nextVersion_ = 1;
};

}  // namespace quorlane
