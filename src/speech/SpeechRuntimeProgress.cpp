/*
 * Maps a runtime's phase reports onto the shared download progress and builds the reports for a
 * running transfer and for the start of loading. A transfer's progress passes through `ofTransfer`
 * and back out through `modelDownloadProgress`, which hands on byte and file counts only while
 * downloading.
 */
#include "speech/SpeechRuntimeProgress.hpp"

#include <utility>

namespace quorlane {

ModelDownloadProgress SpeechRuntimeProgress::modelDownloadProgress() const {
    using P = ModelDownloadProgress::Phase;
    switch (phase) {
        case Phase::listing:
            return ModelDownloadProgress(P::resolving, fractionCompleted, std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt);
        case Phase::downloading:
            return ModelDownloadProgress(P::downloading, fractionCompleted, completedBytes, totalBytes, completedFiles,
                                         totalFiles, std::nullopt);
        case Phase::compiling:
            return ModelDownloadProgress(P::loading, fractionCompleted, std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt, "Compiling " + modelName);
    }
    // Each phase returns above, so a new one needs its own case: reaching this point is undefined
    // behaviour.
    std::unreachable();
}

SpeechRuntimeProgress SpeechRuntimeProgress::ofTransfer(const ModelDownloadProgress& transfer) {
    SpeechRuntimeProgress report;
    report.phase = Phase::downloading;
    // A transfer that cannot tell its fraction yet reads as 0, since this field has no empty
    // state.
    report.fractionCompleted = transfer.fractionCompleted.value_or(0);
    report.completedFiles = 0;
    report.totalFiles = 1;
    report.completedBytes = transfer.completedBytes;
    report.totalBytes = transfer.totalBytes;
    return report;
}

SpeechRuntimeProgress SpeechRuntimeProgress::loading(std::string modelName) {
    SpeechRuntimeProgress report;
    // The fraction stays at its default 0, so a bar that stood at 1 after the fetch starts over.
    report.phase = Phase::compiling;
    report.completedFiles = 1;
    report.totalFiles = 1;
    report.modelName = std::move(modelName);
    return report;
}

}  // namespace quorlane
