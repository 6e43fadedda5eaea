/*
 * Shows one phrase list from the configuration as editable rows and sends each edit, removal and
 * addition back as a mutation. The configuration holds the truth: refresh() reads the list again
 * and matches the rows to it by position. No settings observer is registered here, so changes made
 * elsewhere show only when refresh() is called. Rows are added and dropped only at the end, which
 * keeps the position each row captured equal to its index.
 */
#include "app/settings/dictation/PhraseListEditor.hpp"

#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/AccessibleText.hpp"
#include "app/settings/dictation/DictationSection.hpp"

namespace quorlane {

namespace {

// Falls back to plain text when the symbol has no icon. `help` serves as both tooltip and
// accessible name; the rows' remove buttons pass it empty, and refresh() fills it in once the
// phrase is known.
QToolButton* phraseSymbolButton(const QString& symbol, const QString& fallbackText, const QString& help,
                                QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    const QIcon icon = dictationSymbol(symbol);
    if (icon.isNull()) button->setText(fallbackText);
    else button->setIcon(icon);
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}

}  // namespace

PhraseListEditor::PhraseListEditor(SettingsModel& settings, SpokenCommandPhraseField field,
                                   std::optional<std::string> lockedReason, QWidget* parent)
    : QWidget(parent), settings_(settings), field_(std::move(field)) {
    setObjectName(QString::fromStdString("phraseList-" + field_.id));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* header = new QHBoxLayout;
    auto* heading = new QLabel(QString::fromStdString(field_.title), this);
    QFont headingFont = heading->font();
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    header->addWidget(heading);
    header->addStretch(1);
    count_ = dictationCaptionLabel({}, this);
    count_->setWordWrap(false);
    QFont digits = count_->font();
    // Only the families change, so the count keeps the caption's size while its digits take the
    // fixed-width face.
    digits.setFamilies(QFontDatabase::systemFont(QFontDatabase::FixedFont).families());
    count_->setFont(digits);
    header->addWidget(count_);
    column->addLayout(header);

    empty_ = dictationCaptionLabel(QStringLiteral("No phrases configured."), this);
    column->addWidget(empty_);
    rowsColumn_ = new QVBoxLayout;
    rowsColumn_->setContentsMargins(0, 0, 0, 0);
    rowsColumn_->setSpacing(6);
    column->addLayout(rowsColumn_);

    auto* addRowLayout = new QHBoxLayout;
    addRowLayout->setSpacing(6);
    newPhrase_ = new QLineEdit(this);
    newPhrase_->setPlaceholderText(QStringLiteral("Add phrase"));
    newPhrase_->setAccessibleName(QStringLiteral("Add phrase"));
    addRowLayout->addWidget(newPhrase_, 1);
    add_ = phraseSymbolButton(QStringLiteral("plus.circle.fill"), QStringLiteral("+"), QStringLiteral("Add phrase"), this);
    addRowLayout->addWidget(add_);
    column->addLayout(addRowLayout);
    connect(newPhrase_, &QLineEdit::returnPressed, this, [this] { addPhrase(); });
    connect(add_, &QToolButton::clicked, this, [this] { addPhrase(); });
    connect(newPhrase_, &QLineEdit::textChanged, this,
            [this](const QString& text) { add_->setEnabled(!text.trimmed().isEmpty()); });
    // The field starts empty and has sent no textChanged yet, so the button's first state is set
    // by hand.
    add_->setEnabled(false);

    caption_ = dictationCaptionLabel({}, this);
    column->addWidget(caption_);

    dimming_ = new QGraphicsOpacityEffect(this);
    dimming_->setOpacity(0.55);
    // The effect stays installed for the widget's lifetime; locking only switches it on and off.
    setGraphicsEffect(dimming_);
    // This and refresh() come last because they use the caption, the effect, the count and the row
    // column built above.
    setLockedReason(std::move(lockedReason));
    refresh();
}

std::vector<std::string> PhraseListEditor::phrases() const {
    return settings_.bind<std::vector<std::string>>(field_.keyPath).get();
}

// Both directions check the position, as the list may have shrunk since: with three phrases,
// position 3 reads as empty and writes nothing. The setter goes through `this`, so the binding
// must not be used after the editor is gone.
SettingBinding<std::string> PhraseListEditor::phraseBinding(std::size_t position) {
    auto list = settings_.bind<std::vector<std::string>>(field_.keyPath);
    auto keyPath = field_.keyPath;
    return {[list, position] {
                const auto phrases = list.get();
                return position < phrases.size() ? phrases[position] : std::string();
            },
            [this, keyPath, position](std::string text) {
                settings_.send([keyPath, position, text = std::move(text)](Configuration& c) {
                    auto& phrases = keyPath(c);
                    if (position < phrases.size()) phrases[position] = text;
                });
            }};
}

void PhraseListEditor::removePhrase(std::size_t position) {
    settings_.send([keyPath = field_.keyPath, position](Configuration& c) {
        auto& phrases = keyPath(c);
        // Checked against the configuration being changed, not the rows on screen. Position 1 of
        // a, b, c leaves a, c; a position past the end changes nothing.
        if (position < phrases.size()) phrases.erase(phrases.begin() + static_cast<std::ptrdiff_t>(position));
    });
}

void PhraseListEditor::addPhrase() {
    const QString trimmed = newPhrase_->text().trimmed();
    if (trimmed.isEmpty()) return;
    // Duplicates are left to validation, which keeps the first spelling.
    settings_.send([keyPath = field_.keyPath, phrase = trimmed.toStdString()](Configuration& c) {
        keyPath(c).push_back(phrase);
    });
    // Clearing also fires textChanged, which disables the add button again.
    newPhrase_->clear();
}

void PhraseListEditor::setLockedReason(std::optional<std::string> reason) {
    lockedReason_ = std::move(reason);
    // The presence of a reason locks the list, not its text: an empty string still locks it, with
    // a blank caption.
    const bool locked = lockedReason_.has_value();
    setEnabled(!locked);
    dimming_->setEnabled(locked);
    caption_->setText(QString::fromStdString(locked ? *lockedReason_ : field_.caption));
}

// The effect keeps its 0.55 even while switched off, so the enabled flag decides what is really
// drawn.
double PhraseListEditor::opacity() const { return dimming_->isEnabled() ? dimming_->opacity() : 1.0; }

void PhraseListEditor::addRow() {
    // Taken before the row is stored, so it is the new row's index. The field stays blank until
    // refresh() fills it.
    const std::size_t position = rows_.size();
    auto* widget = new QWidget(this);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* edit = new QLineEdit(widget);
    edit->setPlaceholderText(QString::fromStdString(field_.placeholder));
    edit->setAccessibleName(QString::fromStdString(field_.title));
    layout->addWidget(edit, 1);
    auto* remove = phraseSymbolButton(QStringLiteral("minus.circle.fill"), QStringLiteral("\u2212"), {}, widget);
    layout->addWidget(remove);
    rowsColumn_->addWidget(widget);
    connect(edit, &QLineEdit::editingFinished, this, [this, position] { commitRow(position); });
    connect(remove, &QToolButton::clicked, this, [this, position] { removePhrase(position); });
    rows_.push_back({widget, edit, remove});
}

void PhraseListEditor::commitRow(std::size_t position) {
    // A row already dropped from `rows_` can still signal until its widget is deleted.
    if (position >= rows_.size()) return;
    QLineEdit* edit = rows_[position].edit;
    // Return leaves the focus in the field, and refresh() spares a focused field that is marked
    // modified. Clearing the mark first lets the validated text replace what was typed.
    edit->setModified(false);
    auto binding = phraseBinding(position);
    const std::string typed = edit->text().toStdString();
    // Leaving the field after Return finds the text already stored and sends no second change.
    if (typed != binding.get()) binding.set(typed);
    refresh();  // shows the stored list even when nothing was written
}

void PhraseListEditor::refresh() {
    const auto list = phrases();
    while (rows_.size() < list.size()) addRow();
    // Removing b from a, b, c drops the last widget, and the loop below then writes c into the
    // second row.
    while (rows_.size() > list.size()) {
        // The row may be the one whose signal brought us here: it goes once that returns.
        QWidget* gone = rows_.back().widget;
        // Forgotten before it is hidden: hiding a focused field can make it report the end of
        // editing, and commitRow() must then find its position out of range.
        rows_.pop_back();
        // Deletion waits for the event loop, so the row is hidden and taken out of the layout now.
        gone->hide();
        rowsColumn_->removeWidget(gone);
        gone->deleteLater();
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto& row = rows_[i];
        const QString phrase = QString::fromStdString(list[i]);
        // Unfinished typing in the focused field is kept. Equal text is not set again, which would
        // move the cursor.
        if (!(row.edit->hasFocus() && row.edit->isModified()) && row.edit->text() != phrase) {
            row.edit->setText(phrase);
            row.edit->setModified(false);
        }
        // Follows the stored phrase, not text still being typed, and tells the otherwise identical
        // remove buttons apart.
        const QString help = QStringLiteral("Remove ") + phrase;
        row.remove->setToolTip(help);
        AccessibleText::setName(row.remove, help);
    }
    count_->setText(QString::number(list.size()));
    empty_->setVisible(list.empty());
}

}  // namespace quorlane
