/*
 * Asks the test about each engine and folds the answers into one status for the feature; an empty
 * engine list leaves the feature unknown.
 */
#include "dictation/SttEngineStatusSummary.hpp"

namespace quorlane {

SttEngineStatusSummary SttEngineStatusSummary::summarize(std::span<const SpeechToTextBackend> engines,
                                                         const SpeechModelDownloadedTest& isDownloaded) {
    SttEngineStatusSummary summary;
    bool allDownloaded = true;
    for (const SpeechToTextBackend backend : engines) {
        // Without a usable test, every listed engine counts as not downloaded.
        const bool downloaded = isDownloaded && isDownloaded(backend);
        summary.perEngine.insert_or_assign(backend, downloaded ? ModelStatus::unknown()
                                                               : ModelStatus::notDownloaded());
        if (!downloaded) allDownloaded = false;
    }
    summary.feature = allDownloaded ? ModelStatus::unknown() : ModelStatus::notDownloaded();
    return summary;
}

}  // namespace quorlane
