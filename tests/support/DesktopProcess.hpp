#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace quorlane::test {

// The process named `command` (its /proc comm) that belongs to this test desktop: its
// environment names the desktop's folder (QUORLANE_DESKTOP_DIR, set by scripts/with-desktop).
// None outside such a desktop, or when the desktop runs no such process. Other desktops on the
// machine run their own, which are never taken for ours.
std::optional<pid_t> desktopProcess(std::string_view command);

}  // namespace quorlane::test
