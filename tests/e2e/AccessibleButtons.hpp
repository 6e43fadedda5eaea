#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <atspi/atspi.h>

#include "e2e/ShellHarness.hpp"

// The application's controls as it exposes them over AT-SPI, found and clicked as a person would.
namespace quorlane::e2e {

// What a walk does after an accessible: go into its children, pass them by, or end.
enum class Walk { into, past, stop };

// Visits the accessibles of process `pid`, each before its children, down to a depth of 40.
void walkAccessibles(pid_t pid, const std::function<Walk(AtspiAccessible*)>& visit);

// An accessible that is showing, with its name and its extents on the screen.
struct ShownAccessible {
    std::string name;
    std::string description;
    int x = 0, y = 0, width = 0, height = 0;
    // What a screen reader reads of it: the name, then the description.
    std::string read() const { return description.empty() ? name : name + "\n" + description; }
    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }
};
// `node` while it is showing on the screen; nothing when it is not.
std::optional<ShownAccessible> onScreen(AtspiAccessible* node);

// Every showing accessible of process `pid` with `role` whose name `wanted` accepts.
std::vector<ShownAccessible> showingAccessibles(pid_t pid, AtspiRole role,
                                                const std::function<bool(std::string_view)>& wanted);

// The showing control of process `pid` that has the keyboard focus; nothing when none has. List
// items are passed by: a list's current item says it is focused whether or not the list has it.
std::optional<ShownAccessible> focusedAccessible(pid_t pid);

// The centre, on the screen, of the first showing push button of process `pid` whose accessible
// name starts with `prefix`.
std::optional<std::pair<int, int>> buttonCentre(pid_t pid, std::string_view prefix);

// A click of the first mouse button at a point on the screen.
void clickAt(int x, int y);
// Waits until a push button whose name starts with `prefix` shows, then clicks its centre; false
// when none showed in time.
bool clickButtonWhenShowing(pid_t pid, std::string_view prefix, std::chrono::milliseconds timeout);

// Opens the settings window through the control socket and chooses the Models pane with the mouse
// and the keyboard; the window, or why it did not open.
std::expected<WindowBox, std::string> openModelsPane(const ShellHarness& shell);

}  // namespace quorlane::e2e
