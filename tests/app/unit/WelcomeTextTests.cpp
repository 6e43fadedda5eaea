// The welcome text against the tray menu a person then opens: every menu it names is shown for the
// build's registered features and has the “Enabled” item it speaks of, and no shown feature menu
// is left out.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <set>
#include <string>
#include <vector>

#include "../AppTestApplication.hpp"
#include "app/menu/MenuBarController.hpp"
#include "app/shell/WelcomeText.hpp"

namespace quorlane {
namespace app_unit_WelcomeTextTests {

// The “…” quoted names in the AI paragraph (after the gesture lines), “Enabled” left out.
std::vector<std::string> namedMenus(const std::string& text) {
    std::vector<std::string> names;
    const std::string open = "“";
    const std::string close = "”";
    for (auto at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        const auto from = at + open.size();
        const auto to = text.find(close, from);
        if (to == std::string::npos) break;
        if (const auto name = text.substr(from, to - from); name != "Enabled") names.push_back(name);
    }
    return names;
}

TEST(WelcomeText, NamesTheMenusTheTrayShowsForTheRegisteredFeatures) {
    test::qtApplication();
    const std::vector<std::set<FeatureID>> builds{
        {FeatureID::speechToText, FeatureID::windowSearch},
        {FeatureID::speechToText},
        {FeatureID::windowSearch, FeatureID::agent},
        {FeatureID::speechToText, FeatureID::windowSearch, FeatureID::agent},
        {},
    };
    for (const auto& registered : builds) {
        const std::string text = WelcomeText::informative(registered);
        SCOPED_TRACE(text);
        MenuBarController controller;
        controller.render(AppViewState{}, false, "1.2.3", "Quorlane", {}, {}, {}, {}, {}, registered);
        std::set<std::string> shownFeatureMenus;
        for (QAction* action : controller.menu()->actions())
            if (action->menu() && action->isVisible()) shownFeatureMenus.insert(action->text().toStdString());
        std::set<std::string> named;
        for (const auto& name : namedMenus(text)) {
            named.insert(name);
            EXPECT_TRUE(shownFeatureMenus.contains(name)) << "the tray shows no menu “" << name << "”";
            for (QAction* action : controller.menu()->actions()) {
                if (action->text().toStdString() != name || !action->menu()) continue;
                bool hasEnabled = false;
                for (QAction* row : action->menu()->actions()) hasEnabled = hasEnabled || row->text() == "Enabled";
                EXPECT_TRUE(hasEnabled) << "“" << name << "” has no “Enabled” item";
            }
        }
        for (const char* feature : {"Speech to Text", "Window Search", "Agent (experimental)"})
            EXPECT_EQ(named.contains(feature), shownFeatureMenus.contains(feature)) << feature;
        EXPECT_EQ(text.find("agent") != std::string::npos, registered.contains(FeatureID::agent));
        EXPECT_EQ(text.find("Optional AI features") != std::string::npos, !registered.empty());
    }
}

}  // namespace app_unit_WelcomeTextTests
}  // namespace quorlane
