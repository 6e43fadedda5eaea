/*
 * Classifies a desktop action and puts it into words, without performing it. Risk and preview text
 * come from visiting the payload held in the variant, while the two yes-or-no questions about
 * desktop effect and settling need only kind(). The local helpers turn points and typed text into
 * compact forms for the preview. Nothing here alters the action, so the answers depend on its
 * value alone.
 */
#include "agent/AgentAction.hpp"

#include <fmt/format.h>

#include <cmath>

#include "base/Text.hpp"

namespace quorlane {

// kind() casts the variant's index straight to Kind, so both lists must have the same length. Only
// the count is checked here: the order of the alternatives and of the enumerators has to be kept
// equal by hand.
static_assert(std::variant_size_v<AgentAction::Value> == static_cast<std::size_t>(AgentAction::Kind::minimizeWindow) + 1);

namespace {

// Merges one lambda per alternative into a single visitor. With no catch-all lambda among them, a
// new alternative does not compile until each visit below handles it.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// A coordinate truncated toward zero: 12.9 -> "12", -3.7 -> "-3".
std::string coordinateText(double value) {
    // Neither NaN nor an infinity has an integer value, so both are answered before the cast
    // below.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    const double truncated = std::trunc(value);
    constexpr double limit = 9223372036854775808.0;  // 2^63
    // Casting a double outside the 64-bit range is undefined. The lower bound is included because
    // -2^63 fits, the upper one excluded because 2^63 does not. Going through an integer also
    // turns -0.5 into "0" rather than "-0".
    if (truncated >= -limit && truncated < limit) return std::to_string(static_cast<std::int64_t>(truncated));
    return fmt::format("{:.0f}", truncated);
}

std::string pointText(Point p) { return "(" + coordinateText(p.x) + ", " + coordinateText(p.y) + ")"; }

constexpr std::size_t maximumShownCharacters = 24;

// Line feeds become "⏎"; longer than 24 user-perceived characters is cut to 24 plus "…".
std::string shownText(const std::string& text) {
    std::string flat;
    flat.reserve(text.size());
    for (char c : text) {
        if (c == '\n') flat += "⏎";
        else flat += c;
    }
    // Counting graphemes instead of bytes keeps the cut from splitting a multi-byte character. A
    // text of 24 is shown whole; one of 25 becomes its first 24 and the ellipsis.
    if (Text::graphemeCount(flat) <= maximumShownCharacters) return flat;
    return Text::prefixGraphemes(flat, maximumShownCharacters) + "…";
}

}  // namespace

// The hotkey is the one case whose risk depends on its payload. Its call is qualified because the
// member risk() would otherwise hide the free function.
ActionRisk AgentAction::risk() const {
    return std::visit(
        Overloaded{
            [](const RaiseWindow&) { return ActionRisk::low; },
            [](const SnapWindow&) { return ActionRisk::low; },
            [](const MoveMouse&) { return ActionRisk::low; },
            [](const Click&) { return ActionRisk::elevated; },
            [](const DoubleClick&) { return ActionRisk::elevated; },
            [](const TripleClick&) { return ActionRisk::elevated; },
            [](const Drag&) { return ActionRisk::high; },
            [](const Scroll&) { return ActionRisk::low; },
            [](const TypeText&) { return ActionRisk::high; },
            [](const KeyChord&) { return ActionRisk::high; },
            [](const Hotkey& h) { return quorlane::risk(h.hotkey); },
            // Holding a key presses it: as destructive as the key chord that presses it, so it
            // cannot be used to get Return or Delete past a destructive-action confirmation.
            [](const HoldKey&) { return ActionRisk::high; },
            [](const Wait&) { return ActionRisk::none; },
            [](const Done&) { return ActionRisk::none; },
            [](const MaximizeWindow&) { return ActionRisk::low; },
            [](const MinimizeWindow&) { return ActionRisk::low; },
        },
        value_);
}

bool AgentAction::hasOSEffect() const {
    const Kind k = kind();
    return k != Kind::wait && k != Kind::done;
}

// Differs from hasOSEffect(): moving the mouse and holding a key do reach the desktop, yet give
// false here. A kind that is not listed gives true.
bool AgentAction::benefitsFromSettle() const {
    switch (kind()) {
        case Kind::moveMouse:
        case Kind::holdKey:
        case Kind::wait:
        case Kind::done: return false;
        default: return true;
    }
}

std::string AgentAction::chordLabel(std::span<const Modifier> modifiers, KeyCode key) {
    Modifier all;
    // Merging first makes order and repeats irrelevant: {shift, control, shift} with key code 36
    // gives "⌃⇧key#36". Chords that compare unequal can therefore share a label.
    for (Modifier m : modifiers) all |= m;
    std::string out;
    if (all.contains(Modifier::control)) out += "⌃";
    if (all.contains(Modifier::option)) out += "⌥";
    if (all.contains(Modifier::shift)) out += "⇧";
    if (all.contains(Modifier::command)) out += "⌘";
    return out + "key#" + std::to_string(key.rawValue);
}

// Equal text does not prove equal actions: clicks at x 12.1 and 12.9 both show 12, and a held key
// shows its duration but not which key.
std::string AgentAction::previewDescription() const {
    return std::visit(
        Overloaded{
            [](const RaiseWindow& a) {
                std::string out = "raise window " + a.window.appName;
                if (a.window.title) out += " — " + *a.window.title;
                return out;
            },
            [](const SnapWindow& a) { return "snap frontmost window → " + std::string(previewLabel(a.zone)); },
            [](const MoveMouse& a) { return "move mouse → " + pointText(a.to); },
            [](const Click& a) { return std::string(enumName(a.button)) + " click @ " + pointText(a.at); },
            [](const DoubleClick& a) { return std::string(enumName(a.button)) + " double-click @ " + pointText(a.at); },
            [](const TripleClick& a) { return std::string(enumName(a.button)) + " triple-click @ " + pointText(a.at); },
            [](const Drag& a) {
                return std::string(enumName(a.button)) + " drag " + pointText(a.from) + " → " + pointText(a.to);
            },
            [](const Scroll& a) {
                return "scroll " + std::string(enumName(a.direction)) + " ×" + std::to_string(a.amount) + " @ " +
                       pointText(a.at);
            },
            [](const TypeText& a) {
                return "type \"" + shownText(a.text) + "\"" + (a.pressEnter ? " then ⏎" : "");
            },
            [](const KeyChord& a) { return "key " + chordLabel(a.modifiers, a.key); },
            [](const Hotkey& a) {
                return "hotkey " + std::string(toolName(a.hotkey)) + " (" + std::string(chordString(a.hotkey)) + ")";
            },
            [](const HoldKey& a) { return "hold key " + std::to_string(a.ms) + "ms"; },
            [](const Wait& a) { return "wait " + std::to_string(a.ms) + "ms"; },
            [](const Done& a) { return "done — " + a.reason; },
            [](const MaximizeWindow&) { return std::string("maximize frontmost window"); },
            [](const MinimizeWindow&) { return std::string("minimize frontmost window"); },
        },
        value_);
}

}  // namespace quorlane
