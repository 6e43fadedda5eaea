/*
 * Sorts applications into groups by comparing their identifiers with fixed name lists, to settle
 * how text can be given to them. The functions keep no state. The lists are disjoint, so contains
 * is false for xterm or gvim, and a question spanning several groups has to ask for each one.
 */
#include "platform/insertion/TerminalApplications.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>

namespace quorlane::TerminalApplications {

namespace {

// Names must be written in lower case, as only the name being looked up is lowercased. The array
// size has to follow the number of names.
constexpr std::array<std::string_view, 26> terminalNames = {
    "org.gnome.terminal", "gnome-terminal", "gnome-terminal-server", "org.gnome.console", "kgx", "org.gnome.ptyxis",
    "ptyxis", "org.kde.konsole", "konsole", "xfce4-terminal", "com.gexperts.tilix", "tilix", "terminator",
    "alacritty", "kitty", "org.wezfurlong.wezterm", "wezterm", "wezterm-gui", "st", "st-256color",
    "mate-terminal", "lxterminal", "qterminal", "terminology", "guake", "tilda",
};

constexpr std::array<std::string_view, 5> primaryTerminalNames = {"xterm", "uxterm", "urxvt", "rxvt", "rxvt-unicode"};
constexpr std::array<std::string_view, 1> primaryEditorNames = {"emacs"};
constexpr std::array<std::string_view, 2> vimNames = {"gvim", "org.vim.gvim"};

// Identifiers are ASCII; other bytes stay as they are.
std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool isIn(std::span<const std::string_view> list, std::string_view name) {
    // An unknown part of the identity arrives as an empty string and matches nothing.
    if (name.empty()) return false;
    const auto lower = asciiLowercased(name);
    return std::find(list.begin(), list.end(), lower) != list.end();
}

bool isTerminalName(std::string_view name) { return isIn(terminalNames, name); }

// By the desktop-entry id, its last reverse-DNS part, or either part of WM_CLASS.
bool named(std::span<const std::string_view> list, std::string_view bundleID, std::string_view instanceName,
           std::string_view className) {
    if (isIn(list, bundleID) || isIn(list, instanceName) || isIn(list, className)) return true;
    // An id such as "net.example.Kitty" is found through its last part, "kitty".
    const auto dot = bundleID.rfind('.');
    return dot != std::string_view::npos && isIn(list, bundleID.substr(dot + 1));
}

}  // namespace

// Leaves out the terminals of the primary list. The view refers to constants and stays valid for
// the whole run.
std::span<const std::string_view> names() { return terminalNames; }

bool contains(std::string_view bundleID, std::string_view instanceName, std::string_view className) {
    if (isTerminalName(bundleID) || isTerminalName(instanceName) || isTerminalName(className)) return true;
    const auto dot = bundleID.rfind('.');
    return dot != std::string_view::npos && isTerminalName(bundleID.substr(dot + 1));
}

bool pastesPrimary(std::string_view bundleID, std::string_view instanceName, std::string_view className) {
    return named(primaryTerminalNames, bundleID, instanceName, className) ||
           named(primaryEditorNames, bundleID, instanceName, className);
}

bool isVim(std::string_view bundleID, std::string_view instanceName, std::string_view className) {
    return named(vimNames, bundleID, instanceName, className);
}

// True for whatever is in none of the three groups, including an application with no known names.
// Emacs also passes: it counts for pastesPrimary, but its list is not asked here.
bool takesTypedKeysAsText(std::string_view bundleID, std::string_view instanceName, std::string_view className) {
    return !contains(bundleID, instanceName, className) &&
           !named(primaryTerminalNames, bundleID, instanceName, className) && !isVim(bundleID, instanceName, className);
}

}  // namespace quorlane::TerminalApplications
