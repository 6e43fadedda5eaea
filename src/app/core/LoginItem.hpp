#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/XdgDirectories.hpp"

namespace quorlane {

// Starting the application when the user logs in: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/quorlane.desktop) made from the template installed with the
// program, written atomically. Main thread.
namespace LoginItem {

struct Paths {
    std::filesystem::path autostartEntry;  // the entry the desktop reads at login; empty when unknown
    std::filesystem::path entryTemplate;   // the installed template, "@EXEC@" where the command goes
    std::filesystem::path executable;      // what the entry starts
};

inline constexpr std::string_view entryName = "quorlane.desktop";
inline constexpr std::string_view templateName = "quorlane-autostart.desktop.in";

// The entry under $XDG_CONFIG_HOME (or ~/.config), the template among the program's resources,
// this executable. With neither an absolute $XDG_CONFIG_HOME nor a home folder the entry is
// unknown, and enabling fails rather than write below the working folder.
Paths defaultPaths();
Paths defaultPaths(const XdgDirectories::EnvironmentLookup& environment,
                   const XdgDirectories::AccountHomeLookup& accountHome);

// An entry exists and the desktop would start it (not Hidden, not switched off).
bool isEnabled(const Paths& paths);
bool isEnabled();

// Writes or removes the entry so that isEnabled() answers `enabled`. Nothing happens when it does
// already. Only an entry the program wrote is replaced or removed: one of the person's own (or
// one they edited) stays as it is. Run as root, the folder and entry it makes are the owner's of
// the folder they live in. When the entry is not as asked afterwards (that entry of the person's
// included), what stands in the way in one sentence for the screen; also logged ("login item
// update failed: …").
std::optional<std::string> setEnabled(bool enabled, const Paths& paths);
std::optional<std::string> setEnabled(bool enabled);

// The template with "@EXEC@" replaced by the executable as a quoted Exec argument; an error for a
// path that cannot be written into an entry.
[[nodiscard]] std::expected<std::string, std::string> entryText(std::string_view entryTemplate,
                                                  const std::filesystem::path& executable);

}  // namespace LoginItem

}  // namespace quorlane
