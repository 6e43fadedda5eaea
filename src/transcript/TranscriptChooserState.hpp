#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "transcript/TranscriptComparisonPreferences.hpp"
#include "transcript/TranscriptGroup.hpp"
#include "transcript/WordDiff.hpp"

namespace quorlane {

// The rows of the transcript chooser without their views: each row's current text (the user's
// edits), the selection, the one row being edited, the cleaning and diff options, and what each
// row shows (header, tint, word diff against the first row). Main thread only.
class TranscriptChooserState {
public:
    enum class Tint { plain, consensus, suspicious };

    TranscriptChooserState(std::vector<TranscriptGroup> groups, const TranscriptComparisonPreferences& preferences,
                           std::optional<int> preferredSelectionIndex,
                           const std::optional<std::vector<std::string>>& initialCandidateTexts,
                           const std::set<int>& editedIndices);

    const std::vector<TranscriptGroup>& groups() const { return groups_; }
    int count() const { return static_cast<int>(groups_.size()); }
    int selectedIndex() const { return selectedIndex_; }
    std::optional<int> editingIndex() const { return editingIndex_; }
    const std::vector<std::string>& edited() const { return edited_; }
    bool isEdited(int index) const { return editedRows_.contains(index); }
    const std::set<int>& editedIndices() const { return editedRows_; }

    void select(int index);
    // Opens the editor on a row (committing another open edit first); answers the raw text.
    std::string beginEdit(int index);
    // Stores the editor's text; the row counts as edited even when the text is unchanged.
    void commitEdit(const std::string& text);

    // Options; true when the rows need re-rendering.
    bool setCollapseRepeats(bool on);
    bool setCollapseMaxPhrase(int words);
    bool setRemoveFillers(bool on);
    bool setIgnoreSpacingAndDashes(bool on);
    bool setIgnoreNumberFormatting(bool on);
    bool collapseRepeats() const { return collapseRepeats_; }
    int collapseMaxPhrase() const { return collapseMaxPhrase_; }

    // The row's text with the cleaning options applied.
    std::string effective(int index) const;
    // The row's word diff against the cleaned first row; the first row shows its text unmarked.
    std::vector<WordDiff::Segment> diff(int index) const;
    // Every row's diff, as diff(i) gives it: the first row is cleaned once, and the rows are
    // compared at the same time on the shared pool, since each long comparison takes tens of
    // milliseconds. Blocks until all are done.
    std::vector<std::vector<WordDiff::Segment>> diffs() const;
    std::string headerTitle(int index) const;
    std::optional<std::string> tooltip(int index) const;
    Tint tint(int index) const;

private:
    std::string cleaned(const std::string& text) const;
    WordDiff::Options diffOptions() const;

    std::vector<TranscriptGroup> groups_;
    std::vector<std::string> edited_;
    std::set<int> editedRows_;
    int selectedIndex_ = 0;
    std::optional<int> editingIndex_;
    bool collapseRepeats_ = false;
    int collapseMaxPhrase_ = TranscriptComparisonPreferences::defaultCollapseMaxPhrase;
    bool removeFillers_ = false;
    bool ignoreSpacingAndDashes_ = true;
    bool ignoreNumberFormatting_ = true;
};

}  // namespace quorlane
