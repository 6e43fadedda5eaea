#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorlane {

// How live partial text is shown.
namespace LivePartialDisplayPolicy {

// The shortest time between two partial transcripts shown to the user, in seconds.
inline constexpr double minimumUpdateInterval = 0.1;

// The text trimmed of white space and line breaks at both ends; none when nothing remains.
std::optional<std::string> normalized(std::string_view text);

}  // namespace LivePartialDisplayPolicy

}  // namespace quorlane
