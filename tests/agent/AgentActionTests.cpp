/*
 * Pins down what agent actions report about themselves: kind, risk, OS effect, settling and
 * preview text, together with equality and the name and number lookups of the enumerations behind
 * them. Most tests walk a table of cases or the full list of an enumeration, so a new case usually
 * means a new row. Preview texts are compared exactly, down to truncation and symbols, so a change
 * in wording fails here.
 */
#include <gtest/gtest.h>

#include <limits>

#include "agent/ActionResult.hpp"
#include "agent/AgentAction.hpp"
#include "base/Json.hpp"

namespace quorlane {
namespace agent_AgentActionTests {

using A = AgentAction;
using K = AgentAction::Kind;

// Everything but the title and the application identity is fixed, so two of these windows can
// differ only in those. A missing title and an empty one stay distinct, which the preview rows
// rely on.
WindowInfo window(std::optional<std::string> title, std::optional<std::string> bundleID = "org.gnome.Terminal") {
    return WindowInfo{.windowID = 7,
                      .pid = 100,
                      .bundleID = std::move(bundleID),
                      .appName = "Terminal",
                      .title = std::move(title),
                      .frame = {{0, 0}, {800, 600}},
                      .isOnScreen = true,
                      .isMinimized = false};
}

TEST(AgentAction, DerivedAttributesByCase) {
    struct Row {
        AgentAction action;
        K kind;
        ActionRisk risk;
        bool osEffect;
        bool settle;
    };
    // Hotkeys appear twice because their risk depends on the key: copy is low, paste is high.
    // Typing is high even for empty text. Moving the mouse and holding a key have an OS effect but
    // gain nothing from settling.
    const Row rows[] = {
        {A::raiseWindow(window("x")), K::raiseWindow, ActionRisk::low, true, true},
        {A::snapWindow(SnapZone::leftHalf), K::snapWindow, ActionRisk::low, true, true},
        {A::moveMouse({1, 2}), K::moveMouse, ActionRisk::low, true, false},
        {A::click({1, 2}, MouseButton::right), K::click, ActionRisk::elevated, true, true},
        {A::doubleClick({1, 2}, MouseButton::left), K::doubleClick, ActionRisk::elevated, true, true},
        {A::tripleClick({1, 2}, MouseButton::middle), K::tripleClick, ActionRisk::elevated, true, true},
        {A::drag({1, 2}, {3, 4}, MouseButton::left), K::drag, ActionRisk::high, true, true},
        {A::scroll({1, 2}, ScrollDirection::down, 3), K::scroll, ActionRisk::low, true, true},
        {A::typeText("", false), K::typeText, ActionRisk::high, true, true},
        {A::keyChord({}, KeyCode{36}), K::keyChord, ActionRisk::high, true, true},
        {A::hotkey(StandardHotkey::copy), K::hotkey, ActionRisk::low, true, true},
        {A::hotkey(StandardHotkey::paste), K::hotkey, ActionRisk::high, true, true},
        // Holding a key presses it, so it is as destructive as a key chord.
        {A::holdKey(KeyCode{36}, 50), K::holdKey, ActionRisk::high, true, false},
        {A::wait(500), K::wait, ActionRisk::none, false, false},
        {A::done("ok"), K::done, ActionRisk::none, false, false},
        {A::maximizeWindow(), K::maximizeWindow, ActionRisk::low, true, true},
        {A::minimizeWindow(), K::minimizeWindow, ActionRisk::low, true, true},
    };
    for (const auto& row : rows) {
        // Names the failing row, since all rows share the same expectations below.
        SCOPED_TRACE(row.action.previewDescription());
        EXPECT_EQ(row.action.kind(), row.kind);
        EXPECT_EQ(row.action.risk(), row.risk);
        // Destructive means exactly high: clicks are elevated and so are not destructive, while a
        // drag is.
        EXPECT_EQ(row.action.isDestructive(), row.risk == ActionRisk::high);
        EXPECT_EQ(row.action.hasOSEffect(), row.osEffect);
        EXPECT_EQ(row.action.benefitsFromSettle(), row.settle);
    }
}

TEST(AgentAction, PreviewDescriptions) {
    // Coordinates are cut toward zero, so 640.7 prints 640, -3.7 prints -3 and -0.5 prints 0
    // without a minus sign. Modifiers print in the fixed order ⌃⌥⇧⌘ whatever order they were given
    // in; fn and the left-side command flag alone print no symbol. Text longer than 24 characters
    // keeps 24 and gains an ellipsis: the row ending in x is whole, the one ending in y is cut. A
    // flag is two code points, so counting code points would cut that row too early.
    const std::pair<AgentAction, const char*> rows[] = {
        {A::click({640.7, 400.2}, MouseButton::left), "left click @ (640, 400)"},
        {A::doubleClick({10, 20}, MouseButton::right), "right double-click @ (10, 20)"},
        {A::tripleClick({-3.7, 12.9}, MouseButton::middle), "middle triple-click @ (-3, 12)"},
        {A::click({-0.5, 0}, MouseButton::left), "left click @ (0, 0)"},
        {A::scroll({500, 300}, ScrollDirection::down, 3), "scroll down ×3 @ (500, 300)"},
        {A::scroll({0, 0}, ScrollDirection::left, -2), "scroll left ×-2 @ (0, 0)"},
        {A::hotkey(StandardHotkey::selectAll), "hotkey select_all (ctrl+a)"},
        {A::hotkey(StandardHotkey::redo), "hotkey redo (ctrl+shift+z)"},
        {A::keyChord({Modifier::command, Modifier::shift}, KeyCode{17}), "key ⇧⌘key#17"},
        {A::keyChord({}, KeyCode{36}), "key key#36"},
        {A::keyChord({Modifier::leftCommand}, KeyCode{9}), "key key#9"},
        {A::keyChord({Modifier::shift | Modifier::option, Modifier::control, Modifier::fn}, KeyCode{1}),
         "key ⌃⌥⇧key#1"},
        {A::wait(500), "wait 500ms"},
        {A::holdKey(KeyCode{49}, 1200), "hold key 1200ms"},
        {A::done("goal reached"), "done — goal reached"},
        {A::moveMouse({5, 6}), "move mouse → (5, 6)"},
        {A::drag({1, 2}, {3.9, 4}, MouseButton::left), "left drag (1, 2) → (3, 4)"},
        {A::snapWindow(SnapZone::topLeft), "snap frontmost window → top-left quarter"},
        {A::maximizeWindow(), "maximize frontmost window"},
        {A::minimizeWindow(), "minimize frontmost window"},
        {A::raiseWindow(window(std::nullopt)), "raise window Terminal"},
        {A::raiseWindow(window("")), "raise window Terminal — "},
        {A::raiseWindow(window("~/src")), "raise window Terminal — ~/src"},
        {A::typeText("ok", true), "type \"ok\" then ⏎"},
        {A::typeText("ok", false), "type \"ok\""},
        {A::typeText("abcdefghijklmnopqrstuvwx", false), "type \"abcdefghijklmnopqrstuvwx\""},
        {A::typeText("abcdefghijklmnopqrstuvwxy", false), "type \"abcdefghijklmnopqrstuvwx…\""},
        {A::typeText("one\ntwo\nthree", false), "type \"one⏎two⏎three\""},
        // Each ⏎ counts as one character toward the 24; a flag or an accented letter counts once.
        {A::typeText("\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n", false),
         "type \"⏎⏎⏎⏎⏎⏎⏎⏎⏎⏎⏎⏎⏎⏎⏎⏎⏎⏎⏎⏎⏎⏎⏎⏎…\""},
        {A::typeText("🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷", false),
         "type \"🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷\""},
    };
    for (const auto& [action, text] : rows) EXPECT_EQ(action.previewDescription(), text);
}

// Casting NaN, an infinity or a value beyond the integer type's range is undefined behaviour in
// C++, so such points need a path without a plain cast. 1e20 and -1e19 both lie outside the signed
// 64-bit range, which ends near 9.22e18.
TEST(AgentAction, PointsOutsideTheIntegerRangeStillPrint) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(A::moveMouse({nan, -inf}).previewDescription(), "move mouse → (nan, -inf)");
    // Both values are exact as doubles, so the full digits carry no rounding residue.
    EXPECT_EQ(A::moveMouse({1e20, -1e19}).previewDescription(),
              "move mouse → (100000000000000000000, -10000000000000000000)");
}

TEST(AgentAction, EqualityComparesPayloads) {
    EXPECT_EQ(A::click({1, 2}, MouseButton::left), A::click({1, 2}, MouseButton::left));
    // The payloads hold the same values; the kind alone makes these differ.
    EXPECT_NE(A::click({1, 2}, MouseButton::left), A::doubleClick({1, 2}, MouseButton::left));
    // Both would print as (1, 2), so equality has to look at the untruncated coordinates.
    EXPECT_NE(A::click({1, 2}, MouseButton::left), A::click({1, 2.5}, MouseButton::left));
    EXPECT_NE(A::maximizeWindow(), A::minimizeWindow());
    // Both windows have ID 7 and the same title, so equality covers the whole window record and
    // not just its ID.
    EXPECT_NE(A::raiseWindow(window("a")), A::raiseWindow(window("a", "org.other")));

    // Same modifiers in another order: same text, different action.
    const auto commandShift = A::keyChord({Modifier::command, Modifier::shift}, KeyCode{17});
    const auto shiftCommand = A::keyChord({Modifier::shift, Modifier::command}, KeyCode{17});
    EXPECT_EQ(commandShift.previewDescription(), shiftCommand.previewDescription());
    // The modifiers are compared as an ordered list, although the preview text ignores their
    // order.
    EXPECT_NE(commandShift, shiftCommand);

    // A payload converts straight to an action and equals the one built by the factory function.
    const AgentAction fromPayload = AgentAction::TypeText{"hi", true};
    EXPECT_EQ(fromPayload, A::typeText("hi", true));
    // get answers a pointer to the payload when the type matches and null for any other type.
    ASSERT_NE(fromPayload.get<AgentAction::TypeText>(), nullptr);
    EXPECT_EQ(fromPayload.get<AgentAction::Click>(), nullptr);
}

TEST(StandardHotkey, TableAndToolNames) {
    // A hotkey added or removed fails here first and ends the test, a prompt to revisit the
    // expectations below.
    ASSERT_EQ(allCases<StandardHotkey>().size(), 11u);
    for (auto hotkey : allCases<StandardHotkey>()) {
        // Going to the tool name and back must return the same hotkey, so no two hotkeys can share
        // a tool name.
        EXPECT_EQ(standardHotkeyFromToolName(toolName(hotkey)), hotkey);
        EXPECT_TRUE(chordString(hotkey).starts_with("ctrl+")) << enumName(hotkey);
        EXPECT_EQ(A::hotkey(hotkey).isDestructive(), risk(hotkey) == ActionRisk::high);
    }
    EXPECT_EQ(standardHotkeyFromToolName("select_all"), StandardHotkey::selectAll);
    // Tool names match exactly: other letter case, the enumerator's own spelling and a leading
    // space are all refused.
    EXPECT_EQ(standardHotkeyFromToolName("SELECT_ALL"), std::nullopt);
    EXPECT_EQ(standardHotkeyFromToolName("selectAll"), std::nullopt);
    EXPECT_EQ(standardHotkeyFromToolName(" copy"), std::nullopt);
    // The enumerator's spelling is accepted by this separate lookup.
    EXPECT_EQ(enumFromName<StandardHotkey>("closeWindow"), StandardHotkey::closeWindow);

    // Collected in enumeration order, so the expected list must follow that order too. Six of the
    // eleven are high risk.
    std::vector<StandardHotkey> destructive;
    for (auto hotkey : allCases<StandardHotkey>())
        if (risk(hotkey) == ActionRisk::high) destructive.push_back(hotkey);
    EXPECT_EQ(destructive, (std::vector{StandardHotkey::closeWindow, StandardHotkey::save, StandardHotkey::paste,
                                        StandardHotkey::cut, StandardHotkey::undo, StandardHotkey::redo}));
}

TEST(ActionRisk, RawValuesAndOrder) {
    EXPECT_LT(ActionRisk::none, ActionRisk::low);
    EXPECT_LT(ActionRisk::low, ActionRisk::elevated);
    EXPECT_LT(ActionRisk::elevated, ActionRisk::high);
    // The dereference relies on 0 to 3 all being valid; 4 and -1, just outside, give none.
    for (int raw = 0; raw <= 3; ++raw) EXPECT_EQ(rawValue(*actionRiskFromRawValue(raw)), raw);
    EXPECT_EQ(actionRiskFromRawValue(4), std::nullopt);
    EXPECT_EQ(actionRiskFromRawValue(-1), std::nullopt);
}

TEST(ActionEnumerations, RawValues) {
    EXPECT_EQ(enumFromName<MouseButton>("middle"), MouseButton::middle);
    // Enumerator names are case-sensitive, so a capital letter is enough to miss.
    EXPECT_EQ(enumFromName<MouseButton>("Left"), std::nullopt);
    EXPECT_EQ(enumFromName<ScrollDirection>("up"), ScrollDirection::up);
    EXPECT_EQ(enumFromName<ScrollDirection>("sideways"), std::nullopt);
    // The value is written as a JSON string, so the quotes belong to the output.
    EXPECT_EQ(dumpJson(jsonEnum(ScrollDirection::right)), "\"right\"");
    EXPECT_EQ(decodeJson<MouseButton>(nlohmann::json("right")), MouseButton::right);
    // An unknown name yields an error result rather than some default button.
    EXPECT_FALSE(decodeJson<MouseButton>(nlohmann::json("primary")));
}

TEST(ActionResult, BlockedIsAFailureThatDidNotRun) {
    EXPECT_EQ(ActionResult::blocked("refused"), (ActionResult{false, false, "refused"}));
    // Only the second flag differs here, so equality must keep a blocked action apart from one
    // that ran and failed with the same message.
    EXPECT_NE(ActionResult::blocked("refused"), (ActionResult{false, true, "refused"}));
}

}  // namespace
using namespace agent_AgentActionTests;
}  // namespace quorlane
