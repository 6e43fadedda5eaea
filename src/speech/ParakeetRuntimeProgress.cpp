/*
 * Turns a runtime progress report into the shared progress value, with one return for each of the
 * three phases.
 */
#include "speech/ParakeetRuntimeProgress.hpp"

#include <utility>

namespace quorlane {

ModelDownloadProgress ParakeetRuntimeProgress::modelDownloadProgress() const {
    using P = ModelDownloadProgress::Phase;
    switch (phase) {
        case Phase::listing:
            return ModelDownloadProgress(P::resolving, fractionCompleted, std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt);
        case Phase::downloading:
            // With 2 of 5 files done, the value carries 2 and 5.
            return ModelDownloadProgress(P::downloading, fractionCompleted, std::nullopt, std::nullopt, completedFiles,
                                         totalFiles, std::nullopt);
        case Phase::compiling:
            return ModelDownloadProgress(P::loading, fractionCompleted, std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt, "Compiling " + modelName);
    }
    // Arriving here is undefined behaviour, so a new phase needs its own case above.
    std::unreachable();
}

}  // namespace quorlane
