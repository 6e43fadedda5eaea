#pragma once

#include <QString>

class QWidget;

// A widget's accessible name and description, set only when they differ from what it has: Qt
// tells every screen reader of each set, changed or not, and a refresh that repeats the names
// floods the reader's queue until the person's focus moves are heard seconds late.
namespace quorlane::AccessibleText {

void setName(QWidget* widget, const QString& name);
void setDescription(QWidget* widget, const QString& description);

}  // namespace quorlane::AccessibleText
