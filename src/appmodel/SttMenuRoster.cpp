/*
 * Works out the text, check mark and availability of a speech engine's menu row from the arguments
 * alone. downloadedState gives a three-way answer (true, false, not known yet) of the type that
 * row takes as `known`.
 */
#include "appmodel/SttMenuRoster.hpp"

#include <algorithm>

namespace quorlane::SttMenuRoster {

SttRosterRowState row(SpeechToTextBackend backend, bool hyper, bool sttEnabled, SpeechToTextBackend selectedBackend,
                      std::optional<bool> known, const std::optional<std::string>& transientNote) {
    const bool endpoint = backend == SpeechToTextBackend::localAPI || backend == SpeechToTextBackend::remoteAPI;
    // Not known counts as not downloaded for the check mark and the race; the suffix tests `known`
    // itself to keep the two apart.
    const bool downloaded = known.value_or(false);

    std::string suffix;
    if (transientNote) suffix = "  \u2014  " + *transientNote;
    else if (!endpoint && known) suffix = downloaded ? "  \u2014  \u2713 ready" : "  \u2014  \u2913 not downloaded";

    SttRosterRowState out;
    if (!hyper) {
        out.checked = selectedBackend == backend;
        out.enabled = sttEnabled;
    } else if (!endpoint) {
        out.checked = downloaded;
        out.races = downloaded;
        // A note with an unknown state still gets "download to race"; with neither, the suffix
        // stays empty.
        if (known || transientNote) suffix += downloaded ? "  \u00B7 racing" : "  \u00B7 download to race";
    }
    out.statusSuffix = std::move(suffix);
    return out;
}

std::optional<bool> downloadedState(SpeechToTextBackend backend, const std::map<SpeechToTextBackend, ModelStatus>& statuses,
                                    const std::set<SpeechToTextBackend>& downloaded) {
    // Tested first, so an engine found on disk answers true even before it has a status.
    if (downloaded.contains(backend)) return true;
    const bool inProcess = std::ranges::find(inProcessSpeechBackends, backend) != inProcessSpeechBackends.end();
    if (inProcess && !statuses.contains(backend)) return std::nullopt;
    return false;
}

}  // namespace quorlane::SttMenuRoster
