/*
 * Holds one comparison of several transcripts as a value, from the moment it is taken until a
 * choice is stored in it. The constructor seeds the editable texts from the groups and leaves the
 * set of edits empty. BasicTranscriptComparisonHistory later replaces texts, edited indices,
 * selected index and rewrite section together, once the id matches, and leaves the groups with
 * their original texts.
 */
#pragma once

#include <algorithm>
#include <concepts>
#include <type_traits>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/Clock.hpp"
#include "base/Text.hpp"
#include "base/UUID.hpp"
#include "dictation/SpeechToTextConfiguration.hpp"
#include "models/SpeechToTextBackend.hpp"
#include "transcript/TranscriptGroup.hpp"

namespace quorlane {

// The dictation settings a comparison keeps: a value with a rewrite section that validates itself.
template <class C>
concept ComparisonConfiguration = std::equality_comparable<C> && requires(C c) {
    { c.transcriptProcessing.validated() } -> std::convertible_to<decltype(c.transcriptProcessing)>;
};

// The latest multi-engine comparison and, once the user has chosen, the choice.
template <ComparisonConfiguration Configuration>
struct BasicTranscriptComparisonSnapshot {
    using ProcessingConfiguration = std::remove_cvref_t<decltype(std::declval<Configuration&>().transcriptProcessing)>;

    // Ties a later choice to this comparison: the history ignores a choice that carries another
    // id.
    UUID id;
    std::vector<TranscriptGroup> groups;
    std::vector<std::string> candidateTexts;  // one per group; as the user left them after the choice
    // Positions in `groups`, counted from zero; the history rejects a choice with one out of
    // range.
    std::set<int> editedIndices;
    std::vector<SpeechToTextBackend> missingBackends;  // asked, but without a transcript
    std::optional<std::int32_t> sourceProcessIdentifier;
    Configuration configuration;
    WallTime capturedAt;
    // Empty until a choice is stored, unless the constructor is given one.
    std::optional<int> selectedIndex;

    BasicTranscriptComparisonSnapshot(UUID id_, std::vector<TranscriptGroup> groups_,
                                      std::vector<SpeechToTextBackend> missingBackends_,
                                      std::optional<std::int32_t> sourceProcessIdentifier_, Configuration configuration_,
                                      WallTime capturedAt_, std::optional<int> selectedIndex_ = std::nullopt)
        : id(id_),
          groups(std::move(groups_)),
          editedIndices(),
          missingBackends(std::move(missingBackends_)),
          sourceProcessIdentifier(sourceProcessIdentifier_),
          configuration(std::move(configuration_)),
          capturedAt(capturedAt_),
          selectedIndex(selectedIndex_) {
        // Reads the member, not the parameter `groups_`, which has been moved from by now. One
        // text per group in the same order keeps an index valid for both lists.
        for (const auto& g : groups) candidateTexts.push_back(g.text);
    }

    // Written out because the candidate texts compare canonically, which a defaulted operator
    // would not do. std::equal gets both end iterators, so lists of different length are unequal
    // and not read past their end.
    bool operator==(const BasicTranscriptComparisonSnapshot& other) const {
        return id == other.id && groups == other.groups &&
               std::equal(candidateTexts.begin(), candidateTexts.end(), other.candidateTexts.begin(),
                          other.candidateTexts.end(),
                          [](const std::string& x, const std::string& y) { return Text::canonicallyEqual(x, y); }) &&
               editedIndices == other.editedIndices && missingBackends == other.missingBackends &&
               sourceProcessIdentifier == other.sourceProcessIdentifier && configuration == other.configuration &&
               capturedAt == other.capturedAt && selectedIndex == other.selectedIndex;
    }
};

using TranscriptComparisonSnapshot = BasicTranscriptComparisonSnapshot<SpeechToTextConfiguration>;

}  // namespace quorlane
