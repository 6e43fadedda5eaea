/*
 * Answers the coordinator's model questions from one inventory snapshot fixed at construction, so
 * answers from the same object all describe the same observation. The rules for merging statuses
 * and for picking a selection stay in FeatureModelResolver and ModelSelectionPolicy; the methods
 * here feed them the snapshot's data and hand back the result.
 */
#include "app/coordinator/SnapshotModelObservation.hpp"

#include "appmodel/FeatureModelResolver.hpp"
#include "appmodel/ModelSelectionPolicy.hpp"

namespace quorlane {

// A null snapshot becomes a default-constructed one, so snapshot_ is never null and the methods
// dereference it unchecked.
SnapshotModelObservation::SnapshotModelObservation(std::shared_ptr<const ModelInventorySnapshot> snapshot)
    : snapshot_(snapshot ? std::move(snapshot) : std::make_shared<const ModelInventorySnapshot>()) {}

std::map<FeatureID, ModelStatus> SnapshotModelObservation::mergedFeatureStatuses(
    const std::map<FeatureID, ModelStatus>& shown) const {
    return FeatureModelResolver::mergedStatuses(shown, snapshot_->selectedFeatureStatuses());
}

std::set<SpeechToTextBackend> SnapshotModelObservation::downloadedSpeechBackends() const {
    return snapshot_->downloadedSpeechBackends();
}

std::map<SpeechToTextBackend, ModelStatus> SnapshotModelObservation::speechModelProblems() const {
    std::map<SpeechToTextBackend, ModelStatus> out;
    // emplace keeps the first entry, so when two model ids map to one backend the earlier info
    // wins.
    for (const auto& info : snapshot_->infos)
        if (const auto backend = speechBackendFromModelID(info.descriptor.id);
            backend && (info.status.kind == ModelStatus::Kind::failed || info.status.kind == ModelStatus::Kind::checking))
            out.emplace(*backend, info.status);
    return out;
}

std::int64_t SnapshotModelObservation::diskBytes(std::string_view diskKey) const {
    return snapshot_->disk.record(diskKey).bytes;
}

Configuration SnapshotModelObservation::reconciledSelection(const Configuration& configuration) const {
    return ModelSelectionPolicy::reconciledConfiguration(configuration, snapshot_->infos);
}

std::vector<std::string> SnapshotModelObservation::reconciledSelectionChanges(const Configuration& configuration) const {
    return ModelSelectionPolicy::reconcile(configuration, snapshot_->infos).changes;
}

}  // namespace quorlane
