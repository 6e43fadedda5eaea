#pragma once

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "app/settings/SettingsModel.hpp"
#include "app/settings/dictation/SpokenCommandPhraseField.hpp"

class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace quorlane {

// The editor of one spoken-command phrase list: a row per phrase (edited in place, committed
// on Return or focus-out), a remove button per row, an add row and a caption. Every change
// leaves as a mutation that finds its position again in the configuration it is applied to; the
// rows then show the validated list.
class PhraseListEditor : public QWidget {
public:
    PhraseListEditor(SettingsModel& settings, SpokenCommandPhraseField field, std::optional<std::string> lockedReason,
                     QWidget* parent = nullptr);

    void refresh();
    // A locked list is disabled and dimmed, with the reason as its caption.
    void setLockedReason(std::optional<std::string> reason);

    // Reads the phrase at `position` (empty past the end) and writes one as typed.
    SettingBinding<std::string> phraseBinding(std::size_t position);
    void removePhrase(std::size_t position);
    // Appends the add field's text, trimmed, and empties the field; blank text adds nothing.
    void addPhrase();

    const SpokenCommandPhraseField& field() const { return field_; }
    const std::optional<std::string>& lockedReason() const { return lockedReason_; }
    QLabel* countLabel() const { return count_; }
    QLabel* emptyLabel() const { return empty_; }
    QLineEdit* addField() const { return newPhrase_; }
    QToolButton* addButton() const { return add_; }
    QLabel* captionLabel() const { return caption_; }
    std::size_t rowCount() const { return rows_.size(); }
    QLineEdit* rowField(std::size_t position) const { return rows_.at(position).edit; }
    QToolButton* rowRemoveButton(std::size_t position) const { return rows_.at(position).remove; }
    double opacity() const;

private:
    struct Row {
        QWidget* widget;
        QLineEdit* edit;
        QToolButton* remove;
    };

    std::vector<std::string> phrases() const;
    void addRow();
    void commitRow(std::size_t position);

    SettingsModel& settings_;
    SpokenCommandPhraseField field_;
    std::optional<std::string> lockedReason_;
    QVBoxLayout* rowsColumn_;
    QLabel* count_;
    QLabel* empty_;
    QLineEdit* newPhrase_;
    QToolButton* add_;
    QLabel* caption_;
    QGraphicsOpacityEffect* dimming_;
    std::vector<Row> rows_;
};

}  // namespace quorlane
