/*
 * Runs a table of key presses through to their end and checks that each gives the expected outcome
 * and notice. For each case a new press is told what happened on the way (server stalled or
 * absent, microphone live or silent) and is then ended with a reason and optional failures. The
 * verdict is drawn from both together, so those reports have to come before the end. An ended
 * press gives an empty verdict to any later ending.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dictation/DictationPress.hpp"

namespace quorlane {
namespace dictation_DictationPressTests {

using Ending = DictationPress::Ending;
using Outcome = DictationPress::Outcome;

// The ways a press can end, and what the person sees of each: words, kept audio with a notice
// saying so, a notice saying why nothing was recorded, or (only when they took it back) nothing.
TEST(DictationPress, EveryWayAPressCanFailEndsInOneVisibleOutcome) {
    // The last field says whether audio was kept. It decides between "Audio kept" in the notice
    // and a plain explanation, as the pair of lost-server failures shows.
    const SttFailure serverLostKept{SttFailure::Kind::microphoneLost, CaptureStartFailure::soundServerUnreachable, true};
    const SttFailure serverLostNothingKept{SttFailure::Kind::microphoneLost, CaptureStartFailure::soundServerUnreachable,
                                           false};
    const SttFailure gapKept{SttFailure::Kind::recordingGap, CaptureStartFailure::soundServerUnreachable, true};
    const SttFailure engineFailedKept{SttFailure::Kind::engineFailed, std::nullopt, true};
    // One row of the table: the four flags are reports made during the press, the next three
    // fields are the arguments of its end, and the last two are what must come out.
    struct Case {
        std::string name;
        bool stalled;
        bool live;
        bool absent;
        bool silent;  // the microphone had time to send and sent nothing
        Ending ending;
        std::optional<SttFailure> failure;
        std::optional<CaptureStartFailure> startFailure;
        Outcome outcome;
        std::string notice;  // empty: none
    };
    const std::string notAnswering = "The sound server is not answering — try again in a moment";
    // Several rows differ in one flag to fix which cause wins. A busy microphone is named even on
    // a stalled server, and a stall outranks a microphone that sent nothing. Once the microphone
    // has been live, a stall no longer matters: silence then counts as taken back, with no notice.
    // A quick release is also taken back unless the server was stalled or absent, in which case
    // the person is told why. Delivered words stay landed even when a failure adds a notice.
    const Case cases[] = {
        {"words land", false, true, false, false, Ending::delivered, std::nullopt, std::nullopt, Outcome::landed, ""},
        // Words that landed are not offered again: Reprocess would only type them a second time.
        {"words land from a take cut short", false, true, false, false, Ending::delivered, serverLostKept, std::nullopt, Outcome::landed,
         "Sound server stopped — the recording was cut short — Audio kept"},
        {"Escape", true, true, false, false, Ending::cancelled, std::nullopt, std::nullopt, Outcome::takenBack, ""},
        {"a tap inside the start delay", false, false, false, false, Ending::releasedBeforeStart, std::nullopt, std::nullopt,
         Outcome::takenBack, ""},
        {"released while the server kept the press waiting", true, false, false, false, Ending::releasedBeforeStart, std::nullopt,
         std::nullopt, Outcome::toldWhy, notAnswering},
        {"released quickly during an outage", false, false, true, false, Ending::releasedBeforeStart, std::nullopt,
         std::nullopt, Outcome::toldWhy,
         "No sound server — dictation needs PulseAudio or PipeWire; it will work again when one runs"},
        {"no sound server", false, false, false, false, Ending::startFailed, std::nullopt, CaptureStartFailure::soundServerUnreachable,
         Outcome::toldWhy, "No sound server — dictation needs PulseAudio or PipeWire; it will work again when one runs"},
        {"the stream never opened on a stalled server", true, false, false, false, Ending::startFailed, std::nullopt,
         CaptureStartFailure::failed, Outcome::toldWhy, notAnswering},
        {"a failed start without a stall", false, false, false, false, Ending::startFailed, std::nullopt, CaptureStartFailure::failed,
         Outcome::toldWhy, "Couldn't start the microphone"},
        {"microphone busy", true, false, false, false, Ending::startFailed, std::nullopt, CaptureStartFailure::busy, Outcome::toldWhy,
         "Microphone busy — another recording is using it"},
        {"no buffer before the release on a stalled server", true, false, false, false, Ending::nothingHeard, std::nullopt,
         std::nullopt, Outcome::toldWhy, notAnswering},
        {"silence heard", false, true, false, false, Ending::nothingHeard, std::nullopt, std::nullopt, Outcome::takenBack, ""},
        {"silence heard after a stall", true, true, false, false, Ending::nothingHeard, std::nullopt, std::nullopt, Outcome::takenBack,
         ""},
        {"server lost with nothing worth keeping", false, true, false, false, Ending::nothingHeard, serverLostNothingKept,
         std::nullopt, Outcome::toldWhy, "Sound server stopped — the recording was cut short"},
        {"a microphone that sent nothing, however short the hold", false, false, false, true, Ending::nothingHeard,
         std::nullopt, std::nullopt, Outcome::toldWhy,
         "The microphone sent no sound — nothing was recorded; check that it is connected and not muted"},
        {"a microphone that sent nothing past the first-buffer budget", false, false, false, true, Ending::failed,
         SttFailure{SttFailure::Kind::microphoneLost, CaptureStartFailure::failed, false}, std::nullopt, Outcome::toldWhy,
         "The microphone sent no sound — nothing was recorded; check that it is connected and not muted"},
        {"a tap too quick to tell a silent microphone", false, false, false, false, Ending::nothingHeard, std::nullopt,
         std::nullopt, Outcome::takenBack, ""},
        {"a silent microphone on a stalled server", true, false, false, true, Ending::nothingHeard, std::nullopt,
         std::nullopt, Outcome::toldWhy, notAnswering},
        {"words land from a take with a gap", false, true, false, false, Ending::delivered, gapKept, std::nullopt,
         Outcome::landed, "Sound server restarted — the recording has a gap — Audio kept"},
        {"speech that gave no words", false, true, false, false, Ending::failed,
         SttFailure{SttFailure::Kind::nothingRecognised, std::nullopt, true}, std::nullopt, Outcome::audioKept,
         "Nothing was recognised — Audio kept — Reprocess Previous Audio in the menu"},
        {"engine failed, audio kept", false, true, false, false, Ending::failed, engineFailedKept, std::nullopt, Outcome::audioKept,
         "Transcription failed — Audio kept — Reprocess Previous Audio in the menu"},
    };
    for (const auto& c : cases) {
        // Adds the case's name to any failure inside the loop, since the line numbers are the same
        // for all rows.
        SCOPED_TRACE(c.name);
        DictationPress press;
        // Flags that are false make no call at all, so a row with four of them tests a press that
        // heard nothing before it ended.
        if (c.stalled) press.serverStalled();
        if (c.live) press.microphoneLive();
        if (c.absent) press.serverAbsent();
        if (c.silent) press.microphoneSilent();
        const auto verdict = press.end(c.ending, c.failure, c.startFailure);
        EXPECT_EQ(verdict.outcome, c.outcome);
        // A missing notice is compared as an empty string, which lets the table use plain strings
        // for both.
        EXPECT_EQ(verdict.notice ? verdict.notice->notice() : std::string(), c.notice);
        // Only the first ending counts: a late report of the same press says nothing more.
        EXPECT_EQ(press.end(Ending::failed, engineFailedKept), DictationPress::Verdict{});
        // The repeated ending above used a failure that would give "Audio kept" on a fresh press,
        // so the empty verdict shows that it was dropped and not merely judged harmless.
        EXPECT_TRUE(press.ended());
    }
}

}  // namespace dictation_DictationPressTests
using namespace dictation_DictationPressTests;
}  // namespace quorlane
