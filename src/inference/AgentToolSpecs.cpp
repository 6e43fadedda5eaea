/*
 * Builds the function schemas that tell a model which tools it can call. The names come from two
 * tables, the computer tools here and then the standard shortcuts, and actionNames() joins them
 * once. all() walks that list and calls schema(), which combines the results of parameters() and
 * description() into one JSON text. The tool and argument names must stay in step with those that
 * ComputerUseToolDecoder and ComputerToolInput read.
 */
#include "inference/AgentToolSpecs.hpp"

#include <array>
#include <utility>

#include "agent/StandardHotkey.hpp"
#include "base/Json.hpp"
#include "geometry/SnapZone.hpp"

namespace quorlane::AgentToolSpecs {

namespace {

using Json = nlohmann::json;

// The order here is the order offered. A tool added here also needs a larger array size, a branch
// in parameters() if it takes arguments, and a case in the decoder.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> computerTools{{
    {"mouse_move", "Move the mouse to a pixel coordinate (no click)."},
    {"left_click", "Click at a pixel coordinate."},
    {"right_click", "Click at a pixel coordinate."},
    {"middle_click", "Click at a pixel coordinate."},
    {"double_click", "Double-click at a pixel coordinate."},
    {"triple_click", "Triple-click at a pixel coordinate (select a line)."},
    {"left_click_drag", "Press at start_coordinate, drag to coordinate, release."},
    {"scroll", "Scroll at a coordinate in a direction by an amount."},
    {"type",
     "Type literal text into the focused element; set press_enter=true to hit Return after (e.g. to run a typed "
     "command)."},
    {"key", "Press a key chord, e.g. \"ctrl+s\" or \"Return\"."},
    {"hold_key", "Hold a key for a duration (seconds)."},
    {"wait", "Wait for the UI to settle (seconds)."},
    {"done", "The goal is complete or impossible; text is a short reason."},
    {"window_maximize", "Maximize the frontmost window to fill its display."},
    {"window_minimize", "Minimize the frontmost window to the taskbar/panel."},
    {"window_snap", "Snap the frontmost window to a screen zone (half, quarter, center, or maximize)."},
}};

// The schema asks for integers and does not state a length; the decoder itself insists on exactly
// two values.
Json coordinateSchema() {
    return Json{{"type", "array"},
                {"items", Json{{"type", "integer"}}},
                {"description", "[x, y] pixel coordinate in the screenshot"}};
}

// A null description leaves the key out altogether, as for the text of hold_key.
Json typed(const char* type, const char* description = nullptr) {
    Json out{{"type", type}};
    if (description) out["description"] = description;
    return out;
}

std::pair<Json, Json> parameters(std::string_view name) {
    Json properties = Json::object();
    // Starts as an empty array so that a tool without required arguments is written with [] and
    // not null. Tools matching no branch, such as window_maximize and the shortcuts, keep both
    // containers empty.
    Json required = Json::array();
    if (name == "mouse_move" || name == "left_click" || name == "right_click" || name == "middle_click" ||
        name == "double_click" || name == "triple_click") {
        properties["coordinate"] = coordinateSchema();
        required = {"coordinate"};
    } else if (name == "left_click_drag") {
        properties["start_coordinate"] = coordinateSchema();
        properties["coordinate"] = coordinateSchema();
        required = {"start_coordinate", "coordinate"};
    } else if (name == "scroll") {
        properties["coordinate"] = coordinateSchema();
        properties["scroll_direction"] = Json{{"type", "string"}, {"enum", {"up", "down", "left", "right"}}};
        properties["scroll_amount"] = typed("integer", "wheel clicks (default 3)");
        // scroll_amount stays optional because the decoder falls back to 3.
        required = {"coordinate", "scroll_direction"};
    } else if (name == "type") {
        properties["text"] = typed("string", "text to type");
        properties["press_enter"] = typed("boolean", "press Return after typing (default false)");
        required = {"text"};
    } else if (name == "key") {
        properties["text"] = typed("string", "key chord, e.g. ctrl+s or Return");
        required = {"text"};
    } else if (name == "hold_key") {
        properties["text"] = typed("string");
        properties["duration"] = typed("number", "seconds");
        // Without a duration the decoder holds the key for 100 ms; wait, below, falls back to 500
        // ms.
        required = {"text"};
    } else if (name == "wait") {
        properties["duration"] = typed("number", "seconds to wait");
    } else if (name == "done") {
        properties["text"] = typed("string", "short reason");
    } else if (name == "window_snap") {
        Json zones = Json::array();
        // Listing the enum's cases keeps the offered zones complete when one is added; the decoder
        // turns the tokens back with snapZoneFromToken().
        for (const SnapZone zone : allCases<SnapZone>()) zones.push_back(std::string(token(zone)));
        properties["zone"] = Json{{"type", "string"}, {"enum", zones}, {"description", "target zone for the frontmost window"}};
        required = {"zone"};
    }
    return {std::move(properties), std::move(required)};
}

std::string description(std::string_view name) {
    for (const auto& [tool, text] : computerTools)
        if (tool == name) return std::string(text);
    if (const auto hotkey = standardHotkeyFromToolName(name)) {
        std::string words(name);
        // The readable words come from the tool name itself, so a name like a_b would read "a b".
        for (char& c : words)
            if (c == '_') c = ' ';
        return "Standard shortcut (" + std::string(chordString(*hotkey)) + ") — " + words + ".";
    }
    return std::string(name);
}

}  // namespace

// Built on the first call and kept for the life of the program, so the reference stays valid;
// initialization of a local static is thread-safe.
const std::vector<std::string>& actionNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& [tool, text] : computerTools) out.emplace_back(tool);
        for (const auto& row : standardHotkeyTable) out.emplace_back(row.toolName);
        return out;
    }();
    return names;
}

std::vector<WireToolSpec> all() {
    std::vector<WireToolSpec> out;
    for (const auto& name : actionNames()) out.push_back(WireToolSpec{schema(name)});
    return out;
}

std::string schema(std::string_view name) {
    // Not const, so that both parts can be moved into the schema.
    auto [properties, required] = parameters(name);
    const Json tool{{"type", "function"},
                    {"function",
                     Json{{"name", std::string(name)},
                          {"description", description(name)},
                          {"parameters",
                           Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}}}}}};
    try {
        // nlohmann's objects keep their keys sorted; invalid UTF-8 in a name throws.
        return tool.dump();
    } catch (const nlohmann::json::exception&) {
        // Still valid JSON, but with no tool name in it.
        return "{}";
    }
}

}  // namespace quorlane::AgentToolSpecs
