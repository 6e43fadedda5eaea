#pragma once

namespace quorlane {

// Thresholds of the completeness assessment.
struct TranscriptCompletenessPolicy {
    int minimumReferenceWords = 8;          // a shorter reference gives no evidence
    double severeLengthRatio = 0.58;        // coverage below it costs 0.05 of the score
    double moderateLengthRatio = 0.76;      // coverage below it (with enough missing words) is "much shorter"
    double minimumOrderedCoverage = 0.74;   // in-order coverage below it is "low"
    int minimumMissingWords = 4;            // fewest missing words for the length and ending signals
    int suffixWordCount = 6;                // final reference words whose presence is checked
    int alignmentTokenCap = 256;            // most words compared in order (head and tail kept)
    double minimumDurationForRateSignal = 8.0;    // seconds of audio before the rate counts
    double minimumPlausibleWordsPerSecond = 0.45;

    TranscriptCompletenessPolicy() = default;
    // Stores the values, raising the cap to at least 32, the rate duration to at least 1 s and
    // the plausible rate to at least 0.1. Later assignments to the fields are stored as given.
    TranscriptCompletenessPolicy(int minimumReferenceWords, double severeLengthRatio, double moderateLengthRatio,
                                 double minimumOrderedCoverage, int minimumMissingWords, int suffixWordCount,
                                 int alignmentTokenCap, double minimumDurationForRateSignal,
                                 double minimumPlausibleWordsPerSecond);

    static const TranscriptCompletenessPolicy& defaultValue();

    bool operator==(const TranscriptCompletenessPolicy&) const = default;
};

}  // namespace quorlane
