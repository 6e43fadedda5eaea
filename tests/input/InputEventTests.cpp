/*
 * Checks two stateless translations: an input event into the key event a hotkey state machine
 * reads, and a set of held modifiers into a window gesture. The first is a table in which nullopt
 * marks events the state machine does not see; the second builds recognizers with different chords
 * and switches and asks each for its gesture.
 */
#include <gtest/gtest.h>

#include <optional>

#include "input/ChordRecognizer.hpp"
#include "input/InputEvent.hpp"

namespace quorlane {
namespace input_InputEventTests {

using M = Modifier;

TEST(InputEvent, KeyEventsAsTheHotkeyStateMachineSeesThem) {
    const M held = M::option | M::leftOption;
    // A key release drops its key and keeps only the modifiers, so it looks the same as a modifier
    // change.
    const std::pair<InputEvent, std::optional<KeyEvent>> cases[] = {
        {InputEvent::keyDown(KeyCode::space, held), KeyEvent{KeyCode::space, held}},
        {InputEvent::keyUp(KeyCode::space, held), KeyEvent{std::nullopt, held}},
        {InputEvent::modifiersChanged(held, {4, 5}), KeyEvent{std::nullopt, held}},
        {InputEvent::inputInterrupted(), KeyEvent{KeyCode::escape, M{}}},
        {InputEvent::mouseDown({1, 2}), std::nullopt},
        {InputEvent::mouseMoved({1, 2}), std::nullopt},
    };
    for (const auto& [event, expected] : cases) {
        SCOPED_TRACE(event.description());
        EXPECT_EQ(event.keyEvent(), expected);
    }
    EXPECT_EQ(InputEvent::keyDown(KeyCode::space, M::option).description(), "keyDown(49, ⌥)");
    // Whole coordinates keep one decimal: 2 prints as 2.0.
    EXPECT_EQ(InputEvent::mouseMoved({1.5, 2}).description(), "mouseMoved(1.5, 2.0)");
}

TEST(ChordRecognizer, ResizeWinsAndExtraKindsNeverMatch) {
    const Chord move{M::control | M::option};
    const Chord resize{M::control | M::option | M::command};
    // The flags switch move and resize on, in that order, as resizeOff and bothOff show below.
    const ChordRecognizer recognizer{move, resize, true, true};
    // The chord names no side, so the extra left bit does not matter; an extra kind such as shift
    // does.
    EXPECT_EQ(recognizer.gesture(M::control | M::option | M::leftControl), Gesture::move);
    EXPECT_EQ(recognizer.gesture(M::control | M::option | M::command), Gesture::resize);
    EXPECT_EQ(recognizer.gesture(M::control | M::option | M::shift), Gesture::none);
    EXPECT_EQ(recognizer.gesture(M{}), Gesture::none);

    const ChordRecognizer same{move, move, true, true};
    // With identical chords both gestures match and resize is preferred. Move gets its turn only
    // when resize is switched off.
    EXPECT_EQ(same.gesture(M::control | M::option), Gesture::resize);
    const ChordRecognizer resizeOff{move, move, true, false};
    EXPECT_EQ(resizeOff.gesture(M::control | M::option), Gesture::move);
    const ChordRecognizer bothOff{move, resize, false, false};
    EXPECT_EQ(bothOff.gesture(M::control | M::option), Gesture::none);

    // This platform's default chords: Alt + Super moves, Ctrl + Super resizes.
    const ChordRecognizer defaults{Chord{M(0x180000)}, Chord{M(0x140000)}, true, true};
    EXPECT_EQ(defaults.gesture(M::option | M::command | M::leftOption | M::leftCommand), Gesture::move);
    EXPECT_EQ(defaults.gesture(M::control | M::command | M::rightControl | M::leftCommand), Gesture::resize);
}

}  // namespace
using namespace input_InputEventTests;
}  // namespace quorlane
