#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorlane {

// Makes the user's desktop know the running program, at every launch: its desktop entry in
// $XDG_DATA_HOME/applications (Exec is this executable, so a moved program is found again), the
// default handler of quorlane:// URLs in $XDG_CONFIG_HOME/mimeapps.list (as `xdg-mime default`
// writes it; a handler the user chose stays), and its icon in the user's hicolor theme. The entry
// carries the program's mark and is rewritten only while it is as the program wrote it; an icon
// is only added; mimeapps.list is the person's file and gets its one line through UserFile
// (through a link, in place when it has other names, its mode, owner, attributes and line ends
// kept). Every file is written only when it changes and never over a change another program made
// since it was read; nothing outside the user's own folders is touched. Files are read without
// blocking and with a size cap; what is not a regular file (a named pipe, a link to a device) is
// left alone and logged, and so is an entry or icon that is a link, another user's or hard-linked.
namespace DesktopRegistration {

inline constexpr std::string_view entryName = "quorlane.desktop";
inline constexpr std::string_view schemeType = "x-scheme-handler/quorlane";

struct Paths {
    std::filesystem::path dataHome;    // empty: unknown, nothing is written there
    std::filesystem::path configHome;  // likewise
    std::filesystem::path executable;
    std::filesystem::path iconSource;  // the program's hicolor folder (<prefix>/share/icons/hicolor)
};

// This process's XDG folders and executable; the icons beside its resources.
Paths defaultPaths();

// The application entry that starts `executable` with the URL it is handed.
[[nodiscard]] std::expected<std::string, std::string> entryText(const std::filesystem::path& executable);

// mimeapps.list with this program as the scheme's default handler; none when it needs no change
// (the program is the handler already, or the user chose another one).
std::optional<std::string> withSchemeHandler(std::string_view mimeapps);

// Brings the entry, the handler and the icons up to date; failures are logged.
void ensure(const Paths& paths);

}  // namespace DesktopRegistration

}  // namespace quorlane
