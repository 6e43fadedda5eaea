/*
 * Lets the user pick a command category and edit its phrase lists, with explanations above and
 * samples below. The frame is built once; showCategory() then fills it from the category tables,
 * both at construction and whenever setCategory() gets a different category. The phrase editors
 * are created anew for each category, while the labels and the examples view are reused. refresh()
 * works on the current editors alone, since the other content depends only on the category.
 */
#include "app/settings/dictation/SpokenCommandGrammarEditor.hpp"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings/SettingsModel.hpp"
#include "app/settings/dictation/DictationSection.hpp"
#include "app/settings/dictation/PhraseListEditor.hpp"
#include "app/settings/dictation/SpokenCommandExamplesView.hpp"
#include "app/settings/dictation/SpokenCommandInfoRow.hpp"

namespace quorlane {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString grammarText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

SpokenCommandGrammarEditor::SpokenCommandGrammarEditor(SettingsModel& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    setObjectName(QStringLiteral("spokenCommandGrammarEditor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // A segmented control: one checkable button per category, side by side.
    auto* segmentsBox = new QWidget(this);
    segmentsBox->setAccessibleName(QStringLiteral("Category"));
    auto* segments = new QHBoxLayout(segmentsBox);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    picker_ = new QButtonGroup(this);
    picker_->setExclusive(true);
    for (auto category : allCases<SpokenCommandGrammarCategory>()) {
        auto* segment = new QPushButton(grammarText(title(category)), segmentsBox);
        segment->setCheckable(true);
        // The enumerator's value serves as the button id, activation being 0 and cleanup 5. The
        // click handler casts it back and categoryButton() looks buttons up by it, so both depend
        // on this numbering.
        picker_->addButton(segment, static_cast<int>(category));
        segments->addWidget(segment);
    }
    segments->addStretch(1);
    column->addWidget(segmentsBox);
    // idClicked reports clicks, not setChecked(), so the check mark set in showCategory() does not
    // lead back into setCategory().
    connect(picker_, &QButtonGroup::idClicked, this,
            [this](int id) { setCategory(static_cast<SpokenCommandGrammarCategory>(id)); });

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto* content = new QVBoxLayout;
    content->setSpacing(8);
    summary_ = dictationCaptionLabel({}, this);
    content->addWidget(summary_);
    say_ = new SpokenCommandInfoRow(QStringLiteral("Say"), {}, true, this);
    content->addWidget(say_);
    outcome_ = new SpokenCommandInfoRow(QStringLiteral("What happens"), {}, false, this);
    content->addWidget(outcome_);
    editorsColumn_ = new QVBoxLayout;
    editorsColumn_->setContentsMargins(0, 0, 0, 0);
    editorsColumn_->setSpacing(8);
    content->addLayout(editorsColumn_);
    examples_ = new SpokenCommandExamplesView({}, this);
    content->addWidget(examples_);
    column->addLayout(content);

    // Called directly, because setCategory() with the current category would return early and
    // leave the content empty.
    showCategory();
}

void SpokenCommandGrammarEditor::setCategory(SpokenCommandGrammarCategory category) {
    if (category == category_) return;
    category_ = category;
    showCategory();
}

// Only the command-word list can be locked, and only while the settings do not require a prefix.
// No value means the list is editable.
std::optional<std::string> SpokenCommandGrammarEditor::lockedReason(const SpokenCommandPhraseField& field) const {
    if (field.id == "prefixes" && !settings_.config().speechToText.commands.requirePrefix)
        return "Disabled while activation phrases are not required.";
    return std::nullopt;
}

QAbstractButton* SpokenCommandGrammarEditor::categoryButton(SpokenCommandGrammarCategory category) const {
    return picker_->button(static_cast<int>(category));
}

void SpokenCommandGrammarEditor::showCategory() {
    // Needed when code changes the category; after a click the button is checked already. The
    // exclusive group clears the previous one.
    if (auto* segment = categoryButton(category_)) segment->setChecked(true);
    summary_->setText(grammarText(summary(category_)));
    say_->setText(grammarText(spokenPattern(category_)));
    outcome_->setText(grammarText(outcome(category_)));
    for (auto* editor : editors_) {
        // A row of the old list may still be delivering its focus-out: it goes once that returns.
        editor->hide();
        // Taken out of the layout now, as the widget itself lives until the event loop deletes it
        // and would otherwise keep its place beside the new rows.
        editorsColumn_->removeWidget(editor);
        editor->deleteLater();
    }
    // From here on refresh() can no longer reach the editors that await deletion.
    editors_.clear();
    for (const auto& field : fields(category_)) {
        auto* editor = new PhraseListEditor(settings_, field, lockedReason(field), this);
        editorsColumn_->addWidget(editor);
        editors_.push_back(editor);
    }
    examples_->setExamples(examples(category_));
}

// The lock is worked out again each time, so switching the prefix requirement on or off reaches an
// open command-word list without rebuilding it.
void SpokenCommandGrammarEditor::refresh() {
    for (auto* editor : editors_) {
        editor->setLockedReason(lockedReason(editor->field()));
        editor->refresh();
    }
}

}  // namespace quorlane
