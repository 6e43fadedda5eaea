#pragma once

#include <optional>
#include <string_view>

#include "dictation/VoiceCommand.hpp"
#include "transcript/VoiceCommandConfiguration.hpp"

namespace quorlane {

// Decides whether a final transcript is a spoken command. Words are compared after folding case
// and diacritics and cutting surrounding punctuation; the longest matching phrase wins. Pure:
// no state, no log, any thread.
namespace VoiceCommandParser {

// The command the transcript speaks, or none when it is ordinary dictation. The configuration
// is validated first. With a prefix required, the transcript must start with one; then come,
// in this order, maximize, minimize, snap (with a recognisable zone), show inventory, the item
// commands (double-click, right-click, click, move; with an item number), search, raise and the
// agent (with a non-empty argument). A check that does not complete falls through to the next.
std::optional<VoiceCommand> parse(std::string_view transcript, const VoiceCommandConfiguration& configuration);

}  // namespace VoiceCommandParser

}  // namespace quorlane
