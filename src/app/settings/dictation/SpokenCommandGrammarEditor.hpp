#pragma once

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "app/settings/dictation/SpokenCommandGrammarCategory.hpp"

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QVBoxLayout;

namespace quorlane {

class PhraseListEditor;
class SettingsModel;
class SpokenCommandExamplesView;
class SpokenCommandInfoRow;

// Explains and edits the phrase lists spoken commands are recognised by, one category at a time:
// what to say, what happens, the category's lists and examples. Starts at "Activation".
class SpokenCommandGrammarEditor : public QWidget {
public:
    explicit SpokenCommandGrammarEditor(SettingsModel& settings, QWidget* parent = nullptr);

    void refresh();
    SpokenCommandGrammarCategory category() const { return category_; }
    void setCategory(SpokenCommandGrammarCategory category);

    // Why a list may not be edited now: only the command words, while no command word is required.
    std::optional<std::string> lockedReason(const SpokenCommandPhraseField& field) const;

    QAbstractButton* categoryButton(SpokenCommandGrammarCategory category) const;
    const std::vector<PhraseListEditor*>& phraseEditors() const { return editors_; }
    QLabel* summaryLabel() const { return summary_; }
    SpokenCommandInfoRow* sayRow() const { return say_; }
    SpokenCommandInfoRow* outcomeRow() const { return outcome_; }
    SpokenCommandExamplesView* examplesView() const { return examples_; }

private:
    void showCategory();

    SettingsModel& settings_;
    SpokenCommandGrammarCategory category_ = SpokenCommandGrammarCategory::activation;
    QButtonGroup* picker_;
    QLabel* summary_;
    SpokenCommandInfoRow* say_;
    SpokenCommandInfoRow* outcome_;
    QVBoxLayout* editorsColumn_;
    std::vector<PhraseListEditor*> editors_;
    SpokenCommandExamplesView* examples_;
};

}  // namespace quorlane
