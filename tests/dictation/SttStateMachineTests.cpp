/*
 * Drives the dictation state machine through event sequences and checks the effects it returns and
 * the mode it lands in. Most cases are rows of a table: a script pairs a configuration with steps,
 * and one parameterized test feeds each step's event to a new machine, comparing effects first and
 * mode second. The separate tests at the end cover what the table cannot express, such as the
 * configuration, activity and busy getters. Instants are built from a fixed base rather than read
 * from a clock, so hold times are exact and no test has to wait.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "dictation/SttStateMachine.hpp"

namespace quorlane {

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the type it prints. The name table is indexed by the numeric value of kind, so its order and
// length must follow the enumerators; a kind past the end would read outside the array.
void PrintTo(const SttEffect& effect, std::ostream* os) {
    static constexpr const char* names[] = {"injectText",     "injectSelectedTranscript", "startCapture",
                                            "transcribeCapturedAudio", "discardCapture", "requestMicPermission"};
    *os << names[static_cast<int>(effect.kind)];
    if (effect.kind == SttEffect::Kind::injectText) *os << "(\"" << effect.text << "\")";
    // Just the text of the selection is printed, so two outcomes that differ in their processing
    // configuration look the same in a failure message.
    if (effect.selection) *os << "(\"" << effect.selection->text << "\")";
}

// The names are again looked up by enumerator value and must be kept in the same order as
// Mode::Kind.
void PrintTo(const SttStateMachine::Mode& mode, std::ostream* os) {
    static constexpr const char* names[] = {"recording", "needsMicPermission", "idle", "transcribing"};
    *os << names[static_cast<int>(mode.kind)];
    // The start instant is printed as raw clock ticks since the epoch, which tells apart two
    // recording modes that differ only in when they began.
    if (mode.kind == SttStateMachine::Mode::Kind::recording)
        *os << "(" << mode.startedAt.time_since_epoch().count() << ")";
}

namespace dictation_SttStateMachineTests {

using Machine = SttStateMachine;
using Event = Machine::Event;
using Mode = Machine::Mode;
using Config = SpeechToTextConfiguration;
using Effects = std::vector<SttEffect>;

// An hour past the clock's epoch, so at(0) differs from a default-constructed instant and at(-1)
// still lies after the epoch.
const MonotonicTime t0 = MonotonicTime{} + std::chrono::hours(1);

// Converts an offset from t0 to clock ticks, truncating any fraction of a tick. Negative offsets
// are allowed and give instants before t0, which the stop-before-start script relies on.
MonotonicTime at(double seconds) {
    return t0 + std::chrono::duration_cast<MonotonicTime::duration>(std::chrono::duration<double>(seconds));
}

// An empty key next to the modifiers is what makes the hotkey modifier-only, the kind whose hold
// time decides between keeping and discarding.
Config modifierOnly(double minimumKeyTime) {
    Config config;
    config.hotkey = HotKey{std::nullopt, Modifier::control | Modifier::option};
    config.minimumKeyTime = minimumKeyTime;
    return config;
}

// With a real key in the hotkey the minimum time does not decide the result: a 0.05 s hold is
// expected to be kept even with a minimum of 0.5 s.
Config withKey(double minimumKeyTime) {
    Config config;
    config.hotkey = HotKey{KeyCode::space, Modifier::control};
    config.minimumKeyTime = minimumKeyTime;
    return config;
}

// Equal text gives equal outcomes, so a script can call this once for the event and once for the
// expected effect. The processing fields are filled in to give the outcome more content than its
// text.
TranscriptSelectionOutcome outcome(std::string text) {
    TranscriptSelectionOutcome o;
    o.text = std::move(text);
    o.processingConfiguration.enabled = true;
    o.processingConfiguration.backend = TranscriptProcessingConfiguration::Backend::remoteAPI;
    o.processingConfiguration.systemPrompt = "Fix the grammar.";
    return o;
}

// One event with the complete expected result: the exact list of effects, in order, and the mode
// afterwards. An empty list asserts that nothing is emitted.
struct Step {
    Event event;
    Effects effects;
    Mode mode;
};

// The name becomes part of the test name, so it must be unique in the table and made of letters,
// digits or underscores. Rows that leave out the configuration get the modifier-only one with a
// 0.2 s minimum.
struct Script {
    const char* name;
    std::vector<Step> steps;
    Config configuration = modifierOnly(0.2);
};

// A new machine waits for microphone permission and ignores start requests, so scripts that record
// begin with this step.
const Step grant{Event::started(true), {}, Mode::idle()};
const Step startAt0{Event::recordingStartRequested(at(0)), {SttEffect::startCapture()}, Mode::recording(at(0))};

// The argument is an offset from t0, not a hold time. After a start at at(5), stopKept(6) means a
// hold of 1 s.
Step stopKept(double seconds) {
    return {Event::recordingStopRequested(at(seconds)), {SttEffect::transcribeCapturedAudio()}, Mode::transcribing()};
}
Step stopDiscarded(double seconds) {
    return {Event::recordingStopRequested(at(seconds)), {SttEffect::discardCapture()}, Mode::idle()};
}

// Steps in a row share one machine, so each expectation depends on the steps before it. Ignored
// events are written as no effects plus the unchanged mode. The shared steps and t0 must stay
// defined above this table, because globals in one source file are initialized in order of
// definition. For the hold limit, a 0.2 s minimum is raised to 0.3 s, so 0.25 s is discarded,
// while a 0.5 s minimum stands and 0.4 s is discarded.
const Script scripts[] = {
    {"NewMachineNeedsPermissionAndIgnoresStart",
     {{Event::recordingStartRequested(at(0)), {}, Mode::needsMicPermission()}}},
    {"OneTakeTypesTheTranscript",
     {grant, startAt0, stopKept(1), {Event::transcriptReady("hello"), {SttEffect::injectText("hello")}, Mode::idle()}}},
    {"StartedWithoutPermissionAsksForIt",
     {grant, startAt0,
      {Event::started(false), {SttEffect::requestMicPermission()}, Mode::needsMicPermission()},
      {Event::started(false), {SttEffect::requestMicPermission()}, Mode::needsMicPermission()}}},
    {"StartedWithPermissionResetsATakeWithoutDiscarding",
     {grant, startAt0, {Event::started(true), {}, Mode::idle()}}},
    {"PermissionGrantedLeavesNeedsMicPermission",
     {{Event::micPermissionChanged(true), {}, Mode::idle()},
      {Event::micPermissionChanged(true), {}, Mode::idle()}}},
    {"PermissionLostWhileIdleHasNoEffect",
     {grant, {Event::micPermissionChanged(false), {}, Mode::needsMicPermission()},
      {Event::micPermissionChanged(false), {}, Mode::needsMicPermission()}}},
    {"PermissionLostWhileRecordingDiscards",
     {grant, startAt0, {Event::micPermissionChanged(false), {SttEffect::discardCapture()}, Mode::needsMicPermission()}}},
    {"PermissionLostWhileTranscribingDiscards",
     {grant, startAt0, stopKept(1),
      {Event::micPermissionChanged(false), {SttEffect::discardCapture()}, Mode::needsMicPermission()},
      {Event::transcriptReady("late"), {}, Mode::needsMicPermission()}}},
    {"SecondStartKeepsTheFirstInstant",
     {grant, startAt0, {Event::recordingStartRequested(at(0.5)), {}, Mode::recording(at(0))}}},
    {"StopOutsideRecordingIsIgnored",
     {grant, {Event::recordingStopRequested(at(1)), {}, Mode::idle()}}},
    // A modifier-only hotkey is held at least max(0.3 s, minimum key time).
    {"ModifierOnlyShorterThanFloorIsDiscarded", {grant, startAt0, stopDiscarded(0.25)}, modifierOnly(0.2)},
    {"ModifierOnlyAtFloorIsKept", {grant, startAt0, stopKept(0.3)}, modifierOnly(0.2)},
    {"ModifierOnlyBelowLongMinimumIsDiscarded", {grant, startAt0, stopDiscarded(0.4)}, modifierOnly(0.5)},
    {"ModifierOnlyAtLongMinimumIsKept", {grant, startAt0, stopKept(0.5)}, modifierOnly(0.5)},
    {"HotkeyWithKeyIsAlwaysKept", {grant, startAt0, stopKept(0.05)}, withKey(0.5)},
    {"StopBeforeStartInstantIsDiscarded", {grant, startAt0, stopDiscarded(-1)}, modifierOnly(0.2)},
    {"TranscriptKeepsSurroundingWhiteSpace",
     {grant, startAt0, stopKept(1),
      {Event::transcriptReady("  hello  \n"), {SttEffect::injectText("  hello  \n")}, Mode::idle()}}},
    {"BlankTranscriptEndsTheTakeQuietly",
     {grant, startAt0, stopKept(1), {Event::transcriptReady(" \t\n\u00A0\u2028\u3000"), {}, Mode::idle()}}},
    {"EmptyTranscriptEndsTheTakeQuietly",
     {grant, startAt0, stopKept(1), {Event::transcriptReady(""), {}, Mode::idle()}}},
    {"TranscriptWhileRecordingIsIgnored",
     {grant, startAt0, {Event::transcriptReady("early"), {}, Mode::recording(at(0))}}},
    {"ChosenTranscriptCarriesTheOutcomeUnchanged",
     {grant, startAt0, stopKept(1),
      {Event::transcriptChosen(outcome(" picked ")), {SttEffect::injectSelectedTranscript(outcome(" picked "))},
       Mode::idle()}}},
    {"BlankChoiceEndsTheTakeQuietly",
     {grant, startAt0, stopKept(1), {Event::transcriptChosen(outcome("\n ")), {}, Mode::idle()}}},
    {"ChoiceOutsideTranscribingIsIgnored",
     {grant, {Event::transcriptChosen(outcome("x")), {}, Mode::idle()}}},
    {"TranscriptFailureEndsTheTake",
     {grant, startAt0, stopKept(1), {Event::transcriptFailed(), {}, Mode::idle()},
      {Event::transcriptFailed(), {}, Mode::idle()}}},
    {"CaptureStartFailureEndsTheTake",
     {grant, startAt0, {Event::recordingStartFailed(), {}, Mode::idle()},
      {Event::recordingStartFailed(), {}, Mode::idle()}}},
    {"CaptureStartFailureWhileTranscribingIsIgnored",
     {grant, startAt0, stopKept(1), {Event::recordingStartFailed(), {}, Mode::transcribing()}}},
    {"CancelWhileRecordingDiscards",
     {grant, startAt0, {Event::recordingCancelled(), {SttEffect::discardCapture()}, Mode::idle()}}},
    {"CancelWhileTranscribingDiscards",
     {grant, startAt0, stopKept(1), {Event::recordingCancelled(), {SttEffect::discardCapture()}, Mode::idle()}}},
    {"CancelWhenNothingRunsIsIgnored",
     {{Event::recordingCancelled(), {}, Mode::needsMicPermission()}, grant,
      {Event::recordingCancelled(), {}, Mode::idle()}}},
    {"ConfigChangeNeverMovesTheMode",
     {grant, startAt0, stopKept(1), {Event::configChanged(withKey(0)), {}, Mode::transcribing()}}},
    {"ANewTakeStartsAfterTheLastEnded",
     {grant, startAt0, stopKept(1), {Event::transcriptReady("one"), {SttEffect::injectText("one")}, Mode::idle()},
      {Event::recordingStartRequested(at(5)), {SttEffect::startCapture()}, Mode::recording(at(5))},
      stopKept(6)}},
};

class SttStateMachineScripts : public ::testing::TestWithParam<Script> {};

// Uses non-fatal checks, so the steps after a mismatch still run; later failures in the same
// script may just follow from the first one.
TEST_P(SttStateMachineScripts, FollowsTheScript) {
    const Script& script = GetParam();
    Machine machine(script.configuration);
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
        const Step& step = script.steps[i];
        // Adds the zero-based step index to failures in this iteration, since the checks share the
        // same source lines for all steps.
        SCOPED_TRACE("step " + std::to_string(i));
        // This call advances the machine, so it has to come before the mode check and must run
        // once per step.
        EXPECT_EQ(machine.reduce(step.event), step.effects);
        EXPECT_EQ(machine.mode(), step.mode);
    }
}

// The generator uses the script name as the test suffix in place of a numeric index, so a single
// script can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Scripts, SttStateMachineScripts, ::testing::ValuesIn(scripts),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(SttStateMachine, KeepOrDiscardUsesTheSettingsCapturedAtTheStart) {
    // Captured: modifier-only, floor 0.3 s. Changed mid-take to a key hotkey, which would keep it.
    Machine machine(modifierOnly(0.2));
    machine.reduce(Event::started(true));
    machine.reduce(Event::recordingStartRequested(at(0)));
    // The configuration getter reports the new settings at once, but the running take keeps its
    // own: 0.1 s is under the captured 0.3 s floor, so it is discarded.
    machine.reduce(Event::configChanged(withKey(0)));
    EXPECT_EQ(machine.configuration(), withKey(0));
    EXPECT_EQ(machine.reduce(Event::recordingStopRequested(at(0.1))), Effects{SttEffect::discardCapture()});

    // The next take captures the new settings; a later change back does not matter for it.
    machine.reduce(Event::recordingStartRequested(at(1)));
    // Under these settings a hold would need 5 s. The take lasts about 0.1 s and is still kept,
    // because it began with the key hotkey.
    machine.reduce(Event::configChanged(modifierOnly(5)));
    EXPECT_EQ(machine.reduce(Event::recordingStopRequested(at(1.1))), Effects{SttEffect::transcribeCapturedAudio()});
}

TEST(SttStateMachine, ActivityAndBusyFollowTheMode) {
    Machine machine(modifierOnly(0.2));
    // Checks both getters against the current mode, so it is called again after each transition.
    // Waiting for permission and being idle both report idle and not busy.
    const auto expect = [&](SttActivity activity, bool busy) {
        EXPECT_EQ(machine.activity(), activity);
        EXPECT_EQ(machine.isBusy(), busy);
    };
    expect(SttActivity::idle, false);  // needsMicPermission
    machine.reduce(Event::started(true));
    expect(SttActivity::idle, false);
    machine.reduce(Event::recordingStartRequested(at(0)));
    expect(SttActivity::recording, true);
    machine.reduce(Event::recordingStopRequested(at(1)));
    expect(SttActivity::transcribing, true);
}

// The scripts depend on this equality: if it ignored the instant, the script in which a second
// start arrives at 0.5 s could not show that the first instant was kept.
TEST(SttStateMachine, RecordingModesCompareTheirInstants) {
    EXPECT_EQ(Mode::recording(at(1)), Mode::recording(at(1)));
    EXPECT_NE(Mode::recording(at(1)), Mode::recording(at(2)));
    EXPECT_NE(Mode::recording(at(1)), Mode::transcribing());
}

}  // namespace
using namespace dictation_SttStateMachineTests;
}  // namespace quorlane
