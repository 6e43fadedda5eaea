/*
 * Pins how a model's tool call, a name plus arguments as JSON text, becomes an agent action or a
 * planning error. The decoder and chord tests compare whole results, so a changed error message
 * fails them as well. The last tests check the schemas offered to the model, feed each offered
 * tool name back through the decoder so that the two stay in step, and check the wording the model
 * learns from.
 */
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/Json.hpp"
#include "inference/AgentToolSpecs.hpp"
#include "inference/ComputerUseToolDecoder.hpp"
#include "agent/KeyChordParser.hpp"

namespace quorlane {
namespace inference_ComputerUseToolDecoderTests {

// Coordinates are taken as pixels of the stub observation's image, so the points expected below
// are the numbers written in the arguments.
const CoordinateMapping identity{ModelCoordinateSpace::imagePixels(), AgentObservation::testStub()};

// Decodes one call with the shared mapping. The arguments stay raw text, which lets rows pass
// broken or empty JSON.
std::expected<AgentAction, PlanningError> call(const std::string& name, const std::string& arguments) {
    return ComputerUseToolDecoder::decode(WireToolCall{name, arguments}, identity);
}

using E = std::expected<AgentAction, PlanningError>;
// Builds the expected failure for a row. The message is part of the comparison.
E malformed(std::string message) { return std::unexpected(PlanningError::malformedToolOutput(std::move(message))); }

// Tool names are case-sensitive, and the name alone chooses the action: an "action" entry among
// the arguments of left_click changes nothing. Text that is not JSON ends in the same error as a
// missing argument, while window_maximize, which needs no arguments, accepts an empty text.
TEST(ComputerUseToolDecoder, DecodesEveryKindOfCall) {
    struct Row {
        std::string name;
        std::string arguments;
        E expected;
    };
    // Numbers are rounded and clamped instead of refused. Seconds become milliseconds between 0
    // and 5000, so 1.2345 gives 1235 and 60 gives 5000; a duration written as a string falls back
    // to 500. Scroll amounts lie between 1 and 50, 2.5 rounds to 3, and the string "7" is
    // accepted. A coordinate string yields its first two runs of digits, so "1e3,2" reads as 1 and
    // 3, whereas an array must hold exactly two numbers. For press_enter only a JSON true counts,
    // not the string.
    const std::vector<Row> rows{
        {"left_click", R"j({"coordinate": [100, 200]})j", AgentAction::click({100, 200}, MouseButton::left)},
        {"right_click", R"j({"coordinate": "(5, 6)"})j", AgentAction::click({5, 6}, MouseButton::right)},
        {"middle_click", R"j({"coordinate": "x=7 y=8"})j", AgentAction::click({7, 8}, MouseButton::middle)},
        {"left_click", R"j({"coordinate": [1, 2], "action": "done"})j", AgentAction::click({1, 2}, MouseButton::left)},
        {"left_click", "not json", malformed("missing/invalid coordinate")},
        {"left_click", R"j({"coordinate": [10, 20, 30]})j", malformed("missing/invalid coordinate")},
        {"left_click", R"j({"coordinate": "10, 20, 30"})j", AgentAction::click({10, 20}, MouseButton::left)},
        {"left_click", R"j({"coordinate": "1e3,2"})j", AgentAction::click({1, 3}, MouseButton::left)},
        {"left_click", R"j({"coordinate": [1200, 5]})j", std::unexpected(PlanningError::coordinatesOutOfBounds())},
        {"left_click_drag", R"j({"start_coordinate": [1, 1], "coordinate": [9, 9]})j",
         AgentAction::drag({1, 1}, {9, 9}, MouseButton::left)},
        {"left_click_drag", R"j({"coordinate": [9, 9]})j", malformed("missing/invalid start_coordinate")},
        {"scroll", R"j({"coordinate": [5, 5], "scroll_direction": "down", "scroll_amount": "7"})j",
         AgentAction::scroll({5, 5}, ScrollDirection::down, 7)},
        {"scroll", R"j({"coordinate": [5, 5], "scroll_direction": "up", "scroll_amount": 0})j",
         AgentAction::scroll({5, 5}, ScrollDirection::up, 1)},
        {"scroll", R"j({"coordinate": [5, 5], "scroll_direction": "up", "scroll_amount": 99})j",
         AgentAction::scroll({5, 5}, ScrollDirection::up, 50)},
        {"scroll", R"j({"coordinate": [5, 5], "scroll_direction": "up", "scroll_amount": 2.5})j",
         AgentAction::scroll({5, 5}, ScrollDirection::up, 3)},
        {"scroll", R"j({"coordinate": [5, 5], "scroll_direction": "Down"})j",
         malformed("scroll requires a valid scroll_direction")},
        {"type", R"j({"text": "hi", "press_enter": true})j", AgentAction::typeText("hi", true)},
        {"type", R"j({"text": "hi", "press_enter": "true"})j", AgentAction::typeText("hi", false)},
        {"type", R"j({})j", malformed("type requires text")},
        {"key", R"j({"text": "cmd + Shift + T"})j", AgentAction::keyChord({Modifier::command, Modifier::shift}, KeyCode{17})},
        {"key", R"j({"text": "f5"})j", malformed("unsupported key in chord: f5")},
        {"hold_key", R"j({"text": "cmd+shift+a"})j", AgentAction::holdKey(KeyCode{0}, 100)},
        {"wait", R"j({"duration": 1.2345})j", AgentAction::wait(1235)},
        {"wait", R"j({"duration": 0.0005})j", AgentAction::wait(1)},
        {"wait", R"j({"duration": -1})j", AgentAction::wait(0)},
        {"wait", R"j({"duration": 60})j", AgentAction::wait(5000)},
        {"wait", R"j({"duration": 1e300})j", AgentAction::wait(5000)},
        {"wait", R"j({"duration": "2"})j", AgentAction::wait(500)},
        {"window_snap", R"j({"zone": "left_half"})j", AgentAction::snapWindow(SnapZone::leftHalf)},
        {"window_snap", R"j({"zone": "sideways"})j", malformed("window_snap requires a valid zone")},
        {"window_maximize", "", AgentAction::maximizeWindow()},
        {"screenshot", "{}", AgentAction::wait(0)},
        {"done", R"j({"text": ""})j", AgentAction::done("")},
        {"done", "{}", AgentAction::done("complete")},
        {"select_all", "{}", AgentAction::hotkey(StandardHotkey::selectAll)},
        {"Left_Click", "{}", malformed("unsupported action: Left_Click")},
    };
    // The name and arguments are printed on failure, since the rows carry no label of their own.
    for (const auto& row : rows) EXPECT_EQ(call(row.name, row.arguments), row.expected) << row.name << " " << row.arguments;
}

// A chord is a list of modifiers followed by one key, joined by plus signs.
TEST(KeyChordParser, ReadsChordsAsModelsWriteThem) {
    using Chord = KeyChordParser::Chord;
    // Modifiers keep their written order and repeats, and "alt" reads as option. The last part
    // must be a key, so "cmd+shift" is refused, and a part that is not recognised fails the whole
    // chord. The unsupported-key error quotes the chord as written, not just the part that failed.
    const std::vector<std::pair<std::string, std::expected<Chord, PlanningError>>> rows{
        {"Return", Chord{{}, KeyCode{36}}},
        {"cmd+cmd+s", Chord{{Modifier::command, Modifier::command}, KeyCode{1}}},
        {"ctrl+alt+9", Chord{{Modifier::control, Modifier::option}, KeyCode{25}}},
        {"cmd+shift", std::unexpected(PlanningError::malformedToolOutput("unsupported key in chord: cmd+shift"))},
        {"+", std::unexpected(PlanningError::malformedToolOutput("empty key chord"))},
        {"", std::unexpected(PlanningError::malformedToolOutput("unsupported key in chord: "))},
        {"fn+a", std::unexpected(PlanningError::malformedToolOutput("unsupported key in chord: fn+a"))},
        {"home", std::unexpected(PlanningError::malformedToolOutput("unsupported key in chord: home"))},
    };
    for (const auto& [text, expected] : rows) {
        const auto parsed = KeyChordParser::parse(text);
        // The error's description is read only when parsing failed, because a parsed chord has no
        // error to ask.
        EXPECT_EQ(parsed, expected) << text << ": " << (parsed ? "a chord" : parsed.error().description());
    }
}

// "Sorted" applies to the keys inside each schema, not to the list of tools, which runs from
// mouse_move to find. Adding or removing a tool changes the count here.
TEST(AgentToolSpecs, OneSortedSchemaPerTool) {
    const auto all = AgentToolSpecs::all();
    ASSERT_EQ(all.size(), 27u);
    EXPECT_EQ(nlohmann::json::parse(all.front().json)["function"]["name"], "mouse_move");
    EXPECT_EQ(nlohmann::json::parse(all.back().json)["function"]["name"], "find");
    // Compared as text, so the order of the keys and the absence of spaces are fixed along with
    // the content.
    EXPECT_EQ(AgentToolSpecs::schema("hold_key"),
              R"j({"function":{"description":"Hold a key for a duration (seconds).","name":"hold_key","parameters":{"properties":{"duration":{"description":"seconds","type":"number"},"text":{"type":"string"}},"required":["text"],"type":"object"}},"type":"function"})j");
    // A tool without parameters still carries an empty properties object and an empty required
    // list, and here its name serves as its description.
    EXPECT_EQ(AgentToolSpecs::schema("screenshot"),
              R"j({"function":{"description":"screenshot","name":"screenshot","parameters":{"properties":{},"required":[],"type":"object"}},"type":"function"})j");
    // Parsed before comparing, so only the values matter here and not the layout of the text.
    const auto selectAll = nlohmann::json::parse(AgentToolSpecs::schema("select_all"));
    EXPECT_EQ(selectAll["function"]["description"], "Standard shortcut (ctrl+a) — select all.");
    const auto snap = nlohmann::json::parse(AgentToolSpecs::schema("window_snap"));
    // Ten zones are offered and the order is fixed, with the centre last at index 9.
    EXPECT_EQ(snap["function"]["parameters"]["properties"]["zone"]["enum"].size(), 10u);
    EXPECT_EQ(snap["function"]["parameters"]["properties"]["zone"]["enum"][9], "center");
    // Every tool the schema offers decodes.
    for (const auto& name : AgentToolSpecs::actionNames()) {
        // One set of arguments serves every tool, so it has to hold whatever any of them requires,
        // and entries a tool does not use must do no harm. The text "a" works both as text to type
        // and as a key chord. A new tool that requires another argument fails here until that
        // argument is added.
        const auto decoded = call(name, R"j({"coordinate": [1, 1], "start_coordinate": [2, 2], "scroll_direction": "up",
                                             "text": "a", "zone": "center"})j");
        EXPECT_TRUE(decoded) << name;
    }
}

// A model follows the examples it is shown: a chord or place of another desktop in any tool text
// makes it press keys this one reads differently ("cmd" is Super here).
TEST(AgentToolSpecs, ToolTextsTeachThisDesktopsChordsAndPlaces) {
    // Whole words only: "a typed command" is fine, "cmd+s" is not.
    const std::regex foreign(R"((^|[^a-z])(cmd|command\+|option\+|dock|finder|mac|macos|spotlight|mission control)([^a-z]|$)|⌘|⌥)",
                             std::regex::icase);
    // Runs over every tool on offer, so a new tool's wording is checked without adding a row.
    for (const auto& name : AgentToolSpecs::actionNames()) {
        // Every description and parameter text of the tool, as the model reads it.
        const std::string text = nlohmann::json::parse(AgentToolSpecs::schema(name))["function"].dump();
        // The match keeps iterators into the text, so the text is held in a named variable that
        // lives until the failure message is built.
        std::smatch match;
        EXPECT_FALSE(std::regex_search(text, match, foreign)) << name << " says " << match.str();
    }
    // The search above only rules wording out. These comparisons fix what the key tool says
    // instead: its examples use ctrl, in the description as well as in the parameter's own text.
    const auto key = nlohmann::json::parse(AgentToolSpecs::schema("key"))["function"];
    EXPECT_EQ(key["description"], "Press a key chord, e.g. \"ctrl+s\" or \"Return\".");
    EXPECT_EQ(key["parameters"]["properties"]["text"]["description"], "key chord, e.g. ctrl+s or Return");
    // Names the place where a minimized window goes on this desktop.
    EXPECT_EQ(nlohmann::json::parse(AgentToolSpecs::schema("window_minimize"))["function"]["description"],
              "Minimize the frontmost window to the taskbar/panel.");
}

}  // namespace inference_ComputerUseToolDecoderTests
using namespace inference_ComputerUseToolDecoderTests;
}  // namespace quorlane
