/*
 * Drives the microphone activation policy as a small state machine: triggers go in, a start, stop,
 * cancel or none command comes out, and the answer depends on the mode and on whether a take is
 * running. Scripted sequences cover the transitions, while separate tests cover changing the
 * settings mid-take, arming voice detection, abandoning a start that is still pending, and
 * translating hotkey outputs into triggers. Order matters within a script because its steps share
 * one policy object.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dictation/MicActivationPolicy.hpp"

namespace quorlane {
namespace dictation_MicActivationPolicyTests {

using Policy = MicActivationPolicy;
using Mode = Policy::Mode;
using Trigger = Policy::Trigger;
using Command = Policy::Command;

// The steps run in order on a single policy, so each expected command assumes the state left by
// the steps before it. The name becomes part of the test name, so it must be unique and use only
// letters, digits or underscores.
struct Script {
    const char* name;
    Mode mode;
    bool vadEnabled;
    std::vector<std::pair<Trigger, Command>> steps;
};

// A trigger that changes nothing still needs its own step: a second keyDown in hold mode must
// answer none, or the caller would be told to start twice. The trailing steps after a stop or
// cancel check that the policy really went back to idle.
const Script scripts[] = {
    {"HoldPressPressReleaseRelease", Mode::holdToTalk, true,
     {{Trigger::keyDown, Command::start},
      {Trigger::keyDown, Command::none},
      {Trigger::keyUp, Command::stop},
      {Trigger::keyUp, Command::none}}},
    {"TapPressReleasePressRelease", Mode::tapToToggle, true,
     {{Trigger::keyDown, Command::start},
      {Trigger::keyUp, Command::none},
      {Trigger::keyDown, Command::stop},
      {Trigger::keyUp, Command::none}}},
    // The caller decides whether silence is reported at all; the policy obeys it regardless.
    {"TapSilenceStopsEvenWithDetectionOff", Mode::tapToToggle, false,
     {{Trigger::keyDown, Command::start}, {Trigger::vadSilence, Command::stop}, {Trigger::vadSilence, Command::none}}},
    {"HoldIgnoresSilence", Mode::holdToTalk, true,
     {{Trigger::vadSilence, Command::none},
      {Trigger::keyDown, Command::start},
      {Trigger::vadSilence, Command::none},
      {Trigger::keyUp, Command::stop}}},
    {"CancelAndDiscardWhileIdleDoNothing", Mode::holdToTalk, true,
     {{Trigger::cancel, Command::none}, {Trigger::keyDiscard, Command::none}, {Trigger::keyDown, Command::start}}},
    {"CancelEndsAHoldTake", Mode::holdToTalk, true,
     {{Trigger::keyDown, Command::start}, {Trigger::cancel, Command::cancel}, {Trigger::keyUp, Command::none}}},
    {"DiscardEndsATapTake", Mode::tapToToggle, true,
     {{Trigger::keyDown, Command::start}, {Trigger::keyDiscard, Command::cancel}, {Trigger::keyDown, Command::start}}},
};

class MicActivationPolicyScripts : public ::testing::TestWithParam<Script> {};

TEST_P(MicActivationPolicyScripts, AnswersEachTrigger) {
    const Script& script = GetParam();
    Policy policy(script.mode, script.vadEnabled);
    // The trace adds the step index to a failure. Checks do not abort the loop, so one wrong
    // transition can make later steps fail too; read the first failure first.
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(policy.handle(script.steps[i].first), script.steps[i].second);
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, MicActivationPolicyScripts, ::testing::ValuesIn(scripts),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(MicActivationPolicy, ReconfiguringMidTakeKeepsItRunningUnderTheNewRules) {
    Policy policy(Mode::holdToTalk, false);
    ASSERT_EQ(policy.handle(Trigger::keyDown), Command::start);
    policy.reconfigure(Mode::tapToToggle, true);
    EXPECT_TRUE(policy.isRecording());
    // Under the old hold rules this release would have stopped the take. After the switch to tap
    // mode, only the next press does.
    EXPECT_EQ(policy.handle(Trigger::keyUp), Command::none);
    EXPECT_EQ(policy.handle(Trigger::keyDown), Command::stop);
    EXPECT_FALSE(policy.isRecording());
}

TEST(MicActivationPolicy, ReadsModeAndDetectionFromTheSettings) {
    SpeechToTextConfiguration config;
    // A default configuration must equal hold mode with detection on, which pins the defaults as
    // well as the conversion.
    EXPECT_EQ(Policy(config), Policy(Mode::holdToTalk, true));

    config.activationMode = SpeechToTextConfiguration::ActivationMode::tapToToggle;
    config.vad.enabled = false;
    // The policy starts with the opposite of both configured values, so a field that reconfigure
    // forgot to copy would show up.
    Policy policy(Mode::holdToTalk, true);
    policy.handle(Trigger::keyDown);
    policy.reconfigure(config);
    EXPECT_EQ(policy.mode(), Mode::tapToToggle);
    EXPECT_FALSE(policy.vadEnabled());
    EXPECT_TRUE(policy.isRecording());
}

TEST(MicActivationPolicy, ArmsVoiceDetectionOnlyForTapToToggleWithDetectionOn) {
    EXPECT_TRUE(Policy(Mode::tapToToggle, true).armsVAD());
    EXPECT_FALSE(Policy(Mode::tapToToggle, false).armsVAD());
    EXPECT_FALSE(Policy(Mode::holdToTalk, true).armsVAD());
    // Arming depends on mode and setting, and a running take does not switch it off.
    Policy recording(Mode::tapToToggle, true);
    recording.handle(Trigger::keyDown);
    EXPECT_TRUE(recording.armsVAD());
}

TEST(MicActivationPolicy, PendingStartsAreAbandonedByTheRightTriggers) {
    struct Case {
        Trigger trigger;
        bool hold;
        bool tap;
    };
    // Columns are trigger, abandoned in hold mode, abandoned in tap mode. Only keyUp differs:
    // letting go ends the intent to hold, but in tap mode it is just the end of the tap that asked
    // for the start.
    const Case cases[] = {
        {Trigger::keyDown, false, false},   {Trigger::keyUp, true, false}, {Trigger::keyDiscard, true, true},
        {Trigger::vadSilence, false, false}, {Trigger::cancel, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.trigger));
        EXPECT_EQ(Policy::cancelsPendingStart(c.trigger, Mode::holdToTalk), c.hold);
        EXPECT_EQ(Policy::cancelsPendingStart(c.trigger, Mode::tapToToggle), c.tap);
    }
}

// The mapping takes no mode. A startRecording output becomes a plain keyDown, which the policy may
// still answer with stop when a tap take is running.
TEST(MicActivationPolicy, MapsHotkeyOutputsToTriggers) {
    EXPECT_EQ(Policy::trigger(HotKeyProcessor::Output::startRecording), Trigger::keyDown);
    EXPECT_EQ(Policy::trigger(HotKeyProcessor::Output::stopRecording), Trigger::keyUp);
    EXPECT_EQ(Policy::trigger(HotKeyProcessor::Output::cancel), Trigger::cancel);
    EXPECT_EQ(Policy::trigger(HotKeyProcessor::Output::discard), Trigger::keyDiscard);
}

}  // namespace
using namespace dictation_MicActivationPolicyTests;
}  // namespace quorlane
