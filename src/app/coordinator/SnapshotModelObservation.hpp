#pragma once

#include <memory>

#include "app/coordinator/ModelInventoryProviding.hpp"
#include "appmodel/ModelInventorySnapshot.hpp"

namespace quorlane {

// A model inventory snapshot as the coordinator reads it: the selection policy and the feature
// status merge rule applied to what the snapshot observed.
class SnapshotModelObservation final : public ModelInventoryObservation {
public:
    explicit SnapshotModelObservation(std::shared_ptr<const ModelInventorySnapshot> snapshot);

    std::map<FeatureID, ModelStatus> mergedFeatureStatuses(const std::map<FeatureID, ModelStatus>& shown) const override;
    std::set<SpeechToTextBackend> downloadedSpeechBackends() const override;
    std::map<SpeechToTextBackend, ModelStatus> speechModelProblems() const override;
    std::int64_t diskBytes(std::string_view diskKey) const override;
    Configuration reconciledSelection(const Configuration& configuration) const override;
    std::vector<std::string> reconciledSelectionChanges(const Configuration& configuration) const override;

    const ModelInventorySnapshot& snapshot() const { return *snapshot_; }

private:
    std::shared_ptr<const ModelInventorySnapshot> snapshot_;
};

}  // namespace quorlane
