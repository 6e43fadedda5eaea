#include "app/menu/MenuSnapshot.hpp"

#include <QAction>
#include <QMenu>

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
        if (const QMenu* submenu = action->menu()) item["items"] = capture(*submenu);
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace quorlane::MenuSnapshot
