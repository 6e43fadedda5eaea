/*
 * Pins down how the result of a rewrite is worded for the user and when two results count as
 * equal. A status is turned into a presentation through its constructor, and the table fixes the
 * text, icon, tone and preservation flag it must yield. The other tests rely on the equality
 * operators: statuses compare by kind and by message where they carry one, and outcomes compare by
 * text and by the settings stored beside it.
 */
#include <gtest/gtest.h>

#include "dictation/TranscriptSelectionOutcome.hpp"
#include "rewrite/TranscriptProcessingReviewOutcome.hpp"
#include "rewrite/TranscriptProcessingStatusPresentation.hpp"

namespace quorlane {
namespace dictation_TranscriptProcessingOutcomeTests {

using Status = TranscriptProcessingStatus;
using Presentation = TranscriptProcessingStatusPresentation;
using Tone = Presentation::Tone;

TEST(TranscriptProcessingStatusPresentation, PresentsEveryStatusWithItsFixedWording) {
    struct Case {
        Status status;
        Presentation expected;
    };
    // Of these rows, the one for proposed changes alone has a positive tone and a false
    // preservesOriginal; the rest leave the user's text as it was. The row with an empty failure
    // detail shows that the detail is inserted as given, so the message keeps its colon and
    // semicolon with nothing between them.
    const Case cases[] = {
        {Status::invalidRequest("Enter a source transcript before running the rewrite."),
         {"Rewrite request is invalid: Enter a source transcript before running the rewrite.",
          "exclamationmark.triangle", Tone::warning, true}},
        {Status::failed("HTTP 500"),
         {"Rewrite failed: HTTP 500; original preserved", "exclamationmark.triangle", Tone::warning, true}},
        {Status::failed(""), {"Rewrite failed: ; original preserved", "exclamationmark.triangle", Tone::warning, true}},
        {Status::changed(), {"Model proposed changes", "wand.and.stars", Tone::positive, false}},
        {Status::unchanged(), {"Model completed and returned identical text", "equal.circle", Tone::neutral, true}},
        {Status::disabled(), {"Rewrite is disabled; original preserved", "pause.circle", Tone::neutral, true}},
        {Status::unavailable(),
         {"Selected backend/model is unavailable or unconfigured; original preserved", "exclamationmark.triangle",
          Tone::warning, true}},
        {Status::timedOut(), {"Rewrite timed out; original preserved", "exclamationmark.triangle", Tone::warning, true}},
        {Status::emptyResponse(),
         {"Model returned no usable text; original preserved", "exclamationmark.triangle", Tone::warning, true}},
        {Status::invalidResponse(),
         {"Model returned invalid structured output; original preserved", "exclamationmark.triangle", Tone::warning,
          true}},
        {Status::cancelled(), {"Generation cancelled; original preserved", "pause.circle", Tone::neutral, true}},
    };
    for (const auto& c : cases) {
        const Presentation actual(c.status);
        EXPECT_EQ(actual.message, c.expected.message);
        // The expected message is streamed here and below because an icon, tone or flag alone
        // would not tell which row failed.
        EXPECT_EQ(actual.systemImage, c.expected.systemImage) << c.expected.message;
        EXPECT_EQ(actual.tone, c.expected.tone) << c.expected.message;
        EXPECT_EQ(actual.preservesOriginal, c.expected.preservesOriginal) << c.expected.message;
    }
}

TEST(TranscriptProcessingStatus, ComparesMessagesOnlyWhereTheyBelong) {
    EXPECT_EQ(Status::failed("a"), Status::failed("a"));
    EXPECT_NE(Status::failed("a"), Status::failed("b"));
    // The same message under two kinds must still differ, so the kind takes part in the comparison
    // as well as the text.
    EXPECT_NE(Status::failed("a"), Status::invalidRequest("a"));
    EXPECT_EQ(Status::timedOut(), Status::timedOut());
    EXPECT_NE(Status::timedOut(), Status::cancelled());
}

TEST(TranscriptOutcomes, DifferInAnyFieldOfTheirRewriteSettings) {
    TranscriptSelectionOutcome a{.text = "same", .processingConfiguration = {}};
    TranscriptSelectionOutcome b = a;
    EXPECT_EQ(a, b);
    b.processingConfiguration.topP = 0.9;
    EXPECT_NE(a, b);
    // Starting again from a leaves the nested model name as the single difference; otherwise the
    // changed topP could hide a field missing from the comparison.
    b = a;
    b.processingConfiguration.api.model = "other";
    EXPECT_NE(a, b);

    TranscriptProcessingReviewOutcome r{.text = "same", .configuration = {}};
    TranscriptProcessingReviewOutcome s = r;
    s.configuration.selectedPresetID = "formal";
    EXPECT_NE(r, s);
    s = r;
    s.text = "other";
    EXPECT_NE(r, s);
}

}  // namespace
using namespace dictation_TranscriptProcessingOutcomeTests;
}  // namespace quorlane
