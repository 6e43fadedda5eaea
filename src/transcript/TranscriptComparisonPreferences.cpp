/*
 * Moves the chooser's options between a plain value and the preferences store, holding the phrase
 * length to its range on construction, on load and on save. Adding an option means extending load,
 * save and the keys array that reset walks.
 */
#include "transcript/TranscriptComparisonPreferences.hpp"

namespace quorlane {

TranscriptComparisonPreferences::TranscriptComparisonPreferences(bool collapseRepeatedWords_, int collapseMaxPhrase_,
                                                                 bool removeFillerWords_,
                                                                 bool ignoreSpacingAndDashesInDiffs_,
                                                                 bool ignoreNumberFormattingInDiffs_)
    : collapseRepeatedWords(collapseRepeatedWords_),
      collapseMaxPhrase(collapseMaxPhraseRange.clamped(collapseMaxPhrase_)),
      removeFillerWords(removeFillerWords_),
      ignoreSpacingAndDashesInDiffs(ignoreSpacingAndDashesInDiffs_),
      ignoreNumberFormattingInDiffs(ignoreNumberFormattingInDiffs_) {}

TranscriptComparisonPreferences TranscriptComparisonPreferences::load(const PreferencesStore& store) {
    TranscriptComparisonPreferences p;
    // The fallbacks here must match the member defaults in the struct, or loading after a reset
    // would differ from a default-constructed value.
    p.collapseRepeatedWords = store.boolValue(collapseRepeatedWordsKey).value_or(false);
    p.collapseMaxPhrase =
        collapseMaxPhraseRange.clamped(store.intValue(collapseMaxPhraseKey).value_or(defaultCollapseMaxPhrase));
    p.removeFillerWords = store.boolValue(removeFillerWordsKey).value_or(false);
    p.ignoreSpacingAndDashesInDiffs = store.boolValue(ignoreSpacingAndDashesInDiffsKey).value_or(true);
    p.ignoreNumberFormattingInDiffs = store.boolValue(ignoreNumberFormattingInDiffsKey).value_or(true);
    return p;
}

void TranscriptComparisonPreferences::save(PreferencesStore& store) const {
    store.setBool(collapseRepeatedWordsKey, collapseRepeatedWords);
    // Clamped again because the field is public and may have been set directly since construction.
    store.setInt(collapseMaxPhraseKey, collapseMaxPhraseRange.clamped(collapseMaxPhrase));
    store.setBool(removeFillerWordsKey, removeFillerWords);
    store.setBool(ignoreSpacingAndDashesInDiffsKey, ignoreSpacingAndDashesInDiffs);
    store.setBool(ignoreNumberFormattingInDiffsKey, ignoreNumberFormattingInDiffs);
}

void TranscriptComparisonPreferences::reset(PreferencesStore& store) {
    for (const auto key : keys) store.removeValue(key);
}

}  // namespace quorlane
