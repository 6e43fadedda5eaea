/*
 * Turns a model's tool call into an AgentAction. The wire overload parses the argument text, adds
 * the call's name as the action and passes the result to the other overload, which picks the
 * action by name. Screenshot coordinates go through the mapping to become global points before an
 * action is built. Failures come back as PlanningError values: malformed output, coordinates out
 * of bounds, or whatever the key chord parser reports.
 */
#include "inference/ComputerUseToolDecoder.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "agent/StandardHotkey.hpp"
#include "base/Json.hpp"
#include "geometry/SnapZone.hpp"
#include "agent/KeyChordParser.hpp"

namespace quorlane::ComputerUseToolDecoder {

namespace {

using Decoded = std::expected<AgentAction, PlanningError>;

// Returning std::unexpected lets the same helper serve functions with different value types, such
// as point() and decode().
std::unexpected<PlanningError> malformed(std::string message) {
    return std::unexpected(PlanningError::malformedToolOutput(std::move(message)));
}

// Separates two failures: a missing field or one without exactly two values is malformed and named
// in the message, while a pair the mapping refuses is out of bounds.
[[nodiscard]]
std::expected<Point, PlanningError> point(const std::optional<std::vector<double>>& values, const char* field,
                                          const CoordinateMapping& mapping) {
    if (!values || values->size() != 2) return malformed(std::string("missing/invalid ") + field);
    const auto mapped = mapping.toGlobalPoint(Point{(*values)[0], (*values)[1]});
    if (!mapped) return std::unexpected(PlanningError::coordinatesOutOfBounds());
    return *mapped;
}

// Seconds to milliseconds, halves away from zero, within 0...5000.
std::int64_t milliseconds(double seconds) {
    const double ms = std::round(seconds * 1000);
    // The range is checked before the cast, which would be undefined for a value too large for the
    // integer. NaN and both infinities become 5000; 0.25 s gives 250 and 12 s gives 5000.
    if (!std::isfinite(ms) || ms >= 5000) return 5000;
    if (ms <= 0) return 0;
    return static_cast<std::int64_t>(ms);
}

// Shared by the pointer actions that need one coordinate. The button is ignored for moveMouse, and
// any kind without its own case becomes a plain click.
[[nodiscard]]
Decoded clickAt(const ComputerToolInput& input, const CoordinateMapping& mapping, AgentAction::Kind kind,
                MouseButton button) {
    const auto at = point(input.coordinate, "coordinate", mapping);
    if (!at) return std::unexpected(at.error());
    switch (kind) {
        case AgentAction::Kind::doubleClick: return AgentAction::doubleClick(*at, button);
        case AgentAction::Kind::tripleClick: return AgentAction::tripleClick(*at, button);
        case AgentAction::Kind::moveMouse: return AgentAction::moveMouse(*at);
        default: return AgentAction::click(*at, button);
    }
}

}  // namespace

std::expected<AgentAction, PlanningError> decode(const ComputerToolInput& input, const CoordinateMapping& mapping) {
    const std::string& a = input.action;
    if (a == "mouse_move") return clickAt(input, mapping, AgentAction::Kind::moveMouse, MouseButton::left);
    if (a == "left_click") return clickAt(input, mapping, AgentAction::Kind::click, MouseButton::left);
    if (a == "right_click") return clickAt(input, mapping, AgentAction::Kind::click, MouseButton::right);
    if (a == "middle_click") return clickAt(input, mapping, AgentAction::Kind::click, MouseButton::middle);
    if (a == "double_click") return clickAt(input, mapping, AgentAction::Kind::doubleClick, MouseButton::left);
    if (a == "triple_click") return clickAt(input, mapping, AgentAction::Kind::tripleClick, MouseButton::left);
    if (a == "left_click_drag") {
        // The start is checked first, so if both ends are bad the error is about start_coordinate.
        const auto from = point(input.startCoordinate, "start_coordinate", mapping);
        if (!from) return std::unexpected(from.error());
        const auto to = point(input.coordinate, "coordinate", mapping);
        if (!to) return std::unexpected(to.error());
        return AgentAction::drag(*from, *to, MouseButton::left);
    }
    if (a == "scroll") {
        // An absent direction and an unknown name both end up empty and get the same error.
        const auto direction = input.scrollDirection ? enumFromName<ScrollDirection>(*input.scrollDirection) : std::nullopt;
        if (!direction) return malformed("scroll requires a valid scroll_direction");
        const auto at = point(input.coordinate, "coordinate", mapping);
        if (!at) return std::unexpected(at.error());
        // Amounts of 0 or -5 become 1 and 200 becomes 50; the default of 3 matches the one stated
        // in the tool schema.
        const std::int64_t amount = input.scrollAmount ? std::clamp<std::int64_t>(*input.scrollAmount, 1, 50) : 3;
        return AgentAction::scroll(*at, *direction, amount);
    }
    if (a == "type" || a == "key" || a == "hold_key") {
        // Only absent text is refused here; an empty string passes this check.
        if (!input.text) return malformed(a + " requires text");
        // Comparing the optional with true makes an absent press_enter count as false.
        if (a == "type") return AgentAction::typeText(*input.text, input.pressEnter == true);
        auto chord = KeyChordParser::parse(*input.text);
        if (!chord) return std::unexpected(chord.error());
        if (a == "key") return AgentAction::keyChord(std::move(chord->first), chord->second);
        return AgentAction::holdKey(chord->second, input.duration ? milliseconds(*input.duration) : 100);
    }
    if (a == "wait") return AgentAction::wait(input.duration ? milliseconds(*input.duration) : 500);
    if (a == "window_maximize") return AgentAction::maximizeWindow();
    if (a == "window_minimize") return AgentAction::minimizeWindow();
    if (a == "window_snap") {
        const auto zone = input.zone ? snapZoneFromToken(*input.zone) : std::nullopt;
        if (!zone) return malformed("window_snap requires a valid zone");
        return AgentAction::snapWindow(*zone);
    }
    // The next turn takes a fresh screenshot anyway.
    if (a == "screenshot") return AgentAction::wait(0);
    // The reason is optional, so a bare done still succeeds.
    if (a == "done") return AgentAction::done(input.text.value_or("complete"));
    // Shortcut names are looked up after the fixed names, so a shortcut sharing one of those names
    // would never be reached.
    if (const auto hotkey = standardHotkeyFromToolName(a)) return AgentAction::hotkey(*hotkey);
    return malformed("unsupported action: " + a);
}

std::expected<AgentAction, PlanningError> decode(const WireToolCall& call, const CoordinateMapping& mapping) {
    // With exceptions off, bad JSON yields a discarded value, which the next step replaces with an
    // empty object. Tools without arguments, such as window_maximize, therefore still work, while
    // left_click fails for its missing coordinate.
    nlohmann::json arguments = nlohmann::json::parse(call.argumentsJSON, nullptr, false);
    if (!arguments.is_object()) arguments = nlohmann::json::object();
    // Written after parsing, so the call's name wins over any "action" key among the arguments.
    arguments["action"] = call.name;
    auto input = ComputerToolInput::fromJson(arguments);
    if (!input) return malformed("tool call " + call.name + ": undecodable arguments " + call.argumentsJSON);
    return decode(*input, mapping);
}

}  // namespace quorlane::ComputerUseToolDecoder
