#include "models/PreparationModelStatus.hpp"

namespace quorlane {

std::optional<ModelStatus> PreparationModelStatus::next(const ModelDownloadProgress& progress) {
    using Phase = ModelDownloadProgress::Phase;
    if (progress.phase == Phase::downloading) {
        fetching_.store(true);
        return ModelStatus::downloading(progress.fractionCompleted);
    }
    // The bytes are all here; the model is read before it can be used.
    if (progress.phase != Phase::resolving && fetching_.exchange(false)) return ModelStatus::loading();
    return std::nullopt;
}

}  // namespace quorlane
