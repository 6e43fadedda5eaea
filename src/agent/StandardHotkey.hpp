#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "agent/ActionRisk.hpp"
#include "base/EnumNames.hpp"

namespace quorlane {

// The standard application shortcuts an agent action may name.
enum class StandardHotkey {
    newTab,
    newWindow,
    closeWindow,
    save,
    copy,
    paste,
    cut,
    selectAll,
    undo,
    redo,
    find,
};

template <>
struct EnumNames<StandardHotkey> {
    static constexpr std::array entries{
        std::pair{StandardHotkey::newTab, std::string_view("newTab")},
        std::pair{StandardHotkey::newWindow, std::string_view("newWindow")},
        std::pair{StandardHotkey::closeWindow, std::string_view("closeWindow")},
        std::pair{StandardHotkey::save, std::string_view("save")},
        std::pair{StandardHotkey::copy, std::string_view("copy")},
        std::pair{StandardHotkey::paste, std::string_view("paste")},
        std::pair{StandardHotkey::cut, std::string_view("cut")},
        std::pair{StandardHotkey::selectAll, std::string_view("selectAll")},
        std::pair{StandardHotkey::undo, std::string_view("undo")},
        std::pair{StandardHotkey::redo, std::string_view("redo")},
        std::pair{StandardHotkey::find, std::string_view("find")},
    };
};

struct StandardHotkeyTraits {
    StandardHotkey hotkey;
    std::string_view toolName;     // the name in the tool schema and in tool calls
    std::string_view chordString;  // the chord as people and the model read it
    ActionRisk risk;
};

// In case order. The chords are this desktop's (Ctrl where the other platform uses Command).
inline constexpr std::array<StandardHotkeyTraits, 11> standardHotkeyTable{{
    {StandardHotkey::newTab, "new_tab", "ctrl+t", ActionRisk::low},
    {StandardHotkey::newWindow, "new_window", "ctrl+n", ActionRisk::low},
    {StandardHotkey::closeWindow, "close_window", "ctrl+w", ActionRisk::high},
    {StandardHotkey::save, "save", "ctrl+s", ActionRisk::high},
    {StandardHotkey::copy, "copy", "ctrl+c", ActionRisk::low},
    {StandardHotkey::paste, "paste", "ctrl+v", ActionRisk::high},
    {StandardHotkey::cut, "cut", "ctrl+x", ActionRisk::high},
    {StandardHotkey::selectAll, "select_all", "ctrl+a", ActionRisk::low},
    {StandardHotkey::undo, "undo", "ctrl+z", ActionRisk::high},
    {StandardHotkey::redo, "redo", "ctrl+shift+z", ActionRisk::high},
    {StandardHotkey::find, "find", "ctrl+f", ActionRisk::low},
}};

constexpr const StandardHotkeyTraits& traits(StandardHotkey hotkey) {
    for (const auto& row : standardHotkeyTable)
        if (row.hotkey == hotkey) return row;
    return standardHotkeyTable.front();  // unreachable: the table covers every case
}

constexpr std::string_view toolName(StandardHotkey hotkey) { return traits(hotkey).toolName; }
constexpr std::string_view chordString(StandardHotkey hotkey) { return traits(hotkey).chordString; }
constexpr ActionRisk risk(StandardHotkey hotkey) { return traits(hotkey).risk; }

// Exact, case-sensitive match on the tool name ("select_all"); raw values such as "selectAll"
// are not tool names.
constexpr std::optional<StandardHotkey> standardHotkeyFromToolName(std::string_view name) {
    for (const auto& row : standardHotkeyTable)
        if (row.toolName == name) return row.hotkey;
    return std::nullopt;
}

}  // namespace quorlane
