/*
 * Builds a submenu with one checkable row per modifier and turns a click into a complete new set
 * for the callback. The ticks on the rows are the only copy of the current set kept here: render
 * writes them, and toggle reads them back to work out the next set, so a click before the first
 * render starts from an empty set.
 */
#include "app/menu/ChordEditor.hpp"

#include <QAction>
#include <QMenu>
#include <QString>

#include "input/ModifierNames.hpp"

namespace quorlane {

ChordEditor::ChordEditor(std::string title, std::function<void(Modifier)> onChange)
    : title_(std::move(title)), onChange_(std::move(onChange)), submenu_(std::make_unique<QMenu>()) {
    submenu_->setTitle(QString::fromStdString(title_));
    for (const auto& entry : Modifier::canonicalOrder) {
        QAction* row = submenu_->addAction(QString::fromStdString(rowTitle(entry.modifier)));
        row->setCheckable(true);
        row->setData(QVariant::fromValue<qulonglong>(entry.modifier.rawValue()));
        // The lambda holds this; with the submenu as context object, the connection ends when the
        // submenu is destroyed.
        QObject::connect(row, &QAction::triggered, submenu_.get(), [this, row] { toggle(row); });
        items_.emplace_back(entry.modifier, row);
    }
}

ChordEditor::~ChordEditor() = default;

QAction* ChordEditor::parentItem() const { return submenu_->menuAction(); }

std::string ChordEditor::rowTitle(Modifier modifier) {
    // The key as this keyboard labels it (option is Alt, command is Super).
    if (modifier == Modifier::fn) return "Fn (not seen on this desktop)";
    return ModifierNames::text(modifier);
}

void ChordEditor::render(Modifier current) {
    for (const auto& [modifier, item] : items_) item->setChecked(current.contains(modifier));
    const std::string shown = current.isEmpty() ? "(none)" : ModifierNames::text(current);
    parentItem()->setText(QString::fromStdString(title_ + ": " + shown));
}

void ChordEditor::toggle(QAction* clicked) {
    // Qt has already flipped the clicked row; the tick stays as rendered until the next render.
    clicked->setChecked(!clicked->isChecked());
    Modifier next;
    for (const auto& [modifier, item] : items_) {
        const bool ticked = item->isChecked();
        // The clicked row counts as its opposite, the others as they stand: with two rows ticked,
        // clicking one reports the other alone, and clicking a third reports all three.
        if (item == clicked ? !ticked : ticked) next |= modifier;
    }
    if (onChange_) onChange_(next);
}

}  // namespace quorlane
