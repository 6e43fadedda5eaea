#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "agent/ActionRisk.hpp"
#include "agent/MouseButton.hpp"
#include "agent/ScrollDirection.hpp"
#include "agent/StandardHotkey.hpp"
#include "geometry/Point.hpp"
#include "geometry/SnapZone.hpp"
#include "input/KeyCode.hpp"
#include "input/Modifier.hpp"
#include "windows/WindowInfo.hpp"

namespace quorlane {

// One thing the agent may do on the desktop. Points are global desktop points (origin at the
// top-left of the main display, y down). A plain value: it performs nothing by itself.
class AgentAction {
public:
    struct RaiseWindow {
        WindowInfo window;
        bool operator==(const RaiseWindow&) const = default;
    };
    struct SnapWindow {
        SnapZone zone;
        bool operator==(const SnapWindow&) const = default;
    };
    struct MoveMouse {
        Point to;
        bool operator==(const MoveMouse&) const = default;
    };
    struct Click {
        Point at;
        MouseButton button;
        bool operator==(const Click&) const = default;
    };
    struct DoubleClick {
        Point at;
        MouseButton button;
        bool operator==(const DoubleClick&) const = default;
    };
    struct TripleClick {
        Point at;
        MouseButton button;
        bool operator==(const TripleClick&) const = default;
    };
    struct Drag {
        Point from;
        Point to;
        MouseButton button;
        bool operator==(const Drag&) const = default;
    };
    struct Scroll {
        Point at;
        ScrollDirection direction;
        std::int64_t amount;
        bool operator==(const Scroll&) const = default;
    };
    struct TypeText {
        std::string text;
        bool pressEnter;
        bool operator==(const TypeText&) const = default;
    };
    struct KeyChord {
        // Compared in order: the same modifiers listed differently make another action.
        std::vector<Modifier> modifiers;
        KeyCode key;
        bool operator==(const KeyChord&) const = default;
    };
    struct Hotkey {
        StandardHotkey hotkey;
        bool operator==(const Hotkey&) const = default;
    };
    struct HoldKey {
        KeyCode key;
        std::int64_t ms;
        bool operator==(const HoldKey&) const = default;
    };
    struct Wait {
        std::int64_t ms;
        bool operator==(const Wait&) const = default;
    };
    struct Done {
        std::string reason;
        bool operator==(const Done&) const = default;
    };
    struct MaximizeWindow {
        bool operator==(const MaximizeWindow&) const = default;
    };
    struct MinimizeWindow {
        bool operator==(const MinimizeWindow&) const = default;
    };

    // The alternatives in case order; kind() is the index.
    using Value = std::variant<RaiseWindow, SnapWindow, MoveMouse, Click, DoubleClick, TripleClick, Drag, Scroll,
                               TypeText, KeyChord, Hotkey, HoldKey, Wait, Done, MaximizeWindow, MinimizeWindow>;

    template <class T>
    static constexpr bool isAlternative = []<std::size_t... I>(std::index_sequence<I...>) {
        return (std::is_same_v<T, std::variant_alternative_t<I, Value>> || ...);
    }(std::make_index_sequence<std::variant_size_v<Value>>{});

    enum class Kind {
        raiseWindow,
        snapWindow,
        moveMouse,
        click,
        doubleClick,
        tripleClick,
        drag,
        scroll,
        typeText,
        keyChord,
        hotkey,
        holdKey,
        wait,
        done,
        maximizeWindow,
        minimizeWindow,
    };

    // From one of the payload structs: AgentAction a = AgentAction::Click{p, MouseButton::left};
    template <class Alternative>
        requires isAlternative<std::remove_cvref_t<Alternative>>
    AgentAction(Alternative&& alternative) : value_(std::forward<Alternative>(alternative)) {}

    static AgentAction raiseWindow(WindowInfo window) { return RaiseWindow{std::move(window)}; }
    static AgentAction snapWindow(SnapZone zone) { return SnapWindow{zone}; }
    static AgentAction moveMouse(Point to) { return MoveMouse{to}; }
    static AgentAction click(Point at, MouseButton button) { return Click{at, button}; }
    static AgentAction doubleClick(Point at, MouseButton button) { return DoubleClick{at, button}; }
    static AgentAction tripleClick(Point at, MouseButton button) { return TripleClick{at, button}; }
    static AgentAction drag(Point from, Point to, MouseButton button) { return Drag{from, to, button}; }
    static AgentAction scroll(Point at, ScrollDirection direction, std::int64_t amount) {
        return Scroll{at, direction, amount};
    }
    static AgentAction typeText(std::string text, bool pressEnter) { return TypeText{std::move(text), pressEnter}; }
    static AgentAction keyChord(std::vector<Modifier> modifiers, KeyCode key) {
        return KeyChord{std::move(modifiers), key};
    }
    static AgentAction hotkey(StandardHotkey hotkey) { return Hotkey{hotkey}; }
    static AgentAction holdKey(KeyCode key, std::int64_t ms) { return HoldKey{key, ms}; }
    static AgentAction wait(std::int64_t ms) { return Wait{ms}; }
    static AgentAction done(std::string reason) { return Done{std::move(reason)}; }
    static AgentAction maximizeWindow() { return MaximizeWindow{}; }
    static AgentAction minimizeWindow() { return MinimizeWindow{}; }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    const Value& value() const { return value_; }
    // The payload when the action is of that case, else null.
    template <class Alternative>
    const Alternative* get() const {
        return std::get_if<Alternative>(&value_);
    }

    // Destructive exactly when `high`: drags, typing, key chords, held keys and the hotkeys
    // that close, save, paste, cut, undo or redo.
    ActionRisk risk() const;
    bool isDestructive() const { return risk() == ActionRisk::high; }
    // False only for wait and done, which change nothing on the desktop.
    bool hasOSEffect() const;
    // Whether the interface may still be changing afterwards, so verification should wait.
    bool benefitsFromSettle() const;

    // One line that names the action for people, logs, prompts and vote counting:
    // "left click @ (640, 400)", "type \"hello\" then ⏎", "hotkey select_all (ctrl+a)".
    std::string previewDescription() const;

    // "⌃⌥⇧⌘" for the kinds present (side bits and fn are not shown), then "key#" and the code.
    static std::string chordLabel(std::span<const Modifier> modifiers, KeyCode key);

    bool operator==(const AgentAction&) const = default;

private:
    Value value_;
};

}  // namespace quorlane
