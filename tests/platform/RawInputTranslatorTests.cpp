/*
 * Batches of raw X11 key, button and motion records go through a RawInputTranslator here, and the
 * InputEvents that come out are compared with the expected list. The fixture installs a US key
 * table first, then keeps one translator for the whole test, so held modifiers, the lock state and
 * the pointer carry over from one translate call to the next and the order of the expectations
 * matters. The pointer reading belongs to the end of a batch; positions of earlier events are
 * worked out backwards from it. The last test checks the X11KeyTable lookups that the key table is
 * built from.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/x11/RawInputTranslator.hpp"
#include "platform/x11/X11KeyTable.hpp"

namespace quorlane {

// GoogleTest finds PrintTo by argument-dependent lookup, so it stands in quorlane and not in the
// test namespace. A failed comparison then shows each event's description.
void PrintTo(const InputEvent& event, std::ostream* out) { *out << event.description(); }

namespace platform_RawInputTranslatorTests {

using M = Modifier;
using R = RawInput;

// Keycodes of the usual evdev set.
constexpr unsigned lalt = 64, ralt = 108, lwin = 133, lctl = 37, lfsh = 50, rtsh = 62, space = 65, keyA = 38;

// Entries that get no modifier below keep the empty one from the `{}` initializer, and so act as
// ordinary keys.
RawInputTranslator::KeyTable usLayout() {
    RawInputTranslator::KeyTable table{};
    // No entry is left without a code: a keycode with no known position, such as 250, falls back
    // to its unmapped code.
    for (unsigned keycode = 0; keycode < table.size(); ++keycode)
        table[keycode].code = X11KeyTable::keyCodeForEvdevKeycode(keycode).value_or(X11KeyTable::unmappedKeyCode(keycode));
    // Each modifier key carries its kind and its side. Both Shift keys share the kind bit, so the
    // kind stays held until the last of them is released.
    table[lalt].modifier = M::option | M::leftOption;
    table[ralt].modifier = M::option | M::rightOption;  // AltGr in many layouts
    table[lwin].modifier = M::command | M::leftCommand;
    table[lctl].modifier = M::control | M::leftControl;
    table[lfsh].modifier = M::shift | M::leftShift;
    table[rtsh].modifier = M::shift | M::rightShift;
    return table;
}

R press(unsigned keycode) { return {R::Type::keyPress, keycode}; }
R release(unsigned keycode) { return {R::Type::keyRelease, keycode}; }
R button(unsigned number) { return {R::Type::buttonPress, number}; }
// With zero deltas a motion still counts as motion; tests use it where only the reading after the
// batch matters.
R motion(double dx = 0, double dy = 0) { return R::relativeMotion(dx, dy); }

// GoogleTest builds a new fixture for each TEST_F, so state carries between translate calls of one
// test but not between tests.
struct Translator : testing::Test {
    RawInputTranslator translator;
    Translator() { translator.setKeyTable(usLayout()); }

    // `pointer`: the reading after the batch; none when the tap did not read it.
    std::vector<InputEvent> translate(std::vector<R> batch, std::optional<Point> pointer = Point{10, 20},
                                      bool locked = false) {
        // A new list for each call keeps the result to the events of this batch, although the
        // translator itself remembers earlier ones.
        std::vector<InputEvent> out;
        translator.translate(batch, pointer, locked, out);
        return out;
    }
};

const M altSuper = M::option | M::leftOption | M::command | M::leftCommand;

TEST_F(Translator, ModifierKeysOnlyChangeModifiers) {
    // Each change reports the whole set held after it, so the second event has both keys and not
    // just the Super key. No keyDown is sent for either.
    EXPECT_EQ(translate({press(lalt), press(lwin)}),
              (std::vector{InputEvent::modifiersChanged(M::option | M::leftOption, {10, 20}),
                           InputEvent::modifiersChanged(altSuper, {10, 20})}));
    // Without the side bits two bits remain, 0x80000 and 0x100000, for the two kinds held.
    EXPECT_EQ(altSuper.kindsOnly().rawValue(), 0x180000u);
    // Held keys repeat nothing; a key that goes down and up carries the held modifiers.
    EXPECT_EQ(translate({press(lalt), press(space), release(space)}),
              (std::vector{InputEvent::keyDown(KeyCode::space, altSuper), InputEvent::keyUp(KeyCode::space, altSuper)}));
    EXPECT_EQ(translate({release(lwin), release(lalt)}, Point{1, 2}),
              (std::vector{InputEvent::modifiersChanged(M::option | M::leftOption, {1, 2}),
                           InputEvent::modifiersChanged({}, {1, 2})}));
    // A release of a modifier key that was never seen going down changes nothing.
    EXPECT_TRUE(translate({release(lctl)}).empty());
}

TEST_F(Translator, SidesOfOneKindAddUp) {
    // The events are ignored; the call only puts both Shift keys down for the checks below.
    translate({press(lfsh), press(rtsh)});
    EXPECT_EQ(translator.heldModifiers(), M::shift | M::leftShift | M::rightShift);
    // The held set is the union of the keys still down, so the right key keeps the shift kind
    // alive after the left one goes up.
    EXPECT_EQ(translate({release(lfsh)}), std::vector{InputEvent::modifiersChanged(M::shift | M::rightShift, {10, 20})});
    EXPECT_EQ(translate({press(ralt)}),
              std::vector{InputEvent::modifiersChanged(M::shift | M::rightShift | M::option | M::rightOption, {10, 20})});
}

TEST_F(Translator, WheelIsNotAClickAndMotionIsCoalesced) {
    // X11 reports wheel steps as presses of buttons 4 to 7, which must not look like clicks.
    EXPECT_EQ(translate({button(4), button(5), button(6), button(7)}), std::vector<InputEvent>{});
    EXPECT_EQ(translate({button(1), button(3), button(8)}, Point{5, 5}),
              (std::vector{InputEvent::mouseDown({5, 5}), InputEvent::mouseDown({5, 5}), InputEvent::mouseDown({5, 5})}));
    EXPECT_EQ(translate({motion(), motion(), motion()}, Point{7, 8}), std::vector{InputEvent::mouseMoved({7, 8})});
    // One mouseMoved per run of motions; the other events keep their order.
    EXPECT_EQ(translate({motion(), motion(), press(lalt), motion(), press(keyA), release(keyA)}, Point{3, 4}),
              (std::vector{InputEvent::mouseMoved({3, 4}), InputEvent::modifiersChanged(M::option | M::leftOption, {3, 4}),
                           InputEvent::mouseMoved({3, 4}, M::option | M::leftOption),
                           InputEvent::keyDown(KeyCode::a, M::option | M::leftOption),
                           InputEvent::keyUp(KeyCode::a, M::option | M::leftOption)}));
}

TEST_F(Translator, EachEventCarriesThePositionOfItsOwnMoment) {
    // The chord and the first motions drained together: the chord is where it was pressed, the
    // motion where the reading after the batch found the pointer.
    EXPECT_EQ(translate({motion(5, 5), press(lalt), press(lwin), motion(30, 20), motion(10, 5), button(1)}, Point{100, 100}),
              (std::vector{InputEvent::mouseMoved({60, 75}),
                           InputEvent::modifiersChanged(M::option | M::leftOption, {60, 75}),
                           InputEvent::modifiersChanged(altSuper, {60, 75}),
                           InputEvent::mouseMoved({100, 100}, altSuper), InputEvent::mouseDown({100, 100}, altSuper)}));
    EXPECT_EQ(translator.pointer(), (Point{100, 100}));
    // Lets go of the chord so that the motions below carry no modifiers.
    translate({release(lwin), release(lalt)});

    // Without a reading the pointer is followed through the deltas, within the root window.
    translator.setBounds(Rect{{0, 0}, {200, 150}});
    translator.setPointer({50, 50});
    // From (50, 50) the deltas add up to x = 50 + 5 + 2 = 57 and y = 50 - 5 + 1 = 46.
    EXPECT_EQ(translate({motion(5, -5), motion(2, 1)}, std::nullopt), std::vector{InputEvent::mouseMoved({57, 46})});
    // The sum would be (557, -454); it is held to the last column, 199 of a width of 200, and to
    // row 0.
    EXPECT_EQ(translate({motion(500, -500)}, std::nullopt), std::vector{InputEvent::mouseMoved({199, 0})});
    // An absolute device says where the pointer is; a reading after it places only what follows.
    EXPECT_EQ(translate({R::absoluteMotion(20, 30), motion(3, 4)}, std::nullopt),
              std::vector{InputEvent::mouseMoved({23, 34})});
    // The reading less the last motion, (40 - 3, 40 - 4), puts the first click at (37, 36). The
    // absolute motion before it keeps its own (20, 30), so the backward count does not reach past
    // it.
    EXPECT_EQ(translate({R::absoluteMotion(20, 30), button(1), motion(3, 4), button(1)}, Point{40, 40}),
              (std::vector{InputEvent::mouseMoved({20, 30}), InputEvent::mouseDown({37, 36}),
                           InputEvent::mouseMoved({40, 40}), InputEvent::mouseDown({40, 40})}));
}

TEST_F(Translator, PointerIsReadOnlyWhenAnEventNeedsIt) {
    struct Row {
        const char* what;
        std::vector<R> heldBefore;
        std::vector<R> batch;
        bool locked;
        bool needs;
    };
    // Keys and wheel steps yield no event with a position, and an absolute motion brings its own.
    // Relative motion calls for a reading only with a modifier held, be it from an earlier batch
    // or pressed in this one.
    const std::vector<Row> rows{
        {"keys", {}, {press(keyA), release(keyA)}, false, false},
        {"wheel", {}, {button(4)}, false, false},
        {"idle motion", {}, {motion(3, 3), motion(1, 0)}, false, false},
        {"absolute motion while held", {press(lalt)}, {R::absoluteMotion(1, 1)}, false, false},
        {"modifier change", {}, {press(lctl)}, false, true},
        {"modifier change on a locked screen", {}, {press(lctl)}, true, false},
        {"click", {}, {button(1)}, false, true},
        {"motion while held", {press(lalt)}, {motion(1, 1)}, false, true},
        {"chord and motion together", {}, {press(lalt), motion(1, 1)}, false, true},
    };
    for (const auto& row : rows) {
        // Each row gets its own translator, so keys held for one row cannot change the answer for
        // the next.
        RawInputTranslator fresh;
        fresh.setKeyTable(usLayout());
        std::vector<InputEvent> ignored;
        fresh.translate(row.heldBefore, Point{}, false, ignored);
        EXPECT_EQ(fresh.needsPointer(row.batch, row.locked), row.needs) << row.what;
    }

    // With this choice of event kinds the motion is dropped and only the click comes out.
    RawInputTranslator keyboardOnly(EventKinds::keyboardAndClicks);
    keyboardOnly.setKeyTable(usLayout());
    std::vector<InputEvent> out;
    keyboardOnly.translate(std::vector{motion(), button(1)}, Point{1, 1}, false, out);
    EXPECT_EQ(out, std::vector{InputEvent::mouseDown({1, 1})});
}

TEST_F(Translator, KeysAreWithheldWhileTheKeyboardIsLocked) {
    EXPECT_EQ(translate({press(lctl)}), std::vector{InputEvent::modifiersChanged(M::control | M::leftControl, {10, 20})});
    // The first locked batch interrupts and delivers no key; later ones deliver nothing.
    EXPECT_EQ(translate({press(keyA), release(keyA), release(lctl)}, Point{10, 20}, true), std::vector{InputEvent::inputInterrupted()});
    // Nothing is delivered, yet the keys are still tracked: Control went up in the batch before
    // and Alt goes down here, which shows once the keyboard is unlocked.
    EXPECT_EQ(translate({press(lalt), press(space)}, Point{10, 20}, true), std::vector<InputEvent>{});
    // Mouse events still flow, with the modifiers subscribers know.
    EXPECT_EQ(translate({motion()}, Point{9, 9}, true), std::vector{InputEvent::mouseMoved({9, 9}, M::control | M::leftControl)});
    // Unlocked: subscribers first learn the real modifier state.
    EXPECT_EQ(translate({release(space), press(keyA)}, Point{2, 2}),
              (std::vector{InputEvent::modifiersChanged(M::option | M::leftOption, {2, 2}),
                           InputEvent::keyDown(KeyCode::a, M::option | M::leftOption)}));
}

TEST_F(Translator, SeedsAndInterruptionsTakeTheServersKeyState) {
    RawInputTranslator::KeycodeSet pressed;
    pressed.set(lalt);
    // Seeding makes Alt count as held without a press record, so the next key already carries it.
    EXPECT_TRUE(translator.seedPressedKeys(pressed));
    EXPECT_EQ(translator.heldModifiers(), M::option | M::leftOption);
    EXPECT_EQ(translate({press(keyA)}), std::vector{InputEvent::keyDown(KeyCode::a, M::option | M::leftOption)});

    std::vector<InputEvent> out;
    // The empty set says no key is down any more, so the interruption is followed by a change to
    // no modifiers at the given point.
    translator.interrupt({}, {4, 4}, out);
    EXPECT_EQ(out, (std::vector{InputEvent::inputInterrupted(), InputEvent::modifiersChanged({}, {4, 4})}));
    out.clear();
    // No modifier was held this time, so only the interruption is reported.
    translator.interrupt({}, {4, 4}, out);
    EXPECT_EQ(out, std::vector{InputEvent::inputInterrupted()});
}

TEST(X11KeyTable, TranslatesPositionsToTheStoredKeyCodes) {
    // The names are XKB key positions, not characters: AC01 is the place of A on a US keyboard,
    // whatever the active layout types there.
    const std::pair<const char*, KeyCode> named[] = {
        {"AC01", KeyCode::a}, {"AB05", KeyCode::b}, {"AB03", KeyCode::c}, {"AD05", KeyCode::t},
        {"AD07", KeyCode::u}, {"AC11", KeyCode::quote}, {"SPCE", KeyCode::space}, {"ESC", KeyCode::escape},
    };
    for (const auto& [name, code] : named) {
        SCOPED_TRACE(name);
        EXPECT_EQ(X11KeyTable::keyCodeForKeyName(name), code);
    }
    // Server tables pad names with NULs.
    EXPECT_EQ(X11KeyTable::keyCodeForKeyName(std::string_view("ESC\0", 4)), KeyCode::escape);
    EXPECT_EQ(X11KeyTable::keyCodeForKeyName("LWIN"), KeyCode{0x37});
    EXPECT_EQ(X11KeyTable::keyCodeForKeyName("I120"), std::nullopt);
    EXPECT_EQ(X11KeyTable::keyCodeForKeyName(""), std::nullopt);

    EXPECT_EQ(X11KeyTable::keyCodeForEvdevKeycode(38), KeyCode::a);
    EXPECT_EQ(X11KeyTable::keyCodeForEvdevKeycode(65), KeyCode::space);
    EXPECT_EQ(X11KeyTable::keyCodeForEvdevKeycode(9), KeyCode::escape);
    EXPECT_EQ(X11KeyTable::keyCodeForEvdevKeycode(250), std::nullopt);
    // 250 is 0xFA, and the result has 0x8000 set on top of it.
    EXPECT_EQ(X11KeyTable::unmappedKeyCode(250).rawValue, 0x80FA);
}

}  // namespace
using namespace platform_RawInputTranslatorTests;
}  // namespace quorlane
