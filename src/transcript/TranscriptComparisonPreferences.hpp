#pragma once

#include <algorithm>
#include <array>
#include <string_view>

#include "base/PreferencesStore.hpp"

namespace quorlane {

// The transcript chooser's five display options, kept in the preferences store.
struct TranscriptComparisonPreferences {
    struct IntRange {
        int lowerBound;
        int upperBound;
        constexpr int clamped(long long value) const {
            return static_cast<int>(std::clamp<long long>(value, lowerBound, upperBound));
        }
    };

    static constexpr int defaultCollapseMaxPhrase = 3;
    static constexpr IntRange collapseMaxPhraseRange{1, 6};

    static constexpr std::string_view collapseRepeatedWordsKey =
        "com.kezo.quorlane.transcriptChooser.collapseRepeatedWords";
    static constexpr std::string_view collapseMaxPhraseKey = "com.kezo.quorlane.transcriptChooser.collapseMaxPhrase";
    static constexpr std::string_view removeFillerWordsKey = "com.kezo.quorlane.transcriptChooser.removeFillerWords";
    static constexpr std::string_view ignoreSpacingAndDashesInDiffsKey =
        "com.kezo.quorlane.transcriptChooser.ignoreSpacingAndDashesInDiffs";
    static constexpr std::string_view ignoreNumberFormattingInDiffsKey =
        "com.kezo.quorlane.transcriptChooser.ignoreNumberFormattingInDiffs";
    static constexpr std::array<std::string_view, 5> keys{collapseRepeatedWordsKey, collapseMaxPhraseKey,
                                                         removeFillerWordsKey, ignoreSpacingAndDashesInDiffsKey,
                                                         ignoreNumberFormattingInDiffsKey};

    bool collapseRepeatedWords = false;
    int collapseMaxPhrase = defaultCollapseMaxPhrase;  // 1...6
    bool removeFillerWords = false;
    bool ignoreSpacingAndDashesInDiffs = true;
    bool ignoreNumberFormattingInDiffs = true;

    TranscriptComparisonPreferences() = default;
    // Stores the values, the phrase length clamped to 1...6.
    TranscriptComparisonPreferences(bool collapseRepeatedWords, int collapseMaxPhrase, bool removeFillerWords,
                                    bool ignoreSpacingAndDashesInDiffs, bool ignoreNumberFormattingInDiffs);

    // Absent keys (and values of another kind) give the defaults; the phrase length is clamped.
    static TranscriptComparisonPreferences load(const PreferencesStore& store);
    void save(PreferencesStore& store) const;
    // Removes the five keys; the next load gives the defaults.
    static void reset(PreferencesStore& store);

    bool operator==(const TranscriptComparisonPreferences&) const = default;
};

}  // namespace quorlane
