#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>
#include <utility>

namespace quorlane::e2e {

// The centre, on the screen, of the first showing push button of process `pid` whose accessible
// name starts with `prefix`, as the application exposes it over AT-SPI.
std::optional<std::pair<int, int>> buttonCentre(pid_t pid, std::string_view prefix);

}  // namespace quorlane::e2e
