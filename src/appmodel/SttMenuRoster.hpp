#pragma once

#include <optional>
#include <string>

#include "models/SpeechToTextBackend.hpp"

namespace quorlane {

// One speech-engine row of the status menu.
struct SttRosterRowState {
    bool checked = false;
    bool enabled = false;
    bool races = false;        // takes part in the multi-engine race of the next dictation
    std::string statusSuffix;  // appended to the engine's display name

    bool operator==(const SttRosterRowState&) const = default;
};

namespace SttMenuRoster {

// The row of `backend`. In the multi-engine mode (`hyper`) no row can be chosen: every
// downloaded local engine races and is checked, endpoint engines never race. `transientNote`
// (a download in progress, a failure) replaces the download state in the suffix.
SttRosterRowState row(SpeechToTextBackend backend, bool hyper, bool sttEnabled, SpeechToTextBackend selectedBackend,
                      bool downloaded, const std::optional<std::string>& transientNote);

}  // namespace SttMenuRoster

}  // namespace quorlane
