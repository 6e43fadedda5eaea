#include "app/menu/MenuSnapshot.hpp"

#include <QAction>
#include <QMenu>
#include <QPoint>
#include <QRect>

#include "base/Json.hpp"

namespace quorlane::MenuSnapshot {

nlohmann::json capture(const QMenu& menu) {
    nlohmann::json items = nlohmann::json::array();
    for (const QAction* action : menu.actions()) {
        nlohmann::json item = nlohmann::json::object();
        item["title"] = action->text().toStdString();
        item["separator"] = action->isSeparator();
        item["checkable"] = action->isCheckable();
        item["checked"] = action->isChecked();
        item["enabled"] = action->isEnabled();
        item["visible"] = action->isVisible();
        // Without a tooltip of its own an item reads its text as one, as its icon text does.
        if (!action->toolTip().isEmpty() && action->toolTip() != action->iconText())
            item["toolTip"] = action->toolTip().toStdString();
        // Where the item is on the screen while its menu shows, for a pointer to go to.
        if (menu.isVisible() && action->isVisible()) {
            const QRect box = menu.actionGeometry(const_cast<QAction*>(action));
            const QPoint origin = menu.mapToGlobal(box.topLeft());
            item["screen"] = {origin.x(), origin.y(), box.width(), box.height()};
        }
        if (const QMenu* submenu = action->menu()) item["items"] = capture(*submenu);
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace quorlane::MenuSnapshot
