#pragma once

#include <string>
#include <string_view>

namespace quorlane {

// Prompt shapes for models that weigh the user turn over the system text.
namespace TranscriptProcessingPromptCompatibility {

// The user text with the system text appended as an authoritative block; the user text alone
// when the system text is empty.
std::string reinforcedOnDeviceUserText(std::string_view system, std::string_view user);

}  // namespace TranscriptProcessingPromptCompatibility

}  // namespace quorlane
