#include "app/core/AccessibleText.hpp"

#include <QWidget>

namespace quorlane::AccessibleText {

void setName(QWidget* widget, const QString& name) {
    if (widget->accessibleName() != name) widget->setAccessibleName(name);
}

void setDescription(QWidget* widget, const QString& description) {
    if (widget->accessibleDescription() != description) widget->setAccessibleDescription(description);
}

}  // namespace quorlane::AccessibleText
