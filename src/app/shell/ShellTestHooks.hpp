#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorlane {

class MenuBarController;

// Control lines for the end-to-end tests, which drive the tray menu as it is rendered. Compiled
// only into builds that build the tests (QUORLANE_TEST_HOOKS), and answered only when the
// process was started with QUORLANE_TEST_HOOKS=1.
//   "menu-snapshot": the rendered menu as JSON (items, menuVisible, trayVisible);
//   "menu-trigger <title> > <title>…": clicks an item ("ok", "not found" or "disabled").
namespace ShellTestHooks {

#ifdef QUORLANE_TEST_HOOKS
std::optional<std::string> answer(MenuBarController& menuBar, std::string_view line);
#endif

}  // namespace ShellTestHooks

}  // namespace quorlane
