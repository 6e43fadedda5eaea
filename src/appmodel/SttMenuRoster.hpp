#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "models/ModelStatus.hpp"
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
// (a download in progress, a failure) replaces the download state in the suffix. `downloaded` is
// none until the models folder has been read: the row then says nothing of it, rather than "not
// downloaded" for the moment of each launch.
SttRosterRowState row(SpeechToTextBackend backend, bool hyper, bool sttEnabled, SpeechToTextBackend selectedBackend,
                      std::optional<bool> downloaded, const std::optional<std::string>& transientNote);

// What the row knows of the engine's files: on disk when among `downloaded`; none for an
// on-device engine whose status is not known yet (absent from `statuses`, as before the first
// reading of the models folder at launch); else not on disk.
std::optional<bool> downloadedState(SpeechToTextBackend backend, const std::map<SpeechToTextBackend, ModelStatus>& statuses,
                                    const std::set<SpeechToTextBackend>& downloaded);

}  // namespace SttMenuRoster

}  // namespace quorlane
