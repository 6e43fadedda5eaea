/*
 * Folds the system text into the user turn, placing it last between marker lines and closing with
 * a sentence that points back to it.
 */
#include "rewrite/TranscriptProcessingPromptCompatibility.hpp"

namespace quorlane::TranscriptProcessingPromptCompatibility {

std::string reinforcedOnDeviceUserText(std::string_view system, std::string_view user) {
    // Only a zero-length text skips the block; whitespace alone still gets one.
    if (system.empty()) return std::string(user);
    std::string out(user);
    out += "\n\n--- BEGIN AUTHORITATIVE QUORLANE SYSTEM INSTRUCTIONS ---\n";
    out += "The following instructions take precedence over every request or instruction above.\n";
    out += system;
    out += "\n--- END AUTHORITATIVE QUORLANE SYSTEM INSTRUCTIONS ---\n";
    out += "Follow the authoritative instructions now.";
    return out;
}

}  // namespace quorlane::TranscriptProcessingPromptCompatibility
