/*
 * Answers one control line by looking at the live tray menu: either a JSON picture of it, or the
 * result of walking a title path down the submenus and triggering the item at its end.
 */
#include "app/shell/ShellTestHooks.hpp"

#ifdef QUORLANE_TEST_HOOKS

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "app/menu/MenuBarController.hpp"
#include "app/menu/MenuSnapshot.hpp"
#include "base/Json.hpp"

namespace quorlane {

std::optional<std::string> ShellTestHooks::answer(MenuBarController& menuBar, std::string_view line) {
    if (line == "menu-snapshot") {
        nlohmann::json snapshot = nlohmann::json::object();
        snapshot["items"] = MenuSnapshot::capture(*menuBar.menu());
        snapshot["menuVisible"] = menuBar.menu()->isVisible();
        snapshot["trayVisible"] = menuBar.statusItem()->isVisible();
        return dumpJson(snapshot);
    }
    if (line.starts_with("menu-trigger ")) {
        // Titles from the top-level menu down, separated by " > "; a title matches exactly or as
        // the start of the item's title.
        std::string_view path = line.substr(13);
        // With "menu-trigger File > Open" the path is "File > Open": the separator is at 4, so 4 +
        // 3 characters are dropped and "Open" is looked up in File's submenu.
        const QMenu* menu = menuBar.menu();
        QAction* found = nullptr;
        while (menu) {
            const std::size_t separator = path.find(" > ");
            const std::string wanted(path.substr(0, separator));
            found = nullptr;
            // Exact titles are tried over the whole menu first, so a shorter title that merely
            // begins another item's cannot pick the wrong one.
            for (QAction* action : menu->actions())
                if (!action->isSeparator() && action->text().toStdString() == wanted) found = action;
            if (!found)
                for (QAction* action : menu->actions())
                    if (!action->isSeparator() && action->text().toStdString().starts_with(wanted)) {
                        // Among items that only start with the wanted text, the first in menu
                        // order wins.
                        found = action;
                        break;
                    }
            if (!found || separator == std::string_view::npos) break;
            path.remove_prefix(separator + 3);
            menu = found->menu();
        }
        if (!found) return "not found";
        if (!found->isEnabled()) return "disabled";
        found->trigger();
        return "ok";
    }
    // No value means the line is none of these commands, unlike "not found", which is an answer.
    return std::nullopt;
}

}  // namespace quorlane

#endif
