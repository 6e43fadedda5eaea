#include <gtest/gtest.h>

#include <string>

#include "dictation/CaptureStartFailure.hpp"
#include "dictation/SttFailure.hpp"

namespace quorlane {
namespace dictation_SttFailureTests {

// A server that answers nothing and one that lets a question time out are told apart from the
// driver's words up: only the first is "no sound server".
TEST(SttFailure, TheDriversWordsNameTheSoundServersState) {
    struct Case {
        std::string_view driverError;
        CaptureStartFailure failure;
    };
    const Case cases[] = {
        {CaptureStartFailures::soundServerUnreachableMessage, CaptureStartFailure::soundServerUnreachable},
        {CaptureStartFailures::soundServerNotAnsweringMessage, CaptureStartFailure::soundServerNotAnswering},
        {CaptureStartFailures::microphoneUnavailableMessage, CaptureStartFailure::microphoneUnavailable},
        {"Connection refused", CaptureStartFailure::failed},
    };
    for (const auto& c : cases) EXPECT_EQ(CaptureStartFailures::classify(c.driverError), c.failure) << c.driverError;
}

// What the person reads: about the sound server when it is the server, never about permissions,
// and what was kept when a recording was cut short.
TEST(SttFailure, NoticesSayWhatHappenedToTheSoundServer) {
    struct Case {
        SttFailure failure;
        std::string notice;
    };
    const std::string kept = " — Audio kept — Reprocess Previous Audio in the menu";
    const Case cases[] = {
        {SttFailure::microphoneStart(CaptureStartFailure::soundServerUnreachable),
         "No sound server — dictation needs PulseAudio or PipeWire; it will work again when one runs"},
        {SttFailure::microphoneStart(CaptureStartFailure::soundServerNotAnswering),
         "The sound server is not answering — try again in a moment"},
        {SttFailure{SttFailure::Kind::microphoneLost, CaptureStartFailure::soundServerUnreachable, true},
         "Sound server stopped — the recording was cut short" + kept},
        {SttFailure{SttFailure::Kind::microphoneLost, CaptureStartFailure::microphoneUnavailable, true},
         "Microphone disconnected — recording stopped" + kept},
        {SttFailure{SttFailure::Kind::recordingCutShort, std::nullopt, false},
         "Dictation stopped — the recording was cut short"},
        {SttFailure{SttFailure::Kind::recordingGap, CaptureStartFailure::soundServerUnreachable, true},
         "Sound server restarted — the recording has a gap" + kept},
        {SttFailure{SttFailure::Kind::recordingGap, std::nullopt, true},
         "Microphone interrupted — the recording has a gap" + kept},
        {SttFailure{SttFailure::Kind::microphoneSilent, std::nullopt, false},
         "The microphone sent no sound — nothing was recorded; check that it is connected and not muted"},
        {SttFailure{SttFailure::Kind::nothingRecognised, std::nullopt, true}, "Nothing was recognised" + kept},
        {SttFailure{SttFailure::Kind::nothingRecognised, std::nullopt, false}, "Nothing was recognised"},
        // The words went in: the audio is kept, but not offered to be typed again.
        {SttFailure{SttFailure::Kind::recordingGap, std::nullopt, true, std::nullopt, true},
         "Microphone interrupted — the recording has a gap — Audio kept"},
        {SttFailure{SttFailure::Kind::recordingGap, std::nullopt, false, std::nullopt, true},
         "Microphone interrupted — the recording has a gap"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.failure.notice(), c.notice);
}

}  // namespace dictation_SttFailureTests
}  // namespace quorlane
