#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "appmodel/FeatureID.hpp"
#include "models/ModelStatus.hpp"
#include "models/SpeechToTextBackend.hpp"

namespace quorlane {

struct Configuration;

// One observation of the models on disk and at the endpoints, made for one configuration and
// set of registered features. Immutable.
class ModelInventoryObservation {
public:
    virtual ~ModelInventoryObservation() = default;

    // The shown model status of each feature with this observation merged in: a shown download or
    // failure stays (live reports are newer), every other shown status gives way to the observed
    // one, and features the observation does not mention keep theirs.
    virtual std::map<FeatureID, ModelStatus> mergedFeatureStatuses(
        const std::map<FeatureID, ModelStatus>& shown) const = 0;
    // The on-device speech engines whose models are on disk.
    virtual std::set<SpeechToTextBackend> downloadedSpeechBackends() const = 0;
    // What stands in the way of the on-device speech engines' models that are not on disk (a
    // file cut short, something else at the file's path), as failures, and the models on disk
    // whose bytes are being proved, as `checking`; none by default.
    virtual std::map<SpeechToTextBackend, ModelStatus> speechModelProblems() const { return {}; }
    // Bytes under a disk key of the models directory; 0 when nothing matches.
    virtual std::int64_t diskBytes(std::string_view diskKey) const = 0;
    // The configuration, validated, with the preferred model per modality picked from what was
    // observed; equal to the validated input when nothing needs to change.
    virtual Configuration reconciledSelection(const Configuration& configuration) const = 0;
    // What `reconciledSelection` changes, one sentence per modality, for the person and the log.
    virtual std::vector<std::string> reconciledSelectionChanges(const Configuration&) const { return {}; }
};

// The cached model inventory. Completions run exactly once, on the main thread.
class ModelInventoryProviding {
public:
    enum class InvalidationReason { modelStorageChanged, userRefresh, explicitRequest };

    using SnapshotCompletion = std::function<void(std::shared_ptr<const ModelInventoryObservation>)>;

    virtual ~ModelInventoryProviding() = default;

    // The cached observation for an equal configuration and feature set when it is recent enough,
    // else a shared in-flight or a new one. Never null.
    virtual void snapshot(const Configuration& configuration, const std::set<FeatureID>& registeredFeatures,
                          SnapshotCompletion completion) = 0;
    // Drops the cached observation.
    virtual void invalidate(InvalidationReason reason, std::function<void()> completion) = 0;
};

}  // namespace quorlane
