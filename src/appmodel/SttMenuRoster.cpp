#include "appmodel/SttMenuRoster.hpp"

namespace quorlane::SttMenuRoster {

SttRosterRowState row(SpeechToTextBackend backend, bool hyper, bool sttEnabled, SpeechToTextBackend selectedBackend,
                      bool downloaded, const std::optional<std::string>& transientNote) {
    const bool endpoint = backend == SpeechToTextBackend::localAPI || backend == SpeechToTextBackend::remoteAPI;

    std::string suffix;
    if (transientNote) suffix = "  \u2014  " + *transientNote;
    else if (!endpoint) suffix = downloaded ? "  \u2014  \u2713 ready" : "  \u2014  \u2913 not downloaded";

    SttRosterRowState out;
    if (!hyper) {
        out.checked = selectedBackend == backend;
        out.enabled = sttEnabled;
    } else if (!endpoint) {
        out.checked = downloaded;
        out.races = downloaded;
        suffix += downloaded ? "  \u00B7 racing" : "  \u00B7 download to race";
    }
    out.statusSuffix = std::move(suffix);
    return out;
}

}  // namespace quorlane::SttMenuRoster
