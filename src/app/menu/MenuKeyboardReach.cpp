/*
 * Gives a menu and its submenus one shared style that lets the arrows stop on disabled rows, plus
 * a hook that announces the parent's row when a submenu hides. A property marks menus already set
 * up, so the walk repeated on aboutToShow changes nothing twice. Picking the starting row is a
 * separate step for whoever opens the menu.
 */
#include "app/menu/MenuKeyboardReach.hpp"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QProxyStyle>
#include <QTimer>

namespace quorlane {

namespace {

constexpr const char* reachedProperty = "quorlaneReachedByKeyboard";

class DisabledRowsReachable : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        if (hint == SH_Menu_AllowActiveAndDisabled) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

QStyle* menuStyle() {
    // Owned by the application; the application's own style draws everything.
    static QPointer<QStyle> style;
    if (!style) {
        // Built from the name, the proxy loads a base style of its own; given the style object it
        // would take ownership of the application's.
        style = new DisabledRowsReachable(QApplication::style()->name());
        style->setParent(qApp);
    }
    return style;
}

// Qt keeps the parent's row current when a submenu closes and tells no reader of it.
void tellRowOnReturn(QMenu* submenu) {
    QObject::connect(submenu, &QMenu::aboutToHide, submenu, [submenu] {
        QAction* row = submenu->menuAction();
        // The zero timer runs after the hide is finished, when the parent's active row can be
        // trusted to have settled; the row may be deleted meanwhile, hence the QPointer.
        QTimer::singleShot(0, submenu, [submenu, row = QPointer<QAction>(row)] {
            if (!row) return;
            for (QObject* owner : row->associatedObjects()) {
                auto* parent = qobject_cast<QMenu*>(owner);
                if (parent == nullptr || parent == submenu || !parent->isVisible() || parent->activeAction() != row)
                    continue;
                QAccessibleEvent focus(parent, QAccessible::Focus);
                // The child number is the position among all actions, separators included: the
                // third action is child 2.
                focus.setChild(static_cast<int>(parent->actions().indexOf(row)));
                QAccessible::updateAccessibility(&focus);
            }
        });
    });
}

}  // namespace

void reachByKeyboard(QMenu* menu) {
    if (menu == nullptr || menu->property(reachedProperty).toBool()) return;
    menu->setProperty(reachedProperty, true);
    menu->setStyle(menuStyle());
    tellRowOnReturn(menu);
    const auto reachSubmenus = [menu] {
        for (QAction* action : menu->actions()) reachByKeyboard(action->menu());
    };
    reachSubmenus();
    QObject::connect(menu, &QMenu::aboutToShow, menu, reachSubmenus);
}

void startOnFirstRow(QMenu* menu) {
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || !action->isVisible()) continue;
        menu->setActiveAction(action);
        return;
    }
}

}  // namespace quorlane
