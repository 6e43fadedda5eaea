#pragma once

#include <QLineEdit>
#include <QString>

namespace quorlane::StoredFieldText {

// Shows a stored value in a text field without disturbing a person at it: a field being edited
// (focused and changed) is left alone, and a field that already shows the value is not touched,
// so its selection and cursor stay where the user put them.
inline void show(QLineEdit* field, const QString& stored) {
    if (field->hasFocus() && field->isModified()) return;
    if (field->text() != stored) field->setText(stored);
    field->setModified(false);
}

}  // namespace quorlane::StoredFieldText
