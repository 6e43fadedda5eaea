/*
 * Checks the two short-lived buffers that let a user get back a clip or a text after a dictation.
 * Each holds at most one entry with an expiry, a new record replaces or drops the earlier one, and
 * a lookup at or after the expiry finds nothing. The text buffer can also take a delivery report
 * later, provided its accepted text matches the stored one. The current time is an argument
 * throughout, so expiry is tested without waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "dictation/DictationAudioRecoveryBuffer.hpp"
#include "dictation/TranscriptRecoveryBuffer.hpp"

namespace quorlane {
namespace dictation_RecoveryBufferTests {

using Strategy = SpeechToTextConfiguration::InjectStrategy;
// Comparisons with NaN are false, so a plain "not above zero" test written as x <= 0 would let it
// through. The tables below therefore include it.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
const WallTime t = WallTime{} + std::chrono::hours(24 * 365 * 50);

WallTime after(double seconds) {
    return t + std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds));
}

// The duration is given apart from the sample count, so a test can make the two disagree, such as
// 160 samples lasting 0 s.
CapturedAudio clip(std::size_t samples, double duration) {
    return CapturedAudio(std::vector<float>(samples, 0.25f), CapturedAudio::canonicalSampleRate, duration);
}

// One changed field is enough to tell these settings from the defaults.
SpeechToTextConfiguration settingsWithDelay(double delay) {
    SpeechToTextConfiguration settings;
    settings.hotkeyStartDelay = delay;
    return settings;
}

TEST(DictationAudioRecoveryBuffer, KeepsTheClipWithItsContextUntilItExpires) {
    DictationAudioRecoveryBuffer buffer;
    EXPECT_EQ(buffer.entry(t), nullptr);

    buffer.record(clip(16000, 1.0), t, 30, 4242, settingsWithDelay(0.5));
    const auto* entry = buffer.entry(after(29.9));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->audio, clip(16000, 1.0));
    EXPECT_EQ(entry->expiresAt, after(30));
    EXPECT_EQ(entry->sourceProcessIdentifier, 4242);
    EXPECT_EQ(entry->configuration, settingsWithDelay(0.5));

    // Exactly at the expiry the clip is already gone, and stays gone.
    EXPECT_EQ(buffer.entry(after(30)), nullptr);
    // This accessor takes no time, so it shows what is really held: the lookup above erased the
    // clip and did not merely hide it.
    EXPECT_FALSE(buffer.storedEntry());
}

TEST(DictationAudioRecoveryBuffer, ARecordThatKeepsNothingDropsTheEarlierClip) {
    struct Case {
        const char* name;
        std::size_t samples;
        double duration;
        double window;
        bool kept;
    };
    // 300 s at 16,000 samples a second make 4,800,000, the largest clip kept. The next case adds
    // one sample but leaves the duration at 300, so it is the sample count that gets it refused.
    const Case cases[] = {
        {"ordinary", 160, 0.01, 30, true},
        {"exactly the maximum", 4'800'000, 300, 30, true},
        {"one sample over the maximum", 4'800'001, 300, 30, false},
        {"no samples", 0, 1, 30, false},
        {"samples with zero duration", 160, 0, 30, false},
        {"duration not a number", 160, nan, 30, false},
        {"zero window", 160, 0.01, 0, false},
        {"negative window", 160, 0.01, -5, false},
        {"window not a number", 160, 0.01, nan, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DictationAudioRecoveryBuffer buffer;
        // A valid clip goes in first. An empty buffer afterwards then means that the refused
        // record cleared it, since this clip would still be valid at t.
        buffer.record(clip(16000, 1.0), t, 30, std::nullopt, {});
        buffer.record(clip(c.samples, c.duration), t, c.window, std::nullopt, {});
        const auto* entry = buffer.entry(t);
        ASSERT_EQ(entry != nullptr, c.kept);
        if (c.kept) {
            // The earlier clip had 16,000 samples and no kept case has that number, so the size
            // shows which clip is stored.
            EXPECT_EQ(entry->audio.samples.size(), c.samples);
        }
    }
}

TEST(DictationAudioRecoveryBuffer, WindowIsCutAtFiveMinutes) {
    DictationAudioRecoveryBuffer buffer;
    // A window of 500 s is shortened to 300 s, not refused as a zero or negative one is.
    buffer.record(clip(160, 0.01), t, 500, std::nullopt, {});
    ASSERT_TRUE(buffer.storedEntry());
    EXPECT_EQ(buffer.storedEntry()->expiresAt, after(300));
    buffer.clearExpired(after(299));
    EXPECT_TRUE(buffer.storedEntry());
    // The bound matches the one for lookups: an entry whose expiry equals the current time is
    // already expired.
    buffer.clearExpired(after(300));
    EXPECT_FALSE(buffer.storedEntry());
}

TEST(TranscriptRecoveryBuffer, KeepsTheTextAsSentUntilItExpires) {
    TranscriptRecoveryBuffer buffer;
    buffer.record("  hello world \n", t, 30, 7, Strategy::accessibility);
    const auto* entry = buffer.entry(after(10));
    ASSERT_NE(entry, nullptr);
    // Outer spaces and the line break survive: blankness decides whether a text is kept, but
    // nothing is trimmed from it.
    EXPECT_EQ(entry->text, "  hello world \n");
    EXPECT_EQ(entry->expiresAt, after(30));
    EXPECT_EQ(entry->sourceProcessIdentifier, 7);
    EXPECT_EQ(entry->injectStrategy, Strategy::accessibility);
    EXPECT_FALSE(entry->delivery);

    EXPECT_EQ(buffer.entry(after(30)), nullptr);

    buffer.record("again", t, 500, std::nullopt, Strategy::clipboardOnly);
    EXPECT_EQ(buffer.storedEntry()->expiresAt, after(300));
    buffer.clear();
    EXPECT_EQ(buffer.entry(t), nullptr);
}

TEST(TranscriptRecoveryBuffer, BlankTextOrNoWindowDropsTheEarlierText) {
    struct Case {
        const char* name;
        std::string text;
        double window;
    };
    // The blank case includes a no-break space, so a check for ASCII white space alone would
    // wrongly keep it.
    const Case cases[] = {
        {"blank", " \n\t\u00A0\r\n", 30}, {"empty", "", 30}, {"zero window", "text", 0},
        {"negative window", "text", -1}, {"window not a number", "text", nan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptRecoveryBuffer buffer;
        buffer.record("earlier", t, 30, std::nullopt, Strategy::pasteAndRestore);
        // As with the clips, the refused record must also remove the earlier text, or an outdated
        // one could be offered.
        buffer.record(c.text, t, c.window, std::nullopt, Strategy::pasteAndRestore);
        EXPECT_EQ(buffer.entry(t), nullptr);
    }
}

TEST(TranscriptRecoveryBuffer, AttachesOnlyTheDeliveryOfTheSameText) {
    TranscriptDelivery delivery;
    delivery.sanitizedText = "cafe\u0301";
    delivery.acceptedText = "cafe\u0301";  // canonically equal to the precomposed text below
    delivery.inputInterruptionCount = 1;

    TranscriptRecoveryBuffer buffer;
    // The stored text has one precomposed letter, the delivery an e followed by a combining
    // accent. In UTF-8 that is 5 bytes against 6, so comparing bytes would turn the delivery away.
    buffer.record("caf\u00E9", t, 30, std::nullopt, Strategy::pasteAndRestore);
    buffer.attach(delivery, after(1));
    ASSERT_NE(buffer.entry(after(1)), nullptr);
    EXPECT_EQ(buffer.entry(after(1))->delivery, delivery);

    // A later delivery of the same text replaces the earlier one.
    TranscriptDelivery second = delivery;
    // Only this count differs, so the check below can tell the second delivery from the first.
    second.inputInterruptionCount = 2;
    buffer.attach(second, after(2));
    EXPECT_EQ(buffer.entry(after(2))->delivery, second);

    // A delivery whose accepted text was changed (by a transform, say) is dropped.
    TranscriptRecoveryBuffer transformed;
    transformed.record("hello", t, 30, std::nullopt, Strategy::pasteAndRestore);
    TranscriptDelivery other;
    other.acceptedText = "Hello.";
    transformed.attach(other, after(1));
    // The stored text remains available. Only the report that does not belong to it is left out.
    EXPECT_FALSE(transformed.entry(after(1))->delivery);

    // One that arrives at the expiry finds nothing and leaves the buffer empty.
    TranscriptRecoveryBuffer late;
    late.record("caf\u00E9", t, 30, std::nullopt, Strategy::pasteAndRestore);
    // Attaching checks the expiry too, so a late report cannot bring back an expired text.
    late.attach(delivery, after(30));
    EXPECT_FALSE(late.storedEntry());
}

}  // namespace
using namespace dictation_RecoveryBufferTests;
}  // namespace quorlane
