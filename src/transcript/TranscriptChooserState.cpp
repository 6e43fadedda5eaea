/*
 * Keeps the chooser's rows as parallel data: groups_ holds what the engines gave and is not
 * changed after construction, while edited_ holds the current raw text of each row under the same
 * index. Cleaning is applied to a copy whenever a row is shown or compared, so switching an option
 * off brings the raw text back. The option setters only record the value and tell the caller
 * whether to render again; diffs, titles and tints are computed afresh on each call.
 */
#include "transcript/TranscriptChooserState.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "base/ThreadPool.hpp"
#include "transcript/TranscriptConsensusPresentation.hpp"
#include "transcript/TranscriptHygiene.hpp"

namespace quorlane {

TranscriptChooserState::TranscriptChooserState(std::vector<TranscriptGroup> groups,
                                               const TranscriptComparisonPreferences& preferences,
                                               std::optional<int> preferredSelectionIndex,
                                               const std::optional<std::vector<std::string>>& initialCandidateTexts,
                                               const std::set<int>& editedIndices)
    : groups_(std::move(groups)),
      collapseRepeats_(preferences.collapseRepeatedWords),
      collapseMaxPhrase_(std::max(preferences.collapseMaxPhrase, 1)),
      removeFillers_(preferences.removeFillerWords),
      ignoreSpacingAndDashes_(preferences.ignoreSpacingAndDashesInDiffs),
      ignoreNumberFormatting_(preferences.ignoreNumberFormattingInDiffs) {
    // Earlier texts are taken over only when there is one for each group; with any other count
    // they cannot be matched to rows, and every row starts from its group's text.
    if (initialCandidateTexts && initialCandidateTexts->size() == groups_.size()) {
        edited_ = *initialCandidateTexts;
    } else {
        for (const auto& group : groups_) edited_.push_back(group.text);
    }
    // Indices outside the rows are dropped, so editedRows_ holds only valid rows.
    for (const int index : editedIndices) {
        if (index >= 0 && index < count()) editedRows_.insert(index);
    }
    if (preferredSelectionIndex && *preferredSelectionIndex >= 0 && *preferredSelectionIndex < count()) {
        selectedIndex_ = *preferredSelectionIndex;
    }
}

void TranscriptChooserState::select(int index) {
    if (index >= 0 && index < count()) selectedIndex_ = index;
}

std::string TranscriptChooserState::beginEdit(int index) {
    select(index);
    editingIndex_ = index;
    return edited_.at(static_cast<std::size_t>(index));
}

void TranscriptChooserState::commitEdit(const std::string& text) {
    // Without an open edit the text is dropped, so a second commit in a row does nothing.
    if (!editingIndex_) return;
    edited_.at(static_cast<std::size_t>(*editingIndex_)) = text;
    editedRows_.insert(*editingIndex_);
    editingIndex_.reset();
}

bool TranscriptChooserState::setCollapseRepeats(bool on) {
    if (collapseRepeats_ == on) return false;
    collapseRepeats_ = on;
    return true;
}

bool TranscriptChooserState::setCollapseMaxPhrase(int words) {
    words = std::max(words, 1);
    if (collapseMaxPhrase_ == words) return false;
    collapseMaxPhrase_ = words;
    // The new length is stored either way, but it changes what the rows show only while collapsing
    // is on.
    return collapseRepeats_;
}

bool TranscriptChooserState::setRemoveFillers(bool on) {
    if (removeFillers_ == on) return false;
    removeFillers_ = on;
    return true;
}

bool TranscriptChooserState::setIgnoreSpacingAndDashes(bool on) {
    if (ignoreSpacingAndDashes_ == on) return false;
    ignoreSpacingAndDashes_ = on;
    return true;
}

bool TranscriptChooserState::setIgnoreNumberFormatting(bool on) {
    if (ignoreNumberFormatting_ == on) return false;
    ignoreNumberFormatting_ = on;
    return true;
}

std::string TranscriptChooserState::cleaned(const std::string& text) const {
    std::string out = text;
    // Repeats are collapsed first, so that step sees the text with its fillers still in place.
    if (collapseRepeats_) out = TranscriptHygiene::collapseRepeatedWords(out, collapseMaxPhrase_);
    if (removeFillers_) out = TranscriptHygiene::removeSpeakingFillers(out, TranscriptHygiene::defaultSpeakingFillers());
    return out;
}

// A bad index throws std::out_of_range; a negative one becomes a huge size_t and fails the same
// check.
std::string TranscriptChooserState::effective(int index) const { return cleaned(edited_.at(static_cast<std::size_t>(index))); }

WordDiff::Options TranscriptChooserState::diffOptions() const {
    WordDiff::Options options;
    if (ignoreSpacingAndDashes_) options = options | WordDiff::ignoreSpacingAndDashes;
    if (ignoreNumberFormatting_) options = options | WordDiff::ignoreNumberFormatting;
    return options;
}

std::vector<WordDiff::Segment> TranscriptChooserState::diff(int index) const {
    const std::string candidate = effective(index);
    if (index == 0) {
        // An empty first row gives no segments rather than one empty segment.
        if (candidate.empty()) return {};
        return {{WordDiff::Op::equal, candidate}};
    }
    // Every row compares with the first engine's own text, never with an edit of it.
    return WordDiff::diff(cleaned(groups_.front().text), candidate, diffOptions());
}

std::vector<std::vector<WordDiff::Segment>> TranscriptChooserState::diffs() const {
    // Sized in full before any job starts, so the slots do not move while several threads write to
    // them.
    std::vector<std::vector<WordDiff::Segment>> out(groups_.size());
    if (groups_.empty()) return out;
    out[0] = diff(0);
    if (groups_.size() == 1) return out;
    const std::string reference = cleaned(groups_.front().text);
    const auto options = diffOptions();
    std::vector<std::string> candidates;
    for (int index = 1; index < count(); ++index) candidates.push_back(effective(index));

    // The last row runs on this thread, the others on the pool; each writes only its own slot.
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        std::size_t left = 0;
    };
    Pending pending;
    // Counts the pooled jobs only. Four rows give three candidates: two jobs fill out[1] and
    // out[2], and this thread fills out[3]. With two rows the count is 0, no job is posted and the
    // wait below ends at once.
    pending.left = candidates.size() - 1;
    for (std::size_t k = 0; k + 1 < candidates.size(); ++k) {
        // The jobs hold references to locals of this call, so it must not return before the last
        // one has finished; k is copied because the loop goes on changing it.
        ThreadPool::shared().postBlocking(
            [&, k] {
                auto segments = WordDiff::diff(reference, candidates[k], options);
                std::lock_guard lock(pending.mutex);
                out[k + 1] = std::move(segments);
                // Notifies while still holding the lock: pending lives on the waiting thread's
                // stack, and that thread can't wake, return and destroy it until the lock is
                // released.
                if (--pending.left == 0) pending.done.notify_all();
            },
            "q.chooser.diff");
    }
    out.back() = WordDiff::diff(reference, candidates.back(), options);
    std::unique_lock lock(pending.mutex);
    pending.done.wait(lock, [&] { return pending.left == 0; });
    return out;
}

std::string TranscriptChooserState::headerTitle(int index) const {
    const auto& group = groups_.at(static_cast<std::size_t>(index));
    constexpr std::string_view separator = "  ·  ";
    std::string title;
    if (group.kind == TranscriptGroup::Kind::consensus) {
        title = "◆ ";
    } else if (group.quality == TranscriptGroup::Quality::suspicious) {
        title = "⚠ ";
    }
    title += group.displayNames();
    title += fmt::format("{}{:.1f}s", separator, group.fastestElapsed);
    if (const auto& evidence = group.consensusEvidence) {
        // The confidence is a fraction shown as a whole percentage: 0.666 becomes 67%.
        title += fmt::format("{}{}% majority evidence", separator, std::lround(evidence->confidence * 100));
        title += fmt::format("{}{} composite edit{}", separator, evidence->appliedDecisionCount,
                             evidence->appliedDecisionCount == 1 ? "" : "s");
        if (evidence->unresolvedDecisionCount >= 1) {
            title += fmt::format("{}{} unresolved", separator, evidence->unresolvedDecisionCount);
        }
    }
    if (group.warning) title += std::string(separator) + *group.warning;
    if (isEdited(index)) title += std::string(separator) + "edited";
    return title;
}

std::optional<std::string> TranscriptChooserState::tooltip(int index) const {
    const auto& group = groups_.at(static_cast<std::size_t>(index));
    // A warning takes precedence over the consensus evidence.
    if (group.warning) return group.warning;
    return TranscriptConsensusPresentation::evidenceDetail(group.consensusEvidence, true);
}

TranscriptChooserState::Tint TranscriptChooserState::tint(int index) const {
    const auto& group = groups_.at(static_cast<std::size_t>(index));
    // The kind is tested before the quality, in the same order as the title's symbol, so tint and
    // symbol agree.
    if (group.kind == TranscriptGroup::Kind::consensus) return Tint::consensus;
    if (group.quality == TranscriptGroup::Quality::suspicious) return Tint::suspicious;
    return Tint::plain;
}

}  // namespace quorlane
