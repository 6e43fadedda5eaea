/*
 * Makes a checkable push button that assistive technology meets as a radio button. The first
 * segment constructed installs a process-wide accessibility factory, which from then on supplies
 * the interface for segments; name, checked state and press are read from or sent to the live
 * button.
 */
#include "app/models/CategorySegment.hpp"

#include <QAccessible>
#include <QAccessibleWidget>

namespace quorlane {

namespace {

// A checkable push button is read as a check box; one of an exclusive set is a radio button.
class CategorySegmentAccessible final : public QAccessibleWidget {
public:
    explicit CategorySegmentAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::RadioButton) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            if (const QString named = widget()->accessibleName(); !named.isEmpty()) return named;
            // The mnemonic marks are no part of the name.
            QString name = button()->text();
            // Doubled marks are parked on a control character while single ones are removed: "R&&D
            // &Tools" is read as "R&D Tools".
            name.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&'));
            return name.replace(QLatin1Char('\x01'), QLatin1Char('&'));
        }
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        return state;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        if (action == pressAction() && button()->isEnabled()) button()->click();
    }

private:
    // The cast holds because the factory below builds this interface for a CategorySegment alone.
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* segmentAccessible(const QString& className, QObject* object) {
    // Qt offers every class name to the factory; null lets it go on to other factories.
    if (className != QLatin1String(CategorySegment::staticMetaObject.className())) return nullptr;
    auto* segment = qobject_cast<CategorySegment*>(object);
    return segment ? new CategorySegmentAccessible(segment) : nullptr;
}

}  // namespace

CategorySegment::CategorySegment(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    // A function-local static runs once, so further segments do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(segmentAccessible);
        return true;
    }();
    (void)installed;
    setCheckable(true);
}

}  // namespace quorlane
