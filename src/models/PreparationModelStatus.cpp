#include "models/PreparationModelStatus.hpp"

namespace quorlane {

std::optional<ModelStatus> PreparationModelStatus::next(const ModelDownloadProgress& progress) {
    using Phase = ModelDownloadProgress::Phase;
    if (progress.phase == Phase::downloading) {
        fetching_.store(true);
        return ModelStatus::downloading(progress.fractionCompleted);
    }
    if (progress.phase != Phase::resolving && fetching_.exchange(false)) return ModelStatus::unknown();
    return std::nullopt;
}

}  // namespace quorlane
