/*
 * Drives HotKeyProcessor along scripted timelines of key events and mouse clicks, checking the
 * answer at each step and the state left at the end. A script holds a hotkey, two flags and timed
 * steps; run builds a processor from it, turns the seconds into clock times and feeds the steps in
 * one by one. Time is an argument of the calls, so no test sleeps and a threshold can be hit
 * exactly. The processor remembers earlier steps, so a step's expected answer depends on the order
 * and spacing of those before it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "input/HotKeyProcessor.hpp"

namespace quorlane {
namespace input_HotKeyProcessorTests {

using M = Modifier;
using Output = HotKeyProcessor::Output;
using Kind = HotKeyProcessor::State::Kind;

// Time zero of the scripts lies one hour after the clock's epoch, so at(0) differs from a
// value-initialised time point.
const MonotonicTime origin{std::chrono::hours(1)};

// Rounds to the nearest tick instead of truncating. Decimal fractions are rarely exact in a
// double, and a truncating cast could fall one tick short, which matters where a test sits right
// on a threshold, as at(0.2) does against a minimum of 0.2.
MonotonicTime at(double seconds) {
    return origin + std::chrono::round<MonotonicTime::duration>(std::chrono::duration<double>(seconds));
}

// One line of a script: at `time`, a key event (or a mouse click), and the answer expected.
struct Step {
    // Seconds after origin; within a script these do not go backwards.
    double time;
    std::optional<KeyEvent> key;  // none: a mouse click
    // nullopt demands silence: an output where none is expected fails the step.
    std::optional<Output> expected;
};

// Leaving out the last argument still asserts something, namely that the processor answers
// nothing.
Step press(double time, KeyCode key, Modifier held, std::optional<Output> expected = std::nullopt) {
    return {time, KeyEvent{key, held}, expected};
}
// A modifier change or a key release: the modifiers still held.
Step held(double time, Modifier modifiers, std::optional<Output> expected = std::nullopt) {
    // The outer optional is set while the key inside it is empty. That is what sets this step
    // apart from a click, whose outer optional is empty.
    return {time, KeyEvent{std::nullopt, modifiers}, expected};
}
Step click(double time, std::optional<Output> expected = std::nullopt) { return {time, std::nullopt, expected}; }

struct Script {
    const char* name;
    HotKey hotkey;
    // Together with lock, a press stays silent and a quick full release starts the recording.
    // Without lock the scripts expect plain press and hold.
    bool tapOnly;
    bool lock;
    std::vector<Step> steps;
    Kind finalState;
    // True where a script stops right after another key or an interruption ended the recording.
    // Scripts that go on to an event with nothing held end with false.
    bool finalDirty = false;
};

const M ctrl = M::control;
const M opt = M::option;
const HotKey controlOption{std::nullopt, M::control | M::option};
const HotKey optionSpace{KeyCode::space, M::option};

// Mismatches are reported with EXPECT, so a script plays on to its end. Because the processor
// carries its state forward, read the first failing step first; later failures may only follow
// from it.
void run(const Script& script) {
    SCOPED_TRACE(script.name);
    // A new processor for each script keeps state from leaking between rows. The last argument is
    // the minimum key time in seconds.
    HotKeyProcessor processor(script.hotkey, script.tapOnly, script.lock, 0.2);
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
        const Step& step = script.steps[i];
        // Steps are numbered from 1 in failure messages, so "step 2" is steps[1].
        SCOPED_TRACE("step " + std::to_string(i + 1));
        const auto output = step.key ? processor.process(*step.key, at(step.time)) : processor.processMouseClick(at(step.time));
        EXPECT_EQ(output, step.expected);
    }
    EXPECT_EQ(processor.state().kind, script.finalState);
    EXPECT_EQ(processor.isDirty(), script.finalDirty);
}

TEST(HotKeyProcessor, ModifierOnlyHotkeyScripts) {
    // In the lock row the first hold ends at 0.1 and the second starts at 0.2, soon enough to
    // lock, so the release at 0.3 is silent and the press at 1.0 stops. In the slow row the second
    // hold starts at 0.5, 0.4 s after the release, so letting go at 0.6 stops at once. Timing also
    // decides interruptions: a letter at 0.1 discards and one at 0.5 stops, while a click at 0.1
    // discards and one at 0.5 is silent.
    const Script scripts[] = {
        {"hold and release",
         controlOption, false, true,
         {held(0, ctrl), held(0, ctrl | opt, Output::startRecording), held(1, ctrl | opt), held(2, ctrl, Output::stopRecording),
          held(2.05, {})},
         Kind::idle},
        {"a quick second hold locks the recording on; the next press stops it",
         controlOption, false, true,
         {held(0, ctrl | opt, Output::startRecording), held(0.1, {}, Output::stopRecording),
          held(0.2, ctrl | opt, Output::startRecording), held(0.3, {}), held(1.0, ctrl | opt, Output::stopRecording),
          held(1.1, {})},
         Kind::idle},
        {"a slow second hold is an ordinary hold",
         controlOption, false, true,
         {held(0, ctrl | opt, Output::startRecording), held(0.1, {}, Output::stopRecording),
          held(0.5, ctrl | opt, Output::startRecording), held(0.6, {}, Output::stopRecording)},
         Kind::idle},
        {"without the lock a double tap is two holds",
         controlOption, false, false,
         {held(0, ctrl | opt, Output::startRecording), held(0.1, {}, Output::stopRecording),
          held(0.2, ctrl | opt, Output::startRecording), held(0.3, {}, Output::stopRecording)},
         Kind::idle},
        {"a letter early in the hold is a shortcut: discard, then nothing until everything is up",
         controlOption, false, true,
         {held(0, ctrl | opt, Output::startRecording), press(0.1, KeyCode::t, ctrl | opt, Output::discard),
          held(0.15, ctrl | opt), held(0.2, ctrl), held(0.25, {}), held(0.4, ctrl | opt, Output::startRecording)},
         Kind::pressAndHold},
        {"a letter late in the hold keeps what was recorded",
         controlOption, false, true,
         {held(0, ctrl | opt, Output::startRecording), press(0.5, KeyCode::t, ctrl | opt, Output::stopRecording),
          held(0.6, ctrl | opt)},
         Kind::idle, true},
        {"an extra modifier during the hold ends it the same way",
         controlOption, false, true,
         {held(0, ctrl | opt, Output::startRecording), held(0.1, ctrl | opt | M::shift, Output::discard),
          held(0.2, ctrl | opt), held(0.3, {})},
         Kind::idle},
        {"the modifiers plus a letter never start a recording",
         controlOption, false, true,
         {held(0, ctrl), press(0.05, KeyCode::c, ctrl), held(0.1, ctrl), held(0.15, ctrl | opt), held(0.3, {})},
         Kind::idle},
        {"a click early in the hold discards",
         controlOption, false, true,
         {held(0, ctrl | opt, Output::startRecording), click(0.1, Output::discard), held(0.2, {})},
         Kind::idle},
        {"a click late in the hold changes nothing",
         controlOption, false, true,
         {held(0, ctrl | opt, Output::startRecording), click(0.5), held(0.8, {}, Output::stopRecording)},
         Kind::idle},
        {"escape cancels a recording and is ignored otherwise",
         controlOption, false, true,
         {press(0, KeyCode::escape, {}), held(0.5, {}), held(1, ctrl | opt, Output::startRecording),
          press(1.5, KeyCode::escape, ctrl | opt, Output::cancel), held(1.6, {})},
         Kind::idle},
        {"an interruption of the input stream cancels",
         controlOption, false, true,
         {held(0, ctrl | opt, Output::startRecording), Step{0.5, KeyEvent::interruption(), Output::cancel}},
         Kind::idle, true},
    };
    for (const auto& script : scripts) run(script);
}

TEST(HotKeyProcessor, KeyHotkeyScripts) {
    // A repeated press of the held key must not start again, as at 0.2 in the first row. A wrong
    // combination blocks the hotkey until a full release: after option, shift and space at 0,
    // plain option and space at 0.1 is still refused, and only after the release at 0.2 does the
    // press at 0.3 start. In the tap rows a release at 0.15 starts the recording, while one at
    // 0.55 comes too late and does nothing.
    const Script scripts[] = {
        {"press and release the key",
         optionSpace, false, false,
         {press(0, KeyCode::space, opt, Output::startRecording), press(0.2, KeyCode::space, opt),
          held(0.6, opt, Output::stopRecording), held(0.7, {})},
         Kind::idle},
        {"another key early in the hold discards",
         optionSpace, false, false,
         {press(0, KeyCode::space, opt, Output::startRecording), press(0.1, KeyCode::a, opt, Output::discard)},
         Kind::idle, true},
        {"another key after the minimum key time stops",
         optionSpace, false, false,
         {press(0, KeyCode::space, opt, Output::startRecording), press(0.5, KeyCode::a, opt, Output::stopRecording)},
         Kind::idle, true},
        {"keys typed after a second of holding are ignored until the full release",
         optionSpace, false, false,
         {press(0, KeyCode::space, opt, Output::startRecording), press(1.5, KeyCode::a, opt), held(1.6, opt),
          held(1.7, opt), held(1.8, {}, Output::stopRecording)},
         Kind::idle},
        {"an extra modifier kind is not the hotkey",
         optionSpace, false, false,
         {press(0, KeyCode::space, opt | M::shift), press(0.1, KeyCode::space, opt), held(0.2, {}),
          press(0.3, KeyCode::space, opt, Output::startRecording)},
         Kind::pressAndHold},
        {"tap only: a quick tap starts locked, the next press stops",
         optionSpace, true, true,
         {press(0, KeyCode::space, opt), held(0.1, opt), held(0.15, {}, Output::startRecording),
          press(1, KeyCode::space, opt, Output::stopRecording), held(1.1, opt), held(1.2, {})},
         Kind::idle},
        {"tap only: any other combination stops once it is fully released",
         optionSpace, true, true,
         {press(0, KeyCode::space, opt), held(0.1, {}, Output::startRecording), press(2, KeyCode::a, {}),
          held(2.1, {}, Output::stopRecording)},
         Kind::idle},
        {"tap only: a long press does nothing",
         optionSpace, true, true,
         {press(0, KeyCode::space, opt), held(0.5, opt), held(0.55, {})},
         Kind::idle},
        {"tap only without the lock behaves as press and hold",
         optionSpace, true, false,
         {press(0, KeyCode::space, opt, Output::startRecording), held(0.5, opt, Output::stopRecording)},
         Kind::idle},
        {"escape cancels a locked recording",
         optionSpace, true, true,
         {press(0, KeyCode::space, opt), held(0.1, {}, Output::startRecording), press(1, KeyCode::escape, {}, Output::cancel),
          held(1.1, {})},
         Kind::idle},
    };
    for (const auto& script : scripts) run(script);
}

// Calls process directly because run fixes the minimum key time, which these cases vary or leave
// at its default.
TEST(HotKeyProcessor, SideRequirementsAndMinimumKeyTime) {
    // Left command required: the right command key alone is not the hotkey.
    HotKeyProcessor leftCommand({std::nullopt, M::command | M::leftCommand}, false, false);
    EXPECT_EQ(leftCommand.process({std::nullopt, M::command | M::rightCommand}, at(0)), std::nullopt);
    // The right key is still down here: once the required side is held, the other side does not
    // spoil the match.
    EXPECT_EQ(leftCommand.process({std::nullopt, M::command | M::rightCommand | M::leftCommand}, at(0.1)),
              Output::startRecording);

    // A modifier-only hold shorter than a long minimum key time is discarded when interrupted.
    HotKeyProcessor slow(controlOption, false, false, 0.6);
    // ASSERT, because the discard checked next means nothing unless a recording has started.
    ASSERT_EQ(slow.process({std::nullopt, ctrl | opt}, at(0)), Output::startRecording);
    // 0.45 s is below this processor's 0.6 s minimum, so the audio is dropped.
    EXPECT_EQ(slow.process({KeyCode::a, ctrl | opt}, at(0.45)), Output::discard);
    // Exactly the threshold counts as long enough.
    HotKeyProcessor exact(optionSpace, false, false, 0.2);
    ASSERT_EQ(exact.process({KeyCode::space, opt}, at(0)), Output::startRecording);
    // The two events are exactly 0.2 s apart after rounding. A comparison that asked for more than
    // the threshold, not at least the threshold, would answer discard.
    EXPECT_EQ(exact.process({KeyCode::a, opt}, at(0.2)), Output::stopRecording);
}

}  // namespace
using namespace input_HotKeyProcessorTests;
}  // namespace quorlane
