/*
 * Folds a per-backend download test into a status for each engine and one for the whole feature.
 */
#include "kit/stt/SttEngineStatusSummary.hpp"

namespace quorlane {

SttEngineStatusSummary SttEngineStatusSummary::summarize(std::span<const SpeechToTextBackend> engines,
                                                         const SpeechModelDownloadedTest& isDownloaded) {
    SttEngineStatusSummary summary;
    bool allDownloaded = true;
    for (const SpeechToTextBackend backend : engines) {
        // The test is checked before it is called, so an unset one reports every engine as not
        // downloaded.
        const bool downloaded = isDownloaded && isDownloaded(backend);
        summary.perEngine.insert_or_assign(backend, downloaded ? ModelStatusStandIn::unknown()
                                                               : ModelStatusStandIn::notDownloaded());
        if (!downloaded) allDownloaded = false;
    }
    // A single missing engine makes the feature notDownloaded, while an empty list leaves it
    // unknown.
    summary.feature = allDownloaded ? ModelStatusStandIn::unknown() : ModelStatusStandIn::notDownloaded();
    return summary;
}

}  // namespace quorlane
